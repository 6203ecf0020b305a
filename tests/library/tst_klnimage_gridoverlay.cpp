// SPDX-License-Identifier: BSD-3-Clause
#include "klnimage.h"
#include "recordingpaintdevice.h"

#include <QtTest>

#include <QImage>
#include <QPainter>

#include <limits>

namespace {

using Positions = QVector<int>;

// The lines of one set as drawGrid draws them: all columns, then all rows.
QVector<QLine> lineSet(const Positions &columns, const Positions &rows, int fw, int fh)
{
    // The order is part of the expectation, because gridLines compares recorded lines by index.
    // Each line ends at the full frame height or width, not at the last pixel: in a 100 x 50 frame
    // the column at 7 runs from (7, 0) to (7, 50).
    QVector<QLine> lines;
    for (int x : columns)
        lines.append(QLine(x, 0, x, fh));
    for (int y : rows)
        lines.append(QLine(0, y, fw, y));
    return lines;
}

// The upper end is inclusive: steps(7, 10, 97) gives the ten positions 7, 17 ... 97, and steps(0,
// 5, 5) gives 0 and 5. A first above last gives an empty list. The step has to be positive, or p
// would not move towards last.
Positions steps(int first, int step, int last)
{
    Positions positions;
    for (int p = first; p <= last; p += step)
        positions.append(p);
    return positions;
}

QImage filledImage(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32);
    // A QImage built from a size alone has undefined pixels until it is filled.
    image.fill(Qt::white);
    return image;
}

// The two colours must differ from each other and from the yellow the tests preset, since colour
// is what tells a grid line, a mark and an untouched pen apart.
const QColor gridColour(10, 200, 30);
const QColor markColour(220, 20, 90);

} // namespace

// No pixels are compared here: a RecordingDevice stands in for the screen, and the tests check the
// lines and images its engine collected, plus the state drawGrid or drawOverlay leaves on the
// painter. Qt Test runs each _data slot before the slot it is named after, which then runs once
// per row on a fresh widget.
class tst_KLNImageGridOverlay : public QObject
{
    Q_OBJECT

private slots:
    void gridLines_data();
    void gridLines();
    void gridWithInvalidZoom_data();
    void gridWithInvalidZoom();
    void overlayRectangles_data();
    void overlayRectangles();
    void overlayWithoutPicture();
};

// A grid line at picture coordinate n x gap is expected at (n x gap - origin) x zoomIn / zoomOut,
// with the fraction cut off. Lines are expected only if the spacing, gap x zoomIn / zoomOut, is at
// least 5 on both axes, and only at positions from 0 up to but not including the frame size.
void tst_KLNImageGridOverlay::gridLines_data()
{
    QTest::addColumn<double>("gapX");
    QTest::addColumn<double>("gapY");
    QTest::addColumn<int>("mark");
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<QPointF>("origin");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<Positions>("columns");
    QTest::addColumn<Positions>("rows");
    QTest::addColumn<Positions>("markColumns");
    QTest::addColumn<Positions>("markRows");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QSize frame(100, 50);
    const Positions none;
    const Positions tensFrom7 = steps(7, 10, 97);
    const Positions rowTens = steps(0, 10, 40);

    QTest::newRow("default gap at 1:1 is too dense")
        << 1.0 << 1.0 << 0 << 1 << 1 << QPointF(0, 0) << frame << none << none << none << none;
    // The spacing is 1 x 5 / 1 = 5, the smallest that is drawn. The frame of 20 x 10 leaves out
    // column 20 and row 10.
    QTest::newRow("spacing of exactly 5 is drawn")
        << 1.0 << 1.0 << 0 << 5 << 1 << QPointF(0, 0) << QSize(20, 10) << steps(0, 5, 15)
        << steps(0, 5, 5) << none << none;
    // Columns would be 10 apart, but rows only 2, so the expected lists are empty for both axes.
    QTest::newRow("one dense axis suppresses both and the marks")
        << 10.0 << 2.0 << 5 << 1 << 1 << QPointF(3, 0) << frame << none << none << none
        << none;
    QTest::newRow("gap that is not a number")
        << nan << 10.0 << 0 << 1 << 1 << QPointF(0, 0) << frame << none << none << none
        << none;
    // 10 x 1 / 3 is about 3.3, below the limit of 5.
    QTest::newRow("dense after zoom out")
        << 10.0 << 10.0 << 0 << 1 << 3 << QPointF(0, 0) << frame << none << none << none
        << none;
    QTest::newRow("gap 10 from origin 3")
        << 10.0 << 10.0 << 0 << 1 << 1 << QPointF(3, 0) << frame << tensFrom7 << rowTens
        << none << none;
    // The picture's own zero lies inside the frame here: (0 + 3) = 3 is the first column.
    QTest::newRow("negative origin")
        << 10.0 << 10.0 << 0 << 1 << 1 << QPointF(-3, 0) << frame << steps(3, 10, 93)
        << rowTens << none << none;
    // The grid goes on at negative picture coordinates: the column at -10 lands on -10 + 13 = 3,
    // ahead of the picture's zero at 13.
    QTest::newRow("negative origin on both axes")
        << 10.0 << 10.0 << 0 << 1 << 1 << QPointF(-13, -4) << frame << steps(3, 10, 93)
        << steps(4, 10, 44) << none << none;
    // The origin is scaled together with the gap: the column at 10 lands on (10 - 3) x 2 = 14, and
    // the next ones follow 20 apart.
    QTest::newRow("zoom 2:1 from origin 3")
        << 10.0 << 10.0 << 0 << 2 << 1 << QPointF(3, 0) << frame << steps(14, 20, 94)
        << steps(0, 20, 40) << none << none;
    // The exact columns are (4 - 1) x 1.5 = 4.5, then 10.5, 16.5, 22.5 and 28.5. Truncating gives
    // 4, 10, 16, 22 and 28, where rounding to nearest could give 5.
    QTest::newRow("zoom 3:2 from origin 1")
        << 4.0 << 4.0 << 0 << 3 << 2 << QPointF(1, 1) << QSize(30, 20)
        << Positions{4, 10, 16, 22, 28} << Positions{4, 10, 16} << none << none;
    // Each position is truncated from its own exact value, so the error does not add up: 5.5, 11
    // and 16.5 become 5, 11 and 16, which makes the distances alternate between 5 and 6.
    QTest::newRow("gap 5.5 truncated")
        << 5.5 << 10.0 << 0 << 1 << 1 << QPointF(0, 0) << frame
        << Positions{0, 5, 11, 16, 22, 27, 33, 38, 44, 49, 55, 60, 66, 71, 77, 82, 88, 93, 99}
        << rowTens << none << none;
    QTest::newRow("line at exactly the frame size is not drawn")
        << 10.0 << 10.0 << 0 << 1 << 1 << QPointF(0, 0) << QSize(100, 50) << steps(0, 10, 90)
        << rowTens << none << none;
    // Marks count from the picture's zero, not from the first visible line: multiples of 50 fall
    // on 50 - 3 = 47 and 100 - 3 = 97. Row 50 equals the frame height, which leaves only row 0.
    QTest::newRow("marks every fifth line")
        << 10.0 << 10.0 << 5 << 1 << 1 << QPointF(3, 0) << frame << tensFrom7 << rowTens
        << Positions{47, 97} << Positions{0};
    // With mark 2 every multiple of 20 is marked. The first visible row is at -20, drawn at (-20 +
    // 25) x 2 = 10, and the next marked one is 0, drawn at 50.
    QTest::newRow("marks at zoom 2:1 from a negative origin")
        << 10.0 << 10.0 << 2 << 2 << 1 << QPointF(-3, -25) << QSize(100, 80)
        << steps(6, 20, 86) << steps(10, 20, 70) << steps(6, 40, 86) << steps(10, 40, 50);
    QTest::newRow("mark 0 draws no marks")
        << 10.0 << 10.0 << 0 << 1 << 1 << QPointF(3, 0) << frame << tensFrom7 << rowTens
        << none << none;
    QTest::newRow("negative mark draws no marks")
        << 10.0 << 10.0 << -2 << 1 << 1 << QPointF(3, 0) << frame << tensFrom7 << rowTens
        << none << none;
}

void tst_KLNImageGridOverlay::gridLines()
{
    QFETCH(double, gapX);
    QFETCH(double, gapY);
    QFETCH(int, mark);
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(QPointF, origin);
    QFETCH(QSize, frame);
    QFETCH(Positions, columns);
    QFETCH(Positions, rows);
    QFETCH(Positions, markColumns);
    QFETCH(Positions, markRows);

    KLNImage widget;
    widget.setGridGapX(gapX);
    widget.setGridGapY(gapY);
    widget.setGridMark(mark);
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    widget.setGridColor(gridColour);
    widget.setGridMarkColor(markColour);

    // The device is declared before the painter so that the painter is destroyed first, while the
    // device it paints on still exists.
    RecordingDevice device(frame);
    QPainter painter(&device);
    // A pen and a composition mode of the caller's own, so that what the grid
    // changes and what it leaves alone both show.
    painter.setPen(QPen(Qt::yellow, 3));
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QPainter::RenderHints hints = painter.renderHints();
    widget.drawGrid(painter, origin.x(), origin.y(), frame.width(), frame.height());

    const QVector<QLine> gridLines = lineSet(columns, rows, frame.width(), frame.height());
    const QVector<QLine> markLines = lineSet(markColumns, markRows, frame.width(), frame.height());
    const QVector<RecordedLine> &drawn = device.engine.lines;
    // A failed QCOMPARE returns from the test, so past this point each index below is valid in the
    // expected lists.
    QCOMPARE(drawn.size(), gridLines.size() + markLines.size());
    for (int i = 0; i < drawn.size(); ++i) {
        // All grid lines come first and the marks are drawn over them. A marked position is
        // therefore recorded twice: column 47 of the fifth-line row appears once in each colour.
        const bool isMark = i >= gridLines.size();
        const QLine expected = isMark ? markLines.at(i - gridLines.size()) : gridLines.at(i);
        QCOMPARE(drawn.at(i).line, QLineF(expected));
        QCOMPARE(drawn.at(i).colour, isMark ? markColour : gridColour);
    }

    // The pen stays as the last set of lines left it. In the dense rows no mark pen is expected
    // even with mark above 0, but the grid pen is, so it has to be set before the spacing is
    // judged. QPen(colour) also has width 1, so the caller's width of 3 must be gone.
    const bool marksDrawn = mark > 0 && !gridLines.isEmpty();
    QCOMPARE(painter.pen(), QPen(marksDrawn ? markColour : gridColour));
    QCOMPARE(painter.compositionMode(), QPainter::CompositionMode_Source);
    QCOMPARE(painter.renderHints(), hints);
    QVERIFY(painter.transform().isIdentity());
    QVERIFY(!painter.hasClipping());
}

void tst_KLNImageGridOverlay::gridWithInvalidZoom_data()
{
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");

    QTest::newRow("zoomIn 0") << 0 << 1;
    QTest::newRow("zoomOut 0") << 1 << 0;
    // The quotient is +2 and would give a spacing of 20, so a test of the ratio alone would let
    // this row through; the signs of the two factors matter.
    QTest::newRow("both negative") << -2 << -1;
    QTest::newRow("zoomOut negative") << 5 << -1;
}

// Hosts may draw the grid with their own painter while the widget holds a
// ratio below 1: no line, and the pen is still the grid colour.
void tst_KLNImageGridOverlay::gridWithInvalidZoom()
{
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);

    KLNImage widget;
    widget.setGridGapX(10.0);
    widget.setGridGapY(10.0);
    // With marks switched on, the pen check at the end also shows that the mark colour was not
    // reached.
    widget.setGridMark(2);
    widget.setGridColor(gridColour);
    widget.setGridMarkColor(markColour);
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);

    RecordingDevice device(QSize(100, 50));
    QPainter painter(&device);
    widget.drawGrid(painter, 3.0, 0.0, 100, 50);
    QVERIFY(device.engine.lines.isEmpty());
    QCOMPARE(painter.pen(), QPen(gridColour));
}

// Targets are in device coordinates, sources in the overlay's own pixels. The offset is anchor -
// origin: a negative part moves into the source and the target starts at 0. Centring then
// subtracts half the full overlay size. The source also ends at 500 in each direction, the size of
// the main picture the widget starts with.
void tst_KLNImageGridOverlay::overlayRectangles_data()
{
    QTest::addColumn<QSize>("overlaySize");
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<bool>("centerBase");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QSize>("crop");
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<QRect>("target");
    QTest::addColumn<QRect>("source");

    const QSize small(40, 30);
    const QPoint origin(100, 50);
    const QSize crop(200, 100);

    QTest::newRow("hung from its anchor")
        << small << QRect(150, 60, 0, 0) << false << origin << crop << true
        << QRect(50, 10, 40, 30) << QRect(0, 0, 40, 30);
    QTest::newRow("anchor rectangle's size plays no part")
        << small << QRect(150, 60, 999, 3) << false << origin << crop << true
        << QRect(50, 10, 40, 30) << QRect(0, 0, 40, 30);
    // The offset is (50, 10), less half of 40 x 30: (50 - 20, 10 - 15) = (30, -5). The negative
    // top is passed on without cutting the source.
    QTest::newRow("centred on its anchor")
        << small << QRect(150, 60, 0, 0) << true << origin << crop << true
        << QRect(30, -5, 40, 30) << QRect(0, 0, 40, 30);
    // The offset is 80 - 100 = -20, so 20 source columns are skipped and 40 - 20 = 20 remain,
    // drawn from 0.
    QTest::newRow("anchor left of the crop cuts the source")
        << small << QRect(80, 60, 0, 0) << false << origin << crop << true
        << QRect(0, 10, 20, 30) << QRect(20, 0, 20, 30);
    QTest::newRow("anchor exactly at the origin")
        << small << QRect(100, 50, 0, 0) << false << origin << crop << true
        << QRect(0, 0, 40, 30) << QRect(0, 0, 40, 30);
    QTest::newRow("centred with the origin above the anchor")
        << small << QRect(150, 60, 0, 0) << true << QPoint(100, 40) << crop << true
        << QRect(30, 5, 40, 30) << QRect(0, 0, 40, 30);
    // The cut comes before the centring: 60 - 70 = -10 skips ten source rows, then the target top
    // is 0 - 15 = -15, half the full height and not half of the 20 rows left.
    QTest::newRow("centred with the origin below the anchor")
        << small << QRect(150, 60, 0, 0) << true << QPoint(100, 70) << crop << true
        << QRect(30, -15, 40, 20) << QRect(0, 10, 40, 20);
    // The offset of -100 skips 100 columns, and 500 - 100 = 400 remain below the limit. The
    // target's left is 0 - 800 / 2 = -400.
    QTest::newRow("wide centred overlay cut to the picture")
        << QSize(800, 20) << QRect(100, 0, 0, 0) << true << QPoint(200, 0) << QSize(300, 100)
        << true << QRect(-400, -10, 400, 20) << QRect(100, 0, 400, 20);
    QTest::newRow("overlay larger than the picture")
        << QSize(600, 700) << QRect(0, 0, 0, 0) << false << QPoint(0, 0) << crop << true
        << QRect(0, 0, 500, 500) << QRect(0, 0, 500, 500);
    QTest::newRow("origin past the overlay's right end")
        << small << QRect(0, 60, 0, 0) << false << origin << crop << false << QRect() << QRect();
    // The offset is -400 - 100 = -500, so the source would start at 500, exactly where the limit
    // ends it. The next two rows start at 600 and leave -100.
    QTest::newRow("size limit leaves no column")
        << QSize(800, 20) << QRect(-400, 0, 0, 0) << false << QPoint(100, 0) << crop << false
        << QRect() << QRect();
    QTest::newRow("size limit leaves a negative width")
        << QSize(800, 20) << QRect(-400, 0, 0, 0) << false << QPoint(200, 0) << crop << false
        << QRect() << QRect();
    QTest::newRow("size limit leaves a negative height")
        << QSize(20, 800) << QRect(0, -400, 0, 0) << false << QPoint(0, 200) << crop << false
        << QRect() << QRect();
}

void tst_KLNImageGridOverlay::overlayRectangles()
{
    QFETCH(QSize, overlaySize);
    QFETCH(QRect, anchor);
    QFETCH(bool, centerBase);
    QFETCH(QPoint, origin);
    QFETCH(QSize, crop);
    QFETCH(bool, drawn);
    QFETCH(QRect, target);
    QFETCH(QRect, source);

    KLNImage widget;
    widget.overlayImage = new QImage(filledImage(overlaySize));
    widget.overlayRect = anchor;
    widget.setCenterBase(centerBase);

    RecordingDevice device(crop);
    QPainter painter(&device);
    // Source is preset so that the recorded SourceOver can only come from drawOverlay itself.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setPen(Qt::yellow);
    widget.drawOverlay(painter, origin.x(), origin.y());

    const QVector<RecordedImage> &images = device.engine.images;
    QCOMPARE(images.size(), drawn ? 1 : 0);
    // Rows that draw nothing hold null rectangles and an empty image list, so first() must not be
    // reached for them.
    if (drawn) {
        QCOMPARE(images.first().target, QRectF(target));
        QCOMPARE(images.first().source, QRectF(source));
        QCOMPARE(images.first().imageSize, overlaySize);
        QCOMPARE(images.first().mode, QPainter::CompositionMode_SourceOver);
        QCOMPARE(images.first().flags, Qt::ImageConversionFlags(Qt::AutoColor));
    }
    // This holds for the undrawn rows too: once both pictures exist, the mode changes even if no
    // pixel is left to copy.
    QCOMPARE(painter.compositionMode(), QPainter::CompositionMode_SourceOver);
    QCOMPARE(painter.pen(), QPen(Qt::yellow));
    QVERIFY(!painter.hasClipping());
}

// Without an overlay picture, or without a main picture to limit the copy
// by, nothing is drawn and the painter keeps its composition mode.
void tst_KLNImageGridOverlay::overlayWithoutPicture()
{
    KLNImage widget;
    widget.overlayEnabled = true;
    widget.overlayVisible = true;
    widget.overlayRect = QRect(10, 10, 0, 0);

    RecordingDevice device(QSize(100, 100));
    QPainter painter(&device);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    widget.drawOverlay(painter, 0, 0);

    widget.overlayImage = new QImage(filledImage(QSize(20, 20)));
    // The main picture is freed and its pointer cleared, so that the second call meets an overlay
    // without a main picture; the first call met the reverse. Nothing resets the painter in
    // between, so the checks below cover both calls.
    delete widget.image;
    widget.image = nullptr;
    widget.drawOverlay(painter, 0, 0);

    QVERIFY(device.engine.images.isEmpty());
    QCOMPARE(painter.compositionMode(), QPainter::CompositionMode_Source);
}

QTEST_MAIN(tst_KLNImageGridOverlay)
#include "tst_klnimage_gridoverlay.moc"
