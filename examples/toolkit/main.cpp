// SPDX-License-Identifier: BSD-3-Clause
// A 16-bit frame with the tools a scientist expects of a view: the wheel
// zooms about the pointer and a drag pans (KLNImageNavigator), the levels
// come from the frame's own percentiles (KLNImageAutoLevels), the histogram
// below the view sets them as its markers are dragged (KLNImageHistogram),
// and a rectangle drawn with the mouse shows its statistics in the status
// bar (KLNImageRegionTool, KLNImageRegionStatisticsJob).
//
//   klnimage-example-toolkit [--grab FILE]
//
// --grab writes the window to FILE once the levels and the first region's
// statistics are in, and quits, so that the example also runs without a
// display (QT_QPA_PLATFORM=offscreen).
#include <klnimage.h>
#include <klnimageautolevels.h>
#include <klnimagehistogram.h>
#include <klnimagenavigator.h>
#include <klnimageregion.h>
#include <klnimageregionstatisticsjob.h>
#include <klnimageregiontool.h>
#include <klnimagesource.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

namespace {

// 640 x 480 counts of a camera: a dim background with noise, a bright spot,
// and a few hot pixels that auto levels leaves out.
std::vector<quint16> cameraFrame(int width, int height)
{
    std::vector<quint16> samples(size_t(width) * size_t(height));
    quint32 noise = 29;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const double spot = std::exp(-(std::pow(x - 420.0, 2) + std::pow(y - 200.0, 2)) / 3000.0);
            samples[size_t(y) * size_t(width) + size_t(x)] =
                quint16(1000 + 8 * x + (noise >> 24) + 20000 * spot);
        }
    }
    for (int i = 0; i < 20; ++i)
        samples[size_t(i) * 15013 % samples.size()] = 65535;
    return samples;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption grabOption(QStringLiteral("grab"),
                                        QStringLiteral("Write the window to <file> and quit."),
                                        QStringLiteral("file"));
    parser.addOption(grabOption);
    parser.process(app);

    const int width = 640;
    const int height = 480;
    const std::vector<quint16> samples = cameraFrame(width, height);
    KLNImageBufferSource source(samples.data(), width, height, width * 2, KLNImageSource::UInt16, 1);

    QMainWindow window;
    auto *central = new QWidget(&window);
    auto *layout = new QVBoxLayout(central);
    auto *view = new KLNImage(central);
    view->setSource(&source);
    view->setColorMap(KLNImage::Viridis);
    view->setCoordinationTransfer(true); // the tools work in image coordinates
    auto *histogram = new KLNImageHistogram(central);
    histogram->setView(view);
    layout->addWidget(view, 1);
    layout->addWidget(histogram);
    window.setCentralWidget(central);

    // Pan and zoom: wheel, drag, keys; fitted to start with.
    auto *navigator = new KLNImageNavigator(view);
    navigator->addView(view);

    // Levels from the 0.5 and 99.5 percentiles, found off the GUI thread.
    auto *levels = new KLNImageAutoLevels(view);
    levels->setLowPercent(0.5);
    levels->setHighPercent(99.5);

    // Rectangles drawn with the mouse (navigation drags where none is
    // taken), each one's statistics in the status bar once counted.
    auto *tool = new KLNImageRegionTool(view);
    tool->setView(view);
    tool->setDrawingShape(KLNImageRegion::Rectangle);
    auto *statistics = new KLNImageRegionStatisticsJob(view);
    QObject::connect(tool, &KLNImageRegionTool::regionFinished, statistics,
                     [tool, statistics, &source](int index) {
                         statistics->start(tool->regions().at(index), &source);
                     });
    QObject::connect(statistics, &KLNImageRegionStatisticsJob::finished, &window, [&] {
        const KLNImageRegion::Statistics s = statistics->statistics().value(0);
        window.statusBar()->showMessage(QStringLiteral("%1 pixels, mean %2, std %3, max %4")
                                            .arg(s.count)
                                            .arg(s.mean, 0, 'f', 1)
                                            .arg(s.std, 0, 'f', 1)
                                            .arg(s.max));
    });

    window.resize(480, 420);
    window.show();
    navigator->fit();
    QObject::connect(levels, &KLNImageAutoLevels::finished, view, [levels, view] {
        levels->applyTo(view);
    });
    levels->start(&source);
    // A first region around the spot.
    tool->setRegions({KLNImageRegion(KLNImageRegion::Rectangle,
                                     {QPointF(380, 160), QPointF(460, 240)})});
    statistics->start(tool->regions().at(0), &source);

    // Once both results are in and drawn.
    int pending = 2;
    if (parser.isSet(grabOption)) {
        const auto grabWhenDone = [&] {
            if (--pending == 0)
                QTimer::singleShot(0, &window, [&] {
                    app.exit(window.grab().save(parser.value(grabOption)) ? 0 : 1);
                });
        };
        QObject::connect(levels, &KLNImageAutoLevels::finished, &window, grabWhenDone);
        QObject::connect(statistics, &KLNImageRegionStatisticsJob::finished, &window, grabWhenDone);
    }
    return app.exec();
}
