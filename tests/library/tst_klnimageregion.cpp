// SPDX-License-Identifier: BSD-3-Clause
#include <klnimage.h>
#include <klnimageregion.h>
#include <klnimageregionstatisticsjob.h>
#include <klnimageregiontool.h>
#include <klnimagesource.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <vector>

namespace {

using Region = KLNImageRegion;
using Points = QVector<QPointF>;

// The 10 x 10 float32 fixture: (7x + 3y) mod 11 - 2.5, NaN at (2, 1).
std::vector<float> fixture()
{
    // Rows follow each other with no gap, so pixel (x, y) sits at y * 10 + x. Pixel (3, 1) gives
    // (21 + 3) mod 11 = 2, stored as -0.5. Every value is a half between -2.5 and 7.5, which a
    // float32 holds exactly, so results can be compared with figures worked out in double.
    std::vector<float> v(100);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x)
            v[size_t(y * 10 + x)] = float((x * 7 + y * 3) % 11) - 2.5f;
    }
    // Index 12 is 1 * 10 + 2, the pixel (2, 1). The rectangle, ellipse and line of the statistics
    // tests all cross it, so moving it changes their expected NaN counts.
    v[12] = NAN;
    return v;
}

// The tolerance is relative to b when b is larger than 1 in size and a flat 1e-12 below that, so
// an expected value of 0 does not demand an exact match. A NaN on either side makes the comparison
// false.
bool near(double a, double b)
{
    return std::abs(a - b) <= 1e-12 * std::max(1.0, std::abs(b));
}

// For a release, pass Qt::NoButton as buttons: Qt reports there the buttons still held after the
// event, and the released one is no longer among them.
void sendMouse(QWidget *view, QEvent::Type type, QPointF position,
               Qt::MouseButtons buttons = Qt::LeftButton)
{
    // A move is caused by no button, so its button() is NoButton, while buttons() still tells
    // whether one is held down, which separates a drag from a hover.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, position, QPointF(view->mapToGlobal(position.toPoint())), button,
                      buttons, Qt::NoModifier);
    // sendEvent() delivers before it returns, so a test can check the outcome on the next line
    // without running the event loop.
    QApplication::sendEvent(view, &event);
}

void dragOn(QWidget *view, QPointF from, QPointF to)
{
    sendMouse(view, QEvent::MouseButtonPress, from);
    sendMouse(view, QEvent::MouseMove, to);
    sendMouse(view, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// The statistics of values by plain double arithmetic, NaN left out:
// count, NaN count, min, max, mean, std (ddof = 1), sum.
QVector<double> byHand(const std::vector<double> &values)
{
    // The count is kept as a double so that it can go straight into the returned list of doubles.
    // The list needs at least one value that is not NaN: otherwise the mean is 0 / 0 and the
    // extremes stay infinite.
    double n = 0, nans = 0, sum = 0, low = INFINITY, high = -INFINITY;
    for (const double v : values) {
        if (std::isnan(v)) {
            ++nans;
            continue;
        }
        ++n;
        sum += v;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const double mean = sum / n;
    double squares = 0;
    // A second pass over the plain differences from the finished mean keeps this reference simple.
    // For 10 and 50 the mean is 30, the squares add up to 800, and the deviation is sqrt(800 / 1).
    for (const double v : values) {
        if (!std::isnan(v))
            squares += (v - mean) * (v - mean);
    }
    return {n, nans, low, high, mean, n > 1 ? std::sqrt(squares / (n - 1)) : 0.0, sum};
}

// The order of expected is the one byHand() returns. A failed check here only leaves this helper:
// the test function is marked as failed but carries on after the call.
void compareStatistics(const KLNImageRegion::Statistics &s, const QVector<double> &expected)
{
    QCOMPARE(s.count, qint64(expected.at(0)));
    QCOMPARE(s.nanCount, qint64(expected.at(1)));
    QVERIFY(near(s.min, expected.at(2)));
    QVERIFY(near(s.max, expected.at(3)));
    // The message prints 17 significant digits, enough to tell any two doubles apart, because a
    // miss near 1e-12 would not show in the default format.
    QVERIFY2(near(s.mean, expected.at(4)), qPrintable(QString::number(s.mean, 'g', 17)));
    QVERIFY2(near(s.std, expected.at(5)), qPrintable(QString::number(s.std, 'g', 17)));
    QVERIFY(near(s.sum, expected.at(6)));
}

// Writes value as a sample of type at index of bytes.
void putSample(std::vector<uchar> &bytes, KLNImageSource::SampleType type, size_t index, double v)
{
    // The type of the argument selects the sample's width, so index counts samples, not bytes. The
    // copy goes through memcpy() because the buffer is an array of uchar. The value must already
    // fit the type: converting an out-of-range double to an integer is undefined.
    const auto put = [&](auto sample) {
        std::memcpy(bytes.data() + index * sizeof(sample), &sample, sizeof(sample));
    };
    switch (type) {
    case KLNImageSource::UInt8: put(quint8(v)); break;
    case KLNImageSource::Int8: put(qint8(v)); break;
    case KLNImageSource::UInt16: put(quint16(v)); break;
    case KLNImageSource::Int16: put(qint16(v)); break;
    case KLNImageSource::UInt32: put(quint32(v)); break;
    case KLNImageSource::Int32: put(qint32(v)); break;
    case KLNImageSource::Float32: put(float(v)); break;
    case KLNImageSource::Float64: put(double(v)); break;
    }
}

// Compares exactly, without a tolerance, to show that two ways of counting give identical bits of
// arithmetic. NaN differs from itself, so a channel where nothing was counted never compares
// equal; use this only where each channel has counted pixels.
bool sameStatistics(const QVector<KLNImageRegion::Statistics> &a,
                    const QVector<KLNImageRegion::Statistics> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].count != b[i].count || a[i].nanCount != b[i].nanCount || a[i].min != b[i].min
            || a[i].max != b[i].max || a[i].sum != b[i].sum || a[i].mean != b[i].mean
            || a[i].std != b[i].std)
            return false;
    }
    return true;
}

// Value 10 * x + y at every pixel; odd columns are not ready and rows from
// 4 down not at all.
class PartialSource : public KLNImageSource
{
public:
    // One channel of Float64 is what lets readRow() treat samples as an array of double with one
    // entry for each requested column.
    PartialSource() { setFormat(QSize(8, 6), Float64, 1); }
    RowStatus readRow(int y, const int *columns, int count, void *samples,
                      uchar *ready) const override
    {
        // Leaves both samples and ready untouched, so a caller has to look at the returned status
        // before it reads either of them.
        if (y >= 4)
            return RowNotReady;
        // Entry i belongs to column columns[i], not to column i. For a column that is not ready
        // the sample is left unwritten, so its old content would spoil the statistics if the flag
        // were ignored.
        auto *out = static_cast<double *>(samples);
        for (int i = 0; i < count; ++i) {
            ready[i] = columns[i] % 2 == 0;
            if (ready[i])
                out[i] = 10.0 * columns[i] + y;
        }
        return RowPartial;
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase() once before the
// others. A slot ending in _data fills the table for the test of the same name, which then runs
// once for each row and reads its columns with QFETCH.
class tst_KLNImageRegion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pixels_data();
    void pixels();
    void statisticsAsNumPy_data();
    void statisticsAsNumPy();
    void everySampleType_data();
    void everySampleType();
    void pictureChannels();
    void pixelsNotReadyAreLeftOut();
    void largeRegionOnThePool_data();
    void largeRegionOnThePool();
    void profileAlongALine();
    void jsonRoundTripAndCsv();
    void drawMoveAndEditWithTheMouse();
    void polylineAndPointsByClicks();
};

void tst_KLNImageRegion::initTestCase()
{
    // QSignalSpy keeps the arguments of a signal as QVariants, which works only for types the
    // meta-type system knows, so registration comes before any spy is made.
    qRegisterMetaType<Qt::MouseButtons>();
    qRegisterMetaType<Qt::KeyboardModifiers>();
    qRegisterMetaType<KLNImageSource::SampleType>();
}

void tst_KLNImageRegion::pixels_data()
{
    QTest::addColumn<Region>("region");
    QTest::addColumn<QVector<QPoint>>("expected");
    // A pixel belongs to the area when its middle does. From x = 1 to 4 the middles 1.5, 2.5 and
    // 3.5 lie inside, giving columns 1 to 3; from y = 1 to 3 rows 1 and 2 follow.
    const QVector<QPoint> block{{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}};
    QTest::newRow("rectangle") << Region(Region::Rectangle, Points{{1, 1}, {4, 3}}) << block;
    QTest::newRow("rectangle from its far corner")
        << Region(Region::Rectangle, Points{{4, 3}, {1, 1}}) << block;
    // Decides what happens to a middle lying exactly on an edge: the near edge counts and the far
    // one does not. Column 0 (middle 0.5) is in and column 3 (middle 3.5) is out, so two
    // rectangles sharing an edge never share a pixel.
    QTest::newRow("rectangle through pixel middles")
        << Region(Region::Rectangle, Points{{0.5, 0.5}, {3.5, 2.5}})
        << QVector<QPoint>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
    QTest::newRow("rectangle over the picture's edge")
        << Region(Region::Rectangle, Points{{8, 8}, {12, 12}})
        << QVector<QPoint>{{8, 8}, {9, 8}, {8, 9}, {9, 9}};
    // numpy: ((x + 0.5 - 3) / 3)**2 + ((y + 0.5 - 2) / 2)**2 <= 1
    QTest::newRow("ellipse") << Region(Region::Ellipse, Points{{0, 0}, {6, 4}})
                             << QVector<QPoint>{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {1, 1},
                                                {2, 1}, {3, 1}, {4, 1}, {5, 1}, {0, 2}, {1, 2},
                                                {2, 2}, {3, 2}, {4, 2}, {5, 2}, {1, 3}, {2, 3},
                                                {3, 3}, {4, 3}};
    // The path steps through whole pixels from (0, 0) to (5, 2), with y rounded from 0.4 * x: 0,
    // 0.4, 0.8, 1.2, 1.6 and 2 give rows 0, 0, 1, 1, 2 and 2.
    QTest::newRow("line") << Region(Region::Line, Points{{0.5, 0.5}, {5.5, 2.5}})
                          << QVector<QPoint>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}};
    QTest::newRow("polyline shares its vertices")
        << Region(Region::Polyline, Points{{0.5, 0.5}, {2.5, 0.5}, {2.5, 2.5}})
        << QVector<QPoint>{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}};
    // A point picks the pixel it falls in, by rounding down: (1.2, 1.7) and (1.9, 1.1) are both
    // pixel (1, 1), and x = 12 is beyond the 10 columns.
    QTest::newRow("points, each pixel once, none off the picture")
        << Region(Region::Points, Points{{1.2, 1.7}, {1.9, 1.1}, {8.5, 9.5}, {12, 3}})
        << QVector<QPoint>{{1, 1}, {8, 9}};
    QTest::newRow("a line without its second end is not valid")
        << Region(Region::Line, Points{{1, 1}}) << QVector<QPoint>{};
}

void tst_KLNImageRegion::pixels()
{
    QFETCH(Region, region);
    QFETCH(QVector<QPoint>, expected);
    QVector<QPoint> found = region.pixels(QSize(10, 10));
    // Areas are compared as sets, since their order does not matter here. Lines, polylines and
    // points stay unsorted: their pixels must come in the order of the path.
    if (region.shape() == Region::Rectangle || region.shape() == Region::Ellipse) {
        const auto rowMajor = [](QPoint a, QPoint b) {
            return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
        };
        std::sort(found.begin(), found.end(), rowMajor);
        std::sort(expected.begin(), expected.end(), rowMajor);
    }
    QCOMPARE(found, expected);
    // An empty expectation stands for an invalid region in this table. A new row with a valid
    // region that lies wholly off the picture would need a column of its own for validity.
    QCOMPARE(region.isValid(), !expected.isEmpty());
}

void tst_KLNImageRegion::statisticsAsNumPy_data()
{
    // numpy on the fixture's values there, as float64, NaN left out:
    // len, isnan().sum(), min, max, mean, std(ddof=1), sum.
    QTest::addColumn<Region>("region");
    QTest::addColumn<QVector<double>>("expected");
    // Worked through: pixels (1, 1) to (3, 2) hold 7.5, NaN, -0.5, -0.5, 6.5 and 2.5. Five values
    // count, their sum is 15.5 and their mean 3.1.
    QTest::newRow("rectangle, one NaN")
        << Region(Region::Rectangle, Points{{1, 1}, {4, 3}})
        << QVector<double>{5, 1, -0.5, 7.5, 3.1, 3.7815340802378077, 15.5};
    QTest::newRow("ellipse")
        << Region(Region::Ellipse, Points{{0, 0}, {6, 4}})
        << QVector<double>{19, 1, -1.5, 7.5, 2.973684210526316, 2.988281205208691, 56.5};
    QTest::newRow("line")
        << Region(Region::Line, Points{{0.5, 0.5}, {5.5, 2.5}})
        << QVector<double>{5, 1, -2.5, 5.5, 1.1, 3.646916505762094, 5.5};
}

void tst_KLNImageRegion::statisticsAsNumPy()
{
    QFETCH(Region, region);
    QFETCH(QVector<double>, expected);
    const std::vector<float> values = fixture();
    // 40 is the length of a row in bytes: 10 samples of 4 bytes.
    KLNImageBufferSource source(values.data(), 10, 10, 40, KLNImageSource::Float32, 1);
    compareStatistics(region.statistics(source, 0), expected);
    // Without a channel argument the result has one entry for each channel of the source.
    QCOMPARE(region.statistics(source).size(), 1);
    // No such channel, or nothing counted: NaN figures, a sum of 0.
    const Region::Statistics none = region.statistics(source, 1);
    QCOMPARE(none.count, qint64(0));
    QVERIFY(std::isnan(none.mean) && std::isnan(none.min) && none.sum == 0.0);
}

void tst_KLNImageRegion::everySampleType_data()
{
    QTest::addColumn<KLNImageSource::SampleType>("type");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    using S = KLNImageSource;
    QTest::newRow("uint8") << S::UInt8 << 0.0 << 255.0;
    QTest::newRow("int8") << S::Int8 << -128.0 << 127.0;
    QTest::newRow("uint16") << S::UInt16 << 0.0 << 65535.0;
    QTest::newRow("int16") << S::Int16 << -32768.0 << 32767.0;
    QTest::newRow("uint32") << S::UInt32 << 0.0 << 4294967295.0;
    QTest::newRow("int32") << S::Int32 << -2147483648.0 << 2147483647.0;
    // Just inside the float32 range, so the squares needed for the deviation would overflow if
    // they were added up in single precision.
    QTest::newRow("float32, NaN") << S::Float32 << -3.0e38 << 3.0e38;
    QTest::newRow("float64, NaN") << S::Float64 << -1e300 << 1e300;
}

void tst_KLNImageRegion::everySampleType()
{
    // A 7 x 5 picture of three channels whose values span the type's range,
    // the extremes among them; the float types get NaN in channel 1.
    QFETCH(KLNImageSource::SampleType, type);
    QFETCH(double, low);
    QFETCH(double, high);
    const bool isFloat = type == KLNImageSource::Float32 || type == KLNImageSource::Float64;
    const int w = 7, h = 5, channels = 3;
    // Channels are interleaved: the sample for channel c of pixel (x, y) is number (y * w + x) *
    // channels + c.
    std::vector<uchar> bytes(size_t(w * h * channels * KLNImageSource::sampleSize(type)));
    std::vector<std::vector<double>> inRegion(channels);
    const Region region(Region::Rectangle, Points{{1, 1}, {6, 4}});
    const QVector<QPoint> pixels = region.pixels(QSize(w, h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                // k runs from 0 to 10, so the values go from low (k = 0) to high (k = 10) in ten
                // equal steps.
                const int k = (x * 5 + y * 3 + c * 7) % 11;
                double v = low + (high - low) * k / 10.0;
                // Rounding first makes the expected value equal the stored one, because the cast
                // in putSample() cuts off fractions. For uint8, k = 3 gives 76.5, which is rounded
                // to 77 here but would be stored as 76.
                if (!isFloat)
                    v = std::round(v);
                // Most steps are not exact in single precision, so the expected value takes the
                // same loss as the stored sample.
                if (type == KLNImageSource::Float32)
                    v = double(float(v));
                // Inside the region this hits (3, 1), (2, 2), (1, 3) and (5, 3), so channel 1 has
                // 4 NaN and 11 counted values.
                if (isFloat && c == 1 && (x + y) % 4 == 0)
                    v = NAN;
                putSample(bytes, type, size_t((y * w + x) * channels + c), v);
                // The expected values are gathered row by row from pixels(), whose own result is
                // tested separately. The order matters further down, where the first entry is
                // taken to be pixel (1, 1).
                if (pixels.contains(QPoint(x, y)))
                    inRegion[size_t(c)].push_back(v);
            }
        }
    }
    const qsizetype bytesPerLine = qsizetype(w) * channels * KLNImageSource::sampleSize(type);
    KLNImageBufferSource source(bytes.data(), w, h, bytesPerLine, type, channels);
    QVERIFY(source.isValid());
    const QVector<Region::Statistics> all = region.statistics(source);
    QCOMPARE(all.size(), channels);
    for (int c = 0; c < channels; ++c)
        compareStatistics(all.at(c), byHand(inRegion[size_t(c)]));
    // Columns 1 to 5 of rows 1 to 3 are 15 pixels, and channel 0 gets no NaN in any type.
    QCOMPARE(all.at(0).count, qint64(15));
    QCOMPARE(all.at(1).nanCount > 0, isFloat);
    // The profile reads the same samples.
    const QVector<Region::ProfilePoint> profile =
        Region(Region::Line, Points{{1.5, 1.5}, {5.5, 1.5}}).profile(source);
    QCOMPARE(profile.size(), 5);
    QCOMPARE(profile.at(0).values.at(2), inRegion[2].at(0));
}

void tst_KLNImageRegion::pictureChannels()
{
    // A grey picture has one channel; a colour one red, green and blue, its
    // alpha left out; a 16-bit one counts in 16 bits.
    QImage grey(4, 3, QImage::Format_Grayscale8);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x)
            grey.scanLine(y)[x] = uchar(10 * x + y);
    }
    // Also used for the 2 x 1 pictures below, where it reaches past the edge and only the pixels
    // that exist count.
    const Region all(Region::Rectangle, Points{{0, 0}, {4, 3}});
    QVector<Region::Statistics> s = all.statistics(grey);
    QCOMPARE(s.size(), 1);
    compareStatistics(s.at(0), byHand({0, 10, 20, 30, 1, 11, 21, 31, 2, 12, 22, 32}));

    QImage colour(2, 1, QImage::Format_ARGB32);
    colour.setPixel(0, 0, qRgba(10, 20, 30, 255));
    // Half transparent on purpose: the colour must come back as 50, 60, 70 and not scaled by its
    // alpha.
    colour.setPixel(1, 0, qRgba(50, 60, 70, 128));
    s = all.statistics(colour);
    QCOMPARE(s.size(), 3);
    compareStatistics(s.at(0), byHand({10, 50}));
    compareStatistics(s.at(2), byHand({30, 70}));

    QImage deep(2, 1, QImage::Format_RGBA64);
    deep.setPixelColor(0, 0, QColor::fromRgba64(1000, 2000, 3000));
    // The 7 would vanish if the picture were brought down to 8 bits a channel on the way.
    deep.setPixelColor(1, 0, QColor::fromRgba64(65535, 0, 7));
    s = all.statistics(deep);
    QCOMPARE(s.size(), 3);
    compareStatistics(s.at(0), byHand({1000, 65535}));
    compareStatistics(s.at(2), byHand({3000, 7}));
    const QVector<Region::ProfilePoint> profile =
        Region(Region::Line, Points{{0.5, 0.5}, {1.5, 0.5}}).profile(deep);
    QCOMPARE(profile.size(), 2);
    QCOMPARE(profile.at(1).values, (QVector<double>{65535, 0, 7}));
}

void tst_KLNImageRegion::pixelsNotReadyAreLeftOut()
{
    PartialSource source;
    // Covers columns 1 to 6 and rows 1 to 5, so it meets columns and whole rows that are not
    // ready.
    const Region region(Region::Rectangle, Points{{1, 1}, {7, 6}});
    // Ready: columns 2, 4, 6 of rows 1 to 3.
    compareStatistics(region.statistics(source, 0),
                      byHand({21, 41, 61, 22, 42, 62, 23, 43, 63}));
    KLNImageRegionStatisticsJob job;
    // With a limit of 0 the region is too large to be counted inside start(), so the job takes its
    // asynchronous path.
    job.setSynchronousLimit(0);
    QSignalSpy finished(&job, &KLNImageRegionStatisticsJob::finished);
    job.start(region, &source);
    // wait() notices only signals emitted after it was called, so finished() has to arrive through
    // the event loop and not from within start().
    QVERIFY(finished.wait(20000));
    QVERIFY(sameStatistics(job.statistics(), region.statistics(source)));
}

void tst_KLNImageRegion::largeRegionOnThePool_data()
{
    QTest::addColumn<Region>("region");
    // The far x of 1197.5 is the middle of column 1197, which is therefore left out: 1194 columns
    // by 996 rows.
    QTest::newRow("rectangle of many bands")
        << Region(Region::Rectangle, Points{{3, 2}, {1197.5, 998}});
    // Begins 50 pixels left of the picture, so its rows are clipped as well as curved.
    QTest::newRow("ellipse") << Region(Region::Ellipse, Points{{-50, 10}, {1100, 990}});
    QTest::newRow("polyline") << Region(Region::Polyline, Points{{0, 0}, {1199, 999}, {0, 999}});
}

void tst_KLNImageRegion::largeRegionOnThePool()
{
    // A 1200 x 1000 uint16 source with NaN-free noise, and the same values as
    // a 16-bit grey picture: the pool's banded result is the calling
    // thread's, exactly.
    QFETCH(Region, region);
    const int w = 1200, h = 1000;
    QImage picture(w, h, QImage::Format_Grayscale16);
    // A fixed start value makes the noise the same in each run. The unsigned arithmetic wraps at
    // 32 bits, and the upper half is used because the low bits of such a generator repeat after
    // short periods.
    quint32 state = 12345;
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<quint16 *>(picture.scanLine(y));
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = quint16(state >> 16);
        }
    }
    // constBits() reads the picture's own rows without detaching them. The row length comes from
    // the picture too, since QImage may pad its rows.
    KLNImageBufferSource source(picture.constBits(), w, h, picture.bytesPerLine(),
                                KLNImageSource::UInt16, 1);
    const QVector<Region::Statistics> expected = region.statistics(source);
    QVERIFY(expected.at(0).count > 0);
    QVERIFY(sameStatistics(region.statistics(picture), expected));

    KLNImageRegionStatisticsJob job;
    job.setSynchronousLimit(0);
    QSignalSpy finished(&job, &KLNImageRegionStatisticsJob::finished);
    job.start(region, &source);
    // Even a quick run must still count as running here, because its end is reported only once the
    // event loop turns.
    QVERIFY(job.isRunning());
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!job.isRunning());
    QVERIFY(sameStatistics(job.statistics(), expected));
    QCOMPARE(job.region(), region);

    job.start(region, picture);
    QVERIFY(finished.wait(20000));
    QVERIFY(sameStatistics(job.statistics(), expected));

    // A run cancelled, and one replaced by the next: one finished(), the last run's.
    const Region small(Region::Rectangle, Points{{0, 0}, {2, 2}});
    job.start(region, &source);
    job.cancel();
    job.start(region, picture);
    // Back to the normal limit, so that the 4 pixels of the small region replace a pool run under
    // the settings a program would normally have.
    job.setSynchronousLimit(KLNImageRegionStatisticsJob::defaultSynchronousLimit);
    job.start(small, &source);
    // Drops the signals of the two completed runs above, so that the count below covers this
    // sequence alone.
    finished.clear();
    QVERIFY(finished.wait(20000));
    // Gives a late finished() of the cancelled or replaced runs time to show up before the signals
    // are counted.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
    QVERIFY(sameStatistics(job.statistics(), small.statistics(source)));
    // The source destroyed during the run: an empty result, not a read of
    // freed rows.
    job.setSynchronousLimit(0);
    // Uses the rows of the picture, which stays alive: only the source object itself disappears in
    // the middle of the run.
    auto *doomed = new KLNImageBufferSource(picture.constBits(), w, h, picture.bytesPerLine(),
                                           KLNImageSource::UInt16, 1);
    job.start(Region(Region::Rectangle, Points{{0, 0}, {1200, 1000}}), doomed);
    delete doomed;
    finished.clear();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(job.statistics().isEmpty());
    // Destroyed while its bands are being counted: it waits for them.
    {
        // There is no figure to compare: leaving the block destroys the job during its run, and
        // the test passes if that returns without a crash or a hang.
        KLNImageRegionStatisticsJob going;
        going.setSynchronousLimit(0);
        going.start(region, picture);
    }
}

void tst_KLNImageRegion::profileAlongALine()
{
    const std::vector<float> values = fixture();
    KLNImageBufferSource source(values.data(), 10, 10, 40, KLNImageSource::Float32, 1);
    const QVector<Region::ProfilePoint> profile =
        Region(Region::Line, Points{{0.5, 0.5}, {5.5, 2.5}}).profile(source);
    QCOMPARE(profile.size(), 6);
    // The values of pixels (0, 0), (1, 0), (2, 1), (3, 1), (4, 2) and (5, 2). The NaN stays in its
    // place, unlike in the statistics, so the distances of the points after it still fit.
    const double expected[] = {-2.5, 4.5, NAN, -0.5, -1.5, 5.5};
    double distance = 0;
    for (int i = 0; i < 6; ++i) {
        const Region::ProfilePoint &point = profile.at(i);
        // Distance adds up the steps between neighbouring pixels: 1 for a straight step, sqrt(2)
        // for a diagonal one. The whole line comes to 3 + 2 * sqrt(2), about 5.83, more than the
        // 5.39 between its ends.
        if (i > 0)
            distance += std::hypot(point.pixel.x() - profile.at(i - 1).pixel.x(),
                                   point.pixel.y() - profile.at(i - 1).pixel.y());
        QCOMPARE(point.distance, distance);
        QCOMPARE(point.values.size(), 1);
        // NaN equals nothing, itself included, so that point needs a test of its own.
        QVERIFY(point.values.at(0) == expected[i]
                || (std::isnan(expected[i]) && std::isnan(point.values.at(0))));
    }
    QCOMPARE(profile.at(2).pixel, QPoint(2, 1));
    const QString csv = Region::profileCsv(profile);
    QVERIFY(csv.startsWith(QStringLiteral("distance,x,y,value\n0,0,0,-2.5\n1,1,0,4.5\n")));
    // One header line and six points, each ended by a newline.
    QCOMPARE(csv.count(QLatin1Char('\n')), 7);
    QVERIFY(Region(Region::Rectangle, Points{{0, 0}, {2, 2}}).profile(source).isEmpty());
}

void tst_KLNImageRegion::jsonRoundTripAndCsv()
{
    const QVector<Region> regions{Region(Region::Rectangle, Points{{1, 2}, {3.5, 4}}),
                                  Region(Region::Ellipse, Points{{0, 0}, {6, 4}}),
                                  Region(Region::Line, Points{{0.25, 0.5}, {9, 9}}),
                                  Region(Region::Polyline, Points{{0, 0}, {1, 1}, {2, 0}}),
                                  Region(Region::Points, Points{{3, 3}})};
    const QByteArray json = Region::toJsonDocument(regions);
    QVERIFY(json.contains("\"polyline\""));
    // Starts with old text to show that a successful read clears the message.
    QString error = QStringLiteral("stale");
    QCOMPARE(Region::fromJsonDocument(json, &error), regions);
    QVERIFY(error.isEmpty());
    // Each document is refused as a whole: in the fourth the first region is good, yet the result
    // must be empty. The messages count regions and points from 0, and only the part given here
    // has to appear in them.
    const std::pair<const char *, const char *> refused[] = {
        {"{", "not JSON"},
        {"{}", "not an array"},
        {"[3]", "region 0: not an object"},
        {R"([{"shape": "rectangle", "points": [[0, 0], [1, 1]]}, {"shape": "circle", "points": [[0, 0]]}])",
         "region 1: \"shape\""},
        {R"([{"shape": "line", "points": [[0, 0]]}])", "line with 1 points"},
        {R"([{"shape": "points", "points": [[0, "a"]]}])", "point 0"},
        {R"([{"shape": "polyline", "points": [[0, 0], [1, 1, 2]]}])", "point 1"},
        {R"([{"shape": "line", "points": {"x": 1}}])", "\"points\""},
    };
    for (const auto &[bad, reason] : refused) {
        QVERIFY(Region::fromJsonDocument(QByteArray(bad), &error).isEmpty());
        QVERIFY2(error.contains(QLatin1String(reason)), qPrintable(error));
    }
    // The figures of the two values 1 and 3. nanCount is not set, so the 0 in the text also checks
    // its default.
    Region::Statistics s;
    s.count = 2;
    s.min = 1;
    s.max = 3;
    s.mean = 2;
    s.std = std::sqrt(2.0);
    s.sum = 4;
    QCOMPARE(Region::statisticsCsv({s}),
             QStringLiteral("count,nan_count,min,max,mean,std,sum\n2,0,1,3,2,%1,4\n")
                 .arg(QString::number(std::sqrt(2.0), 'g', 17)));
}

void tst_KLNImageRegion::drawMoveAndEditWithTheMouse()
{
    KLNImage view;
    view.resize(200, 200);
    // Without centring, the image's corner lies at the widget's corner, so at 2:1 a widget
    // position is just twice the image position.
    view.setCenterCoordinate(false);
    view.setZoomIn(2);
    KLNImageRegionTool tool;
    tool.setView(&view);
    QSignalSpy finished(&tool, &KLNImageRegionTool::regionFinished);
    QSignalSpy pressed(&view, &KLNImage::mousePressed);

    // A drag at 2:1 from widget (20, 10) to (60, 50): image (10, 5) to (30, 25).
    tool.setDrawingShape(Region::Rectangle);
    dragOn(&view, QPointF(20, 10), QPointF(60, 50));
    QCOMPARE(tool.regions().size(), 1);
    QCOMPARE(tool.regions().at(0), Region(Region::Rectangle, Points{{10, 5}, {30, 25}}));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(tool.currentIndex(), 0);
    // The tool took the presses it drew with.
    QCOMPARE(pressed.count(), 0);

    // Editing: a drag from inside moves the region, one from a corner moves
    // the corner.
    tool.setDrawingShape(KLNImageRegionTool::NoShape);
    // From image (20, 15) to (25, 20): both corners move by 5, and the size stays the same.
    dragOn(&view, QPointF(40, 30), QPointF(50, 40));
    QCOMPARE(tool.regions().at(0), Region(Region::Rectangle, Points{{15, 10}, {35, 30}}));
    // The corner (35, 30) lies at widget (70, 60), so the press misses it by one pixel each way
    // and still takes hold of it. The corner then lands on the pointer, at (100, 100) / 2, without
    // keeping that small offset.
    dragOn(&view, QPointF(71, 59), QPointF(100, 100));
    QCOMPARE(tool.regions().at(0), Region(Region::Rectangle, Points{{15, 10}, {50, 50}}));
    // A press beside every region is the view's.
    sendMouse(&view, QEvent::MouseButtonPress, QPointF(150, 190));
    sendMouse(&view, QEvent::MouseButtonRelease, QPointF(150, 190), Qt::NoButton);
    // The total since the start is 1, so the presses of the two editing drags did not reach the
    // view either.
    QCOMPARE(pressed.count(), 1);

    // The region is drawn on the frame: its top edge at frame y 20.
    view.show();
    // The window has to be on screen before its frame is grabbed.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QImage frame = view.grab().toImage();
    // The region now spans (30, 20) to (100, 100) in the widget, so (60, 20) is on its outline and
    // (60, 40) inside it, where the background must show through unfilled. pixel() counts device
    // pixels, which match widget positions at a device pixel ratio of 1.
    QCOMPARE(QColor(frame.pixel(60, 20)), QColor(Qt::yellow));
    QCOMPARE(QColor(frame.pixel(60, 40)), QColor(Qt::white));
}

void tst_KLNImageRegion::polylineAndPointsByClicks()
{
    KLNImage view;
    view.resize(100, 100);
    view.setCenterCoordinate(false);
    KLNImageRegionTool tool;
    tool.setView(&view);
    QSignalSpy finished(&tool, &KLNImageRegionTool::regionFinished);
    tool.setDrawingShape(Region::Polyline);
    for (const QPointF p : {QPointF(10, 10), QPointF(30, 10)}) {
        sendMouse(&view, QEvent::MouseButtonPress, p);
        sendMouse(&view, QEvent::MouseButtonRelease, p, Qt::NoButton);
    }
    // No button is held: the pointer only hovers between clicks, and this must not add a vertex.
    sendMouse(&view, QEvent::MouseMove, QPointF(30, 40), Qt::NoButton);
    // A double click: press, release, double click, release.
    sendMouse(&view, QEvent::MouseButtonPress, QPointF(30, 40));
    sendMouse(&view, QEvent::MouseButtonRelease, QPointF(30, 40), Qt::NoButton);
    // The first press of the pair has already set the vertex (30, 40). The double click ends the
    // polyline and must not add the same vertex again.
    sendMouse(&view, QEvent::MouseButtonDblClick, QPointF(30, 40));
    sendMouse(&view, QEvent::MouseButtonRelease, QPointF(30, 40), Qt::NoButton);
    QCOMPARE(tool.regions().size(), 1);
    QCOMPARE(tool.regions().at(0), Region(Region::Polyline, Points{{10, 10}, {30, 10}, {30, 40}}));
    QCOMPARE(finished.count(), 1);

    tool.setDrawingShape(Region::Points);
    // Clicks in this mode gather in one region: two clicks make the list longer by one, not by
    // two.
    for (const QPointF p : {QPointF(5, 6), QPointF(7, 8)}) {
        sendMouse(&view, QEvent::MouseButtonPress, p);
        sendMouse(&view, QEvent::MouseButtonRelease, p, Qt::NoButton);
    }
    QCOMPARE(tool.regions().size(), 2);
    QCOMPARE(tool.regions().at(1), Region(Region::Points, Points{{5, 6}, {7, 8}}));
    // The points region moves up from index 1 to 0, and the current index has to follow it.
    tool.removeRegion(0);
    QCOMPARE(tool.regions().size(), 1);
    QCOMPARE(tool.currentIndex(), 0);
    // Delete removes the current region; with none left, the key is the view's.
    QSignalSpy removed(&tool, &KLNImageRegionTool::regionRemoved);
    int keys = 0;
    connect(&view, &KLNImage::keyPressed, this, [&keys] { ++keys; });
    // The drawing shape is still Points, so Delete has to work while a shape is being drawn and
    // not just when editing.
    QTest::keyClick(&view, Qt::Key_Delete);
    QVERIFY(tool.regions().isEmpty());
    QCOMPARE(removed.count(), 1);
    QCOMPARE(keys, 0);
    QTest::keyClick(&view, Qt::Key_Delete);
    QCOMPARE(keys, 1);
}

// Supplies main() with the application object that the widgets here need. The include below it is
// required because a class with Q_OBJECT is defined in a .cpp file, so its generated code has to
// be compiled along with it.
QTEST_MAIN(tst_KLNImageRegion)
#include "tst_klnimageregion.moc"
