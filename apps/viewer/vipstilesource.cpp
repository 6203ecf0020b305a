// SPDX-License-Identifier: BSD-3-Clause
#include "vipstilesource.h"

#include "displaysource.h"
#include "picturefiles.h"
#include "vipspicture.h"

#include <QCoreApplication>
#include <QFile>
#include <QWidget>

#include <algorithm>

#include <cstring>
#include <vector>

namespace {

// Serves rows of a large picture to the GUI thread without ever decoding there. readRow() picks a
// pyramid level, copies what decoded tiles it finds and queues the missing ones; one worker thread
// takes them from the queue, has the picture decode them into its cache and announces the area, so
// that the view asks for those rows again. The queue and the pending areas are shared under one
// mutex, while the column mapping and the pinned tiles belong to the GUI thread and need no lock.
constexpr int tileLength = VipsPicture::tileLength;

} // namespace

struct VipsTileSource::Private
{
    std::shared_ptr<VipsPicture> picture;
    // The picture's channels, and for each channel the source hands over
    // the picture channel it takes.
    int pictureChannels = 1;
    std::vector<int> channelOf;
    int sampleBytes = 1;
    QString failure;
    // Whether tiles are read through VipsPicture rather than the library's
    // source.
    bool viaPicture = false;
};

namespace {

// Whether the TIFF at path keeps the channels of a page in separate planes:
// the viewer reads such pages with libtiff, libvips would misread them.
bool hasSeparatePlanes(const QString &path)
{
    QFile device(path);
    if (!device.open(QIODevice::ReadOnly))
        return true;
    const PictureFiles::TiffLayout layout = PictureFiles::tiffLayout(device);
    return std::any_of(layout.pages.cbegin(), layout.pages.cend(),
                       [](const PictureFiles::TiffPage &page) { return page.separatePlanes; });
}

} // namespace

VipsTileSource::VipsTileSource(std::shared_ptr<VipsPicture> picture, const QString &path,
                               QObject *parent)
    : KLNImageVipsSource(parent)
    , d(new Private)
{
    d->picture = std::move(picture);
    const VipsPictureInfo &info = d->picture->info();
    d->pictureChannels = info.channels;
    d->sampleBytes = KLNImageSource::sampleSize(info.sampleType);
    // Grey and alpha show as RGBA; past four channels the first three show.
    const QVector<int> shown = DisplaySource::channelsShown(info.channels);
    d->channelOf.assign(shown.cbegin(), shown.cend());
    setCacheLimit(d->picture->cacheLimit());

    // The library's source, where it reads the file as VipsPicture does.
    d->viaPicture = info.channels > 4
        || (info.loader == QLatin1String("tiffload") && hasSeparatePlanes(path))
        || !open(path, info.page);
    if (!d->viaPicture) {
        QVector<QSize> sizes;
        for (const Level &level : levels())
            sizes << level.size;
        d->viaPicture = loader() != info.loader || sizes != info.levels
            || sampleType() != info.sampleType || fileChannels() != info.channels;
    }
    if (d->viaPicture) {
        // VipsPicture reads one region at a time.
        setWorkerCount(1);
        QVector<Level> levels;
        for (const QSize &size : info.levels)
            levels.append(Level{size, QSize(tileLength, tileLength)});
        setLevels(levels, info.sampleType, int(d->channelOf.size()));
    }

    // The first failure is told, naming the tile.
    connect(this, &KLNImageTiledSource::tileFailed, this,
            [this](int level, const QRect &area, const QString &error) {
                if (!d->failure.isEmpty())
                    return;
                QString reason = error.isEmpty() ? tr("A tile cannot be read") : error;
                if (reason.endsWith(QLatin1Char('.')))
                    reason.chop(1);
                d->failure = tr("%1; the tile at %2,%3 (%4 x %5 pixels of level %6) stays blank.")
                                 .arg(reason)
                                 .arg(area.x())
                                 .arg(area.y())
                                 .arg(area.width())
                                 .arg(area.height())
                                 .arg(level);
                emit readFailed(d->failure);
            });
}

VipsTileSource::~VipsTileSource()
{
    stopReading();
}

std::shared_ptr<VipsPicture> VipsTileSource::picture() const
{
    return d->picture;
}

bool VipsTileSource::readsThroughLibrary() const
{
    return !d->viaPicture;
}

bool VipsTileSource::readTile(const Tile &tile, void *samples, qsizetype bytesPerLine,
                              QString *error)
{
    if (!d->viaPicture)
        return KLNImageVipsSource::readTile(tile, samples, bytesPerLine, error);
    const QByteArray decoded = d->picture->readTile(tile.level, tile.column, tile.row, error);
    if (decoded.isNull())
        return false;
    const QRect area = d->picture->tileRect(tile.level, tile.column, tile.row);
    if (area != tile.rect) {
        *error = tr("the tile at %1,%2 of level %3 has another size in the file")
                     .arg(tile.rect.x())
                     .arg(tile.rect.y())
                     .arg(tile.level);
        return false;
    }
    const size_t inPixel = size_t(d->pictureChannels) * size_t(d->sampleBytes);
    const size_t outPixel = d->channelOf.size() * size_t(d->sampleBytes);
    const size_t sampleBytes = size_t(d->sampleBytes);
    for (int y = 0; y < area.height(); ++y) {
        const char *from = decoded.constData() + size_t(y) * size_t(area.width()) * inPixel;
        auto *to = static_cast<char *>(samples) + y * bytesPerLine;
        if (inPixel == outPixel) {
            std::memcpy(to, from, size_t(area.width()) * inPixel);
            continue;
        }
        for (int x = 0; x < area.width(); ++x)
            for (size_t c = 0; c < d->channelOf.size(); ++c)
                std::memcpy(to + size_t(x) * outPixel + c * sampleBytes,
                            from + size_t(x) * inPixel + size_t(d->channelOf[c]) * sampleBytes,
                            sampleBytes);
    }
    return true;
}

QVector<double> VipsTileSource::heldValuesAt(QPoint pixel, bool *failed) const
{
    if (failed)
        *failed = false;
    if (!QRect(QPoint(0, 0), size()).contains(pixel))
        return {};
    // Every channel from the decoded tile where VipsPicture holds it.
    const QByteArray tile =
        d->picture->cachedTile(0, pixel.x() / tileLength, pixel.y() / tileLength);
    if (!tile.isNull()) {
        const QRect area =
            d->picture->tileRect(0, pixel.x() / tileLength, pixel.y() / tileLength);
        const int sampleBytes = d->sampleBytes;
        const char *at = tile.constData()
            + (qsizetype(pixel.y() - area.y()) * area.width() + (pixel.x() - area.x()))
                * d->pictureChannels * sampleBytes;
        const ::SampleType type = d->picture->info().sampleType;
        QVector<double> values;
        for (int c = 0; c < d->pictureChannels; ++c)
            values << SampleValue::read(at + c * sampleBytes, type);
        return values;
    }
    if (tileFailedAt(pixel)) {
        if (failed)
            *failed = true;
        return {};
    }
    // The shown samples where the source holds the tile; otherwise the
    // worker is asked for it.
    const QVector<double> shown = valuesAt(pixel.x(), pixel.y());
    if (shown.isEmpty() || d->pictureChannels == int(d->channelOf.size()))
        return shown;
    if (d->pictureChannels == 2)
        return {shown.value(0), shown.value(3)};
    return shown;
}

QString VipsTileSource::failure() const
{
    return d->failure;
}

bool VipsTileSource::paintUntilComplete(QWidget &view, const VipsTileSource &source)
{
    // Each round decodes what the last frame missed; a frame that still
    // misses tiles after many rounds has tiles that fail, or more tiles
    // than the cache holds.
    constexpr int rounds = 64;
    for (int round = 0; round < rounds; ++round) {
        const qint64 incomplete = source.incompleteRows();
        view.grab();
        if (source.incompleteRows() == incomplete)
            return true;
        // Events must run while the worker decodes, as its announcements arrive through this
        // thread's event loop.
        while (source.pendingTiles() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::processEvents();
    }
    return false;
}
