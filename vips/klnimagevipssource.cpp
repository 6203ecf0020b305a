// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagevipssource.h"

#include <QDir>
#include <QFile>
#include <QStringList>

// GLib's headers name a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips.h>
#pragma pop_macro("signals")

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Opens a picture file through libvips and serves its pixels to the tiled source. open() checks
// the file, finds the loader, and gathers one image for each resolution level from pyramid pages,
// sub-images or slide levels; it then settles sample type and channel mapping and announces the
// levels with setLevels(). From then on readTile() cuts regions out of those images on worker
// threads, reading the private object without changing it. That object owns the images, so the
// reads must have stopped before it goes.
constexpr int tileLength = 256;

// libvips starts once for the process, on first use.
bool startVips()
{
    // A function's static is initialised once even when threads race for it; a failed start is
    // remembered too and not tried again.
    static const bool started = VIPS_INIT("klnimage") == 0;
    return started;
}

// libvips's last error as one line, and its buffer cleared for the next.
QString vipsError()
{
    // The copy also empties libvips's buffer, and it is the caller's to free.
    char *buffer = vips_error_buffer_copy();
    const QString text = QString::fromUtf8(buffer).trimmed();
    g_free(buffer);
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.trimmed();
    // Turns "bad tile\nbad tile\nread error.\n" into "bad tile; read error": repeated lines are
    // dropped, and so are full stops at the end.
    lines.removeDuplicates();
    QString joined = lines.join(QStringLiteral("; "));
    while (joined.endsWith(QLatin1Char('.')))
        joined.chop(1);
    return joined;
}

// vips_foreign_find_load() answers with the loader's type name
// ("VipsForeignLoadTiffFile"); operations go by nickname ("tiffload").
QString loaderNickname(const char *typeName)
{
    if (!typeName)
        return QString();
    // A name GLib does not know gives type 0; the type name itself is then returned in place of a
    // nickname.
    const GType type = g_type_from_name(typeName);
    const char *nickname = type ? vips_nickname_find(type) : nullptr;
    return QString::fromLatin1(nickname ? nickname : typeName);
}

// Why path is no file to read pictures from (a folder, a FIFO or a device,
// which a loader would wait on or read for ever); empty for a regular file.
// The file is opened without waiting, and looked at through its descriptor.
QString fileProblem(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK lets the open of a FIFO return although nobody writes to it. A folder opens
    // read-only without an error, so it is the S_ISREG test below that turns it away.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat status;
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!regular)
        return QStringLiteral("it is not a regular file");
    return QString();
}

// Returns false and leaves *type alone for formats without a counterpart, the complex ones among
// them.
bool sampleTypeOf(VipsBandFormat format, KLNImageSource::SampleType *type)
{
    switch (format) {
    case VIPS_FORMAT_UCHAR:
        *type = KLNImageSource::UInt8;
        return true;
    case VIPS_FORMAT_CHAR:
        *type = KLNImageSource::Int8;
        return true;
    case VIPS_FORMAT_USHORT:
        *type = KLNImageSource::UInt16;
        return true;
    case VIPS_FORMAT_SHORT:
        *type = KLNImageSource::Int16;
        return true;
    case VIPS_FORMAT_UINT:
        *type = KLNImageSource::UInt32;
        return true;
    case VIPS_FORMAT_INT:
        *type = KLNImageSource::Int32;
        return true;
    case VIPS_FORMAT_FLOAT:
        *type = KLNImageSource::Float32;
        return true;
    case VIPS_FORMAT_DOUBLE:
        *type = KLNImageSource::Float64;
        return true;
    default:
        return false;
    }
}

QSize sizeOf(const VipsImage *image)
{
    return QSize(image->Xsize, image->Ysize);
}

// Whether each size is the one before halved, rounded either way, and
// smaller: the pages of a pyramid written as a multi-page file.
bool halvesInTurn(const QVector<QSize> &sizes)
{
    if (sizes.size() < 2)
        return false;
    // An odd length may round down or up: 25 halves to 12 or to 13.
    const auto halved = [](int whole, int half) {
        return half == whole / 2 || half == (whole + 1) / 2;
    };
    for (int i = 1; i < sizes.size(); ++i) {
        const QSize larger = sizes.at(i - 1);
        const QSize smaller = sizes.at(i);
        // The test for equal sizes matters at 1 x 1, where (1 + 1) / 2 is 1 again and a stack of
        // single pixels would pass for a pyramid.
        if (!halved(larger.width(), smaller.width()) || !halved(larger.height(), smaller.height())
            || smaller == larger)
            return false;
    }
    return true;
}

} // namespace

class KLNImageVipsSourcePrivate
{
public:
    // Each image in levels holds one reference, released here or in fail().
    ~KLNImageVipsSourcePrivate()
    {
        for (VipsImage *image : levels)
            g_object_unref(image);
    }

    // Opens page of the file (option "page" or "level" for OpenSlide); null
    // with libvips's error where it cannot.
    VipsImage *openPage(const char *option, int number) const
    {
        // Without an option the loader's default page opens. Random access is asked for because
        // tiles are read in any order. The caller owns the image returned.
        const QByteArray file = QFile::encodeName(fileName);
        VipsImage *image = nullptr;
        if (!option)
            image = vips_image_new_from_file(file.constData(), "access", VIPS_ACCESS_RANDOM,
                                             nullptr);
        else
            image = vips_image_new_from_file(file.constData(), "access", VIPS_ACCESS_RANDOM,
                                             option, number, nullptr);
        return image;
    }
    // Records the reason, releases the levels gathered so far and returns false, so that open()
    // can return its result directly. An image not yet in levels must be released by the caller
    // first. fileName stays set, which keeps the source from being opened again.
    bool fail(const QString &why)
    {
        // libvips leaves its reason empty where a loader only warned.
        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileName),
                                             why.isEmpty() ? QStringLiteral("libvips cannot read it")
                                                           : why);
        for (VipsImage *image : levels)
            g_object_unref(image);
        levels.clear();
        return false;
    }

    QString fileName;
    QString loader;
    QString error;
    int pageCount = 1;
    int page = 0;
    int fileChannels = 1;
    // Bytes of one sample of one channel, the same for all levels.
    int sampleBytes = 1;
    // For each channel the source hands over, the file's channel.
    std::vector<int> channelOf;
    // Set by open() before any read; read by the workers.
    std::vector<VipsImage *> levels;
};

KLNImageVipsSource::KLNImageVipsSource(QObject *parent)
    : KLNImageTiledSource(parent)
    , d(new KLNImageVipsSourcePrivate)
{
}

KLNImageVipsSource::~KLNImageVipsSource()
{
    // Must come first: the workers call readTile(), which uses d and its images, and both go once
    // this body ends.
    stopReading();
}

bool KLNImageVipsSource::open(const QString &path, int page)
{
    // This refusal does not go through fail(), which would release the levels of a picture already
    // open. A source whose first open() failed is refused as well, since its fileName is set.
    if (!d->levels.empty() || !d->fileName.isEmpty()) {
        d->error = QStringLiteral("%1: the source shows %2 already").arg(path, d->fileName);
        return false;
    }
    // Set before anything can fail, as fail() and openPage() both take the name from here.
    d->fileName = path;
    d->error.clear();
    const QString problem = fileProblem(path);
    if (!problem.isEmpty())
        return d->fail(problem);
    if (!startVips())
        return d->fail(QStringLiteral("libvips did not start: %1").arg(vipsError()));
    const QByteArray file = QFile::encodeName(path);
    const char *loaderType = vips_foreign_find_load(file.constData());
    if (!loaderType)
        return d->fail(vipsError());
    d->loader = loaderNickname(loaderType);
    const bool tiff = d->loader == QLatin1String("tiffload");
    const bool slide = d->loader == QLatin1String("openslideload");
    const bool jpeg2000 = d->loader == QLatin1String("jp2kload");

    VipsImage *first = d->openPage(nullptr, 0);
    if (!first)
        return d->fail(vipsError());
    d->pageCount = qMax(1, vips_image_get_n_pages(first));
    // The field is looked up first because asking libvips for a missing one counts as an error.
    // Sub-images are counted without the main image, slide levels with it, so the loops below
    // start at 0 and at 1.
    int subIfds = 0;
    if (tiff && vips_image_get_typeof(first, VIPS_META_N_SUBIFDS))
        vips_image_get_int(first, VIPS_META_N_SUBIFDS, &subIfds);
    int slideLevels = 0;
    if (slide && vips_image_get_typeof(first, "openslide.level-count"))
        vips_image_get_int(first, "openslide.level-count", &slideLevels);

    // The pages of a TIFF that halve in turn are one pyramid, and so are
    // what libvips counts as a JPEG 2000 file's pages: its resolution
    // levels.
    if ((tiff && subIfds == 0 && d->pageCount > 1) || (jpeg2000 && d->pageCount > 1)) {
        // Pages of 1000 x 800, 500 x 400 and 250 x 200 become three levels of one page; two pages
        // of 1000 x 800 stay separate pages. first is in the list but is not opened again.
        std::vector<VipsImage *> pages{first};
        QVector<QSize> sizes{sizeOf(first)};
        for (int i = 1; i < d->pageCount; ++i) {
            VipsImage *next = d->openPage("page", i);
            if (!next)
                break;
            sizes << sizeOf(next);
            pages.push_back(next);
            // A stack of pages that do not halve is known at its second
            // page: the rest are not opened.
            if (!jpeg2000 && !halvesInTurn(sizes))
                break;
        }
        // A page that did not open left its message behind, which would otherwise turn up in a
        // later error.
        vips_error_clear();
        // The count must match as well: where a page failed to open, the sizes before it may still
        // halve.
        if (int(pages.size()) == d->pageCount && (jpeg2000 || halvesInTurn(sizes))) {
            d->pageCount = 1;
            // The levels now own every page, first included.
            d->levels = std::move(pages);
            first = nullptr;
        } else {
            // Starts at 1 because first is still needed below.
            for (size_t i = 1; i < pages.size(); ++i)
                g_object_unref(pages[i]);
        }
    }
    if (d->levels.empty()) {
        if (page < 0 || page >= d->pageCount) {
            // Not in levels yet, so fail() would not release it.
            g_object_unref(first);
            return d->fail(d->pageCount == 1
                               ? QStringLiteral("it has no page %1 (its one page is 0)").arg(page)
                               : QStringLiteral("it has no page %1 (pages 0 to %2)")
                                     .arg(page)
                                     .arg(d->pageCount - 1));
        }
        // The image opened so far is page 0; another page takes an image of its own.
        if (page > 0) {
            g_object_unref(first);
            first = d->openPage("page", page);
            if (!first)
                return d->fail(vipsError());
        }
        // From here on fail() releases this image along with the levels added after it.
        d->levels.push_back(first);
        for (int i = 0; i < subIfds; ++i) {
            VipsImage *image = nullptr;
            // Called directly because a sub-image needs both a page and a subifd number, and
            // openPage() passes one option.
            if (vips_tiffload(file.constData(), &image, "access", VIPS_ACCESS_RANDOM, "page",
                              page, "subifd", i, nullptr)
                != 0)
                return d->fail(vipsError());
            d->levels.push_back(image);
        }
        for (int i = 1; i < slideLevels; ++i) {
            VipsImage *image = d->openPage("level", i);
            if (!image)
                return d->fail(vipsError());
            d->levels.push_back(image);
        }
    } else if (page != 0) {
        return d->fail(QStringLiteral("it has no page %1 (its pages are one pyramid, page 0)")
                           .arg(page));
    }
    d->page = page;

    const VipsImage *base = d->levels.front();
    SampleType type = UInt8;
    if (base->Coding != VIPS_CODING_NONE)
        return d->fail(QStringLiteral("its pixels are coded (%1), not plain samples")
                           .arg(int(base->Coding)));
    if (!sampleTypeOf(base->BandFmt, &type))
        return d->fail(QStringLiteral("it holds complex samples"));
    QVector<Level> levels;
    for (const VipsImage *level : d->levels) {
        // readTile() uses one pixel layout for all levels, so each must match the first.
        if (level->BandFmt != base->BandFmt || level->Bands != base->Bands)
            return d->fail(QStringLiteral("its levels differ in sample type or channels"));
        // Tiles are 256 x 256 on every level, whatever tiles or strips the file itself has.
        levels.append(Level{sizeOf(level), QSize(tileLength, tileLength)});
    }
    d->fileChannels = base->Bands;
    d->sampleBytes = sampleSize(type);
    switch (base->Bands) {
    case 1:
    case 3:
    case 4:
        for (int c = 0; c < base->Bands; ++c)
            d->channelOf.push_back(c);
        break;
    case 2:
        // Grey and alpha become RGBA: a pixel (90, 255) is handed over as (90, 90, 90, 255).
        d->channelOf = {0, 0, 0, 1};
        break;
    default:
        // Five channels or more keep the first three: (10, 20, 30, 40, 50) gives (10, 20, 30).
        d->channelOf = {0, 1, 2};
        break;
    }
    // Comes last, once the images, the sample size and the channel mapping that readTile() depends
    // on are complete.
    setLevels(levels, type, int(d->channelOf.size()));
    return true;
}

bool KLNImageVipsSource::isOpen() const
{
    // Enough as a test, because fail() empties the levels.
    return !d->levels.empty();
}

QString KLNImageVipsSource::errorString() const
{
    return d->error;
}

QString KLNImageVipsSource::fileName() const
{
    // Set as soon as open() starts, so it also names a file that could not be opened.
    return d->fileName;
}

QString KLNImageVipsSource::loader() const
{
    return d->loader;
}

int KLNImageVipsSource::pageCount() const
{
    return d->pageCount;
}

int KLNImageVipsSource::page() const
{
    return d->page;
}

int KLNImageVipsSource::fileChannels() const
{
    return d->fileChannels;
}

QString KLNImageVipsSource::libraryVersion()
{
    return QString::fromLatin1(vips_version_string());
}

bool KLNImageVipsSource::readTile(const Tile &tile, void *samples, qsizetype bytesPerLine,
                                  QString *error)
{
    if (tile.level < 0 || size_t(tile.level) >= d->levels.size())
        return false;
    // A region of its own for each read: several threads read one image.
    VipsImage *image = d->levels[size_t(tile.level)];
    VipsRegion *region = vips_region_new(image);
    const VipsRect rect{tile.rect.x(), tile.rect.y(), tile.rect.width(), tile.rect.height()};
    // The pixels are computed here, so a damaged tile shows up as a failure of this call.
    if (!region || vips_region_prepare(region, &rect) != 0) {
        *error = vipsError();
        if (region)
            g_object_unref(region);
        return false;
    }
    // Five uint16 channels take 10 bytes a pixel in the region and 6 in the tile; grey and alpha
    // in uint8 take 2 and 4.
    const size_t inPixel = size_t(d->fileChannels) * size_t(d->sampleBytes);
    const size_t outPixel = d->channelOf.size() * size_t(d->sampleBytes);
    const size_t sampleBytes = size_t(d->sampleBytes);
    for (int y = 0; y < tile.rect.height(); ++y) {
        // Asked for again on each row, since the region's rows have a spacing of their own, apart
        // from bytesPerLine.
        const auto *from = reinterpret_cast<const char *>(
            VIPS_REGION_ADDR(region, tile.rect.x(), tile.rect.y() + y));
        auto *to = static_cast<char *>(samples) + y * bytesPerLine;
        // Equal pixel sizes mean one, three or four channels, whose mapping keeps the order, so a
        // whole row can be copied at once. Two channels grow to four and five or more shrink to
        // three, so those never get here.
        if (inPixel == outPixel) {
            std::memcpy(to, from, size_t(tile.rect.width()) * inPixel);
            continue;
        }
        for (int x = 0; x < tile.rect.width(); ++x)
            for (size_t c = 0; c < d->channelOf.size(); ++c)
                std::memcpy(to + size_t(x) * outPixel + c * sampleBytes,
                            from + size_t(x) * inPixel + size_t(d->channelOf[c]) * sampleBytes,
                            sampleBytes);
    }
    g_object_unref(region);
    return true;
}
