// SPDX-License-Identifier: BSD-3-Clause
// Writes the viewer page's 16-bit sample: a grey "scan" of 320 x 200 pixels whose
// values (a few hundred to about 12000) use a small part of the 16-bit
// range, so that it looks nearly black until levels stretch it.
//
//   klnimage-sample16 output.png

#include <QCoreApplication>
#include <QImage>
#include <QTextStream>

#include <cmath>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: klnimage-sample16 output.png\n";
        return 1;
    }
    const int width = 320;
    const int height = 200;
    QImage scan(width, height, QImage::Format_Grayscale16);
    const struct
    {
        double x, y, radius, peak;
    } spots[] = {{70, 60, 18, 9000},  {180, 120, 30, 6000}, {260, 50, 10, 12000},
                 {120, 160, 8, 11000}, {290, 170, 22, 4000}};
    quint32 state = 2024;
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<quint16 *>(scan.scanLine(y));
        for (int x = 0; x < width; ++x) {
            double value = 400 + 3 * x + 2 * y;
            for (const auto &spot : spots) {
                const double d2 = (x - spot.x) * (x - spot.x) + (y - spot.y) * (y - spot.y);
                value += spot.peak * std::exp(-d2 / (2 * spot.radius * spot.radius));
            }
            // A faint ruled grid every 40 pixels and some noise.
            if (x % 40 == 0 || y % 40 == 0)
                value += 800;
            state = state * 1664525u + 1013904223u;
            value += double(state >> 24) - 128;
            row[x] = quint16(qBound(0.0, value, 65535.0));
        }
    }
    return scan.save(QString::fromLocal8Bit(argv[1])) ? 0 : 2;
}
