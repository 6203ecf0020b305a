// SPDX-License-Identifier: BSD-3-Clause
#include "klnimageraster_p.h"

#include "klnimagegeometry_p.h"

#include <QPaintEngine>
#include <QPixmap>
#include <QVector>

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Geometry = KLNImageGeometry;

namespace KLNImageRaster {

namespace {
// x * a / 255 on each byte of x, rounded as Qt's raster engine rounds it.
inline quint32 byteMultiply(quint32 x, quint32 a)
{
    quint32 t = (x & 0x00ff00ffu) * a;
    t = ((t + ((t >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
    x = ((x >> 8) & 0x00ff00ffu) * a;
    x = (x + ((x >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
    return x | t;
}

#ifdef __SSE2__
// byteMultiply of four pixels by alpha, plus colors: two channels per 16-bit
// lane, the same products, halves and shifts.
inline __m128i blendFour(__m128i pixels, __m128i colors, __m128i alpha)
{
    const __m128i lowBytes = _mm_set1_epi32(0x00ff00ff);
    const __m128i half = _mm_set1_epi16(0x80);
    __m128i redBlue = _mm_mullo_epi16(_mm_and_si128(pixels, lowBytes), alpha);
    __m128i alphaGreen = _mm_mullo_epi16(_mm_srli_epi16(pixels, 8), alpha);
    redBlue = _mm_add_epi16(_mm_add_epi16(redBlue, _mm_srli_epi16(redBlue, 8)), half);
    alphaGreen = _mm_add_epi16(_mm_add_epi16(alphaGreen, _mm_srli_epi16(alphaGreen, 8)), half);
    const __m128i product =
        _mm_or_si128(_mm_srli_epi16(redBlue, 8), _mm_andnot_si128(lowBytes, alphaGreen));
    return _mm_add_epi32(product, colors);
}
#endif

// Blends color over each of the length pixels with byteMultiply's rounding.
void blendSpan(quint32 *pixels, int length, quint32 color, quint32 inverseAlpha)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i colors = _mm_set1_epi32(int(color));
    const __m128i alpha = _mm_set1_epi16(short(inverseAlpha));
    for (; x + 4 <= length; x += 4) {
        auto *four = reinterpret_cast<__m128i *>(pixels + x);
        _mm_storeu_si128(four, blendFour(_mm_loadu_si128(four), colors, alpha));
    }
#endif
    for (; x < length; ++x)
        pixels[x] = color + byteMultiply(pixels[x], inverseAlpha);
}

// Sets each of the length pixels to color, four at a time.
void fillSpan(quint32 *pixels, int length, quint32 color)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i colors = _mm_set1_epi32(int(color));
    for (; x + 4 <= length; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + x), colors);
#endif
    for (; x < length; ++x)
        pixels[x] = color;
}

// blendSpan for the pixels of row at the count positions in columns, which
// are all different.
void blendColumns(quint32 *row, const int *columns, int count, quint32 color,
                  quint32 inverseAlpha)
{
    int i = 0;
#ifdef __SSE2__
    // Four columns at a time, gathered into one register and put back.
    const __m128i colors = _mm_set1_epi32(int(color));
    const __m128i alpha = _mm_set1_epi16(short(inverseAlpha));
    for (; i + 4 <= count; i += 4) {
        const int *c = columns + i;
        const __m128i four = _mm_set_epi32(int(row[c[3]]), int(row[c[2]]), int(row[c[1]]),
                                           int(row[c[0]]));
        alignas(16) quint32 blended[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(blended), blendFour(four, colors, alpha));
        for (int k = 0; k < 4; ++k)
            row[c[k]] = blended[k];
    }
#endif
    for (; i < count; ++i)
        row[columns[i]] = color + byteMultiply(row[columns[i]], inverseAlpha);
}
} // namespace

// Draws source of picture onto target, of the same size. Qt's raster engine
// looks an indexed pixel's colour up without a bound check, so an index past
// the end of a short colour table reads past the end of it (Qt leaves the
// result undefined; an empty table crashes). For such a picture the visible
// part is copied and its table filled up with transparent entries: those
// pixels leave the white crop underneath, all others draw as they would.
void drawPicture(QPainter &painter, const QRect &target, const QImage &picture,
                 const QRect &source)
{
    int tableLength = 0;
    switch (picture.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        tableLength = 2;
        break;
    case QImage::Format_Indexed8:
        tableLength = 256;
        break;
    default:
        break;
    }
    if (picture.colorCount() >= tableLength) {
        painter.drawImage(target, picture, source, Qt::AutoColor);
        return;
    }
    const QRect part = Geometry::intersected(source, picture.rect());
    if (part.isEmpty())
        return;
    QImage copy = picture.copy(part);
    // setColorTable, unlike setColorCount, tells the copy it has transparent colours.
    QVector<QRgb> table = copy.colorTable();
    table.resize(tableLength);
    copy.setColorTable(table);
    // part lies within source, so these offsets stay inside target.
    painter.drawImage(QRect(target.x() + (part.x() - source.x()),
                            target.y() + (part.y() - source.y()), part.width(), part.height()),
                      copy, copy.rect(), Qt::AutoColor);
}

// Whether a pixmap made from an RGB32 image keeps that image as it is: true
// where pixmaps are raster images of that format, as QPixmap(w, h) makes them
// on 24- and 32-bit screens. Elsewhere a frame takes the plain route.
bool pixmapsAreRgb32()
{
    return QPixmap(1, 1).toImage().format() == QImage::Format_RGB32;
}

GridLines gridLines(double origin, double gap, int zoomIn, int zoomOut, int length)
{
    GridLines lines;
    Geometry::forEachGridLine(Geometry::firstGridLine(origin, gap, zoomIn, zoomOut),
                              Geometry::gridSpacing(gap, zoomIn, zoomOut), length,
                              [&](int position) { lines.append(position); });
    return lines;
}

// Each pixel gets, in the painter's order, the columns then the rows of the
// first set, then those of the next, as QPainter::drawLine with a solid
// one-pixel pen blends them in source-over composition. Working row by row
// touches the frame once instead of once per column. Lines reach their end
// points and are clipped to the frame.
//
// An opaque colour blends to itself whatever lies beneath (byteMultiply by 0
// is 0), so its lines are stores, and whatever earlier sets would have put
// under them is not blended at all: a row of a later opaque set replaces the
// whole row, a column of one replaces that column's pixel in every row.
GridRows::GridRows(const GridLineSet *sets, int count, int width)
    : m_width(width)
{
    for (int s = 0; s < count; ++s)
        m_sets.append(sets[s]);
    m_columns.resize(count);
    m_nextRow.resize(count);
    std::fill(m_nextRow.begin(), m_nextRow.end(), 0);
    for (int s = 0; s < count; ++s) {
        for (int x : sets[s].columns) {
            if (x < 0 || x >= width)
                continue;
            bool covered = false;
            for (int later = s + 1; later < count && !covered; ++later)
                covered = qAlpha(sets[later].color) == 255
                    && std::binary_search(sets[later].columns.cbegin(),
                                          sets[later].columns.cend(), x);
            if (!covered)
                m_columns[s].append(x);
        }
    }
}

bool GridRows::hasRowLines(int y)
{
    bool found = false;
    for (int s = 0; s < m_sets.size(); ++s) {
        const GridLines &rows = m_sets[s].rows;
        int &next = m_nextRow[s];
        while (next < rows.size() && rows[next] < y)
            ++next;
        found = found || (next < rows.size() && rows[next] == y);
    }
    return found;
}

void GridRows::write(quint32 *row, int y)
{
    const int count = m_sets.size();
    // The rows of each set at y, and the last opaque set with one, whose
    // fill replaces all that the sets before it would draw on this row.
    QVarLengthArray<int, 2> rowsHere(count);
    int first = 0;
    for (int s = 0; s < count; ++s) {
        const GridLines &rows = m_sets[s].rows;
        rowsHere[s] = 0;
        for (int at = m_nextRow[s]; at < rows.size() && rows[at] == y; ++at)
            ++rowsHere[s];
        if (rowsHere[s] > 0 && qAlpha(m_sets[s].color) == 255)
            first = s;
    }
    for (int s = first; s < count; ++s) {
        const quint32 color = m_sets[s].color;
        const bool opaque = qAlpha(color) == 255;
        if (opaque && rowsHere[s] > 0) {
            fillSpan(row, m_width, color);
            continue;
        }
        writeColumns(row, s);
        const quint32 inverseAlpha = 255 - qAlpha(color);
        for (int i = 0; i < rowsHere[s]; ++i)
            blendSpan(row, m_width, color, inverseAlpha);
    }
}

void GridRows::writeColumns(quint32 *row)
{
    for (int s = 0; s < m_sets.size(); ++s)
        writeColumns(row, s);
}

void GridRows::writeColumns(quint32 *row, int set)
{
    const quint32 color = m_sets[set].color;
    const GridLines &columns = m_columns[set];
    if (qAlpha(color) == 255) {
        for (int x : columns)
            row[x] = color;
    } else {
        blendColumns(row, columns.data(), columns.size(), color, 255 - qAlpha(color));
    }
}

quint32 fillColor(const QColor &color)
{
    return qPremultiply(color.rgba64()).toArgb32();
}

// Whether painter draws a line of a solid one-pixel pen as exactly the pixels
// of the one-pixel-wide rectangle from its first to its last point, filled
// with QPainter::fillRect: Qt's raster engine does so in source-over
// composition without antialiasing and without a transform (in source
// composition, for one, a fill replaces what a line blends). QPicture,
// printers, SVG, OpenGL, other composition modes and transformed or
// antialiased painters get the lines themselves.
bool drawsLinesAsRectangles(const QPainter &painter)
{
    const QPaintEngine *engine = painter.paintEngine();
    return engine && engine->type() == QPaintEngine::Raster
        && painter.compositionMode() == QPainter::CompositionMode_SourceOver
        && !painter.testRenderHint(QPainter::Antialiasing)
        && !painter.testRenderHint(highQualityAntialiasing)
        && painter.combinedTransform().type() == QTransform::TxNone;
}

} // namespace KLNImageRaster
