#include "klnimage.h"
#include "klnimagegeometry_p.h"

#include <QPainter>
#include <QtTest>

#include <limits>

namespace Geometry = KLNImageGeometry;

namespace {
constexpr int intMax = std::numeric_limits<int>::max();
constexpr int intMin = std::numeric_limits<int>::min();

// Grabs the widget and returns the frame as the paint signals saw it, or a
// null image when no frame was drawn.
QImage grabFrame(KLNImage &widget)
{
    QImage frame;
    const QMetaObject::Connection connection = QObject::connect(
        &widget, &KLImage::directlyPainted, [&frame](QPainter &painter, int, int, int, int) {
            QPaintDevice *device = painter.device();
            QVERIFY(device->devType() == QInternal::Pixmap);
            frame = static_cast<QPixmap *>(device)->toImage();
        });
    widget.grab();
    QObject::disconnect(connection);
    return frame;
}

void showWhitePicture(KLNImage &widget, const QSize &size)
{
    delete widget.image;
    widget.image = new QImage(size, QImage::Format_ARGB32);
    widget.image->fill(Qt::white);
}

int pixelsOtherThan(const QImage &image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) != colour;
    return count;
}
} // namespace

class tst_KLNImageRobustness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void gridAtHugeOrigins_data();
    void gridAtHugeOrigins();
    void overlayNotShown_data();
    void overlayNotShown();
    void cropFarBeforePicture_data();
    void cropFarBeforePicture();
    void rectangleIntersection_data();
    void rectangleIntersection();
    void pictureWithoutColourTable_data();
    void pictureWithoutColourTable();
    void pointerAtIntLimits_data();
    void pointerAtIntLimits();
};

void tst_KLNImageRobustness::initTestCase()
{
    qRegisterMetaType<Qt::MouseButtons>();
    qRegisterMetaType<Qt::KeyboardModifiers>();
}

void tst_KLNImageRobustness::gridAtHugeOrigins_data()
{
    QTest::addColumn<double>("origin");
    QTest::addColumn<double>("gap");

    // Origins at which the rounded floor division misses the origin by many
    // gaps: the set would start far before the frame and, in the last row,
    // adding the gap to the first position would change nothing at all.
    QTest::newRow("gap 5, origin 8.5e17") << 8.5073224704961062e+17 << 5.0;
    QTest::newRow("gap 5.5, origin 7.7e18") << 7.7061394755919657e+18 << 5.5;
    QTest::newRow("gap 10, origin 1.4e19") << 1.4463653181738564e+19 << 10.0;
    QTest::newRow("gap 7.3, origin 1.3e33") << 1.275780175851109e+33 << 7.3;
    QTest::newRow("negative origin") << -8.5073224704961062e+17 << 5.0;
    QTest::newRow("largest double") << std::numeric_limits<double>::max() << 6.1;
}

void tst_KLNImageRobustness::gridAtHugeOrigins()
{
    QFETCH(double, origin);
    QFETCH(double, gap);
    const int frameLength = 100;
    const double spacing = Geometry::gridSpacing(gap, 1, 1);
    const double first = Geometry::firstGridLine(origin, gap, 1, 1);
    QVERIFY2(first >= 0 && first <= spacing, qPrintable(QString::number(first)));
    int lines = 0;
    Geometry::forEachGridLine(first, spacing, frameLength, [&lines](int) { ++lines; });
    QVERIFY(lines <= frameLength / 5 + 1);
}

void tst_KLNImageRobustness::overlayNotShown_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QPoint>("anchor");
    QTest::addColumn<bool>("centred");

    // The copy would start past the main picture's right edge: its width is
    // negative, and QPainter::drawImage reads that as "to the overlay's edge".
    QTest::newRow("source past the picture") << QSize(350, 100) << QPoint(300, 0)
                                             << QPoint(-100, 0) << false;
    // anchor - origin runs past int's range and wraps onto the crop.
    QTest::newRow("anchor at int's top, origin at its bottom")
        << QSize(500, 500) << QPoint(intMin, intMin) << QPoint(intMax, intMax) << false;
    // The copy's right edge is int's top: QRect's left + width overflows.
    QTest::newRow("overlay ending at int's top")
        << QSize(500, 500) << QPoint(0, 0) << QPoint(intMax - 499, 0) << false;
    QTest::newRow("anchor at int's bottom, centred")
        << QSize(500, 500) << QPoint(0, 0) << QPoint(intMin, 0) << true;
}

void tst_KLNImageRobustness::overlayNotShown()
{
    QFETCH(QSize, pictureSize);
    QFETCH(QPoint, origin);
    QFETCH(QPoint, anchor);
    QFETCH(bool, centred);

    KLNImage widget;
    widget.resize(300, 100);
    showWhitePicture(widget, pictureSize);
    widget.overlayImage = new QImage(600, 20, QImage::Format_ARGB32);
    widget.overlayImage->fill(Qt::red);
    widget.overlayRect.setTopLeft(anchor);
    widget.overlayEnabled = true;
    widget.overlayVisible = true;
    widget.setCenterBase(centred);
    widget.originX = origin.x();
    widget.originY = origin.y();

    const QImage frame = grabFrame(widget);
    QVERIFY(!frame.isNull());
    QCOMPARE(pixelsOtherThan(frame, qRgb(255, 255, 255)), 0);
}

void tst_KLNImageRobustness::cropFarBeforePicture_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QSize>("frameSize");

    // The crop would be 600,000 x 2,000 pixels (4.8 GB), nearly all white
    // margin: it is refused like a pixmap that cannot be made.
    QTest::newRow("one axis, 4.8 GB") << QSize(2000, 2000) << 2000 << QPoint(-1000000, 0)
                                      << QSize(0, 0);
    QTest::newRow("both axes, 3.6 PB") << QSize(500, 500) << 100000
                                       << QPoint(-2000000000, -2000000000) << QSize(0, 0);
    // An ordinary view with the origin before the picture still draws.
    QTest::newRow("10,480 x 480 crop") << QSize(500, 500) << 40 << QPoint(-10000, 0)
                                       << QSize(262, 12);
}

void tst_KLNImageRobustness::cropFarBeforePicture()
{
    QFETCH(QSize, pictureSize);
    QFETCH(int, zoomOut);
    QFETCH(QPoint, origin);
    QFETCH(QSize, frameSize);

    KLNImage widget;
    widget.resize(300, 300);
    showWhitePicture(widget, pictureSize);
    widget.setZoomOut(zoomOut);
    widget.originX = origin.x();
    widget.originY = origin.y();
    int painted = 0;
    connect(&widget, &KLNImage::painted, [&painted] { ++painted; });

    QCOMPARE(grabFrame(widget).size(), frameSize);
    QCOMPARE(painted, 1);
}

void tst_KLNImageRobustness::rectangleIntersection_data()
{
    QTest::addColumn<QRect>("a");
    QTest::addColumn<QRect>("b");
    QTest::addColumn<QRect>("common");

    const QRect picture(0, 0, 500, 500);
    // Qt 6.4's QRect::operator& gives the whole picture for these two.
    QTest::newRow("crop at INT_MIN, INT_MIN") << QRect(intMin, intMin, 300, 300) << picture
                                              << QRect();
    QTest::newRow("crop at INT_MIN, 0") << QRect(intMin, 0, 300, 300) << picture << QRect();
    QTest::newRow("crop over the top-left corner") << QRect(-10, -20, 100, 100) << picture
                                                   << QRect(0, 0, 90, 80);
    QTest::newRow("crop past the right edge") << QRect(450, 10, 100, 20) << picture
                                              << QRect(450, 10, 50, 20);
    QTest::newRow("crop inside") << QRect(5, 6, 7, 8) << picture << QRect(5, 6, 7, 8);
    QTest::newRow("crop beside the picture") << QRect(500, 0, 10, 10) << picture << QRect();
    QTest::newRow("empty crop") << QRect(5, 5, 0, 10) << picture << QRect();
    // The widest rectangle from 0 whose edge arithmetic stays in int.
    QTest::newRow("crop ending at INT_MAX") << QRect(intMax - 9, 0, 9, 10)
                                            << QRect(0, 0, intMax, 10)
                                            << QRect(intMax - 9, 0, 9, 10);
}

// The crop's and the colour-table copy's intersection with the picture, the
// same under Qt 5 and Qt 6 at int's ends.
void tst_KLNImageRobustness::rectangleIntersection()
{
    QFETCH(QRect, a);
    QFETCH(QRect, b);
    QFETCH(QRect, common);

    QCOMPARE(Geometry::intersected(a, b), common);
    QCOMPARE(Geometry::intersected(b, a), common);
}

void tst_KLNImageRobustness::pictureWithoutColourTable_data()
{
    QTest::addColumn<bool>("asOverlay");
    QTest::addColumn<int>("colours");

    QTest::newRow("picture without colours") << false << 0;
    QTest::newRow("picture with a short table") << false << 3;
    QTest::newRow("overlay without colours") << true << 0;
    QTest::newRow("overlay with a short table") << true << 3;
}

// Qt's raster engine reads past the colour table of an indexed picture whose
// pixels use indices the table lacks (and crashes on an empty one); the widget
// shows white where such pixels would be.
void tst_KLNImageRobustness::pictureWithoutColourTable()
{
    QFETCH(bool, asOverlay);
    QFETCH(int, colours);

    KLNImage widget;
    widget.resize(100, 100);
    auto *indexed = new QImage(50, 50, QImage::Format_Indexed8);
    for (int i = 0; i < colours; ++i)
        indexed->setColor(i, qRgb(255, 0, 0));
    indexed->fill(200);
    if (asOverlay) {
        widget.overlayImage = indexed;
        widget.overlayEnabled = true;
        widget.overlayVisible = true;
    } else {
        delete widget.image;
        widget.image = indexed;
    }

    const QImage frame = grabFrame(widget);
    QCOMPARE(frame.size(), asOverlay ? QSize(100, 100) : QSize(50, 50));
    QCOMPARE(pixelsOtherThan(frame, qRgb(255, 255, 255)), 0);
}

void tst_KLNImageRobustness::pointerAtIntLimits_data()
{
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<bool>("mapped");
    QTest::addColumn<QPoint>("reported");

    // qRound, behind QMouseEvent::x() and y(), is undefined at int's ends.
    QTest::newRow("widget coordinates") << QPointF(intMin, intMax) << false
                                        << QPoint(intMin, intMax);
    QTest::newRow("beyond int's range") << QPointF(-1e12, 1e12) << false
                                        << QPoint(intMin, intMax);
    QTest::newRow("image coordinates") << QPointF(intMax, intMin) << true
                                       << QPoint(intMax, intMin);
}

void tst_KLNImageRobustness::pointerAtIntLimits()
{
    QFETCH(QPointF, position);
    QFETCH(bool, mapped);
    QFETCH(QPoint, reported);

    KLNImage widget;
    widget.setCoordinationTransfer(mapped);
    QSignalSpy pressed(&widget, &KLNImage::mousePressed);
    QSignalSpy doubleClicked(&widget, &KLNImage::mouseDoubleClicked);

    QMouseEvent press(QEvent::MouseButtonPress, position, position, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, position, position, Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &doubleClick);

    QCOMPARE(pressed.count(), 2);
    QCOMPARE(QPoint(pressed.at(0).at(2).toInt(), pressed.at(0).at(3).toInt()), reported);
    QCOMPARE(doubleClicked.count(), 1);
    QCOMPARE(QPoint(doubleClicked.at(0).at(2).toInt(), doubleClicked.at(0).at(3).toInt()),
             reported);
}

QTEST_MAIN(tst_KLNImageRobustness)
#include "tst_klnimagerobustness.moc"
