// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGETILEDSOURCE_H
#define KLNIMAGETILEDSOURCE_H

#include "klnimagesource.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

#include <memory>

class KLNImageTiledSourcePrivate;

/**
 * @brief A KLNImageSource over a picture stored in tiles, at one or more
 * levels of detail, read on worker threads: the base of sources over tiled
 * files, pyramids, chunked arrays and stores that compute their tiles.
 *
 * A subclass declares its levels with setLevels() (level 0 is the picture
 * at full size; the others any number of reduced copies of any size, each
 * with a tile size of its own) and reads one tile at a time in readTile(),
 * which the source calls on its worker threads. Everything else is the
 * source's:
 *
 * - Frames never wait. readRow() answers from the tiles in memory and
 *   reports the rest as not ready; the widget shows the placeholder colour
 *   there and repaints when the tiles come.
 * - The level of a frame follows its scale (beginFrame()): the coarsest
 *   level whose pixel spans no more than scale picture pixels
 *   (levelForScale()). Picture pixel (x, y) of a w x h picture shows level
 *   pixel (x * w_l / w, y * h_l / h) of a w_l x h_l level, rounded down and
 *   clamped to the level: for a level halved n times (x / 2^n, y / 2^n). A
 *   zoomed-out frame so shows the samples of the level (with most writers
 *   the mean of each block), not the picture pixel the frame rule picks.
 *   Rows read outside frames (valuesAt(), a readout) come from level 0.
 * - Tiles are read on a small pool of worker threads (workerCount()), the
 *   tiles of the frame being drawn first, nearest its centre first; a new
 *   frame drops the requests of frames before it that were not read yet.
 *   After a frame, the ring of tiles around it is read ahead, after any
 *   tile a frame asks for.
 * - Tiles read are kept in a cache of cacheLimit() bytes, least recently
 *   shown first out. The tiles of the frame being drawn are not evicted
 *   for others: a frame that needs more tiles than the cache holds keeps
 *   its own up to twice the bound, so that it completes, and one that
 *   needs more still shows what fits and reads no more. Memory stays under
 *   that bound whatever the picture's size (besides the tiles being read).
 * - regionChanged() is emitted on the source's thread once for each burst
 *   of tiles that arrived, with the picture area they cover.
 * - A tile whose read fails is reported once with tileFailed(), and is not
 *   read again (its pixels show not ready) until invalidate() covers it.
 * - When nothing is connected to regionChanged() any more (the last widget
 *   showing the source was destroyed or shows another), the requests not
 *   yet read are dropped.
 *
 * Destruction: the destructor waits for the reads under way and starts no
 * more. A subclass whose readTile() uses its own members calls
 * stopReading() first in its own destructor, so that no read runs on a
 * half-destroyed object; deleting the source while its workers read is then
 * safe.
 */
class KLNIMAGE_EXPORT KLNImageTiledSource : public KLNImageSource
{
    Q_OBJECT

public:
    /// One level of detail.
    struct Level
    {
        /// The level's size in its own pixels; level 0's is the picture's.
        QSize size;
        /// The size of its tiles; those of the last column and row are cut
        /// at the level's edge.
        QSize tileSize;
    };

    /// One tile to read.
    struct Tile
    {
        /// The level it belongs to, 0 for the full picture.
        int level = 0;
        /// Its column and row among the level's tiles.
        int column = 0;
        /// Its row among the level's tiles.
        int row = 0;
        /// Its pixels in level coordinates, cut at the level's edges.
        QRect rect;
    };

    /// A source without levels (0 x 0) for a subclass that declares them.
    explicit KLNImageTiledSource(QObject *parent = nullptr);
    /// Stops reading (stopReading()) and frees the cache.
    ~KLNImageTiledSource() override;

    /// The levels setLevels() declared; level 0 first.
    QVector<Level> levels() const;
    /// The level a frame at scale picture pixels per frame pixel reads:
    /// the coarsest one whose pixel spans at most scale picture pixels
    /// (the larger of w / w_l and h / h_l counts); 0 for scales up to 1.
    int levelForScale(double scale) const;
    /// The picture pixels that show the pixels of levelRect of level:
    /// those whose level pixel, by the rule above, lies in levelRect.
    QRect pictureRect(int level, const QRect &levelRect) const;

    /// The largest number of bytes the cache of tiles holds; 256 MiB by
    /// default.
    qint64 cacheLimit() const;
    /// Sets cacheLimit(), evicting tiles beyond it at once.
    void setCacheLimit(qint64 bytes);
    /// The bytes of tiles the cache holds now.
    qint64 cachedBytes() const;

    /// How many worker threads read tiles at once: 4, or fewer on a machine
    /// with fewer cores. Threads start when the first tile is asked for.
    int workerCount() const;
    /// Sets workerCount() (1 to 64) for threads not started yet: call it
    /// before the source is first shown. 1 makes a subclass's reads
    /// sequential.
    void setWorkerCount(int count);

    /// Tiles asked for and not read yet, those being read included.
    int pendingTiles() const;
    /// Rows readRow() answered RowPartial or RowNotReady since the source
    /// was made.
    qint64 incompleteRows() const;

    /// Whether the tile of level 0 holding picture pixel could not be read
    /// (its samples show not ready until invalidate() covers it).
    bool tileFailedAt(const QPoint &pixel) const;

    /// Drops the tiles covering region (picture coordinates) at every
    /// level, failed ones too, so that they are read again when shown, and
    /// emits regionChanged() for region: for a store whose samples changed.
    void invalidate(const QRect &region);
    /// Drops every tile request not read yet; reads under way finish.
    void cancelPending();

    RowStatus readRow(int y, const int *columns, int count, void *samples,
                      uchar *ready) const override;
    /// Picks the frame's level from scale and asks for the tiles of region
    /// at that level, dropping earlier frames' requests.
    void beginFrame(const QRect &region, double scale) override;
    /// Asks for the ring of tiles around the frame, to be read ahead.
    void endFrame() override;

Q_SIGNALS:
    /// The tile at rect (level coordinates) of level could not be read:
    /// message says why. Emitted once for each such tile, on the source's
    /// thread.
    void tileFailed(int level, const QRect &rect, const QString &message);

protected:
    /**
     * Declares the levels (level 0 the full picture; at most 255 in all),
     * the sample type and the channel count (1 to maxChannels; others are taken as
     * 1) of every tile. Drops every tile held or asked for; emits
     * sizeChanged() when the size changes and regionChanged() for the whole
     * picture. Levels without pixels, or with tiles without pixels, are
     * left out; none left gives an empty source.
     */
    void setLevels(const QVector<Level> &levels, KLNImageSource::SampleType type, int channels);

    /**
     * Reads tile into samples: tile.rect's rows one after another, each
     * bytesPerLine bytes of tile.rect.width() pixels of channelCount()
     * interleaved samples of sampleType() in the machine's byte order.
     * samples starts zeroed. Returns true when the tile was read; false,
     * with *error saying why, when it cannot be.
     *
     * Called on a worker thread, several times at once for different tiles
     * when workerCount() is above 1, never on the source's own thread. It
     * may block (a file read, a network request, a computation); the frames
     * go on without the tile meanwhile.
     */
    virtual bool readTile(const Tile &tile, void *samples, qsizetype bytesPerLine,
                          QString *error) = 0;

    /// Waits for the reads under way and reads no more tiles from then on;
    /// a subclass calls it first in its destructor. Safe to call more than
    /// once.
    void stopReading();

    /// Counts what listens to regionChanged().
    void connectNotify(const QMetaMethod &signal) override;
    /// Drops pending requests once nothing listens to regionChanged().
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    friend class KLNImageTiledSourcePrivate;
    std::unique_ptr<KLNImageTiledSourcePrivate> const d;

    Q_DISABLE_COPY(KLNImageTiledSource)
};

Q_DECLARE_TYPEINFO(KLNImageTiledSource::Level, Q_MOVABLE_TYPE);

#endif // KLNIMAGETILEDSOURCE_H
