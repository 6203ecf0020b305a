// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEVIPSSOURCE_H
#define KLNIMAGEVIPSSOURCE_H

#include "klnimagevips_export.h"

#include <klnimagetiledsource.h>

#include <QString>

#include <memory>

class KLNImageVipsSourcePrivate;

/**
 * @brief A KLNImageTiledSource over any picture file libvips reads:
 * tiled and striped TIFF, pyramidal TIFF and OME-TIFF with their reduced
 * levels, FITS, whole-slide files through OpenSlide, JPEG 2000 and the
 * rest of libvips's loaders.
 *
 * open() reads the file's header alone; tiles of 256 x 256 pixels are
 * decoded on the tiled source's workers as frames show them, several at
 * once, so a picture of any size shows at once and costs the memory of the
 * tiles shown (cacheLimit()). The levels are the file's own: a TIFF's
 * sub-images (OME-TIFF's too), pages that halve in turn, OpenSlide's
 * levels, JPEG 2000's resolution levels; a file without any has one level.
 * Files libvips cannot read region by region (PNG, JPEG) are decoded whole
 * on the first read.
 *
 * A tile libvips cannot decode (a file cut short, a damaged tile) is
 * reported once with tileFailed(), libvips's reason in its message, and
 * shows the placeholder. libvips's operation cache, which keeps files
 * opened before, is the host's to set (vips_cache_set_max()).
 *
 * Sample types are the file's own (uint8 to float64; complex samples are
 * refused); one, three and four channels show as they are, two (grey and
 * alpha) as RGBA, and of five and more the first three.
 *
 * This class is in the KLNImage::Vips component, its own library
 * (libklnimagevips), which links libvips; the widget library does not.
 */
class KLNIMAGEVIPS_EXPORT KLNImageVipsSource : public KLNImageTiledSource
{
    Q_OBJECT

public:
    /// An empty source; open() gives it a file.
    explicit KLNImageVipsSource(QObject *parent = nullptr);
    /// Stops the reads under way and lets the file go.
    ~KLNImageVipsSource() override;

    /**
     * Opens page (from 0) of the file at path: a page of a multi-page TIFF
     * or an OME-TIFF plane (the reduced levels of a pyramid are no pages).
     * Reads the header alone. Returns false, with errorString() saying
     * why, for what is no regular file (a folder, a FIFO or a device, which
     * no loader is given), a file libvips cannot read, a page the file
     * lacks, coded or complex samples, or levels that differ in type; a
     * source opens one file once (false for a second call).
     */
    bool open(const QString &path, int page = 0);
    /// Whether open() succeeded.
    bool isOpen() const;
    /// Why the last open() failed, naming the file; empty after a success.
    QString errorString() const;
    /// The file open() opened.
    QString fileName() const;
    /// The libvips loader that reads it, by its nickname: "tiffload",
    /// "fitsload", "openslideload", "jp2kload", ...
    QString loader() const;
    /// The file's pages (pyramid levels are not counted); 1 for most files.
    int pageCount() const;
    /// The page shown.
    int page() const;
    /// The channels of the file's pixels, as many as it has (channelCount()
    /// is what a frame reads).
    int fileChannels() const;

    /// The version of libvips in use, such as "8.14.1".
    static QString libraryVersion();

protected:
    bool readTile(const Tile &tile, void *samples, qsizetype bytesPerLine,
                  QString *error) override;

private:
    std::unique_ptr<KLNImageVipsSourcePrivate> const d;

    Q_DISABLE_COPY(KLNImageVipsSource)
};

#endif // KLNIMAGEVIPSSOURCE_H
