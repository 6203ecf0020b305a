// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEREDUCED_P_H
#define KLNIMAGEREDUCED_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the
// reduced copies that far zoomed-out frames of a picture held whole read
// instead of the picture.
//

#include "klnimagedisplaymap_p.h"
#include "klnimagegeometry_p.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class KLNImageBufferSource;

/*
 * Zoomed out at 1:n, a frame reads few of the picture's pixels (Nearest: one
 * in n of every n-th row) or every one of them (Maximum, Mean), and does so
 * again at every repaint of the same view: a level change, an expose, a
 * host's repaint. A reduced copy keeps what such a frame reads, so that the
 * next frames of that view (and of views that sample the same pixels) read
 * the copy instead:
 *
 * - Nearest: frame position i along an axis shows picture position
 *   origin + i * n + (n - 1) / 2 (the pixel under the frame pixel's centre,
 *   a tie taking the lower one). The copy holds the picture's own pixels
 *   (or samples) at those positions that lie on the picture, one in n along
 *   each axis from a first position. A later frame at 1:n reads it exactly
 *   where its own positions are the copy's: its first position on the
 *   picture differs from the copy's by a multiple of n, and its positions
 *   on the picture lie within the copy's. The pass then reads the copy at
 *   1:1, with the frame's size, from the copy position of the frame's first
 *   pixel: every pixel it reads is the one the frame would read, and every
 *   position off the copy is off the picture, white as before.
 * - Maximum and Mean: frame position i reduces the picture positions
 *   [origin + i * n, origin + (i + 1) * n) on the picture. The copy holds the
 *   reduced values (per channel, before mapping) of the blocks of one frame
 *   that lie on the picture, as that frame worked them out; a later frame at
 *   1:n whose origin differs by a multiple of n has the same blocks, and
 *   reads their values where they lie within the copy's. Sums of floats
 *   depend on their order, so a copy is never made of blocks of another
 *   size: it holds exactly the frame's own values, which the mapping then
 *   maps under the current levels, gamma and colour map.
 *
 * Other ratios (zoomIn above 1) and frames not within a copy read the
 * picture as before. A copy is made by the frame that reads the pixels
 * anyway: for Maximum and Mean it records the values the frame reduces, at
 * ratios of at least 1:8, where they are few beside the pixels read, and at
 * others where a view is painted a second time; for Nearest the frame that
 * paints a view of at least 1:4 a second time gathers its positions into the
 * copy and reads that. Nothing reads the picture outside a frame (no thread
 * of its own, nothing a host must keep alive longer), so the GUI never
 * waits for a copy, and a picture that changes every frame never makes one.
 *
 * A copy is dropped when its picture changes: another QImage, or one written
 * through a non-const accessor (its cacheKey() changes); a source that is
 * replaced, emits regionChanged() or sizeChanged(), or whose buffer, layout
 * or byte order differs. The widget holds one copy at a time, of at most
 * byteBound() bytes, and drops it when it is hidden.
 */
namespace KLNImageReduced {

// What a copy is of: the picture and the state of its pixels.
struct PictureKey
{
    const void *object = nullptr;
    qint64 version = 0;
    const void *data = nullptr;
    qsizetype stride = 0;
    QSize size;
    int format = -1;
    int channels = 0;
    int byteOrder = 0;

    bool operator==(const PictureKey &other) const;
    bool operator!=(const PictureKey &other) const { return !(*this == other); }
};

// The key of the QImage image points to, and of a buffer source whose
// regionChanged() and sizeChanged() have come generation times.
PictureKey keyOf(const QImage *image);
PictureKey keyOf(const KLNImageBufferSource &source, quint64 generation);

// One view of a picture.
struct View
{
    int zoomIn = 1;
    int zoomOut = 1;
    int originX = 0;
    int originY = 0;
    KLNImageGeometry::FrameGeometry geometry;

    bool operator==(const View &other) const;
};

// The sampled picture positions of a frame at 1:n along one axis that lie
// on the picture: the first, and how many.
struct Samples
{
    qint64 first = 0;
    int count = 0;
};
Samples nearestSamples(int origin, int zoomOut, int frameLength, int pictureLength);
// The frame positions [first, end) whose blocks hold picture positions.
struct Blocks
{
    int first = 0;
    int end = 0;
};
Blocks reducedBlocks(int origin, int zoomOut, int frameLength, int pictureLength);

// A Nearest copy: the picture's pixels (an image of its format) or samples
// (a buffer source of its type) at the sampled positions from firstX,
// firstY on, zoomOut apart.
struct NearestCopy
{
    PictureKey picture;
    int zoomOut = 0;
    qint64 firstX = 0;
    qint64 firstY = 0;
    int columns = 0;
    int rows = 0;
    QImage image;
    std::vector<uchar> samples;
    std::unique_ptr<KLNImageBufferSource> source;

    NearestCopy();
    ~NearestCopy();
    qint64 bytes() const;
};

// What a frame reads instead of the picture: the copy, at 1:1 with the
// frame's size, from (originX, originY) of the copy.
struct ServedPicture
{
    std::shared_ptr<const NearestCopy> copy;
    KLNImageGeometry::FrameGeometry geometry;
    int originX = 0;
    int originY = 0;
};

// The values of the blocks of one Maximum or Mean frame that lie on the
// picture, per channel; a row at a time, as the frame's bands reduce them
// (each band its own rows, so rows are written by one thread each).
class BlockValues
{
public:
    BlockValues(const PictureKey &picture, KLNImageDisplay::Sampling sampling, int channels,
                const View &view, Blocks columns, Blocks rows);

    const PictureKey &picture() const { return m_picture; }
    KLNImageDisplay::Sampling sampling() const { return m_sampling; }
    int channels() const { return m_channels; }
    const View &view() const { return m_view; }
    qint64 bytes() const { return qint64(m_values.size()) * qint64(sizeof(double)); }

    // The values of the block at frame position (column, row) of the frame
    // that recorded them.
    const double *at(int column, int row) const
    {
        return m_values.data()
            + (size_t(row - m_rows.first) * size_t(m_columns.end - m_columns.first)
               + size_t(column - m_columns.first))
            * size_t(m_channels);
    }
    double *at(int column, int row)
    {
        return const_cast<double *>(static_cast<const BlockValues *>(this)->at(column, row));
    }
    // Takes a row to record: true for the one caller that records it (the
    // frame's bands may each reduce a frame row that device rows of both
    // show), false once it is taken or recorded.
    bool claimRow(int row)
    {
        uchar free = 0;
        return m_done[size_t(row - m_rows.first)].compare_exchange_strong(free, 1);
    }
    // Marks a claimed row as holding every one of its blocks' values, or
    // the copy as unusable (a block had pixels that were not ready).
    void finishRow(int row) { m_done[size_t(row - m_rows.first)].store(2); }
    void markIncomplete() { m_incomplete.store(true, std::memory_order_relaxed); }

    // Whether a frame of view, whose blocks on the picture are columns and
    // rows, finds all of them here; the shift from its frame positions to
    // the recording frame's in *shiftX, *shiftY.
    bool covers(const View &view, Blocks columns, Blocks rows, int *shiftX, int *shiftY) const;

private:
    PictureKey m_picture;
    KLNImageDisplay::Sampling m_sampling;
    int m_channels;
    View m_view;
    Blocks m_columns;
    Blocks m_rows;
    std::vector<double> m_values;
    // Per row: 0 not recorded, 1 being recorded, 2 recorded.
    std::unique_ptr<std::atomic<uchar>[]> m_done;
    std::atomic<bool> m_incomplete{false};
};

// How a Maximum or Mean frame uses block values: reads them (shifted by
// shiftX, shiftY) or records its own into them; no values where it reads
// the picture alone.
struct BlockUse
{
    std::shared_ptr<BlockValues> values;
    bool record = false;
    int shiftX = 0;
    int shiftY = 0;
};

// The reduced copy a widget keeps: one at a time.
class Copies
{
public:
    // The copy a Nearest frame of picture (keyed picture) at view reads, made
    // now where this frame is the one to make it; nothing where the frame
    // reads the picture.
    std::optional<ServedPicture> nearestPicture(const QImage &picture, const PictureKey &key,
                                                const View &view, int forcedBands);
    // The same for a buffer source: where the copy has to be made first,
    // beginRead() and endRead() are called around the reads of the
    // source's rows.
    template<typename Begin, typename End>
    std::optional<ServedPicture> nearestSource(const KLNImageBufferSource &source,
                                               const PictureKey &key, const View &view,
                                               int forcedBands, Begin &&beginRead, End &&endRead)
    {
        const bool wants = wantsNearest(key, view, sourcePixelBytes(source));
        std::optional<ServedPicture> served =
            serve(findNearest(key, view), view, source.width(), source.height());
        if (served || !wants)
            return served;
        beginRead();
        std::shared_ptr<const NearestCopy> copy = buildNearest(source, key, view, forcedBands);
        endRead();
        return serve(copy, view, source.width(), source.height());
    }
    // How a Maximum or Mean frame of a buffer source (keyed picture) at view
    // uses block values.
    BlockUse blocks(const PictureKey &key, const View &view, KLNImageDisplay::Sampling sampling,
                    int channels, QSize pictureSize);

    // Forgets the copy (its picture changed, or the widget is hidden).
    void drop();

    // The most bytes a copy may take; 64 MiB by default.
    qint64 byteBound() const { return m_byteBound; }
    void setByteBound(qint64 bytes);
    // The bytes the copy takes now.
    qint64 bytes() const;
    // How many frames read a copy instead of the picture.
    quint64 servedFrames() const { return m_served; }
    // Makes a copy at every frame that can have one, first paint or not, at
    // any ratio zoomed out (the tests and the fuzzer); the library never sets it.
    void setAlwaysCopy(bool always) { m_alwaysCopy = always; }

private:
    static int sourcePixelBytes(const KLNImageBufferSource &source);
    bool repeats(const PictureKey &key, const View &view, int mode);
    std::shared_ptr<const NearestCopy> findNearest(const PictureKey &key, const View &view) const;
    bool wantsNearest(const PictureKey &key, const View &view, int pixelBytes);
    std::shared_ptr<const NearestCopy> buildNearest(const KLNImageBufferSource &source,
                                                    const PictureKey &key, const View &view,
                                                    int forcedBands);
    std::optional<ServedPicture> serve(const std::shared_ptr<const NearestCopy> &copy,
                                       const View &view, int pictureWidth, int pictureHeight);

    std::shared_ptr<const NearestCopy> m_nearest;
    std::shared_ptr<BlockValues> m_blocks;
    qint64 m_byteBound = qint64(64) << 20;
    quint64 m_served = 0;
    bool m_alwaysCopy = false;
    // The last frame's picture, view and sampling, so that a view painted
    // again is known.
    PictureKey m_lastPicture;
    View m_lastView;
    int m_lastMode = -1;
};

} // namespace KLNImageReduced

#endif // KLNIMAGEREDUCED_P_H
