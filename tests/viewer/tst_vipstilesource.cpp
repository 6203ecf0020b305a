// SPDX-License-Identifier: BSD-3-Clause
#include "vipsfixtures.h"

#include "vipspicture.h"
#include "vipstilesource.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using VipsFixtures::samplesOf;

// Writes small image files into a temporary directory, opens them as pictures and reads their rows
// through a VipsTileSource, checking the status, the samples and the cache sizes that come back. A
// first read finds nothing decoded and asks for the tiles; a worker decodes them, and
// regionChanged says which part to read again. That announcement needs a running event loop, so
// the tests wait with the QTRY_ macros, which process events between attempts. Data functions
// supply the rows for the test of the same name, and the tests share one directory, so their file
// names must not clash by accident.
class tst_VipsTileSource : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void notReadyThenReady_data();
    void notReadyThenReady();
    void partialAcrossATileEdge_data();
    void partialAcrossATileEdge();
    void levelFromTheFrameScale_data();
    void levelFromTheFrameScale();
    void droppedTilesAreAskedForAgain();
    void aFrameLargerThanTheCacheCompletes();
    void deletedWhileTheWorkerDecodes();

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // Returns null when the picture does not open, so callers check the result before building a
    // source on it. A small cacheBytes lets a test force tiles out of the cache.
    std::shared_ptr<VipsPicture> open(const QString &path, qint64 cacheBytes
                                                           = VipsPicture::defaultCacheBytes);
    QTemporaryDir m_dir;
};

namespace {

// Covers first up to but not including end: 250 and 262 give the twelve columns 250 to 261. The
// step must be positive, or the loop would not end.
std::vector<int> columnsFrom(int first, int end, int step = 1)
{
    std::vector<int> columns;
    for (int x = first; x < end; x += step)
        columns.push_back(x);
    return columns;
}

// Reads row y as a widget does: again each time the source says part of it
// changed, until it is ready; the samples and the status of the last read.
struct RowReader
{
    // Held by reference, so the source must outlive the reader.
    const VipsTileSource &source;
    // Declared before the two buffers because members are initialised in this order and both
    // buffers take their length from it; the constructor's argument has been moved from by then.
    std::vector<int> columns;
    // Interleaved samples, sized as columns times channels times bytes per sample: two columns of
    // uint16 RGBA take 2 * 4 * 2 = 16 bytes.
    QByteArray samples;
    // One flag per column, not per sample, saying whether that column's samples were filled in.
    std::vector<uchar> ready;

    RowReader(const VipsTileSource &tiles, std::vector<int> asked)
        : source(tiles)
        , columns(std::move(asked))
        , samples(int(columns.size()) * tiles.channelCount()
                      * KLNImageSource::sampleSize(tiles.sampleType()),
                  '\0')
        , ready(columns.size(), 0)
    {
    }
    // Reuses the same buffers, so a later read overwrites what an earlier one left.
    KLNImageSource::RowStatus read(int y)
    {
        return source.readRow(y, columns.data(), int(columns.size()), samples.data(),
                              ready.data());
    }
};

} // namespace

// Qt Test runs this before the other slots, and a failure here skips them, since they all write
// into the directory.
void tst_VipsTileSource::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// The failure is logged here and left to the caller to check, because QVERIFY returns without a
// value and so cannot be used in a function that returns a pointer.
std::shared_ptr<VipsPicture> tst_VipsTileSource::open(const QString &path, qint64 cacheBytes)
{
    auto picture = std::make_shared<VipsPicture>(VipsPicture::defaultMaxMegapixels, cacheBytes);
    if (!picture->open(path))
        qWarning() << picture->errorString();
    return picture->isOpen() ? picture : nullptr;
}

// The samples are what goes into the file and "shown" is what the source must hand out; they
// differ in the last two rows, where the channel count differs from the band count.
void tst_VipsTileSource::notReadyThenReady_data()
{
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<int>("bands");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<QString>("suffix");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Two pixels each, handed over as they are stored.
    const auto same = [](const char *name, const QByteArray &samples, int bands,
                         VipsBandFormat format, const QString &suffix = QStringLiteral(".tif")) {
        QTest::newRow(name) << samples << bands << int(format) << bands << samples << suffix;
    };
    same("uint8 grey", samplesOf<quint8>({1, 250}), 1, VIPS_FORMAT_UCHAR);
    same("int8", samplesOf<qint8>({-128, 127}), 1, VIPS_FORMAT_CHAR);
    same("uint16", samplesOf<quint16>({0, 65535}), 1, VIPS_FORMAT_USHORT);
    same("int16", samplesOf<qint16>({-22704, 3}), 1, VIPS_FORMAT_SHORT);
    // 4000000000 is above the int32 maximum of 2147483647, so reading it as signed would show up
    // as a different type or value.
    same("uint32", samplesOf<quint32>({4000000000u, 7}), 1, VIPS_FORMAT_UINT);
    same("int32", samplesOf<qint32>({-2000000000, 5}), 1, VIPS_FORMAT_INT);
    same("float32 with NaN and inf", samplesOf<float>({float(nan), float(-inf)}), 1, VIPS_FORMAT_FLOAT);
    // libvips writes no float64 TIFF.
    same("float64 FITS", samplesOf<double>({-2.5e-300, 1e300}), 1, VIPS_FORMAT_DOUBLE,
         QStringLiteral(".fits"));
    same("uint8 RGB", samplesOf<quint8>({1, 2, 3, 10, 20, 30}), 3, VIPS_FORMAT_UCHAR);
    same("uint16 RGBA", samplesOf<quint16>({0, 1, 2, 3, 65535, 4, 32768, 16384}), 4,
         VIPS_FORMAT_USHORT);
    // The grey value is repeated for red, green and blue and the alpha goes last: (100, 65535)
    // becomes (100, 100, 100, 65535).
    QTest::newRow("grey and alpha as RGBA")
        << samplesOf<quint16>({100, 65535, 200, 0}) << 2 << int(VIPS_FORMAT_USHORT) << 4
        << samplesOf<quint16>({100, 100, 100, 65535, 200, 200, 200, 0}) << ".tif";
    // Bands 4 and 5 are left out, so the second pixel starts at sample 6, not at 4.
    QTest::newRow("five channels as their first three")
        << samplesOf<quint8>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) << 5 << int(VIPS_FORMAT_UCHAR) << 3
        << samplesOf<quint8>({1, 2, 3, 6, 7, 8}) << ".tif";
}

void tst_VipsTileSource::notReadyThenReady()
{
    QFETCH(QByteArray, samples);
    QFETCH(int, bands);
    QFETCH(int, format);
    QFETCH(int, channels);
    QFETCH(QByteArray, shown);
    QFETCH(QString, suffix);

    const QString path = file(QTest::currentDataTag() + suffix);
    // The tile option belongs to the TIFF writer, so the FITS row is written without options.
    const bool tiff = suffix == QLatin1String(".tif");
    QVERIFY(VipsFixtures::write(path, samples, 2, 1, bands, VipsBandFormat(format),
                                tiff ? "[tile]" : ""));
    const std::shared_ptr<VipsPicture> picture = open(path);
    QVERIFY(picture);
    VipsTileSource source(picture, path);
    QCOMPARE(source.size(), QSize(2, 1));
    QCOMPARE(source.channelCount(), channels);
    QCOMPARE(int(source.sampleType()), int(picture->info().sampleType));

    // Connected before the first read, so that no announcement can be missed.
    QSignalSpy changed(&source, &KLNImageSource::regionChanged);
    RowReader row(source, {0, 1});
    QCOMPARE(row.read(0), KLNImageSource::RowNotReady);
    QCOMPARE(source.incompleteRows(), qint64(1));
    QTRY_VERIFY(!changed.isEmpty());
    QVERIFY(changed.first().first().toRect().contains(QRect(0, 0, 2, 1)));
    QCOMPARE(row.read(0), KLNImageSource::RowReady);
    // Compared as bytes, which also works for the NaN row, as a NaN is not equal to itself as a
    // number.
    QCOMPARE(row.samples, shown);
    QCOMPARE(source.pendingTiles(), 0);
}

void tst_VipsTileSource::partialAcrossATileEdge_data()
{
    QTest::addColumn<int>("cachedTile");
    QTest::newRow("left tile decoded") << 0;
    QTest::newRow("right tile decoded") << 1;
}

void tst_VipsTileSource::partialAcrossATileEdge()
{
    // Chooses which side of the edge is decoded beforehand: 0 reads columns 0 to 3 first, 1 reads
    // columns 256 to 259.
    QFETCH(int, cachedTile);

    // 300 x 2, so that columns 256 and on lie in a second tile; x * 3 + y.
    const int width = 300;
    QByteArray samples;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < width; ++x)
            samples += samplesOf<quint16>({quint16(x * 3 + y)});
    const QString path = file(QStringLiteral("edge%1.tif").arg(cachedTile));
    QVERIFY(VipsFixtures::write(path, samples, width, 2, 1, VIPS_FORMAT_USHORT,
                                "[tile,tile-width=256,tile-height=256]"));
    const std::shared_ptr<VipsPicture> picture = open(path);
    QVERIFY(picture);
    VipsTileSource source(picture, path);
    // The source holds one of the two tiles.
    RowReader held(source, columnsFrom(cachedTile * 256, cachedTile * 256 + 4));
    QTRY_COMPARE(held.read(1), KLNImageSource::RowReady);

    RowReader row(source, columnsFrom(250, 262));
    // Columns 250 to 255 lie in tile 0 and 256 to 261 in tile 1, so exactly six of the twelve can
    // be filled. This read also asks for the missing tile, which the wait below relies on.
    QCOMPARE(row.read(1), KLNImageSource::RowPartial);
    // Stays valid over the later reads, because they write into the same unshared buffer without
    // resizing it.
    const auto *values = reinterpret_cast<const quint16 *>(row.samples.constData());
    for (size_t i = 0; i < row.columns.size(); ++i) {
        const int x = row.columns[i];
        const bool inCachedTile = x / 256 == cachedTile;
        QCOMPARE(int(row.ready[i]), inCachedTile ? 1 : 0);
        // Samples of columns that are not ready are not compared. In row 1, column 250 holds 250 *
        // 3 + 1 = 751.
        if (inCachedTile)
            QCOMPARE(int(values[i]), x * 3 + 1);
    }
    QTRY_COMPARE(row.read(1), KLNImageSource::RowReady);
    for (size_t i = 0; i < row.columns.size(); ++i)
        QCOMPARE(int(values[i]), row.columns[i] * 3 + 1);
}

void tst_VipsTileSource::levelFromTheFrameScale_data()
{
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("level");

    // Levels 1100 x 700, 550 x 350, 275 x 175, 137 x 87: pixels of 1, 2, 4
    // and a little over 8 picture pixels.
    QTest::newRow("1:1") << 1.0 << 0;
    QTest::newRow("between 1 and 2") << 1.5 << 0;
    QTest::newRow("2") << 2.0 << 1;
    QTest::newRow("3") << 3.0 << 1;
    QTest::newRow("4") << 4.0 << 2;
    // 1100 / 137 is about 8.03, so a step of 8 is still finer than the smallest level's pixel and
    // stays on level 2.
    QTest::newRow("8, under the smallest level's pixel") << 8.0 << 2;
    QTest::newRow("9") << 9.0 << 3;
    QTest::newRow("far out") << 500.0 << 3;
}

void tst_VipsTileSource::levelFromTheFrameScale()
{
    QFETCH(double, step);
    QFETCH(int, level);

    // All the data rows share this file; the first to run writes it.
    const QString path = file(QStringLiteral("pyramid.tif"));
    if (!QFileInfo::exists(path))
        QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(1100, 700), 1100, 700, 1,
                                    VIPS_FORMAT_UCHAR, "[tile,pyramid,tile-width=256,tile-height=256]"));
    const std::shared_ptr<VipsPicture> picture = open(path);
    QVERIFY(picture);
    QCOMPARE(picture->info().levels,
             QVector<QSize>({{1100, 700}, {550, 350}, {275, 175}, {137, 87}}));
    VipsTileSource source(picture, path);
    QCOMPARE(source.levelForScale(step), level);

    // A frame of that scale reads level pixel (x * w_l / w, y * h_l / h)
    // for the columns step apart (rounded down): the level's own samples,
    // which are not the picture's.
    source.beginFrame(QRect(0, 0, 1100, 700), step);
    std::vector<int> columns;
    // With a step of 1.5 the columns are 0, 1, 3, 4, 6 and so on; with 500 they are 0, 500 and
    // 1000.
    for (int i = 0; i * step < 1100; ++i)
        columns.push_back(int(i * step));
    const QSize levelSize = picture->info().levels.at(level);
    // The expected samples come straight from the picture, without going through the source under
    // test.
    const SamplePlane plane = picture->readRegion(QRect(QPoint(0, 0), levelSize), level);
    QVERIFY(!plane.isNull());
    for (int y : {0, 333, 699}) {
        RowReader row(source, columns);
        QTRY_COMPARE(row.read(y), KLNImageSource::RowReady);
        // At level 3, row 333 maps to 333 * 87 / 700 = 41 and the last row, 699, to 86, the
        // level's last row.
        const int levelRow = std::min(levelSize.height() - 1, y * levelSize.height() / 700);
        for (size_t i = 0; i < columns.size(); ++i) {
            const int levelColumn =
                std::min(levelSize.width() - 1, columns[i] * levelSize.width() / 1100);
            // One channel of one byte makes the column index the byte index. The cast to quint8
            // keeps values above 127 from turning negative where char is signed.
            QCOMPARE(int(quint8(row.samples.at(int(i)))),
                     int(plane.value(levelColumn, levelRow, 0)));
        }
    }
    source.endFrame();
}

void tst_VipsTileSource::droppedTilesAreAskedForAgain()
{
    // One row of 40 tiles, and a cache for 48 full tiles: the worker's
    // queue holds 24, so that asking for all 40 at once drops 16.
    const int tiles = 40;
    const QString path = file(QStringLiteral("wide.tif"));
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(tiles * 256, 1), tiles * 256, 1, 1,
                                VIPS_FORMAT_UCHAR, "[tile]"));
    const std::shared_ptr<VipsPicture> picture = open(path, 48 * 256 * 256);
    QVERIFY(picture);
    VipsTileSource source(picture, path);
    RowReader whole(source, columnsFrom(0, tiles * 256));
    // Touches all 40 tiles in one call, which overfills the queue.
    QCOMPARE(whole.read(0), KLNImageSource::RowNotReady);

    // Like a widget, each tile's columns are read again only once the
    // source says they changed.
    std::vector<bool> toRead(size_t(tiles), false);
    std::vector<bool> ready(size_t(tiles), false);
    // One region may span several tiles, so every tile it touches is marked.
    connect(&source, &KLNImageSource::regionChanged, this, [&toRead](const QRect &region) {
        for (int t = 0; t < int(toRead.size()); ++t)
            if (region.intersects(QRect(t * 256, 0, 256, 1)))
                toRead[size_t(t)] = true;
    });
    const auto everyTileReady = [&] {
        for (int t = 0; t < tiles; ++t) {
            if (!toRead[size_t(t)])
                continue;
            // Cleared before the read, so that an announcement arriving afterwards sets it again
            // and is not lost.
            toRead[size_t(t)] = false;
            RowReader part(source, columnsFrom(t * 256, t * 256 + 256));
            // May go back to false when a tile announced again is no longer held, so the final
            // check needs all 40 ready at once.
            ready[size_t(t)] = part.read(0) == KLNImageSource::RowReady;
        }
        return std::all_of(ready.begin(), ready.end(), [](bool b) { return b; });
    };
    QTRY_VERIFY(everyTileReady());
}

void tst_VipsTileSource::aFrameLargerThanTheCacheCompletes()
{
    // A frame of 4 x 2 tiles of 64 KiB, a cache for 5: as the last tiles
    // come, the cache alone would evict the first ones again, for ever.
    const QString path = file(QStringLiteral("eight.tif"));
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(4 * 256, 2 * 256), 4 * 256, 2 * 256,
                                1, VIPS_FORMAT_UCHAR, "[tile]"));
    // The frame needs 8 * 65536 = 524288 bytes, while this cache holds 327680.
    const std::shared_ptr<VipsPicture> picture = open(path, 5 * 256 * 256);
    QVERIFY(picture);
    VipsTileSource source(picture, path);
    RowReader row(source, columnsFrom(0, 4 * 256));
    // One frame of a row in each row of tiles, painted again while tiles
    // come.
    const auto frameComplete = [&] {
        source.beginFrame(QRect(0, 0, 4 * 256, 2 * 256), 1.0);
        // Both rows are read before the results are combined; joining the calls with && would skip
        // the lower row, and its tiles would not be asked for, while the upper one is incomplete.
        const bool top = row.read(0) == KLNImageSource::RowReady;
        // 300 / 256 is 1, so this row lies in the second row of tiles.
        const bool bottom = row.read(300) == KLNImageSource::RowReady;
        source.endFrame();
        return top && bottom;
    };
    // The first frame asks for the tiles; the source's workers may read
    // them all before its rows are read, so it may complete at once.
    frameComplete();
    QTRY_VERIFY(frameComplete());
    QVERIFY(picture->cachedBytes() <= 5 * 256 * 256);
    // The source's own limit is twice the picture's cache, 655360 bytes, which leaves room for the
    // whole frame of 524288.
    QVERIFY(source.cachedBytes() <= 2 * 5 * 256 * 256);
}

void tst_VipsTileSource::deletedWhileTheWorkerDecodes()
{
    // 16 x 8 of the source's tiles, deflated.
    const int width = 4096;
    const int height = 2048;
    // Left uninitialised because the loop below fills every sample; the values wrap at 65536.
    QByteArray samples(width * height * 2, Qt::Uninitialized);
    auto *values = reinterpret_cast<quint16 *>(samples.data());
    for (int i = 0; i < width * height; ++i)
        values[i] = quint16(i * 7);
    const QString path = file(QStringLiteral("busy.tif"));
    QVERIFY(VipsFixtures::write(path, samples, width, height, 1, VIPS_FORMAT_USHORT,
                                "[tile,tile-width=128,tile-height=128,compression=deflate]"));
    const std::shared_ptr<VipsPicture> picture = open(path);
    QVERIFY(picture);
    // Held by pointer so that the test can destroy the source midway while the picture lives on.
    auto source = std::make_unique<VipsTileSource>(picture, path);
    int announced = 0;
    // Outlives the source, so a call still queued for it would be delivered and counted after the
    // deletion.
    QObject receiver;
    connect(source.get(), &KLNImageSource::regionChanged, &receiver, [&announced] { ++announced; });
    RowReader row(*source, columnsFrom(0, width));
    // Eight rows, 256 apart, each in another row of 16 tiles, give the worker plenty to do.
    for (int y = 0; y < height; y += 256)
        QCOMPARE(row.read(y), KLNImageSource::RowNotReady);
    const int asked = source->pendingTiles();
    QVERIFY(asked > 0);
    QVERIFY(source->readsThroughLibrary());
    // Waits for the first decoded tile, so that the deletion comes after decoding has begun.
    QTRY_VERIFY(source->cachedBytes() > 0);

    source.reset();
    // Nothing the worker announced before it stopped reaches anyone now,
    // and nothing more is decoded.
    const int announcedAtDeletion = announced;
    const qint64 cached = picture->cachedBytes();
    // Delivers whatever is still queued, so that a late announcement would show in the count.
    QCoreApplication::processEvents();
    QCOMPARE(announced, announcedAtDeletion);
    QCOMPARE(picture->cachedBytes(), cached);
    // The picture, shared, reads on.
    QVERIFY(!picture->readTile(0, 1, 1).isNull());
}

// Supplies main with an application object, which the queued signals need. The moc include follows
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(tst_VipsTileSource)
#include "tst_vipstilesource.moc"
