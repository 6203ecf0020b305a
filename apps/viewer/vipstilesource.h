// SPDX-License-Identifier: BSD-3-Clause
#ifndef VIPSTILESOURCE_H
#define VIPSTILESOURCE_H

#include <klnimagetiledsource.h>

#include <QPoint>
#include <QString>
#include <QVector>

#include <memory>

class QWidget;
class VipsPicture;

/*
 * A picture libvips reads lazily, shown tile by tile: a KLNImageTiledSource
 * whose tiles are VipsPicture's, read on one worker thread (VipsPicture
 * reads one region at a time), its pyramid levels the tiled source's
 * levels. Which level a frame reads and which level pixel a picture pixel
 * shows are the tiled source's rules: a zoomed-out frame shows what the
 * file's writer stored in its reduced levels (with libvips and most
 * writers the mean of each 2^n x 2^n block).
 *
 * Channels: grey and alpha show as RGBA, and past four channels the first
 * three show; heldValuesAt() gives every channel of the picture.
 *
 * Memory: decoded tiles live in VipsPicture's cache, bounded by its
 * cacheLimit() (256 MiB, or the pixel budget's worth of samples when that
 * is less), and the tiles shown in the tiled source's cache, as much again,
 * up to twice that for a frame that needs more tiles than it holds (a large
 * screen, many bytes a pixel, a small budget), so that such a frame still
 * completes: in all at most three times cacheLimit().
 *
 * Destroying the source stops the worker after the tile it decodes, and
 * waits for it; the picture, shared with whoever else reads it, stays.
 */
class VipsTileSource : public KLNImageTiledSource
{
    Q_OBJECT

public:
    /// Shows picture, which must be open.
    explicit VipsTileSource(std::shared_ptr<VipsPicture> picture, QObject *parent = nullptr);
    ~VipsTileSource() override;

    std::shared_ptr<VipsPicture> picture() const;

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

protected:
    bool readTile(const Tile &tile, void *samples, qsizetype bytesPerLine,
                  QString *error) override;

private:
    struct Private;
    std::unique_ptr<Private> const d;
};

#endif // VIPSTILESOURCE_H
