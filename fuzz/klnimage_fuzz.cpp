// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target for KLNImage: turns its input bytes into a widget, a picture,
// the view settings, an overlay and a short sequence of paint, pointer and
// resize events, runs them and aborts when an invariant of the view breaks.
// Built with libFuzzer (klnimage_fuzz) and with a plain main() that replays
// files (klnimage_fuzz_replay); the byte layout is described in
// make_corpus.py, which writes the seed corpus.

#include "klnimage.h"
#include "klnimage_p.h"
#include "klnimageframe_p.h"
#include "klnimagegeometry_p.h"
#include "quietmessages.h"
#include "recordingpaintdevice.h"
#include "routecomparison.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QVector>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Geometry = KLNImageGeometry;

namespace {

constexpr int kMaxWidgetLength = 300;
constexpr int kMaxPictureLength = 400;
constexpr int kMaxOverlayLength = 600;
constexpr int kMaxOperations = 8;
constexpr int kOperationKinds = 12;

[[noreturn]] void violated(const char *what)
{
    std::fprintf(stderr, "klnimage_fuzz: invariant violated: %s\n", what);
    std::abort();
}

void check(bool holds, const char *what)
{
    if (!holds)
        violated(what);
}

// Reads the input front to back; an exhausted input reads as zeros.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    uint8_t byte()
    {
        return m_position < m_size ? m_data[m_position++] : 0;
    }

    int word16()
    {
        const int low = byte();
        return low | (byte() << 8);
    }

    uint32_t word32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t(byte()) << (8 * i);
        return value;
    }

    int length(int max)
    {
        return word16() % (max + 1);
    }

    // Small values most of the time, the ends of int's range and raw words
    // for the rest.
    int anyInt()
    {
        const uint8_t selector = byte();
        switch (selector) {
        case 0: {
            const uint32_t raw = word32();
            int value;
            std::memcpy(&value, &raw, sizeof value);
            return value;
        }
        case 1: return std::numeric_limits<int>::max();
        case 2: return std::numeric_limits<int>::min();
        case 3: return std::numeric_limits<int>::max() - byte();
        case 4: return std::numeric_limits<int>::min() + byte();
        case 5: return -word16();
        case 6: return word16();
        case 7: return -1;
        default: return selector - 8;
        }
    }

    // Gaps, origins, offsets and positions: NaN, infinities, the ends of
    // double's range, negative zero, raw bit patterns, values around int's
    // ends and around the 2^32 gaps past which the floor division of the
    // grid loses precision, powers of two, and plain values in steps of 0.5.
    double anyDouble()
    {
        const uint8_t selector = byte();
        switch (selector) {
        case 0: {
            uint64_t raw = word32();
            raw |= uint64_t(word32()) << 32;
            double value;
            std::memcpy(&value, &raw, sizeof value);
            return value;
        }
        case 1: return std::numeric_limits<double>::quiet_NaN();
        case 2: return std::numeric_limits<double>::infinity();
        case 3: return -std::numeric_limits<double>::infinity();
        case 4: return -0.0;
        case 5: return std::numeric_limits<double>::max();
        case 6: return -std::numeric_limits<double>::max();
        case 7: return std::numeric_limits<double>::denorm_min();
        case 8: return -double(byte());
        case 9: return double(byte()) / 64.0;
        case 250: return std::ldexp(1.0, int(int8_t(byte())) * 4);
        case 251: return -std::ldexp(1.0, int(int8_t(byte())) * 4);
        case 252: return double(std::numeric_limits<int>::max()) + byte() * 0.5;
        case 253: return double(std::numeric_limits<int>::min()) - byte() * 0.5;
        case 254: return 4294967296.0 * (byte() + 1) * 5.0;
        case 255: return -std::numeric_limits<double>::max() / (byte() + 1);
        default: return (selector - 10) * 0.5;
        }
    }

    // A picture of one of the kinds a host can hand the widget, or none:
    // kinds 2 to 5 are the four most common formats, every higher kind one
    // of all the formats QImage has, each with a colour table where it has
    // one (short or empty) and optionally a stripe of a second colour.
    QImage *picture(int maxLength)
    {
        const uint8_t kind = byte();
        if (kind == 0)
            return nullptr;
        if (kind == 1)
            return new QImage;
        const QImage::Format common[] = {QImage::Format_ARGB32, QImage::Format_RGB32,
                                         QImage::Format_ARGB32_Premultiplied,
                                         QImage::Format_Indexed8};
        const QImage::Format format = kind < 6
            ? common[kind - 2]
            : QImage::Format(1 + (kind - 6) % (QImage::NImageFormats - 1));
        const int width = length(maxLength);
        const int height = length(maxLength);
        const uint32_t colour = word32();
        auto *image = new QImage(width, height, format);
        if (image->colorCount() > 0 || format == QImage::Format_Indexed8
            || format == QImage::Format_Mono || format == QImage::Format_MonoLSB) {
            // A colour table shorter than the indices used, or none at all.
            const int colours = byte();
            QVector<QRgb> table;
            for (int i = 0; i < colours; ++i)
                table << qRgba(i, colour & 0xff, 255 - i, colour >> 24);
            image->setColorTable(table);
            image->fill(uint(colour >> 8) & 0xff);
        } else {
            image->fill(QColor::fromRgba(colour));
        }
        if (kind >= 6)
            stripe(*image);
        return image;
    }

private:
    // Every step-th row from the first one given takes a second colour (an
    // index in indexed formats), so that a picture mixes opaque and
    // transparent rows.
    void stripe(QImage &image)
    {
        const int step = byte();
        if (step == 0 || image.isNull())
            return;
        const uint32_t colour = word32();
        // Indices are stored straight into the rows: setPixel() refuses
        // those the colour table lacks, which are just the ones of interest.
        const QImage::Format format = image.format();
        for (int y = byte() % image.height(); y < image.height(); y += step) {
            uchar *row = image.scanLine(y);
            for (int x = 0; x < image.width(); ++x) {
                if (format == QImage::Format_Indexed8)
                    row[x] = uchar(colour);
                else if (format == QImage::Format_Mono)
                    row[x / 8] = uchar((row[x / 8] & ~(0x80 >> (x % 8))) | ((colour & 1) << (7 - x % 8)));
                else if (format == QImage::Format_MonoLSB)
                    row[x / 8] = uchar((row[x / 8] & ~(1 << (x % 8))) | ((colour & 1) << (x % 8)));
                else
                    image.setPixelColor(x, y, QColor::fromRgba(colour));
            }
        }
    }

    const uint8_t *m_data;
    size_t m_size;
    size_t m_position = 0;
};

struct Frame
{
    int width = 0;
    int height = 0;
};

class Harness
{
public:
    explicit Harness(Input &input) : m_input(input)
    {
        connectPaintSignals();
        QObject::connect(&m_widget, &KLNImage::painted, [this] { ++m_paints; });
        QObject::connect(&m_other, &KLImage::directlyPainted,
                         [this](QPainter &, int, int, int, int) { ++m_otherFrames; });
        m_other.resize(20, 20);
        QObject::connect(&m_widget, &KLNImage::mousePressed,
                         [this](Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) {
                             m_reported = QPoint(x, y);
                         });
        QObject::connect(&m_widget, &KLNImage::mouseMoved,
                         [this](Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) {
                             m_reported = QPoint(x, y);
                         });
        QObject::connect(&m_widget, &KLNImage::mouseReleased,
                         [this](Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
                             m_reported = QPoint(x, y);
                         });
    }

    void connectPaintSignals()
    {
        m_paintSignals[0] = QObject::connect(&m_widget, &KLImage::vectorPainted,
                         [](QPainter &, int x, int y, int w, int h) {
                             check(x == 0 && y == 0 && w == 0 && h == 0,
                                   "vectorPainted carries no frame size");
                         });
        m_paintSignals[1] = QObject::connect(&m_widget, &KLImage::directlyPainted,
                         [this](QPainter &, int x, int y, int w, int h) {
                             check(x == 0 && y == 0, "directlyPainted starts at 0, 0");
                             ++m_frames;
                             m_last.width = w;
                             m_last.height = h;
                             if (m_nestedGrab) {
                                 // A frame started from inside this one draws nothing.
                                 m_other.grab();
                                 check(m_otherFrames == 0, "nested frame drew");
                             }
                         });
    }

    void run()
    {
        setUp();
        const int operations = m_input.byte() % (kMaxOperations + 1);
        for (int i = 0; i < operations; ++i)
            operate(m_input.byte() % kOperationKinds);
        paint(false);
    }

private:
    void setUp()
    {
        m_widget.resize(widgetSize());
        delete m_widget.image;
        m_widget.image = m_input.picture(kMaxPictureLength);
        m_widget.setZoomIn(m_input.anyInt());
        m_widget.setZoomOut(m_input.anyInt());
        m_widget.originX = m_input.anyInt();
        m_widget.originY = m_input.anyInt();

        const uint8_t flags = m_input.byte();
        m_widget.setGrid(flags & 1);
        m_widget.overlayEnabled = flags & 2;
        m_widget.overlayVisible = flags & 4;
        m_widget.setCenterBase(flags & 8);
        m_widget.setCenterCoordinate(flags & 16);
        m_widget.setCoordinationTransfer(flags & 32);
        m_nestedGrab = flags & 64;

        m_widget.setGridGapX(m_input.anyDouble());
        m_widget.setGridGapY(m_input.anyDouble());
        m_widget.setGridMark(m_input.anyInt());
        const QRgb gridColour = m_input.word32() | 0xff000000u;
        m_widget.setGridColor(QColor::fromRgba(gridColour));
        // A mark colour of its own, so that the recording tells the sets apart.
        m_widget.setGridMarkColor(QColor::fromRgba(gridColour ^ 0x00000001u));

        m_widget.overlayImage = m_input.picture(kMaxOverlayLength);
        const int left = m_input.anyInt();
        const int top = m_input.anyInt();
        const int right = m_input.anyInt();
        const int bottom = m_input.anyInt();
        m_widget.overlayRect.setCoords(left, top, right, bottom);
    }

    // Arguments are read one statement at a time: the order in which a call's
    // arguments are evaluated differs between compilers, the corpus must not.
    QSize widgetSize()
    {
        const int width = m_input.length(kMaxWidgetLength);
        return QSize(width, m_input.length(kMaxWidgetLength));
    }

    void operate(uint8_t operation)
    {
        switch (operation) {
        case 0: paint(false); break;
        case 1: paint(true); break;
        case 2: pointer(QEvent::MouseButtonPress, false); break;
        case 3: pointer(QEvent::MouseMove, false); break;
        case 4: pointer(QEvent::MouseButtonRelease, false); break;
        case 5: pointer(QEvent::MouseButtonDblClick, false); break;
        case 6: m_widget.resize(widgetSize()); break;
        case 7: {
            const double originX = m_input.anyDouble();
            const double originY = m_input.anyDouble();
            // A frame has at least one pixel each way, which keeps columns
            // and rows apart in the recording.
            const QSize frame = widgetSize().expandedTo(QSize(1, 1));
            gridAt(originX, originY, frame.width(), frame.height());
            break;
        }
        case 9: {
            const QEvent::Type types[] = {QEvent::MouseButtonPress, QEvent::MouseMove,
                                          QEvent::MouseButtonRelease,
                                          QEvent::MouseButtonDblClick};
            pointer(types[m_input.byte() % 4], true);
            break;
        }
        case 10:
            // Public members a host may set between frames.
            m_widget.drawOffsetX = m_input.anyDouble();
            m_widget.drawOffsetY = m_input.anyDouble();
            break;
        case 11: gridOnImage(); break;
        case 8:
            m_widget.setZoomIn(m_input.anyInt());
            m_widget.setZoomOut(m_input.anyInt());
            m_widget.originX = m_input.anyInt();
            m_widget.originY = m_input.anyInt();
            break;
        }
    }

    // Paints the widget through grab() or render() and checks the frame.
    void paint(bool render)
    {
        const int width = m_widget.width();
        const int height = m_widget.height();
        const int framesBefore = m_frames;
        const int paintsBefore = m_paints;
        if (render) {
            QImage target(qMax(width, 1), qMax(height, 1), QImage::Format_ARGB32);
            m_widget.render(&target);
        } else {
            m_widget.grab();
        }

        const bool hasArea = width > 0 && height > 0;
        check(hasArea == (m_paints > paintsBefore), "painted follows the widget's area");

        Geometry::FrameGeometry g;
        bool drawable = false;
        // What frameRect() promised: the frame the paint draws, or none
        // (pictures of fewer than 8 bits per pixel, a null QImage among them,
        // take the plain route, which refuses crops past its budget).
        const QRect promised = m_widget.frameRect();
        if (m_widget.image) {
            const auto planned = Geometry::plannedFrame(
                m_widget.size(), m_widget.image->size(), QPoint(m_widget.originX, m_widget.originY),
                m_widget.zoomIn(), m_widget.zoomOut());
            drawable = planned && !promised.isEmpty();
            if (planned)
                g = *planned;
            check(promised.isEmpty() || planned, "frameRect() promises a planned frame");
        }
        // paintBusy is clear after every frame: each drawable one draws.
        check(m_frames - framesBefore == (drawable ? 1 : 0), "a drawable frame drew once");
        if (!drawable)
            return;
        check(promised == QRect(int(m_widget.drawOffsetX), int(m_widget.drawOffsetY), g.frameWidth,
                                g.frameHeight),
              "the frame drew where frameRect() said");

        checkCrop(g, width, height);
        check(m_last.width == g.frameWidth && m_last.height == g.frameHeight,
              "frame size is the crop at the zoom ratio");
        check(m_last.width <= width && m_last.height <= height,
              "frame no larger than the widget");
        const double dx = m_widget.drawOffsetX;
        const double dy = m_widget.drawOffsetY;
        check(dx >= 0 && dy >= 0 && dx + m_last.width <= width && dy + m_last.height <= height,
              "frame inside the widget");

        checkGrid(g);
        checkOverlay(g);
        compareRoutes(g);
    }

    // The plain route and the pass give the same pixels, with the paint
    // signals' receivers (the pass fills the frame pixmap) and without them
    // (it writes straight into the target image).
    void compareRoutes(const Geometry::FrameGeometry &g)
    {
        // The plain route refuses a crop past its budget, which the pass
        // draws at the widget's cost.
        if (hasInvalidPremultipliedPixels(m_widget.image)
            || hasInvalidPremultipliedPixels(m_widget.overlayImage)
            || !Geometry::isCropAffordable(g.cropWidth, g.cropHeight, m_widget.image->width(),
                                           m_widget.image->height()))
            return;
        const int frames = m_frames;
        const int paints = m_paints;
        const Frame last = m_last;
        compareRoutesOnce(g);
        for (const QMetaObject::Connection &connection : m_paintSignals)
            QObject::disconnect(connection);
        compareRoutesOnce(g);
        compareReducedCopy();
        connectPaintSignals();
        m_frames = frames;
        m_paints = paints;
        m_last = last;
    }

    // At a device pixel ratio of 1, and of one of 1.25, 1.5, 2 and 3 (which
    // one follows from the widget's size, so that the input keeps its
    // meaning), in one band and in several.
    void compareRoutesOnce(const Geometry::FrameGeometry &g)
    {
        const qreal ratios[] = {1.25, 1.5, 2.0, 3.0};
        const QSize size = m_widget.size();
        compareRoutesAt(g, 1.0);
        compareRoutesAt(g, ratios[(size.width() + size.height()) % 4]);
        // And in bands of rows on the frame threads.
        KLNImagePrivate::forceBands(m_widget, 2 + size.height() % 3);
        compareRoutesAt(g, ratios[size.width() % 4]);
        compareRoutesAt(g, 1.0);
        KLNImagePrivate::forceBands(m_widget, 0);
    }

    // The same picture far zoomed out at 1:n (n from the widget's size),
    // painted twice by the pass with a reduced copy made at every frame: the
    // second frame reads the copy the first made, and gives the plain
    // route's pixels; then the view as it was.
    void compareReducedCopy()
    {
        const int zoomIn = m_widget.zoomIn();
        const int zoomOut = m_widget.zoomOut();
        const QSize size = m_widget.size();
        m_widget.setZoomIn(1);
        m_widget.setZoomOut(2 + (size.width() * 7 + size.height()) % 40);
        const auto planned = Geometry::plannedFrame(size, m_widget.image->size(),
                                                    QPoint(m_widget.originX, m_widget.originY), 1,
                                                    m_widget.zoomOut());
        if (planned && !m_widget.frameRect().isEmpty()
            && Geometry::isCropAffordable(planned->cropWidth, planned->cropHeight,
                                          m_widget.image->width(), m_widget.image->height())) {
            KLNImageReduced::Copies &copies = KLNImagePrivate::reducedCopies(m_widget);
            copies.setAlwaysCopy(true);
            compareRoutesAt(*planned, 1.0, true);
            KLNImagePrivate::forceBands(m_widget, 2 + size.width() % 3);
            compareRoutesAt(*planned, 1.0, true);
            KLNImagePrivate::forceBands(m_widget, 0);
            copies.setAlwaysCopy(false);
            copies.drop();
        }
        m_widget.setZoomIn(zoomIn);
        m_widget.setZoomOut(zoomOut);
    }

    // twice paints the pass two times, the second frame being compared.
    void compareRoutesAt(const Geometry::FrameGeometry &g, qreal ratio, bool twice = false)
    {
        const auto paintBy = [&](bool plain) {
            KLNImagePrivate::forcePlainRoute(m_widget, plain);
            QImage target(int(std::ceil(m_widget.width() * ratio)),
                          int(std::ceil(m_widget.height() * ratio)), QImage::Format_RGB32);
            target.fill(0xff010203u);
            target.setDevicePixelRatio(ratio);
            m_widget.render(&target);
            return target;
        };
        const QImage plain = paintBy(true);
        if (twice)
            paintBy(false);
        const QImage pass = paintBy(false);
        const QPoint frameAt(int(m_widget.drawOffsetX), int(m_widget.drawOffsetY));
        check(firstRouteDifference(plain, pass, g, frameAt, ratio).x() < 0,
              "the plain route and the pass give the same pixels");
    }

    // The crop never exceeds what the widget shows at the zoom ratio, nor
    // the picture from the origin on.
    void checkCrop(const Geometry::FrameGeometry &g, int width, int height) const
    {
        const qint64 zoomIn = m_widget.zoomIn();
        const qint64 zoomOut = m_widget.zoomOut();
        const QImage &image = *m_widget.image;
        check(g.cropWidth <= qMin(qint64(width) * zoomOut / zoomIn,
                                  qint64(image.width()) - m_widget.originX)
                  && g.cropHeight <= qMin(qint64(height) * zoomOut / zoomIn,
                                          qint64(image.height()) - m_widget.originY),
              "crop within the widget at the zoom ratio and the picture");
    }

    void checkGrid(const Geometry::FrameGeometry &g)
    {
        gridAt(m_widget.originX, m_widget.originY, g.frameWidth, g.frameHeight);
    }

    // drawGrid takes any origin and frame size; with a valid zoom ratio each
    // line set draws at most fw / 5 + 1 columns and fh / 5 + 1 rows.
    void gridAt(double originX, double originY, int frameWidth, int frameHeight)
    {
        RecordingDevice device(QSize(frameWidth, frameHeight));
        {
            QPainter painter(&device);
            m_widget.drawGrid(painter, originX, originY, frameWidth, frameHeight);
        }
        if (!Geometry::isValidZoom(m_widget.zoomIn(), m_widget.zoomOut()))
            return;
        // A line set is a run of lines of one pen colour: the grid's, then
        // the marks'.
        struct LineSet
        {
            QColor colour;
            int columns = 0;
            int rows = 0;
        };
        QVector<LineSet> sets;
        for (const RecordedLine &line : device.engine.lines) {
            if (sets.isEmpty() || sets.last().colour != line.colour)
                sets.append(LineSet{line.colour});
            ++(line.line.x1() == line.line.x2() ? sets.last().columns : sets.last().rows);
        }
        check(sets.size() <= 2, "at most two line sets");
        for (const LineSet &set : sets) {
            check(set.columns <= frameWidth / 5 + 1, "columns per line set");
            check(set.rows <= frameHeight / 5 + 1, "rows per line set");
        }
    }

    // The overlay lands on its anchored place, one overlay pixel per crop
    // pixel, from the part of the overlay that lies within both pictures.
    void checkOverlay(const Geometry::FrameGeometry &g)
    {
        if (!m_widget.overlayImage)
            return;
        RecordingDevice device(QSize(g.cropWidth, g.cropHeight));
        {
            QPainter painter(&device);
            m_widget.drawOverlay(painter, m_widget.originX, m_widget.originY);
        }
        const QImage &overlay = *m_widget.overlayImage;
        const QImage &image = *m_widget.image;
        const bool centred = m_widget.centerBase();
        for (const RecordedImage &call : device.engine.images) {
            const QRectF &t = call.target;
            const QRectF &s = call.source;
            check(t.width() > 0 && t.height() > 0 && t.size() == s.size(),
                  "overlay copied unscaled");
            // An indexed overlay with a short colour table is drawn from a
            // copy of its visible part, whose coordinates start at that part.
            if (call.imageSize != overlay.size())
                continue;
            check(s.left() >= 0 && s.top() >= 0
                      && s.right() <= qMin(overlay.width(), image.width())
                      && s.bottom() <= qMin(overlay.height(), image.height()),
                  "overlay source within both pictures");
            const double shiftX = double(m_widget.overlayRect.left()) - m_widget.originX
                - (centred ? overlay.width() / 2 : 0);
            const double shiftY = double(m_widget.overlayRect.top()) - m_widget.originY
                - (centred ? overlay.height() / 2 : 0);
            check(t.left() - s.left() == shiftX && t.top() - s.top() == shiftY,
                  "overlay pixel lands on its anchored place");
        }
    }

    // drawGrid on a host's own 64 x 64 raster painter, moved and scaled, with
    // any frame size: only the lines that can reach the image are visited,
    // however large the frame. The scales are those of ordinary hosts; a
    // zero or non-finite one leaves every line of the frame to visit.
    void gridOnImage()
    {
        const double originX = m_input.anyDouble();
        const double originY = m_input.anyDouble();
        const int frameWidth = m_input.anyInt();
        const int frameHeight = m_input.anyInt();
        const double scales[] = {1.0, 2.0, 0.5, -1.0, 3.0, 1.0 / 3.0, -2.0, 8.0};
        const double scale = scales[m_input.byte() % 8];
        double dx = m_input.anyDouble();
        double dy = m_input.anyDouble();
        if (!std::isfinite(dx) || !std::isfinite(dy))
            dx = dy = 0.0;
        QImage target(64, 64, QImage::Format_RGB32);
        target.fill(Qt::white);
        QPainter painter(&target);
        painter.translate(dx, dy);
        painter.scale(scale, scale);
        m_widget.drawGrid(painter, originX, originY, frameWidth, frameHeight);
    }

    // A pointer event at an integer position, or at any double one (a
    // synthesized event can carry any position).
    void pointer(QEvent::Type type, bool real)
    {
        double x = 0;
        double y = 0;
        if (real) {
            x = m_input.anyDouble();
            y = m_input.anyDouble();
        } else {
            x = m_input.anyInt();
            y = m_input.anyInt();
        }
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(x, y), QPointF(x, y), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                          Qt::NoModifier);
        m_reported = QPoint();
        QCoreApplication::sendEvent(&m_widget, &event);
        check(std::isfinite(m_widget.realPosX()) && std::isfinite(m_widget.realPosY()),
              "real pointer position finite");
        const QImage *image = m_widget.image;
        const bool mapped = m_widget.coordinationTransfer() && image && !image->isNull()
            && m_widget.zoomIn() >= 1;
        if (!mapped)
            check(m_reported == QPoint(Geometry::roundToInt(x), Geometry::roundToInt(y)),
                  "unmapped position reported as it came");
    }

    Input &m_input;
    KLNImage m_widget;
    KLNImage m_other;
    QMetaObject::Connection m_paintSignals[2];
    Frame m_last;
    QPoint m_reported;
    int m_frames = 0;
    int m_paints = 0;
    int m_otherFrames = 0;
    bool m_nestedGrab = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    dropQtWarnings();
    // Never destroyed: it lives as long as the process, and so do the screen
    // and cursor that Qt's offscreen platform never frees, which would count
    // as leaks after a teardown at exit.
    static QApplication *application = new QApplication(*argc, *argv);
    Q_UNUSED(application);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input(data, size);
    Harness harness(input);
    harness.run();
    return 0;
}
