// SPDX-License-Identifier: BSD-3-Clause
// Builds the window from the Designer form examplewindow.ui, whose KLNImage
// carries the zoom, grid and pointer settings made in Designer, and wires
// the form's controls to it.
//
//   klnimage-example-designer [--grab FILE]
//
// --grab writes the window's first frame to FILE and quits, so that the
// example also runs without a display (QT_QPA_PLATFORM=offscreen).
#include "ui_examplewindow.h"

#include <QApplication>
#include <QColor>
#include <QCommandLineParser>
#include <QImage>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption grabOption(QStringLiteral("grab"),
                                        QStringLiteral("Write the first frame to <file> and quit."),
                                        QStringLiteral("file"));
    parser.addOption(grabOption);
    parser.process(app);

    QWidget window;
    Ui::ExampleWindow ui;
    ui.setupUi(&window);

    // 40 x 30 pixels of a checkerboard of 5 x 5 squares.
    QImage board(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < board.height(); ++y) {
        for (int x = 0; x < board.width(); ++x)
            board.setPixelColor(x, y, (x / 5 + y / 5) % 2 ? QColor(230, 180, 60) : QColor(40, 90, 160));
    }
    ui.imageView->setImage(board);

    // The zoom setters do not repaint, so the view is updated after them;
    // the grid setter repaints by itself.
    QObject::connect(ui.zoomBox, qOverload<int>(&QSpinBox::valueChanged), ui.imageView, [&ui](int zoom) {
        ui.imageView->setZoomIn(zoom);
        ui.imageView->update();
    });
    QObject::connect(ui.gridBox, &QCheckBox::toggled, ui.imageView, &KLNImage::setGrid);
    QObject::connect(ui.imageView, &KLNImage::mouseMoved, ui.positionLabel,
                     [&ui](Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) {
                         ui.positionLabel->setText(QStringLiteral("x %1, y %2").arg(x).arg(y));
                     });
    window.show();

    if (parser.isSet(grabOption)) {
        QTimer::singleShot(0, &window, [&] {
            app.exit(window.grab().save(parser.value(grabOption)) ? 0 : 1);
        });
    }
    return app.exec();
}
