// SPDX-License-Identifier: BSD-3-Clause
#include "klnimage.h"
#include "klnimagegeometry_p.h"
#include "recordingpaintdevice.h"

#include <QtTest>

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <climits>

namespace {

// What the widget's own background shows where no frame is drawn.
const QRgb background = qRgb(255, 0, 255);
// No fixture can produce either grid colour: the picture's red runs from 10 to 230 and the
// overlay's from 90 to 250, and blank places are white. A grid line therefore cannot pass for
// picture content.
const QColor gridColour(0, 0, 0);
const QColor markColour(255, 255, 0);

// 12 x 10, every pixel a different colour, with a fully transparent block
// whose colour channels are not white, so that a renderer ignoring alpha shows.
QImage fixturePicture()
{
    // Red rises by 20 per column and green by 24 per row, so a shift of a single pixel goes far
    // past the one step per channel that firstDifference tolerates.
    QImage picture(12, 10, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(10 + 20 * x, 10 + 24 * y, (40 * x + 90 * y) % 200, 255));
    }
    // Columns 9 and 10 of rows 6 to 8. With alpha 0, sourceOver leaves the white underneath, so
    // the expected picture shows 255, 255, 255 here and not the stored red.
    for (int y = 6; y < 9; ++y) {
        for (int x = 9; x < 11; ++x)
            picture.setPixel(x, y, qRgba(200, 0, 0, 0));
    }
    return picture;
}

// 5 x 4: opaque, fully transparent and half transparent pixels.
QImage fixtureOverlay()
{
    QImage overlay(5, 4, QImage::Format_ARGB32);
    for (int v = 0; v < overlay.height(); ++v) {
        for (int u = 0; u < overlay.width(); ++u) {
            // Alpha repeats along diagonals: row 0 runs 255, 0, 128, 255, 0 and row 1 starts with
            // 0. An overlay shifted by one pixel thus changes alpha as well as colour.
            const int alpha = (u + v) % 3 == 0 ? 255 : (u + v) % 3 == 1 ? 0 : 128;
            overlay.setPixel(u, v, qRgba(250 - 40 * u, 30 + 60 * v, 120, alpha));
        }
    }
    return overlay;
}

// Composes source over an opaque destination; the result is opaque again, so calls can be chained
// as imageColour does with white, picture and overlay.
QRgb sourceOver(QRgb source, QRgb destination)
{
    const int a = qAlpha(source);
    // Adding 127 before the division rounds to the nearest step: 120 over 95 at alpha 128 is 27425
    // / 255 = 107.5 and becomes 108, where plain truncation gives 107.
    const auto channel = [a](int s, int d) { return (s * a + d * (255 - a) + 127) / 255; };
    return qRgb(channel(qRed(source), qRed(destination)),
                channel(qGreen(source), qGreen(destination)),
                channel(qBlue(source), qBlue(destination)));
}

// The crop pixel that frame pixel f shows: the one whose span holds the frame
// pixel's centre, a centre exactly on a boundary taking the pixel before it
// (as Qt's raster engine scales without smoothing).
int cropPixel(int f, int cropLength, int frameLength)
{
    // The centre of frame pixel f lies at (2f + 1) * cropLength / (2 * frameLength) in crop
    // pixels; keeping numerator and denominator apart avoids any rounding on a boundary.
    const qint64 numerator = qint64(2 * f + 1) * cropLength;
    const qint64 denominator = 2 * qint64(frameLength);
    // Rounding up and taking one off sends an exact boundary to the pixel before it. With a crop
    // of 10 in a frame of 15, f = 1 gives 30 / 30 = 1 and so pixel 0, while f = 2 gives 50 / 30,
    // rounded up to 2, and so pixel 1.
    return int((numerator + denominator - 1) / denominator) - 1;
}

// One case of framePixels. The same values are set on the widget and fed to expectedPicture, so
// both sides work from one description.
struct Scene
{
    QSize widget;
    QPoint origin;
    // zoomIn frame pixels stand for zoomOut picture pixels: 3 and 2 enlarge by one and a half, 1
    // and 4 reduce to a quarter.
    int zoomIn = 1;
    int zoomOut = 1;
    // Only the widget is given this. expectedPicture does not read it, because the frame rectangle
    // of the row already holds the resulting place.
    bool centred = true;
    // A null image means no overlay; framePixels then leaves the widget's overlay members
    // untouched.
    QImage overlay;
    bool overlayEnabled = true;
    bool overlayVisible = true;
    // The picture position of the overlay's top left corner, or of its middle when centerBase is
    // set.
    QPoint anchor;
    bool centerBase = false;
    bool grid = false;
    // Distance between grid lines in picture pixels, used for both axes.
    int gridGap = 1;
    // Each line whose position is a multiple of gridGap * gridMark takes the mark colour; 0 means
    // no marks.
    int gridMark = 0;
};

// Image positions whose grid lines lie in the frame, as frame positions.
QSet<int> gridPositions(int gap, int origin, int cropLength, int zoomIn, int zoomOut)
{
    // Lines count from picture position 0, not from the crop's edge. With gap 2, origin 1, a crop
    // of 5 and zoom 8:1, positions 2 and 4 have lines, at frame positions 8 and 24.
    QSet<int> positions;
    for (int i = origin; i < origin + cropLength; ++i) {
        // The gap test must come first, as a gap of 0 would divide by zero. A negative origin
        // works too, since the remainder of a negative multiple is also 0.
        if (gap > 0 && i % gap == 0)
            positions.insert(int(qint64(i - origin) * zoomIn / zoomOut));
    }
    return positions;
}

// The widget as it should look, worked from the picture, the overlay and the
// frame's place in the widget, pixel by pixel.
QImage expectedPicture(const Scene &scene, const QImage &picture, const QRect &frame)
{
    // A disabled or hidden overlay is treated as a null image: its size of 0 makes the halves and
    // limits below 0, and imageColour skips it.
    const QImage overlay =
        scene.overlayEnabled && scene.overlayVisible ? scene.overlay : QImage();
    // Goes back from frame to crop. This is exact because a crop is trimmed to whole blocks of
    // zoomOut: a frame of 12 at 3:2 is 12 * 2 / 3 = 8 picture pixels. A frame that is not made of
    // whole blocks would lose its remainder here.
    const int cropWidth = frame.width() * scene.zoomOut / scene.zoomIn;
    const int cropHeight = frame.height() * scene.zoomOut / scene.zoomIn;
    // Whole-number halves, so the 5 x 4 overlay moves by 2 and 2.
    const int halfX = scene.centerBase ? overlay.width() / 2 : 0;
    const int halfY = scene.centerBase ? overlay.height() / 2 : 0;
    // The overlay's columns and rows past the main picture's size are cut.
    const int overlayWidth = qMin(overlay.width(), picture.width());
    const int overlayHeight = qMin(overlay.height(), picture.height());

    // Colour at a picture position before zoom and grid. Layers go on from the bottom up; changing
    // the order would change the blend wherever the overlay is half transparent.
    const auto imageColour = [&](int x, int y) {
        // White is the base for transparent picture pixels and for positions outside the picture,
        // which a negative origin brings into the frame.
        QRgb colour = qRgb(255, 255, 255);
        if (picture.rect().contains(x, y))
            colour = sourceOver(picture.pixel(x, y), colour);
        // From picture to overlay position. With the anchor at x = 3 and centerBase set, picture
        // column 1 gives 1 - 3 + 2 = 0, the overlay's first column.
        const int u = x - scene.anchor.x() + halfX;
        const int v = y - scene.anchor.y() + halfY;
        if (!overlay.isNull() && u >= 0 && v >= 0 && u < overlayWidth && v < overlayHeight)
            colour = sourceOver(overlay.pixel(u, v), colour);
        return colour;
    };

    // No grid at all while its lines would lie closer than 5 frame pixels.
    QSet<int> columns, rows, markColumns, markRows;
    // Multiplied across instead of divided, so no fraction is lost. Gap 1 at 8:1 gives 8 against 5
    // and is drawn; gap 1 at 2:1 gives 2 against 5 and is not.
    if (scene.grid && scene.gridGap * scene.zoomIn >= 5 * scene.zoomOut) {
        const auto positions = [&](int gap, int origin, int cropLength) {
            return gridPositions(gap, origin, cropLength, scene.zoomIn, scene.zoomOut);
        };
        columns = positions(scene.gridGap, scene.origin.x(), cropWidth);
        rows = positions(scene.gridGap, scene.origin.y(), cropHeight);
        // Mark lines are a subset of the grid lines. With gap 2, mark 2, origin 1 and zoom 8:1,
        // the column at 24 is a mark and the one at 8 is an ordinary line.
        if (scene.gridMark > 0) {
            markColumns = positions(scene.gridGap * scene.gridMark, scene.origin.x(), cropWidth);
            markRows = positions(scene.gridGap * scene.gridMark, scene.origin.y(), cropHeight);
        }
    }

    QImage expected(scene.widget, QImage::Format_RGB32);
    // Whatever the frame does not cover keeps this colour, so a frame drawn in the wrong place
    // also shows up in its margins.
    expected.fill(background);
    for (int fy = 0; fy < frame.height(); ++fy) {
        for (int fx = 0; fx < frame.width(); ++fx) {
            // cropPixel counts from the crop's edge; adding the origin gives the picture position
            // that imageColour expects.
            QRgb colour = imageColour(scene.origin.x() + cropPixel(fx, cropWidth, frame.width()),
                                      scene.origin.y() + cropPixel(fy, cropHeight, frame.height()));
            // The grid replaces the picture's colour without blending. Marks are tested afterwards
            // so that a mark line stays unbroken where an ordinary line crosses it.
            if (columns.contains(fx) || rows.contains(fy))
                colour = gridColour.rgb();
            if (markColumns.contains(fx) || markRows.contains(fy))
                colour = markColour.rgb();
            expected.setPixel(frame.x() + fx, frame.y() + fy, colour);
        }
    }
    return expected;
}

// Empty when both pictures agree within one step per channel (blending
// rounds), otherwise where and how they first differ.
QString firstDifference(const QImage &actual, const QImage &expected)
{
    // Checked before any pixel is read, because the loops run over the size of actual and read
    // expected at the same positions.
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            // Alpha is left out of the comparison; both pictures arrive as Format_RGB32.
            if (qAbs(qRed(a) - qRed(e)) > 1 || qAbs(qGreen(a) - qGreen(e)) > 1
                || qAbs(qBlue(a) - qBlue(e)) > 1)
                return QStringLiteral("pixel (%1, %2) is #%3, expected #%4")
                    .arg(x)
                    .arg(y)
                    .arg(a & 0xffffff, 6, 16, QLatin1Char('0'))
                    .arg(e & 0xffffff, 6, 16, QLatin1Char('0'));
        }
    }
    // A null string counts as empty, which is what framePixels tests for.
    return QString();
}

void setBackground(QWidget &widget)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, QColor(background));
    widget.setPalette(palette);
    // With this on, Qt fills the widget with the palette's Window colour before paintEvent runs,
    // so places the frame leaves alone show the background colour.
    widget.setAutoFillBackground(true);
}

// Grabbing paints the widget synchronously without showing it, so signals and draw offsets are up
// to date on return, and each call adds one paint event to a test's count.
QImage grabbed(QWidget &widget)
{
    // RGB32 pixels read back with alpha 255 and so can be compared directly with qRgb values, as
    // pixelsOtherThan does.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Compares exactly and includes alpha, so colour has to be opaque and picture should come from
// grabbed().
int pixelsOtherThan(const QImage &picture, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            count += picture.pixel(x, y) != colour;
    }
    return count;
}

// Assigning the pointer would not free the old image, so it is deleted first. Calling this while
// image is null is fine, since deleting a null pointer does nothing.
void replacePicture(KLNImage &widget, const QImage &picture)
{
    delete widget.image;
    widget.image = new QImage(picture);
}

// The painter is only a reference for the length of the signal, so its state is copied out during
// the emission and checked later.
struct PaintSignal
{
    int x, y, w, h;
    QPen pen;
    bool identityTransform;
    bool clipped;
};

// Records both paint signals of widget with their arguments and the state of
// the painter they carry.
struct PaintSignalRecorder
{
    explicit PaintSignalRecorder(KLNImage &widget)
    {
        // Returns a receiver that appends to the given vector by reference, so one body serves
        // both signals.
        const auto record = [](QVector<PaintSignal> &into) {
            return [&into](QPainter &painter, int x, int y, int w, int h) {
                into.append({x, y, w, h, painter.pen(), painter.transform().isIdentity(),
                             painter.hasClipping()});
            };
        };
        // The connections hold references into this recorder and are not cut when it goes away, so
        // it has to outlive the last paint of the widget.
        QObject::connect(&widget, &KLImage::vectorPainted, record(vector));
        QObject::connect(&widget, &KLImage::directlyPainted, record(directly));
    }

    QVector<PaintSignal> vector;
    QVector<PaintSignal> directly;

    // A copy would stay empty, as the receivers would go on filling the vectors of the original.
    Q_DISABLE_COPY(PaintSignalRecorder)
};

// Sends a paint event straight to the widget, as Qt never does for a widget
// without an area; the painter it opens outside a real paint cycle complains.
void sendPaintEvent(QWidget &widget)
{
    // Silences all messages of the process until the previous handler is put back. The lambda
    // captures nothing because a handler must be a plain function pointer.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &) {});
    QPaintEvent event(QRect(0, 0, 1, 1));
    // sendEvent returns after the widget has handled the event, so the handler can be restored
    // right behind it and the event may live on the stack.
    QCoreApplication::sendEvent(&widget, &event);
    qInstallMessageHandler(previous);
}

// The crop length of the library's arithmetic, worked in plain 32-bit
// integers: right wherever none of its products overflows.
int plainCropLength(int widgetLength, int imageLength, int origin, int zoomIn, int zoomOut)
{
    // The number of picture pixels the widget has room for: 300 at 3:2 gives 200, and 1 at 2:1
    // gives 0.
    int length = widgetLength * zoomOut / zoomIn;
    // What is left of the picture after the origin limits the crop. An origin past the edge makes
    // it negative, as in 500 - 600 = -100, and that value is returned as it is.
    if (double(imageLength) - double(origin) < double(length))
        length = imageLength - origin;
    // Cuts the crop to whole blocks, since part of a block has no frame pixel. From origin 398 in
    // a picture of 500 at 1:4, 102 pixels remain and 102 - 2 = 100 are used.
    if (zoomOut > 1)
        length -= length % zoomOut;
    return length;
}

} // namespace

// Lets a Scene travel through addColumn and QFETCH. It specialises a Qt template, so it has to
// stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Scene)

class tst_KLNImageRendering : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots and takes a slot ending in _data as the table of the test
    // with the same name. Renaming one of a pair without the other leaves the test without its
    // rows.
    void framePixels_data();
    void framePixels();
    void frameGeometry_data();
    void frameGeometry();
    void paintedOnEveryPaintEvent();
    void paintHints();
    void paintSignalPainterState_data();
    void paintSignalPainterState();
    void nestedFrameDrawsNothing();
    void zoomBelowOne_data();
    void zoomBelowOne();
    void largeZoomInWidget_data();
    void largeZoomInWidget();
    void largeZoomGeometry_data();
    void largeZoomGeometry();
    void cropMatchesPlainArithmetic();
};

// The hints that paintEvent turns on for the frame's placement: text
// antialiasing, and under Qt 5 HighQualityAntialiasing (flag 0x08). Qt 6
// has no such hint and gives the flag to VerticalSubpixelPositioning, a text
// layout hint the widget does not mean, so there only text antialiasing.
void tst_KLNImageRendering::paintHints()
{
    KLNImage widget;
    widget.resize(40, 30);
    RecordingDevice device(widget.size());
    // Empty render flags leave out the window background and child widgets, so what reaches the
    // device comes from the widget's own painting.
    widget.render(&device, QPoint(), QRegion(), QWidget::RenderFlags());

    // One entry is required before first() is called, as that needs a list with something in it.
    QCOMPARE(device.engine.pixmapHints.size(), 1);
    const QPainter::RenderHints hints = device.engine.pixmapHints.first();
    QVERIFY(hints.testFlag(QPainter::TextAntialiasing));
    QVERIFY(!hints.testFlag(QPainter::Antialiasing));
    // Smoothing would mix neighbouring picture pixels, while cropPixel expects a single source
    // pixel for each frame pixel.
    QVERIFY(!hints.testFlag(QPainter::SmoothPixmapTransform));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QVERIFY(!hints.testFlag(QPainter::VerticalSubpixelPositioning));
#else
    QVERIFY(hints.testFlag(QPainter::RenderHint(0x08)));
#endif
}

// The frame rectangles are worked out by hand and given to expectedPicture as they stand, so a
// mistake in the widget's placement cannot slip into the expected picture too.
void tst_KLNImageRendering::framePixels_data()
{
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<QRect>("frame");

    // Fills in what differs between most rows; the other fields keep the defaults of Scene.
    const auto scene = [](QSize widget, QPoint origin, int zoomIn, int zoomOut) {
        Scene s;
        s.widget = widget;
        s.origin = origin;
        s.zoomIn = zoomIn;
        s.zoomOut = zoomOut;
        return s;
    };

    // The margins are (20 - 12) / 2 = 4 and (15 - 10) / 2 = 2.5. Both are below 10, so the frame
    // starts at the widget's corner.
    QTest::newRow("whole picture at 1:1, margins below 10")
        << scene(QSize(20, 15), QPoint(0, 0), 1, 1) << QRect(0, 0, 12, 10);
    QTest::newRow("crop from inside the picture")
        << scene(QSize(6, 5), QPoint(3, 2), 1, 1) << QRect(0, 0, 6, 5);
    // 9 / 2 and 7 / 2 give 4 x 3 whole picture pixels, a frame of 8 x 6; the odd last column and
    // row of the widget stay background.
    QTest::newRow("zoom 2:1")
        << scene(QSize(9, 7), QPoint(5, 4), 2, 1) << QRect(0, 0, 8, 6);
    QTest::newRow("zoom 3:2")
        << scene(QSize(15, 12), QPoint(1, 1), 3, 2) << QRect(0, 0, 15, 12);
    // Across, 12 - 3 = 9 picture pixels remain and are trimmed to 8; down, 14 * 2 / 3 = 9 is
    // trimmed to 8 as well. Both make 8 * 3 / 2 = 12 frame pixels.
    QTest::newRow("zoom 3:2 trims to whole blocks")
        << scene(QSize(16, 14), QPoint(3, 0), 3, 2) << QRect(0, 0, 12, 12);
    QTest::newRow("zoom 1:3")
        << scene(QSize(4, 3), QPoint(0, 0), 1, 3) << QRect(0, 0, 4, 3);
    // With an even block the centre of a frame pixel falls on a boundary: frame pixel 0 shows crop
    // pixel 1, not 2.
    QTest::newRow("zoom 1:4")
        << scene(QSize(3, 2), QPoint(0, 1), 1, 4) << QRect(0, 0, 3, 2);
    QTest::newRow("zoom 8:1")
        << scene(QSize(40, 33), QPoint(7, 5), 8, 1) << QRect(0, 0, 40, 32);
    // The crop is 12 + 3 by 10 + 2 pixels. The horizontal margin 12.5 is cut to 12, while the
    // vertical one, 9, is under 10 and becomes 0.
    QTest::newRow("negative origin shows white, centred horizontally")
        << scene(QSize(40, 30), QPoint(-3, -2), 1, 1) << QRect(12, 0, 15, 12);
    QTest::newRow("centred on both axes at 2:1")
        << scene(QSize(50, 44), QPoint(0, 0), 2, 1) << QRect(13, 12, 24, 20);
    QTest::newRow("margin of exactly 10")
        << scene(QSize(32, 30), QPoint(0, 0), 1, 1) << QRect(10, 10, 12, 10);
    // 19 / 2 = 9.5 is cut to 9 before it is compared with 10, so it counts as too small.
    QTest::newRow("margin of 9 is flush")
        << scene(QSize(31, 29), QPoint(0, 0), 1, 1) << QRect(0, 0, 12, 10);
    Scene topLeft = scene(QSize(50, 44), QPoint(0, 0), 2, 1);
    topLeft.centred = false;
    QTest::newRow("not centred") << topLeft << QRect(0, 0, 24, 20);

    Scene overlay = scene(QSize(24, 20), QPoint(0, 0), 2, 1);
    overlay.overlay = fixtureOverlay();
    overlay.anchor = QPoint(3, 4);
    QTest::newRow("overlay blended over the picture") << overlay << QRect(0, 0, 24, 20);
    // Each row stores a copy of the scene, so the same variable can be changed step by step; a
    // field has to be set before the row that needs it.
    overlay.overlayVisible = false;
    QTest::newRow("overlay enabled but hidden") << overlay << QRect(0, 0, 24, 20);
    overlay.overlayVisible = true;
    overlay.overlayEnabled = false;
    QTest::newRow("overlay visible but disabled") << overlay << QRect(0, 0, 24, 20);
    overlay.overlayEnabled = true;
    // The overlay's middle sits on (3, 4), so its first column falls on picture column 1, left of
    // the crop that starts at 2, and is cut off.
    overlay.centerBase = true;
    overlay.origin = QPoint(2, 1);
    QTest::newRow("overlay centred, cut at the crop's edge") << overlay << QRect(0, 0, 20, 18);
    Scene outside = scene(QSize(15, 10), QPoint(-3, 0), 1, 1);
    outside.overlay = fixtureOverlay();
    outside.anchor = QPoint(-2, 1);
    QTest::newRow("overlay over the white outside the picture") << outside << QRect(0, 0, 15, 10);
    // Wider than the picture and hung left of it: each of its columns lies
    // left of the crop or past the picture's width, where the size limit
    // cuts it.
    Scene cut = scene(QSize(12, 10), QPoint(3, 0), 1, 1);
    // The size limit keeps 12 of the 20 columns, the last of them at x = -10 + 11 = 1, while the
    // crop starts at 3. Without the limit, columns 13 to 19 would turn the picture green from x =
    // 3 to 9.
    cut.overlay = QImage(20, 4, QImage::Format_ARGB32);
    cut.overlay.fill(qRgba(0, 200, 0, 255));
    cut.anchor = QPoint(-10, 0);
    QTest::newRow("overlay cut away by the size limit") << cut << QRect(0, 0, 9, 10);

    Scene grid = scene(QSize(40, 33), QPoint(1, 2), 8, 1);
    grid.grid = true;
    grid.gridGap = 1;
    QTest::newRow("grid over the picture") << grid << QRect(0, 0, 40, 32);
    // Grid columns fall at 8 and 24 and rows at 0 and 16; of these, column 24 and row 16 are
    // marks.
    grid.gridGap = 2;
    grid.gridMark = 2;
    grid.overlay = fixtureOverlay();
    grid.anchor = QPoint(2, 3);
    QTest::newRow("grid and marks over the overlay") << grid << QRect(0, 0, 40, 32);
    Scene denseGrid = scene(QSize(24, 20), QPoint(0, 0), 2, 1);
    denseGrid.grid = true;
    QTest::newRow("grid too dense to draw") << denseGrid << QRect(0, 0, 24, 20);
}

void tst_KLNImageRendering::framePixels()
{
    QFETCH(Scene, scene);
    QFETCH(QRect, frame);

    const QImage picture = fixturePicture();

    KLNImage widget;
    setBackground(widget);
    widget.resize(scene.widget);
    replacePicture(widget, picture);
    widget.originX = scene.origin.x();
    widget.originY = scene.origin.y();
    widget.setZoomIn(scene.zoomIn);
    widget.setZoomOut(scene.zoomOut);
    widget.setCenterCoordinate(scene.centred);
    if (!scene.overlay.isNull()) {
        widget.overlayImage = new QImage(scene.overlay);
        // The 7 x 7 size matches none of the overlays on purpose: the expected picture uses the
        // anchor alone, so a widget that scaled or cut the overlay to this rectangle would show a
        // difference.
        widget.overlayRect = QRect(scene.anchor, QSize(7, 7));
        widget.overlayEnabled = scene.overlayEnabled;
        widget.overlayVisible = scene.overlayVisible;
        widget.setCenterBase(scene.centerBase);
    }
    widget.setGrid(scene.grid);
    widget.setGridGapX(scene.gridGap);
    widget.setGridGapY(scene.gridGap);
    widget.setGridMark(scene.gridMark);
    widget.setGridColor(gridColour);
    widget.setGridMarkColor(markColour);

    const QImage actual = grabbed(widget);
    const QString difference = firstDifference(actual, expectedPicture(scene, picture, frame));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // The offsets are written while painting, so they can be compared only after the grab above.
    QCOMPARE(QPointF(widget.drawOffsetX, widget.drawOffsetY), QPointF(frame.topLeft()));
}

void tst_KLNImageRendering::frameGeometry_data()
{
    QTest::addColumn<QSize>("widgetSize");
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<bool>("centred");
    QTest::addColumn<QSize>("crop");
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QPointF>("offset");

    const QSize picture(500, 500);
    // Written out as 0 x 0 because a default QSize is -1 x -1, whose product in the pixel count of
    // frameGeometry would be 1 instead of 0.
    const QSize none(0, 0);
    // Has to equal the offsets that frameGeometry sets before painting. The drawn rows expect
    // whole numbers, so these values can only mean that nothing was written.
    const QPointF unchanged(3.25, 4.75);

    QTest::newRow("designer default")
        << QSize(105, 105) << picture << QPoint(0, 0) << 1 << 1 << true << QSize(105, 105)
        << true << QSize(105, 105) << QPointF(0, 0);
    QTest::newRow("crop clipped to the picture")
        << QSize(700, 600) << picture << QPoint(0, 0) << 1 << 1 << true << QSize(500, 500)
        << true << QSize(500, 500) << QPointF(100, 50);
    QTest::newRow("margins 7 and 2 are flush")
        << QSize(515, 505) << picture << QPoint(0, 0) << 1 << 1 << true << QSize(500, 500)
        << true << QSize(500, 500) << QPointF(0, 0);
    QTest::newRow("margin of exactly 10 stays")
        << QSize(520, 500) << picture << QPoint(0, 0) << 1 << 1 << true << QSize(500, 500)
        << true << QSize(500, 500) << QPointF(10, 0);
    QTest::newRow("margin of 9.5 truncates to 9")
        << QSize(519, 500) << picture << QPoint(0, 0) << 1 << 1 << true << QSize(500, 500)
        << true << QSize(500, 500) << QPointF(0, 0);
    // 200 * 2 / 3 = 133 rows are trimmed to 132, which make 198 frame pixels; the margin of 1 left
    // over is too small to keep.
    QTest::newRow("zoom 3:2 trims a row")
        << QSize(300, 200) << picture << QPoint(0, 0) << 3 << 2 << true << QSize(200, 132)
        << true << QSize(300, 198) << QPointF(0, 0);
    // 3000 picture pixels would fit, 500 exist and 498 form whole blocks of 3. They make 166 frame
    // pixels with a margin of (1000 - 166) / 2 = 417.
    QTest::newRow("zoom 1:3 trims the last columns and rows")
        << QSize(1000, 1000) << picture << QPoint(0, 0) << 1 << 3 << true << QSize(498, 498)
        << true << QSize(166, 166) << QPointF(417, 417);
    QTest::newRow("zoom 1:4 clipped, then whole blocks")
        << QSize(100, 100) << picture << QPoint(398, 0) << 1 << 4 << true << QSize(100, 400)
        << true << QSize(25, 100) << QPointF(37, 0);
    QTest::newRow("negative origin")
        << QSize(1000, 1000) << picture << QPoint(-10, 0) << 1 << 1 << true << QSize(510, 500)
        << true << QSize(510, 500) << QPointF(245, 250);
    QTest::newRow("not centred")
        << QSize(700, 600) << picture << QPoint(0, 0) << 1 << 1 << false << QSize(500, 500)
        << true << QSize(500, 500) << QPointF(0, 0);
    // Only 500 - 497 = 3 columns remain, fewer than a block of 4. One empty axis is enough to drop
    // the frame, although the other has 400 rows.
    QTest::newRow("crop narrower than one block")
        << QSize(100, 100) << picture << QPoint(497, 0) << 1 << 4 << true << QSize(0, 400)
        << false << none << unchanged;
    QTest::newRow("origin on the right edge")
        << QSize(100, 100) << picture << QPoint(500, 0) << 1 << 1 << true << QSize(0, 100)
        << false << none << unchanged;
    QTest::newRow("origin on the bottom edge")
        << QSize(100, 100) << picture << QPoint(0, 500) << 1 << 1 << true << QSize(100, 0)
        << false << none << unchanged;
    // The geometry hands out a negative crop unchanged, so a caller has to test for values below 1
    // and not just for 0.
    QTest::newRow("origin past the right edge")
        << QSize(100, 100) << picture << QPoint(600, 0) << 1 << 1 << true << QSize(-100, 100)
        << false << none << unchanged;
    QTest::newRow("widget smaller than one zoomed pixel")
        << QSize(1, 1) << picture << QPoint(0, 0) << 2 << 1 << true << QSize(0, 0) << false
        << none << unchanged;
    QTest::newRow("null picture")
        << QSize(100, 100) << QSize(0, 0) << QPoint(0, 0) << 1 << 1 << true << QSize(0, 0)
        << false << none << unchanged;
}

void tst_KLNImageRendering::frameGeometry()
{
    QFETCH(QSize, widgetSize);
    QFETCH(QSize, imageSize);
    QFETCH(QPoint, origin);
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(bool, centred);
    QFETCH(QSize, crop);
    QFETCH(bool, drawn);
    QFETCH(QSize, frame);
    QFETCH(QPointF, offset);

    const KLNImageGeometry::FrameGeometry geometry = KLNImageGeometry::frameGeometry(
        widgetSize.width(), widgetSize.height(), imageSize.width(), imageSize.height(),
        origin.x(), origin.y(), zoomIn, zoomOut);
    // The arithmetic is checked on its own first, so a failure here points at the geometry and a
    // later one at the painting.
    QCOMPARE(QSize(geometry.cropWidth, geometry.cropHeight), crop);

    KLNImage widget;
    setBackground(widget);
    widget.resize(widgetSize);
    delete widget.image;
    widget.image = imageSize.isEmpty() ? new QImage : new QImage(imageSize, QImage::Format_RGB32);
    // A new QImage of a given size holds uninitialised pixels, which would make the count of white
    // pixels below meaningless.
    if (!imageSize.isEmpty())
        widget.image->fill(Qt::white);
    widget.originX = origin.x();
    widget.originY = origin.y();
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    widget.setCenterCoordinate(centred);
    // Starting values that show whether the paint event wrote the offsets; rows without a frame
    // expect them back unchanged.
    widget.drawOffsetX = 3.25;
    widget.drawOffsetY = 4.75;
    PaintSignalRecorder recorder(widget);
    int painted = 0;
    QObject::connect(&widget, &KLNImage::painted, [&painted] { ++painted; });

    const QImage shown = grabbed(widget);
    QCOMPARE(painted, 1);
    QCOMPARE(QPointF(widget.drawOffsetX, widget.drawOffsetY), offset);
    QCOMPARE(recorder.vector.size(), drawn ? 1 : 0);
    QCOMPARE(recorder.directly.size(), drawn ? 1 : 0);
    if (drawn) {
        const PaintSignal &vector = recorder.vector.first();
        // vectorPainted carries four zeros, while directlyPainted carries the frame's size with
        // its corner at (0, 0), not at the draw offset.
        QCOMPARE(QRect(vector.x, vector.y, vector.w, vector.h), QRect(0, 0, 0, 0));
        const PaintSignal &directly = recorder.directly.first();
        QCOMPARE(QRect(directly.x, directly.y, directly.w, directly.h), QRect(QPoint(0, 0), frame));
    }
    // The white frame is all that differs from the background.
    QCOMPARE(pixelsOtherThan(shown, background), frame.width() * frame.height());
    // The pixel count alone would accept a frame of the right size in the wrong place; this ties
    // its corner to the offset.
    if (drawn)
        QCOMPARE(shown.pixel(offset.toPoint()), qRgb(255, 255, 255));
}

void tst_KLNImageRendering::paintedOnEveryPaintEvent()
{
    KLNImage widget;
    setBackground(widget);
    widget.resize(50, 40);
    int painted = 0;
    QObject::connect(&widget, &KLNImage::painted, [&painted] { ++painted; });

    widget.grab();
    widget.grab();
    QCOMPARE(painted, 2);

    // Puts the origin past the right edge of the picture, so there is no frame to draw, yet
    // painted must still be emitted.
    widget.originX = 600;
    widget.grab();
    QCOMPARE(painted, 3);

    delete widget.image;
    widget.image = nullptr;
    QCOMPARE(pixelsOtherThan(grabbed(widget), background), 0);
    QCOMPARE(painted, 4);

    // Qt delivers no paint event to a widget without an area; one sent all
    // the same emits nothing.
    replacePicture(widget, fixturePicture());
    // Back to a picture and origin that would give a frame, so the missing area is the only reason
    // left for emitting nothing.
    widget.originX = 0;
    for (const QSize &size : {QSize(0, 40), QSize(50, 0)}) {
        widget.resize(size);
        sendPaintEvent(widget);
        QCOMPARE(painted, 4);
    }
}

void tst_KLNImageRendering::paintSignalPainterState_data()
{
    QTest::addColumn<bool>("grid");
    QTest::addColumn<double>("gap");
    QTest::addColumn<int>("mark");
    QTest::addColumn<QPen>("pen");

    QTest::newRow("no grid: Qt's default pen") << false << 10.0 << 2 << QPen();
    // At 1:1 a gap of 1 is below the 5 pixels a drawn grid needs, yet the grid pen is already set
    // when the signals come.
    QTest::newRow("grid too dense: grid colour") << true << 1.0 << 2 << QPen(gridColour);
    QTest::newRow("grid without marks: grid colour") << true << 10.0 << 0 << QPen(gridColour);
    QTest::newRow("grid with marks: mark colour") << true << 10.0 << 2 << QPen(markColour);
}

void tst_KLNImageRendering::paintSignalPainterState()
{
    QFETCH(bool, grid);
    QFETCH(double, gap);
    QFETCH(int, mark);
    QFETCH(QPen, pen);

    KLNImage widget;
    widget.resize(100, 80);
    widget.setGrid(grid);
    widget.setGridGapX(gap);
    widget.setGridGapY(gap);
    widget.setGridMark(mark);
    widget.setGridColor(gridColour);
    widget.setGridMarkColor(markColour);
    PaintSignalRecorder recorder(widget);
    widget.grab();

    QCOMPARE(recorder.vector.size(), 1);
    QCOMPARE(recorder.directly.size(), 1);
    // A receiver gets whatever pen the grid step left behind, but no leftover transform or
    // clipping, in both signals alike.
    for (const PaintSignal &signal : {recorder.vector.first(), recorder.directly.first()}) {
        QCOMPARE(signal.pen, pen);
        QVERIFY(signal.identityTransform);
        QVERIFY(!signal.clipped);
    }
}

// A receiver of the paint signals that grabs another KLNImage: the nested
// frame draws nothing but still emits painted, and the next one draws.
void tst_KLNImageRendering::nestedFrameDrawsNothing()
{
    KLNImage outer;
    setBackground(outer);
    outer.resize(30, 20);
    KLNImage inner;
    setBackground(inner);
    inner.resize(30, 20);
    // Blue tells a drawn inner frame apart both from the background and from the white picture of
    // the outer widget.
    inner.image->fill(Qt::blue);

    PaintSignalRecorder innerSignals(inner);
    int innerPainted = 0;
    QObject::connect(&inner, &KLNImage::painted, [&innerPainted] { ++innerPainted; });
    QImage nested;
    // Runs inside the outer widget's paint event, so the inner paint event starts and ends while
    // the outer frame is still being drawn.
    connect(&outer, &KLImage::directlyPainted, &outer,
            [&](QPainter &, int, int, int, int) { nested = grabbed(inner); });

    const QImage outerShown = grabbed(outer);
    // The nested grab must not disturb the frame around it: the outer widget still comes out
    // completely white.
    QCOMPARE(pixelsOtherThan(outerShown, qRgb(255, 255, 255)), 0);
    QCOMPARE(nested.size(), QSize(30, 20));
    QCOMPARE(pixelsOtherThan(nested, background), 0);
    QCOMPARE(innerPainted, 1);
    QVERIFY(innerSignals.directly.isEmpty());

    // The same widget, unchanged, draws once no other frame is in progress, which shows that the
    // empty result came from the nesting and not from its settings.
    QCOMPARE(pixelsOtherThan(grabbed(inner), qRgb(0, 0, 255)), 0);
    QCOMPARE(innerPainted, 2);
    QCOMPARE(innerSignals.directly.size(), 1);
}

void tst_KLNImageRendering::zoomBelowOne_data()
{
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");

    QTest::newRow("zoomIn 0") << 0 << 1;
    QTest::newRow("zoomOut 0") << 1 << 0;
    QTest::newRow("both 0") << 0 << 0;
    QTest::newRow("zoomIn negative") << -2 << 1;
    QTest::newRow("zoomOut negative") << 1 << -3;
    QTest::newRow("both negative") << -1 << -1;
}

// A ratio below 1 skips the frame: nothing drawn, offsets kept, painted
// emitted, and the next frame with a sound ratio draws.
void tst_KLNImageRendering::zoomBelowOne()
{
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);

    KLNImage widget;
    setBackground(widget);
    widget.resize(60, 40);
    // With the grid on, stray grid lines would also count as pixels other than the background.
    widget.setGrid(true);
    widget.setGridGapX(10.0);
    widget.setGridGapY(10.0);
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    widget.drawOffsetX = 3.25;
    widget.drawOffsetY = 4.75;
    PaintSignalRecorder recorder(widget);
    int painted = 0;
    QObject::connect(&widget, &KLNImage::painted, [&painted] { ++painted; });

    QCOMPARE(pixelsOtherThan(grabbed(widget), background), 0);
    QCOMPARE(painted, 1);
    QVERIFY(recorder.directly.isEmpty());
    QCOMPARE(QPointF(widget.drawOffsetX, widget.drawOffsetY), QPointF(3.25, 4.75));

    widget.setZoomIn(1);
    widget.setZoomOut(1);
    // Grid lines lie at multiples of 10 here, so (5, 5) falls between them and shows the white
    // picture.
    QCOMPARE(grabbed(widget).pixel(5, 5), qRgb(255, 255, 255));
    QCOMPARE(recorder.directly.size(), 1);
    QCOMPARE(QPointF(widget.drawOffsetX, widget.drawOffsetY), QPointF(0, 0));
}

void tst_KLNImageRendering::largeZoomInWidget_data()
{
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");

    // The crop is first clipped to 500 picture pixels and then trimmed to whole blocks of zoomOut,
    // which leaves 500 - 500 = 0.
    QTest::newRow("zoomOut INT_MAX / 2") << 1 << INT_MAX / 2;
    QTest::newRow("zoomOut INT_MAX") << 1 << INT_MAX;
    QTest::newRow("zoomIn 1 << 30") << (1 << 30) << 1;
    QTest::newRow("zoomIn INT_MAX") << INT_MAX << 1;
    // The ratio is 1:1, but a block is still 1 << 30 picture pixels long, so nothing of the 500
    // survives the trim.
    QTest::newRow("both 1 << 30") << (1 << 30) << (1 << 30);
}

// Each of these shows less than one whole block of the 500 x 500 picture in a
// 1000 x 1000 widget, so no frame is drawn; the next one draws.
void tst_KLNImageRendering::largeZoomInWidget()
{
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);

    KLNImage widget;
    setBackground(widget);
    widget.resize(1000, 1000);
    widget.setGrid(true);
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    PaintSignalRecorder recorder(widget);
    int painted = 0;
    QObject::connect(&widget, &KLNImage::painted, [&painted] { ++painted; });

    widget.grab();
    QCOMPARE(painted, 1);
    QVERIFY(recorder.directly.isEmpty());

    widget.setZoomIn(1);
    widget.setZoomOut(1);
    widget.grab();
    QCOMPARE(recorder.directly.size(), 1);
}

void tst_KLNImageRendering::largeZoomGeometry_data()
{
    QTest::addColumn<int>("widgetLength");
    QTest::addColumn<int>("imageLength");
    QTest::addColumn<int>("origin");
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<int>("crop");
    QTest::addColumn<int>("frame");

    QTest::newRow("zoomOut INT_MAX / 2 on a 1000 pixel widget")
        << 1000 << 500 << 0 << 1 << INT_MAX / 2 << 0 << 0;
    QTest::newRow("zoomIn 1 << 30") << 1000 << 500 << 0 << (1 << 30) << 1 << 0 << 0;
    QTest::newRow("both 1 << 30") << 1000 << 500 << 0 << (1 << 30) << (1 << 30) << 0 << 0;
    // 1000 << 22 does not fit 32 bits. Clipped to the picture it is 1 << 23, exactly two blocks,
    // hence two frame pixels.
    QTest::newRow("product past 32 bits on a large picture")
        << 1000 << (1 << 23) << 0 << 1 << (1 << 22) << (1 << 23) << 2;
    QTest::newRow("product past 32 bits at 1:2")
        << 2097152 << (1 << 23) << 0 << 1024 << 2048 << (1 << 22) << 2097152;
    // 16777215 * 200 exceeds the int range. The quotient 335544 is clipped to 1000 - 200 = 800,
    // which is four whole blocks and makes 800 * 10000 / 200 = 40000 frame pixels.
    QTest::newRow("product past 32 bits, clipped from an inner origin")
        << 16777215 << 1000 << 200 << 10000 << 200 << 800 << 40000;
    // From this origin 2147484147 pixels remain, and trimming to blocks of 1 << 22 leaves
    // 2147483648, one more than an int holds. The expected crop is 0, so no frame is drawn.
    QTest::newRow("crop past int from an origin near INT_MIN")
        << 1000 << 500 << INT_MIN + 1 << 1 << (1 << 22) << 0 << 0;
}

// Products that overflow 32 bits are worked in 64: the crop is clipped to
// the picture and the frame fits the widget.
void tst_KLNImageRendering::largeZoomGeometry()
{
    QFETCH(int, widgetLength);
    QFETCH(int, imageLength);
    QFETCH(int, origin);
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(int, crop);
    QFETCH(int, frame);

    const KLNImageGeometry::FrameGeometry geometry = KLNImageGeometry::frameGeometry(
        widgetLength, widgetLength, imageLength, imageLength, origin, origin, zoomIn, zoomOut);
    QCOMPARE(geometry.cropWidth, crop);
    QCOMPARE(geometry.frameWidth, frame);
    // Worked in 64 bits because imageLength - origin itself leaves the int range in the row with
    // an origin near INT_MIN.
    QVERIFY(qint64(geometry.cropWidth) <= qint64(imageLength) - origin);
    QVERIFY(geometry.frameWidth <= widgetLength);
}

// Wherever the plain 32-bit products fit, the library's crop and frame are
// exactly theirs.
void tst_KLNImageRendering::cropMatchesPlainArithmetic()
{
    // The values stay small enough for the plain version: the largest product is 1000 * 1000, and
    // a crop is at most 500 + 20 = 520 before it is multiplied by zoomIn.
    for (int zoomIn : {1, 2, 3, 7, 1000}) {
        for (int zoomOut : {1, 2, 3, 4, 1000}) {
            for (int widgetLength : {0, 1, 7, 105, 1000}) {
                for (int imageLength : {0, 1, 499, 500}) {
                    for (int origin : {-20, -1, 0, 3, 498, 500, 600}) {
                        const int crop =
                            plainCropLength(widgetLength, imageLength, origin, zoomIn, zoomOut);
                        QCOMPARE(KLNImageGeometry::cropLength(widgetLength, imageLength, origin,
                                                              zoomIn, zoomOut),
                                 crop);
                        // This includes the negative crops of origins past the edge, where both
                        // sides have to truncate toward zero.
                        QCOMPARE(KLNImageGeometry::frameLength(crop, zoomIn, zoomOut),
                                 crop * zoomIn / zoomOut);
                    }
                }
            }
        }
    }
}

// Creates the application object that widgets and pixmaps need. The moc output is included after
// it because a class with Q_OBJECT is defined in a source file here.
QTEST_MAIN(tst_KLNImageRendering)
#include "tst_klnimage_rendering.moc"
