// SPDX-License-Identifier: BSD-3-Clause
#include "histogramview.h"
#include "overviewmap.h"
#include "profileplot.h"
#include "statisticspanel.h"

#include <QtTest>

namespace {

// 0..999 once each, as uint16.
Measurement::Histogram rampHistogram()
{
    // One row of a single channel, set sample by sample. The bytes are appended in the machine's
    // own order, two for each value, so samples holds 2000 bytes for the 1000 pixels.
    SamplePlane plane;
    plane.width = 1000;
    plane.height = 1;
    plane.type = SampleType::UInt16;
    for (quint16 value = 0; value < 1000; ++value)
        plane.samples.append(reinterpret_cast<const char *>(&value), 2);
    return Measurement::histogram(plane, 0);
}

} // namespace

// Each test builds its own widget and feeds it directly, with no main window or picture file. A
// slot ending in _data fills the table for the slot of the same name, which QtTest then runs once
// per row.
class tst_ViewerDocks : public QObject
{
    Q_OBJECT

private slots:
    void histogramMarkersDrag_data();
    void histogramMarkersDrag();
    void profilePlotsEveryChannel();
    void statisticsInTheirType_data();
    void statisticsInTheirType();
    void overviewCentresTheView();
};

void tst_ViewerDocks::histogramMarkersDrag_data()
{
    QTest::addColumn<int>("pressShare");
    QTest::addColumn<int>("releaseShare");
    QTest::addColumn<bool>("lowMoves");

    // Shares of the plot's width, in percent; levels start at 200..800.
    QTest::newRow("black point dragged up") << 20 << 40 << true;
    QTest::newRow("white point dragged down") << 80 << 60 << false;
    // Released at 950, past the white point at 800, so the black point has to stop at 799.
    QTest::newRow("black point stops under the white one") << 20 << 95 << true;
}

void tst_ViewerDocks::histogramMarkersDrag()
{
    QFETCH(int, pressShare);
    QFETCH(int, releaseShare);
    QFETCH(bool, lowMoves);

    HistogramView view;
    view.resize(508, 120);
    view.setHistogram(rampHistogram());
    view.setLevels(200, 800);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The marker must convert to a pixel and back without loss, since the comparisons with 200 and
    // 800 below are exact.
    QCOMPARE(view.valueAt(view.positionOf(200)), 200.0);

    // Both spies must exist before the press, or signals sent by it would be missed.
    QSignalSpy dragged(&view, &HistogramView::levelsDragged);
    QSignalSpy chosen(&view, &HistogramView::levelsChosen);
    // The ramp runs over 0..999, so a share of 20 stands for the value 200, which puts the press
    // right on the black point.
    const auto at = [&view](int share) { return QPoint(view.positionOf(share * 10.0), 60); };
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, at(pressShare));
    const QPoint middle = at((pressShare + releaseShare) / 2);
    // The event goes straight to the widget, so it has to state itself that the left button is
    // held.
    QMouseEvent move(QEvent::MouseMove, middle, view.mapToGlobal(middle), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, at(releaseShare));

    // Dragging reports levels along the way, while the final choice is reported once, with low and
    // high as its arguments.
    QVERIFY(dragged.size() >= 2);
    QCOMPARE(chosen.size(), 1);
    const double low = chosen.at(0).at(0).toDouble();
    const double high = chosen.at(0).at(1).toDouble();
    QVERIFY(low < high);
    const double released = view.valueAt(at(releaseShare).x());
    // Positions are whole pixels and 1000 values share at most 508 of them, so one pixel spans
    // about two values.
    QVERIFY(qAbs(released - releaseShare * 10.0) <= 2.0);
    if (lowMoves) {
        QCOMPARE(high, 800.0);
        // Dragged to 40 percent, low is the released value near 400. Dragged to 95, it is held at
        // 799, one below high.
        QCOMPARE(low, std::min(released, 799.0));
    } else {
        QCOMPARE(low, 200.0);
        QCOMPARE(high, released);
    }
}

void tst_ViewerDocks::profilePlotsEveryChannel()
{
    SamplePlane plane;
    plane.width = 50;
    plane.height = 1;
    plane.channels = 3;
    plane.type = SampleType::Float32;
    for (int x = 0; x < 50; ++x) {
        // Channels are interleaved. Green falls from 0 to -49 with one NaN at x = 10, which must
        // not disturb the range checked below.
        const float rgb[3] = {float(x), x == 10 ? NAN : -float(x), 0.5f};
        plane.samples.append(reinterpret_cast<const char *>(rgb), sizeof rgb);
    }
    ProfilePlot plot;
    plot.resize(300, 140);
    plot.setProfile(Measurement::lineProfile(plane, QPoint(0, 0), QPoint(49, 0)),
                    plane.type, plane.channels);
    // Green gives the lowest value and red the highest, both at x = 49, so the profile has to
    // include its end point.
    QCOMPARE(plot.lowest(), -49.0);
    QCOMPARE(plot.highest(), 49.0);
    const QImage shot = plot.grab().toImage();
    // The red, green and blue curves are drawn.
    bool red = false;
    bool green = false;
    bool blue = false;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb pixel = shot.pixel(x, y);
            // One matching pixel anywhere is enough for each curve. The bounds leave room for
            // blended edges.
            red |= qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
            green |= qGreen(pixel) > 120 && qRed(pixel) < 80 && qBlue(pixel) < 80;
            blue |= qBlue(pixel) > 200 && qRed(pixel) < 80 && qGreen(pixel) < 80;
        }
    }
    QVERIFY(red && green && blue);
}

void tst_ViewerDocks::statisticsInTheirType_data()
{
    QTest::addColumn<double>("figure");
    QTest::addColumn<QString>("text");
    // Mean, std and sum to six significant digits, whole numbers in full.
    QTest::newRow("a third") << 1.0 / 3.0 << "0.333333";
    QTest::newRow("small") << 1.23456789e-7 << "1.23457e-07";
    QTest::newRow("large fraction") << 123456789.5 << "1.23457e+08";
    QTest::newRow("whole, in full") << 77976000000.0 << "77976000000";
    QTest::newRow("negative whole") << -195.0 << "-195";
    // Whole, but too large for a double to hold every integer around it, so it falls back to six
    // digits.
    QTest::newRow("whole beyond 2^53") << 1e20 << "1e+20";
    QTest::newRow("NaN") << double(NAN) << "NaN";
}

void tst_ViewerDocks::statisticsInTheirType()
{
    QFETCH(double, figure);
    QFETCH(QString, text);
    Measurement::Statistics statistics;
    statistics.count = 4;
    statistics.nanCount = 2;
    statistics.min = -3;
    // Widened to double this is about 0.100000001, so the text "0.1" expected below needs
    // formatting as float32.
    statistics.max = 0.1f;
    statistics.mean = figure;
    statistics.std = figure;
    statistics.sum = figure;
    StatisticsPanel panel;
    panel.setStatistics(statistics, SampleType::Float32, QRect(1, 2, 3, 4));
    const QString shown = panel.text();
    QVERIFY2(shown.contains(QLatin1String("rectangle: 1,2 3 x 4")), qPrintable(shown));
    QVERIFY(shown.contains(QLatin1String("count: 4")));
    QVERIFY(shown.contains(QLatin1String("NaN: 2")));
    // min and max in the samples' own type, as the readout gives them.
    QVERIFY(shown.contains(QLatin1String("max: 0.1\n")));
    // The leading newline ties each label to the start of a line. The sum needs none after it, as
    // it may end the text.
    for (const char *name : {"mean", "std", "sum"})
        QVERIFY2(shown.contains(QStringLiteral("\n%1: %2").arg(QLatin1String(name), text)
                                + (qstrcmp(name, "sum") ? QStringLiteral("\n") : QString())),
                 qPrintable(shown));
}

void tst_ViewerDocks::overviewCentresTheView()
{
    OverviewMap map;
    map.resize(200, 100);
    QImage thumbnail(100, 50, QImage::Format_RGB32);
    thumbnail.fill(Qt::darkGray);
    map.setThumbnail(thumbnail, QSize(40000, 20000));
    map.setShownRect(QRect(0, 0, 1000, 500));
    map.show();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    // Thumbnail and widget are both 2:1, so the thumbnail fills the widget and one widget pixel
    // covers 200 picture pixels.
    QCOMPARE(map.thumbnailRect(), QRect(0, 0, 200, 100));

    QSignalSpy centre(&map, &OverviewMap::centreRequested);
    QTest::mousePress(&map, Qt::LeftButton, Qt::NoModifier, QPoint(150, 25));
    QCOMPARE(centre.size(), 1);
    // The middle of the pressed pixel is meant: 150 * 200 + 100 = 30100 and 25 * 200 + 100 = 5100.
    QCOMPARE(centre.at(0).at(0).toPoint(), QPoint(30100, 5100));
    // The outline of the view is drawn where the view is.
    const QImage shot = map.grab().toImage();
    // Nothing here answers the request with a new shown rectangle, so the outline is still
    // expected at the top left, where 1000 x 500 picture pixels shrink to 5 x 2.5.
    QCOMPARE(shot.pixel(2, 1), qRgb(255, 200, 0));
}

QTEST_MAIN(tst_ViewerDocks)
#include "tst_viewerdocks.moc"
