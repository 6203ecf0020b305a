// SPDX-License-Identifier: BSD-3-Clause
#include "demopicture.h"

#include <QColor>
#include <QHash>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <cmath>

namespace DemoPicture {

namespace {

// Paints two small pictures in code, with no image files or installed fonts involved. testCard()
// first covers the whole image with an opaque background, then calls one helper per region, each
// told where to start. Apart from the wedge, which goes through QPainter, the regions are written
// with QImage::setPixel(), which replaces a pixel together with its alpha instead of blending.
// These helpers do not clip, so a region that is moved or enlarged must still fit inside the
// image. overlayMark() stands apart and uses none of the helpers.
constexpr QRgb background = 0xff282c34;

// A pixel font, five rows high and of varying width, so that the card's
// lettering does not depend on the fonts a machine has and stays sharp at
// every zoom ratio. '#' is a set pixel.
const QHash<QChar, QStringList> &glyphs()
{
    // Built once, on the first call, and then shared by reference. The rows of one letter must be
    // equally long, because drawText() takes the letter's width from its first row alone: M is 5
    // wide, the space 2.
    static const QHash<QChar, QStringList> font{
        {QLatin1Char('A'), {".#.", "#.#", "###", "#.#", "#.#"}},
        {QLatin1Char('C'), {".##", "#..", "#..", "#..", ".##"}},
        {QLatin1Char('D'), {"##.", "#.#", "#.#", "#.#", "##."}},
        {QLatin1Char('E'), {"###", "#..", "##.", "#..", "###"}},
        {QLatin1Char('G'), {".##", "#..", "#.#", "#.#", ".##"}},
        {QLatin1Char('H'), {"#.#", "#.#", "###", "#.#", "#.#"}},
        {QLatin1Char('I'), {"###", ".#.", ".#.", ".#.", "###"}},
        {QLatin1Char('K'), {"#.#", "#.#", "##.", "#.#", "#.#"}},
        {QLatin1Char('L'), {"#..", "#..", "#..", "#..", "###"}},
        {QLatin1Char('M'), {"#...#", "##.##", "#.#.#", "#...#", "#...#"}},
        {QLatin1Char('N'), {"#..#", "##.#", "#.##", "#..#", "#..#"}},
        {QLatin1Char('P'), {"##.", "#.#", "##.", "#..", "#.."}},
        {QLatin1Char('R'), {"##.", "#.#", "##.", "#.#", "#.#"}},
        {QLatin1Char('S'), {".##", "#..", ".#.", "..#", "##."}},
        {QLatin1Char('T'), {"###", ".#.", ".#.", ".#.", ".#."}},
        {QLatin1Char('0'), {"###", "#.#", "#.#", "#.#", "###"}},
        {QLatin1Char('1'), {".#.", "##.", ".#.", ".#.", "###"}},
        {QLatin1Char('2'), {"##.", "..#", ".#.", "#..", "###"}},
        {QLatin1Char('3'), {"##.", "..#", ".#.", "..#", "##."}},
        {QLatin1Char('4'), {"#.#", "#.#", "###", "..#", "..#"}},
        {QLatin1Char('5'), {"###", "#..", "##.", "..#", "##."}},
        {QLatin1Char('6'), {".##", "#..", "###", "#.#", "###"}},
        {QLatin1Char('7'), {"###", "..#", ".#.", ".#.", ".#."}},
        {QLatin1Char('8'), {"###", "#.#", "###", "#.#", "###"}},
        {QLatin1Char('9'), {"###", "#.#", "###", "..#", "##."}},
        {QLatin1Char(' '), {"..", "..", "..", "..", ".."}},
    };
    return font;
}

// Writes text in the pixel font with its top-left corner at (x, y), each
// font pixel as a scale x scale block, one blank column between letters.
void drawText(QImage &image, int x, int y, const QString &text, QRgb colour, int scale = 1)
{
    for (const QChar c : text) {
        const QStringList rows = glyphs().value(c);
        // A character the font lacks is left out without moving x, so it leaves no gap. The check
        // also keeps rows.first() below from being called on an empty list.
        if (rows.isEmpty())
            continue;
        for (int row = 0; row < rows.size(); ++row) {
            for (int column = 0; column < rows.at(row).size(); ++column) {
                if (rows.at(row).at(column) != QLatin1Char('#'))
                    continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        image.setPixel(x + column * scale + dx, y + row * scale + dy, colour);
            }
        }
        // The blank column is scaled too: at scale 2 a letter 3 wide moves x on by (3 + 1) * 2 = 8
        // pixels.
        x += (rows.first().size() + 1) * scale;
    }
}

// pixelAt gets coordinates counted from the rectangle's own top-left corner, so a pattern looks
// the same wherever it is placed. QRect::right() and bottom() are the last column and row inside,
// hence the <= in both loops.
template <typename PixelAt>
void fillRect(QImage &image, const QRect &rect, PixelAt pixelAt)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            image.setPixel(x, y, pixelAt(x - rect.left(), y - rect.top()));
}

QRgb blackOrWhite(bool white)
{
    return white ? 0xffffffff : 0xff000000;
}

// Red, green, blue and grey ramps, one level per column.
void drawGradients(QImage &image, int top)
{
    // Each entry holds 1 in the channels its bar uses. Multiplied by the column, 0 to 255, it
    // gives that level: column 100 of the green bar is (0, 100, 0).
    const QRgb channels[] = {qRgb(1, 0, 0), qRgb(0, 1, 0), qRgb(0, 0, 1), qRgb(1, 1, 1)};
    for (int bar = 0; bar < 4; ++bar) {
        const QRgb unit = channels[bar];
        fillRect(image, QRect(8, top + bar * 8, 256, 8), [unit](int x, int) {
            return qRgb(qRed(unit) * x, qGreen(unit) * x, qBlue(unit) * x);
        });
    }
    // Hues run from 0 to 359, so the 256 columns are scaled to end exactly there: column 128 gives
    // 128 * 359 / 255 = 180, column 255 gives 359.
    fillRect(image, QRect(8, top + 32, 256, 8), [](int x, int) {
        return QColor::fromHsv(x * 359 / 255, 255, 255).rgb();
    });
}

// Eight 32 x 32 tiles of patterns that only pixel-exact scaling keeps.
void drawPatterns(QImage &image, int top)
{
    using Pattern = bool (*)(int, int);
    const Pattern patterns[] = {
        [](int x, int) { return x % 2 == 0; },
        [](int, int y) { return y % 2 == 0; },
        [](int x, int y) { return (x + y) % 2 == 0; },
        [](int x, int y) { return (x / 2 + y / 2) % 2 == 0; },
        [](int x, int y) { return (x + y) % 4 == 0 || (x - y + 32) % 8 == 0; },
        [](int x, int y) {
            // The centre of a 32-pixel tile lies between pixels 15 and 16, so 15.5 makes the rings
            // symmetric. Rounded distances 0, 3, 6 and so on are white, the two between them
            // black.
            return int(std::lround(std::hypot(x - 15.5, y - 15.5))) % 3 == 0;
        },
        [](int x, int y) { return x % 4 == 1 && y % 4 == 1; },
        [](int x, int y) { return x % 8 == 0 || y % 8 == 0 || x == 31 || y == 31; },
    };
    int left = 8;
    for (const Pattern pattern : patterns) {
        fillRect(image, QRect(left, top, 32, 32),
                 [pattern](int x, int y) { return blackOrWhite(pattern(x, y)); });
        left += 32;
    }
}

// Transparent pixels: an alpha ramp, a fully transparent field with opaque
// lettering, a half-transparent checkerboard and a soft round spot.
void drawTransparency(QImage &image, int top)
{
    fillRect(image, QRect(8, top, 256, 8),
             [](int x, int) { return qRgba(255, 96, 0, x); });
    // Cuts a hole into the opaque background: the pixels are overwritten with alpha 0, where
    // blending would have changed nothing. The lettering has to come after it, or it would be
    // wiped out.
    fillRect(image, QRect(8, top + 12, 96, 40), [](int, int) { return qRgba(0, 0, 0, 0); });
    drawText(image, 20, top + 27, QStringLiteral("ALPHA 0"), 0xff000000, 2);
    fillRect(image, QRect(112, top + 12, 72, 40), [](int x, int y) {
        return (x / 4 + y / 4) % 2 ? qRgba(0, 160, 255, 128) : qRgba(255, 255, 0, 64);
    });
    fillRect(image, QRect(192, top + 12, 72, 40), [](int x, int y) {
        // The centre of the 72 x 40 area is (35.5, 19.5), and alpha falls off linearly to 0 at 20
        // pixels from it. Pixel (36, 20) is 0.707 away and gets alpha 245. Farther out 1 -
        // distance turns negative, and without the clamp qRgba() would keep just its low 8 bits
        // and show stray alpha.
        const double distance = std::hypot(x - 35.5, y - 19.5) / 20.0;
        return qRgba(200, 40, 255, int(255 * std::max(0.0, 1.0 - distance)));
    });
}

// A ruler along the bottom: a tick on every pixel, a longer one every 8
// pixels and a number every 32.
void drawRuler(QImage &image, int top)
{
    for (int x = 0; x <= 256; ++x) {
        // Multiples of 32 are multiples of 8 as well, so they must be tested first to get the
        // longest tick.
        const int length = x % 32 == 0 ? 8 : x % 8 == 0 ? 5 : 2;
        for (int y = 0; y < length; ++y)
            image.setPixel(8 + x, top + y, 0xffe0e0e0);
        if (x % 32 == 0)
            drawText(image, 8 + x, top + 10, QString::number(x), 0xffe0e0e0);
    }
}

// The eight corner colours of the RGB cube, 16 x 16 each, in two columns.
void drawPatches(QImage &image, int left, int top)
{
    const QRgb colours[] = {0xff000000, 0xffffffff, 0xffff0000, 0xff00ff00,
                            0xff0000ff, 0xff00ffff, 0xffff00ff, 0xffffff00};
    for (int i = 0; i < 8; ++i) {
        const QRgb colour = colours[i];
        // Odd entries go to the right column, and each pair starts a new row: entry 5 lands 16
        // pixels right and 32 down.
        fillRect(image, QRect(left + (i % 2) * 16, top + (i / 2) * 16, 16, 16),
                 [colour](int, int) { return colour; });
    }
}

// Lines converging to single pixels, drawn without antialiasing.
void drawWedge(QImage &image, const QRect &rect)
{
    QPainter painter(&image);
    painter.setPen(QColor(0xe0, 0xe0, 0xe0));
    // With the rectangle testCard() passes, this draws nine lines, from x = 276 to 308 on the
    // bottom row, to the one point (293, 84).
    for (int x = rect.left(); x <= rect.right(); x += 4)
        painter.drawLine(x, rect.bottom(), rect.center().x(), rect.top());
}

} // namespace

QImage testCard()
{
    QImage image(320, 184, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so this fill must cover the whole image and come
    // before the other drawing.
    fillRect(image, image.rect(), [&image](int x, int y) {
        const bool edge = x == 0 || y == 0 || x == image.width() - 1 || y == image.height() - 1;
        return edge ? 0xffffffff : background;
    });
    drawText(image, 8, 4, QStringLiteral("KLNIMAGE TEST CARD"), 0xffffffff);
    drawGradients(image, 12);
    drawPatterns(image, 60);
    drawTransparency(image, 100);
    drawRuler(image, 160);
    drawPatches(image, 280, 12);
    drawWedge(image, QRect(276, 84, 36, 68));
    return image;
}

QImage overlayMark()
{
    QImage mark(33, 33, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    const QRgb ink = qRgba(255, 40, 40, 200);
    for (int y = 0; y < mark.height(); ++y) {
        for (int x = 0; x < mark.width(); ++x) {
            const int dx = x - 16;
            const int dy = y - 16;
            // Rounding the distance closes the ring on the diagonals too: (14, 0) is on it, and so
            // is (10, 10) at 14.14.
            const bool ring = std::lround(std::hypot(dx, dy)) == 14;
            // Leaves the centre pixel and two pixels on each side of it along both axes clear, so
            // that the spot aimed at stays visible.
            const bool cross = (dx == 0 || dy == 0) && std::abs(dx) + std::abs(dy) >= 3;
            if (ring || cross)
                mark.setPixel(x, y, ink);
        }
    }
    return mark;
}

} // namespace DemoPicture
