// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagepass_p.h"

#include "klnimagedevice_p.h"
#include "klnimagedisplaymap_p.h"
#include "klnimagesimd_p.h"
#include "klnimagethreads_p.h"

#include <algorithm>
#include <cstring>

namespace Geometry = KLNImageGeometry;
namespace Kernels = KLNImageSimd::Kernels;

using Range = KLNImageFramePass::Range;

namespace {

constexpr quint32 white = 0xffffffffu;
constexpr quint32 opaque = 0xff000000u;

bool isArgb32Family(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
        || format == QImage::Format_ARGB32_Premultiplied;
}

int bytesPerPixel(const QImage &image)
{
    return image.depth() / 8;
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

// Asks memory for the bytes [from, to) of line, a cache line at a time, to
// be read soon.
void prefetchSpan(const uchar *line, qsizetype from, qsizetype to)
{
    for (qsizetype at = from; at < to; at += 64)
        __builtin_prefetch(line + at);
}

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

// The picture of a pass over a source, which reads none.
const QImage &noPicture()
{
    static const QImage none;
    return none;
}

} // namespace

KLNImageFramePass::KLNImageFramePass(const Geometry::FrameGeometry &geometry, int originX,
                                     int originY, const QImage &picture)
    : KLNImageFramePass(geometry, originX, originY, picture, nullptr, picture.size())
{
}

KLNImageFramePass::KLNImageFramePass(const Geometry::FrameGeometry &geometry, int originX,
                                     int originY, KLNImageDisplay::SourceRows &rows,
                                     const QSize &pictureSize)
    : KLNImageFramePass(geometry, originX, originY, noPicture(), &rows, pictureSize)
{
}

KLNImageFramePass::KLNImageFramePass(const Geometry::FrameGeometry &geometry, int originX,
                                     int originY, const QImage &picture,
                                     KLNImageDisplay::SourceRows *rows, const QSize &pictureSize)
    : m_geometry(geometry)
    , m_originX(originX)
    , m_originY(originY)
    , m_picture(picture)
    , m_sourceRows(rows)
    , m_pictureSize(pictureSize)
{
    const int fw = geometry.frameWidth;
    const int cw = geometry.cropWidth;
    // Zoomed in every crop column is sampled, at 1:1 and zoomed out one per
    // frame column.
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
    m_pictureColumns =
        rangeOf(m_columns, -qint64(originX), qint64(pictureSize.width()) - originX);
    const auto shownLength = [](qint64 origin, qint64 crop, qint64 length) {
        return qMax(qint64(0), qMin(origin + crop, length) - qMax(origin, qint64(0)));
    };
    m_pictureIsOnePixel = shownLength(originX, cw, pictureSize.width()) == 1
        && shownLength(originY, geometry.cropHeight, pictureSize.height()) == 1;
    m_sourceColumns.reserve(size_t(m_pictureColumns.size()));
    for (int i = m_pictureColumns.begin; i < m_pictureColumns.end; ++i)
        m_sourceColumns.push_back(int(qint64(originX) + m_columns[size_t(i)]));
    // Zoomed in, at 1:1 and at whole-number ratios zoomed out the sampled
    // columns lie a fixed step apart.
    m_columnStep = m_widened || fw == cw ? 1 : cw % fw == 0 ? cw / fw : 0;

    const qint64 rowBytes = qint64(sampled) * 4;
    m_bandCapacity = int(qBound(qint64(1), (qint64(256) << 10) / rowBytes,
                                qint64(qMin(geometry.frameHeight, geometry.cropHeight))));
    m_bandRowCrop.reserve(size_t(m_bandCapacity));
    m_composesInPlace = fw == cw && geometry.frameHeight == geometry.cropHeight
        && isArgb32Family(picture.format()) && picture.format() != QImage::Format_RGB32
        && m_pictureColumns.size() >= 2;
    m_band = QImage(sampled, m_bandCapacity, QImage::Format_RGB32);
    m_rowBuffer.resize(size_t(fw));
    if (m_widened)
        m_widenedRow.resize(size_t(fw) + 4);
}

KLNImageFramePass::~KLNImageFramePass() = default;

bool KLNImageFramePass::isValid() const
{
    return !m_band.isNull() && !m_columns.empty();
}

void KLNImageFramePass::setOverlay(const QImage &overlay, const Geometry::OverlayAxis &x,
                                   const Geometry::OverlayAxis &y)
{
    m_overlay = &overlay;
    m_overlayX = x;
    m_overlayY = y;
    m_overlayIsOnePixel = x.size == 1 && y.size == 1;
    m_overlayColumns = rangeOf(m_columns, x.target, qint64(x.target) + x.size);
    m_overlaySourceColumns.clear();
    for (int i = m_overlayColumns.begin; i < m_overlayColumns.end; ++i)
        m_overlaySourceColumns.push_back(int(qint64(x.source) + m_columns[size_t(i)] - x.target));
}

void KLNImageFramePass::setGrid(const KLNImageGrid::LineSet *sets, int count)
{
    m_gridSets.clear();
    for (int i = 0; i < count; ++i)
        m_gridSets.append(sets[i]);
    m_grid.reset(new KLNImageGrid::Rows(sets, count, m_geometry.frameWidth));
    m_columnsRow.resize(size_t(m_geometry.frameWidth));
}

// A pass of the same frame with buffers of its own, for another band of rows.
std::unique_ptr<KLNImageFramePass> KLNImageFramePass::bandCopy() const
{
    std::unique_ptr<KLNImageDisplay::SourceRows> rows = m_sourceRows ? m_makeRows() : nullptr;
    std::unique_ptr<KLNImageFramePass> copy(new KLNImageFramePass(
        m_geometry, m_originX, m_originY, m_picture, rows.get(), m_pictureSize));
    copy->m_ownRows = std::move(rows);
    copy->m_opacity = m_opacity;
    if (m_overlay)
        copy->setOverlay(*m_overlay, m_overlayX, m_overlayY);
    if (m_grid)
        copy->setGrid(m_gridSets.constData(), m_gridSets.size());
    return copy;
}

int KLNImageFramePass::bandsFor(qint64 pixels, int rows) const
{
    // A source whose reads cannot be made from several threads at once is
    // read through one SourceRows, on one thread.
    if (m_sourceRows && !m_makeRows)
        return 1;
    // The bands' size counts copied pixels. A source's pixel is mapped
    // through its levels and colours, which costs about twice a copy (the
    // bench: 1080p frames of 16-bit and float sources at 1:1 take 1.6-2x an
    // RGB32 picture's); a reduced frame reads every crop pixel, unless it
    // reads the values its blocks were reduced to before.
    if (m_sourceRows) {
        pixels *= 2;
        if (m_sourceRows->reduces() && !m_sourceRows->readsKeptBlocks())
            pixels = qMax(pixels, qint64(m_geometry.cropWidth) * m_geometry.cropHeight);
    }
    return KLNImageThreads::bandsFor(pixels, rows, m_forcedBands);
}

void KLNImageFramePass::run(uchar *bits, qsizetype stride, qint64 left, qint64 top,
                            const QVector<QRect> &clip)
{
    if (clip.isEmpty())
        return;
    qint64 pixels = 0;
    for (const QRect &rect : clip)
        pixels += qint64(rect.width()) * rect.height();
    const int firstRow = clip.first().top();
    const int endRow = clip.last().bottom() + 1;
    const int bands = bandsFor(pixels, endRow - firstRow);
    if (bands <= 1) {
        runRows(bits, stride, left, top, clip);
        return;
    }
    // Each band writes the rows of its own part of the clip, with a pass of
    // its own; the rectangles stay banded as QRegion's are.
    std::vector<QVector<QRect>> parts(static_cast<size_t>(bands));
    std::vector<std::unique_ptr<KLNImageFramePass>> copies(static_cast<size_t>(bands));
    for (int band = 0; band < bands; ++band) {
        const int from = KLNImageThreads::bandStart(firstRow, endRow, band, bands);
        const int to = KLNImageThreads::bandStart(firstRow, endRow, band + 1, bands);
        for (const QRect &rect : clip) {
            const QRect part = rect & QRect(rect.left(), from, rect.width(), to - from);
            if (!part.isEmpty())
                parts[size_t(band)].append(part);
        }
        if (band > 0)
            copies[size_t(band)] = bandCopy();
    }
    KLNImageThreads::runBands(bands, [&](int band) {
        KLNImageFramePass *pass = band == 0 ? this : copies[size_t(band)].get();
        pass->runRows(bits, stride, left, top, parts[size_t(band)]);
    });
}

void KLNImageFramePass::runRows(uchar *bits, qsizetype stride, qint64 left, qint64 top,
                                const QVector<QRect> &clip)
{
    if (clip.isEmpty())
        return;
    const int fw = m_geometry.frameWidth;
    const int firstRow = clip.first().top();
    const int endRow = clip.last().bottom() + 1;
    startRun();
    const bool copiesRows = m_copiesRows;
    int firstRect = 0;
    for (int y = firstRow; y < endRow; ++y) {
        while (firstRect < clip.size() && clip[firstRect].bottom() < y)
            ++firstRect;
        int lastRect = firstRect;
        while (lastRect < clip.size() && clip[lastRect].top() <= y)
            ++lastRect;
        if (lastRect == firstRect)
            continue;
        const int cropRow =
            Geometry::scaledSource(y, m_geometry.cropHeight, m_geometry.frameHeight);
        uchar *line = bits + (top + y) * stride + left * 4;
        const bool wholeRow = lastRect == firstRect + 1 && clip[firstRect].left() == 0
            && clip[firstRect].width() == fw;
        quint32 *out = wholeRow ? reinterpret_cast<quint32 *>(line) : m_rowBuffer.data();
        const bool copied = copiesRows && gatherRow(cropRow, out, -1);
        if (copied || (wholeRow && m_composesInPlace && !m_overlay)) {
            if (!copied)
                composeInPlace(line, stride, endRow - y, cropRow, out);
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
    if (m_inPlacePainter.isActive())
        m_inPlacePainter.end();
    m_inPlace = QImage();
    if (m_bandPainter.isActive())
        m_bandPainter.end();
}

void KLNImageFramePass::runScaled(uchar *bits, qsizetype stride, const KLNImageDevice::Rows &device)
{
    if (device.isEmpty())
        return;
    const KLNImageDevice::Axis &rows = device.rows();
    const int bands = bandsFor(qint64(rows.size()) * device.columns().size(), rows.size());
    std::vector<std::unique_ptr<KLNImageFramePass>> copies(static_cast<size_t>(bands));
    for (int band = 1; band < bands; ++band)
        copies[size_t(band)] = bandCopy();
    KLNImageThreads::runBands(bands, [&](int band) {
        KLNImageFramePass *pass = band == 0 ? this : copies[size_t(band)].get();
        pass->runScaledRows(bits, stride, device,
                            KLNImageThreads::bandStart(rows.first, rows.end, band, bands),
                            KLNImageThreads::bandStart(rows.first, rows.end, band + 1, bands));
    });
}

// The device rows [firstRow, endRow) of runScaled().
void KLNImageFramePass::runScaledRows(uchar *bits, qsizetype stride,
                                      const KLNImageDevice::Rows &device, int firstRow,
                                      int endRow)
{
    if (firstRow >= endRow)
        return;
    startRun();
    const KLNImageDevice::Axis &rows = device.rows();
    const int endFrameRow = rows.frameOf[size_t(endRow - 1 - rows.first)] + 1;
    m_frameRow.resize(size_t(m_geometry.frameWidth));
    device.write(bits, stride, firstRow, endRow, [&](int y) {
        writeRow(y, endFrameRow, m_frameRow.data());
        return m_frameRow.data();
    });
    if (m_bandPainter.isActive())
        m_bandPainter.end();
}

void KLNImageFramePass::startRun()
{
    m_bandRow = 0;
    m_bandRowCrop.clear();
    m_columnsFor = -1;
    m_copiesRows =
        !m_widened && !m_overlay && (m_sourceRows || isArgb32Family(m_picture.format()));
}

// Writes the whole of frame row y, which rows before endRow may follow, to
// out, a row of its own of the frame's width.
void KLNImageFramePass::writeRow(int y, int endRow, quint32 *out)
{
    const int cropRow = Geometry::scaledSource(y, m_geometry.cropHeight, m_geometry.frameHeight);
    if (m_copiesRows && gatherRow(cropRow, out, -1)) {
        if (m_grid && m_grid->hasRowLines(y))
            m_grid->write(out, y);
        else if (m_grid)
            m_grid->writeColumns(out);
        return;
    }
    writeFromBand(y, endRow, cropRow, out);
}

// Composes the picture's pixels of crop row cropRow over white at 1:1 in the
// frame row out, which is the target's row at line, with one drawImage of
// the row: the call of the plain route's crop, on a row of the same format.
// The painter covers the rowsLeft target rows from the first such row on.
void KLNImageFramePass::composeInPlace(uchar *line, qsizetype stride, int rowsLeft, int cropRow,
                                       quint32 *out)
{
    const int fw = m_geometry.frameWidth;
    if (!m_inPlacePainter.isActive()) {
        m_inPlaceTop = line;
        m_inPlace = QImage(line, fw, rowsLeft, stride, QImage::Format_RGB32);
        m_inPlacePainter.begin(&m_inPlace);
    }
    Kernels::fillSpan(out, fw, white);
    const Range &part = m_pictureColumns;
    const int row = int((line - m_inPlaceTop) / stride);
    m_inPlacePainter.drawImage(QRect(part.begin, row, part.size(), 1), m_picture,
                               QRect(m_sourceColumns.front(), m_originY + cropRow, part.size(), 1),
                               Qt::AutoColor);
}

// The one read of the picture. Writes the pixels of crop row cropRow at the
// sampled columns to row: white where the crop lies off the picture, and the
// picture's own pixels where they are opaque 32-bit ones. Returns false where
// the row holds pixels that QPainter composes over white: row is then white
// under them, and they are in row rawRow of m_gathered, in the picture's
// format. With rawRow -1 it only returns false for such a row.
bool KLNImageFramePass::gatherRow(int cropRow, quint32 *row, int rawRow)
{
    const int sampled = int(m_columns.size());
    if (m_sourceRows) {
        m_sourceRows->row(cropRow, m_columns.data(), sampled, row);
        return true;
    }
    const Range &part = m_pictureColumns;
    const qint64 pictureRow = qint64(m_originY) + cropRow;
    if (pictureRow < 0 || pictureRow >= m_picture.height() || part.size() == 0) {
        Kernels::fillSpan(row, sampled, white);
        return true;
    }
    Kernels::fillSpan(row, part.begin, white);
    Kernels::fillSpan(row + part.end, sampled - part.end, white);
    const uchar *from = m_picture.constScanLine(int(pictureRow));
    quint32 *to = row + part.begin;
    const QImage::Format format = m_picture.format();
    if (isArgb32Family(format)) {
        const auto *line = reinterpret_cast<const quint32 *>(from);
        const bool rgb32 = format == QImage::Format_RGB32;
        const int first = m_sourceColumns.front();
        quint32 all = 0;
        if (m_columnStep == 1) {
            // The next row's pixels are asked of memory while these are
            // copied: the processor's own prefetch stops at each row's end.
            if (pictureRow + 1 < m_picture.height())
                prefetchSpan(m_picture.constScanLine(int(pictureRow + 1)), qsizetype(first) * 4,
                             qsizetype(first + part.size()) * 4);
            // At 1:1 rows known to be opaque are copied as they are.
            if (m_opacity && m_opacity->isOpaque(m_picture, int(pictureRow), first, part.size())) {
                std::memcpy(to, line + first, size_t(part.size()) * 4);
                return true;
            }
            if (rgb32) {
                Kernels::copyOpaquePixels(to, line + first, part.size());
                return true;
            }
            all = Kernels::copyPixels(to, line + first, part.size());
        } else {
            // Zoomed out the pixels are gathered with RGB32's alpha set in
            // the same pass.
            const bool stepped = m_columnStep > 0;
            // At whole-number ratios the next frame row shows the crop row
            // as many rows on as columns.
            if (stepped && pictureRow + m_columnStep < m_picture.height())
                prefetchSpan(m_picture.constScanLine(int(pictureRow + m_columnStep)),
                             qsizetype(first) * 4,
                             (qsizetype(first) + qsizetype(part.size() - 1) * m_columnStep + 1) * 4);
            all = Kernels::gatherPixels(to, stepped ? line + first : line,
                                        stepped ? nullptr : m_sourceColumns.data(), part.size(),
                                        m_columnStep, rgb32 ? opaque : 0u);
            if (rgb32)
                return true;
        }
        if ((all & opaque) == opaque)
            return true;
        if (rawRow < 0)
            return false;
        if (m_gathered.isNull())
            m_gathered = gatherImage(m_picture, sampled, m_bandCapacity);
        std::memcpy(m_gathered.scanLine(rawRow) + qsizetype(part.begin) * 4, to,
                    size_t(part.size()) * 4);
    } else {
        if (rawRow < 0)
            return false;
        if (m_gathered.isNull())
            m_gathered = gatherImage(m_picture, sampled, m_bandCapacity);
        const int bytes = bytesPerPixel(m_picture);
        gather(m_gathered.scanLine(rawRow) + qsizetype(part.begin) * bytes, from,
               m_sourceColumns.data(), part.size(), bytes);
    }
    Kernels::fillSpan(to, part.size(), white);
    return false;
}

// Copies frame row y, which shows cropRow, to out from the band (composing
// the next band where the band does not hold the crop row).
void KLNImageFramePass::writeFromBand(int y, int endRow, int cropRow, quint32 *out)
{
    const int fw = m_geometry.frameWidth;
    while (m_bandRow < int(m_bandRowCrop.size()) && m_bandRowCrop[size_t(m_bandRow)] != cropRow)
        ++m_bandRow;
    if (m_bandRow == int(m_bandRowCrop.size())) {
        composeBand(y, endRow);
        m_bandRow = 0;
    }
    const auto *sampled = reinterpret_cast<const quint32 *>(m_band.constScanLine(m_bandRow));
    // The crop row across the frame, and with the grid's columns: worked
    // once for all the frame rows that show the crop row.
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

// Composes the band: the distinct crop rows that frame rows from firstRow on
// show, as many as fit it.
void KLNImageFramePass::composeBand(int firstRow, int endRow)
{
    m_bandRowCrop.clear();
    for (int y = firstRow; y < endRow && int(m_bandRowCrop.size()) < m_bandCapacity; ++y) {
        const int cropRow = Geometry::scaledSource(y, m_geometry.cropHeight, m_geometry.frameHeight);
        if (m_bandRowCrop.empty() || m_bandRowCrop.back() != cropRow)
            m_bandRowCrop.push_back(cropRow);
    }
    const int rows = int(m_bandRowCrop.size());
    const Range &part = m_pictureColumns;
    // Runs of rows whose gathered pixels QPainter composes are drawn at once.
    int blendFrom = -1;
    for (int b = 0; b <= rows; ++b) {
        const bool blend = b < rows
            && !gatherRow(m_bandRowCrop[size_t(b)],
                          reinterpret_cast<quint32 *>(m_band.scanLine(b)), b);
        if (blend && blendFrom < 0)
            blendFrom = b;
        if (!blend && blendFrom >= 0) {
            drawGathered(QRect(part.begin, blendFrom, part.size(), b - blendFrom), m_gathered,
                         m_pictureIsOnePixel);
            blendFrom = -1;
        }
    }
    if (m_overlay)
        composeOverlay();
}

void KLNImageFramePass::composeOverlay()
{
    const Range &part = m_overlayColumns;
    if (part.size() == 0)
        return;
    const int rows = int(m_bandRowCrop.size());
    const qint64 top = m_overlayY.target;
    const qint64 bottom = top + m_overlayY.size;
    const int bytes = bytesPerPixel(*m_overlay);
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
        gather(m_gatheredOverlay.scanLine(b) + qsizetype(part.begin) * bytes,
               m_overlay->constScanLine(overlayRow), m_overlaySourceColumns.data(), part.size(),
               bytes);
    }
    if (from < 0)
        return;
    drawGathered(QRect(part.begin, from, part.size(), to - from), m_gatheredOverlay,
                 m_overlayIsOnePixel);
}

// Draws rect of gathered over the same rect of the band. QPainter composes a
// source of a single pixel as a solid fill, whose rounding differs by one in
// places from that of an image; the plain route takes that fill only where
// its own source is a single pixel (plainIsOnePixel), so elsewhere a lone
// pixel is composed as part of a two-pixel image over a copy of what lies
// under it.
void KLNImageFramePass::drawGathered(const QRect &rect, const QImage &gathered,
                                     bool plainIsOnePixel)
{
    if (!m_bandPainter.isActive())
        m_bandPainter.begin(&m_band);
    if (plainIsOnePixel || rect.width() != 1 || rect.height() != 1) {
        m_bandPainter.drawImage(rect, gathered, rect);
        return;
    }
    const int pixelBytes = bytesPerPixel(gathered);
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

// Whether widen() stores every frame pixel once and nothing past the frame:
// at ratios that are not whole numbers, at 2:1 and at multiples of 4:1.
bool KLNImageFramePass::widensExactly() const
{
    return m_wholeRepeats == 0 || m_wholeRepeats == 2 || m_wholeRepeats % 4 == 0;
}

// Repeats each sampled pixel over the frame columns that show it: at ratios
// that are not whole numbers block by block, then column by column past the
// last block; at whole-number ratios into a row with room for four pixels
// past the frame.
void KLNImageFramePass::widen(const quint32 *sampled, quint32 *out) const
{
    if (m_wholeRepeats == 0) {
        const int blocks = int(m_blocks.size());
        Kernels::widenBlocks(sampled, m_blocks.data(), blocks, out);
        for (int d = blocks * 4; d < m_geometry.frameWidth; ++d)
            out[d] = sampled[m_frameColumns[size_t(d)]];
        return;
    }
    Kernels::widenRepeated(sampled, m_geometry.cropWidth, m_wholeRepeats, out);
}

// The blocks of four frame columns at a ratio that is not a whole number
// (KLNImageSimd::blockOf), as long as their four sampled pixels lie in the
// row; the columns after them take their pixels one by one.
void KLNImageFramePass::planBlocks()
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
        m_blocks.push_back(KLNImageSimd::blockOf(first, steps));
    }
}

void KLNImageOpacity::follow(const QImage &picture)
{
    if (m_states && picture.cacheKey() == m_key && picture.size() == m_size)
        return;
    m_states.reset();
    m_key = picture.cacheKey();
    m_size = picture.size();
    m_chunksPerRow = (picture.width() + (1 << chunkShift) - 1) >> chunkShift;
    // One byte for each chunk, up to 16 MiB of them.
    const qint64 chunks = qint64(m_chunksPerRow) * picture.height();
    if (picture.depth() != 32 || chunks <= 0 || chunks > (qint64(1) << 24))
        return;
    m_states.reset(new std::atomic<quint8>[size_t(chunks)]);
    for (qint64 i = 0; i < chunks; ++i)
        m_states[size_t(i)].store(Unknown, std::memory_order_relaxed);
}

bool KLNImageOpacity::isOpaque(const QImage &picture, int row, int first, int count)
{
    if (!m_states || count <= 0)
        return false;
    const int firstChunk = first >> chunkShift;
    const int endChunk = ((first + count - 1) >> chunkShift) + 1;
    std::atomic<quint8> *states = m_states.get() + qsizetype(row) * m_chunksPerRow;
    const auto *line = reinterpret_cast<const quint32 *>(picture.constScanLine(row));
    for (int chunk = firstChunk; chunk < endChunk; ++chunk) {
        quint8 state = states[chunk].load(std::memory_order_relaxed);
        if (state == Unknown) {
            const int begin = chunk << chunkShift;
            const int length = qMin(1 << chunkShift, picture.width() - begin);
            state = (Kernels::andPixels(line + begin, length) & opaque) == opaque ? Opaque
                                                                                  : Translucent;
            states[chunk].store(state, std::memory_order_relaxed);
        }
        if (state != Opaque)
            return false;
    }
    return true;
}
