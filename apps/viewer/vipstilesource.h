// SPDX-License-Identifier: BSD-3-Clause
#ifndef VIPSTILESOURCE_H
#define VIPSTILESOURCE_H

#include <klnimagesource.h>

#include <QPoint>
#include <QString>
#include <QVector>

#include <memory>

class QWidget;
class VipsPicture;

/*
 * A picture libvips reads lazily, shown tile by tile: a KLNImageSource that
 * never waits for a decode.
 *
 * readRow() answers from the tiles VipsPicture's cache holds (all of the
 * row: RowReady; some: RowPartial with a flag per column; none:
 * RowNotReady) and asks one worker thread for the missing tiles. The
 * worker decodes the most recently asked tile first, and emits
 * regionChanged(), queued to the source's thread, for the part of the
 * picture each decoded tile covers, so that a widget showing the source
 * repaints it. The worker's queue holds as many tiles as half the cache
 * does; the tiles asked for longest ago are dropped beyond that (a view
 * moved on no longer needs them), and once the queue runs empty the
 * dropped area is announced with regionChanged() as well, so that a view
 * still showing it asks again.
 *
 * Pyramid levels: the columns readRow() is asked for are s picture pixels
 * apart (s: their mean spacing; 1 for a single column). The row is then
 * read from the coarsest of the file's own levels whose pixel is no larger
 * than s picture pixels (a level w_l x h_l of a w x h picture has pixels
 * w / w_l x h / h_l large; the larger of the two counts), and picture
 * pixel (x, y) takes the samples of level pixel
 * (x * w_l / w, y * h_l / h), rounded down and clamped to the level: for a
 * level halved n times, (x / 2^n, y / 2^n). A zoomed-out frame so shows
 * what the file's writer stored in its reduced levels (with libvips and
 * most writers, the mean of each 2^n x 2^n block), not the picture pixel
 * the widget's frame rule picks. Frames at 1:1 or zoomed in, and single
 * pixels (valuesAt(), the readout), read the full picture.
 *
 * Memory: decoded tiles live in VipsPicture's cache, bounded by its
 * cacheLimit() (256 MiB, or the pixel budget's worth of samples when that
 * is less). The source keeps besides the tiles the last two frames used,
 * up to that bound again, so that a frame needing more tiles than the cache
 * holds (a large screen, many bytes a pixel, a small budget) still
 * completes instead of evicting its own tiles as the rest come: in all at
 * most twice cacheLimit().
 *
 * Destroying the source stops the worker after the tile it decodes, and
 * waits for it; the picture, shared with whoever else reads it, stays.
 */
class VipsTileSource : public KLNImageSource
{
    Q_OBJECT

public:
    /// Shows picture, which must be open.
    explicit VipsTileSource(std::shared_ptr<VipsPicture> picture, QObject *parent = nullptr);
    ~VipsTileSource() override;

    std::shared_ptr<VipsPicture> picture() const;

    /// The pyramid level (0: the full picture) rows are read from when the
    /// asked columns are step picture pixels apart.
    int levelForStep(double step) const;

    /// Tiles asked for and not decoded yet, the one being decoded included.
    int pendingTiles() const;
    /// Rows answered RowPartial or RowNotReady since the source was made.
    qint64 incompleteRows() const;

    RowStatus readRow(int y, const int *columns, int count, void *samples,
                      uchar *ready) const override;

    /// The samples of pixel (x, y) of the full picture, one per channel, as
    /// the readout shows them, without waiting for a decode: from the tile
    /// held, or else empty while the worker is asked for the tile (the
    /// source says regionChanged() when it comes). *failed, where given, is
    /// set to whether the tile cannot be decoded; it is not asked for
    /// again.
    QVector<double> heldValuesAt(QPoint pixel, bool *failed = nullptr) const;

    /// Why the first tile that could not be decoded failed, naming the
    /// tile; empty while none has.
    QString failure() const;

    /// Paints view, a widget that shows source, again each time tiles come,
    /// until a frame has every row ready: for a screenshot or a measurement
    /// that must not show tiles still missing. False where tiles could not
    /// be decoded, or the frame needs more tiles than the cache holds.
    static bool paintUntilComplete(QWidget &view, const VipsTileSource &source);

Q_SIGNALS:
    /// A tile could not be decoded (message names it and says why); its
    /// pixels stay not ready and it is not asked for again. Emitted once,
    /// for the first such tile.
    void readFailed(const QString &message);

private:
    struct Private;
    std::unique_ptr<Private> const d;
};

#endif // VIPSTILESOURCE_H
