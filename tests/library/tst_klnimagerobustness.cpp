// SPDX-License-Identifier: BSD-3-Clause
#include "klnimage.h"
#include "klnimage_p.h"
#include "klnimagegeometry_p.h"
#include "recordingpaintdevice.h"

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
    void renderFrameWithoutPicture();
    void gridAtExtremeValues_data();
    void gridAtExtremeValues();
    void gridBoundedByDevice_data();
    void gridBoundedByDevice();
    void gridLinesReachingDevice_data();
    void gridLinesReachingDevice();
    void pointerWithExtremeOffsets_data();
    void pointerWithExtremeOffsets();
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
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QSize>("frameSize");
    QTest::addColumn<bool>("plainDraws");

    const QImage::Format argb = QImage::Format_ARGB32;
    // The crop would be 600,000 x 2,000 pixels (4.8 GB), nearly all white
    // margin: the pass draws the frame at the widget's cost, the plain route
    // refuses the crop like a pixmap that cannot be made.
    QTest::newRow("one axis, 4.8 GB") << argb << QSize(2000, 2000) << 1 << 2000
                                      << QPoint(-1000000, 0) << QSize(300, 1) << false;
    QTest::newRow("both axes, 3.6 PB") << argb << QSize(500, 500) << 1 << 100000
                                       << QPoint(-2000000000, -2000000000) << QSize(300, 300)
                                       << false;
    // An ordinary view with the origin before the picture draws on both.
    QTest::newRow("10,480 x 480 crop") << argb << QSize(500, 500) << 1 << 40 << QPoint(-10000, 0)
                                       << QSize(262, 12) << true;
    // A null QImage shows the white margin before it, as any picture does;
    // it takes the plain route on every target, whose budget holds there
    // too: no frame, and frameRect() says so.
    const QImage::Format none = QImage::Format_Invalid;
    QTest::newRow("null QImage from (-1, -1)") << none << QSize() << 1 << 1 << QPoint(-1, -1)
                                               << QSize(1, 1) << true;
    QTest::newRow("null QImage at 36:1") << none << QSize() << 36 << 1 << QPoint(-8, -1)
                                         << QSize(288, 36) << true;
    QTest::newRow("null QImage at 36:INT_MAX") << none << QSize() << 36 << intMax
                                               << QPoint(-intMax, -intMax) << QSize(0, 0) << false;
    // A picture of 1 bit per pixel takes the plain route too.
    QTest::newRow("mono picture, 25 million pixel crop")
        << QImage::Format_Mono << QSize(400, 400) << 1 << 5000 << QPoint(-4999, -4999) << QSize(0, 0)
        << false;
    QTest::newRow("mono picture, ordinary crop")
        << QImage::Format_Mono << QSize(400, 400) << 1 << 40 << QPoint(-100, 0) << QSize(12, 10)
        << true;
}

void tst_KLNImageRobustness::cropFarBeforePicture()
{
    QFETCH(QImage::Format, format);
    QFETCH(QSize, pictureSize);
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(QPoint, origin);
    QFETCH(QSize, frameSize);
    QFETCH(bool, plainDraws);

    KLNImage widget;
    widget.resize(300, 300);
    if (format == QImage::Format_Invalid) {
        delete widget.image;
        widget.image = new QImage;
    } else if (format == QImage::Format_Mono) {
        delete widget.image;
        widget.image = new QImage(pictureSize, format);
        widget.image->setColorTable({qRgb(255, 255, 255), qRgb(255, 255, 255)});
        widget.image->fill(0);
    } else {
        showWhitePicture(widget, pictureSize);
    }
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    widget.originX = origin.x();
    widget.originY = origin.y();
    int painted = 0;
    connect(&widget, &KLNImage::painted, [&painted] { ++painted; });

    // frameRect() tells, before the paint, the frame the paint draws.
    QCOMPARE(widget.frameRect().size(), frameSize);
    const QImage frame = grabFrame(widget);
    QCOMPARE(frame.size(), frameSize);
    QCOMPARE(pixelsOtherThan(frame, qRgb(255, 255, 255)), 0);
    QCOMPARE(painted, 1);
    KLNImagePrivate::forcePlainRoute(widget, true);
    const QSize plainSize = plainDraws ? frameSize : QSize(0, 0);
    QCOMPARE(widget.frameRect().size(), plainSize);
    QCOMPARE(grabFrame(widget).size(), plainSize);
    QCOMPARE(painted, 2);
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

// A host may call renderFrame itself, also while the widget has no picture.
void tst_KLNImageRobustness::renderFrameWithoutPicture()
{
    KLNImage widget;
    widget.resize(50, 50);
    delete widget.image;
    widget.image = nullptr;
    int frames = 0;
    connect(&widget, &KLImage::directlyPainted, [&frames] { ++frames; });
    QImage target(50, 50, QImage::Format_ARGB32);
    {
        QPainter painter(&target);
        widget.renderFrame(painter);
    }
    QCOMPARE(frames, 0);

    // The frame after it, with a picture, draws: nothing was left busy.
    showWhitePicture(widget, QSize(20, 20));
    QCOMPARE(grabFrame(widget).size(), QSize(20, 20));
    QCOMPARE(frames, 1);
}

void tst_KLNImageRobustness::gridAtExtremeValues_data()
{
    QTest::addColumn<double>("originX");
    QTest::addColumn<double>("originY");
    QTest::addColumn<double>("gapX");
    QTest::addColumn<double>("gapY");
    QTest::addColumn<int>("mark");

    // The floor division's product overflows: the first row came out at
    // minus infinity, to which adding the spacing changes nothing.
    QTest::newRow("origin -1.5e308, gap 1e308")
        << 0.0 << -1.5e308 << 5.0 << 1e308 << 0;
    QTest::newRow("origin -DBL_MAX, gap 1e300")
        << -std::numeric_limits<double>::max() << 0.0 << 1e300 << 5.0 << 0;
    QTest::newRow("marks at huge gaps") << -1.5e308 << -1.5e308 << 1e300 << 1e300 << 3;
    QTest::newRow("infinite origins") << std::numeric_limits<double>::infinity()
                                      << -std::numeric_limits<double>::infinity() << 5.0
                                      << 5.0 << 2;
    QTest::newRow("NaN origins") << std::numeric_limits<double>::quiet_NaN()
                                 << std::numeric_limits<double>::quiet_NaN() << 5.0 << 7.0
                                 << 2;
}

// drawGrid is public and takes any doubles; each line set stays within
// fw / 5 + 1 columns and fh / 5 + 1 rows.
void tst_KLNImageRobustness::gridAtExtremeValues()
{
    QFETCH(double, originX);
    QFETCH(double, originY);
    QFETCH(double, gapX);
    QFETCH(double, gapY);
    QFETCH(int, mark);

    KLNImage widget;
    widget.setGridGapX(gapX);
    widget.setGridGapY(gapY);
    widget.setGridMark(mark);
    widget.setGridMarkColor(Qt::red);
    const int frameLength = 50;
    RecordingDevice device(QSize(frameLength, frameLength));
    {
        QPainter painter(&device);
        widget.drawGrid(painter, originX, originY, frameLength, frameLength);
    }
    int columns[2] = {};
    int rows[2] = {};
    for (const RecordedLine &line : device.engine.lines) {
        const int set = line.colour == QColor(Qt::red) ? 1 : 0;
        ++(line.line.x1() == line.line.x2() ? columns : rows)[set];
        QVERIFY(line.line.x1() >= 0 && line.line.y1() >= 0);
    }
    for (int set = 0; set < 2; ++set) {
        QVERIFY(columns[set] <= frameLength / 5 + 1);
        QVERIFY(rows[set] <= frameLength / 5 + 1);
    }
}

void tst_KLNImageRobustness::gridBoundedByDevice_data()
{
    QTest::addColumn<int>("frameWidth");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("offset");
    QTest::addColumn<int>("visitedAtMost");

    // A 64-pixel device: at a spacing of 10, seven lines can reach it.
    QTest::newRow("frame INT_MAX wide") << intMax << 1.0 << 0.0 << 7;
    QTest::newRow("frame INT_MAX, translated far into it") << intMax << 1.0 << -1e9 << 7;
    QTest::newRow("frame INT_MAX, scaled by 2") << intMax << 2.0 << 0.0 << 4;
    QTest::newRow("frame INT_MAX, mirrored") << intMax << -1.0 << 63.0 << 7;
    QTest::newRow("translated past the frame") << intMax << 1.0 << 1e12 << 0;
    QTest::newRow("frame smaller than the device") << 30 << 1.0 << 0.0 << 3;
}

// Lines that cannot reach the painter's device are not visited, however
// large the frame drawGrid is given: the work is bounded by the device.
void tst_KLNImageRobustness::gridBoundedByDevice()
{
    QFETCH(int, frameWidth);
    QFETCH(double, scale);
    QFETCH(double, offset);
    QFETCH(int, visitedAtMost);

    const int deviceLength = 64;
    const Geometry::LineRange range =
        Geometry::visibleLineRange(frameWidth, deviceLength, scale, offset);
    int visited = 0;
    Geometry::forEachGridLine(0.0, 10.0, range, [&](int position) {
        // Every line visited can reach the device.
        const double onDevice = position * scale + offset;
        QVERIFY2(onDevice > -4 && onDevice < deviceLength + 4, qPrintable(QString::number(onDevice)));
        ++visited;
    });
    // Up to two lines on either side of the device, for the pen's reach.
    QVERIFY2(visited <= visitedAtMost + 2, qPrintable(QString::number(visited)));
    QVERIFY(visited >= visitedAtMost);
}

void tst_KLNImageRobustness::gridLinesReachingDevice_data()
{
    QTest::addColumn<int>("frameWidth");
    QTest::addColumn<int>("frameHeight");
    QTest::addColumn<QPointF>("translation");

    QTest::newRow("INT_MAX x 10 frame on 64 x 64") << intMax << 10 << QPointF(0, 0);
    QTest::newRow("INT_MAX square frame, translated far into it")
        << intMax << intMax << QPointF(-1e9, -2e9);
}

// The lines that do reach a device through a huge frame are all drawn, in
// their places: at multiples of the spacing on the frame.
void tst_KLNImageRobustness::gridLinesReachingDevice()
{
    QFETCH(int, frameWidth);
    QFETCH(int, frameHeight);
    QFETCH(QPointF, translation);

    KLNImage widget;
    widget.setZoomIn(10);
    widget.setGridColor(Qt::black);
    QImage target(64, 64, QImage::Format_RGB32);
    target.fill(Qt::white);
    {
        QPainter painter(&target);
        painter.translate(translation);
        widget.drawGrid(painter, 0.0, 0.0, frameWidth, frameHeight);
    }
    // Columns span rows 0 to fh, rows columns 0 to fw, both ends included.
    for (int y = 0; y < target.height(); ++y) {
        for (int x = 0; x < target.width(); ++x) {
            const qint64 frameX = x - qint64(translation.x());
            const qint64 frameY = y - qint64(translation.y());
            const bool column = frameX % 10 == 0 && frameX < frameWidth && frameY <= frameHeight;
            const bool row = frameY % 10 == 0 && frameY < frameHeight && frameX <= frameWidth;
            QCOMPARE(target.pixel(x, y) == qRgb(0, 0, 0), column || row);
        }
    }
}

void tst_KLNImageRobustness::pointerWithExtremeOffsets_data()
{
    QTest::addColumn<double>("offset");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<double>("real");

    const double biggest = std::numeric_limits<double>::max();
    const double infinity = std::numeric_limits<double>::infinity();
    // No frame lies at a NaN or infinite offset: it counts as 0.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 1 << 10.0;
    QTest::newRow("infinity") << infinity << 1 << 10.0;
    QTest::newRow("minus infinity") << -infinity << 2 << 20.0;
    // A finite offset whose term leaves double's range saturates.
    QTest::newRow("DBL_MAX at 1:2") << biggest << 2 << -biggest;
    QTest::newRow("-DBL_MAX at 1:INT_MAX") << -biggest << intMax << biggest;
    QTest::newRow("ordinary offset") << 4.0 << 1 << 6.0;
}

// A host can set drawOffsetX and drawOffsetY to anything before the next
// frame sets them; the mapped position stays finite.
void tst_KLNImageRobustness::pointerWithExtremeOffsets()
{
    QFETCH(double, offset);
    QFETCH(int, zoomOut);
    QFETCH(double, real);

    KLNImage widget;
    widget.setCoordinationTransfer(true);
    widget.setZoomOut(zoomOut);
    widget.drawOffsetX = offset;
    widget.drawOffsetY = offset;
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &move);
    QVERIFY(std::isfinite(widget.realPosX()));
    QVERIFY(std::isfinite(widget.realPosY()));
    QCOMPARE(widget.realPosX(), real);
    QCOMPARE(widget.realPosY(), real);
}

QTEST_MAIN(tst_KLNImageRobustness)
#include "tst_klnimagerobustness.moc"
