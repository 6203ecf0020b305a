// SPDX-License-Identifier: BSD-3-Clause
#include "klnimageregion.h"

#include "klnimagedisplaymap_p.h"
#include "klnimagesource.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSharedData>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
// The most columns one readRow() call asks for, so that the memory of a
// wide region's row follows this bound, not the region.
constexpr int readColumns = 16384;

const char *const shapeNames[] = {"rectangle", "ellipse", "line", "polyline", "points"};

QPoint pixelOf(QPointF p)
{
    return QPoint(int(std::floor(p.x())), int(std::floor(p.y())));
}

// The pixels a segment passes, one per step along its longer axis, both
// ends included.
void appendSegment(QVector<QPoint> &pixels, QPoint from, QPoint to, bool skipFirst)
{
    const qint64 dx = qint64(to.x()) - from.x();
    const qint64 dy = qint64(to.y()) - from.y();
    const qint64 steps = std::max(std::abs(dx), std::abs(dy));
    for (qint64 i = skipFirst ? 1 : 0; i <= steps; ++i) {
        if (steps == 0) {
            pixels << from;
            break;
        }
        pixels << QPoint(int(from.x() + std::llround(double(dx) * double(i) / double(steps))),
                         int(from.y() + std::llround(double(dy) * double(i) / double(steps))));
    }
}

double segmentDistance(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double length2 = QPointF::dotProduct(ab, ab);
    const double t = length2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / length2, 0.0, 1.0)
                                 : 0.0;
    const QPointF nearest = a + t * ab;
    return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

// One row of an area region: columns [begin, end) of row y.
struct Span
{
    int y;
    int begin;
    int end;
};

// Welford's running mean and variance, with the extremes and the sum.
struct Accumulator
{
    KLNImageRegion::Statistics s;
    double m2 = 0.0;

    void add(double v)
    {
        if (std::isnan(v)) {
            ++s.nanCount;
            return;
        }
        if (s.count == 0) {
            s.min = s.max = v;
        } else {
            s.min = std::min(s.min, v);
            s.max = std::max(s.max, v);
        }
        ++s.count;
        s.sum += v;
        const double delta = v - s.mean;
        s.mean += delta / double(s.count);
        m2 += delta * (v - s.mean);
    }
    KLNImageRegion::Statistics result() const
    {
        KLNImageRegion::Statistics out = s;
        if (out.count == 0) {
            out.min = out.max = out.mean = out.std = notANumber;
            out.sum = 0.0;
        } else {
            out.std = out.count > 1 ? std::sqrt(m2 / double(out.count - 1)) : 0.0;
        }
        return out;
    }
};

QString number(double v)
{
    return QString::number(v, 'g', 17);
}

} // namespace

class KLNImageRegionData : public QSharedData
{
public:
    KLNImageRegion::Shape shape = KLNImageRegion::Rectangle;
    QVector<QPointF> points;

    // The rows of a rectangle or an ellipse within a picture of size.
    std::vector<Span> spans(QSize size) const;
    // The pixels of a line, a polyline or points, in order.
    QVector<QPoint> pathPixels(QSize size) const;
};

std::vector<Span> KLNImageRegionData::spans(QSize size) const
{
    std::vector<Span> rows;
    if (points.size() < 2)
        return rows;
    const QRectF box = QRectF(points.at(0), points.at(1)).normalized();
    // Pixels whose middles lie inside: middle y + 0.5 in [top, bottom).
    const int firstRow = std::max(0, int(std::ceil(box.top() - 0.5)));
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
            if (!(a > 0 && b > 0) || std::abs(t) > 1)
                continue;
            const double half = a * std::sqrt(1 - t * t);
            left = cx - half;
            right = cx + half;
        }
        const int begin = std::max(0, int(std::ceil(left - 0.5)));
        // An ellipse takes the middles on its edge, a rectangle not those on
        // its right edge, so that rectangles side by side share no pixel.
        const int end = std::min(size.width(), shape == KLNImageRegion::Ellipse
                                                   ? int(std::floor(right - 0.5)) + 1
                                                   : int(std::ceil(right - 0.5)));
        if (begin < end)
            rows.push_back({y, begin, end});
    }
    return rows;
}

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
        for (int i = 1; i < points.size(); ++i)
            appendSegment(pixels, pixelOf(points.at(i - 1)), pixelOf(points.at(i)), i > 1);
    }
    const QRect picture(QPoint(0, 0), size);
    pixels.erase(std::remove_if(pixels.begin(), pixels.end(),
                                [&picture](QPoint p) { return !picture.contains(p); }),
                 pixels.end());
    return pixels;
}

KLNImageRegion::KLNImageRegion() : d(new KLNImageRegionData) {}

KLNImageRegion::KLNImageRegion(Shape shape, const QVector<QPointF> &points)
    : d(new KLNImageRegionData)
{
    d->shape = shape;
    d->points = points;
}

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

KLNImageRegion KLNImageRegion::translated(const QPointF &offset) const
{
    KLNImageRegion moved = *this;
    for (QPointF &p : moved.d->points)
        p += offset;
    return moved;
}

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

bool KLNImageRegion::contains(const QPointF &position, double tolerance) const
{
    if (!isValid())
        return false;
    switch (d->shape) {
    case Rectangle:
        return boundingRect().contains(position);
    case Ellipse: {
        const QRectF box = boundingRect();
        if (box.width() <= 0 || box.height() <= 0)
            return false;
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

QVector<QPoint> KLNImageRegion::pixels(const QSize &pictureSize) const
{
    if (!isValid())
        return {};
    if (d->shape != Rectangle && d->shape != Ellipse)
        return d->pathPixels(pictureSize);
    QVector<QPoint> result;
    for (const Span &span : d->spans(pictureSize)) {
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

KLNImageRegion KLNImageRegion::fromJson(const QJsonObject &object, bool *ok)
{
    KLNImageRegion region;
    region.d->points.clear();
    const QString name = object.value(QStringLiteral("shape")).toString();
    const auto found = std::find_if(std::begin(shapeNames), std::end(shapeNames),
                                    [&name](const char *n) { return name == QLatin1String(n); });
    bool valid = found != std::end(shapeNames)
        && object.value(QStringLiteral("points")).isArray();
    if (valid) {
        region.d->shape = Shape(found - std::begin(shapeNames));
        for (const QJsonValue &value : object.value(QStringLiteral("points")).toArray()) {
            const QJsonArray pair = value.toArray();
            if (pair.size() != 2 || !pair.at(0).isDouble() || !pair.at(1).isDouble()
                || !std::isfinite(pair.at(0).toDouble()) || !std::isfinite(pair.at(1).toDouble())) {
                valid = false;
                break;
            }
            region.d->points << QPointF(pair.at(0).toDouble(), pair.at(1).toDouble());
        }
        valid = valid && region.isValid();
    }
    if (!valid)
        region = KLNImageRegion();
    if (ok)
        *ok = valid;
    return region;
}

QByteArray KLNImageRegion::toJsonDocument(const QVector<KLNImageRegion> &regions)
{
    QJsonArray array;
    for (const KLNImageRegion &region : regions)
        array.append(region.toJson());
    return QJsonDocument(array).toJson();
}

QVector<KLNImageRegion> KLNImageRegion::fromJsonDocument(const QByteArray &json, bool *ok)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    QVector<KLNImageRegion> regions;
    bool valid = error.error == QJsonParseError::NoError && document.isArray();
    if (valid) {
        for (const QJsonValue &value : document.array()) {
            bool regionOk = false;
            regions << fromJson(value.toObject(), &regionOk);
            if (!value.isObject() || !regionOk) {
                valid = false;
                break;
            }
        }
    }
    if (!valid)
        regions.clear();
    if (ok)
        *ok = valid;
    return regions;
}

KLNImageRegion::Statistics KLNImageRegion::statistics(const KLNImageSource &source,
                                                      int channel) const
{
    Accumulator accumulator;
    const int channels = source.channelCount();
    if (!isValid() || channel < 0 || channel >= channels)
        return accumulator.result();
    const KLNImageSource::SampleType type = source.sampleType();
    std::vector<int> columns;
    std::vector<uchar> samples;
    std::vector<uchar> ready;
    // Reads columns of row y and adds the ready samples of channel.
    const auto readRow = [&](int y) {
        const int count = int(columns.size());
        samples.resize(size_t(count) * size_t(channels) * size_t(KLNImageSource::sampleSize(type)));
        ready.resize(size_t(count));
        const KLNImageSource::RowStatus status =
            source.readRow(y, columns.data(), count, samples.data(), ready.data());
        if (status == KLNImageSource::RowNotReady)
            return;
        for (int i = 0; i < count; ++i) {
            if (status == KLNImageSource::RowReady || ready[size_t(i)])
                accumulator.add(KLNImageDisplay::sampleValue(samples.data(), type,
                                                             qsizetype(i) * channels + channel));
        }
    };
    if (d->shape == Rectangle || d->shape == Ellipse) {
        for (const Span &span : d->spans(source.size())) {
            for (int begin = span.begin; begin < span.end; begin += readColumns) {
                columns.clear();
                for (int x = begin; x < std::min(span.end, begin + readColumns); ++x)
                    columns.push_back(x);
                readRow(span.y);
            }
        }
    } else {
        // Path pixels are few: each row of them is read once, its columns in order.
        QVector<QPoint> pixels = d->pathPixels(source.size());
        std::sort(pixels.begin(), pixels.end(), [](QPoint a, QPoint b) {
            return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
        });
        pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
        for (int i = 0; i < pixels.size();) {
            const int y = pixels.at(i).y();
            columns.clear();
            for (; i < pixels.size() && pixels.at(i).y() == y; ++i)
                columns.push_back(pixels.at(i).x());
            readRow(y);
        }
    }
    return accumulator.result();
}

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
    double distance = 0.0;
    for (int i = 0; i < path.size(); ++i) {
        if (i > 0)
            distance += std::hypot(path.at(i).x() - path.at(i - 1).x(),
                                   path.at(i).y() - path.at(i - 1).y());
        if (!picture.contains(path.at(i)))
            continue;
        ProfilePoint point;
        point.pixel = path.at(i);
        point.distance = distance;
        point.values = source.valuesAt(point.pixel.x(), point.pixel.y());
        if (point.values.isEmpty())
            point.values.fill(notANumber, source.channelCount());
        result << point;
    }
    return result;
}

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

QString KLNImageRegion::profileCsv(const QVector<ProfilePoint> &profile)
{
    const int channels = profile.isEmpty() ? 1 : profile.constFirst().values.size();
    QStringList header{QStringLiteral("distance"), QStringLiteral("x"), QStringLiteral("y")};
    for (int c = 0; c < channels; ++c)
        header << (channels == 1 ? QStringLiteral("value") : QStringLiteral("value%1").arg(c));
    QString csv = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const ProfilePoint &point : profile) {
        QStringList cells{number(point.distance), QString::number(point.pixel.x()),
                          QString::number(point.pixel.y())};
        for (const double v : point.values)
            cells << number(v);
        csv += cells.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return csv;
}

bool KLNImageRegion::operator==(const KLNImageRegion &other) const
{
    return d->shape == other.d->shape && d->points == other.d->points;
}
