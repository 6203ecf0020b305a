// SPDX-License-Identifier: BSD-3-Clause
#include "klnimage.h"

#include <QImage>
#include <QMouseEvent>
#include <QtTest>

#include <cmath>

namespace {

// Picture pixels code their own position; blue marks them apart from the
// window background the grab shows around the frame.
constexpr int marker = 77;

// Red holds x and green holds y, so a grabbed pixel tells which picture pixel it shows. Each
// channel has 8 bits, so a side may not exceed 256: x = 256 would read back as 0. The largest
// picture used here is 250 x 200.
QImage codedPicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb(x, y, marker));
    return picture;
}

bool isPicturePixel(QRgb pixel)
{
    return qBlue(pixel) == marker;
}

QPoint codedPosition(QRgb pixel)
{
    return QPoint(qRed(pixel), qGreen(pixel));
}

// The bounding rectangle of the picture pixels in a grab. It starts as a null rectangle, which the
// union ignores, and stays invalid if no pixel matches; noFrameToDraw relies on that.
QRect markedArea(const QImage &shot)
{
    QRect area;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (isPicturePixel(shot.pixel(x, y)))
                area |= QRect(x, y, 1, 1);
    return area;
}

// Rounds down for negative values too: -0.5 gives -1, where a plain cast to int would give 0.
QPoint floorPoint(const QPointF &p)
{
    return QPoint(int(std::floor(p.x())), int(std::floor(p.y())));
}

} // namespace

// The tests ask the widget where its frame will be or whether its grid can be drawn, then grab it
// and check the answer against the pixels.
class tst_KLNImageFramePlacement : public QObject
{
    Q_OBJECT

private slots:
    void predictsTheDrawnFrame_data();
    void predictsTheDrawnFrame();
    void noFrameToDraw();
    void gridDrawable_data();
    void gridDrawable();
};

void tst_KLNImageFramePlacement::predictsTheDrawnFrame_data()
{
    QTest::addColumn<QSize>("widgetSize");
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<bool>("centred");
    // The margins are (300 - 100) / 2 = 100 and (260 - 80) / 2 = 90.
    QTest::newRow("1:1 centred with margins") << QSize(300, 260) << QSize(100, 80) << 1 << 1
                                              << QPoint(0, 0) << true;
    QTest::newRow("1:1 at the corner") << QSize(300, 260) << QSize(100, 80) << 1 << 1
                                       << QPoint(0, 0) << false;
    QTest::newRow("3:1 panned, frame cut by the widget") << QSize(250, 170) << QSize(200, 150)
                                                         << 3 << 1 << QPoint(37, 21) << true;
    QTest::newRow("5:2 centred, partial pixels") << QSize(301, 233) << QSize(60, 40) << 5 << 2
                                                 << QPoint(3, 1) << true;
    // From (10, 4) there are 240 x 196 picture pixels left, and 196 is not a multiple of 3, so the
    // last row cannot fill a block.
    QTest::newRow("1:3 whole blocks") << QSize(200, 150) << QSize(250, 200) << 1 << 3
                                      << QPoint(10, 4) << true;
    // The picture is 200 pixels wide at 2:1, which leaves (218 - 200) / 2 = 9 on each side, too
    // little for centring.
    QTest::newRow("margin below 10 stays flush") << QSize(218, 100) << QSize(100, 50) << 2 << 1
                                                 << QPoint(0, 0) << true;
}

void tst_KLNImageFramePlacement::predictsTheDrawnFrame()
{
    QFETCH(QSize, widgetSize);
    QFETCH(QSize, pictureSize);
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(QPoint, origin);
    QFETCH(bool, centred);

    KLNImage widget;
    delete widget.image;
    widget.image = new QImage(codedPicture(pictureSize));
    widget.resize(widgetSize);
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    widget.originX = origin.x();
    widget.originY = origin.y();
    widget.setCenterCoordinate(centred);
    widget.setCoordinationTransfer(true);

    // Asked before the frame is drawn.
    const QRect frame = widget.frameRect();
    const QRect shown = widget.shownImageRect();
    const QVector<QPoint> probes{frame.topLeft(), frame.bottomRight(), frame.center(),
                                 frame.topLeft() + QPoint(7, 3), frame.bottomRight() - QPoint(4, 9)};
    // Mapped before the grab, so these positions come from the planned frame and not from values
    // left by drawing.
    QVector<QPointF> mapped;
    for (const QPoint &p : probes)
        mapped << widget.mapToImage(p);

    const QImage shot = widget.grab().toImage();
    QCOMPARE(markedArea(shot), frame);
    // Drawing stores the offsets, which must agree with the rectangle predicted before it.
    QCOMPARE(frame.topLeft(), QPoint(int(widget.drawOffsetX), int(widget.drawOffsetY)));
    // Reduced, a frame pixel shows one pixel of its block, not always the first.
    const QRect firstBlock(shown.topLeft(), QSize(zoomOut, zoomOut));
    // At 1:3 the last block starts 2 pixels left of and above the last shown pixel and covers 3 x
    // 3. With zoomOut 1 both blocks are a single pixel, which makes the checks below exact.
    const QRect lastBlock(shown.bottomRight() - QPoint(zoomOut - 1, zoomOut - 1),
                          QSize(zoomOut, zoomOut));
    QVERIFY(firstBlock.contains(codedPosition(shot.pixel(frame.topLeft()))));
    QVERIFY(lastBlock.contains(codedPosition(shot.pixel(frame.bottomRight()))));
    QCOMPARE(shown.size(), frame.size() * zoomOut / zoomIn);

    for (int i = 0; i < probes.size(); ++i) {
        const QPoint p = probes.at(i);
        // The pointer mapping of the drawn frame gives the very same position.
        QMouseEvent move(QEvent::MouseMove, p, widget.mapToGlobal(p), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers the event before it returns, so realPosX and realPosY already belong
        // to this probe.
        QApplication::sendEvent(&widget, &move);
        QCOMPARE(QPointF(widget.realPosX(), widget.realPosY()), mapped.at(i));
        // Magnified, each frame pixel shows the image pixel it maps to.
        if (zoomOut == 1)
            QCOMPARE(codedPosition(shot.pixel(p)), floorPoint(mapped.at(i)));
        // Mapping back must return the widget position. The tolerance allows for zooms such as
        // 3:1, where the division is not exact in floating point.
        const QPointF back = widget.mapFromImage(mapped.at(i));
        QVERIFY2(std::abs(back.x() - p.x()) < 1e-9 && std::abs(back.y() - p.y()) < 1e-9,
                 qPrintable(QStringLiteral("%1,%2").arg(back.x()).arg(back.y())));
    }
    // An image pixel's corner lands on the first frame pixel showing it.
    if (zoomOut == 1) {
        // At 3:1 the corner of the pixel 2 right and 1 down lies 6 and 3 frame pixels from the
        // frame's corner. One step up and left must already show the neighbour at (1, 0).
        const QPoint corner = floorPoint(widget.mapFromImage(QPointF(shown.topLeft() + QPoint(2, 1))));
        QCOMPARE(codedPosition(shot.pixel(corner)), shown.topLeft() + QPoint(2, 1));
        QCOMPARE(codedPosition(shot.pixel(corner - QPoint(1, 1))),
                 shown.topLeft() + QPoint(1, 0));
    }

    // The static form plans the same frame without a widget.
    QCOMPARE(KLNImage::frameRectFor(widgetSize, pictureSize, origin, zoomIn, zoomOut, centred),
             frame);
    // Takes no centring argument, because centring moves the frame but does not change which part
    // of the picture it shows.
    QCOMPARE(KLNImage::shownImageRectFor(widgetSize, pictureSize, origin, zoomIn, zoomOut),
             shown);
}

void tst_KLNImageFramePlacement::noFrameToDraw()
{
    KLNImage widget;
    delete widget.image;
    widget.image = new QImage(codedPicture(QSize(50, 40)));
    widget.resize(200, 200);
    widget.setZoomIn(2);
    widget.grab();
    const QPointF lastOffset(widget.drawOffsetX, widget.drawOffsetY);
    // At 2:1 the frame is 100 x 80, so the margins are (200 - 100) / 2 = 50 and (200 - 80) / 2 =
    // 60.
    QCOMPARE(lastOffset, QPointF(50, 60));

    // Origin past the picture: nothing is drawn, and positions map with the
    // last frame's place, as the pointer mapping does.
    widget.originX = 50;
    QVERIFY(widget.frameRect().isEmpty());
    QVERIFY(widget.shownImageRect().isEmpty());
    // With the kept offset (50, 60) and origin (50, 0), x is 50 + (70 - 50) / 2 = 60 and y is (60
    // - 60) / 2 = 0.
    QCOMPARE(widget.mapToImage(QPointF(70, 60)), QPointF(60, 0));
    QVERIFY(!markedArea(widget.grab().toImage()).isValid());
    // A paint that draws no frame must leave the stored offsets alone, or the mapping above would
    // shift.
    QCOMPARE(QPointF(widget.drawOffsetX, widget.drawOffsetY), lastOffset);

    // A zoom value below 1: positions stay as they are.
    widget.originX = 0;
    widget.setZoomIn(0);
    QVERIFY(widget.frameRect().isEmpty());
    QCOMPARE(widget.mapToImage(QPointF(12.5, 3)), QPointF(12.5, 3));
    QCOMPARE(widget.mapFromImage(QPointF(12.5, 3)), QPointF(12.5, 3));

    // No picture at all.
    widget.setZoomIn(1);
    delete widget.image;
    // Cleared after the delete, so that the widget sees that it has no picture instead of using a
    // freed one.
    widget.image = nullptr;
    QVERIFY(widget.frameRect().isEmpty());
    QCOMPARE(widget.mapToImage(QPointF(4, 5)), QPointF(4, 5));
}

void tst_KLNImageFramePlacement::gridDrawable_data()
{
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<double>("gap");
    QTest::addColumn<bool>("drawable");
    // The lines are gap * zoomIn / zoomOut frame pixels apart, and 5 is the smallest distance
    // drawn. The rows give 5, 4, 8 and 5; the last one has no valid zoom.
    QTest::newRow("5:1 at the threshold") << 5 << 1 << 1.0 << true;
    QTest::newRow("4:1 too dense") << 4 << 1 << 1.0 << false;
    QTest::newRow("4:1 with gap 2") << 4 << 1 << 2.0 << true;
    QTest::newRow("1:2 with gap 10") << 1 << 2 << 10.0 << true;
    QTest::newRow("zoom value below 1") << 0 << 1 << 10.0 << false;
}

void tst_KLNImageFramePlacement::gridDrawable()
{
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(double, gap);
    QFETCH(bool, drawable);

    KLNImage widget;
    widget.resize(120, 120);
    // Uses the picture the widget was constructed with. White keeps it distinct from the black
    // grid lines searched for below.
    widget.image->fill(Qt::white);
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    widget.setGridGapX(gap);
    widget.setGridGapY(gap);
    widget.setGrid(true);
    widget.setGridColor(Qt::black);
    QCOMPARE(widget.isGridDrawable(), drawable);
    // Checked against the frame: any black pixel is a grid line.
    const QImage shot = widget.grab().toImage();
    // The search stops at the first black pixel, as one is enough to show that lines were drawn.
    bool lines = false;
    for (int y = 0; y < shot.height() && !lines; ++y)
        for (int x = 0; x < shot.width() && !lines; ++x)
            lines = shot.pixel(x, y) == qRgb(0, 0, 0);
    QCOMPARE(lines, drawable);
}

QTEST_MAIN(tst_KLNImageFramePlacement)

#include "tst_klnimage_frameplacement.moc"
