// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagereduced_p.h"

#include "klnimageraster_p.h"
#include "klnimagesource.h"
#include "klnimagesource_p.h"
#include "klnimagethreads_p.h"

#include <QPainter>

#include <cstring>

namespace KLNImageReduced {

namespace {

// Works out which picture positions a frame zoomed out at 1:n reads, and keeps either those pixels
// or the values reduced from them, so that later frames of the same pixels need not read the
// picture. A Nearest frame goes through wantsNearest(), findNearest() and serve(); if no copy
// fits, its pixels may be gathered in bands of rows and served from the new copy. A Maximum or
// Mean frame asks blocks(), which hands back finished values or a store to record into. Both paths
// call repeats() once per frame, share one byte bound and drop the other kind's copy before they
// keep their own.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Rounds up by negating the rounded-down quotient of -a: ceilDiv(7, 4) is -floorDiv(-7, 4) = -(-2)
// = 2, where plain division gives 1.
qint64 ceilDiv(qint64 a, qint64 b)
{
    return -floorDiv(-a, b);
}

// Picture positions [origin, origin + crop) on a picture of length.
qint64 shownLength(qint64 origin, qint64 crop, qint64 length)
{
    // Clipping both ends to the picture can leave the end before the start, which the outer qMax()
    // turns into 0. Origin -3, crop 5 and length 10 give 2 - 0 = 2.
    return qMax(qint64(0), qMin(origin + crop, length) - qMax(origin, qint64(0)));
}

// Copies the pixels of rows [firstRow, endRow) of the copy: copy row r is
// picture row firstY + r * step, copy column j picture column
// firstX + j * step, bytes bytes each.
template<int Bytes>
void gatherRows(uchar *out, qsizetype outStride, const uchar *picture, qsizetype stride,
                qint64 firstX, qint64 firstY, int step, int columns, int firstRow, int endRow,
                int bytes)
{
    // A nonzero Bytes gives memcpy() a size known at compile time, which compilers commonly turn
    // into a plain load and store. Bytes 0 falls back on the run-time size, for example 3 for an
    // RGB888 picture.
    const int size = Bytes > 0 ? Bytes : bytes;
    for (int r = firstRow; r < endRow; ++r) {
        // The row is widened before it is multiplied, so that a position far down a tall picture
        // does not overflow int. Nothing is clipped here: the caller passes positions that lie on
        // the picture.
        const uchar *line = picture + (firstY + qint64(r) * step) * stride + firstX * size;
        uchar *to = out + qsizetype(r) * outStride;
        const qsizetype jump = qsizetype(step) * size;
        for (int j = 0; j < columns; ++j, line += jump, to += size)
            std::memcpy(to, line, size_t(size));
    }
}

void gather(uchar *out, qsizetype outStride, const uchar *picture, qsizetype stride,
            qint64 firstX, qint64 firstY, int step, int columns, int rows, int bytes,
            int forcedBands)
{
    const int bands =
        KLNImageThreads::bandsFor(qint64(columns) * rows, rows, forcedBands);
    // The bands write disjoint rows of out and only read the picture, so they need no lock. Each
    // band ends at the start of the next one, so no row is left out or copied twice.
    KLNImageThreads::runBands(bands, [&](int band) {
        const int from = KLNImageThreads::bandStart(0, rows, band, bands);
        const int to = KLNImageThreads::bandStart(0, rows, band + 1, bands);
        switch (bytes) {
        case 1:
            gatherRows<1>(out, outStride, picture, stride, firstX, firstY, step, columns, from,
                          to, bytes);
            break;
        case 2:
            gatherRows<2>(out, outStride, picture, stride, firstX, firstY, step, columns, from,
                          to, bytes);
            break;
        case 4:
            gatherRows<4>(out, outStride, picture, stride, firstX, firstY, step, columns, from,
                          to, bytes);
            break;
        case 8:
            gatherRows<8>(out, outStride, picture, stride, firstX, firstY, step, columns, from,
                          to, bytes);
            break;
        default:
            gatherRows<0>(out, outStride, picture, stride, firstX, firstY, step, columns, from,
                          to, bytes);
            break;
        }
    });
}

} // namespace

bool PictureKey::operator==(const PictureKey &other) const
{
    return object == other.object && version == other.version && data == other.data
        && stride == other.stride && size == other.size && format == other.format
        && channels == other.channels && byteOrder == other.byteOrder;
}

PictureKey keyOf(const QImage *image)
{
    PictureKey key;
    // A null image gets the default key, whose null object matches no real picture's key.
    if (!image)
        return key;
    key.object = image;
    key.version = image->cacheKey();
    key.data = image->constBits();
    key.stride = image->bytesPerLine();
    key.size = image->size();
    key.format = int(image->format());
    return key;
}

PictureKey keyOf(const KLNImageBufferSource &source, quint64 generation)
{
    PictureKey key;
    key.object = &source;
    // A buffer source has no cacheKey(), so the caller's generation count takes that role. It has
    // to change whenever the samples do, or a stale copy would still match.
    key.version = qint64(generation);
    key.data = source.data();
    key.stride = source.bytesPerLine();
    key.size = source.size();
    key.format = int(source.sampleType());
    key.channels = source.channelCount();
    key.byteOrder = int(source.byteOrder());
    return key;
}

bool View::operator==(const View &other) const
{
    return zoomIn == other.zoomIn && zoomOut == other.zoomOut && originX == other.originX
        && originY == other.originY && geometry.cropWidth == other.geometry.cropWidth
        && geometry.cropHeight == other.geometry.cropHeight
        && geometry.frameWidth == other.geometry.frameWidth
        && geometry.frameHeight == other.geometry.frameHeight;
}

// Solves 0 <= first + i * n < pictureLength for the frame positions i. With origin -5, n 4,
// frameLength 10 and pictureLength 20, first is -4, begin is 1 and end is min(10, 23 / 4 + 1) = 6,
// so the samples are the five positions 0, 4, 8, 12 and 16.
Samples nearestSamples(int origin, int zoomOut, int frameLength, int pictureLength)
{
    Samples samples;
    const qint64 n = zoomOut;
    const qint64 first = qint64(origin) + (n - 1) / 2;
    const qint64 begin = first >= 0 ? 0 : ceilDiv(-first, n);
    const qint64 end = first <= qint64(pictureLength) - 1
        ? qMin(qint64(frameLength), floorDiv(qint64(pictureLength) - 1 - first, n) + 1)
        : 0;
    // No frame position falls on the picture. The count stays 0 and first then says nothing, so
    // wantsNearest() and serve() test the count.
    if (end <= begin)
        return samples;
    samples.first = first + begin * n;
    samples.count = int(end - begin);
    return samples;
}

// Unlike a sample, a block counts as soon as one of its positions is on the picture, so begin
// rounds down. With origin -5, n 4, frameLength 10 and pictureLength 20, begin is 5 / 4 = 1, the
// block [-1, 3), and end is 24 / 4 + 1 = 7, one past the block [19, 23).
Blocks reducedBlocks(int origin, int zoomOut, int frameLength, int pictureLength)
{
    Blocks blocks;
    const qint64 n = zoomOut;
    const qint64 begin = origin >= 0 ? 0 : floorDiv(-qint64(origin), n);
    const qint64 end = qint64(origin) <= qint64(pictureLength) - 1
        ? qMin(qint64(frameLength), floorDiv(qint64(pictureLength) - 1 - origin, n) + 1)
        : 0;
    if (end <= begin)
        return blocks;
    blocks.first = int(begin);
    blocks.end = int(end);
    return blocks;
}

// Defined here, where KLNImageBufferSource is a complete type, because the unique_ptr member has
// to be able to destroy one.
NearestCopy::NearestCopy() = default;
NearestCopy::~NearestCopy() = default;

qint64 NearestCopy::bytes() const
{
    // A copy fills either image or samples, so the sum is the size of the one in use.
    return image.sizeInBytes() + qint64(samples.size());
}

// The values get their full size here, one double per channel and block, in the row order at()
// computes. The vector does not grow later, so pointers from at() stay good while several bands
// write.
BlockValues::BlockValues(const PictureKey &picture, KLNImageDisplay::Sampling sampling,
                         int channels, const View &view, Blocks columns, Blocks rows)
    : m_picture(picture)
    , m_sampling(sampling)
    , m_channels(channels)
    , m_view(view)
    , m_columns(columns)
    , m_rows(rows)
    , m_values(size_t(columns.end - columns.first) * size_t(rows.end - rows.first)
               * size_t(channels))
    , m_done(new std::atomic<uchar>[size_t(rows.end - rows.first)])
{
    // Before C++20 a default-constructed atomic has no defined value, so each row is set to 0.
    // Relaxed order is enough because no other thread has the object yet.
    for (int row = 0; row < rows.end - rows.first; ++row)
        m_done[size_t(row)].store(0, std::memory_order_relaxed);
}

// Compares views only; blocks() has matched picture, sampling and channels before. Blocks line up
// when the origins differ by a whole number of blocks: values recorded at origin 0 and 1:8 serve
// origin 16 with a shift of 2, but not origin 12. The shifts are written on success alone.
bool BlockValues::covers(const View &view, Blocks columns, Blocks rows, int *shiftX,
                         int *shiftY) const
{
    const int n = m_view.zoomOut;
    if (view.zoomIn != 1 || m_view.zoomIn != 1 || view.zoomOut != n
        || m_incomplete.load(std::memory_order_relaxed))
        return false;
    const qint64 dx = qint64(view.originX) - m_view.originX;
    const qint64 dy = qint64(view.originY) - m_view.originY;
    if (dx % n != 0 || dy % n != 0 || columns.end <= columns.first || rows.end <= rows.first)
        return false;
    const qint64 sx = dx / n;
    const qint64 sy = dy / n;
    if (columns.first + sx < m_columns.first || columns.end + sx > m_columns.end
        || rows.first + sy < m_rows.first || rows.end + sy > m_rows.end)
        return false;
    // A row the recording frame did not paint is still 0 and one being written is 1, so each row
    // needed has to be at 2. The load pairs with the store in finishRow(), which makes the row's
    // values visible here.
    for (qint64 row = rows.first + sy; row < rows.end + sy; ++row)
        if (m_done[size_t(row - m_rows.first)].load() != 2)
            return false;
    *shiftX = int(sx);
    *shiftY = int(sy);
    return true;
}

// A negative bound counts as 0, under which no copy is made. A copy larger than the new bound goes
// at once, not at the next frame.
void Copies::setByteBound(qint64 bytes)
{
    m_byteBound = qMax(qint64(0), bytes);
    if (this->bytes() > m_byteBound)
        drop();
}

qint64 Copies::bytes() const
{
    return (m_nearest ? m_nearest->bytes() : 0) + (m_blocks ? m_blocks->bytes() : 0);
}

// Resetting m_lastMode makes the next frame count as a first paint. A frame that still holds a
// ServedPicture or BlockUse keeps its copy alive through its own shared_ptr.
void Copies::drop()
{
    m_nearest.reset();
    m_blocks.reset();
    m_lastMode = -1;
}

int Copies::sourcePixelBytes(const KLNImageBufferSource &source)
{
    return source.channelCount() * KLNImageSource::sampleSize(source.sampleType());
}

// Compares with the last frame, then takes its place. It must run once per frame and before any
// early return: a second call for the same frame would report a repeat that did not happen, and a
// skipped call would miss one.
bool Copies::repeats(const PictureKey &key, const View &view, int mode)
{
    const bool again = mode == m_lastMode && key == m_lastPicture && view == m_lastView;
    m_lastPicture = key;
    m_lastView = view;
    m_lastMode = mode;
    return again;
}

// Checks the picture and the ratio only; whether the frame's positions lie within the copy is left
// to serve().
std::shared_ptr<const NearestCopy> Copies::findNearest(const PictureKey &key,
                                                       const View &view) const
{
    if (!m_nearest || m_nearest->picture != key || view.zoomIn != 1
        || m_nearest->zoomOut != view.zoomOut)
        return nullptr;
    return m_nearest;
}

bool Copies::wantsNearest(const PictureKey &key, const View &view, int pixelBytes)
{
    const bool again = repeats(key, view, int(KLNImageDisplay::Sampling::Nearest));
    if (view.zoomIn != 1 || view.zoomOut < 2 || pixelBytes <= 0)
        return false;
    if (!m_alwaysCopy && !(again && view.zoomOut >= 4))
        return false;
    const Samples x = nearestSamples(view.originX, view.zoomOut, view.geometry.frameWidth,
                                     key.size.width());
    const Samples y = nearestSamples(view.originY, view.zoomOut, view.geometry.frameHeight,
                                     key.size.height());
    // A view of 2000 by 1500 samples of 4 bytes needs 12,000,000 bytes, which fits the default
    // bound of 67,108,864. The product is widened to 64 bits from its first factor on.
    return x.count > 0 && y.count > 0
        && qint64(x.count) * y.count * pixelBytes <= m_byteBound;
}

// Returns null when the samples cannot be addressed directly, and serve() then lets the frame read
// the picture. It relies on wantsNearest() having found samples on both axes and a size within the
// bound.
std::shared_ptr<const NearestCopy> Copies::buildNearest(const KLNImageBufferSource &source,
                                                        const PictureKey &key,
                                                        const View &view, int forcedBands)
{
    const auto *data = static_cast<const uchar *>(source.data());
    if (!data || !KLNImageSourceAccess::holdsWholeBuffer(source))
        return nullptr;
    const int n = view.zoomOut;
    const Samples x = nearestSamples(view.originX, n, view.geometry.frameWidth, source.width());
    const Samples y = nearestSamples(view.originY, n, view.geometry.frameHeight, source.height());
    const int bytes = sourcePixelBytes(source);
    auto copy = std::make_shared<NearestCopy>();
    copy->picture = key;
    copy->zoomOut = n;
    copy->firstX = x.first;
    copy->firstY = y.first;
    copy->columns = x.count;
    copy->rows = y.count;
    const qsizetype stride = qsizetype(x.count) * bytes;
    copy->samples.resize(size_t(stride) * size_t(y.count));
    gather(copy->samples.data(), stride, data, source.bytesPerLine(), x.first, y.first, n,
           x.count, y.count, bytes, forcedBands);
    // The source is given a pointer into copy->samples, so that vector must not be resized from
    // here on. The samples were copied byte for byte, which is why the byte order has to be handed
    // on too.
    copy->source.reset(new KLNImageBufferSource(copy->samples.data(), x.count, y.count, stride,
                                                source.sampleType(), source.channelCount()));
    copy->source->setByteOrder(source.byteOrder());
    m_blocks.reset();
    m_nearest = copy;
    return copy;
}

std::optional<ServedPicture> Copies::nearestPicture(const QImage &picture,
                                                    const PictureKey &key, const View &view,
                                                    int forcedBands)
{
    // A depth that is not a whole number of bytes, such as 1 bit, gives 0. wantsNearest() then
    // refuses a copy, since gather() moves whole bytes.
    const int bytes = picture.depth() % 8 == 0 ? picture.depth() / 8 : 0;
    // Asked even where an existing copy will serve the frame, because the call also notes the view
    // for repeats().
    const bool wants = wantsNearest(key, view, bytes);
    std::optional<ServedPicture> served =
        serve(findNearest(key, view), view, picture.width(), picture.height());
    if (served || !wants)
        return served;
    const int n = view.zoomOut;
    const Samples x = nearestSamples(view.originX, n, view.geometry.frameWidth, picture.width());
    const Samples y = nearestSamples(view.originY, n, view.geometry.frameHeight, picture.height());
    // A copy of one pixel would be composed as a fill, unlike the frame's.
    if (qint64(x.count) * y.count < 2)
        return served;
    auto made = std::make_shared<NearestCopy>();
    made->picture = key;
    made->zoomOut = n;
    made->firstX = x.first;
    made->firstY = y.first;
    made->columns = x.count;
    made->rows = y.count;
    made->image = QImage(x.count, y.count, picture.format());
    // The allocation failed; serve() without a copy returns nothing, so the frame reads the
    // picture.
    if (made->image.isNull())
        return serve(nullptr, view, picture.width(), picture.height());
    // An indexed copy holds palette indices, which would show wrong colours without the picture's
    // table.
    made->image.setColorTable(picture.colorTable());
    gather(made->image.bits(), made->image.bytesPerLine(), picture.constBits(),
           picture.bytesPerLine(), x.first, y.first, n, x.count, y.count, bytes, forcedBands);
    // Pixels of other formats are composed over white once, as the frame
    // composes them (one picture drawn over a white crop, pixel by pixel),
    // so that the frames that read the copy copy opaque pixels.
    if (picture.format() != QImage::Format_RGB32) {
        QImage composed(made->image.size(), QImage::Format_RGB32);
        if (composed.isNull())
            return serve(nullptr, view, picture.width(), picture.height());
        composed.fill(Qt::white);
        {
            QPainter painter(&composed);
            KLNImageRaster::drawPicture(painter, composed.rect(), made->image, composed.rect());
        }
        made->image = composed;
    }
    m_blocks.reset();
    m_nearest = made;
    return serve(made, view, picture.width(), picture.height());
}

// Fits a frame onto a copy that may come from another view at the same ratio. A copy made at
// origin 0 and 1:4 has firstX 1; a frame at origin 8 first samples position 9, so dx is 8, it
// starts 2 columns in, and 2 + x.count must not pass the copy's columns.
std::optional<ServedPicture> Copies::serve(const std::shared_ptr<const NearestCopy> &copy,
                                           const View &view, int pictureWidth, int pictureHeight)
{
    if (!copy || view.zoomIn != 1 || view.zoomOut != copy->zoomOut)
        return std::nullopt;
    const int n = view.zoomOut;
    const KLNImageGeometry::FrameGeometry &g = view.geometry;
    const Samples x = nearestSamples(view.originX, n, g.frameWidth, pictureWidth);
    const Samples y = nearestSamples(view.originY, n, g.frameHeight, pictureHeight);
    if (x.count <= 0 || y.count <= 0)
        return std::nullopt;
    const qint64 dx = x.first - copy->firstX;
    const qint64 dy = y.first - copy->firstY;
    if (dx < 0 || dy < 0 || dx % n != 0 || dy % n != 0 || dx / n + x.count > copy->columns
        || dy / n + y.count > copy->rows)
        return std::nullopt;
    // A frame that shows a single pixel of the copy composes it as a fill;
    // the frame of the picture does so only where it shows a single pixel of
    // the picture too.
    if (x.count == 1 && y.count == 1
        && !(shownLength(view.originX, g.cropWidth, pictureWidth) == 1
             && shownLength(view.originY, g.cropHeight, pictureHeight) == 1))
        return std::nullopt;
    const qint64 h = (n - 1) / 2;
    ServedPicture served;
    served.copy = copy;
    served.geometry.cropWidth = g.frameWidth;
    served.geometry.cropHeight = g.frameHeight;
    served.geometry.frameWidth = g.frameWidth;
    served.geometry.frameHeight = g.frameHeight;
    // The copy position of frame pixel 0, negative where that pixel lies before the copy: origin
    // -8 at 1:4 with firstX 1 gives (-8 + 1 - 1) / 4 = -2. The division leaves no remainder
    // because dx and dy were found to be multiples of n.
    served.originX = int((qint64(view.originX) + h - copy->firstX) / n);
    served.originY = int((qint64(view.originY) + h - copy->firstY) / n);
    ++m_served;
    return served;
}

BlockUse Copies::blocks(const PictureKey &key, const View &view,
                        KLNImageDisplay::Sampling sampling, int channels, QSize pictureSize)
{
    BlockUse use;
    const bool again = repeats(key, view, int(sampling));
    if (view.zoomIn != 1 || view.zoomOut < 2 || sampling == KLNImageDisplay::Sampling::Nearest)
        return use;
    const KLNImageGeometry::FrameGeometry &g = view.geometry;
    const Blocks columns =
        reducedBlocks(view.originX, view.zoomOut, g.frameWidth, pictureSize.width());
    const Blocks rows =
        reducedBlocks(view.originY, view.zoomOut, g.frameHeight, pictureSize.height());
    if (columns.end <= columns.first || rows.end <= rows.first)
        return use;
    const bool matches = m_blocks && m_blocks->picture() == key
        && m_blocks->sampling() == sampling && m_blocks->channels() == channels;
    if (matches && m_blocks->covers(view, columns, rows, &use.shiftX, &use.shiftY)) {
        use.values = m_blocks;
        ++m_served;
        return use;
    }
    // From 1:8 on the first paint already records. Between 1:2 and 1:7 a view has to be painted
    // twice in a row, unless m_alwaysCopy is set.
    if (!m_alwaysCopy && !again && view.zoomOut < 8)
        return use;
    // For example, 1000 by 800 blocks of 3 channels take 1000 * 800 * 3 * 8 = 19,200,000 bytes.
    const qint64 bytes = qint64(columns.end - columns.first) * (rows.end - rows.first) * channels
        * qint64(sizeof(double));
    if (bytes > m_byteBound)
        return use;
    // The same frame again (one whose rows were not all painted) adds to its
    // own values; any other starts a copy of its own.
    if (!matches || !(m_blocks->view() == view)) {
        // The old copy is let go before the new one is allocated, so that the two do not take
        // memory together unless a frame still holds the old one.
        m_nearest.reset();
        m_blocks.reset();
        m_blocks = std::make_shared<BlockValues>(key, sampling, channels, view, columns, rows);
    }
    use.values = m_blocks;
    // The shifts are still 0 here, which is right for recording: the store is laid out for this
    // very view. Rows finished by an earlier paint stay, as claimRow() refuses them.
    use.record = true;
    return use;
}

} // namespace KLNImageReduced
