// SPDX-License-Identifier: BSD-3-Clause
#include "klnimage.h"
#include "klnimage_p.h"

#include <QtTest>

#include <QImage>
#include <QPixmap>

#include <cmath>

// The widget on a screen with a device pixel ratio other than 1: ctest runs
// this under QT_SCALE_FACTOR 1.25, 1.5, 1.75, 2 and 3 as well as without it. The widget
// works in logical pixels like every Qt widget, and the frame is drawn onto
// the widget without smoothing, so an image pixel that spans s logical pixels
// covers s x ratio device pixels. Where that is a whole number, every image
// pixel of the frame covers exactly that many; elsewhere (1:1 at 1.5) the
// counts are the two whole numbers next to it and add up to the frame's size.
// Both routes give the same device pixels.

namespace {

// A picture whose neighbouring pixels differ in colour, so that every run of
// one colour in a grab is one image pixel.
QImage distinctPixels(const QSize &size)
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 5 % 256, y * 7 % 256, (x + y) % 2 ? 40 : 200));
    return picture;
}

// The lengths of the runs of one colour along a line of the grab from first
// to last (exclusive), in device pixels.
template <typename PixelAt>
QVector<int> runLengths(int first, int last, PixelAt pixelAt)
{
    QVector<int> runs;
    for (int i = first; i < last; ++i) {
        if (i == first || pixelAt(i) != pixelAt(i - 1))
            runs.append(0);
        ++runs.last();
    }
    return runs;
}

} // namespace

class tst_KLNImageHighDpi : public QObject
{
    Q_OBJECT

private slots:
    void imagePixelsCoverWholeDevicePixels_data();
    void imagePixelsCoverWholeDevicePixels();
};

void tst_KLNImageHighDpi::imagePixelsCoverWholeDevicePixels_data()
{
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<bool>("centred");

    QTest::newRow("1:1") << 1 << 1 << false;
    QTest::newRow("2:1") << 2 << 1 << false;
    QTest::newRow("3:1") << 3 << 1 << false;
    QTest::newRow("4:1, centred") << 4 << 1 << true;
    QTest::newRow("8:1") << 8 << 1 << false;
    QTest::newRow("1:2") << 1 << 2 << false;
    QTest::newRow("3:1, centred") << 3 << 1 << true;
    QTest::newRow("2:1, centred") << 2 << 1 << true;
    // Whole at 1.25, 1.5 and 1.75; 7.5 and 10.5 device pixels at two of them.
    QTest::newRow("12:1, centred") << 12 << 1 << true;
    QTest::newRow("6:1") << 6 << 1 << false;
}

void tst_KLNImageHighDpi::imagePixelsCoverWholeDevicePixels()
{
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(bool, centred);

    KLNImage widget;
    delete widget.image;
    widget.image = new QImage(distinctPixels(QSize(45, 37)));
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    widget.setCenterCoordinate(centred);
    // A margin of 21 and 13 logical pixels where centred: odd offsets start
    // the frame between two device pixels at a ratio of 1.5.
    widget.resize(45 * zoomIn / zoomOut + 43, 37 * zoomIn / zoomOut + 27);
    const QImage grab = widget.grab().toImage();
    KLNImagePrivate::forcePlainRoute(widget, true);
    QCOMPARE(widget.grab().toImage(), grab);

    const qreal ratio = widget.devicePixelRatioF();
    QCOMPARE(grab.devicePixelRatio(), ratio);
    if (!qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        QCOMPARE(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());

    // Device pixels per image pixel shown: zoomIn frame pixels at zoomOut 1,
    // one frame pixel per shown image pixel otherwise.
    const qreal frameSpan = zoomOut == 1 ? zoomIn : 1;
    const qreal span = frameSpan * ratio;
    const bool exact = span == std::floor(span);
    const int shortest = int(std::floor(span));
    const int longest = int(std::ceil(span));

    const QRectF frame(widget.drawOffsetX, widget.drawOffsetY, 45 / zoomOut * frameSpan,
                       37 / zoomOut * frameSpan);
    const QRect device(QPoint(qRound(frame.left() * ratio), qRound(frame.top() * ratio)),
                       QPoint(qRound(frame.right() * ratio) - 1, qRound(frame.bottom() * ratio) - 1));
    QVERIFY(grab.rect().contains(device));

    const auto check = [&](const QVector<int> &runs, int shownPixels, int length) {
        int total = 0;
        for (int run : runs) {
            if (exact)
                QCOMPARE(run, shortest);
            else
                QVERIFY2(run == shortest || run == longest, qPrintable(QString::number(run)));
            total += run;
        }
        QCOMPARE(runs.size(), shownPixels);
        QCOMPARE(total, length);
    };
    for (int y = device.top(); y <= device.bottom(); ++y)
        check(runLengths(device.left(), device.right() + 1,
                         [&](int x) { return grab.pixel(x, y); }),
              45 / zoomOut, device.width());
    for (int x = device.left(); x <= device.right(); ++x)
        check(runLengths(device.top(), device.bottom() + 1,
                         [&](int y) { return grab.pixel(x, y); }),
              37 / zoomOut, device.height());
}

QTEST_MAIN(tst_KLNImageHighDpi)
#include "tst_klnimage_highdpi.moc"
