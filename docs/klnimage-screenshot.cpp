// SPDX-License-Identifier: BSD-3-Clause
// Renders the README's picture of the library: a KLNImage at 8:1 with the
// grid, mark lines and an overlay on, grabbed offscreen into a PNG.
//
//   klnimage-screenshot [output.png]

#include "klnimage.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTextStream>

#include <cmath>

namespace {

// Gradients, single-pixel details and a transparent corner, small enough
// that every pixel shows at 8:1.
QImage samplePicture()
{
    QImage picture(48, 32, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(40 + x * 200 / 47, 40 + y * 180 / 31, 200 - x * 2));
    }
    // A checkerboard of single pixels.
    for (int y = 3; y < 11; ++y) {
        for (int x = 3; x < 11; ++x)
            picture.setPixel(x, y, (x + y) % 2 ? qRgb(20, 20, 30) : qRgb(250, 250, 240));
    }
    // A one-pixel diagonal and a few isolated dots.
    for (int i = 0; i < 16; ++i)
        picture.setPixel(14 + i, 26 - i, qRgb(10, 10, 10));
    picture.setPixel(6, 20, qRgb(255, 30, 30));
    picture.setPixel(8, 24, qRgb(30, 30, 255));
    picture.setPixel(4, 27, qRgb(255, 255, 255));
    // Transparent, then half transparent: the white background shows.
    for (int y = 3; y < 20; ++y) {
        for (int x = 33; x < 45; ++x) {
            const QRgb pixel = picture.pixel(x, y);
            picture.setPixel(x, y, qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), y < 12 ? 0 : 110));
        }
    }
    return picture;
}

// A ring with a centre dot, centred on its anchor.
QImage sampleOverlay()
{
    QImage overlay(11, 11, QImage::Format_ARGB32);
    overlay.fill(Qt::transparent);
    for (int y = 0; y < overlay.height(); ++y) {
        for (int x = 0; x < overlay.width(); ++x) {
            const double distance = std::hypot(x - 5, y - 5);
            if (distance > 3.6 && distance < 5.4)
                overlay.setPixel(x, y, qRgba(255, 210, 0, 220));
        }
    }
    overlay.setPixel(5, 5, qRgba(255, 0, 80, 255));
    return overlay;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QStringLiteral("klnimage-8x-grid-overlay.png");

    KLNImage view;
    delete view.image;
    view.image = new QImage(samplePicture());
    view.setZoomIn(8);
    view.setGrid(true);
    view.setGridColor(QColor(30, 30, 40, 90));
    view.setGridMark(4);
    view.setGridMarkColor(QColor(20, 60, 200));
    view.overlayImage = new QImage(sampleOverlay());
    view.overlayRect = QRect(22, 20, 0, 0);
    view.overlayEnabled = true;
    view.overlayVisible = true;
    view.setCenterBase(true);
    view.resize(view.image->size() * 8);

    if (!view.grab().save(output)) {
        QTextStream(stderr) << "Cannot write " << output << '\n';
        return 1;
    }
    return 0;
}
