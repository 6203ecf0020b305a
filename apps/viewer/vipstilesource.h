// SPDX-License-Identifier: BSD-3-Clause
#ifndef VIPSTILESOURCE_H
#define VIPSTILESOURCE_H

#include <klnimagevipssource.h>

#include <QPoint>
#include <QString>
#include <QVector>

#include <memory>

class QWidget;
class VipsPicture;

/*
 * A picture libvips reads lazily, shown tile by tile: the library's
 * KLNImageVipsSource over the file the viewer's VipsPicture opened (and
 * checked), so that its tiles are decoded on the source's workers, several
 * at once, and its levels are the file's pyramid. Which level a frame reads
 * and which level pixel a picture pixel shows are the tiled source's rules:
 * a zoomed-out frame shows what the file's writer stored in its reduced
 * levels (with libvips and most writers the mean of each 2^n x 2^n block).
 *
 * Pictures the library's source does not read as the viewer does go
 * through VipsPicture's own reads instead, one tile at a time: TIFFs with
 * channels in separate planes (which the viewer reads with libtiff), files
 * of more than four channels (whose readout shows every channel), and any
 * file the library's source opens otherwise than VipsPicture did.
 *
 * Channels: grey and alpha show as RGBA, and past four channels the first
 * three show; heldValuesAt() gives every channel of the picture.
 *
 * Memory: the tiles shown live in the tiled source's cache, bounded by
 * VipsPicture's cacheLimit() (256 MiB, or the pixel budget's worth of
 * samples when that is less), up to twice that for a frame that needs more
 * tiles than it holds (a large screen, many bytes a pixel, a small budget),
 * so that such a frame still completes. Read through VipsPicture, its own
 * cache of decoded tiles holds as much again.
 *
 * Destroying the source waits for the tiles being decoded; the picture,
 * shared with whoever else reads it, stays.
 */
class VipsTileSource : public KLNImageVipsSource
{
    Q_OBJECT

public:
    /// Shows picture, which must be open, read from the file at path.
    VipsTileSource(std::shared_ptr<VipsPicture> picture, const QString &path,
                   QObject *parent = nullptr);
    ~VipsTileSource() override;

    std::shared_ptr<VipsPicture> picture() const;

    /// Whether tiles are decoded by the library's libvips source (true), or
    /// by VipsPicture (false; see above).
    bool readsThroughLibrary() const;

    /// The samples of pixel (x, y) of the full picture, one per channel, as
    /// the readout shows them, without waiting for a decode: from the tile
    /// held, or else empty while the tile is asked for (the source says
    /// regionChanged() when it comes). *failed, where given, is set to
    /// whether the tile cannot be decoded; it is not asked for again.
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

protected:
    bool readTile(const Tile &tile, void *samples, qsizetype bytesPerLine,
                  QString *error) override;

private:
    struct Private;
    std::unique_ptr<Private> const d;
};

#endif // VIPSTILESOURCE_H
