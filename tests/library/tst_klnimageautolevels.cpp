// SPDX-License-Identifier: BSD-3-Clause
#include <klnimage.h>
#include <klnimageautolevels.h>
#include <klnimagesource.h>

#include <QByteArray>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Type = KLNImageSource::SampleType;
// Tests KLNImageAutoLevels in two ways: the static percentiles() is checked against tabulated
// figures, and runs begun with start() are checked through their finished() signal. The helpers
// below turn a formula into raw sample bytes, which a KLNImageBufferSource then presents as a
// picture. A run's result comes through the event loop, so a test attaches its signal spy first,
// then starts, waits, and only then reads the levels. Pictures and sources are locals declared
// ahead of the levels object that reads them, so they outlive it.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();
// The order matters: the rows of expected figures in percentilesAsNumPy_data() are matched to
// these percentages by position.
const QVector<double> percents{0, 0.1, 25, 50, 99.9, 100};

// The 7 x 5 fixture: pixel i of channel c holds ((37 i + 11 c) mod 101),
// spread over each type's range; the float pictures hold NaN at pixels 3
// and 17 and an infinity (+ in float32, - in float64) at 20 or 30.
double fixtureValue(Type type, int i, int c)
{
    // 37 and 101 share no factor, so the 35 pixels of a channel hold 35 different bases, in
    // scrambled order. Pixel 30 of channel 0 gives 1110 mod 101 = 100, the largest.
    const double base = (i * 37 + c * 11) % 101;
    switch (type) {
    case KLNImageSource::UInt8:
        return base * 2;
    case KLNImageSource::Int8:
        return base - 50;
    case KLNImageSource::UInt16:
        return base * 600 + 7;
    case KLNImageSource::Int16:
        return base * 600 - 30000;
    case KLNImageSource::UInt32:
        // The base is a double, so the product can't overflow an int. The largest sample, 100 *
        // 40000000 + 3 = 4000000003, still fits 32 unsigned bits but not 32 signed ones.
        return base * 40000000 + 3;
    case KLNImageSource::Int32:
        return base * 40000000 - 2000000000;
    case KLNImageSource::Float32:
        if (i == 3 || i == 17)
            return notANumber;
        // Rounded to float here, so that put<float>() stores exactly this value. That is why the
        // float32 figures expected below look like 0.7300000190734863 and not 0.73.
        return i == 20 ? infinity : double(float(base * 0.37 - 10));
    case KLNImageSource::Float64:
        if (i == 3 || i == 17)
            return notANumber;
        // Pixel 30 holds the largest base of channel 0, so the infinity takes its place and the
        // greatest finite value comes from base 97: 97 * 0.37 - 10 = 25.89.
        return i == 30 ? -infinity : base * 0.37 - 10;
    }
    // Reached only by a type that none of the cases names.
    return 0;
}

// Writes one sample in the machine's own byte order. The index counts samples, not bytes, and T
// must be the type the array was sized for, or the write lands in the wrong place. Copying with
// memcpy asks no alignment of the byte array.
template<typename T>
void put(QByteArray &bytes, int index, double value)
{
    const T sample = T(value);
    std::memcpy(bytes.data() + index * int(sizeof(T)), &sample, sizeof(T));
}

// Lays the picture out row after row with no padding and with the channels of a pixel side by
// side. With 3 channels, channel 1 of pixel 2 is sample 2 * 3 + 1 = 7. Readers must therefore use
// a stride of 7 * channels * sample size.
QByteArray fixture(Type type, int channels)
{
    QByteArray bytes(35 * channels * KLNImageSource::sampleSize(type), '\0');
    for (int i = 0; i < 35; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double v = fixtureValue(type, i, c);
            const int index = i * channels + c;
            switch (type) {
            case KLNImageSource::UInt8: put<quint8>(bytes, index, v); break;
            case KLNImageSource::Int8: put<qint8>(bytes, index, v); break;
            case KLNImageSource::UInt16: put<quint16>(bytes, index, v); break;
            case KLNImageSource::Int16: put<qint16>(bytes, index, v); break;
            case KLNImageSource::UInt32: put<quint32>(bytes, index, v); break;
            case KLNImageSource::Int32: put<qint32>(bytes, index, v); break;
            case KLNImageSource::Float32: put<float>(bytes, index, v); break;
            case KLNImageSource::Float64: put<double>(bytes, index, v); break;
            }
        }
    }
    return bytes;
}

// Compares by relative error, since the interpolated figures may differ in their last digits. The
// equality test comes first for zeros: the tolerance shrinks with the values, so nothing but zero
// is near zero. A NaN on either side gives false.
bool near(double a, double b)
{
    return a == b || std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b));
}

} // namespace

// Lets the enum travel in a QVariant, which the "type" column and its QFETCH need. The macro has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(KLNImageSource::SampleType)

class tst_KLNImageAutoLevels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with its table by name: the slot ending in _data runs first, then the
    // test runs once for each row. Renaming one without the other parts them.
    void percentilesAsNumPy_data();
    void percentilesAsNumPy();
    void largePicturesAreSampledOnAGrid();
    void picturesGiveTheirChannels_data();
    void picturesGiveTheirChannels();
    void startFindsLevelsOnThePoolAndSetsThem();
    void aNewStartDropsTheRunBefore();
    void destroyingWhileRunningWaitsForTheWorker();
};

void tst_KLNImageAutoLevels::percentilesAsNumPy_data()
{
    // Figures from numpy.percentile() of the fixture's finite values as
    // float64 (NumPy 1.24, default method), at 0, 0.1, 25, 50, 99.9, 100.
    QTest::addColumn<Type>("type");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QVector<QVector<double>>>("expected");
    // A percentile p of n sorted values lies at position p / 100 * (n - 1), between neighbours in
    // proportion. For 0.1 % of 35 values that is 0.034; the two smallest samples are 0 and 6, so
    // the figure is 0.034 * 6 = 0.204.
    QTest::newRow("uint8") << KLNImageSource::UInt8 << 1
                           << QVector<QVector<double>>{{0.0, 0.20400000000000001, 49.0, 94.0,
                                                        199.796, 200.0}};
    QTest::newRow("int8") << KLNImageSource::Int8 << 1
                          << QVector<QVector<double>>{{-50.0, -49.898, -25.5, -3.0, 49.898,
                                                       50.0}};
    QTest::newRow("uint16") << KLNImageSource::UInt16 << 1
                            << QVector<QVector<double>>{{7.0, 68.2, 14707.0, 28207.0, 59945.8,
                                                         60007.0}};
    QTest::newRow("int16") << KLNImageSource::Int16 << 1
                           << QVector<QVector<double>>{{-30000.0, -29938.8, -15300.0, -1800.0,
                                                        29938.800000000003, 30000.0}};
    QTest::newRow("uint32") << KLNImageSource::UInt32 << 1
                            << QVector<QVector<double>>{{3.0, 4080003.0000000005, 980000003.0,
                                                         1880000003.0, 3995920003.0,
                                                         4000000003.0}};
    QTest::newRow("int32") << KLNImageSource::Int32 << 1
                           << QVector<QVector<double>>{{-2000000000.0, -1995920000.0,
                                                        -1020000000.0, -120000000.0,
                                                        1995920000.0000002, 2000000000.0}};
    // Two NaNs and one infinity leave 32 values, so positions are counted over 31 steps, not 34.
    // Counting the left-out pixels in would shift every figure between the ends.
    QTest::newRow("float32 with NaN and +inf")
        << KLNImageSource::Float32 << 1
        << QVector<QVector<double>>{{-10.0, -9.965590010643005, 0.7300000190734863,
                                     9.054999828338623, 26.965589981079106, 27.0}};
    QTest::newRow("float64 with NaN and -inf")
        << KLNImageSource::Float64 << 1
        << QVector<QVector<double>>{{-10.0, -9.96559, 0.7299999999999995, 7.945,
                                     25.855590000000007, 25.89}};
    // The channels share the formula but start 11 apart, so their figures differ and a mix-up of
    // channels shows.
    QTest::newRow("uint16 RGB, each channel its own")
        << KLNImageSource::UInt16 << 3
        << QVector<QVector<double>>{{7.0, 68.2, 14707.0, 28207.0, 59945.8, 60007.0},
                                    {7.0, 88.60000000000001, 13507.0, 28807.0, 58745.8, 58807.0},
                                    {607.0, 688.6, 15907.0, 31207.0, 59345.8, 59407.0}};
}

void tst_KLNImageAutoLevels::percentilesAsNumPy()
{
    QFETCH(Type, type);
    QFETCH(int, channels);
    QFETCH(QVector<QVector<double>>, expected);
    const QByteArray bytes = fixture(type, channels);
    KLNImageBufferSource source(bytes.constData(), 7, 5,
                                7 * channels * KLNImageSource::sampleSize(type), type, channels);
    QVERIFY(source.isValid());
    for (int c = 0; c < channels; ++c) {
        // Runs on the calling thread and returns one figure for each percentage asked, in the same
        // order.
        const QVector<double> found = KLNImageAutoLevels::percentiles(source, c, percents);
        QCOMPARE(found.size(), percents.size());
        for (int i = 0; i < percents.size(); ++i)
            QVERIFY2(near(found.at(i), expected.at(c).at(i)),
                     qPrintable(QStringLiteral("channel %1 at %2%: %3, not %4")
                                    .arg(c).arg(percents.at(i))
                                    .arg(found.at(i), 0, 'g', 17)
                                    .arg(expected.at(c).at(i), 0, 'g', 17)));
    }
    // No such channel, and a picture without finite values, give NaN.
    QVERIFY(std::isnan(KLNImageAutoLevels::percentiles(source, channels, {50}).at(0)));
    const float nothing[2] = {float(notANumber), float(infinity)};
    // One row of two floats, hence a stride of 8 bytes.
    KLNImageBufferSource empty(nothing, 2, 1, 8, KLNImageSource::Float32, 1);
    QVERIFY(std::isnan(KLNImageAutoLevels::percentiles(empty, 0, {50}).at(0)));
}

// Compares the sampled percentiles with those of a second picture made of just the pixels the grid
// should hit. Then it checks that a run reports how many pixels it counted and whether that was
// all of them.
void tst_KLNImageAutoLevels::largePicturesAreSampledOnAGrid()
{
    // 3000 x 1000 pixels counted from at most 2^20: every second pixel of
    // every second row, and nothing else.
    const int width = 3000;
    const int height = 1000;
    QByteArray bytes(width * height, '\0');
    QByteArray grid;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const char v = char((x * 7 + y * 13 + (x * y) % 17) % 256);
            bytes[y * width + x] = v;
            // The grid starts at pixel (0, 0), so the even columns of the even rows are kept: 1500
            // * 500 = 750000 samples, below 2^20 = 1048576, where all 3000000 would be above it.
            if (x % 2 == 0 && y % 2 == 0)
                grid.append(v);
        }
    }
    KLNImageBufferSource source(bytes.constData(), width, height, width, KLNImageSource::UInt8, 1);
    KLNImageBufferSource gridSource(grid.constData(), width / 2, height / 2, width / 2,
                                    KLNImageSource::UInt8, 1);
    const QVector<double> sampled = KLNImageAutoLevels::percentiles(source, 0, percents);
    QCOMPARE(sampled, KLNImageAutoLevels::percentiles(gridSource, 0, percents));

    KLNImageAutoLevels levels;
    QSignalSpy finished(&levels, &KLNImageAutoLevels::finished);
    levels.start(&source);
    QVERIFY(finished.wait());
    QCOMPARE(levels.sampleCount(), qint64(width / 2) * (height / 2));
    QVERIFY(!levels.isExact());
    // No percentage was set, so this also pins the default low one at 0.1.
    QCOMPARE(levels.low(), KLNImageAutoLevels::percentiles(source, 0, {0.1}).at(0));
    // A limit equal to the pixel count is enough for every pixel to be counted, which makes the
    // next run exact.
    levels.setMaximumSamples(qint64(width) * height);
    levels.start(&source);
    QVERIFY(finished.wait());
    QVERIFY(levels.isExact());
    QCOMPARE(levels.sampleCount(), qint64(width) * height);
}

void tst_KLNImageAutoLevels::picturesGiveTheirChannels_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("scale");
    QTest::newRow("grey 8") << QImage::Format_Grayscale8 << 1 << 1.0;
    // A full 8-bit value widens to 16 bits by 257, as 255 * 257 = 65535, so the 16-bit formats
    // expect the same figures times 257.
    QTest::newRow("grey 16") << QImage::Format_Grayscale16 << 1 << 257.0;
    QTest::newRow("RGB32") << QImage::Format_RGB32 << 3 << 1.0;
    QTest::newRow("RGB888, converted row by row") << QImage::Format_RGB888 << 3 << 1.0;
    // Alpha is not counted as a channel: four are stored, three expected.
    QTest::newRow("RGBA64") << QImage::Format_RGBA64 << 3 << 257.0;
}

void tst_KLNImageAutoLevels::picturesGiveTheirChannels()
{
    QFETCH(QImage::Format, format);
    QFETCH(int, channels);
    QFETCH(double, scale);
    // Red runs 0..99 along the rows, green 100..199 down the columns, blue
    // stays 7: the same figures in 8 and in 16 bits (times 257).
    QImage picture(100, 100, QImage::Format_RGB32);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x)
            picture.setPixel(x, y, qRgb(x, 100 + y, 7));
    }
    QImage image = picture.convertToFormat(format);
    // Grey pictures are written in their own format: converting colours to
    // grey is not exact in every Qt.
    if (channels == 1) {
        image = QImage(100, 100, format);
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
                if (format == QImage::Format_Grayscale8)
                    image.scanLine(y)[x] = uchar(x);
                else
                    reinterpret_cast<quint16 *>(image.scanLine(y))[x] = quint16(x * 257);
            }
        }
    }
    KLNImageAutoLevels levels;
    levels.setLowPercent(0);
    // With 0 and 50 the levels are the minimum and the median, which can be worked out by hand.
    // Red holds each of 0 to 99 a hundred times, so the median position 4999.5 falls between 49
    // and 50 and gives 49.5.
    levels.setHighPercent(50);
    QSignalSpy finished(&levels, &KLNImageAutoLevels::finished);
    levels.start(image);
    // Holds however fast the worker is, because the result can't arrive before the event loop
    // turns.
    QVERIFY(levels.isRunning());
    QVERIFY(finished.wait());
    QVERIFY(!levels.isRunning());
    QCOMPARE(levels.channelCount(), channels);
    QCOMPARE(levels.low(0), 0.0);
    QCOMPARE(levels.high(0), 49.5 * scale);
    if (channels == 3) {
        QCOMPARE(levels.low(1), 100.0 * scale);
        QCOMPARE(levels.high(1), 149.5 * scale);
        QCOMPARE(levels.low(2), 7.0 * scale);
        QCOMPARE(levels.high(2), 7.0 * scale);
    }
    // The direct call must agree with the run. The parentheses around the vector keep the macro
    // from splitting it at its comma.
    QCOMPARE(KLNImageAutoLevels::percentiles(image, 0, {0, 50}),
             (QVector<double>{0.0, 49.5 * scale}));
}

void tst_KLNImageAutoLevels::startFindsLevelsOnThePoolAndSetsThem()
{
    const QByteArray bytes = fixture(KLNImageSource::UInt16, 3);
    // The stride is 7 pixels * 3 channels * 2 bytes = 42.
    KLNImageBufferSource source(bytes.constData(), 7, 5, 42, KLNImageSource::UInt16, 3);
    KLNImage view;
    view.resize(7, 5);
    view.setCenterCoordinate(false);
    view.setSource(&source);
    // Drawn before any levels are applied, to show later that applying them changes what the view
    // paints.
    const QImage before = view.grab().toImage();

    KLNImageAutoLevels levels;
    // Before a first run there is nothing to apply, and applyTo() says so by returning false.
    QVERIFY(!levels.applyTo(&view));
    QSignalSpy finished(&levels, &KLNImageAutoLevels::finished);
    levels.start(&source);
    QVERIFY(finished.wait());
    QCOMPARE(levels.channelCount(), 3);
    QVERIFY(levels.isExact());
    QCOMPARE(levels.sampleCount(), qint64(35));
    QVERIFY(near(levels.low(1), 88.60000000000001));
    QVERIFY(near(levels.high(2), 59345.8));
    // Channels count from 0, so 3 is one past the last and gives NaN, as percentiles() does.
    QVERIFY(std::isnan(levels.low(3)));
    QVERIFY(levels.applyTo(&view));
    for (int c = 0; c < 3; ++c) {
        QCOMPARE(view.lowLevel(c), levels.low(c));
        QCOMPARE(view.highLevel(c), levels.high(c));
    }
    QVERIFY(view.grab().toImage() != before);

    // A flat picture gets levels half a unit apart, an empty one none.
    const quint16 flat[4] = {500, 500, 500, 500};
    KLNImageBufferSource flatSource(flat, 2, 2, 4, KLNImageSource::UInt16, 1);
    levels.start(&flatSource);
    QVERIFY(finished.wait());
    QVERIFY(levels.applyTo(&view));
    // Both percentiles are 500, so the view gets 500 - 0.5 and 500 + 0.5, which keeps the low
    // level below the high one.
    QCOMPARE(view.lowLevel(0), 499.5);
    QCOMPARE(view.highLevel(0), 500.5);
    // The cast names the overload that takes a source. A null source still ends in finished(), and
    // not inside start(): wait() counts only signals that come while it waits.
    levels.start(static_cast<const KLNImageSource *>(nullptr));
    QVERIFY(finished.wait());
    QCOMPARE(levels.channelCount(), 0);
    // The empty run has replaced the flat picture's levels, so there is again nothing to apply.
    QVERIFY(!levels.applyTo(&view));
}

void tst_KLNImageAutoLevels::aNewStartDropsTheRunBefore()
{
    const quint8 dark[4] = {1, 2, 3, 4};
    const quint8 bright[4] = {200, 201, 202, 203};
    KLNImageBufferSource first(dark, 2, 2, 2, KLNImageSource::UInt8, 1);
    KLNImageBufferSource second(bright, 2, 2, 2, KLNImageSource::UInt8, 1);
    KLNImageAutoLevels levels;
    QSignalSpy finished(&levels, &KLNImageAutoLevels::finished);
    levels.start(&first);
    levels.start(&second);
    QVERIFY(finished.wait());
    // Time for a dropped run's result to come, were it to.
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    // Four values put 0.1 % at position 0.003, so the second picture gives 200 + 0.003 * (201 -
    // 200) = 200.003. The dropped first one would have given 1.003.
    QCOMPARE(levels.low(), 200.003);

    levels.start(&first);
    levels.cancel();
    QVERIFY(!levels.isRunning());
    // Time for a dropped run's result to come, were it to.
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    // A cancelled run leaves the levels of the last finished one in place.
    QCOMPARE(levels.low(), 200.003);
}

// Has no checks of its own: it passes if deleting the object in mid-run neither crashes nor hangs.
// Twenty rounds give the deletion a chance to meet the worker at different stages.
void tst_KLNImageAutoLevels::destroyingWhileRunningWaitsForTheWorker()
{
    QImage large(2000, 2000, QImage::Format_RGB888);
    large.fill(Qt::darkCyan);
    for (int i = 0; i < 20; ++i) {
        auto *levels = new KLNImageAutoLevels;
        levels->start(large);
        delete levels;
    }
    // The calls the workers posted went with their receivers.
    QCoreApplication::processEvents();
}

// Supplies main() with the application object that the event loop and the view need. The moc file
// is included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(tst_KLNImageAutoLevels)
#include "tst_klnimageautolevels.moc"
