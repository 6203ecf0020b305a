// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEGEOMETRY_P_H
#define KLNIMAGEGEOMETRY_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the
// arithmetic of the view (crop and frame size, placement, grid positions,
// overlay placement, pointer mapping) as small pure functions, so that the
// widget, the tests, the benchmarks and the fuzzer all work the same numbers.
//

#include <QRect>
#include <QtGlobal>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace KLNImageGeometry {

// Both zoom values serve as divisors; a frame or a pointer event met with a
// value below 1 is not scaled at all.
inline bool isValidZoom(int zoomIn, int zoomOut)
{
    return zoomIn >= 1 && zoomOut >= 1;
}

// Truncates toward zero, saturating at the ends of int's range where a
// plain conversion would be undefined.
inline int truncateToInt(double value)
{
    if (!(value > double(std::numeric_limits<int>::min()) - 1.0))
        return std::numeric_limits<int>::min();
    if (!(value < double(std::numeric_limits<int>::max()) + 1.0))
        return std::numeric_limits<int>::max();
    return int(value);
}

// Crop length along one axis, in image pixels: what a widget length covers at
// the zoom ratio, clipped to the image from the origin on, then trimmed to
// whole zoomOut blocks so that the frame length comes out exact. Worked in 64
// bits so that large zoom values cannot overflow; where the 32-bit products
// would not overflow, the result is the same. A crop that still does not fit
// an int (an origin near INT_MIN with a huge zoomOut) is reported as empty.
// Negative results mean the origin lies past the image's far edge.
inline int cropLength(int widgetLength, int imageLength, int origin, int zoomIn, int zoomOut)
{
    qint64 length = qint64(widgetLength) * zoomOut / zoomIn;
    if (double(imageLength) - double(origin) < double(length))
        length = qint64(imageLength) - origin;
    if (zoomOut > 1)
        length -= length % zoomOut;
    if (length > std::numeric_limits<int>::max())
        return 0;
    return int(length);
}

// Frame length, in widget pixels, of a crop length; never more than the
// widget length the crop was taken from.
inline int frameLength(int cropLength, int zoomIn, int zoomOut)
{
    return int(qint64(cropLength) * zoomIn / zoomOut);
}

struct FrameGeometry
{
    int cropWidth = 0;
    int cropHeight = 0;
    int frameWidth = 0;
    int frameHeight = 0;

    // A frame is built only from a crop with an area; a zero frame size or
    // a crop taken past the image's far edge draws nothing.
    bool isDrawable() const
    {
        return cropWidth > 0 && cropHeight > 0 && frameWidth > 0 && frameHeight > 0;
    }
};

inline FrameGeometry frameGeometry(int widgetWidth, int widgetHeight, int imageWidth,
                                   int imageHeight, int originX, int originY, int zoomIn,
                                   int zoomOut)
{
    FrameGeometry g;
    if (!isValidZoom(zoomIn, zoomOut))
        return g;
    g.cropWidth = cropLength(widgetWidth, imageWidth, originX, zoomIn, zoomOut);
    g.cropHeight = cropLength(widgetHeight, imageHeight, originY, zoomIn, zoomOut);
    g.frameWidth = frameLength(g.cropWidth, zoomIn, zoomOut);
    g.frameHeight = frameLength(g.cropHeight, zoomIn, zoomOut);
    return g;
}

// The common part of two rectangles, an empty QRect where they do not meet.
// Worked from left, top, width and height in 64 bits: QRect's own operator&
// works on its inclusive right and bottom edges, and for a rectangle that
// starts at INT_MIN Qt 6.4 gives the whole other rectangle where Qt 5.15
// gives an empty one, which let the crop composition write past its buffer.
inline QRect intersected(const QRect &a, const QRect &b)
{
    const qint64 left = qMax(qint64(a.x()), qint64(b.x()));
    const qint64 top = qMax(qint64(a.y()), qint64(b.y()));
    const qint64 right = qMin(qint64(a.x()) + a.width(), qint64(b.x()) + b.width());
    const qint64 bottom = qMin(qint64(a.y()) + a.height(), qint64(b.y()) + b.height());
    if (a.width() <= 0 || a.height() <= 0 || b.width() <= 0 || b.height() <= 0 || right <= left
        || bottom <= top)
        return QRect();
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

// The crop position that the unsmoothed scaling of a crop of cropLength
// pixels to a frame of frameLength pixels shows at frame position position:
// the crop pixel under the frame pixel's centre, an exact tie taking the
// lower one, that is ceil((position + 1/2) * cropLength / frameLength) - 1.
// Worked in exact unsigned 64-bit integers, which hold every product of two
// lengths below 2^31.
inline int scaledSource(int position, int cropLength, int frameLength)
{
    const quint64 numerator = quint64(2 * qint64(position) + 1) * quint64(cropLength);
    const quint64 denominator = 2 * quint64(frameLength);
    return int((numerator + denominator - 1) / denominator) - 1;
}

// The crop and frame sizes of a view, or nothing where its paint draws no
// frame: the one test of whether a view draws a frame, for the paint, for
// the placement hosts plan with and for the fuzzer.
inline std::optional<FrameGeometry> plannedFrame(const QSize &widgetSize, const QSize &imageSize,
                                                 const QPoint &origin, int zoomIn, int zoomOut)
{
    const FrameGeometry g =
        frameGeometry(widgetSize.width(), widgetSize.height(), imageSize.width(),
                      imageSize.height(), origin.x(), origin.y(), zoomIn, zoomOut);
    if (widgetSize.isEmpty() || !g.isDrawable())
        return std::nullopt;
    return g;
}

// The plain route's crop pixmap holds one pixel per image pixel shown. With the origin far
// before the picture and a large zoomOut, a crop would be mostly white margin
// and could ask for gigabytes; a crop with more pixels than both the picture
// and 4096 x 4096 is treated like one that cannot be allocated.
inline bool isCropAffordable(int cropWidth, int cropHeight, int imageWidth, int imageHeight)
{
    const qint64 pixels = qint64(cropWidth) * cropHeight;
    return pixels <= qMax(qint64(imageWidth) * imageHeight, qint64(4096) * 4096);
}

// Where a centred frame starts along one axis: half the margin, truncated,
// and flush with the edge while that half is below 10 pixels.
inline double centredOffset(int widgetLength, int frameLength)
{
    const int margin = int((qint64(widgetLength) - frameLength) / 2);
    return margin < 10 ? 0.0 : double(margin);
}

// Distance between two grid lines in frame pixels.
inline double gridSpacing(double gap, int zoomIn, int zoomOut)
{
    return double(zoomIn) * gap / double(zoomOut);
}

// The grid is drawn only while its lines are at least 5 frame pixels apart on
// both axes; a NaN spacing fails the test.
inline bool isGridVisible(double spacingX, double spacingY)
{
    return spacingX >= 5.0 && spacingY >= 5.0;
}

// Frame position of the first line of a set: lines lie on the image positions
// that are whole multiples of gap, so the first one is gap - r past the origin,
// r being the origin's remainder after a floor division.
// The floor division is exact enough while the quotient origin / gap stays
// below 2^32. Past that its rounding can miss the origin by whole gaps and
// start the set far before the frame: more lines than fit it, or, for a huge
// origin, a first position to which adding the spacing changes nothing. There
// the exact remainder from std::fmod takes over, and so it does where the
// product of the floor and a huge gap overflows (an origin near -DBL_MAX, a
// gap near DBL_MAX), which would put the first line at minus infinity.
// The result is never negative: at most one spacing, or infinite where that
// spacing overflows, which draws no line.
inline double firstGridLine(double origin, double gap, int zoomIn, int zoomOut)
{
    const double quotient = origin / gap;
    double remainder = origin - std::floor(quotient) * gap;
    if (std::fabs(quotient) >= 4294967296.0 || !std::isfinite(remainder)) {
        remainder = std::fmod(origin, gap);
        if (remainder < 0)
            remainder += gap;
    }
    if (remainder > 0)
        return (gap - remainder) * double(zoomIn) / double(zoomOut);
    return 0.0;
}

// The frame positions along one axis at which a line can still reach the
// painter's device: from <= position < to.
struct LineRange
{
    double from = 0.0;
    double to = 0.0;
};

// The part of a frame of the given length whose lines can reach a device of
// deviceLength pixels through a painter that maps frame position p to device
// position p * scale + offset (the painter's transform along this axis).
// Lines outside it cannot touch the device, however wide the frame claims
// to be; a line reaches up to a pixel and a half past its position with the
// pen's width and caps, so the range keeps two pixels on each side. Where
// the transform gives no usable bound (a scale of 0 or one that is not
// finite) the whole frame is kept.
inline LineRange visibleLineRange(int length, int deviceLength, double scale, double offset)
{
    LineRange range{0.0, double(length)};
    if (!(std::fabs(scale) > 0.0) || !std::isfinite(scale) || !std::isfinite(offset))
        return range;
    double first = (-2.0 - offset) / scale;
    double last = (double(deviceLength) + 2.0 - offset) / scale;
    if (scale < 0)
        std::swap(first, last);
    first -= 2.0;
    last += 2.0;
    if (first > range.from)
        range.from = first;
    if (last < range.to)
        range.to = last;
    return range;
}

// Calls drawLine(position) for each line of a set along one axis that lies in
// range, positions reached by adding the spacing to the first line's. Lines
// before range.from are stepped over by multiplying instead, so that a range
// far down the frame is reached at once. The spacing is at least 5 and every
// position visited lies in range, so at most (to - from) / 5 + 1 lines are
// visited; a first position that is not finite visits none.
template <typename DrawLine>
void forEachGridLine(double first, double spacing, LineRange range, DrawLine drawLine)
{
    if (!std::isfinite(first) || !(spacing > 0.0) || !(range.from < range.to))
        return;
    double position = first;
    if (position < range.from) {
        const double skipped = std::floor((range.from - first) / spacing);
        position = first + skipped * spacing;
        while (position < range.from)
            position += spacing;
    }
    for (; position < range.to; position += spacing)
        drawLine(truncateToInt(position));
}

// The lines of a set in a frame of the given length, all of it in range.
template <typename DrawLine>
void forEachGridLine(double first, double spacing, int length, DrawLine drawLine)
{
    forEachGridLine(first, spacing, LineRange{0.0, double(length)}, drawLine);
}

// Overlay placement along one axis. source is where the copy starts in the
// overlay, target where it lands in the crop, size the length copied; the
// overlay's own length is cut to the main picture's length past source.
// Worked in 64 bits. size is 0 where nothing is left to copy: QPainter's
// drawImage would read a source of no width as "up to the overlay's edge" and
// draw it after all. Where target or target + size lies beyond int's range
// (anchors or origins near its ends; QRect adds the width to the left edge
// before it takes the 1 off), only the part that lands on a crop of
// cropLength pixels is kept, which draws the same pixels the painter's clip
// would leave.
struct OverlayAxis
{
    int source = 0;
    int target = 0;
    int size = 0;
};

inline OverlayAxis overlayAxis(int origin, int anchor, int overlayLength, int imageLength,
                               bool centred, int cropLength)
{
    const qint64 half = centred ? overlayLength / 2 : 0;
    qint64 source = 0;
    qint64 target = 0;
    if (origin > anchor) {
        source = qint64(origin) - anchor;
        target = -half;
    } else {
        target = qint64(anchor) - origin - half;
    }
    qint64 size = qMin(qint64(overlayLength), qint64(imageLength)) - source;
    if (size > 0
        && (target < std::numeric_limits<int>::min()
            || target + size > std::numeric_limits<int>::max())) {
        if (target < 0) {
            source -= target;
            size += target;
            target = 0;
        }
        size = qMin(size, qint64(cropLength) - target);
    }
    OverlayAxis axis;
    if (size <= 0)
        return axis;
    axis.source = int(source);
    axis.target = int(target);
    axis.size = int(size);
    return axis;
}

// A pointer coordinate of an event, rounded like QMouseEvent::x() and y() do
// with qRound, which is undefined at and past the ends of int's range (a
// synthesized event can carry any position); those saturate, NaN gives 0.
inline int roundToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return qRound(value);
}

// A pointer position mapped to the image along one axis: the scaled pointer
// term is truncated first, the frame offset is subtracted as a real, and the
// difference is truncated toward zero. real keeps the fraction.
struct MappedAxis
{
    int position = 0;
    double real = 0.0;
};

// The frame offset's term of the mapping. drawOffset is a public member
// that a host can set to anything until the next frame sets it again. No
// frame lies at a NaN or infinite offset, so such a value counts as 0.
inline double offsetTerm(double drawOffset, int zoomIn, int zoomOut)
{
    const double offset = std::isfinite(drawOffset) ? drawOffset : 0.0;
    return double(zoomOut) * offset / double(zoomIn);
}

// The real position, with its fraction, under a pointer position along one
// axis: (pointer x zoomOut / zoomIn + origin) - zoomOut x drawOffset / zoomIn,
// in that order. A finite result that leaves double's range saturates.
inline double realPosition(double pointer, int origin, double drawOffset, int zoomIn,
                           int zoomOut)
{
    const double real = (pointer * double(zoomOut) / double(zoomIn) + double(origin))
        - offsetTerm(drawOffset, zoomIn, zoomOut);
    if (std::isnan(real))
        return real;
    return qBound(-std::numeric_limits<double>::max(), real, std::numeric_limits<double>::max());
}

inline MappedAxis mapPointerAxis(int pointer, int origin, double drawOffset, int zoomIn,
                                 int zoomOut)
{
    // The integral position saturates like the real one.
    const qint64 integral = origin + qint64(pointer) * zoomOut / zoomIn;
    MappedAxis axis;
    axis.position = truncateToInt(double(integral) - offsetTerm(drawOffset, zoomIn, zoomOut));
    axis.real = realPosition(pointer, origin, drawOffset, zoomIn, zoomOut);
    return axis;
}

} // namespace KLNImageGeometry

#endif // KLNIMAGEGEOMETRY_P_H
