// SPDX-License-Identifier: BSD-3-Clause
#include "klnimageframe_p.h"

#include <QPaintEngine>
#include <QRegion>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Geometry = KLNImageGeometry;
namespace Raster = KLNImageRaster;

namespace {

constexpr quint32 white = 0xffffffffu;

bool isArgb32Family(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
        || format == QImage::Format_ARGB32_Premultiplied;
}

// An image of picture's format and colour table for gathered pixels. Its
// table is filled up with transparent entries, as drawPicture does for a
// picture whose table lacks some indices, so that such pixels stay white.
QImage gatherImage(const QImage &picture, int width, int height)
{
    QImage image(width, height, picture.format());
    if (image.isNull() || picture.format() != QImage::Format_Indexed8)
        return image;
    QVector<QRgb> table = picture.colorTable();
    table.resize(256);
    image.setColorTable(table);
    return image;
}

// Copies the pixels of row at the count positions in columns to out, bytes
// bytes each.
void gather(uchar *out, const uchar *row, const int *columns, int count, int bytes)
{
    if (bytes == 1) {
        for (int i = 0; i < count; ++i)
            out[i] = row[columns[i]];
        return;
    }
    for (int i = 0; i < count; ++i)
        std::memcpy(out + qsizetype(i) * bytes, row + qsizetype(columns[i]) * bytes,
                    size_t(bytes));
}

// Copies the 32-bit pixels of row at the count positions in columns to out,
// or, where columns is null, the count pixels at row, row + step, ..., and
// returns the bitwise AND of all of them (its alpha byte tells whether all
// are opaque).
quint32 gather32(quint32 *out, const quint32 *row, const int *columns, int count, int step = 1)
{
    quint32 all = ~0u;
    int i = 0;
    if (!columns && step > 1) {
        for (; i < count; ++i) {
            out[i] = row[qsizetype(i) * step];
            all &= out[i];
        }
        return all;
    }
    if (columns) {
        for (; i + 2 <= count; i += 2) {
            const quint32 a = row[columns[i]];
            const quint32 b = row[columns[i + 1]];
            out[i] = a;
            out[i + 1] = b;
            all &= a & b;
        }
        for (; i < count; ++i) {
            out[i] = row[columns[i]];
            all &= out[i];
        }
        return all;
    }
#ifdef __SSE2__
    __m128i lanes = _mm_set1_epi32(-1);
    for (; i + 4 <= count; i += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), pixels);
        lanes = _mm_and_si128(lanes, pixels);
    }
    alignas(16) quint32 lane[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lane), lanes);
    all &= lane[0] & lane[1] & lane[2] & lane[3];
#endif
    for (; i < count; ++i) {
        out[i] = row[i];
        all &= row[i];
    }
    return all;
}

// The part of a run of positions [0, count) whose values lie in [from, to).
struct Range
{
    int begin = 0;
    int end = 0;
    int size() const { return end - begin; }
};

Range rangeOf(const std::vector<int> &ascending, qint64 from, qint64 to)
{
    Range range;
    range.begin = int(std::lower_bound(ascending.begin(), ascending.end(), from,
                                       [](int value, qint64 bound) { return value < bound; })
                      - ascending.begin());
    range.end = int(std::lower_bound(ascending.begin(), ascending.end(), to,
                                     [](int value, qint64 bound) { return value < bound; })
                    - ascending.begin());
    range.end = qMax(range.begin, range.end);
    return range;
}

} // namespace

// The one pass: frame rows are written top to bottom. Zoomed out and at 1:1,
// rows of opaque 32-bit pixels go from the picture straight into the target.
// All other crop rows are composed in bands of about 256 KiB, one pixel per
// sampled crop column: the picture's pixels at the sampled columns over
// white, then the overlay's at the same columns. Opaque 32-bit pixels are
// copied; all others are gathered into an image of their own format and drawn over white by
// QPainter, so that they compose with Qt's own arithmetic. Source-over
// works pixel by pixel, so composing the sampled pixels gives the pixels of
// the composed crop that the scaling would sample. Zoomed in, each sampled
// row is widened to the frame once, by repeating its pixels, and copied to
// every frame row that shows it; the grid's lines are written into each
// frame row as it is written.
class KLNImageFramePass
{
public:
    KLNImageFramePass(const Geometry::FrameGeometry &geometry, int originX, int originY,
                      const QImage &picture)
        : m_geometry(geometry)
        , m_originX(originX)
        , m_originY(originY)
        , m_picture(picture)
    {
        const int fw = geometry.frameWidth;
        const int cw = geometry.cropWidth;
        // Zoomed in every crop column is sampled, at 1:1 and zoomed out one
        // per frame column.
        m_widened = fw > cw;
        const int sampled = m_widened ? cw : fw;
        m_columns.resize(size_t(sampled));
        for (int i = 0; i < sampled; ++i)
            m_columns[size_t(i)] = m_widened ? i : Geometry::scaledSource(i, cw, fw);
        if (m_widened) {
            m_wholeRepeats = fw % cw == 0 ? fw / cw : 0;
            if (m_wholeRepeats == 0) {
                m_frameColumns.resize(size_t(fw));
                for (int d = 0; d < fw; ++d)
                    m_frameColumns[size_t(d)] = Geometry::scaledSource(d, cw, fw);
                planBlocks();
            }
        }
        m_pictureColumns = rangeOf(m_columns, -qint64(originX),
                                   qint64(picture.width()) - originX);
        const auto shownLength = [](qint64 origin, qint64 crop, qint64 length) {
            return qMax(qint64(0), qMin(origin + crop, length) - qMax(origin, qint64(0)));
        };
        m_pictureIsOnePixel = shownLength(originX, cw, picture.width()) == 1
            && shownLength(originY, geometry.cropHeight, picture.height()) == 1;
        m_sourceColumns.reserve(size_t(m_pictureColumns.size()));
        for (int i = m_pictureColumns.begin; i < m_pictureColumns.end; ++i)
            m_sourceColumns.push_back(int(qint64(originX) + m_columns[size_t(i)]));
        // Zoomed in, at 1:1 and at whole-number ratios zoomed out the sampled
        // columns lie a fixed step apart.
        m_columnStep = m_widened || fw == cw ? 1 : cw % fw == 0 ? cw / fw : 0;

        const qint64 rowBytes = qint64(sampled) * 4;
        m_bandCapacity = int(qBound(qint64(1), (qint64(256) << 10) / rowBytes,
                                    qint64(qMin(geometry.frameHeight, geometry.cropHeight))));
        m_band = QImage(sampled, m_bandCapacity, QImage::Format_RGB32);
        m_bandRowCrop.reserve(size_t(m_bandCapacity));
        m_rowBuffer.resize(size_t(fw));
        if (m_widened)
            m_widenedRow.resize(size_t(fw) + 4);
    }

    bool isValid() const
    {
        return !m_band.isNull() && !m_columns.empty();
    }

    void setOverlay(const QImage &overlay, const Geometry::OverlayAxis &x,
                    const Geometry::OverlayAxis &y)
    {
        m_overlay = &overlay;
        m_overlayY = y;
        m_overlayIsOnePixel = x.size == 1 && y.size == 1;
        m_overlayColumns = rangeOf(m_columns, x.target, qint64(x.target) + x.size);
        m_overlaySourceColumns.clear();
        for (int i = m_overlayColumns.begin; i < m_overlayColumns.end; ++i)
            m_overlaySourceColumns.push_back(int(qint64(x.source) + m_columns[size_t(i)]
                                                 - x.target));
    }

    void setGrid(const Raster::GridLineSet *sets, int count)
    {
        m_grid.reset(new Raster::GridRows(sets, count, m_geometry.frameWidth));
        m_columnsRow.resize(size_t(m_geometry.frameWidth));
    }

    // Writes the frame into an RGB32-compatible image whose pixel (0, 0) is
    // bits, at (left, top) of it, inside the rectangles of clip, which lie
    // within both the frame (in frame coordinates) and the image and are
    // banded as QRegion's are.
    void run(uchar *bits, qsizetype stride, qint64 left, qint64 top, const QVector<QRect> &clip)
    {
        if (clip.isEmpty())
            return;
        const int fw = m_geometry.frameWidth;
        const int firstRow = clip.first().top();
        const int endRow = clip.last().bottom() + 1;
        m_bandRow = 0;
        m_bandRowCrop.clear();
        m_columnsFor = -1;
        // Zoomed out or at 1:1 each crop row shows on one frame row at most,
        // and opaque rows need no band.
        const bool copiesRows = !m_widened && !m_overlay && isArgb32Family(m_picture.format());
        int firstRect = 0;
        for (int y = firstRow; y < endRow; ++y) {
            while (firstRect < clip.size() && clip[firstRect].bottom() < y)
                ++firstRect;
            int lastRect = firstRect;
            while (lastRect < clip.size() && clip[lastRect].top() <= y)
                ++lastRect;
            if (lastRect == firstRect)
                continue;
            const int cropRow = Geometry::scaledSource(y, m_geometry.cropHeight,
                                                       m_geometry.frameHeight);
            uchar *line = bits + (top + y) * stride + left * 4;
            const bool wholeRow = lastRect == firstRect + 1 && clip[firstRect].left() == 0
                && clip[firstRect].width() == fw;
            quint32 *out = wholeRow ? reinterpret_cast<quint32 *>(line) : m_rowBuffer.data();
            if (copiesRows && copyRow(cropRow, out)) {
                if (m_grid && m_grid->hasRowLines(y))
                    m_grid->write(out, y);
                else if (m_grid)
                    m_grid->writeColumns(out);
            } else {
                writeFromBand(y, endRow, cropRow, out);
            }
            if (!wholeRow) {
                for (int r = firstRect; r < lastRect; ++r)
                    std::memcpy(line + qsizetype(clip[r].left()) * 4, out + clip[r].left(),
                                size_t(clip[r].width()) * 4);
            }
        }
    }

private:
    // Copies frame row y, which shows cropRow, to out from the band (composing
    // the next band where the band does not hold the crop row).
    void writeFromBand(int y, int endRow, int cropRow, quint32 *out)
    {
        const int fw = m_geometry.frameWidth;
        while (m_bandRow < int(m_bandRowCrop.size())
               && m_bandRowCrop[size_t(m_bandRow)] != cropRow)
            ++m_bandRow;
        if (m_bandRow == int(m_bandRowCrop.size())) {
            composeBand(y, endRow);
            m_bandRow = 0;
        }
        const auto *sampled =
            reinterpret_cast<const quint32 *>(m_band.constScanLine(m_bandRow));
        // The crop row across the frame, and with the grid's columns:
        // worked once for all the frame rows that show the crop row.
        if (m_columnsFor != cropRow) {
            const quint32 *clean = sampled;
            if (m_widened) {
                // Where the widening stores each frame pixel exactly once and
                // there is no grid, it goes straight to the target's row, which
                // the frame rows below that show the same crop row copy.
                quint32 *widened = !m_grid && widensExactly() ? out : m_widenedRow.data();
                widen(sampled, widened);
                clean = widened;
            }
            m_clean = clean;
            m_withColumns = clean;
            if (m_grid) {
                std::memcpy(m_columnsRow.data(), clean, size_t(fw) * 4);
                m_grid->writeColumns(m_columnsRow.data());
                m_withColumns = m_columnsRow.data();
            }
            m_columnsFor = cropRow;
        }
        if (m_grid && m_grid->hasRowLines(y)) {
            std::memcpy(out, m_clean, size_t(fw) * 4);
            m_grid->write(out, y);
        } else if (out != m_withColumns) {
            std::memcpy(out, m_withColumns, size_t(fw) * 4);
        }
    }

    // Writes frame row y straight from the picture's row where the pass
    // neither widens nor repeats rows and the overlay is off; false where the
    // row holds translucent pixels, which the band composes.
    bool copyRow(int cropRow, quint32 *out) const
    {
        const int fw = m_geometry.frameWidth;
        const Range &part = m_pictureColumns;
        const qint64 pictureRow = qint64(m_originY) + cropRow;
        if (pictureRow < 0 || pictureRow >= m_picture.height() || part.size() == 0) {
            std::fill(out, out + fw, white);
            return true;
        }
        std::fill(out, out + part.begin, white);
        std::fill(out + part.end, out + fw, white);
        const auto *from =
            reinterpret_cast<const quint32 *>(m_picture.constScanLine(int(pictureRow)));
        const quint32 all = m_columnStep > 0
            ? gather32(out + part.begin, from + m_sourceColumns.front(), nullptr, part.size(),
                       m_columnStep)
            : gather32(out + part.begin, from, m_sourceColumns.data(), part.size());
        return m_picture.format() == QImage::Format_RGB32 || (all & 0xff000000u) == 0xff000000u;
    }

    // Composes the band: the distinct crop rows that frame rows from
    // firstRow on show, as many as fit it.
    void composeBand(int firstRow, int endRow)
    {
        m_bandRowCrop.clear();
        for (int y = firstRow; y < endRow && int(m_bandRowCrop.size()) < m_bandCapacity; ++y) {
            const int cropRow = Geometry::scaledSource(y, m_geometry.cropHeight,
                                                       m_geometry.frameHeight);
            if (m_bandRowCrop.empty() || m_bandRowCrop.back() != cropRow)
                m_bandRowCrop.push_back(cropRow);
        }
        const int rows = int(m_bandRowCrop.size());
        const int sampled = m_band.width();
        const QImage::Format format = m_picture.format();
        const bool copies = isArgb32Family(format);
        const bool checksAlpha = copies && format != QImage::Format_RGB32;
        const Range &part = m_pictureColumns;
        int blendFrom = -1;
        const auto blendRows = [&](int from, int to) {
            drawGathered(QRect(part.begin, from, part.size(), to - from), m_gathered,
                         m_pictureIsOnePixel);
        };
        for (int b = 0; b < rows; ++b) {
            auto *row = reinterpret_cast<quint32 *>(m_band.scanLine(b));
            const qint64 pictureRow = qint64(m_originY) + m_bandRowCrop[size_t(b)];
            bool blend = false;
            if (pictureRow < 0 || pictureRow >= m_picture.height() || part.size() == 0) {
                std::fill(row, row + sampled, white);
            } else {
                std::fill(row, row + part.begin, white);
                std::fill(row + part.end, row + sampled, white);
                const uchar *from = m_picture.constScanLine(int(pictureRow));
                quint32 *to = row + part.begin;
                if (copies) {
                    const auto *line = reinterpret_cast<const quint32 *>(from);
                    const quint32 all = m_columnStep > 0
                        ? gather32(to, line + m_sourceColumns.front(), nullptr, part.size(),
                                   m_columnStep)
                        : gather32(to, line, m_sourceColumns.data(), part.size());
                    blend = checksAlpha && (all & 0xff000000u) != 0xff000000u;
                }
                if (!copies || blend) {
                    if (m_gathered.isNull())
                        m_gathered = gatherImage(m_picture, sampled, m_bandCapacity);
                    uchar *into = m_gathered.scanLine(b) + qsizetype(part.begin) * bytes(m_picture);
                    if (copies)
                        std::memcpy(into, to, size_t(part.size()) * 4);
                    else
                        gather(into, from, m_sourceColumns.data(), part.size(), bytes(m_picture));
                    std::fill(to, to + part.size(), white);
                    blend = true;
                }
            }
            if (blend && blendFrom < 0)
                blendFrom = b;
            if (!blend && blendFrom >= 0) {
                blendRows(blendFrom, b);
                blendFrom = -1;
            }
        }
        if (blendFrom >= 0)
            blendRows(blendFrom, rows);
        if (m_overlay)
            composeOverlay();
    }

    void composeOverlay()
    {
        const Range &part = m_overlayColumns;
        if (part.size() == 0)
            return;
        const int rows = int(m_bandRowCrop.size());
        const qint64 top = m_overlayY.target;
        const qint64 bottom = top + m_overlayY.size;
        int from = -1;
        int to = -1;
        for (int b = 0; b < rows; ++b) {
            const int cropRow = m_bandRowCrop[size_t(b)];
            if (cropRow < top || cropRow >= bottom)
                continue;
            if (from < 0)
                from = b;
            to = b + 1;
            if (m_gatheredOverlay.isNull())
                m_gatheredOverlay = gatherImage(*m_overlay, m_band.width(), m_bandCapacity);
            const int overlayRow = int(qint64(m_overlayY.source) + cropRow - top);
            gather(m_gatheredOverlay.scanLine(b) + qsizetype(part.begin) * bytes(*m_overlay),
                   m_overlay->constScanLine(overlayRow), m_overlaySourceColumns.data(),
                   part.size(), bytes(*m_overlay));
        }
        if (from < 0)
            return;
        drawGathered(QRect(part.begin, from, part.size(), to - from), m_gatheredOverlay,
                     m_overlayIsOnePixel);
    }

    // Draws rect of gathered over the same rect of the band. QPainter
    // composes a source of a single pixel as a solid fill, whose rounding
    // differs by one in places from that of an image; the plain route takes
    // that fill only where its own source is a single pixel (plainIsOnePixel),
    // so elsewhere a lone pixel is composed as part of a two-pixel image over
    // a copy of what lies under it.
    void drawGathered(const QRect &rect, const QImage &gathered, bool plainIsOnePixel)
    {
        beginBandPainter();
        if (plainIsOnePixel || rect.width() != 1 || rect.height() != 1) {
            m_bandPainter.drawImage(rect, gathered, rect);
            return;
        }
        const int pixelBytes = gathered.depth() / 8;
        QImage pair(2, 1, gathered.format());
        pair.setColorTable(gathered.colorTable());
        const uchar *pixel = gathered.constScanLine(rect.y()) + qsizetype(rect.x()) * pixelBytes;
        std::memcpy(pair.scanLine(0), pixel, size_t(pixelBytes));
        std::memcpy(pair.scanLine(0) + pixelBytes, pixel, size_t(pixelBytes));
        auto *under = reinterpret_cast<quint32 *>(m_band.scanLine(rect.y())) + rect.x();
        QImage composed(2, 1, QImage::Format_RGB32);
        std::fill_n(reinterpret_cast<quint32 *>(composed.scanLine(0)), 2, *under);
        QPainter(&composed).drawImage(QRect(0, 0, 2, 1), pair);
        *under = reinterpret_cast<const quint32 *>(composed.constScanLine(0))[0];
    }

    void beginBandPainter()
    {
        if (!m_bandPainter.isActive())
            m_bandPainter.begin(&m_band);
    }

    static int bytes(const QImage &image) { return image.depth() / 8; }

    // Whether widen() stores every frame pixel once and nothing past the
    // frame: at ratios that are not whole numbers, at 2:1 and at multiples
    // of 4:1.
    bool widensExactly() const
    {
        return m_wholeRepeats == 0 || m_wholeRepeats == 2 || m_wholeRepeats % 4 == 0;
    }

    // Repeats each sampled pixel over the frame columns that show it. At
    // ratios that are not whole numbers each frame column takes its pixel.
    // At whole-number ratios four pixels are stored at a time: at 2:1 two
    // sampled pixels each, at multiples of 4:1 one; at others the next
    // pixel's stores cover what one writes past its own columns, into a row
    // with room for four pixels past the frame.
    void widen(const quint32 *sampled, quint32 *out) const
    {
        const int fw = m_geometry.frameWidth;
        if (m_wholeRepeats == 0) {
            int d = 0;
#ifdef __SSE2__
            for (const quint32 block : m_blocks) {
                const __m128i four = _mm_loadu_si128(
                    reinterpret_cast<const __m128i *>(sampled + (block >> 3)));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + d), spread(four, block & 7));
                d += 4;
            }
#endif
            for (; d < fw; ++d)
                out[d] = sampled[m_frameColumns[size_t(d)]];
            return;
        }
        const int count = m_geometry.cropWidth;
        const int repeats = m_wholeRepeats;
        int i = 0;
#ifdef __SSE2__
        if (repeats == 2) {
            for (; i + 4 <= count; i += 4, out += 8) {
                const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sampled + i));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi32(four, four));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4),
                                 _mm_unpackhi_epi32(four, four));
            }
        } else {
            for (; i < count; ++i, out += repeats) {
                const __m128i pixel = _mm_set1_epi32(int(sampled[i]));
                for (int k = 0; k < repeats; k += 4)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), pixel);
            }
        }
#endif
        for (; i < count; ++i, out += repeats)
            std::fill(out, out + repeats, sampled[i]);
    }

#ifdef __SSE2__
    // Zoomed in at a ratio that is not a whole number, the frame columns
    // 4k to 4k + 3 show four sampled pixels from the first one's on, each
    // the same as the one before or the next (a frame pixel is narrower than
    // a sampled one). Each block is widened by one load of those four and one
    // shuffle: the block's first sampled column times 8, plus three bits
    // telling whether frame columns 4k + 1, 4k + 2 and 4k + 3 step to the
    // next sampled pixel. Only blocks whose four sampled pixels lie in the
    // row are listed; the columns after them take their pixels one by one.
    void planBlocks()
    {
        const int fw = m_geometry.frameWidth;
        const int cw = m_geometry.cropWidth;
        m_blocks.clear();
        for (int d = 0; d + 4 <= fw; d += 4) {
            const int first = m_frameColumns[size_t(d)];
            if (first + 4 > cw)
                break;
            quint32 steps = 0;
            for (int k = 1; k < 4; ++k)
                steps |= quint32(m_frameColumns[size_t(d + k)] - m_frameColumns[size_t(d + k - 1)])
                    << (k - 1);
            m_blocks.push_back(quint32(first) << 3 | steps);
        }
    }

    // The four frame pixels of a block from its four sampled pixels.
    static __m128i spread(__m128i four, quint32 steps)
    {
        // Lane k of the result takes lane (number of steps up to k) of four.
        switch (steps) {
        case 0:
            return _mm_shuffle_epi32(four, _MM_SHUFFLE(0, 0, 0, 0));
        case 1:
            return _mm_shuffle_epi32(four, _MM_SHUFFLE(1, 1, 1, 0));
        case 2:
            return _mm_shuffle_epi32(four, _MM_SHUFFLE(1, 1, 0, 0));
        case 3:
            return _mm_shuffle_epi32(four, _MM_SHUFFLE(2, 2, 1, 0));
        case 4:
            return _mm_shuffle_epi32(four, _MM_SHUFFLE(1, 0, 0, 0));
        case 5:
            return _mm_shuffle_epi32(four, _MM_SHUFFLE(2, 1, 1, 0));
        case 6:
            return _mm_shuffle_epi32(four, _MM_SHUFFLE(2, 1, 0, 0));
        default:
            return _mm_shuffle_epi32(four, _MM_SHUFFLE(3, 2, 1, 0));
        }
    }

    std::vector<quint32> m_blocks;
#else
    void planBlocks() {}
#endif

    Geometry::FrameGeometry m_geometry;
    int m_originX;
    int m_originY;
    const QImage &m_picture;
    bool m_widened = false;
    int m_columnStep = 0;
    // Crop columns of the sampled pixels, ascending; zoomed in, how many
    // frame columns show each of them at a whole-number ratio (0 at others),
    // or at others which of them each frame column shows.
    std::vector<int> m_columns;
    int m_wholeRepeats = 0;
    std::vector<int> m_frameColumns;
    // The sampled pixels that lie on the picture, and their picture columns.
    Range m_pictureColumns;
    std::vector<int> m_sourceColumns;
    const QImage *m_overlay = nullptr;
    Geometry::OverlayAxis m_overlayY;
    bool m_pictureIsOnePixel = false;
    bool m_overlayIsOnePixel = false;
    Range m_overlayColumns;
    std::vector<int> m_overlaySourceColumns;
    std::unique_ptr<Raster::GridRows> m_grid;

    int m_bandCapacity = 1;
    QImage m_band;
    // The band row that frame rows from the one being written on may show,
    // and the crop row whose widened pixels and grid columns are at hand.
    int m_bandRow = 0;
    int m_columnsFor = -1;
    std::vector<int> m_bandRowCrop;
    QImage m_gathered;
    QImage m_gatheredOverlay;
    QPainter m_bandPainter;
    std::vector<quint32> m_rowBuffer;
    std::vector<quint32> m_widenedRow;
    std::vector<quint32> m_columnsRow;
    const quint32 *m_clean = nullptr;
    const quint32 *m_withColumns = nullptr;
};

namespace {

// The image a raster painter draws into, or null.
QImage *rasterImage(const QPainter &painter)
{
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return nullptr;
    QPaintDevice *device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    return static_cast<QImage *>(device);
}

// Whether the target's own pixels are those of the frame drawn with
// drawPixmap: a raw copy of the RGB32 frame. Qt copies an RGB32 pixmap's
// pixels as they are into RGB32 and premultiplied ARGB32 images (stray alpha
// bytes included), but not always into other formats.
bool takesFramePixelsAsTheyAre(const QPainter &painter, const QImage &image)
{
    const QImage::Format format = image.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied)
        return false;
    if (image.devicePixelRatio() != 1.0 || !painter.device()
        || painter.device()->devicePixelRatioF() != 1.0)
        return false;
    if (painter.opacity() != 1.0
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || painter.hasClipping() || painter.combinedTransform().type() != QTransform::TxNone)
        return false;
    // The widget's painter is moved to its place in the window's backing
    // store (or in a render() target) by whole pixels.
    const QTransform device = painter.deviceTransform();
    return device.type() <= QTransform::TxTranslate && device.dx() == std::floor(device.dx())
        && device.dy() == std::floor(device.dy()) && std::fabs(device.dx()) < 1e9
        && std::fabs(device.dy()) < 1e9;
}

} // namespace

KLNImageFrame::Route KLNImageFrame::routeFor(const QObject &widget, const QPainter &target,
                                             bool hostDraws, const QImage &picture,
                                             const QImage *overlay)
{
    if (widget.property(plainRouteProperty).toBool())
        return Route::Plain;
    const QImage *image = rasterImage(target);
    if (!image || picture.depth() < 8 || (overlay && overlay->depth() < 8)
        || !Raster::pixmapsAreRgb32())
        return Route::Plain;
    if (hostDraws || !takesFramePixelsAsTheyAre(target, *image))
        return Route::Pixmap;
    return Route::Direct;
}

KLNImageFrame::KLNImageFrame(Route route, const Geometry::FrameGeometry &geometry, int originX,
                             int originY)
    : m_route(route)
    , m_geometry(geometry)
    , m_originX(originX)
    , m_originY(originY)
{
}

KLNImageFrame::~KLNImageFrame() = default;

bool KLNImageFrame::composeCrop(const QImage &picture)
{
    const int cw = m_geometry.cropWidth;
    const int ch = m_geometry.cropHeight;
    if (m_route != Route::Plain) {
        m_pass.reset(new KLNImageFramePass(m_geometry, m_originX, m_originY, picture));
        return m_pass->isValid();
    }
    m_crop = QPixmap(cw, ch);
    m_crop.fill(Qt::white);
    if (m_crop.isNull())
        return false;
    m_cropPainter.reset(new QPainter(&m_crop));
    Raster::drawPicture(*m_cropPainter, QRect(0, 0, cw, ch), picture,
                        QRect(m_originX, m_originY, cw, ch));
    return true;
}

void KLNImageFrame::sampleOverlay(const QImage &overlay, const Geometry::OverlayAxis &x,
                                  const Geometry::OverlayAxis &y)
{
    if (m_pass && x.size > 0 && y.size > 0)
        m_pass->setOverlay(overlay, x, y);
}

bool KLNImageFrame::scale()
{
    if (m_route != Route::Plain)
        return true;
    m_cropPainter.reset();
    m_frame = QPixmap(m_geometry.frameWidth, m_geometry.frameHeight);
    if (m_frame.isNull())
        return false;
    m_framePainter.reset(new QPainter(&m_frame));
    // Without SmoothPixmapTransform each frame pixel takes one crop pixel.
    m_framePainter->drawPixmap(QRect(0, 0, m_geometry.frameWidth, m_geometry.frameHeight),
                               m_crop, QRect(0, 0, m_geometry.cropWidth, m_geometry.cropHeight));
    m_crop = QPixmap();
    return true;
}

void KLNImageFrame::setGrid(const Raster::GridLineSet *sets, int count, const QColor &pen)
{
    if (m_pass)
        m_pass->setGrid(sets, count);
    m_pen = pen;
    m_hasPen = true;
}

bool KLNImageFrame::finishPixels()
{
    if (m_route != Route::Pixmap)
        return true;
    QImage frame(m_geometry.frameWidth, m_geometry.frameHeight, QImage::Format_RGB32);
    if (frame.isNull())
        return false;
    m_pass->run(frame.bits(), frame.bytesPerLine(), 0, 0,
                {QRect(0, 0, m_geometry.frameWidth, m_geometry.frameHeight)});
    m_pass.reset();
    m_frame = QPixmap::fromImage(std::move(frame));
    if (m_frame.isNull())
        return false;
    m_framePainter.reset(new QPainter(&m_frame));
    if (m_hasPen)
        m_framePainter->setPen(m_pen);
    return true;
}

void KLNImageFrame::drawInto(QPainter &target, int x, int y)
{
    if (m_route != Route::Direct) {
        m_framePainter.reset();
        target.drawPixmap(x, y, m_frame);
        return;
    }
    QImage *image = rasterImage(target);
    const QTransform device = target.deviceTransform();
    const qint64 left = qint64(device.dx()) + x;
    const qint64 top = qint64(device.dy()) + y;
    const qint64 right = left + m_geometry.frameWidth;
    const qint64 bottom = top + m_geometry.frameHeight;
    // The system clip (the paint event's region less the children and
    // overlapping widgets) is in the image's coordinates; none means the
    // whole image. Cut to the frame in 64 bits, then put in the frame's own.
    QRegion clip = target.paintEngine()->systemClip();
    if (clip.isEmpty())
        clip = QRegion(image->rect());
    QVector<QRect> rects;
    for (const QRect &rect : clip) {
        const qint64 l = qMax(qMax(qint64(rect.left()), left), qint64(0));
        const qint64 t = qMax(qMax(qint64(rect.top()), top), qint64(0));
        const qint64 r = qMin(qMin(qint64(rect.left()) + rect.width(), right),
                              qint64(image->width()));
        const qint64 b = qMin(qMin(qint64(rect.top()) + rect.height(), bottom),
                              qint64(image->height()));
        if (l < r && t < b)
            rects.append(QRect(int(l - left), int(t - top), int(r - l), int(b - t)));
    }
    // The engine's image is drawn through constBits(): bits() could detach
    // it from the buffer the engine draws into.
    m_pass->run(const_cast<uchar *>(image->constBits()), image->bytesPerLine(), left, top, rects);
}
