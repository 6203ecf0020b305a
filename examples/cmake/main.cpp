// SPDX-License-Identifier: BSD-3-Clause
// Shows a picture at 8:1 with the pixel grid and writes the image pixel
// under the pointer into the status bar.
//
//   klnimage-example-cmake [PICTURE] [--grab FILE]
//
// Without a picture it shows a small test pattern. --grab writes the
// window's first frame to FILE and quits, so that the example also runs
// without a display (QT_QPA_PLATFORM=offscreen).
#include <klnimage.h>

#include <QApplication>
#include <QColor>
#include <QCommandLineParser>
#include <QImage>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>

namespace {

// 32 x 24 pixels: a colour ramp with a white cross through the middle.
QImage testPattern()
{
    QImage picture(32, 24, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor(x * 8, y * 10, 128));
    }
    for (int i = 0; i < picture.width(); ++i)
        picture.setPixelColor(i, picture.height() / 2, Qt::white);
    for (int i = 0; i < picture.height(); ++i)
        picture.setPixelColor(picture.width() / 2, i, Qt::white);
    return picture;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("picture"), QStringLiteral("The picture to show."));
    const QCommandLineOption grabOption(QStringLiteral("grab"),
                                        QStringLiteral("Write the first frame to <file> and quit."),
                                        QStringLiteral("file"));
    parser.addOption(grabOption);
    parser.process(app);

    QMainWindow window;
    auto *view = new KLNImage(&window);
    const QStringList pictures = parser.positionalArguments();
    const QImage picture = pictures.isEmpty() ? testPattern() : QImage(pictures.first());
    if (picture.isNull()) {
        qCritical("Cannot read %s", qPrintable(pictures.first()));
        return 1;
    }
    view->setImage(picture);
    view->setZoomIn(8);                  // 8 : 1, every image pixel an 8 x 8 block
    view->setGrid(true);                 // a line at every image pixel boundary...
    view->setGridMark(4);                // ...and a mark line at every fourth
    view->setGridMarkColor(Qt::red);
    view->setCoordinationTransfer(true); // pointer signals in image coordinates
    QObject::connect(view, &KLNImage::mouseMoved, &window,
                     [&window](Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) {
                         window.statusBar()->showMessage(QStringLiteral("x %1, y %2").arg(x).arg(y));
                     });
    window.setCentralWidget(view);
    window.statusBar()->showMessage(QStringLiteral("Move the pointer over the picture"));
    window.resize(400, 300);
    window.show();

    if (parser.isSet(grabOption)) {
        QTimer::singleShot(0, &window, [&] {
            app.exit(window.grab().save(parser.value(grabOption)) ? 0 : 1);
        });
    }
    return app.exec();
}
