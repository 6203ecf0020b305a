// SPDX-License-Identifier: BSD-3-Clause
// KLNImageVipsSource over files libvips writes at test time: a pyramidal
// TIFF's levels and what a frame shows from each, pages and channels, and
// the files it refuses.

#include "vipsfixtures.h"

#include "klnimage.h"
#include "klnimagevipssource.h"
#include "tiledfixtures.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>

namespace {

// A subclass that hands its tiles out as the widget's workers read them.
class TileReader : public KLNImageVipsSource
{
public:
    using KLNImageVipsSource::readTile;
};

// The grey of a uint8 sample with levels 0..255.
QRgb greyOf(int v)
{
    return qRgb(v, v, v);
}

// Sample (x, y) of level (a sub-image) of a TIFF, read by libvips itself.
int levelSample(const QString &path, int level, int x, int y)
{
    VipsImage *image = nullptr;
    const QByteArray file = QFile::encodeName(path);
    if (level == 0 ? vips_tiffload(file.constData(), &image, nullptr)
                   : vips_tiffload(file.constData(), &image, "subifd", level - 1, nullptr))
        return -1;
    double *values = nullptr;
    int count = 0;
    const int failed = vips_getpoint(image, &values, &count, x, y, nullptr);
    const int value = failed || count < 1 ? -1 : int(values[0]);
    g_free(values);
    g_object_unref(image);
    return value;
}

} // namespace

class tst_KLNImageVipsSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void pyramidLevelsShow_data();
    void pyramidLevelsShow();
    void pagesAndChannels();
    void jpeg2000ResolutionLevels();
    void refusedFiles_data();
    void refusedFiles();
    void tilesEqualLibvipsPixels();
    void truncatedFileToldOncePerTile();

private:
    QTemporaryDir m_dir;
};

void tst_KLNImageVipsSource::pyramidLevelsShow_data()
{
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<int>("level");
    QTest::newRow("1:1, the full picture") << 1 << 0;
    QTest::newRow("1:2, the first reduced level") << 2 << 1;
    QTest::newRow("1:5") << 5 << 2;
    QTest::newRow("1:16, the smallest") << 16 << 3;
}

// The file's reduced levels are the source's, and a frame shows the level
// its scale picks, pixel (x w_l / w, y h_l / h) for picture pixel (x, y).
void tst_KLNImageVipsSource::pyramidLevelsShow()
{
    QFETCH(int, zoomOut);
    QFETCH(int, level);
    const QString path = m_dir.filePath(QStringLiteral("pyramid.tif"));
    if (!QFile::exists(path))
        QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(1100, 700), 1100, 700, 1,
                                    VIPS_FORMAT_UCHAR,
                                    "[tile,pyramid,subifd,tile-width=256,tile-height=256]"));
    KLNImageVipsSource source;
    QVERIFY2(source.open(path), qPrintable(source.errorString()));
    QCOMPARE(source.loader(), QStringLiteral("tiffload"));
    QCOMPARE(source.size(), QSize(1100, 700));
    QCOMPARE(source.sampleType(), KLNImageSource::UInt8);
    const QVector<KLNImageTiledSource::Level> levels = source.levels();
    QCOMPARE(levels.size(), 4);
    QCOMPARE(levels.at(1).size, QSize(550, 350));
    QCOMPARE(levels.at(3).size, QSize(137, 87));

    KLNImage widget;
    widget.resize(200, 150);
    widget.setCenterCoordinate(false);
    widget.setSource(&source);
    widget.setLevels(0, 255);
    widget.setZoomOut(zoomOut);
    widget.originX = 100;
    widget.originY = 30;
    QImage frame(widget.size(), QImage::Format_RGB32);
    QVERIFY(paintUntilComplete(source, [&] { widget.render(&frame); }));
    const QSize l = levels.at(level).size;
    // The frame rule: frame pixel d of a crop of c shown in f pixels shows
    // crop pixel ceil((d + 1/2) c / f) - 1.
    const auto shown = [](int d, int c, int f) {
        return int((qint64(2 * d + 1) * c + 2 * f - 1) / (2 * f)) - 1;
    };
    const int cw = qMin(200 * zoomOut, 1100 - 100) / zoomOut * zoomOut;
    const int ch = qMin(150 * zoomOut, 700 - 30) / zoomOut * zoomOut;
    for (const QPoint &at : {QPoint(0, 0), QPoint(17, 9), QPoint(150, 100), QPoint(63, 21)}) {
        if (at.x() >= cw / zoomOut || at.y() >= ch / zoomOut)
            continue;
        const int px = 100 + shown(at.x(), cw, cw / zoomOut);
        const int py = 30 + shown(at.y(), ch, ch / zoomOut);
        const int lx = qMin(l.width() - 1, px * l.width() / 1100);
        const int ly = qMin(l.height() - 1, py * l.height() / 700);
        QCOMPARE(frame.pixel(at), greyOf(levelSample(path, level, lx, ly)));
    }
}

// Pages that do not halve are pages: any of them opens; grey and alpha
// show as RGBA, five channels as their first three.
void tst_KLNImageVipsSource::pagesAndChannels()
{
    const QString pages = m_dir.filePath(QStringLiteral("pages.tif"));
    QByteArray samples = VipsFixtures::ramp(40, 30);
    samples += QByteArray(40 * 30, char(200));
    QVERIFY(VipsFixtures::write(pages, samples, 40, 60, 1, VIPS_FORMAT_UCHAR, "", 30));
    KLNImageVipsSource second;
    QVERIFY2(second.open(pages, 1), qPrintable(second.errorString()));
    QCOMPARE(second.pageCount(), 2);
    QCOMPARE(second.page(), 1);
    QCOMPARE(second.size(), QSize(40, 30));
    second.valuesAt(3, 4);
    QTRY_COMPARE(second.valuesAt(3, 4), QVector<double>{200.0});
    KLNImageVipsSource first;
    QVERIFY(first.open(pages));
    first.valuesAt(3, 4);
    QTRY_COMPARE(first.valuesAt(3, 4), QVector<double>{7.0});
    QVERIFY(!first.open(pages, 1)); // one file a source

    const QString grey = m_dir.filePath(QStringLiteral("grey-alpha.tif"));
    QVERIFY(VipsFixtures::write(grey, VipsFixtures::samplesOf<quint16>({100, 65535, 200, 0}), 2,
                                1, 2, VIPS_FORMAT_USHORT));
    KLNImageVipsSource alpha;
    QVERIFY(alpha.open(grey));
    QCOMPARE(alpha.fileChannels(), 2);
    QCOMPARE(alpha.channelCount(), 4);
    QCOMPARE(alpha.sampleType(), KLNImageSource::UInt16);
    alpha.valuesAt(1, 0);
    QTRY_COMPARE(alpha.valuesAt(1, 0), QVector<double>({200, 200, 200, 0}));
}

// What libvips counts as a JPEG 2000 file's pages are its resolution
// levels: one page, a pyramid, whose reduced level reads as libvips reads
// it.
void tst_KLNImageVipsSource::jpeg2000ResolutionLevels()
{
    const QString path = m_dir.filePath(QStringLiteral("levels.jp2"));
    if (!VipsFixtures::write(path, VipsFixtures::ramp(1100, 700), 1100, 700, 1, VIPS_FORMAT_UCHAR,
                             "[lossless]"))
        QSKIP("this libvips writes no JPEG 2000");
    KLNImageVipsSource source;
    QVERIFY2(source.open(path), qPrintable(source.errorString()));
    QCOMPARE(source.loader(), QStringLiteral("jp2kload"));
    QCOMPARE(source.pageCount(), 1);
    const QVector<KLNImageTiledSource::Level> levels = source.levels();
    QVERIFY(levels.size() > 1);
    QCOMPARE(levels.at(1).size, QSize(550, 350));
    KLNImageVipsSource second;
    QVERIFY(!second.open(path, 1));
    QVERIFY2(second.errorString().contains(QLatin1String("no page 1")),
             qPrintable(second.errorString()));

    KLNImage widget;
    widget.resize(275, 175);
    widget.setCenterCoordinate(false);
    widget.setSource(&source);
    widget.setLevels(0, 255);
    widget.setZoomOut(4);
    QImage frame(widget.size(), QImage::Format_RGB32);
    QVERIFY(paintUntilComplete(source, [&] { widget.render(&frame); }));
    VipsImage *image = nullptr;
    QVERIFY(vips_jp2kload(QFile::encodeName(path).constData(), &image, "page", 2, nullptr) == 0);
    double *values = nullptr;
    int count = 0;
    // Frame pixel (10, 20) shows picture pixel (41, 81): level 2's (10, 20).
    QVERIFY(vips_getpoint(image, &values, &count, 10, 20, nullptr) == 0);
    const int expected = int(values[0]);
    g_free(values);
    g_object_unref(image);
    QCOMPARE(frame.pixel(10, 20), greyOf(expected));
}

void tst_KLNImageVipsSource::refusedFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("page");
    QTest::newRow("missing") << "missing.tif" << QByteArray() << 0;
    QTest::newRow("no picture") << "text.tif" << QByteArray("just words\n") << 0;
    QTest::newRow("no such page") << "one-page.tif" << QByteArray() << 3;
    // A loader would wait on a FIFO for ever for a writer.
    QTest::newRow("a FIFO") << "fifo.tif" << QByteArray() << 0;
    QTest::newRow("a folder") << "folder.tif" << QByteArray() << 0;
}

// Files and pages it cannot show are refused, the file named in the reason.
void tst_KLNImageVipsSource::refusedFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    QFETCH(int, page);
    const QString path = m_dir.filePath(name);
    if (!contents.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    } else if (name == QLatin1String("one-page.tif")) {
        QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(8, 8), 8, 8, 1, VIPS_FORMAT_UCHAR));
    } else if (name == QLatin1String("fifo.tif")) {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (name == QLatin1String("folder.tif")) {
        QVERIFY(QDir(m_dir.path()).mkdir(name));
    }
    KLNImageVipsSource source;
    QVERIFY(!source.open(path, page));
    QVERIFY(!source.isOpen());
    QVERIFY2(source.errorString().startsWith(path), qPrintable(source.errorString()));
    QVERIFY(source.size().isEmpty());
}

// Every tile of every level, read as a worker reads it, holds libvips's
// own samples of that level: uint16, three channels, tiles cut at the
// right and bottom edges.
void tst_KLNImageVipsSource::tilesEqualLibvipsPixels()
{
    const int width = 600;
    const int height = 290;
    QByteArray samples(width * height * 3 * 2, Qt::Uninitialized);
    auto *values = reinterpret_cast<quint16 *>(samples.data());
    for (int i = 0; i < width * height * 3; ++i)
        values[i] = quint16((i * 2654435761u) >> 16);
    const QString path = m_dir.filePath(QStringLiteral("rgb16.tif"));
    QVERIFY(VipsFixtures::write(path, samples, width, height, 3, VIPS_FORMAT_USHORT,
                                "[tile,pyramid,subifd,tile-width=128,tile-height=128]"));
    TileReader source;
    QVERIFY2(source.open(path), qPrintable(source.errorString()));
    QCOMPARE(source.channelCount(), 3);
    QCOMPARE(source.sampleType(), KLNImageSource::UInt16);
    const QVector<KLNImageTiledSource::Level> levels = source.levels();
    QVERIFY(levels.size() >= 3);
    for (int level = 0; level < levels.size(); ++level) {
        VipsImage *image = nullptr;
        const QByteArray file = QFile::encodeName(path);
        QVERIFY(level == 0 ? vips_tiffload(file.constData(), &image, nullptr) == 0
                           : vips_tiffload(file.constData(), &image, "subifd", level - 1,
                                           nullptr) == 0);
        size_t bytes = 0;
        auto *own = static_cast<quint16 *>(vips_image_write_to_memory(image, &bytes));
        g_object_unref(image);
        QVERIFY(own);
        const QSize size = levels.at(level).size;
        const QSize tileSize = levels.at(level).tileSize;
        for (int row = 0; row * tileSize.height() < size.height(); ++row) {
            for (int column = 0; column * tileSize.width() < size.width(); ++column) {
                KLNImageTiledSource::Tile tile;
                tile.level = level;
                tile.column = column;
                tile.row = row;
                tile.rect = QRect(QPoint(column * tileSize.width(), row * tileSize.height()),
                                  tileSize)
                                .intersected(QRect(QPoint(0, 0), size));
                const qsizetype line = tile.rect.width() * 3 * 2 + 6;
                QByteArray read(line * tile.rect.height(), '\0');
                QString error;
                QVERIFY2(source.readTile(tile, read.data(), line, &error), qPrintable(error));
                for (int y = 0; y < tile.rect.height(); ++y) {
                    const quint16 *expected =
                        own + (size_t(tile.rect.y() + y) * size.width() + tile.rect.x()) * 3;
                    QVERIFY(std::memcmp(read.constData() + y * line, expected,
                                        size_t(tile.rect.width()) * 3 * 2)
                            == 0);
                }
            }
        }
        g_free(own);
    }
}

// A file cut short opens from its header; the tiles past the cut fail, each
// told once with the tile that failed and libvips's reason, however often
// frames show them, while the tiles before the cut show.
void tst_KLNImageVipsSource::truncatedFileToldOncePerTile()
{
    const QString whole = m_dir.filePath(QStringLiteral("whole.tif"));
    QVERIFY(VipsFixtures::write(whole, VipsFixtures::ramp(512, 512), 512, 512, 1,
                                VIPS_FORMAT_UCHAR, "[tile,tile-width=128,tile-height=128]"));
    QFile file(whole);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // The directory, which libtiff writes after the tiles, stays; the tiles
    // of the lower half are said to lie past the file's end, where a cut
    // file's tiles would be.
    QVERIFY(bytes.startsWith("II*"));
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    const int directory = int(u32(4));
    bool cut = false;
    for (int entry = 0; entry < u16(directory); ++entry) {
        const int at = directory + 2 + entry * 12;
        if (u16(at) != 324) // TileOffsets
            continue;
        QCOMPARE(u16(at + 2), quint16(4)); // LONG
        QCOMPARE(u32(at + 4), quint32(16));
        const int offsets = int(u32(at + 8));
        for (int tile = 8; tile < 16; ++tile)
            qToLittleEndian<quint32>(quint32(bytes.size() + 4096 * tile),
                                     bytes.data() + offsets + 4 * tile);
        cut = true;
    }
    QVERIFY(cut);
    const QString path = m_dir.filePath(QStringLiteral("cut.tif"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    KLNImageVipsSource source;
    QVERIFY2(source.open(path), qPrintable(source.errorString()));
    QSignalSpy failed(&source, &KLNImageTiledSource::tileFailed);
    KLNImage widget;
    widget.resize(512, 512);
    widget.setCenterCoordinate(false);
    widget.setSource(&source);
    widget.setLevels(0, 255);
    QImage frame(widget.size(), QImage::Format_RGB32);
    paintUntilComplete(source, [&] { widget.render(&frame); });
    QVERIFY(!failed.isEmpty());
    const int told = failed.count();
    QVERIFY(told <= 16);
    for (int round = 0; round < 3; ++round) {
        widget.render(&frame);
        QCoreApplication::processEvents();
        while (source.pendingTiles() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    QCOMPARE(failed.count(), told);
    QVector<QRect> tiles;
    for (const QList<QVariant> &arguments : qAsConst(failed)) {
        QCOMPARE(arguments.at(0).toInt(), 0);
        const QRect tile = arguments.at(1).toRect();
        QVERIFY2(!tiles.contains(tile), "a tile was told twice");
        QVERIFY(tile.y() >= 256);
        tiles.append(tile);
        QVERIFY(!arguments.at(2).toString().isEmpty());
    }
    // The first row of tiles lies before the cut and shows.
    QCOMPARE(frame.pixel(5, 3), greyOf(8));
    QVERIFY(source.tileFailedAt(QPoint(511, 511)));
}

QTEST_MAIN(tst_KLNImageVipsSource)
#include "tst_klnimagevipssource.moc"
