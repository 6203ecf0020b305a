// SPDX-License-Identifier: BSD-3-Clause
// Shows a 16-bit camera frame held in the application's own memory, without
// a copy: levels pick the counts of interest, a colour map shows them, and
// counts above the levels show red. The value under the pointer is the
// frame's own count, not a colour.
//
//   klnimage-example-qmake [--grab FILE]
//
// --grab writes the window's first frame to FILE and quits, so that the
// example also runs without a display (QT_QPA_PLATFORM=offscreen).
#include <klnimage.h>
#include <klnimagesource.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <vector>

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

    // 200 x 130 counts: a dim background with one bright, saturated star.
    const int width = 200, height = 130;
    std::vector<quint16> frame(width * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double r2 = (x - 120.0) * (x - 120.0) + (y - 60.0) * (y - 60.0);
            frame[y * width + x] = quint16(1200 + 4 * x + 2500 * std::exp(-r2 / 50.0));
        }
    }
    // The source reads the frame where it lies; the frame outlives it.
    KLNImageBufferSource source(frame.data(), width, height, width * sizeof(quint16),
                                KLNImageSource::UInt16, 1);

    QWidget window;
    auto *view = new KLNImage;
    auto *readout = new QLabel(QStringLiteral("Move the pointer over the frame"));
    view->setSource(&source);
    view->setLevels(1000, 3000);          // 1000 and below dark, 3000 and above bright
    view->setColorMap(KLNImage::Viridis);
    view->setOverColor(Qt::red);          // counts above 3000
    view->setZoomIn(2);
    view->setCoordinationTransfer(true);
    QObject::connect(view, &KLNImage::mouseMoved, readout,
                     [view, readout](Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) {
                         const QVector<double> counts = view->sampleAt(x, y);
                         if (!counts.isEmpty())
                             readout->setText(QStringLiteral("x %1, y %2: %3 counts").arg(x).arg(y).arg(counts[0]));
                     });
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(view, 1);
    layout->addWidget(readout);
    window.resize(440, 320);
    window.show();

    if (parser.isSet(grabOption)) {
        QTimer::singleShot(0, &window, [&] {
            app.exit(window.grab().save(parser.value(grabOption)) ? 0 : 1);
        });
    }
    return app.exec();
}
