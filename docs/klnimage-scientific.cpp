// SPDX-License-Identifier: BSD-3-Clause
// Renders the scientific data page's picture: a 16-bit frame of a
// simulated fluorescence microscope, shown from the host's own memory with
// levels, the viridis map and saturated pixels in red, at 2:1,
// grabbed offscreen into a PNG.
//
//   klnimage-scientific [output.png]

#include "klnimage.h"
#include "klnimagesource.h"

#include <QApplication>
#include <QPixmap>
#include <QTextStream>

#include <cmath>
#include <vector>

namespace {

// Cells of a few thousand counts over a dark background of about 1100, some
// saturated at the detector's 4095, with shot noise.
std::vector<quint16> cameraFrame(int width, int height)
{
    std::vector<quint16> frame(size_t(width) * size_t(height));
    const struct
    {
        double x, y, radius, peak;
    } cells[] = {{40, 30, 14, 1500}, {110, 55, 20, 1100}, {170, 28, 9, 1700},
                 {75, 95, 11, 2000}, {150, 100, 16, 900},  {20, 100, 6, 1950}};
    quint32 state = 19;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double value = 1100 + 2 * x;
            for (const auto &cell : cells) {
                const double d2 = (x - cell.x) * (x - cell.x) + (y - cell.y) * (y - cell.y);
                value += cell.peak * std::exp(-d2 / (2 * cell.radius * cell.radius));
            }
            state = state * 1664525u + 1013904223u;
            value += (double(state >> 24) - 128) * std::sqrt(value) / 100;
            frame[size_t(y) * size_t(width) + size_t(x)] = quint16(qBound(0.0, value, 4095.0));
        }
    }
    return frame;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QStringLiteral("klnimage-scientific.png");
    const int width = 200;
    const int height = 130;
    const std::vector<quint16> frame = cameraFrame(width, height);

    KLNImageBufferSource source(frame.data(), width, height, width * sizeof(quint16),
                                KLNImageSource::UInt16, 1);
    KLNImage view;
    view.setSource(&source);
    view.setLevels(1000, 3000);
    view.setColorMap(KLNImage::Viridis);
    view.setOverColor(Qt::red);
    view.setZoomIn(2);
    view.resize(width * 2, height * 2);

    if (!view.grab().save(output)) {
        QTextStream(stderr) << "Cannot write " << output << '\n';
        return 1;
    }
    return 0;
}
