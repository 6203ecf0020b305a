// SPDX-License-Identifier: BSD-3-Clause
// KLNImageTiledSource with a synthetic subclass whose tiles come late, out
// of order or not at all: what frames show meanwhile, the level a frame
// reads, the cache's bound, the requests a new frame or a gone widget
// drops, and deletion while the workers read.

#include "klnimage.h"
#include "klnimagedisplaymap_p.h"
#include "klnimagegeometry_p.h"
#include "klnimagetiledsource.h"
#include "tiledfixtures.h"

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// A picture whose uint16 sample at level pixel (x, y) of level l is
// 1000 * l + (x + 7 y) mod 1000, read tile by tile as the test lets it:
// each read waits until its tile is released (all are, while releaseAll is
// set), and tiles in failing fail.
class GatedSource : public KLNImageTiledSource
{
public:
    explicit GatedSource(const QVector<Level> &levels, int workers = 1)
    {
        setWorkerCount(workers);
        setLevels(levels, UInt16, 1);
    }
    ~GatedSource() override
    {
        // A subclass stops what its reads wait for, then the reads.
        releaseAll();
        stopReading();
    }
    static quint16 sample(int level, qint64 x, qint64 y)
    {
        return quint16(1000 * level + (x + 7 * y) % 1000);
    }
    static quint64 key(int level, int column, int row)
    {
        return (quint64(level) << 40) | (quint64(row) << 20) | quint64(column);
    }
    void release(int level, int column, int row)
    {
        std::unique_lock<std::mutex> locker(m_lock);
        m_released.insert(key(level, column, row));
        m_wake.notify_all();
    }
    void releaseAll()
    {
        std::unique_lock<std::mutex> locker(m_lock);
        m_all = true;
        m_wake.notify_all();
    }
    void fail(int level, int column, int row)
    {
        std::unique_lock<std::mutex> locker(m_lock);
        m_failing.insert(key(level, column, row));
    }
    void heal()
    {
        std::unique_lock<std::mutex> locker(m_lock);
        m_failing.clear();
    }
    // The tiles asked of readTile(), in order, and those being read now.
    QVector<quint64> reads() const
    {
        std::unique_lock<std::mutex> locker(m_lock);
        return m_reads;
    }
    int waiting() const { return m_waiting.load(); }

protected:
    bool readTile(const Tile &tile, void *samples, qsizetype bytesPerLine,
                  QString *error) override
    {
        const quint64 k = key(tile.level, tile.column, tile.row);
        {
            std::unique_lock<std::mutex> locker(m_lock);
            m_reads.append(k);
            ++m_waiting;
            while (!m_all && !m_released.contains(k))
                m_wake.wait(locker);
            --m_waiting;
            if (m_failing.contains(k)) {
                *error = QStringLiteral("tile %1,%2 is damaged").arg(tile.column).arg(tile.row);
                return false;
            }
        }
        for (int y = 0; y < tile.rect.height(); ++y) {
            auto *line = reinterpret_cast<quint16 *>(static_cast<uchar *>(samples)
                                                     + y * bytesPerLine);
            for (int x = 0; x < tile.rect.width(); ++x)
                line[x] = sample(tile.level, tile.rect.left() + x, tile.rect.top() + y);
        }
        return true;
    }

private:
    // The standard library's, which thread checkers see.
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    QSet<quint64> m_released;
    QSet<quint64> m_failing;
    QVector<quint64> m_reads;
    bool m_all = false;
    std::atomic<int> m_waiting{0};
};

using Level = KLNImageTiledSource::Level;

// The frame of widget as an image.
QImage frameOf(KLNImage &widget)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    widget.render(&image);
    return image;
}

// The grey a sample shows as with levels 0..4095.
QRgb greyOf(int v)
{
    const int d = qMin(255, int(v * (255.0 / 4095.0) + 0.5));
    return qRgb(d, d, d);
}

// Waits until the source has read every tile asked for.
void settle(const KLNImageTiledSource &source)
{
    QTRY_COMPARE(source.pendingTiles(), 0);
    QCoreApplication::processEvents();
}

// A widget of the picture's size at 1:1 at the top-left corner.
void show(KLNImage &widget, KLNImageSource &source, const QSize &size)
{
    widget.resize(size);
    widget.setCenterCoordinate(false);
    widget.setSource(&source);
    widget.setLevels(0, 4095);
}

} // namespace

class tst_KLNImageTiledSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tilesArriveLateAndOutOfOrder();
    void failedTileIsReportedOnce();
    void levelFollowsTheScale_data();
    void levelFollowsTheScale();
    void cacheBoundIsHeld();
    void staleRequestsAreDropped();
    void deletionWhileReading_data();
    void deletionWhileReading();
};

// Tiles that come one by one in reverse order: each frame shows what has
// come (partial rows included) and the placeholder elsewhere; a burst of
// tiles is announced with one regionChanged().
void tst_KLNImageTiledSource::tilesArriveLateAndOutOfOrder()
{
    // A worker for every tile, so that any may come first.
    GatedSource source({Level{QSize(64, 48), QSize(16, 16)}}, 12);
    KLNImage widget;
    show(widget, source, QSize(64, 48));
    QSignalSpy changed(&source, &KLNImageSource::regionChanged);
    QImage frame = frameOf(widget);
    QCOMPARE(frame.pixel(5, 5), KLNImageDisplay::placeholderColor);
    QCOMPARE(source.pendingTiles(), 12);

    QTRY_COMPARE(source.waiting(), 12);

    const auto shows = [&](const QImage &image, int column, int row) {
        const int x = column * 16 + 3;
        const int y = row * 16 + 5;
        return image.pixel(x, y) == greyOf(GatedSource::sample(0, x, y));
    };
    for (int row = 2; row >= 0; --row) {
        for (int column = 3; column >= 0; --column) {
            source.release(0, column, row);
            QTRY_VERIFY(shows(frameOf(widget), column, row));
        }
        // Rows of tiles still missing are partly ready and partly not.
        frame = frameOf(widget);
        if (row > 0) {
            QVERIFY(!shows(frame, 0, row - 1));
            QCOMPARE(frame.pixel(3, (row - 1) * 16), KLNImageDisplay::placeholderColor);
        }
    }
    settle(source);
    frame = frameOf(widget);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            QCOMPARE(frame.pixel(x, y), greyOf(GatedSource::sample(0, x, y)));

    // Tiles that come while the source's thread is busy: one announcement.
    GatedSource burst({Level{QSize(64, 48), QSize(16, 16)}}, 4);
    KLNImage second;
    show(second, burst, QSize(64, 48));
    frameOf(second);
    QSignalSpy announced(&burst, &KLNImageSource::regionChanged);
    burst.releaseAll();
    while (burst.pendingTiles() > 0)
        QThread::yieldCurrentThread();
    QCOMPARE(announced.count(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.at(0).at(0).toRect(), QRect(0, 0, 64, 48));
}

// A tile that cannot be read is reported once, with its place and the
// reason, shows the placeholder, and is read again only once invalidated.
void tst_KLNImageTiledSource::failedTileIsReportedOnce()
{
    GatedSource source({Level{QSize(40, 40), QSize(20, 20)}}, 2);
    source.fail(0, 1, 0);
    source.releaseAll();
    KLNImage widget;
    show(widget, source, QSize(40, 40));
    QSignalSpy failed(&source, &KLNImageTiledSource::tileFailed);
    frameOf(widget);
    settle(source);
    for (int i = 0; i < 3; ++i) {
        const QImage frame = frameOf(widget);
        QCOMPARE(frame.pixel(25, 5), KLNImageDisplay::placeholderColor);
        QCOMPARE(frame.pixel(5, 5), greyOf(GatedSource::sample(0, 5, 5)));
        settle(source);
    }
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toInt(), 0);
    QCOMPARE(failed.at(0).at(1).toRect(), QRect(20, 0, 20, 20));
    QCOMPARE(failed.at(0).at(2).toString(), QStringLiteral("tile 1,0 is damaged"));
    const int reads = source.reads().size();
    QCOMPARE(reads, 4);
    QVERIFY(widget.sampleAt(25, 5).isEmpty());
    settle(source);
    QCOMPARE(source.reads().size(), reads);

    source.heal();
    source.invalidate(QRect(30, 10, 1, 1));
    frameOf(widget);
    settle(source);
    QCOMPARE(frameOf(widget).pixel(25, 5), greyOf(GatedSource::sample(0, 25, 5)));
    QCOMPARE(failed.count(), 1);
}

void tst_KLNImageTiledSource::levelFollowsTheScale_data()
{
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<int>("level");
    // Levels of 1000 x 600 (tiles 64), 500 x 300 (tiles 50 x 40), 250 x 150
    // and a last one of 90 x 60, whose pixel spans 11.1 x 10 picture pixels.
    QTest::newRow("1:1") << 1 << 1 << 0;
    QTest::newRow("1:2") << 1 << 2 << 1;
    QTest::newRow("1:3") << 1 << 3 << 1;
    QTest::newRow("1:4") << 1 << 4 << 2;
    QTest::newRow("1:11") << 1 << 11 << 2;
    QTest::newRow("1:12") << 1 << 12 << 3;
    QTest::newRow("4:1") << 4 << 1 << 0;
    QTest::newRow("2:5") << 2 << 5 << 1;
}

// The frame reads the coarsest level whose pixel spans no more than its
// scale, and picture pixel (x, y) shows level pixel (x w_l / w, y h_l / h).
void tst_KLNImageTiledSource::levelFollowsTheScale()
{
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(int, level);
    const QVector<Level> levels = {Level{QSize(1000, 600), QSize(64, 64)},
                                   Level{QSize(500, 300), QSize(50, 40)},
                                   Level{QSize(250, 150), QSize(64, 64)},
                                   Level{QSize(90, 60), QSize(32, 32)}};
    GatedSource source(levels, 3);
    source.releaseAll();
    QCOMPARE(source.levelForScale(double(zoomOut) / zoomIn), level);
    QCOMPARE(source.pictureRect(1, QRect(50, 40, 50, 40)), QRect(100, 80, 100, 80));
    QCOMPARE(source.pictureRect(3, QRect(0, 0, 1, 1)), QRect(0, 0, 12, 10));

    KLNImage widget;
    show(widget, source, QSize(120, 90));
    widget.originX = 37;
    widget.originY = 11;
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    QImage frame;
    QVERIFY(paintUntilComplete(source, [&] { frame = frameOf(widget); }));
    const KLNImageGeometry::FrameGeometry g =
        KLNImageGeometry::frameGeometry(120, 90, 1000, 600, 37, 11, zoomIn, zoomOut);
    const QSize l = levels.at(level).size;
    for (int y = 0; y < g.frameHeight; ++y) {
        for (int x = 0; x < g.frameWidth; ++x) {
            const qint64 px = 37 + KLNImageGeometry::scaledSource(x, g.cropWidth, g.frameWidth);
            const qint64 py = 11 + KLNImageGeometry::scaledSource(y, g.cropHeight, g.frameHeight);
            const qint64 lx = qMin<qint64>(l.width() - 1, px * l.width() / 1000);
            const qint64 ly = qMin<qint64>(l.height() - 1, py * l.height() / 600);
            if (frame.pixel(x, y) != greyOf(GatedSource::sample(level, lx, ly)))
                QFAIL(qPrintable(QStringLiteral("frame pixel %1,%2").arg(x).arg(y)));
        }
    }
    // Single values come from the full picture.
    widget.sampleAt(40, 12);
    settle(source);
    QCOMPARE(widget.sampleAt(40, 12), QVector<double>{double(GatedSource::sample(0, 40, 12))});
}

// Frames across a picture many times the cache's size: the cache never
// holds more than its bound, a frame that needs more tiles than it holds
// completes within twice the bound, one that needs more still shows what
// fits without reading tiles over and over, and a smaller bound evicts at
// once.
void tst_KLNImageTiledSource::cacheBoundIsHeld()
{
    GatedSource source({Level{QSize(4000, 4000), QSize(32, 32)}}, 3);
    source.releaseAll();
    const qint64 tileBytes = 32 * 32 * 2;
    source.setCacheLimit(40 * tileBytes);
    KLNImage widget;
    show(widget, source, QSize(128, 128)); // 16 tiles, 25 where not aligned
    for (int step = 0; step < 12; ++step) {
        widget.originX = step * 150;
        widget.originY = step * 70;
        QVERIFY(paintUntilComplete(source, [&] { frameOf(widget); }));
        QVERIFY(source.cachedBytes() <= source.cacheLimit());
        QVERIFY(source.cachedBytes() > 0);
    }
    // 25 tiles a frame, 15 and then 10 held.
    source.setCacheLimit(15 * tileBytes);
    QVERIFY(source.cachedBytes() <= 15 * tileBytes);
    widget.originX = 2010;
    widget.originY = 2010;
    QVERIFY(paintUntilComplete(source, [&] { frameOf(widget); }));
    QVERIFY(source.cachedBytes() <= 30 * tileBytes);

    settle(source); // the tiles read ahead of the last frame
    source.setCacheLimit(10 * tileBytes);
    QVERIFY(source.cachedBytes() <= 10 * tileBytes);
    widget.originX = 1010;
    widget.originY = 3010;
    const int before = source.reads().size();
    for (int i = 0; i < 4; ++i) {
        frameOf(widget);
        settle(source);
        QVERIFY(source.cachedBytes() <= 20 * tileBytes);
    }
    // Each tile asked for once at most: the frame shows the 20 that fit.
    QVERIFY(source.reads().size() - before <= 25);
    const QImage frame = frameOf(widget);
    int shown = 0;
    for (int y = 0; y < 128; y += 32)
        for (int x = 0; x < 128; x += 32)
            shown += frame.pixel(x + 20, y + 20) != KLNImageDisplay::placeholderColor;
    QVERIFY(shown > 0);
}

// A new frame drops the requests of the last one that were not read yet,
// the frame's own tiles come before those read ahead, and a widget that
// goes away drops its requests.
void tst_KLNImageTiledSource::staleRequestsAreDropped()
{
    GatedSource source({Level{QSize(1000, 1000), QSize(50, 50)}}, 1);
    auto widget = std::make_unique<KLNImage>();
    show(*widget, source, QSize(150, 100));
    frameOf(*widget); // 3 x 2 tiles from (0, 0), the one nearest the centre being read
    QTRY_COMPARE(source.waiting(), 1);
    widget->originX = 500;
    widget->originY = 500;
    frameOf(*widget); // 3 x 2 tiles from (10, 10), and the ring of 14 around them
    QCOMPARE(source.pendingTiles(), 1 + 6 + 14);
    source.releaseAll();
    settle(source);
    const QVector<quint64> reads = source.reads();
    QCOMPARE(reads.size(), 1 + 6 + 14);
    QCOMPARE(reads.first(), GatedSource::key(0, 1, 0));
    for (int i = 1; i < reads.size(); ++i) {
        const int column = int(reads.at(i) & 0xfffff);
        const int row = int((reads.at(i) >> 20) & 0xfffff);
        const bool inFrame = column >= 10 && column <= 12 && row >= 10 && row <= 11;
        const bool inRing = column >= 9 && column <= 13 && row >= 9 && row <= 12;
        QVERIFY(i <= 6 ? inFrame : inRing && !inFrame);
    }

    // Gone widgets leave nothing to read.
    GatedSource gated({Level{QSize(1000, 1000), QSize(50, 50)}}, 1);
    show(*widget, gated, QSize(300, 300));
    frameOf(*widget);
    QTRY_COMPARE(gated.waiting(), 1);
    QVERIFY(gated.pendingTiles() > 10);
    widget.reset();
    gated.releaseAll();
    settle(gated);
    QCOMPARE(gated.reads().size(), 1);
}

void tst_KLNImageTiledSource::deletionWhileReading_data()
{
    QTest::addColumn<bool>("widgetFirst");
    QTest::newRow("source deleted while shown") << false;
    QTest::newRow("widget deleted, then source") << true;
}

// Deleting a source while its workers read and tiles wait to be announced
// is safe, with the widget still showing it or gone.
void tst_KLNImageTiledSource::deletionWhileReading()
{
    QFETCH(bool, widgetFirst);
    for (int round = 0; round < 20; ++round) {
        auto source = std::make_unique<GatedSource>(
            QVector<Level>{Level{QSize(512, 512), QSize(16, 16)}}, 4);
        auto widget = std::make_unique<KLNImage>();
        show(*widget, *source, QSize(256, 256));
        frameOf(*widget);
        QTRY_COMPARE(source->waiting(), 4);
        // Some tiles read and waiting to be announced, others being read.
        for (int column = 0; column < 4; ++column)
            source->release(0, column, round % 8);
        if (widgetFirst)
            widget.reset();
        source.reset();
        QCoreApplication::processEvents();
        if (widget)
            frameOf(*widget);
        QCOMPARE(widget ? widget->source() : nullptr, nullptr);
    }
}

QTEST_MAIN(tst_KLNImageTiledSource)
#include "tst_klnimagetiledsource.moc"
