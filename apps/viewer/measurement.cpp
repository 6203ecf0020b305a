// SPDX-License-Identifier: BSD-3-Clause
#include "measurement.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <type_traits>

namespace Measurement {

namespace {

// Stands for "no value to answer from" in statistics() and percentile(). It compares unequal even
// to itself, so a caller has to test for it with std::isnan, not with ==.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The channels a histogram pools: one named channel, or the colour ones.
QVector<int> pooledChannels(const SamplePlane &plane, int channel)
{
    // A channel past the last one is clamped, not refused: 5 on a three-channel plane reads
    // channel 2. A negative channel pools, and below three channels that means channel 0 alone, so
    // the second channel of a two-channel plane stays out.
    if (channel >= 0)
        return {qBound(0, channel, plane.channels - 1)};
    if (plane.channels >= 3)
        return {0, 1, 2};
    return {0};
}

// True for the types narrow enough for one counter per possible value, 65536 at most. For the
// others histogram() keeps the values themselves and sorts them.
bool countsEveryValue(SampleType type)
{
    return type == SampleType::UInt8 || type == SampleType::Int8 || type == SampleType::UInt16
        || type == SampleType::Int16;
}

} // namespace

namespace {

// At most this many integers are summed at once: n * (sum of squares) -
// sum^2 then fits 64 bits for 16-bit samples.
constexpr int integerRun = 1 << 15;

// One row's sums: first its count, sum, extremes and NaNs, then the squared
// deviations from its own mean (the row is in cache for the second pass).
// Integers of up to 16 bits sum their squares exactly instead.

template <typename T>
StatisticsSum rowSum(const char *line, int width, int stride)
{
    // stride counts samples of T, not bytes. The integer branch divides by width, so width must be
    // above 0, which sumOf() checks before any row is read.
    const T *at = reinterpret_cast<const T *>(line);
    StatisticsSum row;
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        qint64 sum = 0;
        quint64 squares = 0;
        T low = std::numeric_limits<T>::max();
        T high = std::numeric_limits<T>::lowest();
        for (int x = 0; x < width; ++x) {
            const T value = at[qsizetype(x) * stride];
            sum += value;
            // Both factors are widened before the product: a quint16 would be promoted to int, and
            // 65535 * 65535 does not fit a 32-bit one.
            squares += quint64(qint64(value) * qint64(value));
            low = std::min(low, value);
            high = std::max(high, value);
        }
        row.count = width;
        row.min = low;
        row.max = high;
        row.sum = double(sum);
        row.mean = double(sum) / width;
        // The squared deviations times n, exact in 64 bits, over n.
        const quint64 spread = squares * quint64(width) - quint64(sum * sum);
        // For 1, 2, 4 the sum is 7 and the squares add to 21, so spread is 3 * 21 - 7 * 7 = 14 and
        // the squared deviations are 14 / 3 = 4.67. No rounded mean enters the integer part.
        row.squares = double(spread) / width;
    } else {
        // Floating-point samples and 32-bit integers come here. Integers of 32 bits convert to
        // double exactly, but their squares could overflow the 64-bit sums of the other branch.
        qint64 count = 0;
        qint64 nans = 0;
        double sum = 0.0;
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (int x = 0; x < width; ++x) {
            const double value = double(at[qsizetype(x) * stride]);
            if (std::isnan(value)) {
                ++nans;
                continue;
            }
            ++count;
            sum += value;
            low = std::min(low, value);
            high = std::max(high, value);
        }
        row.count = count;
        row.nanCount = nans;
        // A row of nothing but NaN hands back its NaN count with count 0. Its min and max are then
        // mere defaults, which add() must not merge and does not, since it looks at count first.
        if (count == 0)
            return row;
        row.min = low;
        row.max = high;
        row.sum = sum;
        row.mean = sum / double(count);
        // Infinite values leave the spread undefined, as it is.
        double squares = 0.0;
        // The mean is infinite or NaN once an infinite value is in the row, and deviations from it
        // would mean nothing, so the second pass is skipped.
        if (std::isfinite(row.mean)) {
            for (int x = 0; x < width; ++x) {
                const double value = double(at[qsizetype(x) * stride]);
                if (!std::isnan(value)) {
                    const double deviation = value - row.mean;
                    squares += deviation * deviation;
                }
            }
        } else {
            squares = std::numeric_limits<double>::quiet_NaN();
        }
        row.squares = squares;
    }
    return row;
}

// Cuts each row into runs, sums each with rowSum() and merges the partial sums with add().
// channels serves as the stride, so the samples of the other channels are stepped over.
template <typename T>
StatisticsSum rowsSum(const char *data, qsizetype lineBytes, int width, int height, int channels,
                      int channel)
{
    StatisticsSum total;
    const char *first = data + qsizetype(channel) * qsizetype(sizeof(T));
    // Only the exact integer sums need the limit. A 16-bit row 70000 pixels wide is summed as runs
    // of 32768, 32768 and 4464; a float row is one run.
    const int run = std::is_integral_v<T> && sizeof(T) <= 2 ? integerRun : width;
    for (int y = 0; y < height; ++y) {
        const char *line = first + qsizetype(y) * lineBytes;
        for (int x = 0; x < width; x += run)
            total.add(rowSum<T>(line + qsizetype(x) * channels * qsizetype(sizeof(T)),
                                std::min(run, width - x), channels));
    }
    return total;
}

} // namespace

void StatisticsSum::add(const StatisticsSum &other)
{
    // Added before the early returns, so that a part holding only NaN samples still counts them.
    nanCount += other.nanCount;
    if (other.count == 0)
        return;
    if (count == 0) {
        // The copy below overwrites nanCount, which already holds both parts' NaNs, so the total
        // is put aside and restored.
        const qint64 nans = nanCount;
        *this = other;
        nanCount = nans;
        return;
    }
    const double n = double(count) + double(other.count);
    // The difference of the old means feeds both updates, and the product of counts needs the old
    // count, so count changes last. Adding {4} to {1, 2}: delta is 4 - 1.5 = 2.5, the mean becomes
    // 1.5 + 2.5 / 3 = 2.33, and squares becomes 0.5 + 6.25 * 2 / 3 = 4.67, as if the three had
    // been summed together.
    const double delta = other.mean - mean;
    mean += delta * (double(other.count) / n);
    squares += other.squares + delta * delta * (double(count) * double(other.count) / n);
    count += other.count;
    sum += other.sum;
    min = std::min(min, other.min);
    max = std::max(max, other.max);
}

Statistics StatisticsSum::statistics() const
{
    Statistics result;
    result.count = count;
    result.nanCount = nanCount;
    // sum keeps its default of 0 here, while the figures that need at least one value become NaN.
    if (count == 0) {
        result.min = result.max = result.mean = result.std = nan;
        return result;
    }
    result.min = min;
    result.max = max;
    result.mean = mean;
    result.sum = sum;
    // The divisor is count - 1, so a single value is given 0 instead of a division by zero. For 1,
    // 2, 4 this is sqrt(4.67 / 2), about 1.53.
    result.std = count > 1 ? std::sqrt(std::max(0.0, squares) / double(count - 1)) : 0.0;
    return result;
}

StatisticsSum sumOf(const char *data, qsizetype lineBytes, int width, int height, SampleType type,
                    int channels, int channel)
{
    // A channel out of range gives empty sums here; it is not clamped as pooledChannels() does for
    // histograms. Empty sums can still be passed to add() or statistics().
    if (!data || width <= 0 || height <= 0 || channel < 0 || channel >= channels)
        return StatisticsSum();
    switch (type) {
    case SampleType::UInt8:
        return rowsSum<quint8>(data, lineBytes, width, height, channels, channel);
    case SampleType::Int8:
        return rowsSum<qint8>(data, lineBytes, width, height, channels, channel);
    case SampleType::UInt16:
        return rowsSum<quint16>(data, lineBytes, width, height, channels, channel);
    case SampleType::Int16:
        return rowsSum<qint16>(data, lineBytes, width, height, channels, channel);
    case SampleType::UInt32:
        return rowsSum<quint32>(data, lineBytes, width, height, channels, channel);
    case SampleType::Int32:
        return rowsSum<qint32>(data, lineBytes, width, height, channels, channel);
    case SampleType::Float32:
        return rowsSum<float>(data, lineBytes, width, height, channels, channel);
    case SampleType::Float64:
        return rowsSum<double>(data, lineBytes, width, height, channels, channel);
    }
    return StatisticsSum();
}

StatisticsSum sumOf(const SamplePlane &plane, const QRect &rect, int channel)
{
    // rect may reach beyond the plane or miss it: only the overlap is summed, and no overlap gives
    // empty sums.
    const QRect area = rect.intersected(QRect(0, 0, plane.width, plane.height));
    // The size test keeps the raw pointer reads within the sample array when it holds less than
    // the plane's dimensions call for.
    if (channel < 0 || channel >= plane.channels || area.isEmpty()
        || plane.samples.size() < plane.bytesPerLine() * plane.height)
        return StatisticsSum();
    const char *first = plane.samples.constData() + qsizetype(area.top()) * plane.bytesPerLine()
        + qsizetype(area.left()) * plane.bytesPerPixel();
    // The row distance stays that of the whole plane although only the area's width is read, so
    // each row starts straight below the one before.
    return sumOf(first, plane.bytesPerLine(), area.width(), area.height(), plane.type,
                 plane.channels, channel);
}

Statistics rectangleStatistics(const SamplePlane &plane, const QRect &rect, int channel)
{
    return sumOf(plane, rect, channel).statistics();
}

qint64 lineSteps(QPoint from, QPoint to)
{
    // The longer axis decides: from 0, 0 to 5, -2 takes 5 steps. The coordinates are widened
    // before subtracting, since the difference of two ints may not fit an int.
    return std::max(std::llabs(qint64(to.x()) - from.x()), std::llabs(qint64(to.y()) - from.y()));
}

QPoint linePixel(QPoint from, QPoint to, qint64 step)
{
    const qint64 dx = qint64(to.x()) - from.x();
    const qint64 dy = qint64(to.y()) - from.y();
    // A line from a pixel to itself has no steps; t is then set to 0, which avoids 0 / 0 and
    // yields that pixel.
    const qint64 steps = lineSteps(from, to);
    // Exact rational position, rounded half away from the start.
    const double t = steps == 0 ? 0.0 : double(step) / double(steps);
    // Adding 0.5 and taking the floor sends halves to the larger coordinate, negative ones
    // included. From 0, 0 to 4, 2, step 1 lies at 1, 0.5 and gives pixel 1, 1.
    return QPoint(int(std::floor(from.x() + t * double(dx) + 0.5)),
                  int(std::floor(from.y() + t * double(dy) + 0.5)));
}

QVector<QPoint> linePixels(QPoint from, QPoint to)
{
    const qint64 steps = lineSteps(from, to);
    QVector<QPoint> pixels;
    // One more than the steps, as both ends are included; a line of no length still has one pixel.
    pixels.reserve(int(steps + 1));
    for (qint64 i = 0; i <= steps; ++i)
        pixels << linePixel(from, to, i);
    return pixels;
}

QVector<ProfilePoint> lineProfile(const SamplePlane &plane, QPoint from, QPoint to)
{
    QVector<ProfilePoint> profile;
    const QRect bounds(0, 0, plane.width, plane.height);
    const QVector<QPoint> pixels = linePixels(from, to);
    for (const QPoint &pixel : pixels) {
        // The line is walked in full and pixels off the plane are dropped afterwards, so cropping
        // does not shift which pixels the rest of the line passes.
        if (!bounds.contains(pixel))
            continue;
        ProfilePoint point;
        point.pixel = pixel;
        // Measured from the start given, even where that lies off the plane: the first point kept
        // may then have a distance above 0. This is the straight distance, so a diagonal step adds
        // about 1.41, not 1.
        point.distance = std::hypot(double(pixel.x() - from.x()), double(pixel.y() - from.y()));
        for (int c = 0; c < plane.channels; ++c)
            point.values << plane.value(pixel.x(), pixel.y(), c);
        profile << point;
    }
    return profile;
}

// channels names the columns while each row writes the values its point holds, so the two must
// agree for the columns to line up. lineProfile() gives one value per channel of its plane.
QString profileCsv(const QVector<ProfilePoint> &profile, SampleType type, int channels,
                   double pixelMicrons)
{
    QStringList header{QStringLiteral("distance_px")};
    if (pixelMicrons > 0)
        header << QStringLiteral("distance_um");
    header << QStringLiteral("x") << QStringLiteral("y");
    static const char *const colourNames[] = {"red", "green", "blue", "alpha"};
    for (int c = 0; c < channels; ++c) {
        if (channels == 1)
            header << QStringLiteral("value");
        else if (channels == 2)
            header << QString::fromLatin1(c == 0 ? "grey" : "alpha");
        else if (channels <= 4)
            header << QString::fromLatin1(colourNames[c]);
        else
            header << QStringLiteral("channel_%1").arg(c + 1);
    }
    QString csv = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const ProfilePoint &point : profile) {
        // QString::number writes a decimal point whatever the locale, so a distance never contains
        // the comma that separates the fields.
        QStringList fields{QString::number(point.distance, 'g', 10)};
        if (pixelMicrons > 0)
            fields << QString::number(point.distance * pixelMicrons, 'g', 10);
        fields << QString::number(point.pixel.x()) << QString::number(point.pixel.y());
        for (double value : point.values)
            fields << SampleValue::text(value, type);
        csv += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return csv;
}

Span span(QPointF a, QPointF b, double pixelWidth, double pixelHeight)
{
    const double dx = (b.x() - a.x()) * pixelWidth;
    const double dy = (b.y() - a.y()) * pixelHeight;
    Span result;
    result.length = std::hypot(dx, dy);
    // dy is negated because the picture's y runs downwards: from 0, 0 to 3, -4 is up and to the
    // right, with length 5 and an angle of about 53.13. Both deltas are scaled first, so pixels
    // that are not square give the angle of the real distances.
    result.angle = (dx == 0.0 && dy == 0.0) ? 0.0 : std::atan2(-dy, dx) * 180.0 / M_PI;
    // A level line to the left makes -dy a negative zero, for which atan2 returns -180 degrees. It
    // is folded to 180 to keep the range half open.
    if (result.angle <= -180.0)
        result.angle = 180.0;
    return result;
}

QString ScaleBar::label() const
{
    return QStringLiteral("%1 %2").arg(QString::number(length, 'g', 6), unit);
}

ScaleBar scaleBar(double micronsPerPixel, int widest)
{
    ScaleBar bar;
    // Written as a negated comparison so that NaN is refused too. The bar returned has pixels at
    // 0, which means that none fits.
    if (!(micronsPerPixel > 0.0) || !std::isfinite(micronsPerPixel) || widest < 1)
        return bar;
    const double most = micronsPerPixel * widest;
    // The largest power of ten within reach. With 0.3 micrometres per pixel and 100 pixels, most
    // is 30 and decade 10; 50 is too long, 20 fits, and the bar spans 20 / 0.3, rounded to 67
    // pixels.
    const double decade = std::pow(10.0, std::floor(std::log10(most)));
    double length = decade;
    for (double factor : {5.0, 2.0, 1.0}) {
        if (factor * decade <= most) {
            length = factor * decade;
            break;
        }
    }
    bar.pixels = int(std::lround(length / micronsPerPixel));
    // The unit that writes the length between 1 and 1000.
    static const struct
    {
        double microns;
        const char *name;
    } units[] = {{1e6, "m"}, {1e3, "mm"}, {1.0, "\u00b5m"}, {1e-3, "nm"}};
    for (const auto &unit : units) {
        // Units run from the largest down, and the first one the length reaches is taken: 2000
        // micrometres become 2 mm. The last takes whatever remains, so a length below one
        // nanometre is written as a fraction of it.
        if (length >= unit.microns || unit.microns == 1e-3) {
            bar.length = length / unit.microns;
            bar.unit = QString::fromUtf8(unit.name);
            break;
        }
    }
    // The rounding of the powers of ten leaves 0.30000000000000004 and such.
    bar.length = QString::number(bar.length, 'g', 6).toDouble();
    return bar;
}

double Histogram::percentile(double percent) const
{
    // Tested first, because the bounds of qBound below would be reversed with a total of 0.
    if (total == 0)
        return nan;
    // Nearest rank: the smallest value with at least percent of the values
    // at or below it.
    const qint64 rank = qBound(qint64(1), qint64(std::ceil(percent / 100.0 * double(total))),
                               total);
    // Walks the counters until rank values have gone by; counter i stands for the value
    // valueOffset + i. With 10 values and 25 percent, the rank is 2.5 rounded up, the third
    // smallest; 0 percent is raised to rank 1, the smallest.
    if (!valueCounts.isEmpty()) {
        qint64 seen = 0;
        for (int i = 0; i < valueCounts.size(); ++i) {
            seen += valueCounts.at(i);
            if (seen >= rank)
                return valueOffset + i;
        }
        return high;
    }
    // Relies on sorted being in ascending order, which histogram() sees to. Rank counts from 1,
    // the index from 0.
    return sorted.at(int(rank - 1));
}

int sampleStep(QSize size, qint64 maxSamples)
{
    const double pixels = double(size.width()) * double(size.height());
    // A limit of 0 or less means no limit. Returning here also keeps the loop below finite, since
    // at least one sample remains at any step.
    if (pixels <= double(maxSamples) || maxSamples <= 0)
        return 1;
    // The square root is right for square pictures; long thin ones need a
    // larger step, since their short side yields one sample at least.
    int step = int(std::ceil(std::sqrt(pixels / double(maxSamples))));
    const auto sampled = [&size](int s) {
        return std::ceil(double(size.width()) / s) * std::ceil(double(size.height()) / s);
    };
    // A picture of 4000000 by 1 with a limit of 1000000 starts at step 2, which still takes
    // 2000000 samples, and goes on through 3 to 4. Growing by an eighth keeps large steps from
    // creeping up one at a time, at the price of possibly passing the smallest step that would do.
    while (sampled(step) > double(maxSamples))
        step = step < (1 << 20) ? step + std::max(1, step / 8) : step * 2;
    return step;
}

// Works in two rounds: the first collects the values and finds their range, the second fills the
// bins, whose width depends on that range. Pooled channels count separately, so 100 RGB pixels
// without NaN or infinite samples give a total of 300.
Histogram histogram(const SamplePlane &plane, int channel, int binCount, bool exact)
{
    Histogram result;
    result.exact = exact;
    if (plane.isNull() || binCount < 1)
        return result;
    const QVector<int> channels = pooledChannels(plane, channel);
    const bool counting = countsEveryValue(plane.type);
    if (counting) {
        result.valueOffset = SampleValue::lowest(plane.type);
        result.valueCounts.fill(0, int(KLNImageSource::fullScale(plane.type) - result.valueOffset) + 1);
    }
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) {
            for (int c : channels) {
                const double value = plane.value(x, y, c);
                // NaN and infinite values are set aside before anything else sees them: an
                // infinite one would stretch the range without limit, and a NaN would break the
                // ordering that the sort needs.
                if (std::isnan(value)) {
                    ++result.nanCount;
                    continue;
                }
                if (std::isinf(value)) {
                    ++result.infiniteCount;
                    continue;
                }
                low = std::min(low, value);
                high = std::max(high, value);
                if (counting)
                    ++result.valueCounts[int(value - result.valueOffset)];
                else
                    result.sorted << value;
            }
        }
    }
    result.total = counting ? std::accumulate(result.valueCounts.cbegin(),
                                              result.valueCounts.cend(), qint64(0))
                            : result.sorted.size();
    // Without a finite value, low and high are still the infinities they started from, so the
    // result is returned with its own defaults of 0.
    if (result.total == 0)
        return result;
    std::sort(result.sorted.begin(), result.sorted.end());
    result.low = low;
    result.high = high;
    // Integers whose range is narrower than the bins get one bin per value.
    const bool integer = !SampleValue::isFloat(plane.type);
    const double range = high - low;
    // (Compared as doubles: the range of 32-bit integers does not fit an int.)
    const bool perValue = integer && range + 1 <= binCount;
    // 8-bit values from 10 to 20 with 256 bins asked for get 11 bins of width 1, so counts may be
    // shorter than binCount and callers must go by its size.
    const int bins = perValue ? int(range + 1) : binCount;
    result.counts.fill(0, bins);
    const double width = perValue ? 1.0 : range / bins;
    const auto binOf = [&](double value) {
        // Happens when all values of a floating-point plane are equal: they go to the first bin,
        // without a division by zero.
        if (width <= 0.0)
            return 0;
        // The highest value lands one past the end and is pulled back: for 0 to 10 in 5 bins of
        // width 2, the value 10 gives index 5 and is counted in bin 4.
        return qBound(0, int((value - low) / width), bins - 1);
    };
    if (counting) {
        // Bins whole counters, not single samples, so this pass costs the same for any picture
        // size. Empty counters are skipped, which leaves out those outside low to high.
        for (int i = 0; i < result.valueCounts.size(); ++i) {
            if (result.valueCounts.at(i))
                result.counts[binOf(result.valueOffset + i)] += result.valueCounts.at(i);
        }
    } else {
        for (double value : qAsConst(result.sorted))
            ++result.counts[binOf(value)];
    }
    return result;
}

} // namespace Measurement
