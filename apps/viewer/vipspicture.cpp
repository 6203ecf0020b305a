// SPDX-License-Identifier: BSD-3-Clause
#include "vipspicture.h"

#include "picturefiles.h"
#include "picturebudget.h"

#include <QCache>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

// GLib's headers name a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips.h>
#pragma pop_macro("signals")

#include <tiffio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The loaders the viewer hands files to. ImageMagick, PDF, SVG, Matlab, CSV
// and the raw loaders are left out: they are either not pictures or read
// far more than a viewer of pixels needs. GIF and WebP, whose files may be
// animations, stay with Qt's readers, which play them; so does every format
// not listed.
const char *const usedLoaders[] = {"tiffload", "fitsload", "openslideload", "jp2kload",
                                   "heifload", "pngload",  "jpegload",      "jxlload",
                                   "openexrload", "ppmload"};

const char *const blockedLoaders[] = {"VipsForeignLoadMagick", "VipsForeignLoadPdf",
                                      "VipsForeignLoadSvg",    "VipsForeignLoadMat",
                                      "VipsForeignLoadCsv",    "VipsForeignLoadMatrix"};

bool startVips()
{
    static bool started = false;
    static std::once_flag once;
    std::call_once(once, [] {
        started = vips_init("klnimage-view") == 0;
        if (!started)
            return;
        // The operation cache would keep decoded pictures alive after the
        // viewer lets them go, and serve a file replaced on disk from memory.
        vips_cache_set_max(0);
        for (const char *name : blockedLoaders)
            vips_operation_block_set(name, TRUE);
    });
    return started;
}

// libvips's error text, as one line, and the buffer cleared for the next.
QString takeVipsError()
{
    char *buffer = vips_error_buffer_copy();
    QString text = QString::fromUtf8(buffer).trimmed();
    g_free(buffer);
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.trimmed();
    lines.removeDuplicates();
    text = lines.join(QStringLiteral("; "));
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// vips_foreign_find_load() answers with the loader's type name
// ("VipsForeignLoadTiffFile"); operations are called by nickname ("tiffload").
const char *loaderNickname(const char *typeName)
{
    if (!typeName)
        return nullptr;
    const GType type = g_type_from_name(typeName);
    return type ? vips_nickname_find(type) : nullptr;
}

// A file opened for libvips: the descriptor is opened without waiting and
// checked as a regular file, and libvips opens it again through
// /proc/self/fd, so that what it reads is the file checked, even where the
// path is replaced meanwhile (by a FIFO it would wait on for ever).
struct OpenedFile
{
    int fd = -1;
    QString name;

    OpenedFile() = default;
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;
    ~OpenedFile() { close(); }

    bool open(const QString &path, QString *problem)
    {
        close();
        fd = PictureFiles::openRegularFile(path, problem);
        if (fd < 0)
            return false;
        const QString proc = QStringLiteral("/proc/self/fd/%1").arg(fd);
        name = QFileInfo::exists(proc) ? proc : path;
        return true;
    }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    QByteArray encodedName() const { return QFile::encodeName(name); }
};

// Whether the file starts as a TIFF or BigTIFF does. libvips tells TIFF by
// opening it with libtiff, so a damaged one would go to another loader, and
// libtiff's reason for refusing it would be lost.
bool startsAsTiff(int fd)
{
    char head[4];
    if (::pread(fd, head, sizeof head, 0) != qint64(sizeof head))
        return false;
    const QByteArray bytes(head, 4);
    return bytes == QByteArray("II*\0", 4) || bytes == QByteArray("MM\0*", 4)
        || bytes == QByteArray("II+\0", 4) || bytes == QByteArray("MM\0+", 4);
}

// Whether the file is compressed as cfitsio inflates files to look inside:
// gzip, Unix compress, pack, LZH and PKZIP. No other loader the viewer uses
// reads such a file, and cfitsio inflates it whole into memory to tell.
bool startsCompressed(int fd)
{
    unsigned char head[4];
    if (::pread(fd, head, sizeof head, 0) != qint64(sizeof head))
        return false;
    if (head[0] == 0x1f
        && (head[1] == 0x8b || head[1] == 0x9d || head[1] == 0x1e || head[1] == 0xa0))
        return true;
    return std::memcmp(head, "PK\3\4", 4) == 0;
}

// The loader libvips picks for the file, by nickname; TIFF by its signature.
// A FITS file is checked by the viewer first (cfitsio, which libvips's
// sniffing calls, crashes on some headers): one that must not reach it is
// given to "fitsload" with *problem saying why, for open() to refuse it.
const char *chooseLoader(const OpenedFile &file, QString *problem = nullptr)
{
    if (startsAsTiff(file.fd))
        return "tiffload";
    QFile device;
    if (!device.open(file.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return nullptr;
    bool fits = false;
    const QString fitsProblem = PictureFiles::fitsProblem(device, &fits);
    if (!fitsProblem.isEmpty()) {
        if (problem)
            *problem = fitsProblem;
        return "fitsload";
    }
    if (!fits && startsCompressed(file.fd))
        return nullptr;
    return loaderNickname(vips_foreign_find_load(file.encodedName().constData()));
}

bool isUsedLoader(const char *loader)
{
    if (!loader)
        return false;
    return std::any_of(std::begin(usedLoaders), std::end(usedLoaders),
                       [loader](const char *name) { return std::strcmp(name, loader) == 0; });
}

QString formatOfLoader(const QString &loader)
{
    QString format = loader;
    if (format.endsWith(QLatin1String("load")))
        format.chop(4);
    if (format == QLatin1String("jp2k"))
        return QStringLiteral("jpeg2000");
    if (format == QLatin1String("openexr"))
        return QStringLiteral("exr");
    return format;
}

bool sampleTypeOf(VipsBandFormat format, SampleType *type)
{
    switch (format) {
    case VIPS_FORMAT_UCHAR:
        *type = SampleType::UInt8;
        return true;
    case VIPS_FORMAT_CHAR:
        *type = SampleType::Int8;
        return true;
    case VIPS_FORMAT_USHORT:
        *type = SampleType::UInt16;
        return true;
    case VIPS_FORMAT_SHORT:
        *type = SampleType::Int16;
        return true;
    case VIPS_FORMAT_UINT:
        *type = SampleType::UInt32;
        return true;
    case VIPS_FORMAT_INT:
        *type = SampleType::Int32;
        return true;
    case VIPS_FORMAT_FLOAT:
        *type = SampleType::Float32;
        return true;
    case VIPS_FORMAT_DOUBLE:
        *type = SampleType::Float64;
        return true;
    default:
        return false;
    }
}

struct ImageRef
{
    VipsImage *image = nullptr;

    ImageRef() = default;
    explicit ImageRef(VipsImage *taken)
        : image(taken)
    {
    }
    ImageRef(ImageRef &&other) noexcept
        : image(std::exchange(other.image, nullptr))
    {
    }
    ImageRef &operator=(ImageRef &&other) noexcept
    {
        std::swap(image, other.image);
        return *this;
    }
    ~ImageRef()
    {
        if (image)
            g_object_unref(image);
    }
};

QSize sizeOf(const VipsImage *image)
{
    return QSize(vips_image_get_width(image), vips_image_get_height(image));
}

// Whether each size is the one before halved, rounded either way, and
// smaller: the pages of a pyramid written as a multi-page TIFF (pages of one
// pixel do not halve into more of them).
bool halvesInTurn(const QVector<QSize> &sizes)
{
    if (sizes.size() < 2)
        return false;
    for (int i = 1; i < sizes.size(); ++i) {
        const QSize larger = sizes.at(i - 1);
        const QSize smaller = sizes.at(i);
        const auto halved = [](int whole, int half) {
            return half == whole / 2 || half == (whole + 1) / 2;
        };
        if (!halved(larger.width(), smaller.width()) || !halved(larger.height(), smaller.height())
            || smaller == larger)
            return false;
    }
    return true;
}

// Why a TIFF page cannot be read: its directory's own problem, or separate
// colour planes in a layout the viewer's own reader of them does not take.
QString pageProblem(const PictureFiles::TiffPage &page)
{
    if (!page.problem.isEmpty())
        return page.problem;
    if (!page.separatePlanes)
        return QString();
    constexpr int grey = 1;
    constexpr int rgb = 2;
    constexpr int separated = 5;
    if (page.photometric != grey && page.photometric != rgb && page.photometric != separated)
        return VipsPicture::tr("its %1 channels are stored as separate planes of photometric "
                               "%2, which the viewer reads only for grey, RGB and CMYK pictures")
            .arg(page.samplesPerPixel)
            .arg(page.photometric);
    return QString();
}

// A page of a TIFF whose channels are stored as separate planes, read with
// libtiff: libvips refuses such pages in tiles and reads grey ones of more
// than one row a strip wrongly. The picture is a libvips image all the same,
// whose regions are made from the page's strips or tiles as they are
// decoded, each plane's samples put in their place among the channels, so
// that the tile cache, the readout and the subsamples read it like any
// other. libtiff reads one piece at a time: the reads of one file are
// serialised, and the last pieces decoded are kept for the next regions.
class PlanarTiff
{
public:
    ~PlanarTiff()
    {
        if (m_tiff)
            TIFFClose(m_tiff);
    }

    // A libvips image of page of the file open at fd, or nullptr with
    // libvips's error buffer saying why; the image owns what it reads with.
    static VipsImage *open(int fd, const QByteArray &name, int page)
    {
        auto planar = std::make_unique<PlanarTiff>();
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) {
            vips_error("tiff", "%s", std::strerror(errno));
            return nullptr;
        }
        planar->m_tiff = TIFFFdOpen(own, name.constData(), "rm");
        if (!planar->m_tiff) {
            ::close(own);
            return nullptr;
        }
        TIFF *tiff = planar->m_tiff;
        if (!TIFFSetDirectory(tiff, tdir_t(page)))
            return nullptr;
        uint32_t width = 0;
        uint32_t height = 0;
        uint16_t bits = 0;
        uint16_t format = SAMPLEFORMAT_UINT;
        uint16_t channels = 1;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &channels);
        VipsBandFormat band = VIPS_FORMAT_NOTSET;
        const bool integer = format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_INT;
        const bool signedSamples = format == SAMPLEFORMAT_INT;
        if (integer && bits == 8)
            band = signedSamples ? VIPS_FORMAT_CHAR : VIPS_FORMAT_UCHAR;
        else if (integer && bits == 16)
            band = signedSamples ? VIPS_FORMAT_SHORT : VIPS_FORMAT_USHORT;
        else if (integer && bits == 32)
            band = signedSamples ? VIPS_FORMAT_INT : VIPS_FORMAT_UINT;
        else if (format == SAMPLEFORMAT_IEEEFP && bits == 32)
            band = VIPS_FORMAT_FLOAT;
        else if (format == SAMPLEFORMAT_IEEEFP && bits == 64)
            band = VIPS_FORMAT_DOUBLE;
        if (band == VIPS_FORMAT_NOTSET) {
            vips_error("tiff", "%s",
                       VipsPicture::tr("its separate planes hold %1-bit samples of format %2, "
                                       "which the viewer does not read")
                           .arg(bits)
                           .arg(format)
                           .toUtf8()
                           .constData());
            return nullptr;
        }
        if (width == 0 || height == 0 || width > uint32_t(VIPS_MAX_COORD)
            || height > uint32_t(VIPS_MAX_COORD)) {
            vips_error("tiff", "%s",
                       VipsPicture::tr("it is %1 × %2 pixels").arg(width).arg(height).toUtf8()
                           .constData());
            return nullptr;
        }
        planar->m_width = int(width);
        planar->m_height = int(height);
        planar->m_planes = channels;
        planar->m_sampleBytes = bits / 8;
        planar->m_tiled = TIFFIsTiled(tiff);
        uint32_t pieceWidth = width;
        uint32_t pieceHeight = height;
        if (planar->m_tiled) {
            TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &pieceWidth);
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &pieceHeight);
        } else {
            TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &pieceHeight);
            pieceHeight = std::min(std::max<uint32_t>(pieceHeight, 1), height);
        }
        if (pieceWidth == 0 || pieceHeight == 0)
            return nullptr;
        planar->m_pieceWidth = int(pieceWidth);
        planar->m_pieceHeight = int(pieceHeight);
        // A few rows of pieces across the picture, and never less than one.
        const qint64 pieceBytes = qint64(pieceWidth) * pieceHeight * planar->m_sampleBytes;
        const qint64 across = (qint64(width) + pieceWidth - 1) / pieceWidth;
        planar->m_pieces.setMaxCost(int(std::min<qint64>(
            std::max<qint64>(pieceBytes * across * channels * 2, pieceBytes), 256 << 20)));

        VipsImage *image = vips_image_new();
        vips_image_init_fields(image, int(width), int(height), channels, band, VIPS_CODING_NONE,
                               VIPS_INTERPRETATION_MULTIBAND, 1.0, 1.0);
        if (vips_image_pipelinev(image, VIPS_DEMAND_STYLE_SMALLTILE, nullptr) != 0) {
            g_object_unref(image);
            return nullptr;
        }
        PlanarTiff *reader = planar.release();
        g_object_set_data_full(G_OBJECT(image), "klnimage-planar-tiff", reader,
                               [](gpointer data) { delete static_cast<PlanarTiff *>(data); });
        if (vips_image_generate(image, nullptr, &PlanarTiff::generate, nullptr, reader, nullptr)
            != 0) {
            g_object_unref(image);
            return nullptr;
        }
        return image;
    }

private:
    static int generate(VipsRegion *out, void *, void *a, void *, gboolean *)
    {
        return static_cast<PlanarTiff *>(a)->fill(out) ? 0 : -1;
    }

    // The samples of one plane's piece (strip or tile) that holds (x, y).
    const QByteArray *piece(int plane, int x, int y)
    {
        const uint32_t index = m_tiled
            ? TIFFComputeTile(m_tiff, uint32_t(x), uint32_t(y), 0, uint16_t(plane))
            : TIFFComputeStrip(m_tiff, uint32_t(y), uint16_t(plane));
        if (const QByteArray *held = m_pieces.object(index))
            return held;
        if (m_large && m_largeIndex == index)
            return m_large.get();
        const tmsize_t size = m_tiled ? TIFFTileSize(m_tiff) : TIFFStripSize(m_tiff);
        if (size <= 0)
            return nullptr;
        auto *samples = new QByteArray(qsizetype(size), Qt::Uninitialized);
        const tmsize_t read = m_tiled
            ? TIFFReadEncodedTile(m_tiff, index, samples->data(), size)
            : TIFFReadEncodedStrip(m_tiff, index, samples->data(), size);
        // A strip at the bottom holds only the rows left.
        const int rows = m_tiled ? m_pieceHeight : std::min(m_pieceHeight, m_height - y);
        if (read < tmsize_t(rows) * m_pieceWidth * m_sampleBytes) {
            delete samples;
            vips_error("tiff", "%s",
                       VipsPicture::tr("libtiff could not decode %1 %2 of plane %3")
                           .arg(m_tiled ? VipsPicture::tr("tile") : VipsPicture::tr("strip"))
                           .arg(index + 1)
                           .arg(plane + 1)
                           .toUtf8()
                           .constData());
            return nullptr;
        }
        const qsizetype cost = samples->size();
        // A piece larger than the whole cache is held alone until the next.
        if (cost > m_pieces.maxCost()) {
            m_large.reset(samples);
            m_largeIndex = index;
            return samples;
        }
        m_pieces.insert(index, samples, int(cost));
        return m_pieces.object(index);
    }

    bool fill(VipsRegion *out)
    {
        const VipsRect &area = out->valid;
        QMutexLocker locker(&m_lock);
        const int pixelBytes = m_planes * m_sampleBytes;
        for (int plane = 0; plane < m_planes; ++plane) {
            for (int top = area.top / m_pieceHeight * m_pieceHeight; top < area.top + area.height;
                 top += m_pieceHeight) {
                for (int left = area.left / m_pieceWidth * m_pieceWidth;
                     left < area.left + area.width; left += m_pieceWidth) {
                    const QByteArray *samples = piece(plane, left, top);
                    if (!samples)
                        return false;
                    const int x0 = std::max(left, area.left);
                    const int x1 = std::min(left + m_pieceWidth, area.left + area.width);
                    const int y0 = std::max(top, area.top);
                    const int y1 = std::min(top + m_pieceHeight, area.top + area.height);
                    for (int y = y0; y < y1; ++y) {
                        const char *from = samples->constData()
                            + (qsizetype(y - top) * m_pieceWidth + (x0 - left)) * m_sampleBytes;
                        auto *to = reinterpret_cast<char *>(VIPS_REGION_ADDR(out, x0, y))
                            + plane * m_sampleBytes;
                        for (int x = x0; x < x1; ++x) {
                            std::memcpy(to, from, size_t(m_sampleBytes));
                            from += m_sampleBytes;
                            to += pixelBytes;
                        }
                    }
                }
            }
        }
        return true;
    }

    TIFF *m_tiff = nullptr;
    QMutex m_lock;
    QCache<uint32_t, QByteArray> m_pieces;
    std::unique_ptr<QByteArray> m_large;
    uint32_t m_largeIndex = 0;
    int m_width = 0;
    int m_height = 0;
    int m_planes = 1;
    int m_sampleBytes = 1;
    bool m_tiled = false;
    int m_pieceWidth = 0;
    int m_pieceHeight = 0;
};

// The physical size of a pixel, where the file gives one: OpenSlide's
// micrometres per pixel, or a TIFF resolution in pixels per centimetre, the
// unit microscopes write. Resolutions per inch are a print size (every
// photo and screenshot carries 72 or 96 of them), and libvips's default of
// one pixel per millimetre stands for none.
void pixelSizeOf(VipsImage *image, VipsPictureInfo &info)
{
    const char *mppX = nullptr;
    const char *mppY = nullptr;
    if (vips_image_get_typeof(image, "openslide.mpp-x")
        && vips_image_get_string(image, "openslide.mpp-x", &mppX) == 0
        && vips_image_get_typeof(image, "openslide.mpp-y")
        && vips_image_get_string(image, "openslide.mpp-y", &mppY) == 0) {
        info.pixelWidthMicrons = QByteArray(mppX).toDouble();
        info.pixelHeightMicrons = QByteArray(mppY).toDouble();
        return;
    }
    const char *unit = nullptr;
    if (info.loader != QLatin1String("tiffload") || !vips_image_get_typeof(image, "resolution-unit")
        || vips_image_get_string(image, "resolution-unit", &unit) != 0
        || qstrcmp(unit, "cm") != 0)
        return;
    const double xres = vips_image_get_xres(image);
    const double yres = vips_image_get_yres(image);
    if (xres > 0 && yres > 0 && !(xres == 1.0 && yres == 1.0)) {
        info.pixelWidthMicrons = 1000.0 / xres;
        info.pixelHeightMicrons = 1000.0 / yres;
    }
}

} // namespace

struct VipsPicture::Private
{
    Private(double megapixels, qint64 cacheBytes)
        : maxMegapixels(megapixels)
        , cacheBytesAsked(cacheBytes)
    {
    }

    double maxMegapixels;
    qint64 cacheBytesAsked;
    QString path;
    VipsPictureInfo info;
    QString error;
    // The full picture first, then its pyramid's reduced levels.
    std::vector<ImageRef> levels;
    // Serialises the reads, and guards the levels and the error.
    mutable QMutex lock;
    // Guards the tile cache alone, and is never held while libvips decodes,
    // so that a look into the cache never waits for a decode.
    mutable QMutex cacheLock;
    QCache<quint64, QByteArray> tiles;
    std::atomic<bool> cancelled{false};
    std::atomic<const std::atomic<bool> *> cancelFlag{nullptr};
    // Off while readImage() reads the whole picture once: its tiles would
    // only push others out of the cache.
    std::atomic<bool> keepTiles{true};
    std::function<void(int)> progress;

    bool isCancelled()
    {
        const std::atomic<bool> *flag = cancelFlag.load();
        return cancelled.exchange(false) || (flag && flag->load());
    }

    bool fail(const QString &file, const QString &reason)
    {
        // libvips leaves its reason empty where its loader only warned.
        error = VipsPicture::tr("Cannot open “%1”: %2.")
                    .arg(QDir::toNativeSeparators(file),
                         reason.isEmpty() ? VipsPicture::tr("libvips could not read it")
                                          : reason);
        return false;
    }
    void readFailed(const QString &reason)
    {
        error = VipsPicture::tr("Cannot read “%1”: %2.")
                    .arg(QDir::toNativeSeparators(path), reason);
    }

    // Whether the file goes to libvips's TIFF loader by its signature.
    bool tiff = false;
    // Held open while libvips may read the file by its /proc name.
    OpenedFile opened;

    // libvips's error text, with the file named as the user named it.
    QString vipsError() const
    {
        QString text = takeVipsError();
        if (!opened.name.isEmpty() && opened.name != path)
            text.replace(opened.name, QDir::toNativeSeparators(path));
        return text;
    }
    VipsAccess access = VIPS_ACCESS_RANDOM;

    VipsImage *openPage(const QByteArray &file, const char *option, int value) const
    {
        VipsImage *image = nullptr;
        if (tiff)
            vips_tiffload(file.constData(), &image, "access", access,
                          option ? option : "page", option ? value : 0, nullptr);
        else if (option)
            image = vips_image_new_from_file(file.constData(), "access", access, option, value,
                                             nullptr);
        else
            image = vips_image_new_from_file(file.constData(), "access", access, nullptr);
        return image;
    }

    qint64 cacheLimit() const
    {
        const double budgetBytes = maxMegapixels * 1e6 * double(qMax(1, info.channels))
            * KLNImageSource::sampleSize(info.sampleType);
        return qint64(std::min(double(cacheBytesAsked), budgetBytes));
    }

    static quint64 tileKey(int level, int column, int row)
    {
        return (quint64(level) << 56) | (quint64(row) << 28) | quint64(column);
    }
    QByteArray cachedTile(quint64 key) const
    {
        QMutexLocker cacheLocker(&cacheLock);
        const QByteArray *held = tiles.object(key);
        return held ? *held : QByteArray();
    }
    QByteArray tile(int level, int column, int row, bool keep = true);
};

VipsPicture::VipsPicture(double maxMegapixels, qint64 cacheBytes)
    : d(new Private(maxMegapixels, cacheBytes))
{
}

VipsPicture::~VipsPicture() = default;

bool VipsPicture::handles(const QString &path)
{
    OpenedFile file;
    QString problem;
    if (!file.open(path, &problem) || !startVips())
        return false;
    const char *loader = chooseLoader(file);
    vips_error_clear();
    return isUsedLoader(loader);
}

bool VipsPicture::readsForTheWindow(const QString &path)
{
    OpenedFile file;
    QString problem;
    if (!file.open(path, &problem) || !startVips())
        return false;
    static const char *const windowLoaders[] = {"tiffload", "fitsload", "openslideload",
                                                "jp2kload", "heifload", "jxlload",
                                                "openexrload"};
    const char *loader = chooseLoader(file);
    vips_error_clear();
    return std::any_of(std::begin(windowLoaders), std::end(windowLoaders),
                       [loader](const char *name) { return qstrcmp(name, loader) == 0; });
}

QString VipsPicture::libraryVersion()
{
    return QString::fromLatin1(vips_version_string());
}

bool VipsPicture::open(const QString &path, int page, Access access)
{
    QMutexLocker locker(&d->lock);
    d->levels.clear();
    {
        QMutexLocker cacheLocker(&d->cacheLock);
        d->tiles.clear();
    }
    d->info = VipsPictureInfo();
    d->error.clear();
    d->path = path;
    // Opening a FIFO or a device would wait for a writer, or read for ever;
    // a PNG's compressed text and profiles could inflate to gigabytes.
    const QString problem = PictureBudget::fileProblem(path);
    if (!problem.isEmpty())
        return d->fail(path, problem);
    if (!startVips())
        return d->fail(path, tr("libvips did not start: %1").arg(d->vipsError()));
    QString openProblem;
    if (!d->opened.open(path, &openProblem))
        return d->fail(path, openProblem);
    const QByteArray file = d->opened.encodedName();
    QString sniffed;
    const char *loader = chooseLoader(d->opened, &sniffed);
    if (!sniffed.isEmpty())
        return d->fail(path, sniffed);
    d->tiff = std::strcmp(loader ? loader : "", "tiffload") == 0;
    if (!loader) {
        const QString reason = d->vipsError();
        return d->fail(path, reason.isEmpty() ? tr("libvips reads no such picture") : reason);
    }
    if (!isUsedLoader(loader))
        return d->fail(path, tr("libvips reads it with %1, which the viewer leaves to Qt")
                                 .arg(QString::fromLatin1(loader)));
    // A TIFF's directories are read first: what they declare is checked
    // against the file before libtiff allocates for it or loops over its
    // tiles, and its pages are counted without opening each.
    PictureFiles::TiffLayout layout;
    if (d->tiff) {
        QFile device;
        if (device.open(d->opened.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            layout = PictureFiles::tiffLayout(device);
        if (!layout.problem.isEmpty())
            return d->fail(path, layout.problem);
        if (page >= 0 && page < layout.pages.size()) {
            const QString pageRefusal = pageProblem(layout.pages.at(page));
            if (!pageRefusal.isEmpty())
                return d->fail(path, pageRefusal);
        }
    }

    VipsPictureInfo info;
    info.loader = QString::fromLatin1(loader);
    info.format = formatOfLoader(info.loader);
    info.lazy = vips_foreign_flags(loader, file.constData()) & VIPS_FOREIGN_PARTIAL;
    // A page of separate colour planes is read by the viewer's own reader,
    // tiles region by region as libvips reads them, strips whole.
    const bool planar =
        d->tiff && page >= 0 && page < layout.pages.size() && layout.pages.at(page).separatePlanes;
    if (planar)
        info.lazy = layout.pages.at(page).tiled;
    vips_error_clear();
    // A file libvips cannot read lazily is decoded whole, into memory or a
    // temporary file, for random access; read once from top to bottom it
    // streams instead, and a cancel stops it between two rows of tiles.
    d->access = access == Access::Sequential && !info.lazy ? VIPS_ACCESS_SEQUENTIAL
                                                           : VIPS_ACCESS_RANDOM;

    ImageRef first(d->openPage(file, nullptr, 0));
    if (!first.image)
        return d->fail(path, d->vipsError());
    info.pageCount = d->tiff && !layout.pages.isEmpty()
        ? layout.pages.size()
        : qMax(1, vips_image_get_n_pages(first.image));

    // The reduced levels come from TIFF's sub-images, OpenSlide's levels,
    // or pages that halve in turn.
    std::vector<ImageRef> levels;
    const bool tiff = d->tiff;
    int subIfds = 0;
    if (tiff && vips_image_get_typeof(first.image, VIPS_META_N_SUBIFDS))
        vips_image_get_int(first.image, VIPS_META_N_SUBIFDS, &subIfds);
    int slideLevels = 0;
    if (info.loader == QLatin1String("openslideload")
        && vips_image_get_typeof(first.image, "openslide.level-count"))
        vips_image_get_int(first.image, "openslide.level-count", &slideLevels);

    // Only pages that halve in turn are opened, as levels: at most one for
    // each halving of the picture.
    QVector<QSize> sizes;
    for (const PictureFiles::TiffPage &tiffPage : qAsConst(layout.pages))
        sizes << tiffPage.size;
    const bool anyPlanar =
        std::any_of(layout.pages.cbegin(), layout.pages.cend(),
                    [](const PictureFiles::TiffPage &tiffPage) { return tiffPage.separatePlanes; });
    if (tiff && subIfds == 0 && info.pageCount > 1 && !anyPlanar && halvesInTurn(sizes)) {
        for (const PictureFiles::TiffPage &tiffPage : qAsConst(layout.pages)) {
            const QString pageRefusal = pageProblem(tiffPage);
            if (!pageRefusal.isEmpty())
                return d->fail(path, pageRefusal);
        }
        info.pageCount = 1;
        levels.push_back(std::move(first));
        for (int i = 1; i < sizes.size(); ++i) {
            ImageRef next(d->openPage(file, "page", i));
            if (!next.image)
                return d->fail(path, d->vipsError());
            levels.push_back(std::move(next));
        }
    }
    if (info.loader == QLatin1String("jp2kload") && info.pageCount > 1) {
        // What libvips counts as JPEG 2000's pages are its resolution
        // levels, each half the one before: one page, a pyramid.
        const int count = info.pageCount;
        info.pageCount = 1;
        levels.push_back(std::move(first));
        for (int i = 1; i < count; ++i) {
            ImageRef next(d->openPage(file, "page", i));
            if (!next.image)
                return d->fail(path, d->vipsError());
            levels.push_back(std::move(next));
        }
    }
    if (page < 0 || page >= info.pageCount)
        return d->fail(path, tr("it has no page %1 (pages 1 to %2)")
                                 .arg(page + 1)
                                 .arg(info.pageCount));
    info.page = page;
    if (levels.empty() && planar) {
        // Its reduced levels, if any, would be misread by libvips: the page
        // alone is read, with the resolution libvips reads from its header.
        subIfds = 0;
        ImageRef header(page == 0 ? std::move(first) : ImageRef(d->openPage(file, "page", page)));
        ImageRef image(PlanarTiff::open(d->opened.fd, QFile::encodeName(path), page));
        if (!header.image || !image.image)
            return d->fail(path, d->vipsError());
        image.image->Xres = header.image->Xres;
        image.image->Yres = header.image->Yres;
        const char *unit = nullptr;
        if (vips_image_get_typeof(header.image, "resolution-unit")
            && vips_image_get_string(header.image, "resolution-unit", &unit) == 0)
            vips_image_set_string(image.image, "resolution-unit", unit);
        levels.push_back(std::move(image));
    } else if (levels.empty()) {
        levels.push_back(page == 0 ? std::move(first) : ImageRef(d->openPage(file, "page", page)));
        if (!levels.front().image)
            return d->fail(path, d->vipsError());
        for (int i = 0; i < subIfds; ++i) {
            VipsImage *image = nullptr;
            vips_tiffload(file.constData(), &image, "access", d->access, "page", page,
                          "subifd", i, nullptr);
            if (!image)
                return d->fail(path, d->vipsError());
            levels.emplace_back(image);
        }
        for (int i = 1; i < slideLevels; ++i) {
            ImageRef level(d->openPage(file, "level", i));
            if (!level.image)
                return d->fail(path, d->vipsError());
            levels.push_back(std::move(level));
        }
    }

    VipsImage *base = levels.front().image;
    if (base->Coding != VIPS_CODING_NONE)
        return d->fail(path, tr("its pixels are coded in a way the viewer does not decode"));
    if (!sampleTypeOf(base->BandFmt, &info.sampleType))
        return d->fail(path, tr("it holds complex samples, which the viewer does not show"));
    info.size = sizeOf(base);
    info.channels = base->Bands;
    for (const ImageRef &level : levels) {
        if (level.image->BandFmt != base->BandFmt || level.image->Bands != base->Bands)
            return d->fail(path, tr("its pyramid levels differ in sample type or channels"));
        info.levels << sizeOf(level.image);
    }
    pixelSizeOf(base, info);
    // A file read whole is decoded whole: that many pixels, and bytes, are
    // held.
    if (!info.lazy) {
        const qint64 bytes = qint64(info.size.width()) * info.size.height() * info.channels
            * qint64(vips_format_sizeof(base->BandFmt));
        const QString beyond = PictureBudget(d->maxMegapixels).bytesProblem(info.size, bytes);
        if (!beyond.isEmpty())
            return d->fail(path, beyond);
    }
    d->info = info;
    d->levels = std::move(levels);
    QMutexLocker cacheLocker(&d->cacheLock);
    d->tiles.setMaxCost(std::max<qint64>(0, std::min<qint64>(d->cacheLimit(),
                                                            std::numeric_limits<int>::max())));
    return true;
}

bool VipsPicture::isOpen() const
{
    QMutexLocker locker(&d->lock);
    return !d->levels.empty();
}

const VipsPictureInfo &VipsPicture::info() const
{
    return d->info;
}

QString VipsPicture::errorString() const
{
    QMutexLocker locker(&d->lock);
    return d->error;
}

QByteArray VipsPicture::Private::tile(int level, int column, int row, bool keep)
{
    const quint64 key = tileKey(level, column, row);
    const QByteArray held = cachedTile(key);
    if (!held.isNull())
        return held;
    VipsImage *image = levels.at(size_t(level)).image;
    const QRect area = QRect(column * tileLength, row * tileLength, tileLength, tileLength)
                           .intersected(QRect(QPoint(0, 0), sizeOf(image)));
    VipsRegion *region = vips_region_new(image);
    const VipsRect rect{area.x(), area.y(), area.width(), area.height()};
    if (vips_region_prepare(region, &rect) != 0) {
        g_object_unref(region);
        return QByteArray();
    }
    const qsizetype lineBytes = qsizetype(area.width()) * VIPS_IMAGE_SIZEOF_PEL(image);
    QByteArray samples(lineBytes * area.height(), Qt::Uninitialized);
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(samples.data() + y * lineBytes,
                    VIPS_REGION_ADDR(region, area.x(), area.y() + y), size_t(lineBytes));
    g_object_unref(region);
    // A tile larger than the whole cache is used once and not kept.
    QMutexLocker cacheLocker(&cacheLock);
    if (keep && keepTiles.load() && samples.size() <= tiles.maxCost())
        tiles.insert(key, new QByteArray(samples), int(samples.size()));
    return samples;
}

QRect VipsPicture::tileRect(int level, int column, int row) const
{
    if (level < 0 || level >= d->info.levels.size())
        return QRect();
    return QRect(column * tileLength, row * tileLength, tileLength, tileLength)
        .intersected(QRect(QPoint(0, 0), d->info.levels.at(level)));
}

QByteArray VipsPicture::cachedTile(int level, int column, int row) const
{
    if (level < 0 || column < 0 || row < 0)
        return QByteArray();
    return d->cachedTile(Private::tileKey(level, column, row));
}

QByteArray VipsPicture::readTile(int level, int column, int row, QString *error)
{
    QMutexLocker locker(&d->lock);
    d->error.clear();
    QByteArray samples;
    if (level < 0 || size_t(level) >= d->levels.size() || column < 0 || row < 0
        || tileRect(level, column, row).isEmpty()) {
        d->readFailed(tr("the region lies outside the picture"));
    } else {
        samples = d->tile(level, column, row);
        if (samples.isNull()) {
            const QString reason = d->vipsError();
            d->readFailed(reason.isEmpty() ? tr("libvips could not decode it") : reason);
        }
    }
    if (error)
        *error = d->error;
    return samples;
}

SamplePlane VipsPicture::readRegion(const QRect &rect, int level, bool keepTiles)
{
    QMutexLocker locker(&d->lock);
    d->error.clear();
    SamplePlane plane;
    if (level < 0 || size_t(level) >= d->levels.size()) {
        d->readFailed(tr("it has no pyramid level %1").arg(level));
        return plane;
    }
    const QSize levelSize = d->info.levels.at(level);
    if (rect.isEmpty() || !QRect(QPoint(0, 0), levelSize).contains(rect)) {
        d->readFailed(tr("the region lies outside the picture"));
        return plane;
    }
    plane.width = rect.width();
    plane.height = rect.height();
    plane.type = d->info.sampleType;
    plane.channels = d->info.channels;
    const qsizetype pixelBytes = plane.bytesPerPixel();
    plane.samples = QByteArray(plane.bytesPerLine() * plane.height, Qt::Uninitialized);
    const int firstColumn = rect.left() / tileLength;
    const int lastColumn = rect.right() / tileLength;
    const int firstRow = rect.top() / tileLength;
    const int lastRow = rect.bottom() / tileLength;
    const qint64 tileCount =
        qint64(lastRow - firstRow + 1) * qint64(lastColumn - firstColumn + 1);
    qint64 tilesRead = 0;
    int lastPermille = -1;
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = firstColumn; column <= lastColumn; ++column) {
            if (d->isCancelled()) {
                d->readFailed(tr("cancelled"));
                return SamplePlane();
            }
            if (d->progress) {
                const int permille = int(tilesRead * 1000 / tileCount);
                if (permille != lastPermille)
                    d->progress(lastPermille = permille);
            }
            ++tilesRead;
            const QByteArray samples = d->tile(level, column, row, keepTiles);
            if (samples.isNull()) {
                const QString reason = d->vipsError();
                d->cancelled.store(false);
                d->readFailed(reason.isEmpty() ? tr("libvips could not decode it") : reason);
                return SamplePlane();
            }
            const QRect tileRect =
                QRect(column * tileLength, row * tileLength, tileLength, tileLength)
                    .intersected(QRect(QPoint(0, 0), levelSize));
            const QRect common = tileRect.intersected(rect);
            const qsizetype tileLineBytes = qsizetype(tileRect.width()) * pixelBytes;
            const qsizetype copyBytes = qsizetype(common.width()) * pixelBytes;
            for (int y = common.top(); y <= common.bottom(); ++y) {
                const char *from = samples.constData()
                    + qsizetype(y - tileRect.top()) * tileLineBytes
                    + qsizetype(common.left() - tileRect.left()) * pixelBytes;
                char *to = plane.samples.data() + qsizetype(y - rect.top()) * plane.bytesPerLine()
                    + qsizetype(common.left() - rect.left()) * pixelBytes;
                std::memcpy(to, from, size_t(copyBytes));
            }
        }
    }
    if (d->progress)
        d->progress(1000);
    return plane;
}

QVector<double> VipsPicture::sampleAt(QPoint pixel)
{
    if (!d->info.size.isValid() || !QRect(QPoint(0, 0), d->info.size).contains(pixel))
        return {};
    const SamplePlane plane = readRegion(QRect(pixel, QSize(1, 1)));
    QVector<double> values;
    for (int c = 0; c < plane.channels && !plane.isNull(); ++c)
        values << plane.value(0, 0, c);
    return values;
}

int VipsPicture::levelForStep(double step) const
{
    const VipsPictureInfo &info = d->info;
    int chosen = 0;
    for (int i = 1; i < info.levels.size(); ++i) {
        const QSize level = info.levels.at(i);
        if (level.isEmpty())
            break;
        const double pixel = std::max(double(info.size.width()) / level.width(),
                                      double(info.size.height()) / level.height());
        if (pixel > step)
            break;
        chosen = i;
    }
    return chosen;
}

SamplePlane VipsPicture::readSubsampled(int step)
{
    QMutexLocker locker(&d->lock);
    d->error.clear();
    if (d->levels.empty() || step < 1)
        return SamplePlane();
    const size_t chosen = size_t(levelForStep(step));
    const QSize level = d->info.levels.at(int(chosen));
    // Rounded up, so that the sample stays within its bound.
    const double factor = double(d->info.size.width()) / double(level.width());
    const int levelStep = qMax(1, int(std::ceil(double(step) / factor)));
    // Every tile of the level is decoded for the sample: no more pixels
    // than the budget, so that a picture without reduced levels is not
    // decoded whole for a histogram.
    const double megapixels = double(level.width()) * double(level.height()) / 1e6;
    if (megapixels > d->maxMegapixels) {
        d->readFailed(tr("a sample of it would decode %1 megapixels, more than the budget of %2 "
                         "(it has no reduced level small enough)")
                          .arg(megapixels, 0, 'f', 0)
                          .arg(d->maxMegapixels));
        return SamplePlane();
    }
    VipsImage *sampled = nullptr;
    // Not point by point: libvips then reads whole tiles and keeps every
    // step-th pixel of them, far faster on tiled files.
    if (vips_subsample(d->levels.at(chosen).image, &sampled, levelStep, levelStep, nullptr)
        != 0) {
        d->readFailed(d->vipsError());
        return SamplePlane();
    }
    // The sample holds its own reference to the level; the other reads
    // (the tiles a view asks for, the readout) go on while it is counted.
    // libvips computes it in one call: a cancel kills that computation at
    // its next report of progress.
    struct Watch
    {
        Private *d;
        std::atomic<bool> killed{false};
    } watch{d.get()};
    vips_image_set_progress(sampled, TRUE);
    const gulong handler = g_signal_connect(
        sampled, "eval", G_CALLBACK(+[](VipsImage *image, VipsProgress *, gpointer data) {
            auto *watched = static_cast<Watch *>(data);
            if (watched->d->isCancelled()) {
                watched->killed.store(true);
                vips_image_set_kill(image, TRUE);
            }
        }),
        &watch);
    locker.unlock();
    size_t bytes = 0;
    void *memory = vips_image_write_to_memory(sampled, &bytes);
    locker.relock();
    g_signal_handler_disconnect(sampled, handler);
    SamplePlane plane;
    if (watch.killed.load() || !memory) {
        g_free(memory);
        const QString reason = d->vipsError();
        d->readFailed(watch.killed.load() ? tr("cancelled") : reason);
    } else {
        plane.width = vips_image_get_width(sampled);
        plane.height = vips_image_get_height(sampled);
        plane.type = d->info.sampleType;
        plane.channels = d->info.channels;
        plane.samples = QByteArray(static_cast<const char *>(memory), qsizetype(bytes));
        g_free(memory);
    }
    g_object_unref(sampled);
    return plane;
}

qint64 VipsPicture::cachedBytes() const
{
    QMutexLocker locker(&d->cacheLock);
    return d->tiles.totalCost();
}

qint64 VipsPicture::cacheLimit() const
{
    QMutexLocker locker(&d->cacheLock);
    return d->tiles.maxCost();
}

void VipsPicture::cancel()
{
    d->cancelled.store(true);
}

void VipsPicture::setCancelFlag(const std::atomic<bool> *flag)
{
    d->cancelFlag.store(flag);
}

void VipsPicture::setProgress(std::function<void(int permille)> progress)
{
    QMutexLocker locker(&d->lock);
    d->progress = std::move(progress);
}

QImage VipsPicture::readImage(std::pair<double, double> *mapped, SamplePlane *samples)
{
    if (!isOpen())
        return QImage();
    d->keepTiles.store(false);
    const SamplePlane plane = readRegion(QRect(QPoint(0, 0), d->info.size));
    d->keepTiles.store(true);
    if (plane.isNull())
        return QImage();
    // The phases after the read stop too, between two rows, and let their
    // memory go at once.
    const auto cancelled = [this] {
        if (!d->isCancelled())
            return false;
        QMutexLocker locker(&d->lock);
        d->readFailed(tr("cancelled"));
        return true;
    };
    const int channels = plane.channels;
    const bool colour = channels >= 3;
    const bool alpha = channels == 2 || channels >= 4;
    const SampleType type = plane.type;
    const bool kept = type == SampleType::UInt8 || type == SampleType::UInt16;
    // Other types: their finite range onto 0..65535.
    double low = 0.0;
    double high = 0.0;
    if (!kept) {
        low = std::numeric_limits<double>::infinity();
        high = -low;
        for (int y = 0; y < plane.height; ++y) {
            if (cancelled())
                return QImage();
            for (int x = 0; x < plane.width; ++x) {
                for (int c = 0; c < std::min(channels, 4); ++c) {
                    const double value = plane.value(x, y, c);
                    if (std::isfinite(value)) {
                        low = std::min(low, value);
                        high = std::max(high, value);
                    }
                }
            }
        }
        if (low > high)
            low = high = 0.0;
        if (mapped)
            *mapped = {low, high};
    }
    const double scale = high > low ? 65535.0 / (high - low) : 0.0;
    const auto deep = [&](int x, int y, int c) -> quint16 {
        const double value = plane.value(x, y, c);
        if (kept)
            return type == SampleType::UInt8 ? quint16(value * 257) : quint16(value);
        if (!std::isfinite(value))
            return std::isinf(value) && value > 0 ? 65535 : 0;
        return quint16(qBound(0.0, (value - low) * scale + 0.5, 65535.0));
    };
    const bool eightBit = type == SampleType::UInt8;
    QImage::Format format;
    if (eightBit)
        format = !colour && !alpha ? QImage::Format_Grayscale8
                 : alpha           ? QImage::Format_ARGB32
                                   : QImage::Format_RGB32;
    else
        format = !colour && !alpha ? QImage::Format_Grayscale16
                 : alpha           ? QImage::Format_RGBA64
                                   : QImage::Format_RGBX64;
    QImage image(plane.width, plane.height, format);
    if (image.isNull()) {
        QMutexLocker locker(&d->lock);
        d->readFailed(tr("not enough memory"));
        return QImage();
    }
    for (int y = 0; y < plane.height; ++y) {
        if (cancelled())
            return QImage();
        uchar *line = image.scanLine(y);
        for (int x = 0; x < plane.width; ++x) {
            const int g = 0;
            const int r = 0;
            const int gr = colour ? 1 : 0;
            const int b = colour ? 2 : 0;
            const int a = channels == 2 ? 1 : 3;
            if (eightBit) {
                const auto at = [&](int c) { return int(plane.value(x, y, c)); };
                if (format == QImage::Format_Grayscale8)
                    line[x] = uchar(at(g));
                else
                    reinterpret_cast<QRgb *>(line)[x] =
                        qRgba(at(r), at(gr), at(b), alpha ? at(a) : 255);
            } else if (format == QImage::Format_Grayscale16) {
                reinterpret_cast<quint16 *>(line)[x] = deep(x, y, g);
            } else {
                reinterpret_cast<QRgba64 *>(line)[x] = QRgba64::fromRgba64(
                    deep(x, y, r), deep(x, y, gr), deep(x, y, b), alpha ? deep(x, y, a) : 65535);
            }
        }
    }
    if (samples)
        *samples = plane;
    return image;
}
