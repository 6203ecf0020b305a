#include "klnimage.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

// A first look at the widget: a generated picture at 4:1 with the grid on.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    KLNImage view;
    view.setWindowTitle(QStringLiteral("KLNImage"));
    QPainter painter(view.image);
    for (int y = 0; y < view.image->height(); ++y)
        for (int x = 0; x < view.image->width(); ++x)
            view.image->setPixel(x, y, qRgb(x % 256, y % 256, (x ^ y) % 256));
    painter.end();
    view.setZoomIn(4);
    view.setGridGapX(1.0);
    view.setGridGapY(1.0);
    view.setGridMark(8);
    view.setGridColor(QColor(0, 0, 0, 96));
    view.setGridMarkColor(Qt::black);
    view.setGrid(true);
    view.resize(640, 480);
    view.show();
    return app.exec();
}
