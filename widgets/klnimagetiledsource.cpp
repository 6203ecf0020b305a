// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagetiledsource.h"

#include <QHash>
#include <QMetaMethod>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A tile's level, row and column in one number: 8, 28 and 28 bits.
quint64 packKey(int level, int column, int row)
{
    return (quint64(level) << 56) | (quint64(row) << 28) | quint64(column);
}
int levelOf(quint64 key)
{
    return int(key >> 56);
}
int rowOf(quint64 key)
{
    return int((key >> 28) & 0xfffffff);
}
int columnOf(quint64 key)
{
    return int(key & 0xfffffff);
}

// The level pixel that picture pixel x shows: x * levelLength / fullLength,
// rounded down and clamped to the level.
int levelPixelOf(qint64 x, int levelLength, int fullLength)
{
    if (levelLength == fullLength)
        return int(x);
    return int(std::min<qint64>(levelLength - 1, x * levelLength / fullLength));
}

// The first picture pixel whose level pixel is at least levelPixel.
qint64 firstPictureOf(qint64 levelPixel, int levelLength, int fullLength)
{
    if (levelPixel >= levelLength)
        return fullLength;
    return (levelPixel * fullLength + levelLength - 1) / levelLength;
}

constexpr int maxLevels = 255;
constexpr int maxTiles = 1 << 28;

} // namespace

class KLNImageTiledSourcePrivate
{
public:
    explicit KLNImageTiledSourcePrivate(KLNImageTiledSource *source)
        : q(source)
    {
    }

    KLNImageTiledSource *const q;

    // Set by setLevels() on the source's thread while no worker reads.
    QVector<KLNImageTiledSource::Level> levels;
    QSize size;
    int pixelBytes = 1;

    // Everything below up to the frame state is guarded by lock. (The
    // standard library's lock and threads, which thread checkers see.)
    mutable std::mutex lock;
    std::condition_variable wake;
    struct Entry
    {
        QByteArray samples;
        // The frame that last showed (or asked for) the tile.
        quint64 shownIn = 0;
        std::list<quint64>::iterator age;
    };
    QHash<quint64, Entry> cache;
    // Cached keys, least recently shown first.
    std::list<quint64> ages;
    qint64 cachedBytes = 0;
    qint64 cacheLimit = qint64(256) << 20;
    // Requests: the frame's own (and single reads'), then those read ahead.
    std::deque<quint64> urgent;
    std::deque<quint64> ahead;
    QSet<quint64> queued;
    QSet<quint64> reading;
    QSet<quint64> failed;
    // Frames begun; what a request for the frame being drawn carries.
    quint64 generation = 1;
    // The level and tiles (columns and rows) of the frame being drawn.
    int shownLevel = -1;
    QRect shownTiles;
    // Bumped where held tiles stop being valid: reads begun before are
    // dropped when they end.
    quint64 epoch = 0;
    bool stopping = false;
    // Widgets and others listening to regionChanged(); when the last goes,
    // the workers drop the requests (cancelled counts the times).
    std::atomic<int> listeners{0};
    std::atomic<int> cancelled{0};
    int cancelledSeen = 0;
    int workerCount = qBound(1, QThread::idealThreadCount(), 4);
    std::vector<std::thread> workers;
    // Tiles that arrived and are not announced yet.
    QRect arrived;
    bool announcing = false;

    // Frame state and readRow()'s own, on the source's thread alone.
    bool inFrame = false;
    int frameLevel = 0;
    QRect frameTiles;
    qint64 incompleteRows = 0;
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
    int heldLevel = -1;
    int heldTileRow = -1;
    std::vector<QByteArray> heldTiles;

    qsizetype tileBytes(const QRect &rect) const
    {
        return qsizetype(rect.width()) * rect.height() * pixelBytes;
    }
    QRect tileRect(int level, int column, int row) const
    {
        const KLNImageTiledSource::Level &l = levels.at(level);
        return QRect(QPoint(column * l.tileSize.width(), row * l.tileSize.height()), l.tileSize)
            .intersected(QRect(QPoint(0, 0), l.size));
    }
    QRect tileRect(quint64 key) const
    {
        return tileRect(levelOf(key), columnOf(key), rowOf(key));
    }
    QRect pictureRect(int level, const QRect &levelRect) const;
    // The tiles of level that show the picture pixels of region, as a
    // rectangle of tile columns and rows.
    QRect tilesOf(int level, const QRect &region) const;

    void dropHeld()
    {
        heldTileRow = -1;
        std::fill(heldTiles.begin(), heldTiles.end(), QByteArray());
    }
    void mapColumns(int level, const int *columns, int count);
    QByteArray lookUp(quint64 key);
    // Queues key where it is neither held, queued, read nor failed; with
    // lock held.
    void enqueue(quint64 key, bool urgently);
    void startWorkers();
    void run();
    void keep(quint64 key, const QByteArray &samples, quint64 shownIn);
    void evictTo(qint64 spare, bool sparesFrame);
    void announce(const QRect &area);
    void clearRequests()
    {
        urgent.clear();
        ahead.clear();
        queued.clear();
    }
};

QRect KLNImageTiledSourcePrivate::pictureRect(int level, const QRect &levelRect) const
{
    if (level < 0 || level >= levels.size() || levelRect.isEmpty())
        return QRect();
    const QSize l = levels.at(level).size;
    const qint64 left = firstPictureOf(levelRect.left(), l.width(), size.width());
    const qint64 right = firstPictureOf(qint64(levelRect.right()) + 1, l.width(), size.width());
    const qint64 top = firstPictureOf(levelRect.top(), l.height(), size.height());
    const qint64 bottom =
        firstPictureOf(qint64(levelRect.bottom()) + 1, l.height(), size.height());
    if (left >= right || top >= bottom)
        return QRect();
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

QRect KLNImageTiledSourcePrivate::tilesOf(int level, const QRect &region) const
{
    const QRect on = region & QRect(QPoint(0, 0), size);
    if (on.isEmpty())
        return QRect();
    const KLNImageTiledSource::Level &l = levels.at(level);
    const int left = levelPixelOf(on.left(), l.size.width(), size.width());
    const int right = levelPixelOf(on.right(), l.size.width(), size.width());
    const int top = levelPixelOf(on.top(), l.size.height(), size.height());
    const int bottom = levelPixelOf(on.bottom(), l.size.height(), size.height());
    return QRect(QPoint(left / l.tileSize.width(), top / l.tileSize.height()),
                 QPoint(right / l.tileSize.width(), bottom / l.tileSize.height()));
}

void KLNImageTiledSourcePrivate::mapColumns(int level, const int *columns, int count)
{
    if (level == askedLevel && askedColumns.size() == size_t(count)
        && std::equal(columns, columns + count, askedColumns.begin()))
        return;
    askedLevel = level;
    askedColumns.assign(columns, columns + count);
    levelColumns.resize(size_t(count));
    const KLNImageTiledSource::Level &l = levels.at(level);
    for (int i = 0; i < count; ++i)
        levelColumns[size_t(i)] = levelPixelOf(columns[i], l.size.width(), size.width());
    runs.clear();
    const int tileWidth = l.tileSize.width();
    for (int i = 0; i < count;) {
        const int tileColumn = levelColumns[size_t(i)] / tileWidth;
        int end = i + 1;
        bool contiguous = true;
        while (end < count && levelColumns[size_t(end)] / tileWidth == tileColumn) {
            contiguous =
                contiguous && levelColumns[size_t(end)] == levelColumns[size_t(end - 1)] + 1;
            ++end;
        }
        runs.push_back(Run{tileColumn, i, end, contiguous});
        i = end;
    }
    heldLevel = -1;
    heldTileRow = -1;
    heldTiles.assign(runs.size(), QByteArray());
}

QByteArray KLNImageTiledSourcePrivate::lookUp(quint64 key)
{
    const std::lock_guard<std::mutex> locker(lock);
    const auto at = cache.find(key);
    if (at == cache.end())
        return QByteArray();
    at->shownIn = generation;
    ages.splice(ages.end(), ages, at->age);
    return at->samples;
}

void KLNImageTiledSourcePrivate::enqueue(quint64 key, bool urgently)
{
    if (stopping || cache.contains(key) || reading.contains(key) || failed.contains(key))
        return;
    if (queued.contains(key)) {
        if (!urgently)
            return;
        // Asked for by a frame now: ahead of what is read ahead.
        const auto at = std::find(ahead.begin(), ahead.end(), key);
        if (at == ahead.end())
            return;
        ahead.erase(at);
    }
    queued.insert(key);
    (urgently ? urgent : ahead).push_back(key);
    startWorkers();
    wake.notify_one();
}

void KLNImageTiledSourcePrivate::startWorkers()
{
    while (int(workers.size()) < workerCount)
        workers.emplace_back([this] { run(); });
}

void KLNImageTiledSourcePrivate::run()
{
    std::unique_lock<std::mutex> locker(lock);
    for (;;) {
        while (!stopping && urgent.empty() && ahead.empty())
            wake.wait(locker);
        if (stopping)
            return;
        const int cancels = cancelled.load();
        if (cancels != cancelledSeen) {
            cancelledSeen = cancels;
            if (listeners.load() == 0) {
                clearRequests();
                continue;
            }
        }
        const bool fromFrame = !urgent.empty();
        std::deque<quint64> &from = fromFrame ? urgent : ahead;
        const quint64 key = from.front();
        from.pop_front();
        queued.remove(key);
        if (cache.contains(key) || reading.contains(key) || failed.contains(key))
            continue;
        reading.insert(key);
        const quint64 startedIn = epoch;
        const quint64 askedIn = fromFrame ? generation : 0;
        KLNImageTiledSource::Tile tile;
        tile.level = levelOf(key);
        tile.column = columnOf(key);
        tile.row = rowOf(key);
        tile.rect = tileRect(key);
        const qsizetype bytesPerLine = qsizetype(tile.rect.width()) * pixelBytes;
        locker.unlock();

        // Nothing is locked while the subclass reads.
        QByteArray samples(bytesPerLine * tile.rect.height(), '\0');
        QString error;
        const bool read = !samples.isNull()
            && q->readTile(tile, samples.data(), bytesPerLine, &error);

        locker.lock();
        reading.remove(key);
        if (stopping)
            return;
        if (epoch != startedIn)
            continue;
        if (!read) {
            failed.insert(key);
            if (error.isEmpty())
                error = samples.isNull() ? QStringLiteral("no memory for the tile")
                                         : QStringLiteral("the tile could not be read");
            QMetaObject::invokeMethod(
                q,
                [source = q, level = tile.level, rect = tile.rect, error] {
                    emit source->tileFailed(level, rect, error);
                },
                Qt::QueuedConnection);
            continue;
        }
        keep(key, samples, askedIn);
    }
}

// Makes room for spare bytes under cacheLimit: least recently shown tiles
// first, and those the frame being drawn shows only where sparesFrame is
// false.
void KLNImageTiledSourcePrivate::evictTo(qint64 spare, bool sparesFrame)
{
    auto at = ages.begin();
    while (cachedBytes + spare > cacheLimit && at != ages.end()) {
        const auto entry = cache.find(*at);
        if (sparesFrame && entry->shownIn == generation) {
            ++at;
            continue;
        }
        cachedBytes -= entry->samples.size();
        at = ages.erase(at);
        cache.erase(entry);
    }
}

void KLNImageTiledSourcePrivate::keep(quint64 key, const QByteArray &samples, quint64 shownIn)
{
    evictTo(samples.size(), true);
    // A frame that needs more tiles than the cache holds keeps its own up
    // to twice the bound, so that it completes rather than evict its own
    // tiles as the rest come; a tile beyond that is not kept, and the frame
    // shows what fits. A tile the frame being drawn shows is its own,
    // whichever frame asked for it.
    if (levelOf(key) == shownLevel && shownTiles.contains(columnOf(key), rowOf(key)))
        shownIn = generation;
    const qint64 bound = shownIn == generation ? 2 * cacheLimit : cacheLimit;
    if (cachedBytes + samples.size() > bound)
        return;
    Entry entry;
    entry.samples = samples;
    entry.shownIn = shownIn;
    entry.age = ages.insert(ages.end(), key);
    cache.insert(key, entry);
    cachedBytes += samples.size();
    const QRect area = pictureRect(levelOf(key), tileRect(key));
    announce(area);
}

// Gathers the areas of tiles that arrived while the source's thread has not
// yet been told of the last ones: one regionChanged() for a burst. With
// lock held.
void KLNImageTiledSourcePrivate::announce(const QRect &area)
{
    arrived |= area;
    if (announcing)
        return;
    announcing = true;
    QMetaObject::invokeMethod(
        q,
        [this] {
            QRect changed;
            {
                const std::lock_guard<std::mutex> locker(lock);
                changed = std::exchange(arrived, QRect());
                announcing = false;
            }
            if (!changed.isEmpty())
                emit q->regionChanged(changed);
        },
        Qt::QueuedConnection);
}

KLNImageTiledSource::KLNImageTiledSource(QObject *parent)
    : KLNImageSource(parent)
    , d(new KLNImageTiledSourcePrivate(this))
{
}

KLNImageTiledSource::~KLNImageTiledSource()
{
    stopReading();
}

void KLNImageTiledSource::stopReading()
{
    std::vector<std::thread> workers;
    {
        const std::lock_guard<std::mutex> locker(d->lock);
        d->stopping = true;
        d->clearRequests();
        workers = std::move(d->workers);
        d->workers.clear();
    }
    d->wake.notify_all();
    for (std::thread &worker : workers)
        worker.join();
}

void KLNImageTiledSource::setLevels(const QVector<Level> &levels, KLNImageSource::SampleType type,
                                    int channels)
{
    QVector<Level> kept;
    for (const Level &level : levels) {
        if (level.size.isEmpty() || level.tileSize.isEmpty() || kept.size() == maxLevels)
            continue;
        const qint64 columns =
            (qint64(level.size.width()) + level.tileSize.width() - 1) / level.tileSize.width();
        const qint64 rows =
            (qint64(level.size.height()) + level.tileSize.height() - 1) / level.tileSize.height();
        if (columns > maxTiles || rows > maxTiles)
            continue;
        kept.append(level);
    }
    const int shownChannels = channels >= 1 && channels <= maxChannels ? channels : 1;
    {
        const std::lock_guard<std::mutex> locker(d->lock);
        ++d->epoch;
        d->pixelBytes = shownChannels * sampleSize(type);
        d->clearRequests();
        d->cache.clear();
        d->ages.clear();
        d->cachedBytes = 0;
        d->failed.clear();
        d->arrived = QRect();
        d->levels = kept;
        d->shownLevel = -1;
        d->shownTiles = QRect();
        d->size = kept.isEmpty() ? QSize() : kept.first().size;
    }
    d->askedLevel = -1;
    d->askedColumns.clear();
    d->frameLevel = 0;
    d->frameTiles = QRect();
    setFormat(d->size, type, shownChannels);
    if (!d->size.isEmpty())
        emit regionChanged(QRect(QPoint(0, 0), d->size));
}

QVector<KLNImageTiledSource::Level> KLNImageTiledSource::levels() const
{
    return d->levels;
}

int KLNImageTiledSource::levelForScale(double scale) const
{
    int chosen = 0;
    double chosenPixel = 1.0;
    for (int i = 1; i < d->levels.size(); ++i) {
        const QSize level = d->levels.at(i).size;
        const double pixel = std::max(double(d->size.width()) / level.width(),
                                      double(d->size.height()) / level.height());
        if (pixel <= scale && pixel > chosenPixel) {
            chosen = i;
            chosenPixel = pixel;
        }
    }
    return chosen;
}

QRect KLNImageTiledSource::pictureRect(int level, const QRect &levelRect) const
{
    return d->pictureRect(level, levelRect);
}

qint64 KLNImageTiledSource::cacheLimit() const
{
    const std::lock_guard<std::mutex> locker(d->lock);
    return d->cacheLimit;
}

void KLNImageTiledSource::setCacheLimit(qint64 bytes)
{
    const std::lock_guard<std::mutex> locker(d->lock);
    d->cacheLimit = qMax(qint64(0), bytes);
    d->evictTo(0, false);
}

qint64 KLNImageTiledSource::cachedBytes() const
{
    const std::lock_guard<std::mutex> locker(d->lock);
    return d->cachedBytes;
}

int KLNImageTiledSource::workerCount() const
{
    const std::lock_guard<std::mutex> locker(d->lock);
    return d->workerCount;
}

void KLNImageTiledSource::setWorkerCount(int count)
{
    const std::lock_guard<std::mutex> locker(d->lock);
    d->workerCount = qBound(1, count, 64);
}

int KLNImageTiledSource::pendingTiles() const
{
    const std::lock_guard<std::mutex> locker(d->lock);
    return d->queued.size() + d->reading.size();
}

qint64 KLNImageTiledSource::incompleteRows() const
{
    return d->incompleteRows;
}

bool KLNImageTiledSource::tileFailedAt(const QPoint &pixel) const
{
    if (d->levels.isEmpty() || !QRect(QPoint(0, 0), d->size).contains(pixel))
        return false;
    const QSize tileSize = d->levels.first().tileSize;
    const quint64 key = packKey(0, pixel.x() / tileSize.width(), pixel.y() / tileSize.height());
    const std::lock_guard<std::mutex> locker(d->lock);
    return d->failed.contains(key);
}

void KLNImageTiledSource::invalidate(const QRect &region)
{
    const QRect on = region & QRect(QPoint(0, 0), d->size);
    if (on.isEmpty())
        return;
    {
        const std::lock_guard<std::mutex> locker(d->lock);
        ++d->epoch;
        const auto covered = [&](quint64 key) {
            return d->pictureRect(levelOf(key), d->tileRect(key)).intersects(on);
        };
        for (auto at = d->cache.begin(); at != d->cache.end();) {
            if (covered(at.key())) {
                d->cachedBytes -= at->samples.size();
                d->ages.erase(at->age);
                at = d->cache.erase(at);
            } else {
                ++at;
            }
        }
        for (auto at = d->failed.begin(); at != d->failed.end();)
            at = covered(*at) ? d->failed.erase(at) : std::next(at);
    }
    d->dropHeld();
    emit regionChanged(on);
}

void KLNImageTiledSource::cancelPending()
{
    const std::lock_guard<std::mutex> locker(d->lock);
    d->clearRequests();
}

// Qt calls these with its own locks held, perhaps on another thread: they
// only count, and the workers drop the requests.
void KLNImageTiledSource::connectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&KLNImageSource::regionChanged))
        ++d->listeners;
    KLNImageSource::connectNotify(signal);
}

void KLNImageTiledSource::disconnectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&KLNImageSource::regionChanged)
        && --d->listeners <= 0) {
        d->listeners = 0;
        ++d->cancelled;
        d->wake.notify_all();
    }
    KLNImageSource::disconnectNotify(signal);
}

void KLNImageTiledSource::beginFrame(const QRect &region, double scale)
{
    d->inFrame = true;
    d->dropHeld();
    if (d->levels.isEmpty())
        return;
    const int level = levelForScale(scale);
    d->frameLevel = level;
    const QRect tiles = d->tilesOf(level, region);
    d->frameTiles = tiles;
    const std::lock_guard<std::mutex> locker(d->lock);
    ++d->generation;
    d->shownLevel = level;
    d->shownTiles = tiles;
    // Requests of earlier frames that were not read are stale.
    d->clearRequests();
    if (tiles.isEmpty())
        return;
    // The frame's tiles, nearest the centre first; those held are marked
    // as the frame's, so that no tile read for it evicts them. No more are
    // asked for than the cache holds for a frame besides those.
    struct Candidate
    {
        qint64 distance;
        quint64 key;
    };
    std::vector<Candidate> candidates;
    qint64 heldTiles = 0;
    candidates.reserve(size_t(tiles.width()) * size_t(tiles.height()));
    const qint64 centreX = qint64(tiles.left()) + tiles.right();
    const qint64 centreY = qint64(tiles.top()) + tiles.bottom();
    for (int row = tiles.top(); row <= tiles.bottom(); ++row) {
        for (int column = tiles.left(); column <= tiles.right(); ++column) {
            const quint64 key = packKey(level, column, row);
            const auto held = d->cache.find(key);
            if (held != d->cache.end()) {
                held->shownIn = d->generation;
                ++heldTiles;
                continue;
            }
            const qint64 dx = 2 * qint64(column) - centreX;
            const qint64 dy = 2 * qint64(row) - centreY;
            candidates.push_back(Candidate{dx * dx + dy * dy, key});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.distance < b.distance; });
    const QSize tileSize = d->levels.at(level).tileSize;
    const qint64 tileBytes = qMax(qint64(1), qint64(tileSize.width()) * tileSize.height()
                                                 * d->pixelBytes);
    const size_t room = size_t(qMax(qint64(0), 2 * d->cacheLimit / tileBytes - heldTiles));
    if (candidates.size() > room)
        candidates.resize(room);
    for (const Candidate &candidate : candidates)
        d->enqueue(candidate.key, true);
}

void KLNImageTiledSource::endFrame()
{
    d->inFrame = false;
    d->dropHeld();
    const QRect tiles = d->frameTiles;
    if (tiles.isEmpty() || d->levels.isEmpty())
        return;
    const int level = d->frameLevel;
    const KLNImageTiledSource::Level &l = d->levels.at(level);
    const QRect all(0, 0, (l.size.width() + l.tileSize.width() - 1) / l.tileSize.width(),
                    (l.size.height() + l.tileSize.height() - 1) / l.tileSize.height());
    const QRect ring = tiles.adjusted(-1, -1, 1, 1) & all;
    const std::lock_guard<std::mutex> locker(d->lock);
    // Read ahead only into what the frame's own tiles leave of the cache,
    // counting those still queued or being read: on a busy machine most of
    // them may not have come yet, and tiles read ahead into their room
    // would only be read to be dropped.
    qint64 room = d->cacheLimit;
    for (int row = tiles.top(); row <= tiles.bottom() && room > 0; ++row) {
        for (int column = tiles.left(); column <= tiles.right() && room > 0; ++column) {
            const quint64 key = packKey(level, column, row);
            const auto held = d->cache.constFind(key);
            if (held != d->cache.constEnd())
                room -= held->samples.size();
            else if (d->queued.contains(key) || d->reading.contains(key))
                room -= d->tileBytes(d->tileRect(level, column, row));
        }
    }
    for (int row = ring.top(); row <= ring.bottom(); ++row) {
        for (int column = ring.left(); column <= ring.right() && room > 0; ++column) {
            if (tiles.contains(column, row))
                continue;
            room -= d->tileBytes(d->tileRect(level, column, row));
            if (room >= 0)
                d->enqueue(packKey(level, column, row), false);
        }
    }
}

KLNImageSource::RowStatus KLNImageTiledSource::readRow(int y, const int *columns, int count,
                                                       void *samples, uchar *ready) const
{
    if (count <= 0 || y < 0 || y >= d->size.height() || d->levels.isEmpty())
        return RowReady;
    const int level = d->inFrame ? d->frameLevel : 0;
    const Level &l = d->levels.at(level);
    d->mapColumns(level, columns, count);
    const int levelRow = levelPixelOf(y, l.size.height(), d->size.height());
    const int tileRow = levelRow / l.tileSize.height();
    if (tileRow != d->heldTileRow || level != d->heldLevel) {
        d->heldTileRow = tileRow;
        d->heldLevel = level;
        std::fill(d->heldTiles.begin(), d->heldTiles.end(), QByteArray());
    }
    const int rowInTile = levelRow - tileRow * l.tileSize.height();
    const size_t pixelBytes = size_t(d->pixelBytes);
    auto *out = static_cast<uchar *>(samples);
    int written = 0;
    std::vector<quint64> missing;
    for (size_t r = 0; r < d->runs.size(); ++r) {
        const KLNImageTiledSourcePrivate::Run &run = d->runs[r];
        QByteArray &tile = d->heldTiles[r];
        const quint64 key = packKey(level, run.tileColumn, tileRow);
        if (tile.isNull())
            tile = d->lookUp(key);
        if (tile.isNull()) {
            missing.push_back(key);
            std::fill(ready + run.begin, ready + run.end, uchar(0));
            continue;
        }
        const int tileLeft = run.tileColumn * l.tileSize.width();
        const int tileWidth = std::min(l.tileSize.width(), l.size.width() - tileLeft);
        const uchar *line = reinterpret_cast<const uchar *>(tile.constData())
            + size_t(rowInTile) * size_t(tileWidth) * pixelBytes;
        const int *levelColumns = d->levelColumns.data();
        if (run.contiguous) {
            std::memcpy(out + size_t(run.begin) * pixelBytes,
                        line + size_t(levelColumns[run.begin] - tileLeft) * pixelBytes,
                        size_t(run.end - run.begin) * pixelBytes);
        } else {
            for (int i = run.begin; i < run.end; ++i)
                std::memcpy(out + size_t(i) * pixelBytes,
                            line + size_t(levelColumns[i] - tileLeft) * pixelBytes, pixelBytes);
        }
        std::fill(ready + run.begin, ready + run.end, uchar(1));
        written += run.end - run.begin;
    }
    // A frame asked for its tiles when it began; single reads ask here.
    if (!missing.empty() && !d->inFrame) {
        const std::lock_guard<std::mutex> locker(d->lock);
        for (const quint64 key : missing)
            d->enqueue(key, true);
    }
    if (written == count)
        return RowReady;
    ++d->incompleteRows;
    return written == 0 ? RowNotReady : RowPartial;
}
