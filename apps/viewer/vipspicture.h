// SPDX-License-Identifier: BSD-3-Clause
#ifndef VIPSPICTURE_H
#define VIPSPICTURE_H

#include "samplevalue.h"

#include <QCoreApplication>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

/// What libvips says about a picture file, before any pixel is decoded.
struct VipsPictureInfo
{
    /// The libvips loader that reads the file, e.g. "tiffload", "fitsload".
    QString loader;
    /// The file's format as the viewer names it: "tiff", "fits", "png", ...
    QString format;
    QSize size;
    SampleType sampleType = SampleType::UInt8;
    int channels = 1;
    /// Pages or planes (multi-page TIFF, OME-TIFF planes, HEIF pictures); the
    /// reduced levels of a pyramid are not counted as pages.
    int pageCount = 1;
    int page = 0;
    /// The sizes of the file's own pyramid, full size first; one entry for
    /// a picture without reduced levels.
    QVector<QSize> levels;
    /// Whether libvips reads the file region by region (tiled or striped
    /// TIFF, FITS, OpenSlide, JPEG 2000): only the tiles a view needs are
    /// decoded. Other files are decoded whole on their first read.
    bool lazy = false;
    /// The size of one pixel in micrometres: OpenSlide's, or a TIFF's
    /// resolution in pixels per centimetre; 0 where the file gives none
    /// (resolutions per inch are a print size, not a pixel's).
    double pixelWidthMicrons = 0.0;
    double pixelHeightMicrons = 0.0;
};

/*
 * A picture file read through libvips: any sample type libvips decodes, in
 * its own type, read region by region on demand.
 *
 * Decoded tiles (tileLength pixels square, from the full picture or one of
 * its pyramid levels) are kept in a cache of at most cacheBytes, least
 * recently used first out, and never more than the pixel budget's worth of
 * pixels. A file whose loader cannot read regions lazily (PNG, JPEG, JPEG XL,
 * HEIF) is decoded whole by libvips on its first read, so its size is
 * held to the pixel budget when it is opened; a lazily read file may be as
 * large as the file system allows.
 *
 * The reads of one picture are serialised; a picture may be read from any
 * thread and cancelled from any other. Looking into the tile cache
 * (cachedTile()) never waits for a read.
 */
class VipsPicture
{
    Q_DECLARE_TR_FUNCTIONS(VipsPicture)

public:
    static constexpr double defaultMaxMegapixels = 256.0;
    static constexpr qint64 defaultCacheBytes = qint64(256) << 20;
    static constexpr int tileLength = 256;

    explicit VipsPicture(double maxMegapixels = defaultMaxMegapixels,
                         qint64 cacheBytes = defaultCacheBytes);
    ~VipsPicture();
    VipsPicture(const VipsPicture &) = delete;
    VipsPicture &operator=(const VipsPicture &) = delete;

    /// Whether one of the libvips loaders the viewer uses recognises the
    /// file by its contents. Reads the file's first bytes only.
    static bool handles(const QString &path);
    /// Whether the viewer's window reads the file through libvips rather
    /// than Qt: TIFF, FITS, whole-slide, JPEG 2000, HEIF, JPEG XL and
    /// OpenEXR files. PNG, JPEG and the rest stay with Qt's readers.
    static bool readsForTheWindow(const QString &path);
    /// The libvips version the viewer runs with, e.g. "8.14.1".
    static QString libraryVersion();

    /// How the picture is to be read. Random: any region in any order (a
    /// file libvips cannot read lazily is then decoded whole on the first
    /// read, into memory up to 100 MB, into a temporary file beyond).
    /// Sequential: regions from top to bottom only, as readImage() reads
    /// them, streamed without a decoded copy.
    enum class Access { Random, Sequential };

    /// Opens page (from 0) of the file at path, reading its header only. On
    /// failure returns false and errorString() gives the file's name and
    /// libvips's own reason.
    bool open(const QString &path, int page = 0, Access access = Access::Random);
    bool isOpen() const;
    const VipsPictureInfo &info() const;
    QString errorString() const;

    /// The samples of pixel (x, y) of the full picture, one per channel, in
    /// their own type; empty outside the picture or when the read fails
    /// (errorString() says why).
    QVector<double> sampleAt(QPoint pixel);
    /// The samples of rect of pyramid level (0: the full picture), which
    /// must lie within that level; a null plane when the read fails. With
    /// keepTiles false the tiles decoded for it are not kept in the cache
    /// (a measurement that streams over the whole picture).
    SamplePlane readRegion(const QRect &rect, int level = 0, bool keepTiles = true);
    /// The coarsest pyramid level (0: the full picture) whose pixel is no
    /// larger than step full pixels: a level w_l x h_l of a w x h picture
    /// has pixels w / w_l x h / h_l large, and the larger of the two counts.
    int levelForStep(double step) const;
    /// The whole picture reduced by taking every step-th pixel in both
    /// directions (nearest pixels, no averaging), read from
    /// levelForStep(step): a bounded sample of a large picture for its
    /// histogram. Refused (a null plane, errorString() says why) where that
    /// level holds more pixels than the pixel budget, as every tile of it
    /// is decoded.
    SamplePlane readSubsampled(int step);

    /// The area of tile (column, row) of pyramid level, in that level's
    /// pixels: tileLength square, cut at the level's right and bottom edges.
    QRect tileRect(int level, int column, int row) const;
    /// The samples of that tile, rows packed, if the cache holds it; a null
    /// array otherwise. Never waits for a decode, so that a paint event may
    /// look.
    QByteArray cachedTile(int level, int column, int row) const;
    /// The samples of that tile, decoded into the cache unless it holds them;
    /// null when the tile lies outside the level or the read fails
    /// (errorString() and *error, where given, say why). Waits for a read on
    /// another thread.
    QByteArray readTile(int level, int column, int row, QString *error = nullptr);

    /// Bytes of decoded tiles held now, at most cacheLimit().
    qint64 cachedBytes() const;
    qint64 cacheLimit() const;
    /// Stops the read that runs on another thread between two tiles (or two
    /// rows of readImage()'s conversion), or else the next read; that read
    /// fails with "cancelled", later ones run.
    void cancel();
    /// A flag a loader sets to stop reads, polled between two tiles like
    /// cancel(); reads fail with "cancelled" while it is true. The caller
    /// keeps it alive while it is set; nullptr for none.
    void setCancelFlag(const std::atomic<bool> *flag);
    /// Called with the share (0..1000) of the tiles of each region read so
    /// far, on the reading thread, and with 1000 once all are read; an empty
    /// function for none.
    void setProgress(std::function<void(int permille)> progress);

    /// The whole picture as a QImage for the widget, read tile by tile.
    /// 8- and 16-bit unsigned samples keep their values (Grayscale8,
    /// Grayscale16, RGB32, ARGB32, RGBX64, RGBA64; two channels are grey and
    /// alpha, channels past the fourth are left out); other types are mapped
    /// linearly from their smallest to their largest finite value onto
    /// 0..65535 (NaN to 0), and *mapped, where given, receives that range.
    /// A null image when the read fails or is cancelled.
    /// *samples, where given, receives the samples as read.
    QImage readImage(std::pair<double, double> *mapped = nullptr,
                     SamplePlane *samples = nullptr);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // VIPSPICTURE_H
