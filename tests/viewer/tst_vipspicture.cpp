// SPDX-License-Identifier: BSD-3-Clause
#include "picturefixtures.h"
#include "vipsfixtures.h"

#include "pictureprobe.h"
#include "vipspicture.h"

#include <QtTest>

#include <tiffio.h>

#include <cmath>
#include <limits>

#include <sys/stat.h>

using VipsFixtures::samplesOf;

namespace {

// The sample of channel c at (x, y) in the planar fixtures: no two alike.
quint16 planarSample(int x, int y, int c)
{
    // The largest value, at 39, 29 in channel 2, is 1209 + 29000 + 14 + 1 = 30224, so nothing
    // wraps. The + 1 keeps every sample above zero, so a gap that a reader filled with zeros
    // cannot match.
    return quint16(x * 31 + y * 1000 + c * 7 + 1);
}

// A 40 x 30 uint16 TIFF of three channels, written with libtiff: its
// channels interleaved or as separate planes, in strips of rowsPerStrip
// rows or (rowsPerStrip 0) in 16 x 16 tiles, grey with two extra samples or
// RGB, deflated or not.
bool writePlanarFixture(const QString &path, bool separate, bool rgb, int rowsPerStrip,
                        bool deflate)
{
    // Neither side is a multiple of 16, so the tiles at the right and bottom are partly outside
    // the picture: three across cover 48 columns and two down cover 32 rows.
    constexpr int width = 40;
    constexpr int height = 30;
    constexpr int channels = 3;
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    // The tags describe the layout that libtiff uses for the pixel data, so they are all set
    // before the first row or tile is written.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION,
                 deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (!rgb) {
        // Grey accounts for one channel of the three. The other two have to be declared as extra
        // samples for the count to agree with the photometric tag.
        const uint16_t extra[] = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 2, extra);
    }
    // Separate planes are three passes of one sample a pixel, interleaved data one pass of three.
    // Both loops below run on these two numbers and so serve either layout.
    const int planes = separate ? channels : 1;
    const int interleaved = separate ? 1 : channels;
    bool written = true;
    if (rowsPerStrip > 0) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        QVector<quint16> row(width * interleaved);
        // One plane is finished before the next begins, with its rows in order, since the strips
        // of a plane are filled from top to bottom.
        for (int plane = 0; plane < planes; ++plane) {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x)
                    for (int s = 0; s < interleaved; ++s)
                        row[x * interleaved + s] = planarSample(x, y, separate ? plane : s);
                // After a failed write the left side is false and no further row is written, but
                // the loops still run out and the file is closed.
                written = written && TIFFWriteScanline(tiff, row.data(), uint32_t(y),
                                                       uint16_t(plane)) == 1;
            }
        }
    } else {
        constexpr int side = 16;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, side);
        QVector<quint16> tile(side * side * interleaved);
        for (int plane = 0; plane < planes; ++plane) {
            for (int top = 0; top < height; top += side) {
                for (int left = 0; left < width; left += side) {
                    // An edge tile is filled only in part: the one starting at column 32 has 8
                    // columns of picture. Clearing the buffer keeps the previous tile's samples
                    // out of the rest.
                    tile.fill(0);
                    for (int y = 0; y < side && top + y < height; ++y)
                        for (int x = 0; x < side && left + x < width; ++x)
                            for (int s = 0; s < interleaved; ++s)
                                tile[(y * side + x) * interleaved + s] =
                                    planarSample(left + x, top + y, separate ? plane : s);
                    // TIFFWriteTile returns the number of bytes written, or -1 on failure, hence
                    // the comparison with 0 and not with 1 as for a scanline.
                    written = written
                        && TIFFWriteTile(tiff, tile.data(), uint32_t(left), uint32_t(top), 0,
                                         uint16_t(plane))
                            > 0;
                }
            }
        }
    }
    // Closing also writes out what is still buffered and the directory, so it must happen on
    // failure as well as on success, and before anyone reads the file.
    TIFFClose(tiff);
    return written;
}

} // namespace

class tst_VipsPicture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sampleTypes_data();
    void sampleTypes();
    void pagesAndLevels_data();
    void pagesAndLevels();
    void refusals_data();
    void refusals();
    void tileCacheStaysWithinItsBound();
    void cancelStopsOneRead();
    void subsampleFromPyramidLevel();
    void qtReadsWhatLibvipsLeaves();
    void readImageForTheWidget_data();
    void readImageForTheWidget();
    void cancelFlagAndProgress();
    void cancelStopsAStreamedDecode();
    void pixelSizeFromResolution_data();
    void pixelSizeFromResolution();
    void separatePlanesReadAsTheirInterleavedTwin_data();
    void separatePlanesReadAsTheirInterleavedTwin();
    void cutReadRefusedEveryTime();
    void pagesCountedFromTheDirectories();
    void cancelStopsTheConversionAfterTheRead();

private:
    // Gives the path of a name in the shared folder. Tests that use the same name write to the
    // same file.
    QString file(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void tst_VipsPicture::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void tst_VipsPicture::sampleTypes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<int>("bands");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("lastPixel");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two pixels each; the second one is read back.
    QTest::newRow("uint8 grey") << "u8.tif" << samplesOf<quint8>({1, 250}) << 1
                                << int(VIPS_FORMAT_UCHAR) << int(SampleType::UInt8)
                                << "grey 250";
    // The hex form repeats the three values: 10, 20 and 30 are 0a, 14 and 1e.
    QTest::newRow("uint8 RGB") << "rgb8.tif" << samplesOf<quint8>({1, 2, 3, 10, 20, 30}) << 3
                               << int(VIPS_FORMAT_UCHAR) << int(SampleType::UInt8)
                               << "RGB 10, 20, 30  #0a141e";
    QTest::newRow("int8 signed") << "s8.tif" << samplesOf<qint8>({0, -100}) << 1
                                 << int(VIPS_FORMAT_CHAR) << int(SampleType::Int8)
                                 << "grey -100 (int8)";
    QTest::newRow("uint16 grey") << "u16.tif" << samplesOf<quint16>({0, 65535}) << 1
                                 << int(VIPS_FORMAT_USHORT) << int(SampleType::UInt16)
                                 << "grey 65535 (16-bit)";
    // Read as unsigned, the same bits would be 65536 - 22704 = 42832.
    QTest::newRow("int16 stays signed") << "s16.tif" << samplesOf<qint16>({0, -22704}) << 1
                                        << int(VIPS_FORMAT_SHORT) << int(SampleType::Int16)
                                        << "grey -22704 (int16)";
    QTest::newRow("uint16 RGBA 48-bit plus alpha")
        << "rgba16.tif" << samplesOf<quint16>({0, 0, 0, 0, 65535, 1, 32768, 16384}) << 4
        << int(VIPS_FORMAT_USHORT) << int(SampleType::UInt16)
        << "RGBA 65535, 1, 32768, 16384 (16-bit)";
    // The value is beyond the largest signed 32-bit number, 2147483647. Read as signed it would
    // come out as -294967296.
    QTest::newRow("uint32 past 16 bits") << "u32.tif" << samplesOf<quint32>({0, 4000000000u})
                                         << 1 << int(VIPS_FORMAT_UINT)
                                         << int(SampleType::UInt32) << "grey 4000000000 (uint32)";
    QTest::newRow("int32") << "s32.tif" << samplesOf<qint32>({0, -2000000000}) << 1
                           << int(VIPS_FORMAT_INT) << int(SampleType::Int32)
                           << "grey -2000000000 (int32)";
    // The float nearest to 0.1 is 0.10000000149011612 once widened to a double. The text must be
    // made for the sample's own type to come out as 0.1.
    QTest::newRow("float32 keeps its precision")
        << "f32.tif" << samplesOf<float>({0.0f, 0.1f}) << 1 << int(VIPS_FORMAT_FLOAT)
        << int(SampleType::Float32) << "grey 0.1 (float32)";
    // NaN and infinity are valid samples and have their own text. They must not be turned into
    // numbers or refuse the file.
    QTest::newRow("float32 RGB with NaN and inf")
        << "f32rgb.tif"
        << samplesOf<float>({0, 0, 0, -1.5f, float(nan), std::numeric_limits<float>::infinity()})
        << 3 << int(VIPS_FORMAT_FLOAT) << int(SampleType::Float32)
        << "RGB -1.5, NaN, inf (float32)";
    QTest::newRow("FITS float64 to the shortest exact digits") << "f64.fits" << samplesOf<double>({0.0, 1.0 / 3.0})
                                          << 1 << int(VIPS_FORMAT_DOUBLE)
                                          << int(SampleType::Float64)
                                          << "grey 0.3333333333333333 (float64)";
    QTest::newRow("FITS float32") << "f.fits" << samplesOf<float>({2.5f, -1e-7f}) << 1
                                  << int(VIPS_FORMAT_FLOAT) << int(SampleType::Float32)
                                  << "grey -1e-07 (float32)";
}

void tst_VipsPicture::sampleTypes()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, samples);
    QFETCH(int, bands);
    QFETCH(int, format);
    QFETCH(int, type);
    QFETCH(QString, lastPixel);

    // All rows are written as a picture of 2 x 1 pixels, so the number of samples is twice the
    // number of bands.
    QVERIFY(VipsFixtures::write(file(name), samples, 2, 1, bands, VipsBandFormat(format)));
    QVERIFY(VipsPicture::handles(file(name)));
    VipsPicture picture;
    QVERIFY2(picture.open(file(name)), qPrintable(picture.errorString()));
    QCOMPARE(picture.info().size, QSize(2, 1));
    QCOMPARE(int(picture.info().sampleType), type);
    QCOMPARE(picture.info().channels, bands);
    // Samples are handed over as doubles, which hold 32-bit integers exactly. The type is passed
    // along so that the text can show the right digits and suffix.
    QCOMPARE(SampleValue::pixelText(picture.sampleAt(QPoint(1, 0)), SampleType(type)),
             lastPixel);
    // Column 2 is the first one outside a picture two wide. The answer is an empty list, not a
    // value from the edge.
    QVERIFY(picture.sampleAt(QPoint(2, 0)).isEmpty());

    // The headless readout says the same.
    PictureProbe probe(256);
    QVERIFY(probe.open(file(name), 0));
    QCOMPARE(probe.valueText(QPoint(1, 0)), lastPixel);
    // Row 1 is just below the single row. The probe gives an empty text and keeps the reason in
    // errorString().
    QVERIFY(probe.valueText(QPoint(0, 1)).isEmpty());
    QVERIFY(probe.errorString().contains(QLatin1String("outside")));
    QVERIFY(probe.infoLines().contains(
        QStringLiteral("sample type: %1").arg(SampleValue::typeName(SampleType(type)))));
}

void tst_VipsPicture::pagesAndLevels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("pageHeight");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("error");
    // Row 100 of the third level: libvips's pyramids average rows 400..403;
    // JPEG 2000's own levels keep the even rows of the ramp.
    QTest::addColumn<double>("coarse");

    // A page height of 300 cuts the 900 rows into three pages. Pages count from 0, so page 1 is
    // the second.
    QTest::newRow("three pages, the second")
        << "pages.tif" << "" << 300 << 1 << 3 << 1 << "" << 0.0;
    // A page height of 0 leaves the picture as one page. The smaller pictures in the file have to
    // be reported as levels and not as pages, although the file stores them in the same way as
    // pages.
    QTest::newRow("pyramid as pages") << "pyramid.tif" << "[tile,pyramid]" << 0 << 0 << 1
                                      << 4 << "" << 401.5;
    QTest::newRow("pyramid as sub-images, deflate")
        << "subifd.tif" << "[tile,pyramid,subifd,compression=deflate]" << 0 << 0 << 1 << 4
        << "" << 401.5;
    QTest::newRow("JPEG 2000 resolution levels, one page")
        << "levels.jp2" << "[lossless]" << 0 << 0 << 1 << 4 << "" << 400.0;
    // The index asked for is 3, the first one past the end, while the message counts from 1 and so
    // speaks of page 4.
    QTest::newRow("page past the last") << "pages.tif" << "" << 300 << 3 << 3 << 1
                                        << "has no page 4 (pages 1 to 3)" << 0.0;
}

void tst_VipsPicture::pagesAndLevels()
{
    QFETCH(QString, name);
    QFETCH(QString, options);
    QFETCH(int, pageHeight);
    QFETCH(int, page);
    QFETCH(int, pages);
    QFETCH(int, levels);
    QFETCH(QString, error);
    QFETCH(double, coarse);

    // 900 x 900 uint16 (a pyramid of 900, 450, 225, 113 with 256-pixel tiles),
    // or three 900 x 300 pages; each value is its row.
    QByteArray samples;
    // The value depends on the row alone, so a sample shows which page it came from and which rows
    // a level was made of.
    for (int y = 0; y < 900; ++y) {
        for (int x = 0; x < 900; ++x) {
            const quint16 value = quint16(y);
            samples.append(reinterpret_cast<const char *>(&value), 2);
        }
    }
    QVERIFY(VipsFixtures::write(file(name), samples, 900, 900, 1, VIPS_FORMAT_USHORT,
                                options.toLatin1().constData(), pageHeight));
    VipsPicture picture;
    const bool opened = picture.open(file(name), page);
    // The row that expects a refusal ends here, as there is no open picture to check further.
    if (!error.isEmpty()) {
        QVERIFY(!opened);
        QVERIFY2(picture.errorString().contains(error), qPrintable(picture.errorString()));
        return;
    }
    QVERIFY2(opened, qPrintable(picture.errorString()));
    QCOMPARE(picture.info().pageCount, pages);
    QCOMPARE(picture.info().page, page);
    QCOMPARE(picture.info().levels.size(), levels);
    // The page's own height, not that of all pages together. On page 1, row 7 holds 1 * 300 + 7 =
    // 307.
    const int height = pageHeight > 0 ? pageHeight : 900;
    QCOMPARE(picture.info().size, QSize(900, height));
    // A value from the page asked for, and from the smallest level.
    QCOMPARE(picture.sampleAt(QPoint(3, 7)), QVector<double>{double(page * height + 7)});
    if (levels > 1) {
        QCOMPARE(picture.info().levels.at(2), QSize(225, 225));
        // The rectangle is in the coordinates of the level read, not of the full picture: level 2
        // is 225 x 225. Its row 100 stands for rows 400 to 403, whose mean is 401.5; the tolerance
        // of 1 covers rounding to a whole sample.
        const SamplePlane coarseLevel = picture.readRegion(QRect(0, 0, 225, 225), 2);
        QVERIFY2(!coarseLevel.isNull(), qPrintable(picture.errorString()));
        // The level's own value, as its file or libvips made it.
        QVERIFY(qAbs(coarseLevel.value(0, 100, 0) - coarse) <= 1.0);
    }
}

void tst_VipsPicture::refusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<double>("megapixels");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << "missing.tif" << QByteArray() << 256.0 << "File not found";
    QTest::newRow("FIFO") << "fifo.tif" << QByteArray() << 256.0 << "not a regular file";
    QTest::newRow("folder") << "folder.tif" << QByteArray() << 256.0 << "folder";
    QTest::newRow("not a picture") << "text.tif" << QByteArray("hello\n") << 256.0
                                   << "is not a known file format";
    // A TIFF cut before its directory, which libtiff writes after the pixels.
    QTest::newRow("truncated TIFF, libtiff's reason")
        << "cut.tif" << QByteArray() << 256.0 << "directory";
    // The picture is 1000 x 1000, one megapixel against a budget of half a megapixel. The budget
    // applies because a PNG has to be held whole.
    QTest::newRow("whole-read PNG beyond the budget")
        << "big.png" << QByteArray() << 0.5 << "beyond the budget of 0.5 megapixels";
}

void tst_VipsPicture::refusals()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    QFETCH(double, megapixels);
    QFETCH(QString, reason);

    const QString path = file(name);
    if (name == QLatin1String("fifo.tif")) {
        // Opening a FIFO for reading normally waits until something opens it for writing, so a
        // reader that tried would hang the test. It has to be refused by its kind.
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (name == QLatin1String("folder.tif")) {
        QVERIFY(QDir(m_dir.path()).mkdir(name));
    } else if (name == QLatin1String("cut.tif")) {
        QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(100, 100), 100, 100, 1,
                                    VIPS_FORMAT_UCHAR));
        // The 100 x 100 samples alone take 10000 bytes, so cutting at 5000 removes the directory
        // and leaves a header that points past the end.
        QVERIFY(QFile::resize(path, 5000));
    } else if (name == QLatin1String("big.png")) {
        QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(1000, 1000), 1000, 1000, 1,
                                    VIPS_FORMAT_UCHAR));
    } else if (!contents.isEmpty()) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(contents);
    }
    VipsPicture picture(megapixels);
    QVERIFY(!picture.open(path));
    QVERIFY(!picture.isOpen());
    QVERIFY2(picture.errorString().startsWith(QStringLiteral("Cannot open “%1”: ").arg(path)),
             qPrintable(picture.errorString()));
    // The case is ignored because the wording comes partly from the libraries.
    QVERIFY2(picture.errorString().contains(reason, Qt::CaseInsensitive),
             qPrintable(picture.errorString()));
    // A general message must not stand in place of the particular reason.
    QVERIFY(!picture.errorString().contains(QLatin1String("Unable to read image data")));
}

void tst_VipsPicture::tileCacheStaysWithinItsBound()
{
    // A tiled picture far beyond a budget of 0.2 megapixels opens, as only
    // its tiles are held; reading all of it keeps at most the bound.
    const QString path = file("tiled.tif");
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(1500, 1500), 1500, 1500, 1,
                                VIPS_FORMAT_UCHAR, "[tile]"));
    // The second argument bounds the cache in bytes: 3 * 256 * 256 = 196608, less than a tenth of
    // the 2250000 bytes of samples. Reading the whole picture therefore has to drop tiles on the
    // way.
    VipsPicture picture(0.2, 3 * 256 * 256);
    QVERIFY2(picture.open(path), qPrintable(picture.errorString()));
    QVERIFY(picture.info().lazy);
    QCOMPARE(picture.cacheLimit(), qint64(3 * 256 * 256));
    const SamplePlane whole = picture.readRegion(QRect(0, 0, 1500, 1500));
    QVERIFY2(!whole.isNull(), qPrintable(picture.errorString()));
    // The ramp holds (x + y) % 256, so this pixel is 2499 % 256 = 195. It lies far down the last
    // column and shows that dropping tiles did not harm the result.
    QCOMPARE(whole.value(1499, 1000, 0), double((1499 + 1000) % 256));
    // Without this, a cache that holds nothing would also meet the bound.
    QVERIFY(picture.cachedBytes() > 0);
    QVERIFY(picture.cachedBytes() <= picture.cacheLimit());

    // With no bound given, the cache limit follows from the budget: 0.1 megapixels allow at most
    // 100000 bytes for this picture of one byte a pixel.
    VipsPicture budgeted(0.1);
    QVERIFY(budgeted.open(path));
    QVERIFY(budgeted.cacheLimit() <= qint64(100000));
    QVERIFY(!budgeted.readRegion(QRect(0, 0, 1500, 1500)).isNull());
    QVERIFY(budgeted.cachedBytes() <= budgeted.cacheLimit());
}

void tst_VipsPicture::cancelStopsOneRead()
{
    const QString path = file("cancel.tif");
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(600, 600), 600, 600, 1,
                                VIPS_FORMAT_UCHAR, "[tile]"));
    VipsPicture picture;
    QVERIFY(picture.open(path));
    // Nothing is being read at this point. The request is kept and stops the next read.
    picture.cancel();
    QVERIFY(picture.readRegion(QRect(0, 0, 600, 600)).isNull());
    QVERIFY(picture.errorString().contains(QLatin1String("cancelled")));
    // The stopped read used up the request, so the same object reads again without being reopened.
    // The pixel is 1198 % 256 = 174.
    QCOMPARE(picture.readRegion(QRect(0, 0, 600, 600)).value(599, 599, 0),
             double((599 + 599) % 256));
}

void tst_VipsPicture::subsampleFromPyramidLevel()
{
    const QString path = file("subsample.tif");
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(1024, 1024), 1024, 1024, 1,
                                VIPS_FORMAT_UCHAR, "[tile,pyramid]"));
    VipsPicture picture;
    QVERIFY(picture.open(path));
    // The levels are 1024, 512, 256 and 128 pixels wide.
    QCOMPARE(picture.info().levels.size(), 4);
    // Every 8th pixel: the eighth-size level as it is.
    const SamplePlane sample = picture.readSubsampled(8);
    QCOMPARE(sample.width, 128);
    QCOMPARE(sample.height, 128);
    // A step of 1 must come from the full picture and not from a level: 5 + 3 = 8.
    const SamplePlane plain = picture.readSubsampled(1);
    QCOMPARE(plain.width, 1024);
    QCOMPARE(plain.value(5, 3, 0), 8.0);
}

void tst_VipsPicture::qtReadsWhatLibvipsLeaves()
{
    // BMP is Qt's; the probe reads it through Qt's readers.
    const QString path = file("qt.bmp");
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(qRgb(10, 20, 30));
    QVERIFY(picture.save(path));
    // False here is what sends the probe to Qt's readers instead of libvips.
    QVERIFY(!VipsPicture::handles(path));
    PictureProbe probe(256);
    QVERIFY2(probe.open(path, 0), qPrintable(probe.errorString()));
    QCOMPARE(probe.valueText(QPoint(2, 1)), QStringLiteral("RGB 10, 20, 30  #0a141e"));
    const QStringList lines = probe.infoLines();
    QVERIFY(lines.contains(QStringLiteral("size: 3 x 2")));
    QVERIFY(lines.contains(QStringLiteral("channels: 3")));
    QVERIFY(lines.last().startsWith(QLatin1String("reader: Qt")));
}

void tst_VipsPicture::readImageForTheWidget_data()
{
    // Each row holds two pixels. The last two columns are the range that was mapped to the
    // picture's own, or 0 and 0 where samples are taken as they are.
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<int>("bands");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("imageFormat");
    QTest::addColumn<QColor>("lastPixel");
    QTest::addColumn<double>("mappedLow");
    QTest::addColumn<double>("mappedHigh");

    QTest::newRow("uint8 grey as it is") << samplesOf<quint8>({3, 200}) << 1
                                         << int(VIPS_FORMAT_UCHAR) << int(QImage::Format_Grayscale8)
                                         << QColor(200, 200, 200) << 0.0 << 0.0;
    // QImage has no format for grey with alpha, so the grey value is repeated in red, green and
    // blue.
    QTest::newRow("uint8 grey and alpha") << samplesOf<quint8>({3, 255, 200, 100}) << 2
                                          << int(VIPS_FORMAT_UCHAR) << int(QImage::Format_ARGB32)
                                          << QColor(200, 200, 200, 100) << 0.0 << 0.0;
    QTest::newRow("uint16 RGB as it is")
        << samplesOf<quint16>({0, 0, 0, 65535, 257, 514}) << 3 << int(VIPS_FORMAT_USHORT)
        << int(QImage::Format_RGBX64) << QColor::fromRgba64(65535, 257, 514) << 0.0 << 0.0;
    // The lowest sample, -1000, becomes 0 and the highest, 3000, becomes 65535. The range is
    // handed back because the picture no longer tells the original values.
    QTest::newRow("int16 mapped from its range")
        << samplesOf<qint16>({-1000, 3000}) << 1 << int(VIPS_FORMAT_SHORT)
        << int(QImage::Format_Grayscale16) << QColor::fromRgba64(65535, 65535, 65535) << -1000.0
        << 3000.0;
    // NaN takes no part in finding the range, which is 0.5 to 2.5 over all three channels
    // together. In the last pixel NaN becomes 0, 2.5 becomes 65535 and 0.5 becomes 0.
    QTest::newRow("float32 RGB, NaN at 0")
        << samplesOf<float>({0.5f, 1.5f, 2.5f, NAN, 2.5f, 0.5f}) << 3 << int(VIPS_FORMAT_FLOAT)
        << int(QImage::Format_RGBX64) << QColor::fromRgba64(0, 65535, 0) << 0.5 << 2.5;
}

void tst_VipsPicture::readImageForTheWidget()
{
    QFETCH(QByteArray, samples);
    QFETCH(int, bands);
    QFETCH(int, format);
    QFETCH(int, imageFormat);
    QFETCH(QColor, lastPixel);
    QFETCH(double, mappedLow);
    QFETCH(double, mappedHigh);

    // The row's name goes into the file name, so each row writes and reads its own file.
    const QString path = file(QStringLiteral("image-%1.tif").arg(QTest::currentDataTag()));
    QVERIFY(VipsFixtures::write(path, samples, 2, 1, bands, VipsBandFormat(format)));
    VipsPicture picture;
    QVERIFY(picture.open(path));
    std::pair<double, double> mapped{0.0, 0.0};
    const QImage image = picture.readImage(&mapped);
    QCOMPARE(int(image.format()), imageFormat);
    QCOMPARE(image.size(), QSize(2, 1));
    // Compared at 16 bits a channel, so a loss of the low byte in the 16-bit rows would show.
    QCOMPARE(image.pixelColor(1, 0).rgba64(), lastPixel.rgba64());
    QCOMPARE(mapped.first, mappedLow);
    QCOMPARE(mapped.second, mappedHigh);
}

void tst_VipsPicture::cancelFlagAndProgress()
{
    const QString path = file(QStringLiteral("flag.tif"));
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(600, 600), 600, 600, 1,
                                VIPS_FORMAT_UCHAR, "[tile]"));
    VipsPicture picture;
    QVERIFY(picture.open(path));
    std::atomic<bool> stop{true};
    // The picture keeps the pointer and reads the flag through it, so the flag has to stay alive
    // as long as it is set. It is the caller's to clear: unlike a cancel() request, it stops every
    // read while it is true.
    picture.setCancelFlag(&stop);
    QVERIFY(picture.readImage().isNull());
    QVERIFY(picture.errorString().contains(QLatin1String("cancelled")));
    stop = false;
    QVector<int> seen;
    picture.setProgress([&seen](int permille) { seen << permille; });
    QVERIFY(!picture.readImage().isNull());
    // The flag is declared after the picture and destroyed before it, so the pointer is taken back
    // once the reads are done.
    picture.setCancelFlag(nullptr);
    // Progress has to be reported at the start, on the way and at the end, and must never go back.
    // The values are in thousandths.
    QVERIFY(seen.size() >= 3);
    QVERIFY(std::is_sorted(seen.cbegin(), seen.cend()));
    QCOMPARE(seen.first(), 0);

    // The sample libvips computes in one call stops too, and later ones run.
    const QString large = file(QStringLiteral("flag-large.tif"));
    QVERIFY(VipsFixtures::write(large, VipsFixtures::ramp(3000, 3000), 3000, 3000, 1,
                                VIPS_FORMAT_UCHAR, "[tile]"));
    VipsPicture sampled;
    QVERIFY(sampled.open(large));
    stop = true;
    sampled.setCancelFlag(&stop);
    QVERIFY(sampled.readSubsampled(1).isNull());
    QVERIFY2(sampled.errorString().contains(QLatin1String("cancelled")),
             qPrintable(sampled.errorString()));
    stop = false;
    // With a step of 2, sample 7, 5 is pixel 14, 10 of the picture, which holds 24.
    QCOMPARE(sampled.readSubsampled(2).value(7, 5, 0), double((14 + 10) % 256));
    sampled.setCancelFlag(nullptr);
}

void tst_VipsPicture::cancelStopsAStreamedDecode()
{
    // An uncompressed striped TIFF, which libvips cannot read lazily: read
    // once from top to bottom it streams, and a cancel stops the decoding
    // itself, not only the report of it.
    const QString path = file(QStringLiteral("striped.tif"));
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(2000, 2000), 2000, 2000, 1,
                                VIPS_FORMAT_UCHAR));
    VipsPicture picture;
    // Sequential access promises that the rows are read once, from top to bottom, which is what
    // lets the file stream.
    QVERIFY(picture.open(path, 0, VipsPicture::Access::Sequential));
    QVERIFY(!picture.info().lazy);
    std::atomic<bool> stop{false};
    int last = -1;
    picture.setCancelFlag(&stop);
    // Sets the flag from inside the read, at the first report of a fifth or more. This makes the
    // moment of the cancel depend on progress and not on timing.
    picture.setProgress([&](int permille) {
        last = permille;
        if (permille >= 200)
            stop = true;
    });
    QVERIFY(picture.readImage().isNull());
    QVERIFY(picture.errorString().contains(QLatin1String("cancelled")));
    // No report of 300 or more may follow, so the decoding ended within a tenth of the picture
    // after the request.
    QVERIFY2(last < 300, qPrintable(QString::number(last)));
    // Streamed rows are not kept in the tile cache, neither after a cancel nor after the full read
    // below.
    QCOMPARE(picture.cachedBytes(), qint64(0));

    // A new object for the full read, since the first has been stopped partway down its single
    // pass. The last pixel is 3998 % 256 = 158.
    VipsPicture whole;
    QVERIFY(whole.open(path, 0, VipsPicture::Access::Sequential));
    const QImage image = whole.readImage();
    QCOMPARE(image.size(), QSize(2000, 2000));
    QCOMPARE(qGray(image.pixel(1999, 1999)), (1999 + 1999) % 256);
    QCOMPARE(whole.cachedBytes(), qint64(0));
}

void tst_VipsPicture::pixelSizeFromResolution_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("options");
    QTest::addColumn<double>("microns");

    // 4 pixels per millimetre.
    QTest::newRow("TIFF per centimetre") << "cm.tif" << "[resunit=cm]" << 250.0;
    QTest::newRow("TIFF per inch: a print size") << "inch.tif" << "[resunit=inch]" << 0.0;
    QTest::newRow("PNG's pHYs: a print size") << "phys.png" << "" << 0.0;
}

void tst_VipsPicture::pixelSizeFromResolution()
{
    QFETCH(QString, name);
    QFETCH(QString, options);
    QFETCH(double, microns);

    // The copying variant is needed because the ramp is a temporary that is gone after this
    // statement. The 16 is its size in bytes, 4 x 4 pixels of one byte.
    VipsImage *image = vips_image_new_from_memory_copy(VipsFixtures::ramp(4, 4).constData(), 16,
                                                       4, 4, 1, VIPS_FORMAT_UCHAR);
    QVERIFY(image);
    VipsImage *resolved = nullptr;
    // The resolution is given to a copy of the image, in pixels per millimetre. The values must be
    // written as doubles, as the call takes variable arguments and cannot convert them, and the
    // list ends with a null pointer.
    QVERIFY(vips_copy(image, &resolved, "xres", 4.0, "yres", 4.0, nullptr) == 0);
    // libvips takes save options in brackets after the file name, so they are appended to the
    // encoded path.
    const QByteArray target = QFile::encodeName(file(name)) + options.toLatin1();
    QVERIFY(vips_image_write_to_file(resolved, target.constData(), nullptr) == 0);
    g_object_unref(resolved);
    g_object_unref(image);
    VipsPicture picture;
    QVERIFY(picture.open(file(name)));
    QCOMPARE(picture.info().pixelWidthMicrons, microns);
    QCOMPARE(picture.info().pixelHeightMicrons, microns);
}

void tst_VipsPicture::separatePlanesReadAsTheirInterleavedTwin_data()
{
    QTest::addColumn<bool>("rgb");
    QTest::addColumn<int>("rowsPerStrip");
    QTest::addColumn<bool>("deflate");

    // Twelve rows in all, six layouts for each kind of colour. A strip of 30 rows is the whole
    // picture, 8 leaves a last strip of 6 rows, and 0 asks for tiles.
    for (const bool rgb : {false, true}) {
        const char *kind = rgb ? "RGB" : "grey and two extra";
        QTest::addRow("%s, one strip", kind) << rgb << 30 << false;
        QTest::addRow("%s, 8 rows a strip", kind) << rgb << 8 << false;
        QTest::addRow("%s, 1 row a strip", kind) << rgb << 1 << false;
        QTest::addRow("%s, 8 rows a strip, deflated", kind) << rgb << 8 << true;
        QTest::addRow("%s, tiles", kind) << rgb << 0 << false;
        QTest::addRow("%s, tiles, deflated", kind) << rgb << 0 << true;
    }
}

// Every sample of a file of separate colour planes reads as in the same
// picture with its channels interleaved, in strips of any height and in
// tiles, where libvips misreads or refuses several of these layouts.
void tst_VipsPicture::separatePlanesReadAsTheirInterleavedTwin()
{
    QFETCH(bool, rgb);
    QFETCH(int, rowsPerStrip);
    QFETCH(bool, deflate);

    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString separatePath = file(QStringLiteral("separate %1.tif").arg(tag));
    const QString twinPath = file(QStringLiteral("interleaved %1.tif").arg(tag));
    QVERIFY(writePlanarFixture(separatePath, true, rgb, rowsPerStrip, deflate));
    QVERIFY(writePlanarFixture(twinPath, false, rgb, rowsPerStrip, deflate));

    VipsPicture twin;
    QVERIFY2(twin.open(twinPath), qPrintable(twin.errorString()));
    const SamplePlane expected = twin.readRegion(QRect(0, 0, 40, 30));
    QVERIFY2(!expected.isNull(), qPrintable(twin.errorString()));
    // Ties the interleaved file to the formula before it serves as the reference: 310 + 20000 + 7
    // + 1 = 20318. Otherwise two files misread in the same way would agree.
    QCOMPARE(expected.value(10, 20, 1), double(planarSample(10, 20, 1)));

    VipsPicture separate;
    QVERIFY2(separate.open(separatePath), qPrintable(separate.errorString()));
    QCOMPARE(separate.info().channels, 3);
    QCOMPARE(int(separate.info().sampleType), int(SampleType::UInt16));
    const SamplePlane read = separate.readRegion(QRect(0, 0, 40, 30));
    QVERIFY2(!read.isNull(), qPrintable(separate.errorString()));
    // Compares all 3600 samples at once, so a single swapped or shifted channel fails.
    QCOMPARE(read.samples, expected.samples);
    // A region across strips or tiles, and one pixel.
    const SamplePlane part = separate.readRegion(QRect(13, 5, 20, 20));
    QVERIFY2(!part.isNull(), qPrintable(separate.errorString()));
    QCOMPARE(part.value(0, 0, 2), double(planarSample(13, 5, 2)));
    // The region's last pixel, 19, 19, is 32, 24 in the picture. Positions in a result count from
    // the region's corner.
    QCOMPARE(part.value(19, 19, 0), double(planarSample(32, 24, 0)));
}

// A TIFF whose strip is cut short: libvips reads it wrong now and then,
// with zeros for the missing samples and no error. The file is refused
// every time, with its reason, and never answers with a value.
void tst_VipsPicture::cutReadRefusedEveryTime()
{
    const QByteArray whole = int16StripTiff();
    const QString intact = file(QStringLiteral("strip.tif"));
    const QString cut = file(QStringLiteral("strip-cut.tif"));
    // Writes the full bytes and their first 300 side by side, so the cut is the only difference
    // between the two files.
    for (const auto &[path, bytes] : {std::make_pair(intact, whole),
                                      std::make_pair(cut, whole.left(300))}) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(bytes), qint64(bytes.size()));
    }
    // The intact file is read first to show that its layout is supported. The refusals below are
    // then due to the cut alone.
    PictureProbe reference(256);
    QVERIFY2(reference.open(intact, 0), qPrintable(reference.errorString()));
    QCOMPARE(reference.valueText(QPoint(5, 5)),
             QStringLiteral("grey %1 (int16)").arg(205 * 100 - 9000));

    // The wrong read does not happen each time, so one refusal would prove little. Each run uses a
    // new probe, which carries nothing over from the run before.
    for (int run = 0; run < 100; ++run) {
        PictureProbe probe(256);
        const bool opened = probe.open(cut, 0);
        // The refusal may come on opening or on reading the value. Either is accepted, provided
        // that no value is given and the reason is kept.
        const QString value = opened ? probe.valueText(QPoint(5, 5)) : QString();
        QVERIFY2(value.isEmpty(), qPrintable(QStringLiteral("run %1: %2").arg(run).arg(value)));
        QVERIFY2(probe.errorString().contains(QLatin1String("past the end of the file")),
                 qPrintable(probe.errorString()));
    }
}

// Pages are counted from the file's directories, not by opening each, and
// past libvips's own count of 10000.
void tst_VipsPicture::pagesCountedFromTheDirectories()
{
    // One page more than libvips counts, so a count taken from there would fall short.
    constexpr int pages = 10001;
    QByteArray samples;
    for (int page = 0; page < pages; ++page) {
        // Both pixels of a page hold its number, which at 10000 still fits 16 bits.
        const auto value = quint16(page);
        samples.append(reinterpret_cast<const char *>(&value), 2);
        samples.append(reinterpret_cast<const char *>(&value), 2);
    }
    const QString path = file(QStringLiteral("many-pages.tif"));
    QVERIFY(VipsFixtures::write(path, samples, 2, pages, 1, VIPS_FORMAT_USHORT, "", 1));
    VipsPicture picture;
    // Opens the last page, index 10000. Its value shows that the page itself was reached, not just
    // counted.
    QVERIFY2(picture.open(path, pages - 1), qPrintable(picture.errorString()));
    QCOMPARE(picture.info().pageCount, pages);
    QCOMPARE(picture.info().size, QSize(2, 1));
    QCOMPARE(picture.sampleAt(QPoint(1, 0)), QVector<double>{double(pages - 1)});
}

// Cancelled once every tile is read, readImage() stops in its conversion
// rather than build the picture.
void tst_VipsPicture::cancelStopsTheConversionAfterTheRead()
{
    const QString path = file(QStringLiteral("converted.tif"));
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(600, 600), 600, 600, 1,
                                VIPS_FORMAT_UCHAR));
    VipsPicture picture;
    QVERIFY(picture.open(path, 0, VipsPicture::Access::Sequential));
    std::atomic<bool> stop{false};
    picture.setCancelFlag(&stop);
    picture.setProgress([&stop](int permille) {
        // 1000 is the report that everything has been read, so the flag is raised after the last
        // row and before the picture is built.
        if (permille == 1000)
            stop = true;
    });
    SamplePlane samples;
    QVERIFY(picture.readImage(nullptr, &samples).isNull());
    // A cancelled call hands over no samples either, although they had all been read. A caller
    // never gets samples without the picture.
    QVERIFY(samples.isNull());
    QVERIFY2(picture.errorString().contains(QLatin1String("cancelled")),
             qPrintable(picture.errorString()));
}

// Runs with a core application only, so no display is needed. QImage works without one.
QTEST_GUILESS_MAIN(tst_VipsPicture)
#include "tst_vipspicture.moc"
