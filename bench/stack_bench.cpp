// SPDX-License-Identifier: BSD-3-Clause
// The stacks' figures, measured side by side in one run: a maximum (and a
// mean) projection of 50 pages of 2048 x 2048 uint16 from start() to
// finished(), and a frame of a stack in memory right after a step to the
// next page against a frame of one page shown plainly, at 1:1 and fitted.
// Usage: klnimage-stack-bench [--quick]
#include <klnimage.h>
#include <klnimageprojection.h>
#include <klnimagesource.h>
#include <klnimagestacksource.h>

#include "benchsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <cstdio>
#include <vector>

namespace {

using BenchSupport::median;

// A full stack is 2048 x 2048 x 50 = 209,715,200 samples, which at two bytes each take 400 MiB in
// one buffer.
constexpr int side = 2048;
constexpr int pages = 50;

// Times each method over 3 or 7 runs on one projection object, and prints the median.
void projectionFigures(const KLNImageStackSource &stack, bool quick)
{
    KLNImageProjection projection;
    for (const auto method : {KLNImageProjection::Maximum, KLNImageProjection::Mean}) {
        projection.setMethod(method);
        std::vector<double> ms;
        for (int run = 0; run < (quick ? 3 : 7); ++run) {
            // Each run has its own loop. Qt drops the connection when the loop is destroyed, so
            // connections do not pile up on the shared projection. exec() returns only through
            // finished(), and a quit() before exec() has no effect, so the signal has to arrive
            // after start() has returned.
            QEventLoop loop;
            QObject::connect(&projection, &KLNImageProjection::finished, &loop, &QEventLoop::quit);
            QElapsedTimer timer;
            timer.start();
            projection.start(const_cast<KLNImageStackSource *>(&stack), 0);
            loop.exec();
            ms.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("| %s projection, %d x %d x %d uint16 | %.1f ms | |\n",
                    method == KLNImageProjection::Maximum ? "maximum" : "mean", pages, side, side,
                    median(ms));
    }
}

void steppingFigures(KLNImageStackSource &stack, const std::vector<quint16> &samples, bool quick)
{
    // Covers only the first 2048 x 2048 samples of the buffer that the stack was given too. It is
    // declared before the views, so it outlives them.
    KLNImageBufferSource plainPage(samples.data(), side, side, side * 2, KLNImageSource::UInt16, 1);
    KLNImage plain;
    KLNImage stepped;
    plain.setSource(&plainPage);
    stepped.setSource(&stack);
    // At 1:2 the page is 1024 x 1024 and fits whole in the 1920 x 1080 view, while at 1:1 its
    // height of 2048 is cut off.
    for (const int zoomOut : {1, 2}) {
        for (KLNImage *view : {&plain, &stepped}) {
            view->resize(1920, 1080);
            view->setZoomOut(zoomOut);
            view->setLevels(0, 4095);
            view->show();
        }
        // Handles the pending show and resize events before the timing begins.
        QCoreApplication::processEvents();
        std::vector<double> plainMs;
        std::vector<double> stepMs;
        const int rounds = quick ? 20 : 100;
        // Round robin, so that both see the same machine.
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            plain.repaint();
            plainMs.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            // The step is timed together with its frame, as repaint() paints before it returns.
            // The modulo wraps page 49 to page 0.
            stack.setIndex(0, (stack.index(0) + 1) % pages);
            stepped.repaint();
            stepMs.push_back(timer.nsecsElapsed() / 1e6);
        }
        const double a = median(plainMs);
        const double b = median(stepMs);
        std::printf("| frame 1920 x 1080 of one 2048 x 2048 page at 1:%d | %.3f ms | |\n", zoomOut, a);
        std::printf("| the same, each a step of the %d-page stack | %.3f ms | %.2fx |\n", pages, b,
                    b / a);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    std::vector<quint16> samples(size_t(side) * side * pages);
    // Keeps bits 16 to 27 of the product, so values stay within the 0..4095 levels the views use.
    // Sample 1 gives 2654435761 >> 16 = 40503, and 40503 & 4095 = 3639.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = quint16(((i * 2654435761u) >> 16) & 4095);
    KLNImageStackSource stack;
    stack.setData(samples.data(), side, side, side * 2, KLNImageSource::UInt16, 1,
                  {QStringLiteral("z")}, {pages});
    std::printf("%d cores; KLNIMAGE_FRAME_THREADS sets the projection's threads\n\n",
                QThread::idealThreadCount());
    std::printf("| case | median | ratio |\n|---|---:|---:|\n");
    projectionFigures(stack, quick);
    steppingFigures(stack, samples, quick);
    return 0;
}
