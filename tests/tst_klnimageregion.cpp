// SPDX-License-Identifier: BSD-3-Clause
#include <klnimage.h>
#include <klnimageregion.h>
#include <klnimageregiontool.h>
#include <klnimagesource.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using Region = KLNImageRegion;
using Points = QVector<QPointF>;

// The 10 x 10 float32 fixture: (7x + 3y) mod 11 - 2.5, NaN at (2, 1).
std::vector<float> fixture()
{
    std::vector<float> v(100);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x)
            v[size_t(y * 10 + x)] = float((x * 7 + y * 3) % 11) - 2.5f;
    }
    // Index 12 is y * 10 + x at (2, 1). This pixel lies in the rectangle, the ellipse and the line
    // of the statistics tests, so that each of them has one NaN to leave out.
    v[12] = NAN;
    return v;
}

// The tolerance is absolute up to 1 and relative to b beyond it, so the expected value goes
// second: for 56.5 it is 5.65e-11. A NaN on either side gives false.
bool near(double a, double b)
{
    return std::abs(a - b) <= 1e-12 * std::max(1.0, std::abs(b));
}

// sendEvent() returns after the event is handled, so the tests can check the outcome at once.
// buttons is the state after the event: a release of the only button and a move with none held
// must pass Qt::NoButton.
void sendMouse(QWidget *view, QEvent::Type type, QPointF position,
               Qt::MouseButtons buttons = Qt::LeftButton)
{
    // Qt gives a move no button of its own; what is held during it is told by buttons alone.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, position, QPointF(view->mapToGlobal(position.toPoint())), button,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

void dragOn(QWidget *view, QPointF from, QPointF to)
{
    sendMouse(view, QEvent::MouseButtonPress, from);
    sendMouse(view, QEvent::MouseMove, to);
    sendMouse(view, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

} // namespace


// Each slot ending in _data fills a table, and the slot of the same name without that ending runs
// once for each of its rows. The statistics and the profile are taken from the fixture's values,
// while the mouse tests send events to a view with a region tool set on it.
class tst_KLNImageRegion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pixels_data();
    void pixels();
    void statisticsAsNumPy_data();
    void statisticsAsNumPy();
    void profileAlongALine();
    void jsonRoundTripAndCsv();
    void drawMoveAndEditWithTheMouse();
    void polylineAndPointsByClicks();
};

void tst_KLNImageRegion::initTestCase()
{
    // QSignalSpy can record an argument only if its type is registered; these are the flag types
    // that come with mouse events.
    qRegisterMetaType<Qt::MouseButtons>();
    qRegisterMetaType<Qt::KeyboardModifiers>();
}

void tst_KLNImageRegion::pixels_data()
{
    QTest::addColumn<Region>("region");
    QTest::addColumn<QVector<QPoint>>("expected");
    // The far edges are left out: from (1, 1) to (4, 3) the columns are 1 to 3 and the rows 1 and
    // 2.
    const QVector<QPoint> block{{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}};
    QTest::newRow("rectangle") << Region(Region::Rectangle, Points{{1, 1}, {4, 3}}) << block;
    QTest::newRow("rectangle from its far corner")
        << Region(Region::Rectangle, Points{{4, 3}, {1, 1}}) << block;
    // A pixel belongs to the rectangle by its middle, x + 0.5. The near edge counts and the far
    // one does not: column 0 with its middle at 0.5 is in, column 3 with its middle at 3.5 is out.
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
    // One pixel for each column, with the row rounded from 2x / 5: 0, 0.4, 0.8, 1.2, 1.6 and 2
    // give rows 0, 0, 1, 1, 2 and 2.
    QTest::newRow("line") << Region(Region::Line, Points{{0.5, 0.5}, {5.5, 2.5}})
                          << QVector<QPoint>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}};
    // (2, 0) ends the first segment and starts the second, yet is listed once.
    QTest::newRow("polyline shares its vertices")
        << Region(Region::Polyline, Points{{0.5, 0.5}, {2.5, 0.5}, {2.5, 2.5}})
        << QVector<QPoint>{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}};
    // (1.2, 1.7) and (1.9, 1.1) both fall in pixel (1, 1), and (12, 3) lies beyond the 10 x 10
    // picture.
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
    // For the two filled shapes only the set of pixels matters, so both lists are sorted by row,
    // then column. Lines, polylines and points are compared as they come, since their order is
    // part of the result.
    if (region.shape() == Region::Rectangle || region.shape() == Region::Ellipse) {
        const auto rowMajor = [](QPoint a, QPoint b) {
            return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
        };
        std::sort(found.begin(), found.end(), rowMajor);
        std::sort(expected.begin(), expected.end(), rowMajor);
    }
    QCOMPARE(found, expected);
    // An empty expected list stands for an invalid region here. A row with a valid region that
    // lies wholly off the picture would fail this check and would need a column of its own.
    QCOMPARE(region.isValid(), !expected.isEmpty());
}

void tst_KLNImageRegion::statisticsAsNumPy_data()
{
    // numpy on the fixture's values there, as float64, NaN left out:
    // len, isnan().sum(), min, max, mean, std(ddof=1), sum.
    QTest::addColumn<Region>("region");
    QTest::addColumn<QVector<double>>("expected");
    // The values are 7.5, NaN and -0.5 in row 1, then -0.5, 6.5 and 2.5 in row 2. The five numbers
    // add up to 15.5, which gives the mean of 3.1.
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
    // A row of ten floats of 4 bytes takes 40 bytes. The picture has one channel, number 0, so
    // that asking for channel 1 below finds nothing.
    KLNImageBufferSource source(values.data(), 10, 10, 40, KLNImageSource::Float32, 1);
    const Region::Statistics s = region.statistics(source);
    // count leaves the NaN out: the rectangle covers six pixels and counts five.
    QCOMPARE(s.count, qint64(expected.at(0)));
    QCOMPARE(s.nanCount, qint64(expected.at(1)));
    QVERIFY(near(s.min, expected.at(2)));
    QVERIFY(near(s.max, expected.at(3)));
    QVERIFY2(near(s.mean, expected.at(4)), qPrintable(QString::number(s.mean, 'g', 17)));
    QVERIFY2(near(s.std, expected.at(5)), qPrintable(QString::number(s.std, 'g', 17)));
    QVERIFY(near(s.sum, expected.at(6)));
    // No such channel, or nothing counted: NaN figures, a sum of 0.
    const Region::Statistics none = region.statistics(source, 1);
    QCOMPARE(none.count, qint64(0));
    QVERIFY(std::isnan(none.mean) && std::isnan(none.min) && none.sum == 0.0);
}

void tst_KLNImageRegion::profileAlongALine()
{
    const std::vector<float> values = fixture();
    KLNImageBufferSource source(values.data(), 10, 10, 40, KLNImageSource::Float32, 1);
    const QVector<Region::ProfilePoint> profile =
        Region(Region::Line, Points{{0.5, 0.5}, {5.5, 2.5}}).profile(source);
    QCOMPARE(profile.size(), 6);
    // The fixture's values under the six pixels of the line, in order from its first end.
    const double expected[] = {-2.5, 4.5, NAN, -0.5, -1.5, 5.5};
    double distance = 0;
    for (int i = 0; i < 6; ++i) {
        const Region::ProfilePoint &point = profile.at(i);
        // Distance is summed from pixel to pixel, not measured along the ideal line. The steps are
        // 1, √2, 1, √2 and 1, so the last point is at about 5.83, although the ends of the line
        // are only about 5.39 apart.
        if (i > 0)
            distance += std::hypot(point.pixel.x() - profile.at(i - 1).pixel.x(),
                                   point.pixel.y() - profile.at(i - 1).pixel.y());
        QCOMPARE(point.distance, distance);
        QCOMPARE(point.values.size(), 1);
        // NaN equals nothing, itself included, so the third point needs a test of its own.
        QVERIFY(point.values.at(0) == expected[i]
                || (std::isnan(expected[i]) && std::isnan(point.values.at(0))));
    }
    QCOMPARE(profile.at(2).pixel, QPoint(2, 1));
    const QString csv = Region::profileCsv(profile);
    QVERIFY(csv.startsWith(QStringLiteral("distance,x,y,value\n0,0,0,-2.5\n1,1,0,4.5\n")));
    // The header and six points, each ending in a newline, the last one too.
    QCOMPARE(csv.count(QLatin1Char('\n')), 7);
    // A rectangle has no path to follow, so its profile is empty.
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
    bool ok = false;
    QCOMPARE(Region::fromJsonDocument(json, &ok), regions);
    QVERIFY(ok);
    // In turn: broken JSON, an object in place of the array, an unknown shape, a line with one
    // point, and a coordinate that is not a number.
    for (const QByteArray &bad : {QByteArray("{"), QByteArray("{}"),
                                  QByteArray(R"([{"shape": "circle", "points": [[0, 0]]}])"),
                                  QByteArray(R"([{"shape": "line", "points": [[0, 0]]}])"),
                                  QByteArray(R"([{"shape": "points", "points": [[0, "a"]]}])")}) {
        QVERIFY(Region::fromJsonDocument(bad, &ok).isEmpty());
        QVERIFY2(!ok, bad.constData());
    }
    // nanCount is left at its default, which the expected text below shows to be 0.
    Region::Statistics s;
    s.count = 2;
    s.min = 1;
    s.max = 3;
    s.mean = 2;
    s.std = std::sqrt(2.0);
    s.sum = 4;
    // Seventeen significant digits are enough to read the same double back.
    QCOMPARE(Region::statisticsCsv({s}),
             QStringLiteral("count,nan_count,min,max,mean,std,sum\n2,0,1,3,2,%1,4\n")
                 .arg(QString::number(std::sqrt(2.0), 'g', 17)));
}

void tst_KLNImageRegion::drawMoveAndEditWithTheMouse()
{
    KLNImage view;
    view.resize(200, 200);
    // With centring off, the picture starts at the widget's corner, so at zoom 2 an image
    // coordinate is half the widget's.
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
    // The press is at image (20, 15), well inside the region. The pointer moves 10 widget pixels
    // each way, which is 5 in the image, so both corners shift by 5.
    dragOn(&view, QPointF(40, 30), QPointF(50, 40));
    QCOMPARE(tool.regions().at(0), Region(Region::Rectangle, Points{{15, 10}, {35, 30}}));
    // The corner (35, 30) is at widget (70, 60), so this press misses it by a pixel each way and
    // still takes hold. The corner then goes to the pointer itself, (100, 100) / 2 = (50, 50);
    // keeping the offset of the press would give (49.5, 50.5).
    dragOn(&view, QPointF(71, 59), QPointF(100, 100));
    QCOMPARE(tool.regions().at(0), Region(Region::Rectangle, Points{{15, 10}, {50, 50}}));
    // A press beside every region is the view's.
    sendMouse(&view, QEvent::MouseButtonPress, QPointF(150, 190));
    sendMouse(&view, QEvent::MouseButtonRelease, QPointF(150, 190), Qt::NoButton);
    // This is the first press to reach the view, so the two editing drags were kept from it as
    // well.
    QCOMPARE(pressed.count(), 1);

    // The region is drawn on the frame: its top edge at frame y 20.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QImage frame = view.grab().toImage();
    // The region now spans widget (30, 20) to (100, 100). (60, 20) is on its top edge, away from
    // the corners, and (60, 40) is inside, where the white shows that the region is not filled.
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
    // Each click sets one vertex. Nothing is finished yet, because a polyline has no fixed number
    // of points.
    for (const QPointF p : {QPointF(10, 10), QPointF(30, 10)}) {
        sendMouse(&view, QEvent::MouseButtonPress, p);
        sendMouse(&view, QEvent::MouseButtonRelease, p, Qt::NoButton);
    }
    // Moving with no button held must not add a vertex.
    sendMouse(&view, QEvent::MouseMove, QPointF(30, 40), Qt::NoButton);
    // A double click: press, release, double click, release.
    sendMouse(&view, QEvent::MouseButtonPress, QPointF(30, 40));
    sendMouse(&view, QEvent::MouseButtonRelease, QPointF(30, 40), Qt::NoButton);
    // The double click ends the polyline. Its place was already set by the press before it, and
    // the region must hold (30, 40) only once.
    sendMouse(&view, QEvent::MouseButtonDblClick, QPointF(30, 40));
    sendMouse(&view, QEvent::MouseButtonRelease, QPointF(30, 40), Qt::NoButton);
    QCOMPARE(tool.regions().size(), 1);
    QCOMPARE(tool.regions().at(0), Region(Region::Polyline, Points{{10, 10}, {30, 10}, {30, 40}}));
    QCOMPARE(finished.count(), 1);

    tool.setDrawingShape(Region::Points);
    // Both clicks go into one region: the list grows from one to two, not to three.
    for (const QPointF p : {QPointF(5, 6), QPointF(7, 8)}) {
        sendMouse(&view, QEvent::MouseButtonPress, p);
        sendMouse(&view, QEvent::MouseButtonRelease, p, Qt::NoButton);
    }
    QCOMPARE(tool.regions().size(), 2);
    QCOMPARE(tool.regions().at(1), Region(Region::Points, Points{{5, 6}, {7, 8}}));
    // The points region moves down from index 1 to 0, and the current index must name a region
    // that is still in the list.
    tool.removeRegion(0);
    QCOMPARE(tool.regions().size(), 1);
    QCOMPARE(tool.currentIndex(), 0);
}

// Widgets need a QApplication, which this macro makes before it runs the tests.
QTEST_MAIN(tst_KLNImageRegion)
#include "tst_klnimageregion.moc"
