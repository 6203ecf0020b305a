// SPDX-License-Identifier: BSD-3-Clause
// KLNImageVipsSource over files libvips writes at test time: a pyramidal
// TIFF's levels and what a frame shows from each, pages and channels, and
// the files it refuses.

#include "vipsfixtures.h"

#include "klnimage.h"
#include "klnimagevipssource.h"
#include "tiledfixtures.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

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
    void refusedFiles_data();
    void refusedFiles();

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

void tst_KLNImageVipsSource::refusedFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("page");
    QTest::newRow("missing") << "missing.tif" << QByteArray() << 0;
    QTest::newRow("no picture") << "text.tif" << QByteArray("just words\n") << 0;
    QTest::newRow("no such page") << "one-page.tif" << QByteArray() << 3;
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
    }
    KLNImageVipsSource source;
    QVERIFY(!source.open(path, page));
    QVERIFY(!source.isOpen());
    QVERIFY2(source.errorString().startsWith(path), qPrintable(source.errorString()));
    QCOMPARE(source.size(), QSize());
}

QTEST_MAIN(tst_KLNImageVipsSource)
#include "tst_klnimagevipssource.moc"
