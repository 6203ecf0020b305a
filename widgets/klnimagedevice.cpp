// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagedevice_p.h"

#include "klnimagesimd_p.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QtMath>

#include <cmath>

namespace Kernels = KLNImageSimd::Kernels;

namespace KLNImageDevice {

Axis scaledAxis(double scale, double translate, int position, int length, int clipBegin,
                int clipEnd)
{
    Axis axis;
    // The frame's rectangle mapped to the device, rounded to whole pixels
    // as QRectF::toRect() rounds it, and cut to the clip.
    const double begin = scale * position + translate;
    const double extent = (scale * (double(position) + length) + translate) - begin;
    const int rounded = qRound(begin);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const int roundedEnd = rounded + qRound(extent + (begin - rounded) / 2);
#else
    const int roundedEnd = qRound(begin + extent);
#endif
    const int first = qMax(rounded, clipBegin);
    int count = qMin(roundedEnd, clipEnd) - first;
    if (count <= 0)
        return axis;
    // The frame pixel under the centre of each device pixel, in 16.16 fixed
    // point: the first one's worked from the rectangle, the others one step
    // on each; a last pixel past the frame is left out.
    const double step = length / extent;
    const int fixedStep = int(0x00010000 * step);
    const quint32 start = quint32(qCeil((first + 0.5 - begin) * step * 65536) - 1);
    const int last = int((start + quint32(fixedStep) * quint32(count - 1)) >> 16);
    if (last < 0 || last >= length)
        --count;
    if (count <= 0)
        return axis;
    axis.first = first;
    axis.end = first + count;
    axis.frameOf.resize(size_t(count));
    quint32 at = start;
    for (int i = 0; i < count; ++i, at += quint32(fixedStep))
        axis.frameOf[size_t(i)] = int(at >> 16);
    return axis;
}

std::optional<Scaling> scalingOf(const QPainter &painter, const QImage &image)
{
    const double ratio = image.devicePixelRatio();
    // The painter's device is the widget where render() redirects it: the
    // image's ratio is the one its transform scales by.
    if (!(ratio >= 1.0) || ratio >= 512.0)
        return std::nullopt;
    if (painter.opacity() != 1.0
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || painter.hasClipping() || painter.testRenderHint(QPainter::SmoothPixmapTransform))
        return std::nullopt;
    // The painter's own transform is the ratio alone; the device's adds the
    // widget's place in the backing store (or in a render() target).
    const QTransform combined = painter.combinedTransform();
    const QTransform device = painter.deviceTransform();
    if (combined.type() > QTransform::TxScale || combined.m11() != ratio
        || combined.m22() != ratio || combined.dx() != 0.0 || combined.dy() != 0.0)
        return std::nullopt;
    if (device.type() > QTransform::TxScale || device.m11() != ratio || device.m22() != ratio
        || !(std::fabs(device.dx()) < 1e9) || !(std::fabs(device.dy()) < 1e9))
        return std::nullopt;
    // Qt's raster engine scales by the arithmetic of scaledAxis() inside a
    // clip of one rectangle; other clips take another route through it.
    const QRegion system = painter.paintEngine()->systemClip();
    if (system.rectCount() > 1)
        return std::nullopt;
    Scaling scaling;
    scaling.scale = ratio;
    scaling.translateX = device.dx();
    scaling.translateY = device.dy();
    scaling.clip = system.isEmpty() ? image.rect() : system.boundingRect() & image.rect();
    return scaling;
}

Rows::Rows(const Scaling &scaling, int x, int y, int frameWidth, int frameHeight)
    : m_frameWidth(frameWidth)
{
    const QRect &clip = scaling.clip;
    m_x = scaledAxis(scaling.scale, scaling.translateX, x, frameWidth, clip.left(),
                     clip.left() + clip.width());
    m_y = scaledAxis(scaling.scale, scaling.translateY, y, frameHeight, clip.top(),
                     clip.top() + clip.height());
    if (isEmpty())
        return;
    // Device rows that start on a frame pixel at a whole-number ratio whose
    // widening stores each pixel once repeat the frame's pixels.
    const std::vector<int> &of = m_x.frameOf;
    const int count = m_x.size();
    const double ratio = scaling.scale;
    const int whole = int(ratio);
    if (ratio == whole && (whole == 2 || whole % 4 == 0)) {
        bool repeats = true;
        for (int i = 0; i < count && repeats; ++i)
            repeats = of[size_t(i)] == of[0] + i / whole;
        if (repeats)
            m_repeats = whole;
    }
    if (m_repeats)
        return;
    for (int d = 0; d + 4 <= count; d += 4) {
        const int first = of[size_t(d)];
        if (first + 4 > frameWidth)
            break;
        quint32 steps = 0;
        for (int k = 1; k < 4; ++k)
            steps |= quint32(of[size_t(d + k)] - of[size_t(d + k - 1)]) << (k - 1);
        m_blocks.push_back(KLNImageSimd::blockOf(first, steps));
    }
}

void Rows::widen(const quint32 *frameRow, quint32 *out) const
{
    const int count = m_x.size();
    int done = 0;
    if (m_repeats) {
        const int whole = count / m_repeats;
        Kernels::widenRepeated(frameRow + m_x.frameOf[0], whole, m_repeats, out);
        done = whole * m_repeats;
    } else {
        Kernels::widenBlocks(frameRow, m_blocks.data(), int(m_blocks.size()), out);
        done = int(m_blocks.size()) * 4;
    }
    for (int d = done; d < count; ++d)
        out[d] = frameRow[m_x.frameOf[size_t(d)]];
}

} // namespace KLNImageDevice
