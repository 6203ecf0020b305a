// SPDX-License-Identifier: BSD-3-Clause
// The tools' figures: auto levels of a 600-megapixel source (time from
// start() to finished(), the time start() holds the calling thread, and the
// memory it takes on top of the picture), the statistics of a 10000 x 10000
// region of a uint16 source on the pool, a drag of the histogram's marker
// against plain frames, and the frame of a view with and without a
// navigator attached, each pair measured side by side in one run.
// Usage: klnimage-toolkit-bench [--quick]
#include <klnimage.h>
#include <klnimageautolevels.h>
#include <klnimagehistogram.h>
#include <klnimagenavigator.h>
#include <klnimageregion.h>
#include <klnimageregionstatisticsjob.h>
#include <klnimagesource.h>

#include "benchsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using BenchSupport::median;
using BenchSupport::resetPeak;
using BenchSupport::statusKilobytes;

// The full picture is 30000 x 20000 samples, 1.2 GB in memory, and the quick one a tenth of that.
// Time is reported as a median, memory as the largest growth of the seven runs.
void autoLevelsFigures(bool quick)
{
    const int width = 30000;
    const int height = quick ? 2000 : 20000;
    std::vector<quint16> samples(size_t(width) * size_t(height));
    // Writing every sample also makes the buffer resident before the first memory reading, so the
    // picture itself does not count as extra memory.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = quint16((i * 2654435761u) >> 16);
    KLNImageBufferSource source(samples.data(), width, height, qsizetype(width) * 2,
                                KLNImageSource::UInt16, 1);
    KLNImageAutoLevels levels;
    std::vector<double> ms;
    std::vector<double> heldMs;
    long extraKb = 0;
    for (int run = 0; run < 7; ++run) {
        // The peak is reset before each run, so that VmHWM reflects this run and not the filling
        // of the buffer or an earlier run.
        const bool peakResettable = resetPeak();
        const long before = statusKilobytes("VmRSS");
        QElapsedTimer timer;
        QEventLoop loop;
        QObject::connect(&levels, &KLNImageAutoLevels::finished, &loop, &QEventLoop::quit);
        timer.start();
        levels.start(&source);
        // Read as soon as start() returns and before the event loop runs, so it holds only the
        // time the caller was blocked. The timer runs on, and the total below includes this part.
        heldMs.push_back(timer.nsecsElapsed() / 1e6);
        loop.exec();
        ms.push_back(timer.nsecsElapsed() / 1e6);
        // Without a reset the peak could stem from earlier work, so such a run adds nothing. If no
        // reset succeeds, the table shows 0.0 MB.
        if (peakResettable)
            extraKb = std::max(extraKb, statusKilobytes("VmHWM") - before);
    }
    std::printf("| auto levels, %d x %d uint16 (%.0f MP), %lld samples, on the pool | %.1f ms | %.1f MB |\n",
                width, height, double(width) * height / 1e6,
                static_cast<long long>(levels.sampleCount()), median(ms), extraKb / 1024.0);
    std::printf("| the same: the GUI thread held by start() | %.3f ms | |\n", median(heldMs));
}

// Each run measures the pool and then the calling thread on the same region, so that a change in
// the machine's load touches both medians.
void statisticsFigures(bool quick)
{
    const int side = quick ? 3000 : 10000;
    std::vector<quint16> samples(size_t(side) * size_t(side));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = quint16((i * 2654435761u) >> 16);
    KLNImageBufferSource source(samples.data(), side, side, qsizetype(side) * 2,
                                KLNImageSource::UInt16, 1);
    // The rectangle runs from corner to corner of the source, so the full case covers 100 million
    // samples.
    const KLNImageRegion region(KLNImageRegion::Rectangle, {QPointF(0, 0), QPointF(side, side)});
    KLNImageRegionStatisticsJob job;
    std::vector<double> poolMs;
    std::vector<double> hereMs;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer timer;
        QEventLoop loop;
        QObject::connect(&job, &KLNImageRegionStatisticsJob::finished, &loop, &QEventLoop::quit);
        timer.start();
        job.start(region, &source);
        loop.exec();
        poolMs.push_back(timer.nsecsElapsed() / 1e6);
        // start() on a running QElapsedTimer sets it back to zero, so the pool's time is not
        // counted again.
        timer.start();
        const QVector<KLNImageRegion::Statistics> here = region.statistics(source);
        hereMs.push_back(timer.nsecsElapsed() / 1e6);
        // A cross-check of the two routes by their pixel counts. A mismatch prints a line between
        // the table's rows, but the run goes on.
        if (here.at(0).count != job.statistics().at(0).count)
            std::printf("the pool counted %lld pixels, the calling thread %lld\n",
                        static_cast<long long>(job.statistics().at(0).count),
                        static_cast<long long>(here.at(0).count));
    }
    const double pool = median(poolMs);
    const double here = median(hereMs);
    std::printf("| statistics of a %d x %d region of uint16, on the pool | %.1f ms | |\n",
                side, side, pool);
    // The ratio is the calling thread's time over the pool's: 120 ms here against 30 ms there
    // prints 4.00x, and a value below 1 means the pool was slower.
    std::printf("| the same on the calling thread | %.1f ms | %.2fx |\n", here, here / pool);
}

// Sends a mouse event of type at x to the histogram's plot.
void sendMouse(QWidget *widget, QEvent::Type type, int x)
{
    // Follows Qt's convention: button is the one that caused the event, so a move has none, while
    // buttons is the state after it, so a move still holds the left one and a release holds none.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    const QPointF at(x, widget->height() / 2);
    QMouseEvent event(type, at, widget->mapToGlobal(at.toPoint()), button, buttons,
                      Qt::NoModifier);
    // sendEvent() delivers the event before it returns, so the event can live on the stack.
    QApplication::sendEvent(widget, &event);
}

void histogramFigures(bool quick)
{
    const int width = 2000;
    const int height = 1500;
    std::vector<quint16> samples(size_t(width) * size_t(height));
    // A ramp along x with a slight slope in y. The largest value is 1999 * 30 + 1499 * 3 = 64467,
    // so nothing wraps in 16 bits.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = quint16((i % size_t(width)) * 30 + (i / size_t(width)) * 3);
    KLNImageBufferSource source(samples.data(), width, height, qsizetype(width) * 2,
                                KLNImageSource::UInt16, 1);
    KLNImage view;
    view.setSource(&source);
    view.setLevels(0, 65535);
    view.resize(1200, 900);
    view.show();
    KLNImageHistogram histogram;
    histogram.setView(&view);
    histogram.resize(512, 120);
    histogram.show();
    // Counts the view's painted() signals. It is set to zero before each timed half, and the
    // printed averages tell whether a step drew no frame or more than one.
    int frames = 0;
    QObject::connect(&view, &KLNImage::painted, &view, [&frames] { ++frames; });
    QCoreApplication::processEvents();

    // Each step ends once the event loop has drawn what it asked for: the
    // frame with the new levels, and for the drag the histogram as well.
    const auto settle = [] { QCoreApplication::processEvents(); };
    const int moves = quick ? 20 : 200;
    std::vector<double> plainMs;
    std::vector<double> dragMs;
    int plainFrames = 0;
    int dragFrames = 0;
    // The lower level is still 0 here, so the press lands at its position. The button stays down
    // through all the rounds, which makes each later move part of one drag.
    sendMouse(&histogram, QEvent::MouseButtonPress, histogram.positionOf(0));
    settle();
    for (int i = 0; i < moves; ++i) {
        // Runs through 1000, 2000, up to 20000 and then starts again at 1000, so that successive
        // rounds ask for different levels.
        const double low = 1000.0 * (1 + i % 20);
        QElapsedTimer timer;
        frames = 0;
        timer.start();
        view.setLevels(low, 65535);
        settle();
        plainMs.push_back(timer.nsecsElapsed() / 1e6);
        plainFrames += frames;

        frames = 0;
        timer.start();
        // Aims 500 above the level just set, for instance 1500 after 1000, so that the move asks
        // for a new level and not the one already shown.
        sendMouse(&histogram, QEvent::MouseMove, histogram.positionOf(low + 500));
        settle();
        dragMs.push_back(timer.nsecsElapsed() / 1e6);
        dragFrames += frames;
    }
    // Ends the drag outside the timed part.
    sendMouse(&histogram, QEvent::MouseButtonRelease, histogram.positionOf(0));
    const double plain = median(plainMs);
    const double drag = median(dragMs);
    std::printf("| frame 1200 x 900 of uint16 at 1:1 after setLevels(), %.2f frames each | %.3f ms | |\n",
                double(plainFrames) / moves, plain);
    std::printf("| a move of the histogram's marker, %.2f frames each | %.3f ms | %.3fx |\n",
                double(dragFrames) / moves, drag, drag / plain);
}

// Compares two views with the same picture, size and zoom, of which only one has a navigator. The
// navigator is not shown here, so the figures are of the views' own repaints.
void navigatorFigures(bool quick)
{
    QImage picture(2000, 1500, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
    }
    KLNImage plain;
    KLNImage navigated;
    KLNImageNavigator navigator;
    for (KLNImage *view : {&plain, &navigated}) {
        view->setImage(picture);
        view->resize(1200, 900);
        // At 3:1 the picture measures 6000 x 4500 on screen, so the 1200 x 900 view shows only a
        // part of it.
        view->setZoomIn(3);
        view->show();
    }
    navigator.addView(&navigated);
    // Lets the first show and the navigator's attachment settle, so that their pending events do
    // not fall into the timed frames.
    QCoreApplication::processEvents();
    const int frames = quick ? 20 : 200;
    std::vector<double> plainMs;
    std::vector<double> navigatedMs;
    // Round robin, so that both see the same machine.
    for (int round = 0; round < frames; ++round) {
        for (KLNImage *view : {&plain, &navigated}) {
            QElapsedTimer timer;
            timer.start();
            view->repaint();
            (view == &plain ? plainMs : navigatedMs).push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    const double a = median(plainMs);
    const double b = median(navigatedMs);
    std::printf("| frame 1200 x 900 at 3:1, no navigator | %.3f ms | |\n", a);
    std::printf("| the same with a navigator attached | %.3f ms | %.3fx |\n", b, b / a);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    // The last column has two meanings: extra memory in MB for the auto levels, and a ratio for
    // the comparisons that follow.
    std::printf("| case | median | extra |\n|---|---:|---:|\n");
    // The cases run one after another, and each frees its pictures on return, so the largest
    // buffer is gone before the next case fills its own.
    autoLevelsFigures(quick);
    statisticsFigures(quick);
    histogramFigures(quick);
    navigatorFigures(quick);
    return 0;
}
