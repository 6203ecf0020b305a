// SPDX-License-Identifier: BSD-3-Clause
#include "vipstilesource.h"

#include "displaysource.h"
#include "vipspicture.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThread>
#include <QWaitCondition>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <list>
#include <utility>
#include <vector>

namespace {

constexpr int tileLength = VipsPicture::tileLength;

struct TileKey
{
    int level = 0;
    int column = 0;
    int row = 0;

    quint64 packed() const
    {
        return (quint64(level) << 56) | (quint64(row) << 28) | quint64(column);
    }
};

// The first full-picture pixel whose level pixel is at least levelPixel:
// the level pixel of x is x * levelLength / fullLength, rounded down.
int firstPictureOf(qint64 levelPixel, int levelLength, int fullLength)
{
    if (levelPixel >= levelLength)
        return fullLength;
    return int((levelPixel * fullLength + levelLength - 1) / levelLength);
}

} // namespace

struct VipsTileSource::Private
{
    VipsTileSource *q = nullptr;
    std::shared_ptr<VipsPicture> picture;
    QSize size;
    QVector<QSize> levels;
    // The picture's channels, and for each channel the source hands over
    // the picture channel it takes.
    int pictureChannels = 1;
    std::vector<int> channelOf;
    int pixelBytes = 1;
    int sampleBytes = 1;
    int queueLimit = 16;

    // The worker's queue, most recent first, and what it has decoded but
    // not announced; all guarded by lock.
    QMutex lock;
    QWaitCondition wake;
    std::list<TileKey> queue;
    QHash<quint64, std::list<TileKey>::iterator> queued;
    quint64 decoding = 0;
    bool busy = false;
    QSet<quint64> failed;
    QString failure;
    QRect dropped;
    QRect decoded;
    bool announcing = false;
    bool stopping = false;
    QThread *worker = nullptr;

    // The last row's columns, mapped to the level they were read from,
    // and the tiles found for its tile row; the GUI thread's alone.
    struct Run
    {
        int tileColumn;
        int begin;
        int end;
        bool contiguous;
    };
    std::vector<int> askedColumns;
    int askedLevel = -1;
    std::vector<int> levelColumns;
    std::vector<Run> runs;
    int heldTileRow = -1;
    std::vector<QByteArray> heldTiles;
    qint64 incompleteRows = 0;

    // The tiles the frame being read and the one before have used, kept
    // while they are shown: a frame that needs more tiles than the cache
    // holds still completes, rather than evicting its own tiles as the
    // rest come. At most pinLimit bytes in both, the cache's bound.
    QHash<quint64, QByteArray> pinned;
    QHash<quint64, QByteArray> pinnedBefore;
    qint64 pinnedBytes = 0;
    qint64 pinLimit = 0;
    int lastRow = -1;

    QByteArray tileFor(int level, int column, int row);
    void newFrame()
    {
        for (const QByteArray &tile : std::as_const(pinnedBefore))
            pinnedBytes -= tile.size();
        pinnedBefore = std::exchange(pinned, {});
    }

    QRect pictureRectOf(const TileKey &key) const
    {
        const QRect area = picture->tileRect(key.level, key.column, key.row);
        const QSize level = levels.at(key.level);
        const int left = firstPictureOf(area.left(), level.width(), size.width());
        const int right = firstPictureOf(qint64(area.right()) + 1, level.width(), size.width());
        const int top = firstPictureOf(area.top(), level.height(), size.height());
        const int bottom =
            firstPictureOf(qint64(area.bottom()) + 1, level.height(), size.height());
        return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    }

    void mapColumns(int level, const int *columns, int count);
    void request(const std::vector<TileKey> &missing);
    void run();
    void announce(const QRect &area);
};

void VipsTileSource::Private::mapColumns(int level, const int *columns, int count)
{
    if (level == askedLevel && askedColumns.size() == size_t(count)
        && std::equal(columns, columns + count, askedColumns.begin()))
        return;
    askedLevel = level;
    askedColumns.assign(columns, columns + count);
    levelColumns.resize(size_t(count));
    const int levelWidth = levels.at(level).width();
    for (int i = 0; i < count; ++i)
        levelColumns[size_t(i)] = level == 0
            ? columns[i]
            : int(std::min<qint64>(levelWidth - 1,
                                   qint64(columns[i]) * levelWidth / size.width()));
    runs.clear();
    for (int i = 0; i < count;) {
        const int tileColumn = levelColumns[size_t(i)] / tileLength;
        int end = i + 1;
        bool contiguous = true;
        while (end < count && levelColumns[size_t(end)] / tileLength == tileColumn) {
            contiguous = contiguous && levelColumns[size_t(end)] == levelColumns[size_t(end - 1)] + 1;
            ++end;
        }
        runs.push_back(Run{tileColumn, i, end, contiguous});
        i = end;
    }
    heldTileRow = -1;
    heldTiles.assign(runs.size(), QByteArray());
}

QByteArray VipsTileSource::Private::tileFor(int level, int column, int row)
{
    const quint64 key = TileKey{level, column, row}.packed();
    QByteArray tile = pinned.value(key);
    if (!tile.isNull())
        return tile;
    tile = pinnedBefore.take(key);
    if (!tile.isNull()) {
        pinned.insert(key, tile);
        return tile;
    }
    tile = picture->cachedTile(level, column, row);
    if (!tile.isNull() && pinnedBytes + tile.size() <= pinLimit) {
        pinned.insert(key, tile);
        pinnedBytes += tile.size();
    }
    return tile;
}

void VipsTileSource::Private::request(const std::vector<TileKey> &missing)
{
    QMutexLocker locker(&lock);
    if (stopping)
        return;
    for (const TileKey &key : missing) {
        const quint64 packed = key.packed();
        if (failed.contains(packed) || (busy && decoding == packed))
            continue;
        const auto at = queued.find(packed);
        if (at != queued.end()) {
            queue.splice(queue.begin(), queue, at.value());
            continue;
        }
        queue.push_front(key);
        queued.insert(packed, queue.begin());
    }
    while (int(queue.size()) > queueLimit) {
        const TileKey last = queue.back();
        dropped |= pictureRectOf(last);
        queued.remove(last.packed());
        queue.pop_back();
    }
    wake.wakeOne();
}

void VipsTileSource::Private::run()
{
    QMutexLocker locker(&lock);
    for (;;) {
        while (!stopping && queue.empty()) {
            // What was dropped and is still in view is asked for again.
            if (!dropped.isEmpty()) {
                const QRect area = std::exchange(dropped, QRect());
                locker.unlock();
                announce(area);
                locker.relock();
                continue;
            }
            wake.wait(&lock);
        }
        if (stopping)
            return;
        const TileKey key = queue.front();
        queue.pop_front();
        queued.remove(key.packed());
        decoding = key.packed();
        busy = true;
        locker.unlock();
        // Neither the queue nor the cache is locked while libvips decodes.
        QString error;
        const QByteArray samples = picture->readTile(key.level, key.column, key.row, &error);
        locker.relock();
        busy = false;
        if (stopping)
            return;
        if (samples.isNull()) {
            // Remembered, so that no frame asks for it again: a tile that
            // failed once (a file cut short, a broken strip) fails again,
            // and at a cost.
            failed.insert(key.packed());
            if (failure.isEmpty()) {
                const QRect area = picture->tileRect(key.level, key.column, key.row);
                QString reason = error.isEmpty() ? VipsTileSource::tr("A tile cannot be read")
                                                 : error;
                if (reason.endsWith(QLatin1Char('.')))
                    reason.chop(1);
                failure = VipsTileSource::tr("%1; the tile at %2,%3 (%4 x %5 pixels of level %6) "
                                             "stays blank.")
                              .arg(reason)
                              .arg(area.x())
                              .arg(area.y())
                              .arg(area.width())
                              .arg(area.height())
                              .arg(key.level);
                QMetaObject::invokeMethod(
                    q, [source = q, message = failure] { emit source->readFailed(message); },
                    Qt::QueuedConnection);
            }
            continue;
        }
        const QRect area = pictureRectOf(key);
        locker.unlock();
        announce(area);
        locker.relock();
    }
}

// Gathers the areas decoded while the source's thread has not yet been
// told of the last ones: one repaint for a burst of tiles.
void VipsTileSource::Private::announce(const QRect &area)
{
    QMutexLocker locker(&lock);
    decoded |= area;
    if (announcing || stopping)
        return;
    announcing = true;
    QMetaObject::invokeMethod(
        q,
        [this] {
            QRect changed;
            {
                QMutexLocker locked(&lock);
                changed = std::exchange(decoded, QRect());
                announcing = false;
            }
            if (!changed.isEmpty())
                emit q->regionChanged(changed);
        },
        Qt::QueuedConnection);
}

VipsTileSource::VipsTileSource(std::shared_ptr<VipsPicture> picture, QObject *parent)
    : KLNImageSource(parent)
    , d(new Private)
{
    d->q = this;
    d->picture = std::move(picture);
    const VipsPictureInfo &info = d->picture->info();
    d->size = info.size;
    d->levels = info.levels;
    d->pictureChannels = info.channels;
    d->sampleBytes = SampleValue::bytesOf(info.sampleType);
    // Grey and alpha show as RGBA; past four channels the first three show.
    switch (info.channels) {
    case 1:
    case 3:
    case 4:
        for (int c = 0; c < info.channels; ++c)
            d->channelOf.push_back(c);
        break;
    case 2:
        d->channelOf = {0, 0, 0, 1};
        break;
    default:
        d->channelOf = {0, 1, 2};
        break;
    }
    d->pixelBytes = int(d->channelOf.size()) * d->sampleBytes;
    const qint64 tileBytes =
        qint64(tileLength) * tileLength * info.channels * qint64(d->sampleBytes);
    d->queueLimit = int(std::max<qint64>(16, d->picture->cacheLimit() / tileBytes / 2));
    d->pinLimit = d->picture->cacheLimit();
    setFormat(d->size, sourceTypeOf(info.sampleType),
              int(d->channelOf.size()));
    d->worker = QThread::create([this] { d->run(); });
    d->worker->start();
}

VipsTileSource::~VipsTileSource()
{
    {
        QMutexLocker locker(&d->lock);
        d->stopping = true;
        d->wake.wakeAll();
    }
    d->worker->wait();
    delete d->worker;
}

std::shared_ptr<VipsPicture> VipsTileSource::picture() const
{
    return d->picture;
}

int VipsTileSource::levelForStep(double step) const
{
    return d->picture->levelForStep(step);
}

int VipsTileSource::pendingTiles() const
{
    QMutexLocker locker(&d->lock);
    return int(d->queue.size()) + (d->busy ? 1 : 0);
}

qint64 VipsTileSource::incompleteRows() const
{
    return d->incompleteRows;
}

KLNImageSource::RowStatus VipsTileSource::readRow(int y, const int *columns, int count,
                                                  void *samples, uchar *ready) const
{
    if (count <= 0 || y < 0 || y >= d->size.height())
        return RowReady;
    // Frames read their rows top down; single pixels (the readout) are no
    // frame.
    if (count > 1) {
        if (y <= d->lastRow)
            d->newFrame();
        d->lastRow = y;
    }
    const double step = count > 1 ? double(columns[count - 1] - columns[0]) / (count - 1) : 1.0;
    const int level = levelForStep(step);
    d->mapColumns(level, columns, count);
    const QSize levelSize = d->levels.at(level);
    const int levelRow = level == 0
        ? y
        : int(std::min<qint64>(levelSize.height() - 1,
                               qint64(y) * levelSize.height() / d->size.height()));
    const int tileRow = levelRow / tileLength;
    if (tileRow != d->heldTileRow) {
        d->heldTileRow = tileRow;
        std::fill(d->heldTiles.begin(), d->heldTiles.end(), QByteArray());
    }
    const int rowInTile = levelRow - tileRow * tileLength;
    const size_t inPixel = size_t(d->pictureChannels) * size_t(d->sampleBytes);
    const size_t outPixel = size_t(d->pixelBytes);
    const bool sameLayout = inPixel == outPixel;
    auto *out = static_cast<uchar *>(samples);
    int written = 0;
    std::vector<TileKey> missing;
    for (size_t r = 0; r < d->runs.size(); ++r) {
        const Private::Run &run = d->runs[r];
        QByteArray &tile = d->heldTiles[r];
        if (tile.isNull())
            tile = d->tileFor(level, run.tileColumn, tileRow);
        if (tile.isNull()) {
            missing.push_back(TileKey{level, run.tileColumn, tileRow});
            std::fill(ready + run.begin, ready + run.end, uchar(0));
            continue;
        }
        const int tileWidth = std::min(tileLength, levelSize.width() - run.tileColumn * tileLength);
        const uchar *line = reinterpret_cast<const uchar *>(tile.constData())
            + size_t(rowInTile) * size_t(tileWidth) * inPixel;
        const int tileLeft = run.tileColumn * tileLength;
        if (run.contiguous && sameLayout) {
            std::memcpy(out + size_t(run.begin) * outPixel,
                        line + size_t(d->levelColumns[size_t(run.begin)] - tileLeft) * inPixel,
                        size_t(run.end - run.begin) * outPixel);
        } else {
            for (int i = run.begin; i < run.end; ++i) {
                const uchar *from = line + size_t(d->levelColumns[size_t(i)] - tileLeft) * inPixel;
                uchar *to = out + size_t(i) * outPixel;
                if (sameLayout) {
                    std::memcpy(to, from, outPixel);
                    continue;
                }
                for (size_t c = 0; c < d->channelOf.size(); ++c)
                    std::memcpy(to + c * size_t(d->sampleBytes),
                                from + size_t(d->channelOf[c]) * size_t(d->sampleBytes),
                                size_t(d->sampleBytes));
            }
        }
        std::fill(ready + run.begin, ready + run.end, uchar(1));
        written += run.end - run.begin;
    }
    if (!missing.empty())
        d->request(missing);
    if (written == count)
        return RowReady;
    ++d->incompleteRows;
    return written == 0 ? RowNotReady : RowPartial;
}

QVector<double> VipsTileSource::heldValuesAt(QPoint pixel, bool *failed) const
{
    if (failed)
        *failed = false;
    if (!QRect(QPoint(0, 0), d->size).contains(pixel))
        return {};
    const TileKey key{0, pixel.x() / tileLength, pixel.y() / tileLength};
    QByteArray tile = d->pinned.value(key.packed());
    if (tile.isNull())
        tile = d->pinnedBefore.value(key.packed());
    if (tile.isNull())
        tile = d->picture->cachedTile(key.level, key.column, key.row);
    if (tile.isNull()) {
        {
            QMutexLocker locker(&d->lock);
            if (d->failed.contains(key.packed())) {
                if (failed)
                    *failed = true;
                return {};
            }
        }
        d->request({key});
        return {};
    }
    const QRect area = d->picture->tileRect(key.level, key.column, key.row);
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

QString VipsTileSource::failure() const
{
    QMutexLocker locker(&d->lock);
    return d->failure;
}

bool VipsTileSource::paintUntilComplete(QWidget &view, const VipsTileSource &source)
{
    // Each round decodes what the last frame missed; a frame that still
    // misses tiles after many rounds has tiles that fail, or evicts its own
    // tiles from the cache.
    constexpr int rounds = 64;
    for (int round = 0; round < rounds; ++round) {
        const qint64 incomplete = source.incompleteRows();
        view.grab();
        if (source.incompleteRows() == incomplete)
            return true;
        while (source.pendingTiles() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::processEvents();
    }
    return false;
}
