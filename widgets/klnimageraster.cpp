#include "klnimageraster_p.h"

#include "klnimagegeometry_p.h"

#include <QPaintEngine>
#include <QPixmap>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace Geometry = KLNImageGeometry;

namespace KLNImageRaster {

FramePixels gridTarget;

namespace {
#ifdef Q_OS_LINUX
// Crop and frame pixmaps of several megabytes are allocated and released in
// every frame. glibc maps blocks above its mapping threshold (at most 32 MiB)
// afresh each time, and returns heap blocks to the kernel once the free space
// at the heap's top passes twice that threshold, which a crop and a frame of
// the same size released together do; either way each 4 KiB page then costs
// a page fault in every frame (about 40 ms for a 64 MiB crop, 100 ms for the
// two pixmaps of a 4K frame at 1:1). These pixmaps therefore take their memory
// straight from the kernel with transparent huge pages, one fault per 2 MiB:
// every crop of 4 MiB and more, and frames too large for glibc's heap. A
// smaller frame alone stays on the heap, where glibc keeps it between frames.
// The mapping lives exactly as long as the pixmap on it.
constexpr qint64 largeCropBytes = qint64(4) << 20;
constexpr qint64 largeFrameBytes = (qint64(32) << 20) - 4096;
constexpr size_t hugePageBytes = size_t(2) << 20;
// The pixels start this far into the first huge page, so that their rows do
// not lie at the same offsets within 4 KiB pages as those of other
// page-aligned buffers of the same stride (the widget's backing store): row
// copies between such buffers stall on 4 KiB aliasing, five times slower here.
constexpr size_t pixelOffset = 2048 + 64;

struct Mapping
{
    void *address;
    size_t length;
};

void unmapBlock(void *info)
{
    auto *mapping = static_cast<Mapping *>(info);
    munmap(mapping->address, mapping->length);
    delete mapping;
}

QImage mappedImage(int width, int height, int bytesPerLine)
{
    const size_t bytes = size_t(bytesPerLine) * size_t(height);
    // Whole huge pages from an aligned start, and one more to align it in:
    // a partial last huge page would take 4 KiB pages again.
    const size_t used = (pixelOffset + bytes + hugePageBytes - 1) & ~(hugePageBytes - 1);
    const size_t length = used + hugePageBytes;
    void *address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
    if (address == MAP_FAILED)
        return QImage();
    const auto start = (reinterpret_cast<quintptr>(address) + hugePageBytes - 1)
        & ~quintptr(hugePageBytes - 1);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void *>(start), used, MADV_HUGEPAGE);
#endif
    auto *data = reinterpret_cast<uchar *>(start) + pixelOffset;
    auto *mapping = new Mapping{address, length};
    QImage image(data, width, height, bytesPerLine, QImage::Format_RGB32, unmapBlock, mapping);
    if (image.isNull())
        unmapBlock(mapping);
    return image;
}
#endif

// Copies length ARGB32 pixels and tells whether all of them are opaque.
bool copyTellingOpaque(quint32 *to, const quint32 *from, int length)
{
    quint32 alpha = 0xff000000u;
    int x = 0;
#ifdef __SSE2__
    __m128i lanes = _mm_set1_epi32(-1);
    for (; x + 4 <= length; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + x), pixels);
        lanes = _mm_and_si128(lanes, pixels);
    }
    quint32 lane[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lane), lanes);
    alpha &= lane[0] & lane[1] & lane[2] & lane[3];
#endif
    for (; x < length; ++x) {
        to[x] = from[x];
        alpha &= from[x];
    }
    return alpha == 0xff000000u;
}

bool isRgb32Family(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
        || format == QImage::Format_ARGB32_Premultiplied;
}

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
// on 24- and 32-bit screens. Elsewhere the frame uses QPixmap's own storage.
bool pixmapsAreRgb32()
{
    return QPixmap(1, 1).toImage().format() == QImage::Format_RGB32;
}

// Pixel memory for a pixmap of width x height in RGB32, the format of
// QPixmap(width, height) wherever pixmapsAreRgb32(); null when it cannot be had.
QImage pixmapImage(int width, int height, PixmapRole role)
{
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 4)
        return QImage();
#ifdef Q_OS_LINUX
    const int bytesPerLine = width * 4;
    const qint64 bytes = qint64(bytesPerLine) * height;
    if (bytes >= (role == PixmapRole::Crop ? largeCropBytes : largeFrameBytes))
        return mappedImage(width, height, bytesPerLine);
#else
    Q_UNUSED(role)
#endif
    return QImage(width, height, QImage::Format_RGB32);
}

// Gives crop the pixels that filling it white and then drawing image's
// rectangle at (originX, originY) over it with QPainter::drawImage (source
// over, no scaling) gives. Rows whose pixels are all opaque come out of the
// blend unchanged, so they are copied; the other rows are filled white and
// drawn by QPainter as before. Pictures of other formats are drawn by QPainter
// throughout.
void composeCrop(QImage &crop, const QImage &image, int originX, int originY)
{
    const QRect cropRect(originX, originY, crop.width(), crop.height());
    const QRect covered = Geometry::intersected(cropRect, image.rect());
    if (!isRgb32Family(image.format()) || covered != cropRect)
        crop.fill(Qt::white);
    if (!isRgb32Family(image.format())) {
        QPainter painter(&crop);
        drawPicture(painter, QRect(0, 0, crop.width(), crop.height()), image, cropRect);
        return;
    }
    if (covered.isEmpty())
        return;

    const bool opaqueFormat = image.format() == QImage::Format_RGB32;
    const int width = covered.width();
    const qsizetype cropStride = crop.bytesPerLine();
    uchar *cropRow = crop.bits() + (covered.top() - originY) * cropStride
        + qsizetype(covered.left() - originX) * 4;
    QPainter painter;
    int blendFrom = -1;
    const auto blendRows = [&](int from, int to) {
        if (!painter.isActive())
            painter.begin(&crop);
        const QRect source(covered.left(), from, width, to - from);
        painter.drawImage(source.translated(-originX, -originY), image, source, Qt::AutoColor);
    };
    for (int y = covered.top(); y <= covered.bottom(); ++y, cropRow += cropStride) {
        const auto *from = reinterpret_cast<const quint32 *>(image.constScanLine(y))
            + covered.left();
        auto *to = reinterpret_cast<quint32 *>(cropRow);
        bool opaque = true;
        if (opaqueFormat) {
            std::memcpy(to, from, size_t(width) * 4);
        } else {
            opaque = copyTellingOpaque(to, from, width);
        }
        if (!opaque) {
            std::fill(to, to + width, quint32(0xffffffffu));
            if (blendFrom < 0)
                blendFrom = y;
        } else if (blendFrom >= 0) {
            blendRows(blendFrom, y);
            blendFrom = -1;
        }
    }
    if (blendFrom >= 0)
        blendRows(blendFrom, covered.bottom() + 1);
}

GridLines gridLines(double origin, double gap, int zoomIn, int zoomOut, int length)
{
    GridLines lines;
    Geometry::forEachGridLine(Geometry::firstGridLine(origin, gap, zoomIn, zoomOut),
                              Geometry::gridSpacing(gap, zoomIn, zoomOut), length,
                              [&](int position) { lines.append(position); });
    return lines;
}

// Blends the line sets into an RGB32 frame as QPainter::drawLine with a solid
// one-pixel pen does in source-over composition: each pixel gets, in the
// painter's order, the columns then the rows of the first set, then those of
// the next. Working row by row touches the frame once instead of once per
// column. Lines reach their end points and are clipped to the frame.
//
// An opaque colour blends to itself whatever lies beneath (byteMultiply by 0
// is 0), so its lines are stores, and whatever earlier sets would have put
// under them is not blended at all: a row of a later opaque set replaces the
// whole row, a column of one replaces that column's pixel in every row.
void blendGridLines(const FramePixels &frame, int fw, int fh, const GridLineSet *sets, int count)
{
    const int width = int(qMin(qint64(fw) + 1, qint64(frame.width)));
    const int height = int(qMin(qint64(fh) + 1, qint64(frame.height)));
    // Per set, the columns inside the frame that no later opaque column covers.
    QVarLengthArray<GridLines, 2> columns(count);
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
                columns[s].append(x);
        }
    }
    QVarLengthArray<int, 2> nextRow(count);
    std::fill(nextRow.begin(), nextRow.end(), 0);
    QVarLengthArray<int, 2> rowsHere(count);
    // Bands of about 256 KiB, which stay in the cache from drawing to blending.
    const int bandRows = int(qBound(qint64(8), (qint64(256) << 10) / (qint64(frame.width) * 4 + 1),
                                    qint64(frame.height)));
    int drawnTo = 0;
    for (int y = 0; y < height; ++y) {
        if (frame.drawRows && y == drawnTo) {
            drawnTo = qMin(y + bandRows, frame.height);
            frame.drawRows(y, drawnTo);
        }
        auto *row = reinterpret_cast<quint32 *>(frame.bits + y * frame.stride);
        // The rows of each set at y, and the last opaque set with one, whose
        // fill replaces all that the sets before it would draw on this row.
        int first = 0;
        for (int s = 0; s < count; ++s) {
            const GridLines &rows = sets[s].rows;
            int &next = nextRow[s];
            while (next < rows.size() && rows[next] < y)
                ++next;
            rowsHere[s] = 0;
            for (; next < rows.size() && rows[next] == y; ++next)
                ++rowsHere[s];
            if (rowsHere[s] > 0 && qAlpha(sets[s].color) == 255)
                first = s;
        }
        for (int s = first; s < count; ++s) {
            const quint32 color = sets[s].color;
            const bool opaque = qAlpha(color) == 255;
            if (opaque && rowsHere[s] > 0) {
                std::fill(row, row + width, color);
                continue;
            }
            const quint32 inverseAlpha = 255 - qAlpha(color);
            if (opaque) {
                for (int x : columns[s])
                    row[x] = color;
            } else {
                blendColumns(row, columns[s].data(), columns[s].size(), color, inverseAlpha);
            }
            for (int i = 0; i < rowsHere[s]; ++i)
                blendSpan(row, width, color, inverseAlpha);
        }
    }
    if (frame.drawRows && drawnTo < frame.height)
        frame.drawRows(drawnTo, frame.height);
}

// Whether painter draws into the pixels recorded in gridTarget with the
// state a fresh frame painter has: source over, full opacity, no clip, no
// transform, no antialiasing.
bool drawsIntoGridTarget(const QPainter &painter)
{
    return gridTarget.device && painter.device() == gridTarget.device
        && painter.compositionMode() == QPainter::CompositionMode_SourceOver
        && painter.opacity() == 1.0 && !painter.hasClipping()
        && !painter.testRenderHint(QPainter::Antialiasing)
        && !painter.testRenderHint(highQualityAntialiasing)
        && painter.combinedTransform().type() == QTransform::TxNone;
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
