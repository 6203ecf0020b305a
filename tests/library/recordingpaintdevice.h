// SPDX-License-Identifier: BSD-3-Clause
#ifndef RECORDINGPAINTDEVICE_H
#define RECORDINGPAINTDEVICE_H

#include <QImage>
#include <QLineF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QVector>

#include <limits>

struct RecordedLine
{
    QLineF line;
    QColor colour;
};

struct RecordedImage
{
    QRectF target;
    QRectF source;
    QSize imageSize;
    QPainter::CompositionMode mode;
    Qt::ImageConversionFlags flags;
};

// Records what reaches the engine (for the tests and the fuzz target): every line with the pen it was drawn with
// and every image with its rectangles and the composition mode in force.
// QPainter hands integer lines on as QLine or as QLineF depending on the
// path it takes, so both overloads record.
class RecordingEngine : public QPaintEngine
{
public:
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState &changed) override
    {
        if (changed.state() & QPaintEngine::DirtyPen)
            m_pen = changed.pen();
        if (changed.state() & QPaintEngine::DirtyCompositionMode)
            m_mode = changed.compositionMode();
        if (changed.state() & QPaintEngine::DirtyHints)
            m_hints = changed.renderHints();
    }

    void drawLines(const QLine *drawn, int lineCount) override
    {
        for (int i = 0; i < lineCount; ++i)
            lines.append({QLineF(drawn[i]), m_pen.color()});
    }

    void drawLines(const QLineF *drawn, int lineCount) override
    {
        for (int i = 0; i < lineCount; ++i)
            lines.append({drawn[i], m_pen.color()});
    }

    void drawImage(const QRectF &target, const QImage &image, const QRectF &source,
                   Qt::ImageConversionFlags flags) override
    {
        images.append({target, source, image.size(), m_mode, flags});
    }

    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override
    {
        pixmapHints.append(m_hints);
    }

    QVector<RecordedLine> lines;
    QVector<RecordedImage> images;
    // The render hints in force at each drawPixmap call.
    QVector<QPainter::RenderHints> pixmapHints;

private:
    QPen m_pen;
    QPainter::RenderHints m_hints;
    QPainter::CompositionMode m_mode = QPainter::CompositionMode_SourceOver;
};

class RecordingDevice : public QPaintDevice
{
public:
    explicit RecordingDevice(const QSize &size) : m_size(size) {}

    QPaintEngine *paintEngine() const override { return &engine; }

    mutable RecordingEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmNumColors:
            return std::numeric_limits<int>::max();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize m_size;
};

#endif // RECORDINGPAINTDEVICE_H
