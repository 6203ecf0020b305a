// SPDX-License-Identifier: BSD-3-Clause
#include "histogramworker.h"
#include "measurement.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace Measurement;

// Tests the measuring functions on small planes built from listed values, whose figures can be
// worked out by hand, and the histogram worker on one-pixel planes. Most tests come in pairs: the
// slot ending in _data fills a table of inputs and expected figures, and its partner runs once per
// row, fetching the columns by name. The planes come from one helper, and figures that may be NaN
// are compared through another. No state is shared between tests. Registering the plane as a
// metatype lets a table row carry one.
Q_DECLARE_METATYPE(SamplePlane)

namespace {

// Stands in the tables for a figure that does not exist. Narrowed to float it is still NaN, so the
// same constant also fills the float planes.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// Copies the values' bytes into a plane as they lie in memory, row by row with the channels of a
// pixel side by side. Nothing checks the arguments: T must be the C++ type that matches type, and
// values must hold width * height * channels entries. A braced list cannot tell the compiler T, so
// such callers name it, as in planeOf<qint16>.
template <typename T>
SamplePlane planeOf(int width, int height, int channels, SampleType type,
                    const QVector<T> &values)
{
    SamplePlane plane;
    plane.width = width;
    plane.height = height;
    plane.channels = channels;
    plane.type = type;
    // This constructor copies, so the plane outlives values, which is often a temporary. The
    // length is in bytes: 6 floats give 24.
    plane.samples = QByteArray(reinterpret_cast<const char *>(values.constData()),
                               int(values.size() * sizeof(T)));
    return plane;
}

// Two NaNs count as equal, which == would deny. The shift by 1 is there for figures at or near 0,
// where qFuzzyCompare's tolerance shrinks to nothing: 0 against 1e-17 fails as it stands, but
// passes as 1 against 1.
bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || qFuzzyCompare(1.0 + a, 1.0 + b);
}

} // namespace

// QtTest runs the private slots in the order declared, and takes a slot whose name ends in _data
// as the table for the slot named before the suffix, so a pair must be renamed together.
class tst_Measurement : public QObject
{
    Q_OBJECT

private slots:
    void statistics_data();
    void statistics();
    void partialSumsCombineIntoTheWhole_data();
    void partialSumsCombineIntoTheWhole();
    void linePixels_data();
    void linePixels();
    void profileAndCsv();
    void span_data();
    void span();
    void histogramPercentiles_data();
    void histogramPercentiles();
    void sampleStepBoundsTheSample();
    void scaleBar_data();
    void scaleBar();
    void workerKeepsTheLastRequest();
};

// Each row must supply its values in the order of the columns and in exactly their types, hence
// qint64(6) and not 6. The expected std divides by count - 1: for 1 to 6 the squared deviations
// from 3.5 add up to 17.5, and 17.5 / 5 = 3.5.
void tst_Measurement::statistics_data()
{
    QTest::addColumn<QVector<float>>("values");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("nans");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("std");
    QTest::addColumn<double>("sum");

    // 3 x 2 float32.
    const QVector<float> plain{1, 2, 3, 4, 5, 6};
    QTest::newRow("whole plane") << plain << QRect(0, 0, 3, 2) << qint64(6) << qint64(0) << 1.0
                                 << 6.0 << 3.5 << std::sqrt(3.5) << 21.0;
    // Of the 10 x 10 asked for, only x 1 to 2 of row 1 exist, the values 5 and 6. Their squared
    // deviations from 5.5 are 0.25 each, so the std is the root of 0.5 / 1.
    QTest::newRow("rectangle clipped to the plane")
        << plain << QRect(1, 1, 10, 10) << qint64(2) << qint64(0) << 5.0 << 6.0 << 5.5
        << std::sqrt(0.5) << 11.0;
    // With one value count - 1 is 0, and the division would give NaN; the std is expected to be 0
    // instead.
    QTest::newRow("one value: std 0") << plain << QRect(2, 0, 1, 1) << qint64(1) << qint64(0)
                                      << 3.0 << 3.0 << 3.0 << 0.0 << 3.0;
    // The numbers left are 1, 3, 5 and 7: mean 4, squared deviations 9 + 1 + 1 + 9 = 20, divided
    // by 3.
    QTest::newRow("NaN counted apart")
        << QVector<float>{1, float(notANumber), 3, float(notANumber), 5, 7} << QRect(0, 0, 3, 2) << qint64(4)
        << qint64(2) << 1.0 << 7.0 << 4.0 << std::sqrt(20.0 / 3.0) << 16.0;
    // With no number to measure, min, max, mean and std are NaN, but the sum of nothing is still
    // 0.
    QTest::newRow("all NaN") << QVector<float>(6, float(notANumber)) << QRect(0, 0, 3, 2) << qint64(0)
                             << qint64(6) << notANumber << notANumber << notANumber << notANumber << 0.0;
    // Pixels outside the plane are not missing values: neither count nor nans goes up.
    QTest::newRow("off the plane") << plain << QRect(5, 5, 2, 2) << qint64(0) << qint64(0)
                                   << notANumber << notANumber << notANumber << notANumber << 0.0;
}

void tst_Measurement::statistics()
{
    QFETCH(QVector<float>, values);
    QFETCH(QRect, rect);
    QFETCH(qint64, count);
    QFETCH(qint64, nans);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, mean);
    QFETCH(double, std);
    QFETCH(double, sum);

    const Statistics result =
        rectangleStatistics(planeOf(3, 2, 1, SampleType::Float32, values), rect, 0);
    QCOMPARE(result.count, count);
    QCOMPARE(result.nanCount, nans);
    QVERIFY(same(result.min, min));
    QVERIFY(same(result.max, max));
    QVERIFY(same(result.mean, mean));
    // The std is printed on failure because QVERIFY shows only the expression, not the figure.
    QVERIFY2(same(result.std, std), qPrintable(QString::number(result.std)));
    QVERIFY(same(result.sum, sum));
}

void tst_Measurement::partialSumsCombineIntoTheWhole_data()
{
    QTest::addColumn<SamplePlane>("plane");
    QTest::addColumn<int>("channel");

    // 61 x 37 pixels of every kind of value the statistics meet: the full
    // range of a type, NaN, a large offset with a small spread (where a
    // sum of squares loses every digit of the spread).
    const int width = 61;
    const int height = 37;
    // The element type is taken from what the given lambda returns, so the casts in the rows below
    // matter: without quint8(...) the vector would hold ints and no longer match
    // SampleType::UInt8.
    const auto valuesOf = [&](auto value, int channels) {
        using T = decltype(value(0, 0));
        // Filled in the order planeOf expects. The lambda gets x * 3 + c, so neighbouring channels
        // differ and reading the wrong one shows: green of pixel 2 is made from 7, red from 6.
        QVector<T> values;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c)
                    values << value(x * 3 + c, y);
        return values;
    };
    QTest::newRow("uint8, full range")
        << planeOf(width, height, 1, SampleType::UInt8,
                   valuesOf([](int x, int y) { return quint8((x * 37 + y * 101) % 256); }, 1))
        << 0;
    // The values lie between 61440 and 65535, at the top of the type.
    QTest::newRow("uint16 RGB, green")
        << planeOf(width, height, 3, SampleType::UInt16,
                   valuesOf([](int x, int y) { return quint16(65535 - (x * 977 + y * 31) % 4096); },
                            3))
        << 1;
    // The remainder takes the sign of its left side, so the values run on both sides of 0 and
    // still fit in 16 bits.
    QTest::newRow("int16, signed")
        << planeOf(width, height, 1, SampleType::Int16,
                   valuesOf([](int x, int y) { return qint16((x * 1021 - y * 4099) % 32768); }, 1))
        << 0;
    // x * y is at most 180 * 36 = 6480, a small spread beside 2000000000. The squares, near 4e18,
    // are beyond what a double holds exactly.
    QTest::newRow("int32, far from 0")
        << planeOf(width, height, 1, SampleType::Int32,
                   valuesOf([](int x, int y) { return qint32(2000000000 - x * y); }, 1))
        << 0;
    QTest::newRow("float32 with NaN")
        << planeOf(width, height, 1, SampleType::Float32,
                   valuesOf([](int x, int y) {
                       return (x + y) % 7 == 0 ? float(notANumber) : float(x) * 0.25f - float(y);
                   }, 1))
        << 0;
    QTest::newRow("float64, large offset, small spread")
        << planeOf(width, height, 1, SampleType::Float64,
                   valuesOf([](int x, int y) { return 1e6 + double((x * 7 + y) % 10) * 0.1; }, 1))
        << 0;
}

// The sums of the blocks of a rectangle, in any grouping, give the figures
// of the whole, which agree with a plain two-pass count over every value.
void tst_Measurement::partialSumsCombineIntoTheWhole()
{
    QFETCH(SamplePlane, plane);
    QFETCH(int, channel);

    const QRect whole(0, 0, plane.width, plane.height);
    // The reference: every value, in long double, mean first, then the
    // squared deviations from it.
    long double total = 0;
    qint64 count = 0;
    qint64 nans = 0;
    // Starting from the infinities, the first number met replaces both low and high, with no
    // special case for it.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) {
            const double value = plane.value(x, y, channel);
            if (std::isnan(value)) {
                ++nans;
                continue;
            }
            ++count;
            total += value;
            low = std::min(low, value);
            high = std::max(high, value);
        }
    const long double mean = total / count;
    long double squares = 0;
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) {
            const double value = plane.value(x, y, channel);
            if (!std::isnan(value))
                squares += (value - mean) * (value - mean);
        }
    // Divided by count - 1, as in the sample std the statistics report.
    const double std = double(std::sqrt(squares / (count - 1)));

    // Walks the plane in steps of one block and merges the partial sums. The blocks at the right
    // and bottom may stick out: with 7 x 5 blocks the last column starts at x = 56 and only 5 of
    // its pixels exist. sumOf has to clip them, or the counts below would not match.
    const auto byBlocks = [&](QSize block) {
        StatisticsSum sum;
        for (int y = 0; y < plane.height; y += block.height())
            for (int x = 0; x < plane.width; x += block.width())
                sum.add(sumOf(plane, QRect(QPoint(x, y), block), channel));
        return sum.statistics();
    };
    // Single pixels, rows, columns, odd blocks, and the whole at once.
    for (const QSize block : {QSize(1, 1), QSize(plane.width, 1), QSize(1, plane.height),
                              QSize(7, 5), QSize(plane.width, plane.height)}) {
        // The counts and extremes do not depend on the grouping. Sum, mean and std are rounded
        // differently with each order of additions, so those get a tolerance relative to their
        // size.
        const Statistics result = byBlocks(block);
        QCOMPARE(result.count, count);
        QCOMPARE(result.nanCount, nans);
        QCOMPARE(result.min, low);
        QCOMPARE(result.max, high);
        QVERIFY2(std::abs(result.sum - double(total)) <= 1e-12 * std::abs(double(total)),
                 qPrintable(QString::number(result.sum, 'g', 17)));
        QVERIFY2(std::abs(result.mean - double(mean)) <= 1e-12 * std::abs(double(mean)) + 1e-12,
                 qPrintable(QString::number(result.mean, 'g', 17)));
        // (The pairwise update keeps the spread to its tenth digit where
        // every pixel is merged alone; a sum of squares of values near 1e6
        // would lose it from the third.)
        QVERIFY2(std::abs(result.std - std) <= 1e-6 * std,
                 qPrintable(QStringLiteral("%1 against %2 in blocks of %3 x %4")
                                .arg(result.std, 0, 'g', 17)
                                .arg(std, 0, 'g', 17)
                                .arg(block.width())
                                .arg(block.height())));
    }
    // The same figures as the rectangle's own.
    const Statistics direct = rectangleStatistics(plane, whole, channel);
    QCOMPARE(direct.count, count);
    // Tighter than the 1e-6 granted to the blocks, since here the rectangle is measured in a
    // single call.
    QVERIFY(std::abs(direct.std - std) <= 1e-9 * std);
}

// Both ends belong to the line, and it has one pixel for each step along its longer side:
// max(|dx|, |dy|) + 1 in all.
void tst_Measurement::linePixels_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QVector<QPoint>>("pixels");

    QTest::newRow("one pixel") << QPoint(2, 2) << QPoint(2, 2) << QVector<QPoint>{{2, 2}};
    // The order runs from the first point to the second, not from left to right.
    QTest::newRow("horizontal, leftwards")
        << QPoint(3, 1) << QPoint(0, 1) << QVector<QPoint>{{3, 1}, {2, 1}, {1, 1}, {0, 1}};
    QTest::newRow("diagonal") << QPoint(0, 0) << QPoint(2, 2)
                              << QVector<QPoint>{{0, 0}, {1, 1}, {2, 2}};
    // In row y the exact x is y / 4. Rows 1 to 3 give 0.25, 0.5 and 0.75, so the half in row 2 is
    // rounded up to 1.
    QTest::newRow("steep: one pixel per row")
        << QPoint(0, 0) << QPoint(1, 4)
        << QVector<QPoint>{{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}};
}

void tst_Measurement::linePixels()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QVector<QPoint>, pixels);
    // The qualifier is needed: inside the class the plain name finds the test slot, which hides
    // the function of the namespace. The same holds for span and scaleBar below.
    QCOMPARE(Measurement::linePixels(from, to), pixels);
}

void tst_Measurement::profileAndCsv()
{
    // int16 RGB, 3 x 1, through a line that runs past the plane's edge.
    const SamplePlane plane =
        planeOf<qint16>(3, 1, 3, SampleType::Int16, {1, 2, 3, -4, 5, 6, 7, 8, -32768});
    // The line has five pixels, x 0 to 4, but the plane is 3 wide; the two outside are dropped and
    // not filled in.
    const QVector<ProfilePoint> profile = lineProfile(plane, QPoint(0, 0), QPoint(4, 0));
    QCOMPARE(profile.size(), 3);
    QCOMPARE(profile.at(2).pixel, QPoint(2, 0));
    QCOMPARE(profile.at(2).distance, 2.0);
    // The parentheses keep the commas inside the braces from being taken as separators of the
    // macro's arguments.
    QCOMPARE(profile.at(2).values, (QVector<double>{7, 8, -32768}));
    // Given a pixel size of 0.5, the text gains a distance_um column, where pixel 2 lies at 1.
    // Three channels are headed by colour names.
    QCOMPARE(profileCsv(profile, SampleType::Int16, 3, 0.5),
             QStringLiteral("distance_px,distance_um,x,y,red,green,blue\n"
                            "0,0,0,0,1,2,3\n"
                            "1,0.5,1,0,-4,5,6\n"
                            "2,1,2,0,7,8,-32768\n"));
    // Without a pixel size the distance_um column is gone, and a single channel is headed value.
    // 0.1f must be written as 0.1, although widened to double it is 0.10000000149.
    const SamplePlane grey = planeOf<float>(2, 1, 1, SampleType::Float32, {0.1f, float(notANumber)});
    QCOMPARE(profileCsv(lineProfile(grey, QPoint(0, 0), QPoint(1, 0)), SampleType::Float32, 1),
             QStringLiteral("distance_px,x,y,value\n0,0,0,0.1\n1,1,0,NaN\n"));
}

// Rows are counted downwards while angles are counted upwards, so going from y 5 to y 1 is +90.
void tst_Measurement::span_data()
{
    QTest::addColumn<QPointF>("a");
    QTest::addColumn<QPointF>("b");
    QTest::addColumn<double>("pixelWidth");
    QTest::addColumn<double>("pixelHeight");
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("angle");

    QTest::newRow("rightwards") << QPointF(0, 0) << QPointF(3, 0) << 1.0 << 1.0 << 3.0 << 0.0;
    QTest::newRow("up the picture is +90") << QPointF(0, 5) << QPointF(0, 1) << 1.0 << 1.0
                                           << 4.0 << 90.0;
    QTest::newRow("down is -90") << QPointF(0, 1) << QPointF(0, 5) << 1.0 << 1.0 << 4.0
                                 << -90.0;
    // The sign of a zero height matters here: atan2 gives 180 for +0 but -180 for -0 when the
    // width is negative.
    QTest::newRow("leftwards is 180") << QPointF(3, 0) << QPointF(0, 0) << 1.0 << 1.0 << 3.0
                                      << 180.0;
    // The pixels are twice as high as wide: 3 * 1 across and 2 * 2 up make a length of 5. The
    // angle, about 53.13, comes from the scaled sides and not from the pixel counts.
    QTest::newRow("3-4-5 in calibrated pixels") << QPointF(0, 0) << QPointF(3, -2) << 1.0 << 2.0
                                                << 5.0 << std::atan2(4.0, 3.0) * 180 / M_PI;
    QTest::newRow("no distance") << QPointF(1, 1) << QPointF(1, 1) << 1.0 << 1.0 << 0.0 << 0.0;
}

void tst_Measurement::span()
{
    QFETCH(QPointF, a);
    QFETCH(QPointF, b);
    QFETCH(double, pixelWidth);
    QFETCH(double, pixelHeight);
    QFETCH(double, length);
    QFETCH(double, angle);
    const Span result = Measurement::span(a, b, pixelWidth, pixelHeight);
    QVERIFY(same(result.length, length));
    QVERIFY2(same(result.angle, angle), qPrintable(QString::number(result.angle)));
}

// A percentile is a value that occurs, not one interpolated: p50 of the 1000 ramp values 10, 20 to
// 10000 is the 500th, 5000, and not 5005.
void tst_Measurement::histogramPercentiles_data()
{
    QTest::addColumn<SamplePlane>("plane");
    QTest::addColumn<int>("channel");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("nans");
    QTest::addColumn<double>("p50");
    QTest::addColumn<int>("bins");

    QVector<quint16> ramp;
    for (int i = 1; i <= 1000; ++i)
        ramp << quint16(i * 10);
    QTest::newRow("uint16: counted value by value")
        << planeOf(1000, 1, 1, SampleType::UInt16, ramp) << 0 << 10.0 << 10000.0
        << qint64(1000) << qint64(0) << 5000.0 << 256;
    // From -5 to 0 there are six whole numbers, so six bins, two of them empty. The second of the
    // four values sorted is -3.
    QTest::newRow("int16 negative, one bin per value")
        << planeOf<qint16>(4, 1, 1, SampleType::Int16, {-5, -3, -3, 0}) << 0 << -5.0 << 0.0
        << qint64(4) << qint64(0) << -3.0 << 6;
    // The infinity is in neither total nor nans. Had it counted as the highest value, no bin width
    // could be worked out.
    QTest::newRow("float32: NaN and inf left out")
        << planeOf<float>(5, 1, 1, SampleType::Float32,
                          {0.5f, float(notANumber), std::numeric_limits<float>::infinity(), 0.25f, 1.0f})
        << 0 << 0.25 << 1.0 << qint64(3) << qint64(1) << 0.5 << 256;
    // Channel -1 pools the colours into 1 to 6. The alphas 255 and 0 would have stretched the
    // range to 0 to 255.
    QTest::newRow("RGBA: colour channels pooled, never alpha")
        << planeOf<quint8>(2, 1, 4, SampleType::UInt8, {1, 2, 3, 255, 4, 5, 6, 0}) << -1
        << 1.0 << 6.0 << qint64(6) << qint64(0) << 3.0 << 6;
    // Channel 1 holds only 2 and 5. The range 2 to 5 takes four bins, and with two values p50 is
    // the lower.
    QTest::newRow("one channel of RGB")
        << planeOf<quint8>(2, 1, 3, SampleType::UInt8, {1, 2, 3, 4, 5, 6}) << 1 << 2.0 << 5.0
        << qint64(2) << qint64(0) << 2.0 << 4;
}

void tst_Measurement::histogramPercentiles()
{
    QFETCH(SamplePlane, plane);
    QFETCH(int, channel);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(qint64, total);
    QFETCH(qint64, nans);
    QFETCH(double, p50);
    QFETCH(int, bins);

    const Histogram result = histogram(plane, channel);
    QCOMPARE(result.low, low);
    QCOMPARE(result.high, high);
    QCOMPARE(result.total, total);
    QCOMPARE(result.nanCount, nans);
    QCOMPARE(result.counts.size(), bins);
    // Every counted value must land in a bin, the highest included, which a plain scaling to the
    // bin count would put one past the end. The start is qint64(0) because accumulate adds in the
    // type of its start value.
    QCOMPARE(std::accumulate(result.counts.cbegin(), result.counts.cend(), qint64(0)), total);
    // For the ramp a bin is about 39 wide, so the exact 5000 cannot be read off the 256 bins.
    QCOMPARE(result.percentile(50), p50);
    QCOMPARE(result.percentile(0), low);
    QCOMPARE(result.percentile(100), high);
}

// The second argument is the most samples wanted, 2097152 here. A million pixels fit and are all
// taken, at step 1.
void tst_Measurement::sampleStepBoundsTheSample()
{
    QCOMPARE(sampleStep(QSize(1000, 1000), 1 << 21), 1);
    // The last size is one pixel wide, so only its height can be thinned. A step from the root of
    // the area over the limit would be 5, leaving 10000000 samples; it takes at least 24.
    for (const QSize size : {QSize(30000, 20000), QSize(100000, 100000), QSize(1, 50000000)}) {
        const int step = sampleStep(size, 1 << 21);
        const double sampled = std::ceil(double(size.width()) / step)
            * std::ceil(double(size.height()) / step);
        QVERIFY2(sampled <= double(1 << 21), qPrintable(QString::number(step)));
        QVERIFY(step > 1);
    }
}

// The bar is the longest length of 1, 2 or 5 times a power of ten that fits in widest pixels. At
// 0.5 µm a pixel, 250 pixels span 125 µm, so the bar is 100 µm, or 200 pixels.
void tst_Measurement::scaleBar_data()
{
    QTest::addColumn<double>("micronsPerPixel");
    QTest::addColumn<int>("widest");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("pixels");

    QTest::newRow("1 of a decade") << 0.5 << 250 << QStringLiteral("100 µm") << 200;
    // 100 pixels span 300 µm, so the bar is 200 µm: 66.7 pixels, rounded to 67.
    QTest::newRow("2 of a decade") << 3.0 << 100 << QStringLiteral("200 µm") << 67;
    QTest::newRow("5 of a decade, in mm") << 50.0 << 100 << QStringLiteral("5 mm") << 100;
    QTest::newRow("below a micrometre, in nm") << 0.001 << 100 << QStringLiteral("100 nm")
                                               << 100;
    // Without a pixel size there is no bar, told by a width of 0. The label of this row is not
    // compared.
    QTest::newRow("no pixel size") << 0.0 << 100 << QStringLiteral(" ") << 0;
}

void tst_Measurement::scaleBar()
{
    QFETCH(double, micronsPerPixel);
    QFETCH(int, widest);
    QFETCH(QString, label);
    QFETCH(int, pixels);
    const ScaleBar bar = Measurement::scaleBar(micronsPerPixel, widest);
    QCOMPARE(bar.pixels, pixels);
    if (pixels > 0)
        QCOMPARE(bar.label(), label);
    QVERIFY(bar.pixels <= widest);
}

// Five requests go out without a return to the event loop. Request i reads one pixel of value i,
// so the low end of the histogram tells whose result arrived.
void tst_Measurement::workerKeepsTheLastRequest()
{
    HistogramWorker worker;
    QSignalSpy finished(&worker, &HistogramWorker::finished);
    // Counted on the worker's side and read here, hence atomic.
    QAtomicInt reads;
    for (int i = 1; i <= 5; ++i) {
        // i is copied because the read may run after its pass of the loop has ended.
        worker.start(
            [i, &reads](bool *exact) {
                reads.fetchAndAddOrdered(1);
                *exact = false;
                return planeOf<quint8>(1, 1, 1, SampleType::UInt8, {quint8(i)});
            },
            0);
    }
    // QTRY_COMPARE runs the event loop while it waits, which delivers the worker's result to this
    // thread.
    QVERIFY(worker.isBusy());
    QTRY_COMPARE(finished.size(), 1);
    const auto result = finished.at(0).at(0).value<Histogram>();
    QCOMPARE(result.low, 5.0);
    QVERIFY(!result.exact);
    QVERIFY(!worker.isBusy());
    // The first one ran, the burst between was replaced by the last.
    QCOMPARE(reads.loadAcquire(), 2);
    // Leaves time for a second result to turn up, so that the count of one means something.
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
}

// An application without a GUI is enough: the worker needs an event loop but no display. The class
// is defined in a .cpp file, so its moc output has to be included below.
QTEST_GUILESS_MAIN(tst_Measurement)
#include "tst_measurement.moc"
