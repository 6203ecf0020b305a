// SPDX-License-Identifier: BSD-3-Clause
#include <klnimage.h>
#include <klnimagehistogram.h>
#include <klnimagesource.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <vector>

namespace {

// The grey a frame shows for v under the levels low, high (gamma 1).
int displayed(double v, double low, double high)
{
    if (v <= low)
        return 0;
    if (v >= high)
        return 255;
    return int((v - low) * (255 / (high - low)) + 0.5);
}

} // namespace

class tst_KLNImageHistogram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countsInTheSamplesOwnValues();
    void draggingAMarkerSetsTheViewsLevels_data();
    void draggingAMarkerSetsTheViewsLevels();
    void colourChannelsHaveTheirOwnLevels();
    void followsTheViewsSourceAndLevels();
};

void tst_KLNImageHistogram::countsInTheSamplesOwnValues()
{
    // 100 values 1000..1099 of uint16, value 1000 + i held i + 1 times.
    std::vector<quint16> samples;
    for (int i = 0; i < 100; ++i)
        samples.insert(samples.end(), size_t(i + 1), quint16(1000 + i));
    KLNImageBufferSource source(samples.data(), int(samples.size()), 1,
                                qsizetype(samples.size() * 2), KLNImageSource::UInt16, 1);
    KLNImage view;
    view.setSource(&source);
    KLNImageHistogram histogram;
    QSignalSpy counted(&histogram, &KLNImageHistogram::countsChanged);
    histogram.setView(&view);
    QCOMPARE(counted.count(), 1);
    QCOMPARE(histogram.minimum(), 1000.0);
    QCOMPARE(histogram.maximum(), 1099.0);
    // A narrower range than the bins: one bin per value.
    QVector<qint64> expected;
    for (int i = 0; i < 100; ++i)
        expected << i + 1;
    QCOMPARE(histogram.counts(), expected);
    histogram.setBinCount(10);
    QCOMPARE(histogram.counts().size(), 10);
    QCOMPARE(histogram.counts().at(0), qint64(1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10));
    // Until the view has levels of its own, the markers are the type's range.
    QCOMPARE(histogram.lowLevel(), 0.0);
    QCOMPARE(histogram.highLevel(), 65535.0);

    // NaN is left out of a float source's counts.
    const float floats[4] = {0.5f, NAN, 2.5f, 1.0f};
    KLNImageBufferSource floatSource(floats, 4, 1, 16, KLNImageSource::Float32, 1);
    view.setSource(&floatSource);
    histogram.recount();
    QCOMPARE(histogram.minimum(), 0.5);
    QCOMPARE(histogram.maximum(), 2.5);
    qint64 total = 0;
    for (qint64 c : histogram.counts())
        total += c;
    QCOMPARE(total, qint64(3));
}

void tst_KLNImageHistogram::draggingAMarkerSetsTheViewsLevels_data()
{
    QTest::addColumn<bool>("lowMarker");
    QTest::addColumn<int>("toValue");
    QTest::newRow("low marker to 1000") << true << 1000;
    QTest::newRow("high marker to 3000") << false << 3000;
}

void tst_KLNImageHistogram::draggingAMarkerSetsTheViewsLevels()
{
    QFETCH(bool, lowMarker);
    QFETCH(int, toValue);
    // A 64 x 64 uint16 ramp 0..4095, shown 1:1 at the view's corner.
    std::vector<quint16> samples(64 * 64);
    for (int i = 0; i < 64 * 64; ++i)
        samples[size_t(i)] = quint16(i);
    KLNImageBufferSource source(samples.data(), 64, 64, 128, KLNImageSource::UInt16, 1);
    QWidget window;
    KLNImage view(&window);
    view.setGeometry(0, 0, 64, 64);
    view.setCenterCoordinate(false);
    view.setSource(&source);
    view.setLevels(0, 4095);
    KLNImageHistogram histogram(&window);
    histogram.setGeometry(0, 70, 4096 / 16 + 8 + 1, 100);
    histogram.setView(&view);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(histogram.minimum(), 0.0);
    QCOMPARE(histogram.maximum(), 4095.0);
    const QImage before = view.grab().toImage();

    QSignalSpy changes(&histogram, &KLNImageHistogram::levelsChanged);
    const int from = histogram.positionOf(lowMarker ? 0 : 4095);
    const int to = histogram.positionOf(toValue);
    const double reached = histogram.valueAt(to);
    QTest::mousePress(&histogram, Qt::LeftButton, Qt::NoModifier, QPoint(from, 50));
    QTest::mouseMove(&histogram, QPoint((from + to) / 2, 50));
    QTest::mouseMove(&histogram, QPoint(to, 50));
    QTest::mouseRelease(&histogram, Qt::LeftButton, Qt::NoModifier, QPoint(to, 50));
    // Qt 5's QTest may move the cursor without a move event: the press and
    // the release report the levels at least.
    QVERIFY(changes.count() >= 2);
    const double low = lowMarker ? reached : 0.0;
    const double high = lowMarker ? 4095.0 : reached;
    QCOMPARE(view.lowLevel(0), low);
    QCOMPARE(view.highLevel(0), high);
    QCOMPARE(changes.constLast().at(0).toDouble(), low);
    QCOMPARE(changes.constLast().at(1).toDouble(), high);
    QCOMPARE(histogram.lowLevel(), low);
    QCOMPARE(histogram.highLevel(), high);

    // The frame shows the samples under the new levels.
    const QImage after = view.grab().toImage();
    QVERIFY(after != before);
    for (const int i : {0, 500, 999, 1000, 1001, 2048, 2999, 3000, 4095}) {
        const int expected = displayed(i, low, high);
        QCOMPARE(qRed(after.pixel(i % 64, i / 64)), expected);
    }
}

void tst_KLNImageHistogram::colourChannelsHaveTheirOwnLevels()
{
    // Red 0..255 across, green 100 everywhere, blue 0.
    std::vector<quint8> samples(256 * 3);
    for (int x = 0; x < 256; ++x) {
        samples[size_t(x) * 3] = quint8(x);
        samples[size_t(x) * 3 + 1] = 100;
    }
    KLNImageBufferSource source(samples.data(), 256, 1, 768, KLNImageSource::UInt8, 3);
    KLNImage view;
    view.setSource(&source);
    KLNImageHistogram histogram;
    histogram.resize(300, 100);
    histogram.setView(&view);
    QCOMPARE(histogram.maximum(), 255.0);
    histogram.setChannel(1);
    QCOMPARE(histogram.minimum(), 100.0);
    QCOMPARE(histogram.counts(), QVector<qint64>{256});
    histogram.setChannel(0);
    histogram.show();
    QVERIFY(QTest::qWaitForWindowExposed(&histogram));
    QTest::mouseClick(&histogram, Qt::LeftButton, Qt::NoModifier,
                      QPoint(histogram.positionOf(40), 50));
    QCOMPARE(view.lowLevel(0), histogram.valueAt(histogram.positionOf(40)));
    // The other channels keep their levels.
    QVERIFY(std::isnan(view.lowLevel(1)));
    QVERIFY(std::isnan(view.lowLevel(2)));
}

void tst_KLNImageHistogram::followsTheViewsSourceAndLevels()
{
    std::vector<quint8> first(16, 10);
    std::vector<quint8> second(16, 200);
    second[0] = 50;
    KLNImageBufferSource a(first.data(), 4, 4, 4, KLNImageSource::UInt8, 1);
    KLNImageBufferSource b(second.data(), 4, 4, 4, KLNImageSource::UInt8, 1);
    KLNImage view;
    view.resize(20, 20);
    view.setSource(&a);
    KLNImageHistogram histogram;
    histogram.setView(&view);
    QCOMPARE(histogram.maximum(), 10.0);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // A new source is counted by the view's next frame...
    view.setSource(&b);
    QTRY_COMPARE(histogram.minimum(), 50.0);
    // ...new samples once the source says so...
    second[0] = 20;
    b.setData(second.data());
    QTRY_COMPARE(histogram.minimum(), 20.0);
    // ...and levels set elsewhere are the markers.
    view.setLevels(30, 60);
    QCOMPARE(histogram.lowLevel(), 30.0);
    QCOMPARE(histogram.highLevel(), 60.0);
    // A view that goes leaves no histogram.
    {
        KLNImage other;
        other.setSource(&a);
        histogram.setView(&other);
        QCOMPARE(histogram.maximum(), 10.0);
    }
    QVERIFY(!histogram.view());
    QVERIFY(histogram.counts().isEmpty());
}

QTEST_MAIN(tst_KLNImageHistogram)
#include "tst_klnimagehistogram.moc"
