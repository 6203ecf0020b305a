// SPDX-License-Identifier: BSD-3-Clause
#include "klnimageregion.h"

#include "klnimagepixelsize.h"
#include "klnimageregion_p.h"

#include "klnimagedisplaymap_p.h"
#include "klnimagesource.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSharedData>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Turns a region, a shape with its points in picture coordinates, into pixels, and derives
// statistics, profiles, lengths, areas, JSON and CSV from it. Filled shapes become column spans
// per row and paths become pixel lists; planOf() brings both into one Plan. For statistics,
// bandsOf() cuts that plan into ranges of bounded size, readBand() fetches the ready samples of a
// range, accumulate() reduces them per channel and Partial::merge() joins the results in plan
// order. A QImage first passes through imageSource() and then takes the same path as any other
// source.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
// The most columns one readRow() call asks for, so that the memory of a
// wide region's row follows this bound, not the region.
constexpr int readColumns = 16384;

// toJson() indexes this table by Shape and fromJson() turns a position in it back into a Shape, so
// its order has to follow the enum. Renaming an entry would make saved regions unreadable.
const char *const shapeNames[] = {"rectangle", "ellipse", "line", "polyline", "points"};

// Rounds down rather than towards zero, so that -0.5 lands in pixel -1, off the picture, and not
// in pixel 0.
QPoint pixelOf(QPointF p)
{
    return QPoint(int(std::floor(p.x())), int(std::floor(p.y())));
}

// The pixels a segment passes, one per step along its longer axis, both
// ends included.
void appendSegment(QVector<QPoint> &pixels, QPoint from, QPoint to, bool skipFirst)
{
    // The differences are taken in 64 bits, since two int coordinates can lie further apart than
    // int holds.
    const qint64 dx = qint64(to.x()) - from.x();
    const qint64 dy = qint64(to.y()) - from.y();
    const qint64 steps = std::max(std::abs(dx), std::abs(dy));
    for (qint64 i = skipFirst ? 1 : 0; i <= steps; ++i) {
        // Both ends fall in one pixel: it is added once, without the division by steps. With
        // skipFirst the loop starts past steps, so nothing is added.
        if (steps == 0) {
            pixels << from;
            break;
        }
        // Each position is computed from the start, so rounding does not build up along the
        // segment. From (0, 0) to (4, 2) there are 4 steps, y is 0, 0.5, 1, 1.5 and 2, and
        // llround() takes halves away from zero: (0, 0), (1, 1), (2, 1), (3, 2), (4, 2).
        pixels << QPoint(int(from.x() + std::llround(double(dx) * double(i) / double(steps))),
                         int(from.y() + std::llround(double(dy) * double(i) / double(steps))));
    }
}

// Projects p onto the line through a and b and clamps the result to the segment. For p (5, 3), a
// (0, 0) and b (4, 0), t is 20 / 16 = 1.25, clamped to 1, so the distance is measured to b:
// hypot(1, 3), about 3.16. A segment of no length counts as the point a.
double segmentDistance(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double length2 = QPointF::dotProduct(ab, ab);
    const double t = length2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / length2, 0.0, 1.0)
                                 : 0.0;
    const QPointF nearest = a + t * ab;
    return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

// 17 significant digits are enough to read a double back unchanged. QString::number() uses a point
// as decimal sign whatever the locale, so the value never splits a CSV cell.
QString number(double v)
{
    return QString::number(v, 'g', 17);
}

} // namespace

// The default is a rectangle without points, which isValid() rejects; a default KLNImageRegion is
// therefore an invalid one.
class KLNImageRegionData : public QSharedData
{
public:
    KLNImageRegion::Shape shape = KLNImageRegion::Rectangle;
    QVector<QPointF> points;

    // The rows of a rectangle or an ellipse within a picture of size.
    std::vector<KLNImageRegionStats::Span> spans(QSize size) const;
    // The pixels of a line, a polyline or points, in order.
    QVector<QPoint> pathPixels(QSize size) const;
};

// Tests pixel middles against the shape, row by row, and clips to the picture. An ellipse in the
// box (0, 0) to (4, 4) has t = (0.5 - 2) / 2 = -0.75 in row 0, so half is about 1.32 and the row
// covers columns 1 and 2; row 1 covers 0 to 3. Rows 2 and 3 mirror them, 12 pixels in all.
std::vector<KLNImageRegionStats::Span> KLNImageRegionData::spans(QSize size) const
{
    std::vector<KLNImageRegionStats::Span> rows;
    if (points.size() < 2)
        return rows;
    // The two points may be any opposite corners; normalized() puts the top left one first.
    const QRectF box = QRectF(points.at(0), points.at(1)).normalized();
    // Pixels whose middles lie inside: middle y + 0.5 in [top, bottom).
    const int firstRow = std::max(0, int(std::ceil(box.top() - 0.5)));
    // The two shapes treat a middle on the bottom edge differently. With the bottom at 3.5, the
    // middle of row 3, a rectangle ends before row 3, while an ellipse still tries it.
    const int endRow = std::min(size.height(), shape == KLNImageRegion::Ellipse
                                                   ? int(std::floor(box.bottom() - 0.5)) + 1
                                                   : int(std::ceil(box.bottom() - 0.5)));
    const double cx = box.center().x();
    const double cy = box.center().y();
    const double a = box.width() / 2;
    const double b = box.height() / 2;
    for (int y = firstRow; y < endRow; ++y) {
        double left = box.left();
        double right = box.right();
        if (shape == KLNImageRegion::Ellipse) {
            const double t = (y + 0.5 - cy) / b;
            // A flat ellipse has no inside, and a row beyond the edge would take the root of a
            // negative number. The division by b above yields at worst an infinity or NaN, which
            // this test discards.
            if (!(a > 0 && b > 0) || std::abs(t) > 1)
                continue;
            const double half = a * std::sqrt(1 - t * t);
            left = cx - half;
            right = cx + half;
        }
        // Rounds up to the first column whose middle is not left of the edge. Rectangles that meet
        // at x = 2.5 share no column: the left one ends at ceil(2.0) = 2 and the right one begins
        // there.
        const int begin = std::max(0, int(std::ceil(left - 0.5)));
        // An ellipse takes the middles on its edge, a rectangle not those on
        // its right edge, so that rectangles side by side share no pixel.
        const int end = std::min(size.width(), shape == KLNImageRegion::Ellipse
                                                   ? int(std::floor(right - 0.5)) + 1
                                                   : int(std::ceil(right - 0.5)));
        // Empty rows are dropped, so a span in the result holds at least one pixel.
        if (begin < end)
            rows.push_back({y, begin, end});
    }
    return rows;
}

// Keeps the order in which the path or the points were given. Points that fall in the same pixel
// are kept once, but a polyline that crosses itself lists the shared pixel each time; the planner
// removes those.
QVector<QPoint> KLNImageRegionData::pathPixels(QSize size) const
{
    QVector<QPoint> pixels;
    if (shape == KLNImageRegion::Points) {
        for (const QPointF &p : points) {
            const QPoint pixel = pixelOf(p);
            if (!pixels.contains(pixel))
                pixels << pixel;
        }
    } else {
        // Later segments skip their first pixel, which the segment before them already ended on,
        // so a corner is not listed twice.
        for (int i = 1; i < points.size(); ++i)
            appendSegment(pixels, pixelOf(points.at(i - 1)), pixelOf(points.at(i)), i > 1);
    }
    const QRect picture(QPoint(0, 0), size);
    // Clipping comes after the whole path is laid out, so that the pixels on the picture are the
    // same ones the unclipped path passes.
    pixels.erase(std::remove_if(pixels.begin(), pixels.end(),
                                [&picture](QPoint p) { return !picture.contains(p); }),
                 pixels.end());
    return pixels;
}

KLNImageRegion::KLNImageRegion() : d(new KLNImageRegionData) {}

// Stores the points unchecked. A count that does not suit the shape shows up in isValid(), which
// the pixel, statistics, profile and length functions test.
KLNImageRegion::KLNImageRegion(Shape shape, const QVector<QPointF> &points)
    : d(new KLNImageRegionData)
{
    d->shape = shape;
    d->points = points;
}

// Defined in this file, where KLNImageRegionData is a complete type, because copying or destroying
// what d holds needs its definition.
KLNImageRegion::KLNImageRegion(const KLNImageRegion &other) = default;
KLNImageRegion &KLNImageRegion::operator=(const KLNImageRegion &other) = default;
KLNImageRegion::~KLNImageRegion() = default;

KLNImageRegion::Shape KLNImageRegion::shape() const
{
    return d->shape;
}

void KLNImageRegion::setShape(Shape shape)
{
    d->shape = shape;
}

QVector<QPointF> KLNImageRegion::points() const
{
    return d->points;
}

void KLNImageRegion::setPoints(const QVector<QPointF> &points)
{
    d->points = points;
}

// Works on a copy, so this region keeps its points. The result is not clipped, as no picture size
// is known here.
KLNImageRegion KLNImageRegion::translated(const QPointF &offset) const
{
    KLNImageRegion moved = *this;
    for (QPointF &p : moved.d->points)
        p += offset;
    return moved;
}

// Checks the number of points only. A rectangle whose corners coincide is valid and covers no
// pixel.
bool KLNImageRegion::isValid() const
{
    switch (d->shape) {
    case Rectangle:
    case Ellipse:
    case Line:
        return d->points.size() == 2;
    case Polyline:
        return d->points.size() >= 2;
    case Points:
        return !d->points.isEmpty();
    }
    return false;
}

// Takes the extremes of the points, so corners may come in any order. This is the box of the
// coordinates, not of the pixels: a single point gives a rectangle of no width.
QRectF KLNImageRegion::boundingRect() const
{
    if (d->points.isEmpty())
        return QRectF();
    double left = d->points.at(0).x(), right = left;
    double top = d->points.at(0).y(), bottom = top;
    for (const QPointF &p : d->points) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// Tests a position against the exact shape, not against its pixels. The tolerance applies to
// lines, polylines and points; filled shapes ignore it.
bool KLNImageRegion::contains(const QPointF &position, double tolerance) const
{
    if (!isValid())
        return false;
    switch (d->shape) {
    case Rectangle:
        // QRectF::contains() takes in the edges, so a position on the right edge is inside
        // although pixels() leaves out a column whose middle lies there.
        return boundingRect().contains(position);
    case Ellipse: {
        const QRectF box = boundingRect();
        if (box.width() <= 0 || box.height() <= 0)
            return false;
        // Scales both axes to a unit circle. In the box (0, 0) to (4, 2) the position (3, 1.5) has
        // u = 0.5 and v = 0.5, and 0.25 + 0.25 <= 1 puts it inside.
        const double u = (position.x() - box.center().x()) / (box.width() / 2);
        const double v = (position.y() - box.center().y()) / (box.height() / 2);
        return u * u + v * v <= 1;
    }
    case Line:
    case Polyline:
        for (int i = 1; i < d->points.size(); ++i) {
            if (segmentDistance(position, d->points.at(i - 1), d->points.at(i)) <= tolerance)
                return true;
        }
        return false;
    case Points:
        return std::any_of(d->points.cbegin(), d->points.cend(), [&](QPointF p) {
            return std::hypot(p.x() - position.x(), p.y() - position.y()) <= tolerance;
        });
    }
    return false;
}

// Filled shapes come row by row from the top, left to right; paths come in path order. For a
// polyline that crosses itself the list can be longer than pixelCount(), which counts distinct
// pixels.
QVector<QPoint> KLNImageRegion::pixels(const QSize &pictureSize) const
{
    if (!isValid())
        return {};
    if (d->shape != Rectangle && d->shape != Ellipse)
        return d->pathPixels(pictureSize);
    QVector<QPoint> result;
    for (const KLNImageRegionStats::Span &span : d->spans(pictureSize)) {
        for (int x = span.begin; x < span.end; ++x)
            result << QPoint(x, span.y);
    }
    return result;
}

QJsonObject KLNImageRegion::toJson() const
{
    QJsonArray points;
    for (const QPointF &p : d->points)
        points.append(QJsonArray{p.x(), p.y()});
    return QJsonObject{{QStringLiteral("shape"), QString::fromLatin1(shapeNames[d->shape])},
                       {QStringLiteral("points"), points}};
}

// Reads one region or nothing: on any error the result is a default region, which is invalid, and
// errorString gets the first problem found. On success errorString is set to an empty string, so a
// caller can test it without clearing it first.
KLNImageRegion KLNImageRegion::fromJson(const QJsonObject &object, QString *errorString)
{
    QString error;
    KLNImageRegion region;
    region.d->points.clear();
    const QJsonValue shapeValue = object.value(QStringLiteral("shape"));
    const QString name = shapeValue.toString();
    const auto found = std::find_if(std::begin(shapeNames), std::end(shapeNames),
                                    [&name](const char *n) { return name == QLatin1String(n); });
    // toString() gives an empty string for a value that is not a string, so isString() is tested
    // as well to refuse such a value on its type.
    if (!shapeValue.isString() || found == std::end(shapeNames)) {
        error = QStringLiteral("\"shape\" is not one of rectangle, ellipse, line, polyline, points");
    } else if (!object.value(QStringLiteral("points")).isArray()) {
        error = QStringLiteral("\"points\" is not an array");
    } else {
        region.d->shape = Shape(found - std::begin(shapeNames));
        const QJsonArray points = object.value(QStringLiteral("points")).toArray();
        for (int i = 0; i < points.size() && error.isEmpty(); ++i) {
            const QJsonArray pair = points.at(i).toArray();
            // Infinities and NaN are refused here because the pixel functions convert coordinates
            // to int, which has no meaning for them.
            if (!points.at(i).isArray() || pair.size() != 2 || !pair.at(0).isDouble()
                || !pair.at(1).isDouble() || !std::isfinite(pair.at(0).toDouble())
                || !std::isfinite(pair.at(1).toDouble())) {
                error = QStringLiteral("point %1 is not a pair of finite numbers [x, y]").arg(i);
            } else {
                region.d->points << QPointF(pair.at(0).toDouble(), pair.at(1).toDouble());
            }
        }
        // Catches well-formed points in the wrong number, for example a line with three of them,
        // by the same rule the rest of the class uses.
        if (error.isEmpty() && !region.isValid())
            error = QStringLiteral("a %1 with %2 points is not a region").arg(name).arg(points.size());
    }
    // Discards the points read before the error, so that no half-filled region gets out.
    if (!error.isEmpty())
        region = KLNImageRegion();
    if (errorString)
        *errorString = error;
    return region;
}

QByteArray KLNImageRegion::toJsonDocument(const QVector<KLNImageRegion> &regions)
{
    QJsonArray array;
    for (const KLNImageRegion &region : regions)
        array.append(region.toJson());
    return QJsonDocument(array).toJson();
}

// All or nothing: one bad entry empties the whole list. An empty array is no error and gives an
// empty list, so callers need errorString to tell the two apart.
QVector<KLNImageRegion> KLNImageRegion::fromJsonDocument(const QByteArray &json,
                                                         QString *errorString)
{
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
    QVector<KLNImageRegion> regions;
    QString error;
    if (parse.error != QJsonParseError::NoError) {
        error = QStringLiteral("not JSON: %1 at offset %2").arg(parse.errorString()).arg(parse.offset);
    } else if (!document.isArray()) {
        error = QStringLiteral("not an array of regions");
    } else {
        const QJsonArray array = document.array();
        for (int i = 0; i < array.size() && error.isEmpty(); ++i) {
            QString regionError;
            if (!array.at(i).isObject())
                regionError = QStringLiteral("not an object");
            else
                regions << fromJson(array.at(i).toObject(), &regionError);
            // Prefixes the position, counted from 0, so a message reads like "region 2: point 0 is
            // not a pair of finite numbers [x, y]". The error also ends the loop.
            if (!regionError.isEmpty())
                error = QStringLiteral("region %1: %2").arg(i).arg(regionError);
        }
    }
    if (!error.isEmpty())
        regions.clear();
    if (errorString)
        *errorString = error;
    return regions;
}

struct KLNImageRegionPlanner
{
    static KLNImageRegionStats::Plan plan(const KLNImageRegion &region, QSize size)
    {
        KLNImageRegionStats::Plan plan;
        if (!region.isValid())
            return plan;
        const KLNImageRegionData &d = *region.d;
        if (d.shape == KLNImageRegion::Rectangle || d.shape == KLNImageRegion::Ellipse) {
            plan.spans = d.spans(size);
            for (const KLNImageRegionStats::Span &span : plan.spans)
                plan.pixels += span.end - span.begin;
            return plan;
        }
        // Path pixels are few: each row of them is read once, its columns in
        // order, a pixel that the path passes twice counted once.
        QVector<QPoint> pixels = d.pathPixels(size);
        // Sorting by row, then column, puts equal pixels side by side, which std::unique() needs,
        // and groups the rows for the loop below.
        std::sort(pixels.begin(), pixels.end(), [](QPoint a, QPoint b) {
            return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
        });
        pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
        plan.explicitColumns = true;
        // The inner loop moves i past one row, so the outer one has no step of its own. Sorted
        // pixels (3, 1), (4, 1), (5, 2) give the columns 3, 4, 5 and the spans {1, 0, 2} and {2,
        // 2, 3}.
        for (int i = 0; i < pixels.size();) {
            const int y = pixels.at(i).y();
            const int begin = int(plan.columns.size());
            for (; i < pixels.size() && pixels.at(i).y() == y; ++i)
                plan.columns.push_back(pixels.at(i).x());
            plan.spans.push_back({y, begin, int(plan.columns.size())});
        }
        plan.pixels = qint64(plan.columns.size());
        return plan;
    }
};

namespace KLNImageRegionStats {

Plan planOf(const KLNImageRegion &region, QSize pictureSize)
{
    return KLNImageRegionPlanner::plan(region, pictureSize);
}

// Fills each band to pixelsPerBand, cutting spans or joining them as needed; the last band may be
// smaller. Spans of 5 and 4 pixels at 4 per band give three bands: span 0 from offset 0 with 4
// pixels, span 0 from offset 4 with 4 (one there, three in span 1), and span 1 from offset 3 with
// 1.
std::vector<BandRange> bandsOf(const Plan &plan, qint64 pixelsPerBand)
{
    std::vector<BandRange> bands;
    // A bound of 0 would make take 0 and the inner loop endless, so it is raised to 1.
    pixelsPerBand = std::max<qint64>(1, pixelsPerBand);
    BandRange band;
    for (size_t i = 0; i < plan.spans.size(); ++i) {
        const qint64 length = plan.spans[i].end - plan.spans[i].begin;
        for (qint64 offset = 0; offset < length;) {
            // An empty band starts here, so this is where its first span and the offset within
            // that span are noted.
            if (band.pixels == 0) {
                band.span = i;
                band.offset = offset;
            }
            const qint64 take = std::min(length - offset, pixelsPerBand - band.pixels);
            band.pixels += take;
            offset += take;
            if (band.pixels == pixelsPerBand) {
                bands.push_back(band);
                band = BandRange();
            }
        }
    }
    if (band.pixels > 0)
        bands.push_back(band);
    return bands;
}

// Returns the samples of the ready pixels only, packed without gaps, so band.pixels can be less
// than range.pixels. Which pixels were left out is not kept, as the statistics do not depend on
// positions.
Band readBand(const KLNImageSource &source, const Plan &plan, const BandRange &range)
{
    Band band;
    band.type = source.sampleType();
    band.channels = source.channelCount();
    const size_t pixelBytes = size_t(band.channels) * size_t(KLNImageSource::sampleSize(band.type));
    band.samples.resize(size_t(range.pixels) * pixelBytes);
    std::vector<int> columns;
    std::vector<uchar> ready;
    qint64 left = range.pixels;
    qint64 offset = range.offset;
    // Only the first span starts at the range's offset; the loop step sets it to 0 for the spans
    // that follow.
    for (size_t i = range.span; left > 0 && i < plan.spans.size(); ++i, offset = 0) {
        const Span &span = plan.spans[i];
        // At most readColumns columns per call, so that the scratch rows of a
        // wide region follow that bound.
        while (left > 0 && span.begin + offset < span.end) {
            const int count = int(std::min<qint64>({left, span.end - span.begin - offset,
                                                    qint64(readColumns)}));
            columns.resize(size_t(count));
            const int first = int(span.begin + offset);
            // first is a position in plan.columns for a path and a picture column for a filled
            // shape, where the columns simply count up from it.
            if (plan.explicitColumns)
                std::copy_n(plan.columns.begin() + first, count, columns.begin());
            else
                std::iota(columns.begin(), columns.end(), first);
            ready.resize(size_t(count));
            // Read straight into the band; a partial row is packed in place
            // (its ready samples only move towards the front).
            uchar *out = band.samples.data() + size_t(band.pixels) * pixelBytes;
            const KLNImageSource::RowStatus status =
                source.readRow(span.y, columns.data(), count, out, ready.data());
            if (status == KLNImageSource::RowReady) {
                band.pixels += count;
            } else if (status == KLNImageSource::RowPartial) {
                uchar *packed = out;
                // With ready flags 1, 0, 1, 1, pixels 0, 2 and 3 move to places 0, 1 and 2.
                // memmove() is needed because a pixel before the first gap is copied onto itself.
                // What remains behind is overwritten by the next read or cut off at the end.
                for (int k = 0; k < count; ++k) {
                    if (!ready[size_t(k)])
                        continue;
                    std::memmove(packed, out + size_t(k) * pixelBytes, pixelBytes);
                    packed += pixelBytes;
                    ++band.pixels;
                }
            }
            // Counts the columns asked for, not those that were ready. Otherwise pixels that are
            // not ready would be asked for again, or the band would run into the next band's
            // range.
            offset += count;
            left -= count;
        }
    }
    band.samples.resize(size_t(band.pixels) * pixelBytes);
    return band;
}

// Joins two sets of values without going back to them. Merging {3} into {1, 2} has means 3 and
// 1.5, so delta is 1.5, the mean becomes 1.5 + 1.5 / 3 = 2, and m2 becomes 0.5 + 0 + 2.25 * 2 / 3
// = 2, as for {1, 2, 3} taken at once.
void Partial::merge(const Partial &other)
{
    nanCount += other.nanCount;
    if (other.count == 0)
        return;
    // Takes over the other part whole, so that this empty part's minimum and maximum play no role.
    // The NaN count was summed above and has to survive the assignment.
    if (count == 0) {
        const qint64 nans = nanCount;
        *this = other;
        nanCount = nans;
        return;
    }
    // Turned into double first, since the product of two large counts could overflow 64 bits.
    // count itself is raised last, because the lines below still need its old value.
    const double n = double(count) + double(other.count);
    const double delta = other.mean - mean;
    mean += delta * (double(other.count) / n);
    m2 += other.m2 + delta * delta * (double(count) * double(other.count) / n);
    sum += other.sum;
    min = std::min(min, other.min);
    max = std::max(max, other.max);
    count += other.count;
}

// Without a counted value, minimum, maximum, mean and deviation are NaN, while nanCount still
// tells how many were passed over. The deviation is that of a sample, divided by count - 1: an m2
// of 2 over 3 values gives 1. A single value gives 0.
KLNImageRegion::Statistics Partial::result() const
{
    KLNImageRegion::Statistics s;
    s.count = count;
    s.nanCount = nanCount;
    if (count == 0) {
        s.min = s.max = s.mean = s.std = notANumber;
        return s;
    }
    s.min = min;
    s.max = max;
    s.sum = sum;
    s.mean = mean;
    s.std = count > 1 ? std::sqrt(std::max(0.0, m2) / double(count - 1)) : 0.0;
    return s;
}

namespace {

// Reduces one channel in two passes: the first finds count, sum and extremes, the second the
// deviations from the mean. NaN values are counted apart and skipped in both passes, so that both
// see the same values.
template<KLNImageSource::SampleType Type>
Partial accumulateChannel(const Band &band, int channel)
{
    // The library's conversion with the type fixed, so that its switch folds.
    const auto value = [&band, channel](qint64 pixel) {
        return KLNImageDisplay::sampleValue(band.samples.data(), Type,
                                            qsizetype(pixel) * band.channels + channel);
    };
    Partial p;
    double sum = 0.0;
    // Starting from the infinities lets the first value replace both limits without a special
    // case.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (qint64 i = 0; i < band.pixels; ++i) {
        const double v = value(i);
        if (std::isnan(v)) {
            ++p.nanCount;
            continue;
        }
        ++p.count;
        sum += v;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    // Only NaN values, or no pixels at all: the part goes back with count 0, so merge() adds
    // nothing but its NaN count.
    if (p.count == 0)
        return p;
    p.sum = sum;
    p.min = low;
    p.max = high;
    const double mean = sum / double(p.count);
    // The second pass: squared deviations from the band's mean, corrected
    // by the rounding left in that mean.
    double squares = 0.0;
    // With an exact mean these deviations would add up to 0, so what they do add up to is the
    // rounding error of the mean, times the count. It is used below to correct both the mean and
    // the squares.
    double deviations = 0.0;
    for (qint64 i = 0; i < band.pixels; ++i) {
        const double v = value(i);
        if (std::isnan(v))
            continue;
        const double e = v - mean;
        squares += e * e;
        deviations += e;
    }
    p.mean = mean + deviations / double(p.count);
    p.m2 = squares - deviations * deviations / double(p.count);
    if (!std::isfinite(p.mean)) {
        // Infinities: the mean follows the sum, the spread is not a number.
        p.mean = sum / double(p.count);
        p.m2 = notANumber;
    }
    return p;
}

} // namespace

// Returns one part per channel asked for, even those the band lacks, which stay empty; callers can
// index by channel without checking. The type is chosen once per channel, not once per sample.
std::vector<Partial> accumulate(const Band &band, int channels)
{
    std::vector<Partial> parts(size_t(std::max(0, channels)));
    for (int c = 0; c < channels && c < band.channels; ++c) {
        Partial &p = parts[size_t(c)];
        switch (band.type) {
        case KLNImageSource::UInt8: p = accumulateChannel<KLNImageSource::UInt8>(band, c); break;
        case KLNImageSource::Int8: p = accumulateChannel<KLNImageSource::Int8>(band, c); break;
        case KLNImageSource::UInt16: p = accumulateChannel<KLNImageSource::UInt16>(band, c); break;
        case KLNImageSource::Int16: p = accumulateChannel<KLNImageSource::Int16>(band, c); break;
        case KLNImageSource::UInt32: p = accumulateChannel<KLNImageSource::UInt32>(band, c); break;
        case KLNImageSource::Int32: p = accumulateChannel<KLNImageSource::Int32>(band, c); break;
        case KLNImageSource::Float32: p = accumulateChannel<KLNImageSource::Float32>(band, c); break;
        case KLNImageSource::Float64: p = accumulateChannel<KLNImageSource::Float64>(band, c); break;
        }
    }
    return parts;
}

// Puts a source over an image's pixels, converting formats that have no direct sample type. The
// source gets a pointer into converted, which the caller therefore has to keep alive, unmodified,
// for as long as it reads. reportedChannels can be lower than the source's own count, and the
// callers cut their results to it.
std::unique_ptr<KLNImageBufferSource> imageSource(const QImage &image, QImage &converted,
                                                  int *reportedChannels)
{
    KLNImageSource::SampleType type = KLNImageSource::UInt8;
    int channels = 3;
    *reportedChannels = 3;
    switch (image.format()) {
    case QImage::Format_Grayscale8:
    case QImage::Format_Alpha8:
        converted = image;
        channels = *reportedChannels = 1;
        break;
    case QImage::Format_Grayscale16:
        converted = image;
        type = KLNImageSource::UInt16;
        channels = *reportedChannels = 1;
        break;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        // Keeps 16 bits per channel, where the default case would reduce them to 8. The pixels
        // have four channels, but reportedChannels stays 3, so alpha is read and later left out.
        converted = image.convertToFormat(QImage::Format_RGBA64);
        type = KLNImageSource::UInt16;
        channels = 4;
        break;
    default:
        converted = image.convertToFormat(QImage::Format_RGB888);
        break;
    }
    // A null image, or a conversion that ran out of memory, ends up here with a default source.
    if (converted.isNull())
        return std::make_unique<KLNImageBufferSource>();
    return std::make_unique<KLNImageBufferSource>(converted.constBits(), converted.width(),
                                                  converted.height(), converted.bytesPerLine(),
                                                  type, channels);
}

} // namespace KLNImageRegionStats

qint64 KLNImageRegion::pixelCount(const QSize &pictureSize) const
{
    return KLNImageRegionStats::planOf(*this, pictureSize).pixels;
}

// An invalid region gives an empty list, while a valid one that lies off the picture gives one
// entry per channel with count 0. Pixels the source does not have ready are left out of the
// counts, so count + nanCount can be less than pixelCount().
QVector<KLNImageRegion::Statistics> KLNImageRegion::statistics(const KLNImageSource &source) const
{
    using namespace KLNImageRegionStats;
    QVector<Statistics> result;
    if (!isValid())
        return result;
    const int channels = source.channelCount();
    std::vector<Partial> total(static_cast<size_t>(channels));
    const Plan plan = planOf(*this, source.size());
    // One band is read, reduced and released before the next, so memory follows bandPixels and not
    // the size of the region.
    for (const BandRange &range : bandsOf(plan, bandPixels)) {
        const std::vector<Partial> parts = accumulate(readBand(source, plan, range), channels);
        for (int c = 0; c < channels; ++c)
            total[size_t(c)].merge(parts[size_t(c)]);
    }
    for (const Partial &p : total)
        result << p.result();
    return result;
}

KLNImageRegion::Statistics KLNImageRegion::statistics(const KLNImageSource &source,
                                                      int channel) const
{
    const QVector<Statistics> all = statistics(source);
    // For an invalid region the list is empty, so any channel gets the result of an empty part:
    // count 0 and NaN values.
    return channel >= 0 && channel < all.size() ? all.at(channel)
                                                : KLNImageRegionStats::Partial().result();
}

QVector<KLNImageRegion::Statistics> KLNImageRegion::statistics(const QImage &image) const
{
    // Declared before the source that points into it, so that it is destroyed after it.
    QImage converted;
    int channels = 0;
    const std::unique_ptr<KLNImageBufferSource> source =
        KLNImageRegionStats::imageSource(image, converted, &channels);
    QVector<Statistics> all = statistics(*source);
    // A 16-bit colour image is read with four channels but reports 3, which drops the alpha entry
    // at the end.
    if (all.size() > channels)
        all.resize(channels);
    return all;
}

// Gives one point for each path pixel on the picture, in path order; a pixel passed twice appears
// twice, at different distances. Shapes other than lines and polylines have no profile.
QVector<KLNImageRegion::ProfilePoint> KLNImageRegion::profile(const KLNImageSource &source) const
{
    QVector<ProfilePoint> result;
    if (!isValid() || (d->shape != Line && d->shape != Polyline))
        return result;
    // Distances follow the path through every pixel, off the picture too,
    // so that a profile that leaves the picture keeps its scale.
    QVector<QPoint> path;
    for (int i = 1; i < d->points.size(); ++i)
        appendSegment(path, pixelOf(d->points.at(i - 1)), pixelOf(d->points.at(i)), i > 1);
    const QRect picture(QPoint(0, 0), source.size());
    const KLNImagePixelSize pixelSize = source.pixelSize();
    double distance = 0.0;
    // Starting from NaN keeps the sum NaN whatever is added, which marks the physical distance as
    // unknown. profileCsv() looks for that.
    double physical = pixelSize.isValid() ? 0.0 : notANumber;
    for (int i = 0; i < path.size(); ++i) {
        if (i > 0) {
            // A step sideways adds 1 and a diagonal one about 1.41, so distances measure the path
            // and do not count its pixels.
            distance += std::hypot(path.at(i).x() - path.at(i - 1).x(),
                                   path.at(i).y() - path.at(i - 1).y());
            physical += pixelSize.length(path.at(i - 1), path.at(i));
        }
        if (!picture.contains(path.at(i)))
            continue;
        ProfilePoint point;
        point.pixel = path.at(i);
        point.distance = distance;
        point.physicalDistance = physical;
        point.values = source.valuesAt(point.pixel.x(), point.pixel.y());
        // No values for the pixel: NaN in each channel keeps the point in the profile and all
        // points equally long, as the CSV columns need.
        if (point.values.isEmpty())
            point.values.fill(notANumber, source.channelCount());
        result << point;
    }
    return result;
}

QVector<KLNImageRegion::ProfilePoint> KLNImageRegion::profile(const QImage &image) const
{
    QImage converted;
    int channels = 0;
    const std::unique_ptr<KLNImageBufferSource> source =
        KLNImageRegionStats::imageSource(image, converted, &channels);
    QVector<ProfilePoint> points = profile(*source);
    // Cuts alpha off as for the statistics; the minimum makes sure that a shorter list is not
    // padded with zeros.
    for (ProfilePoint &point : points)
        point.values.resize(std::min(int(point.values.size()), channels));
    return points;
}

// Writes one line per entry in the order given, which for statistics() is the channel order. The
// channel number itself is not written.
QString KLNImageRegion::statisticsCsv(const QVector<Statistics> &statistics)
{
    QString csv = QStringLiteral("count,nan_count,min,max,mean,std,sum\n");
    for (const Statistics &s : statistics) {
        csv += QStringList{QString::number(s.count), QString::number(s.nanCount), number(s.min),
                           number(s.max), number(s.mean), number(s.std), number(s.sum)}
                   .join(QLatin1Char(','))
            + QLatin1Char('\n');
    }
    return csv;
}

// Measures between the points themselves, not between pixels, so it can differ from the last
// distance of a profile: a line from x = 0.9 to 2.1 is 1.2 long, while its pixels 0 to 2 lie 2
// apart. Without a valid pixel size the result is in pixels.
double KLNImageRegion::length(const KLNImagePixelSize &pixelSize) const
{
    if (!isValid() || (d->shape != Line && d->shape != Polyline))
        return notANumber;
    double total = 0.0;
    for (int i = 1; i < d->points.size(); ++i) {
        const QPointF &from = d->points.at(i - 1);
        const QPointF &to = d->points.at(i);
        total += pixelSize.isValid() ? pixelSize.length(from, to)
                                     : std::hypot(to.x() - from.x(), to.y() - from.y());
    }
    return total;
}

// Built on the pixel count, so the part of a region off the picture adds nothing, and a line has
// the area of the pixels it passes.
double KLNImageRegion::area(const QSize &pictureSize, const KLNImagePixelSize &pixelSize) const
{
    const double pixels = double(pixelCount(pictureSize));
    return pixelSize.isValid() ? pixelSize.area(pixels) : pixels;
}

QString KLNImageRegion::profileCsv(const QVector<ProfilePoint> &profile)
{
    // The first point decides on the columns for the whole table, which works because profile()
    // gives its points equal numbers of values. An empty profile still gets a header:
    // distance,x,y,value.
    const int channels = profile.isEmpty() ? 1 : profile.constFirst().values.size();
    const bool physical = !profile.isEmpty() && std::isfinite(profile.constFirst().physicalDistance);
    QStringList header{QStringLiteral("distance"), QStringLiteral("x"), QStringLiteral("y")};
    // The physical distance goes second in the header and below in each row; the two insertions
    // have to use the same place.
    if (physical)
        header.insert(1, QStringLiteral("distance_physical"));
    for (int c = 0; c < channels; ++c)
        header << (channels == 1 ? QStringLiteral("value") : QStringLiteral("value%1").arg(c));
    QString csv = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const ProfilePoint &point : profile) {
        QStringList cells{number(point.distance), QString::number(point.pixel.x()),
                          QString::number(point.pixel.y())};
        if (physical)
            cells.insert(1, number(point.physicalDistance));
        for (const double v : point.values)
            cells << number(v);
        csv += cells.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return csv;
}

// Compares the points in order, so two rectangles that cover the same area but name their corners
// the other way round are not equal.
bool KLNImageRegion::operator==(const KLNImageRegion &other) const
{
    return d->shape == other.d->shape && d->points == other.d->points;
}
