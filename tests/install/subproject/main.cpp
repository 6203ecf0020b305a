// SPDX-License-Identifier: BSD-3-Clause
// Shows a picture in KLNImage and prints the Qt major the widget runs on.
#include <klnimage.h>

#include <QApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::green);
    KLNImage view;
    view.setImage(picture);
    view.setCenterCoordinate(false);
    view.resize(40, 30);
    view.show();
    const QImage frame = view.grab().toImage();
    if (frame.pixelColor(1, 1) != QColor(Qt::green)) {
        std::fprintf(stderr, "the frame does not show the picture: %s\n",
                     qPrintable(frame.pixelColor(1, 1).name()));
        return 1;
    }
    std::printf("KLNImage in a parent project on Qt %d\n", QT_VERSION_MAJOR);
    return 0;
}
