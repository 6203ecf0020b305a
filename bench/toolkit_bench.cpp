// SPDX-License-Identifier: BSD-3-Clause
// The tools' figures: auto levels of a 600-megapixel source (time from
// start() to finished(), and the memory it takes on top of the picture),
// and the frame of a view with and without a navigator attached, measured
// side by side in one run. Usage: klnimage-toolkit-bench [--quick]
#include <klnimage.h>
#include <klnimageautolevels.h>
#include <klnimagenavigator.h>
#include <klnimagesource.h>

#include "benchsupport.h"

#include <QApplication>
#include <QElapsedTimer>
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

void autoLevelsFigures(bool quick)
{
    const int width = 30000;
    const int height = quick ? 2000 : 20000;
    std::vector<quint16> samples(size_t(width) * size_t(height));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = quint16((i * 2654435761u) >> 16);
    KLNImageBufferSource source(samples.data(), width, height, qsizetype(width) * 2,
                                KLNImageSource::UInt16, 1);
    KLNImageAutoLevels levels;
    std::vector<double> ms;
    long extraKb = 0;
    for (int run = 0; run < 7; ++run) {
        const bool peakResettable = resetPeak();
        const long before = statusKilobytes("VmRSS");
        QElapsedTimer timer;
        QEventLoop loop;
        QObject::connect(&levels, &KLNImageAutoLevels::finished, &loop, &QEventLoop::quit);
        timer.start();
        levels.start(&source);
        loop.exec();
        ms.push_back(timer.nsecsElapsed() / 1e6);
        if (peakResettable)
            extraKb = std::max(extraKb, statusKilobytes("VmHWM") - before);
    }
    std::printf("| auto levels, %d x %d uint16 (%.0f MP), %lld samples | %.1f ms | %.1f MB |\n",
                width, height, double(width) * height / 1e6,
                static_cast<long long>(levels.sampleCount()), median(ms), extraKb / 1024.0);
}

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
        view->setZoomIn(3);
        view->show();
    }
    navigator.addView(&navigated);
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
    std::printf("| case | median | extra |\n|---|---:|---:|\n");
    autoLevelsFigures(quick);
    navigatorFigures(quick);
    return 0;
}
