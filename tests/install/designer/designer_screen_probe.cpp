// SPDX-License-Identifier: BSD-3-Clause
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QThread>

#include <cstdio>
#include <cstdlib>

// Watches the X screen until it shows a KLNImage drawing the test form's
// grid: full-width horizontal lines of pure red over the white picture.
// Designer's own interface has no such lines, and a placeholder that
// Designer puts in place of a widget it cannot create draws none.
//
//   designer_screen_probe SECONDS [SCREENSHOT.png]
//
// Exit codes: 0 the grid is on screen, 1 not within SECONDS (the last
// screen is saved to SCREENSHOT.png when given), 2 usage.

namespace {

constexpr int minimumLineLength = 150;
constexpr int minimumLineCount = 4;

int longestRedRun(const QImage &screen, int y)
{
    const QRgb *row = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
    int longest = 0;
    int run = 0;
    for (int x = 0; x < screen.width(); ++x) {
        run = (row[x] & 0xffffff) == 0xff0000 ? run + 1 : 0;
        longest = qMax(longest, run);
    }
    return longest;
}

bool showsGrid(const QImage &screen)
{
    int lines = 0;
    for (int y = 0; y < screen.height(); ++y) {
        if (longestRedRun(screen, y) >= minimumLineLength)
            ++lines;
    }
    return lines >= minimumLineCount;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const int seconds = argc == 2 || argc == 3 ? std::atoi(argv[1]) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: designer_screen_probe SECONDS [SCREENSHOT.png]\n");
        return 2;
    }

    QElapsedTimer clock;
    clock.start();
    QImage shot;
    while (clock.elapsed() < seconds * 1000) {
        QScreen *screen = QGuiApplication::primaryScreen();
        if (screen) {
            shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
            if (showsGrid(shot)) {
                std::printf("designer_screen_probe: KLNImage grid on screen after %lld ms\n",
                            static_cast<long long>(clock.elapsed()));
                return 0;
            }
        }
        QThread::msleep(500);
    }
    std::fprintf(stderr, "designer_screen_probe: no KLNImage grid on screen within %d s\n",
                 seconds);
    if (argc == 3 && !shot.isNull())
        shot.save(QString::fromLocal8Bit(argv[2]));
    return 1;
}
