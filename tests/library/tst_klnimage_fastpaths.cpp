// SPDX-License-Identifier: BSD-3-Clause
// The frame and the grid take faster routes than the plain QPainter calls on
// raster targets. These tests build the same pixels with the plain calls
// (QPixmap::fill, QPainter::drawImage, drawPixmap, drawLine) and require the
// fast routes to match them pixel for pixel (tst_klnimage_routes compares
// the frame's routes on random views).

#include "klnimage.h"
#include "klnimagegeometry_p.h"
#include "recordingpaintdevice.h"

#include <QPainter>
#include <QPixmap>
#include <QtTest>

namespace {

// The expected grid, taken from drawGrid itself. The tests replay the lines with drawLines to
// paint the picture to compare with, and check the pen against the one left by the route under
// test.
struct RecordedGrid
{
    QVector<RecordedLine> lines;
    QColor pen; // the pen colour drawGrid leaves
};

// The lines drawGrid draws for the widget's settings, as drawLine calls.
RecordedGrid gridLinesOf(KLNImage &widget, QPointF origin, QSize frame)
{
    // This painter is in its default state, so the recorded colours contain no opacity, clip or
    // composition mode of a host. A caller that needs those sets them on the painter that replays
    // the lines.
    RecordingDevice device(frame);
    QPainter painter(&device);
    widget.drawGrid(painter, origin.x(), origin.y(), frame.width(), frame.height());
    // Read before end(), because a painter that is no longer active has no pen to report.
    const QColor pen = painter.pen().color();
    painter.end();
    return {device.engine.lines, pen};
}

// Draws the lines with the clip, opacity, mode and transform the painter already has. setPen with
// a colour gives a solid pen of width 1, and toLine() rounds the ends so that the integer drawLine
// is called. The list order matters: where lines cross, the later one is painted over the earlier.
void drawLines(QPainter &painter, const QVector<RecordedLine> &lines)
{
    for (const RecordedLine &line : lines) {
        painter.setPen(line.colour);
        painter.drawLine(line.line.toLine());
    }
}

// A background with every channel varying, so that a blend shows.
QImage background(QSize size, QImage::Format format)
{
    // Built in ARGB32 so that setPixel can store the alpha, and converted at the end. Alpha runs
    // from 255 at (0, 0) down to 255 - 199 = 56 where x + y is 199; a conversion to RGB32 drops
    // it.
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba(x * 37 % 256, y * 53 % 256, (x * y) % 256, 255 - (x + y) % 200));
    return image.convertToFormat(format);
}

// The rows carry these values as int, and frameMatchesPlainCalls casts them back before it calls
// makePicture.
enum class Picture { Opaque, Transparent, Premultiplied, Rgb32RawAlpha, Rgb888, HighDpi };

QImage makePicture(Picture kind, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // In the two kinds with alpha, rows 0, 1, 7, 8, 14 and so on repeat the alphas 0, 100,
            // 200 from left to right. The five rows after each such pair stay at 255.
            int alpha = 255;
            // Transparent and half-transparent pixels on some rows only, so
            // that opaque and blended rows alternate.
            if ((kind == Picture::Transparent || kind == Picture::Premultiplied) && y % 7 < 2)
                alpha = (x % 3) * 100;
            image.setPixel(x, y, qRgba(x * 11 % 256, y * 13 % 256, (x ^ y) % 256, alpha));
        }
    }
    switch (kind) {
    case Picture::Opaque:
    case Picture::Transparent:
        return image;
    case Picture::Premultiplied:
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    case Picture::Rgb32RawAlpha: {
        // RGB32 whose unused alpha byte holds other values than 0xff.
        QImage raw = image.convertToFormat(QImage::Format_RGB32);
        // The conversion has set the top byte of each pixel to 0xff. This loop replaces it with (x
        // + y) % 256, for example 7 at (3, 4), and keeps the 24 colour bits. A route that copied
        // the words and read them as ARGB would blend where the plain call stores.
        for (int y = 0; y < raw.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(raw.scanLine(y));
            for (int x = 0; x < raw.width(); ++x)
                line[x] = (line[x] & 0x00ffffffu) | (quint32((x + y) % 256) << 24);
        }
        return raw;
    }
    case Picture::Rgb888:
        return image.convertToFormat(QImage::Format_RGB888);
    case Picture::HighDpi:
        // Changes neither the pixels nor size(). The test counts its crop in picture pixels, so
        // the ratio must not alter how much of the picture is shown.
        image.setDevicePixelRatio(2.0);
        return image;
    }
    // Each enumerator returns inside the switch, so this serves a cast int that matches none of
    // them.
    return image;
}

// Filled while the widget paints, from the directlyPainted connection in frameMatchesPlainCalls.
// The count shows whether the frame was captured exactly once.
struct FrameCapture
{
    QImage frame;
    QColor pen;
    int calls = 0;
};

} // namespace

// QtTest runs each test slot once per row of the slot with the same name plus _data. Both tests
// produce one picture through the widget's code and one through plain calls, and the plain side
// gets its grid lines from gridLinesOf.
class tst_KLNImageFastPaths : public QObject
{
    Q_OBJECT

private slots:
    void gridMatchesDrawLine_data();
    void gridMatchesDrawLine();
    void frameMatchesPlainCalls_data();
    void frameMatchesPlainCalls();
};

void tst_KLNImageFastPaths::gridMatchesDrawLine_data()
{
    // Rows must stream their values in this order and with these exact types, as QTest checks
    // them: a gap is written 1.0, not 1. Format and mode travel as int and are cast back in the
    // test. A null clip means no clipping.
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<double>("gap");
    QTest::addColumn<int>("mark");
    QTest::addColumn<QPointF>("origin");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("device");
    QTest::addColumn<QColor>("gridColor");
    QTest::addColumn<QColor>("markColor");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<QRect>("clip");
    QTest::addColumn<bool>("antialiased");
    QTest::addColumn<double>("scale");

    // With alpha 96, a pixel where two lines cross is blended twice by the plain calls. A route
    // that painted each pixel once would give another colour there.
    const QColor half(200, 30, 90, 96);
    const QColor opaque(10, 120, 250);
    const int rgb32 = QImage::Format_RGB32;
    const int argb = QImage::Format_ARGB32;
    const int premultiplied = QImage::Format_ARGB32_Premultiplied;
    const int over = QPainter::CompositionMode_SourceOver;
    // The frame is smaller than the device, so the lines have to stop at column 83 and row 61 and
    // leave the 7 columns and 9 rows beyond them untouched.
    const QSize frame(83, 61);
    const QSize device(90, 70);

    QTest::newRow("opaque pens, lines end inside a larger device")
        << 8 << 1 << 1.0 << 5 << QPointF(3, 2) << frame << device << opaque << QColor(Qt::black)
        << rgb32 << over << 1.0 << QRect() << false << 1.0;
    QTest::newRow("pens with alpha over an ARGB32 picture")
        << 8 << 1 << 1.0 << 5 << QPointF(3, 2) << frame << device << half << QColor(0, 255, 0, 200)
        << argb << over << 1.0 << QRect() << false << 1.0;
    // The negative origin starts the grid left of the picture. Black with alpha 1 changes a
    // channel by about one step at most, so this row depends on both routes rounding alike.
    QTest::newRow("pens with alpha, premultiplied target")
        << 6 << 1 << 1.0 << 3 << QPointF(-7, 5) << frame << device << half << QColor(0, 0, 0, 1)
        << premultiplied << over << 1.0 << QRect() << false << 1.0;
    // A gap of 10 at 1:1 puts lines on columns 0 to 80 and rows 0 to 50, so the first and last
    // column and row of the 81 x 51 device are all lines.
    QTest::newRow("device the size of the frame, lines on both edges")
        << 1 << 1 << 10.0 << 0 << QPointF(0, 0) << QSize(81, 51) << QSize(81, 51) << half
        << QColor() << rgb32 << over << 1.0 << QRect() << false << 1.0;
    // The frame is twice as wide as the device and more than twice as high. Lines must be cut at
    // the device's edge, where a route writing straight to memory would leave the buffer.
    QTest::newRow("lines past the device")
        << 5 << 1 << 1.0 << 2 << QPointF(1, 1) << QSize(120, 90) << QSize(60, 40) << half << opaque
        << rgb32 << over << 1.0 << QRect() << false << 1.0;
    // 5.5 picture pixels at 3:2 are 8.25 frame pixels, so line positions have to be rounded and
    // the distance between lines is not constant.
    QTest::newRow("fractional gap at 3:2")
        << 3 << 2 << 5.5 << 4 << QPointF(11, 6) << frame << device << half << opaque << rgb32
        << over << 1.0 << QRect() << false << 1.0;
    QTest::newRow("transparent grid colour")
        << 8 << 1 << 1.0 << 5 << QPointF(0, 0) << frame << device << QColor(255, 0, 0, 0) << opaque
        << rgb32 << over << 1.0 << QRect() << false << 1.0;
    QTest::newRow("invalid colours draw black")
        << 8 << 1 << 1.0 << 5 << QPointF(0, 0) << frame << device << QColor() << QColor() << rgb32
        << over << 1.0 << QRect() << false << 1.0;
    // Opacity multiplies the pen's alpha: 96 at 0.5 acts like 48. The recorded colour stays at 96,
    // and the replay gets the opacity from its own painter.
    QTest::newRow("host painter with half opacity")
        << 8 << 1 << 1.0 << 5 << QPointF(3, 2) << frame << device << half << opaque << argb << over
        << 0.5 << QRect() << false << 1.0;
    QTest::newRow("host painter with a clip")
        << 8 << 1 << 1.0 << 5 << QPointF(3, 2) << frame << device << half << opaque << rgb32 << over
        << 1.0 << QRect(10, 7, 40, 30) << false << 1.0;
    // In these modes the result is not that of an ordinary source-over blend, so a shortcut
    // written for source-over must not be taken. The target is ARGB32 because several of them
    // depend on the alpha already there.
    for (const auto &mode : {std::make_pair("source", QPainter::CompositionMode_Source),
                             std::make_pair("destination over", QPainter::CompositionMode_DestinationOver),
                             std::make_pair("xor", QPainter::CompositionMode_Xor),
                             std::make_pair("multiply", QPainter::CompositionMode_Multiply),
                             std::make_pair("clear", QPainter::CompositionMode_Clear)}) {
        QTest::newRow(qPrintable(QStringLiteral("host painter in %1 composition").arg(QLatin1String(mode.first))))
            << 8 << 1 << 1.0 << 5 << QPointF(3, 2) << frame << device << half << opaque << argb
            << int(mode.second) << 1.0 << QRect() << false << 1.0;
    }
    QTest::newRow("antialiased host painter keeps the lines")
        << 8 << 1 << 1.0 << 5 << QPointF(3, 2) << frame << device << half << opaque << argb << over
        << 1.0 << QRect() << true << 1.0;
    // At 0.75 a line recorded at x = 10 belongs at 7.5, so whole frame columns no longer match
    // whole device columns.
    QTest::newRow("scaled host painter keeps the lines")
        << 8 << 1 << 1.0 << 5 << QPointF(3, 2) << frame << device << half << opaque << argb << over
        << 1.0 << QRect() << false << 0.75;
}

// drawGrid on a host's own painter gives the pixels of the drawLine calls it
// makes on a recording painter, and leaves the same pen.
void tst_KLNImageFastPaths::gridMatchesDrawLine()
{
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(double, gap);
    QFETCH(int, mark);
    QFETCH(QPointF, origin);
    QFETCH(QSize, frame);
    QFETCH(QSize, device);
    QFETCH(QColor, gridColor);
    QFETCH(QColor, markColor);
    QFETCH(int, format);
    QFETCH(int, mode);
    QFETCH(double, opacity);
    QFETCH(QRect, clip);
    QFETCH(bool, antialiased);
    QFETCH(double, scale);

    KLNImage widget;
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    widget.setGridGapX(gap);
    widget.setGridGapY(gap);
    widget.setGridMark(mark);
    widget.setGridColor(gridColor);
    widget.setGridMarkColor(markColor);
    const RecordedGrid recorded = gridLinesOf(widget, origin, frame);
    const QVector<RecordedLine> &lines = recorded.lines;
    // Without any lines both images would keep the same background, and the comparison below would
    // pass without testing anything.
    QVERIFY(!lines.isEmpty());

    // Applied to both painters, so that the two images can differ by the drawing route alone.
    const auto prepare = [&](QPainter &painter) {
        painter.setCompositionMode(QPainter::CompositionMode(mode));
        painter.setOpacity(opacity);
        // Set before scale(), which keeps the clip rectangle in unscaled device pixels.
        if (!clip.isNull())
            painter.setClipRect(clip);
        painter.setRenderHint(QPainter::Antialiasing, antialiased);
        if (scale != 1.0)
            painter.scale(scale, scale);
    };

    QImage fast = background(device, QImage::Format(format));
    // Shares its pixels with the other image until one of them is painted on; from then on each
    // has its own copy of the same background.
    QImage plain = fast;
    QPen penAfter;
    {
        QPainter painter(&fast);
        prepare(painter);
        widget.drawGrid(painter, origin.x(), origin.y(), frame.width(), frame.height());
        // Taken while the painter is still active. The end of the block then finishes the painting
        // before the images are compared.
        penAfter = painter.pen();
    }
    {
        QPainter painter(&plain);
        prepare(painter);
        drawLines(painter, lines);
    }
    QCOMPARE(fast, plain);
    QCOMPARE(penAfter.color(), recorded.pen);
    // The replay sets its pens by colour alone, which means width 1 and a solid style. A route
    // that draws without using the pen must still leave one like that behind.
    QCOMPARE(penAfter.widthF(), 1.0);
    QCOMPARE(penAfter.style(), Qt::SolidLine);
}

void tst_KLNImageFastPaths::frameMatchesPlainCalls_data()
{
    QTest::addColumn<int>("picture");
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<QSize>("widgetSize");
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<bool>("overlay");
    QTest::addColumn<bool>("grid");
    QTest::addColumn<QColor>("gridColor");
    QTest::addColumn<QColor>("markColor");
    QTest::addColumn<double>("gap"); // 0: the smallest gap whose lines are drawn

    const QSize picture(300, 200);
    // From (20, 10) at 1:1 there are 280 x 190 picture pixels left, enough to fill this widget.
    const QSize widget(260, 190);
    const int opaque = int(Picture::Opaque);
    const int transparent = int(Picture::Transparent);
    const QColor gridColor(30, 200, 60, 96);
    const QColor markColor(255, 0, 0, 220);
    const QColor opaqueGrid(30, 200, 60);
    const QColor opaqueMark(Qt::black);

    QTest::newRow("opaque picture at 1:1") << opaque << picture << widget << 1 << 1 << QPoint(20, 10) << false << false << gridColor << markColor << 0.0;
    QTest::newRow("opaque picture at 1:2") << opaque << picture << QSize(100, 70) << 1 << 2 << QPoint(5, 3) << false << false << gridColor << markColor << 0.0;
    QTest::newRow("opaque picture at 3:2") << opaque << picture << widget << 3 << 2 << QPoint(7, 9) << false << false << gridColor << markColor << 0.0;
    QTest::newRow("opaque picture at 4:1 with grid") << opaque << picture << widget << 4 << 1 << QPoint(13, 4) << false << true << gridColor << markColor << 0.0;
    QTest::newRow("opaque picture at 8:1 with grid") << opaque << picture << widget << 8 << 1 << QPoint(1, 2) << false << true << gridColor << markColor << 0.0;
    QTest::newRow("transparent rows at 1:1") << transparent << picture << widget << 1 << 1 << QPoint(20, 10) << false << false << gridColor << markColor << 0.0;
    QTest::newRow("transparent rows at 2:1 with grid") << transparent << picture << widget << 2 << 1 << QPoint(3, 6) << false << true << gridColor << markColor << 0.0;
    QTest::newRow("premultiplied with alpha") << int(Picture::Premultiplied) << picture << widget << 1 << 1 << QPoint(0, 0) << false << false << gridColor << markColor << 0.0;
    QTest::newRow("RGB32 with stray alpha bytes") << int(Picture::Rgb32RawAlpha) << picture << widget << 1 << 1 << QPoint(4, 4) << false << false << gridColor << markColor << 0.0;
    QTest::newRow("picture with device pixel ratio 2") << int(Picture::HighDpi) << picture << widget << 2 << 1 << QPoint(4, 4) << false << false << gridColor << markColor << 0.0;
    QTest::newRow("RGB888 picture") << int(Picture::Rgb888) << picture << widget << 2 << 1 << QPoint(4, 4) << false << true << gridColor << markColor << 0.0;
    // The crop begins 10 columns and 7 rows outside the picture, and the white fill shows there.
    QTest::newRow("origin left of and above the picture") << transparent << picture << widget << 1 << 1 << QPoint(-10, -7) << false << false << gridColor << markColor << 0.0;
    // From (150, 120) only 150 x 80 picture pixels are left, so the frame is smaller than the 400
    // x 300 widget.
    QTest::newRow("crop clipped at the far edges") << opaque << picture << QSize(400, 300) << 1 << 1 << QPoint(150, 120) << false << false << gridColor << markColor << 0.0;
    QTest::newRow("overlay over an opaque picture") << opaque << picture << widget << 2 << 1 << QPoint(20, 10) << true << true << gridColor << markColor << 0.0;
    QTest::newRow("overlay over transparent rows") << transparent << picture << widget << 1 << 1 << QPoint(20, 10) << true << false << gridColor << markColor << 0.0;
    // Large crops and frames, whose pass composes many bands.
    QTest::newRow("large crop at 1:2") << opaque << QSize(6000, 3000) << QSize(2900, 1450) << 1 << 2 << QPoint(10, 20) << false << false << gridColor << markColor << 0.0;
    QTest::newRow("large frame with grid at 4:1") << transparent << QSize(1200, 800) << QSize(3000, 2900) << 4 << 1 << QPoint(5, 5) << false << true << gridColor << markColor << 0.0;
    // Opaque lines are stored rather than blended, and hide what lies under them.
    QTest::newRow("opaque mark over a translucent grid") << opaque << picture << widget << 8 << 1 << QPoint(1, 2) << false << true << QColor(0, 0, 0, 96) << opaqueMark << 0.0;
    QTest::newRow("translucent mark over an opaque grid") << transparent << picture << widget << 8 << 1 << QPoint(3, 1) << false << true << opaqueGrid << markColor << 0.0;
    QTest::newRow("opaque grid and mark") << opaque << picture << widget << 5 << 1 << QPoint(2, 2) << false << true << opaqueGrid << opaqueMark << 0.0;
    QTest::newRow("invisible grid under an opaque mark") << opaque << picture << widget << 8 << 1 << QPoint(0, 0) << false << true << QColor(255, 0, 0, 0) << opaqueMark << 0.0;
    // Grid and mark lines on the first and the last column and row of the frame.
    QTest::newRow("lines on the frame's edges, opaque mark") << transparent << picture << QSize(251, 176) << 1 << 1 << QPoint(0, 0) << false << true << gridColor << opaqueMark << 0.0;
    // At 1:1 the gap becomes 5. Lines fall on multiples of 5, which include columns 0 and 250 of
    // 251 and rows 0 and 175 of 176.
    QTest::newRow("lines on the frame's edges, opaque grid") << opaque << picture << QSize(251, 176) << 1 << 1 << QPoint(0, 0) << false << true << opaqueGrid << markColor << 0.0;
    // Bands of crop rows end inside zoomed pixels.
    QTest::newRow("large frame with grid at 3:2") << opaque << QSize(1200, 800) << QSize(1500, 1100) << 3 << 2 << QPoint(7, 3) << false << true << gridColor << markColor << 0.0;
    QTest::newRow("large frame with grid at 8:1, opaque mark") << transparent << QSize(1200, 800) << QSize(1500, 1100) << 8 << 1 << QPoint(2, 9) << false << true << QColor(0, 0, 0, 96) << opaqueMark << 0.0;
    QTest::newRow("grid on, lines too dense to draw") << opaque << picture << widget << 2 << 1 << QPoint(3, 6) << false << true << gridColor << markColor << 1.0;
}

// A frame built by the widget is, pixel for pixel, the frame that the plain
// calls build: a white crop with the picture drawn over it, the overlay, the
// unsmoothed scaling and the grid's drawLine calls.
void tst_KLNImageFastPaths::frameMatchesPlainCalls()
{
    QFETCH(int, picture);
    QFETCH(QSize, pictureSize);
    QFETCH(QSize, widgetSize);
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(QPoint, origin);
    QFETCH(bool, overlay);
    QFETCH(bool, grid);
    QFETCH(QColor, gridColor);
    QFETCH(QColor, markColor);
    QFETCH(double, gap);

    KLNImage widget;
    // The widget already holds a picture from its construction. It is freed first, as overwriting
    // the raw pointer would leak it.
    delete widget.image;
    widget.image = new QImage(makePicture(Picture(picture), pictureSize));
    widget.originX = origin.x();
    widget.originY = origin.y();
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    // Lines need at least 5 frame pixels between them. At 4:1 the gap is ceil(1.25) = 2, or 8
    // frame pixels; at 3:2 it is ceil(3.33) = 4, or 6 frame pixels.
    if (grid) {
        // The smallest whole gap whose lines are drawn: 1 from 5:1 on.
        const double gridGap = gap > 0 ? gap : std::ceil(5.0 * zoomOut / zoomIn);
        widget.setGridGapX(gridGap);
        widget.setGridGapY(gridGap);
        widget.setGridMark(5);
        widget.setGridColor(gridColor);
        widget.setGridMarkColor(markColor);
        widget.setGrid(true);
    }
    if (overlay) {
        widget.overlayImage = new QImage(makePicture(Picture::Transparent, QSize(90, 60)));
        // The rectangle is in picture coordinates. Adding the origin keeps the overlay 30 columns
        // and 20 rows inside the crop whatever origin the row uses.
        widget.overlayRect = QRect(origin + QPoint(30, 20), QSize(90, 60));
        widget.overlayEnabled = true;
        widget.overlayVisible = true;
    }
    widget.resize(widgetSize);

    FrameCapture capture;
    // The signal arrives during grab(), while the frame's painter is still active, so pixels and
    // pen are copied here. The cast relies on the widget painting its frame on a QPixmap.
    connect(&widget, &KLImage::directlyPainted, this, [&](QPainter &painter, int, int, int, int) {
        capture.frame = static_cast<QPixmap *>(painter.device())->toImage();
        capture.pen = painter.pen().color();
        ++capture.calls;
    });
    widget.grab();
    QCOMPARE(capture.calls, 1);

    // Supplies the crop and frame sizes for the plain calls. The size of the captured frame is
    // compared with them before its pixels are.
    const KLNImageGeometry::FrameGeometry g = KLNImageGeometry::frameGeometry(
        widgetSize.width(), widgetSize.height(), pictureSize.width(), pictureSize.height(),
        origin.x(), origin.y(), zoomIn, zoomOut);
    QPixmap crop(g.cropWidth, g.cropHeight);
    crop.fill(Qt::white);
    {
        QPainter painter(&crop);
        // Source and target have the same size, so nothing is scaled yet. The overlay follows on
        // the same crop, because it has to be magnified or reduced together with the picture.
        painter.drawImage(QRect(0, 0, g.cropWidth, g.cropHeight), *widget.image,
                          QRect(origin.x(), origin.y(), g.cropWidth, g.cropHeight), Qt::AutoColor);
        if (overlay)
            widget.drawOverlay(painter, origin.x(), origin.y());
    }
    QPixmap frame(g.frameWidth, g.frameHeight);
    // Black, the pen of a fresh painter. It stays the expected value when the grid is off.
    QColor pen = QPen().color();
    {
        QPainter painter(&frame);
        // Covers the whole frame, whose pixels are undefined until now. Without the
        // SmoothPixmapTransform hint, scaling picks source pixels instead of mixing them.
        painter.drawPixmap(QRect(0, 0, g.frameWidth, g.frameHeight), crop,
                           QRect(0, 0, g.cropWidth, g.cropHeight));
        if (grid) {
            const RecordedGrid recorded =
                gridLinesOf(widget, origin, QSize(g.frameWidth, g.frameHeight));
            // Only the rows with a gap of their own give too dense a grid.
            QCOMPARE(recorded.lines.isEmpty(), gap > 0);
            drawLines(painter, recorded.lines);
            pen = recorded.pen;
        }
    }
    const QImage expected = frame.toImage();
    QCOMPARE(capture.frame.size(), expected.size());
    // Catches a frame that has gained an alpha channel, which the plain route over an opaque white
    // crop does not have.
    QCOMPARE(capture.frame.format(), expected.format());
    QCOMPARE(capture.frame, expected);
    QCOMPARE(capture.pen, pen);
}

// Creates the application object, which widgets and pixmaps need before they can be constructed.
QTEST_MAIN(tst_KLNImageFastPaths)
#include "tst_klnimage_fastpaths.moc"
