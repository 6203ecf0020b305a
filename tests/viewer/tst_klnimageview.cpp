// SPDX-License-Identifier: BSD-3-Clause
#include "picturefixtures.h"
#include "viewernames.h"
#include "vipsfixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QUrl>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The grid colours the viewer's form gives the widget.
const QRgb gridColor = qRgb(128, 128, 128);
const QRgb markColor = qRgb(0, 160, 255);

// The fixture's pixels tell their own position: red and green code x and y,
// blue is a marker no part of the window around the view uses.
constexpr int fixtureSide = 16;
constexpr int fixtureMarker = 77;

// The codes run from 8 for position 0 to 8 + 15 * 15 = 233 for position 15, so they fit a byte. A
// side of more than 17 pixels would overflow it.
QRgb fixtureColor(int x, int y)
{
    return qRgb(8 + 15 * x, 8 + 15 * y, fixtureMarker);
}

// Red and green below 8 are turned down too: the difference is then -8 to -1, whose remainder by
// 15 is not 0. An interpolated or blended colour is mostly turned down by the same test, so a
// smoothed picture does not pass for the fixture.
bool isFixtureColor(QRgb pixel)
{
    return qBlue(pixel) == fixtureMarker && (qRed(pixel) - 8) % 15 == 0
        && (qGreen(pixel) - 8) % 15 == 0;
}

// Inverse of fixtureColor(), meant for colours that isFixtureColor() accepts; for others the
// division would round to some position. Red 38 and green 53 give (2, 3).
QPoint fixturePixel(QRgb pixel)
{
    return QPoint((qRed(pixel) - 8) / 15, (qGreen(pixel) - 8) / 15);
}

// Where each fixture pixel landed in shot, keyed by y * fixtureSide + x.
QHash<int, QRect> fixtureBlocks(const QImage &shot)
{
    // A fixture pixel that was not found in the shot has no entry, so value() gives a null
    // rectangle for it; callers use this to tell shown pixels from skipped ones.
    QHash<int, QRect> blocks;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb pixel = shot.pixel(x, y);
            if (!isFixtureColor(pixel))
                continue;
            const QPoint source = fixturePixel(pixel);
            // operator[] inserts a null rectangle at the first sight of a fixture pixel; later
            // sights widen it. The result is the bounding box of the colour, so a copy of it
            // elsewhere in the window would show as a box that is too large.
            QRect &block = blocks[source.y() * fixtureSide + source.x()];
            block = block.isNull() ? QRect(x, y, 1, 1) : block.united(QRect(x, y, 1, 1));
        }
    }
    return blocks;
}

// The reflected CRC-32 that both PNG chunks and gzip trailers carry, taken bit by bit. 0u - (crc &
// 1u) is a mask: all ones when the low bit is set, so that the polynomial is applied, and zero
// otherwise.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG and ICNS store their lengths with the high byte first, whatever the machine's own order.
QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The length counts data alone, while the checksum covers type and data. type has to be four bytes
// long. With correct checksums, a reader gets past the chunk's frame to what the test put inside
// it.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    return bigEndian(quint32(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A valid PNG header that claims width x height pixels (RGBA, or grey),
// followed by a few bytes of pixel data: small on disk, huge if decoded.
QByteArray pngClaiming(quint32 width, quint32 height, bool grey = false)
{
    // The header is 13 bytes: two sides of four bytes each and five more that grey chooses
    // between.
    QByteArray header = bigEndian(width) + bigEndian(height);
    header += QByteArray::fromHex(grey ? "0800000000" : "0806000000");
    // qCompress() puts a four-byte length before the zlib stream; mid(4) takes it off, since an
    // IDAT chunk holds the bare stream. The 64 bytes inside are far fewer than the claimed size
    // needs.
    return QByteArray::fromHex("89504e470d0a1a0a") + pngChunk("IHDR", header)
        + pngChunk("IDAT", qCompress(QByteArray(64, '\0')).mid(4)) + pngChunk("IEND", {});
}

// A 16 x 16 PNG that holds chunks (whole, as pngChunk() makes them) after its
// header: the pixels are small whatever the chunks hold.
QByteArray pngHolding(const QByteArray &chunks)
{
    QByteArray png;
    // The buffer writes straight into png, so the encoded picture can be split as soon as save()
    // returns. The new chunks then stand before the pixel data, where a reader meets them first.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(qRgb(10, 20, 30));
    picture.save(&buffer, "png");
    // The signature (8 bytes) and the IHDR chunk (25) come first.
    return png.left(33) + chunks + png.mid(33);
}

// A zlib stream of size bytes of one letter, as PNG chunks compress theirs:
// a few kilobytes that inflate to size.
QByteArray inflatingTo(int size)
{
    // One repeated letter at the highest compression level keeps the test's files small. As in
    // pngClaiming(), mid(4) removes the length that qCompress() puts in front.
    return qCompress(QByteArray(size, 'a'), 9).mid(4);
}

// A BMP file and info header claiming width x height 24-bit pixels, no data.
QByteArray bmpClaiming(qint32 width, qint32 height)
{
    QByteArray bmp("BM");
    // The argument's type sets the width of the field: a quint16 adds two bytes, a quint32 or
    // qint32 four. A plain literal would add the size of an int, so each call names its type.
    const auto append = [&bmp](auto value) {
        QByteArray bytes(int(sizeof(value)), '\0');
        qToLittleEndian(value, bytes.data());
        bmp += bytes;
    };
    // Both the file size and the offset of the pixels are 54, the 14 bytes of the file header and
    // the 40 of the info header, so the file says itself that nothing follows.
    append(quint32(54));
    append(quint32(0));
    append(quint32(54));
    append(quint32(40));
    append(width);
    append(height);
    append(quint16(1));
    append(quint16(24));
    // The six remaining fields of the info header, 24 bytes, bring the whole to the declared 54.
    for (int i = 0; i < 6; ++i)
        append(quint32(0));
    return bmp;
}

// Used for the two-byte fields of icon directories and bitmap headers, which store the low byte
// first.
QByteArray littleEndian16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The four-byte counterpart of littleEndian16(), for sizes, offsets and bitmap sides.
QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// An ICO (type 1) or CUR (type 2) file with one directory entry that claims
// 16 x 16 pixels, holding picture.
QByteArray iconHolding(const QByteArray &picture, quint16 type = 1)
{
    // The picture's offset is 22: six bytes of directory header and sixteen of the one entry. A
    // second entry would move it.
    return littleEndian16(0) + littleEndian16(type) + littleEndian16(1)
        + QByteArray::fromHex("10100000") + littleEndian16(1) + littleEndian16(32)
        + littleEndian32(quint32(picture.size())) + littleEndian32(22) + picture;
}

// An ICNS file with one 128 x 128 element holding picture.
QByteArray icnsHolding(const QByteArray &picture)
{
    // Both lengths count their own eight bytes of tag and length: a picture of 100 bytes makes an
    // element of 108 and a file of 116.
    const QByteArray element = "ic07" + bigEndian(quint32(8 + picture.size())) + picture;
    return "icns" + bigEndian(quint32(8 + element.size())) + element;
}

// A bitmap info header as an ICO entry has it: the height counts the colour
// and the mask bitmap.
QByteArray iconBitmapClaiming(qint32 width, qint32 height)
{
    // The height is doubled here, so callers pass the height of the picture itself: 17000 is
    // stored as 34000, and the refusal is expected to speak of 17000.
    QByteArray header = littleEndian32(40) + littleEndian32(quint32(width))
        + littleEndian32(quint32(2 * height)) + littleEndian16(1) + littleEndian16(32);
    // The fields above take 16 bytes; the 24 zero bytes fill the header up to the 40 it declares.
    // No pixels follow.
    return header + QByteArray(24, '\0');
}

// What a finished program left behind. output and errors are filled only after a normal exit, so a
// run with exit code -1 has both empty, and a check for a message fails on it as well.
struct Run
{
    int exitCode = -1;
    QString output;
    QString errors;
};

// Runs program with arguments; a run that does not end normally (killed by a
// signal, or still running after a minute) has exit code -1.
Run runProgram(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment)
{
    QProcess viewer;
    viewer.setProcessEnvironment(environment);
    viewer.start(program, arguments);
    Run run;
    // waitForFinished() is also false when the program could not be started, so that counts as -1
    // too. A viewer still running at this point is killed when viewer is destroyed on return.
    if (!viewer.waitForFinished(60000) || viewer.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = viewer.exitCode();
    // Decoded with the local encoding, so that messages can be searched for the paths the tests
    // passed in.
    run.output = QString::fromLocal8Bit(viewer.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(viewer.readAllStandardError());
    return run;
}

// 600 x 400 uint16 in tiles, value x * 100 + y; written once.
bool writeTiledPicture(const QString &path)
{
    // The file is shared by the rows of a data-driven test, each of which asks for it; only the
    // first pays for writing it.
    if (QFile::exists(path))
        return true;
    QVector<quint16> samples;
    // Rows are the outer loop because the samples are stored row by row. The largest value, 599 *
    // 100 + 399 = 60299, still fits 16 bits, so each value can be traced to its position.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x)
            samples << quint16(x * 100 + y);
    return VipsFixtures::write(path,
                               QByteArray(reinterpret_cast<const char *>(samples.constData()),
                                          int(samples.size()) * 2),
                               600, 400, 1, VIPS_FORMAT_USHORT, "[tile]");
}

// Tests that need a changed environment pass a copy; the test process's own variables stay as they
// are.
Run runViewer(const QStringList &arguments, const QProcessEnvironment &environment =
                                                QProcessEnvironment::systemEnvironment())
{
    return runProgram(QStringLiteral(KLNIMAGE_VIEW_EXECUTABLE), arguments, environment);
}

// What a folder holds: each entry's name with its contents, or its kind for
// what is not a regular file (reading a FIFO would block).
QMap<QString, QByteArray> folderContents(const QString &path)
{
    // Taken before and after a run and compared, this shows files added, removed or changed.
    // Folders are listed but not entered.
    QMap<QString, QByteArray> contents;
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        QFile file(entry.filePath());
        // Links are asked for first because isFile() follows them: a link to a picture would
        // otherwise be listed by the picture's contents, and its replacement by a plain copy would
        // go unseen.
        if (entry.isSymLink())
            contents.insert(entry.fileName(), "link to " + entry.symLinkTarget().toUtf8());
        else if (!entry.isFile())
            contents.insert(entry.fileName(), "not a regular file");
        else if (file.open(QIODevice::ReadOnly))
            contents.insert(entry.fileName(), file.readAll());
    }
    return contents;
}

} // namespace

// Runs the built viewer as a separate process and judges it from outside: by exit code, by what it
// prints and by the files it leaves. In these tests 0 is success, 1 a refused command line and 2 a
// picture or output that failed. The tests share one temporary folder, so names in it must not
// clash unless a test removes or reuses the file on purpose.
class tst_KLNImageView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void screenshotPixels_data();
    void screenshotPixels();
    void screenshotOptions_data();
    void screenshotOptions();
    void screenshotOnScaledScreen_data();
    void screenshotOnScaledScreen();
    void headlessWithoutDisplay();
    void badPicture_data();
    void badPicture();
    void memoryRunningOutRefusesThePicture();
    void nameThatIsNoUtf8();
    void pictureNotARegularFile();
    void pictureAsFileUrl_data();
    void pictureAsFileUrl();
    void refusedOutput_data();
    void refusedOutput();
    void failedWrite_data();
    void failedWrite();
    void usageError_data();
    void usageError();
    void helpAndVersion();
    void infoAndValue_data();
    void infoAndValue();
    void tiledPictureBeyondTheBudget();
    void screenshotWithMeasurements();

private:
    QString write(const QString &name, const QByteArray &contents);

    // Removed with its contents when the test object is destroyed. Tests that compare a whole
    // folder make their own instead.
    QTemporaryDir m_folder;
    // Path of the 16 x 16 picture made by initTestCase(); tests copy it or read it, and must not
    // change it.
    QString m_fixture;
};

// QTest calls this before the other tests and runs none of them if it fails, so they can rely on
// the folder and the fixture.
void tst_KLNImageView::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // RGB32 saved as PNG is lossless, which the tests need: a colour off by one would no longer
    // code a position.
    QImage fixture(fixtureSide, fixtureSide, QImage::Format_RGB32);
    for (int y = 0; y < fixtureSide; ++y)
        for (int x = 0; x < fixtureSide; ++x)
            fixture.setPixel(x, y, fixtureColor(x, y));
    m_fixture = m_folder.filePath(QStringLiteral("fixture.png"));
    QVERIFY(fixture.save(m_fixture));
}

// Returns the path of the written file, or an empty string if it could not be opened or took fewer
// bytes than given, so callers have to check the result before using it.
QString tst_KLNImageView::write(const QString &name, const QByteArray &contents)
{
    const QString path = m_folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return QString();
    return path;
}

// The rows stand on both sides of the grid's threshold: all of them ask for a grid, but it is
// expected only from five window pixels per picture pixel upwards.
void tst_KLNImageView::screenshotPixels_data()
{
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<bool>("gridDrawn");
    QTest::newRow("8:1, grid with mark lines every 8 pixels") << 8 << 1 << true;
    QTest::newRow("5:1, grid at its 5-pixel threshold") << 5 << 1 << true;
    QTest::newRow("4:1, grid too dense to draw") << 4 << 1 << false;
    QTest::newRow("1:2, every second pixel, no grid") << 1 << 2 << false;
}

void tst_KLNImageView::screenshotPixels()
{
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(bool, gridDrawn);

    const QString out =
        m_folder.filePath(QStringLiteral("shot-%1-%2.png").arg(zoomIn).arg(zoomOut));
    // The zoom is fixed so that the place of each pixel can be calculated. At 8:1 the fixture
    // takes 128 x 128 window pixels, well inside 420 x 330.
    const Run run = runViewer({QStringLiteral("--screenshot"), out, QStringLiteral("--size"),
                               QStringLiteral("420x330"), QStringLiteral("--zoom"),
                               QStringLiteral("%1:%2").arg(zoomIn).arg(zoomOut),
                               QStringLiteral("--grid"), m_fixture});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    const QImage shot(out);
    QCOMPARE(shot.size(), QSize(420, 330));

    // Where each fixture pixel landed in the window.
    const QHash<int, QRect> blocks = fixtureBlocks(shot);

    // Grid lines take the first column and row of every magnified pixel.
    const int line = gridDrawn ? 1 : 0;
    // The distance in window pixels between neighbouring shown pixels. 8:1 gives 8; 1:2 gives 0 by
    // integer division and is raised to 1, since pixels are then skipped and not shrunk.
    const int step = zoomIn / zoomOut > 0 ? zoomIn / zoomOut : 1;
    const QRect first = blocks.value(0);
    QVERIFY(!first.isNull());
    // The picture's corner is not assumed but found from pixel (0, 0). With a grid that pixel
    // starts one right of and below the corner, because the line comes first.
    const QPoint frame = first.topLeft() - QPoint(line, line);
    for (int y = 0; y < fixtureSide; ++y) {
        for (int x = 0; x < fixtureSide; ++x) {
            // At 1:2 only pixels with even x and y are shown, 64 of the 256; the others must not
            // appear anywhere in the window.
            const bool shown = x % zoomOut == 0 && y % zoomOut == 0;
            const QRect block = blocks.value(y * fixtureSide + x);
            QCOMPARE(!block.isNull(), shown);
            if (!shown)
                continue;
            // At 8:1 with a grid, the pixel at x = 3 has its cell 24 to the right of the frame,
            // and its colour starts at 25 and is 7 wide.
            const QPoint corner = frame + QPoint(x / zoomOut * step, y / zoomOut * step);
            QCOMPARE(block, QRect(corner + QPoint(line, line),
                                  QSize(step - line, step - line)));
        }
    }

    // The lines themselves: mark colour on every 8th one, grid colour between.
    const int frameLength = fixtureSide / zoomOut * step;
    for (int k = 0; k < fixtureSide; ++k) {
        // The probes lie half a step along the first row and column, off the lines that cross
        // there: at 8:1 that is 4 pixels in, at 5:1 it is 2.
        const QPoint vertical = frame + QPoint(k * step, step / 2);
        const QPoint horizontal = frame + QPoint(step / 2, k * step);
        if (gridDrawn) {
            const QRgb expected = k % 8 == 0 ? markColor : gridColor;
            QCOMPARE(shot.pixel(vertical), expected);
            QCOMPARE(shot.pixel(horizontal), expected);
        } else if (k * step < frameLength) {
            // Without a grid the same places must show the picture itself. The bound on k keeps
            // the probes inside it: at 1:2 the picture is 8 window pixels wide, so only k from 0
            // to 7 is looked at.
            QVERIFY(isFixtureColor(shot.pixel(vertical)));
            QVERIFY(isFixtureColor(shot.pixel(horizontal)));
        }
    }
}

// The rows need files, which are made here, before the first row runs. left and right are the red
// values expected in the two halves of the window.
void tst_KLNImageView::screenshotOptions_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");

    // Fixtures of two halves, fitted into the window; the red value a
    // quarter and three quarters across it tells what each half shows.
    QImage deep(64, 32, QImage::Format_Grayscale16);
    // The 16-bit values go straight into the scan lines, because setPixel() takes colours of 8
    // bits a channel, which cannot express 100 or 200 out of 65535.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            reinterpret_cast<quint16 *>(deep.scanLine(y))[x] = x < 32 ? 100 : 200;
    const QString deepPath = m_folder.filePath(QStringLiteral("deep.png"));
    QVERIFY(deep.save(deepPath));
    // The left half is fully transparent, so what it shows is the background alone; the opaque
    // right half must stay 200 whatever the background.
    QImage logo(64, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            logo.setPixel(x, y, x < 32 ? qRgba(255, 255, 255, 0) : qRgba(200, 0, 0, 255));
    const QString logoPath = m_folder.filePath(QStringLiteral("logo.png"));
    QVERIFY(logo.save(logoPath));
    QImage second(64, 32, QImage::Format_Grayscale8);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            second.setPixel(x, y, x < 32 ? qRgb(50, 50, 50) : qRgb(150, 150, 150));
    // The first page is an even grey of 10 and the second has the halves 50 and 150, so a row that
    // asks for page 2 cannot pass by showing page 1.
    const QString tiffPath = write(QStringLiteral("pages.tif"),
                                   multiPageTiff({greyPage(QSize(64, 32), 10), second}));

    QTest::newRow("16-bit values 100 and 200 open auto-levelled") << deepPath << QStringList()
                                                                  << 0 << 255;
    // Over the full 16-bit range, 100 becomes 100 / 65535 * 255, about 0.4, and 200 about 0.8,
    // which round to 0 and 1.
    QTest::newRow("--levels none: they look black")
        << deepPath << QStringList{"--levels", "none"} << 0 << 1;
    QTest::newRow("--levels auto stretches them") << deepPath << QStringList{"--levels", "auto"}
                                                  << 0 << 255;
    // 100 / 400 * 255 is 63.75 and 200 / 400 * 255 is 127.5, rounded to 64 and 128.
    QTest::newRow("--levels 0:400") << deepPath << QStringList{"--levels", "0:400"} << 64 << 128;
    QTest::newRow("--zoom fit is the default") << deepPath
                                               << QStringList{"--zoom", "fit", "--levels", "auto"}
                                               << 0 << 255;
    QTest::newRow("transparent shows white") << logoPath << QStringList() << 255 << 200;
    QTest::newRow("--background black") << logoPath << QStringList{"--background", "black"} << 0
                                        << 200;
    QTest::newRow("--page 2") << tiffPath << QStringList{"--page", "2"} << 50 << 150;
    // 192 MB decoded: past Qt 6's own allocation limit, well within the budget.
    QImage large(8000, 6000, QImage::Format_RGB32);
    // The left half keeps the 40 filled in here; the loop below overwrites the 4000 pixels from
    // column 4000 on with 220.
    large.fill(qRgb(40, 0, 0));
    for (int y = 0; y < large.height(); ++y)
        std::fill_n(reinterpret_cast<QRgb *>(large.scanLine(y)) + 4000, 4000, qRgb(220, 0, 0));
    const QString largePath = m_folder.filePath(QStringLiteral("8000x6000.png"));
    QVERIFY(large.save(largePath));
    QTest::newRow("8000 x 6000 colour picture") << largePath << QStringList() << 40 << 220;
}

void tst_KLNImageView::screenshotOptions()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, arguments);
    QFETCH(int, left);
    QFETCH(int, right);
    // Only the rows with a TIFF picture depend on the plug-in, so the others still run without it.
    if (fixture.endsWith(QLatin1String(".tif"))
        && !QImageReader::supportedImageFormats().contains("tiff"))
        QSKIP("Qt's TIFF plug-in is not installed (build.sh installs it)");

    const QString out = m_folder.filePath(QStringLiteral("options.png"));
    // The rows write to the same name; without the removal, a run that wrote nothing could be
    // judged by the screenshot of the row before.
    QFile::remove(out);
    const Run run = runViewer(QStringList{QStringLiteral("--screenshot"), out,
                                          QStringLiteral("--size"), QStringLiteral("420x330")}
                              + arguments + QStringList{fixture});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    const QImage shot(out);
    QCOMPARE(shot.size(), QSize(420, 330));
    // 105 and 315 are a quarter and three quarters of the width of 420, and 165 is half the height
    // of 330, so both points lie well away from the edge between the halves.
    QCOMPARE(qRed(shot.pixel(105, 165)), left);
    QCOMPARE(qRed(shot.pixel(315, 165)), right);
}

// The ratios follow from the base of 96 DPI: 120 / 96 = 1.25 is rounded to 1, 144 / 96 = 1.5 to 2,
// and 192 / 96 is 2 as it stands.
void tst_KLNImageView::screenshotOnScaledScreen_data()
{
    QTest::addColumn<int>("logicalDpi");
    QTest::addColumn<int>("ratio");

    QTest::newRow("125% screen, ratio 1") << 120 << 1;
    QTest::newRow("150% screen, ratio 2") << 144 << 2;
    QTest::newRow("200% screen, ratio 2") << 192 << 2;
}

// The viewer rounds a fractional screen factor to a whole device pixel ratio,
// at which every image pixel covers ratio x ratio device pixels per frame
// pixel. Qt 6's offscreen platform takes the screen's DPI from a
// configuration file; Qt 5's has none.
void tst_KLNImageView::screenshotOnScaledScreen()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QSKIP("Qt 5's offscreen platform has no screen configuration");
#else
    QFETCH(int, logicalDpi);
    QFETCH(int, ratio);

    // The DPI is part of the file's name so that each row has its own configuration.
    // logicalBaseDpi is given so that the factor is calculated from 96.
    const QString config = write(QStringLiteral("screen-%1.json").arg(logicalDpi),
                                 QStringLiteral("{\"screens\": [{\"name\": \"scaled\", \"x\": 0, "
                                                "\"y\": 0, \"width\": 1920, \"height\": 1200, "
                                                "\"logicalDpi\": %1, \"logicalBaseDpi\": 96}]}")
                                     .arg(logicalDpi)
                                     .toUtf8());
    QVERIFY(!config.isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The file is named as a parameter of the platform, so this variable replaces whatever
    // platform the tests themselves were started with.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       QStringLiteral("offscreen:configfile=") + config);
    // A scale factor inherited from the environment would multiply the one under test.
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    const QString out = m_folder.filePath(QStringLiteral("scaled-%1.png").arg(logicalDpi));
    const int zoom = 3;
    const Run run = runViewer({QStringLiteral("--screenshot"), out, QStringLiteral("--size"),
                               QStringLiteral("420x330"), QStringLiteral("--zoom"),
                               QStringLiteral("%1:1").arg(zoom), m_fixture},
                              environment);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    const QImage shot(out);
    // --size counts logical pixels while the saved picture has device pixels: at ratio 2 it is 840
    // x 660.
    QCOMPARE(shot.size(), QSize(420, 330) * ratio);

    const QHash<int, QRect> blocks = fixtureBlocks(shot);
    // All 256 pixels must be found before their places are compared; no grid was asked for, so the
    // blocks touch each other.
    QCOMPARE(blocks.size(), fixtureSide * fixtureSide);
    const QPoint frame = blocks.value(0).topLeft();
    // At 3:1 and ratio 2 each picture pixel covers 6 x 6 device pixels.
    const int span = zoom * ratio;
    for (int y = 0; y < fixtureSide; ++y)
        for (int x = 0; x < fixtureSide; ++x)
            QCOMPARE(blocks.value(y * fixtureSide + x),
                     QRect(frame + QPoint(x * span, y * span), QSize(span, span)));
#endif
}

void tst_KLNImageView::headlessWithoutDisplay()
{
    // No platform and no display named: the viewer chooses the offscreen
    // platform itself.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All three have to go: a platform or display inherited from the session that runs the tests
    // would take the choice away from the viewer.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    const QString out = m_folder.filePath(QStringLiteral("demo.png"));
    // With neither a picture nor a size given, the viewer must still produce a screenshot, of 1000
    // x 700.
    const Run run = runViewer({QStringLiteral("--screenshot"), out}, environment);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QCOMPARE(QImage(out).size(), QSize(1000, 700));

    // The window itself needs a display and says so.
    const Run window = runViewer({}, environment);
    // The message has to name --screenshot, the way of working that needs no display.
    QCOMPARE(window.exitCode, 1);
    QVERIFY2(window.errors.contains(QStringLiteral("--screenshot")), qPrintable(window.errors));
}

// Each row is a picture the viewer must refuse, with a part of the message it must print. Empty
// contents mean that nothing is written: missing.png does not exist, and fixture.png is the one
// from initTestCase(). Names differ from row to row because the files share one folder.
void tst_KLNImageView::badPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("extraArguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing file") << "missing.png" << QByteArray() << QStringList()
                                  << "File not found";
    // The signature is right and the rest is not, so the file is recognised as a PNG and fails
    // only on reading; the next row fails earlier, on recognition.
    QTest::newRow("corrupt PNG") << "corrupt.png"
                                 << QByteArray("\x89PNG\r\n\x1a\ngarbage garbage garbage")
                                 << QStringList() << "Unable to read image data";
    QTest::newRow("text named like a picture") << "notes.png" << QByteArray("hello, world")
                                               << QStringList() << "Unsupported image format";
    QTest::newRow("PNG claiming 100000 x 100000") << "huge.png" << pngClaiming(100000, 100000)
                                                  << QStringList() << "100000 × 100000 pixels";
    // 16384 * 16384 is 268,435,456 pixels, only a little beyond 256 megapixels, so this row tests
    // the limit more closely than the one before it.
    QTest::newRow("BMP claiming 16384 x 16384") << "huge.bmp" << bmpClaiming(16384, 16384)
                                                << QStringList() << "beyond the budget of 256";
    // The directory claims 16 x 16; the picture inside claims 289 megapixels.
    const QByteArray grey = pngClaiming(17000, 17000, true);
    QTest::newRow("ICO holding a large PNG") << "small.ico" << iconHolding(grey)
                                             << QStringList() << "17000 × 17000 pixels";
    // The same picture under the cursor type, since a check tied to icon files alone would let it
    // through.
    QTest::newRow("CUR holding a large PNG") << "small.cur" << iconHolding(grey, 2)
                                             << QStringList() << "17000 × 17000 pixels";
    // Here the entry holds a bare bitmap header instead of a PNG, so the size has to be found in
    // another kind of header.
    QTest::newRow("ICO holding a large bitmap")
        << "bitmap.ico" << iconHolding(iconBitmapClaiming(17000, 17000)) << QStringList()
        << "17000 × 17000 pixels";
    // Its decoded bytes would overflow a 64-bit count.
    QTest::newRow("ICNS holding a PNG of sides near 2^31")
        << "sides.icns" << icnsHolding(pngClaiming(0x7fffffff, 0x7fffffff)) << QStringList()
        << "2147483647 × 2147483647 pixels";
    QTest::newRow("ICNS holding a large PNG") << "small.icns" << icnsHolding(grey)
                                              << QStringList() << "17000 × 17000 pixels";
    // 0.0002 megapixels are 200 pixels, and the fixture has 16 * 16 = 256.
    QTest::newRow("fixture over a lowered budget") << "fixture.png" << QByteArray()
                                                   << QStringList{"--max-megapixels", "0.0002"}
                                                   << "beyond the budget of 0.0002";
    // The first page has 16 pixels and the second 1600, against a budget of 1000, so the check
    // must look at the page asked for. The message rounds 0.0016 megapixels to 0.0.
    QTest::newRow("second TIFF page over a lowered budget")
        << "budget.tif"
        << multiPageTiff({greyPage(QSize(4, 4), 10), greyPage(QSize(40, 40), 20)})
        << QStringList{"--page", "2", "--max-megapixels", "0.001"}
        << "40 × 40 pixels (0.0 megapixels), beyond the budget of 0.001";
    // 7 << 20 bytes are 7 MB, below the limit of 16 MB. Eight such texts are refused only if their
    // sizes are added up.
    const QByteArray sevenMegabytes = inflatingTo(7 << 20);
    QByteArray texts;
    // The explicit length of 9 keeps the two zero bytes after the keyword, where the string would
    // otherwise end.
    for (int i = 0; i < 8; ++i)
        texts += pngChunk("zTXt", QByteArray("Comment\0\0", 9) + sevenMegabytes);
    QTest::newRow("PNG whose zTXt texts inflate to 56 MB")
        << "texts.png" << pngHolding(texts) << QStringList() << "inflate to more than 16 MB";
    // --info and --value read through libvips, with the same checks.
    QTest::newRow("PNG whose zTXt texts inflate to 56 MB, --info")
        << "texts-info.png" << pngHolding(texts) << QStringList{"--info"}
        << "inflate to more than 16 MB";
    // A single text beyond the limit by itself, in the other chunk type that can be compressed.
    // The 22 bytes before the stream include zero bytes and so need their length given.
    QTest::newRow("PNG whose iTXt text inflates to 20 MB")
        << "itext.png"
        << pngHolding(pngChunk("iTXt", QByteArray("XML:com.adobe.xmp\0\1\0\0\0", 22)
                                           + inflatingTo(20 << 20)))
        << QStringList() << "inflate to more than 16 MB";
    // The limit holds for a colour profile as it does for texts.
    QTest::newRow("PNG whose ICC profile inflates to 20 MB")
        << "profile.png"
        << pngHolding(pngChunk("iCCP", QByteArray("ICC\0\0", 5) + inflatingTo(20 << 20)))
        << QStringList() << "inflate to more than 16 MB";
    // 8 bytes a pixel: within the pixels of the budget, twice its bytes.
    QByteArray deep;
    {
        // 1000 x 1000 pixels are just within a budget of 1 megapixel. At 8 bytes each they decode
        // to 8.0 MB, while the budget's megapixel at 4 bytes each is 4.0 MB.
        QImage picture(1000, 1000, QImage::Format_RGBA64);
        picture.fill(QColor(10, 20, 30, 40));
        QBuffer buffer(&deep);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "png");
    }
    QTest::newRow("16-bit colour PNG within the budget's pixels, beyond its bytes")
        << "deep.png" << deep << QStringList{"--max-megapixels", "1"}
        << "8.0 MB decoded, beyond the budget of 4.0 MB";
    // The same picture again by way of --value, which must apply the limit on bytes too.
    QTest::newRow("16-bit colour PNG beyond the budget's bytes, --value")
        << "deep-value.png" << deep << QStringList{"--max-megapixels", "1", "--value", "0,0"}
        << "8.0 MB decoded, beyond the budget of 4.0 MB";
    // cfitsio, which libvips's sniffing calls on any file, crashes on such
    // headers: the viewer reads them first, whatever the file is called.
    const auto fitsOfAxes = [](int count) {
        // count is the number of axes declared. Each is one pixel long, so the data are a single
        // 16-bit value in one FITS block of 2880 bytes: the number of axes is the only thing
        // unusual about the file.
        QStringList cards{fitsCard(QStringLiteral("BITPIX"), 16),
                          fitsCard(QStringLiteral("NAXIS"), count)};
        for (int axis = 1; axis <= count; ++axis)
            cards << fitsCard(QStringLiteral("NAXIS%1").arg(axis), 1);
        return fitsFile(cards, QByteArray(2880, '\0'));
    };
    // The misleading suffix shows whether the header is judged by the file's contents and not by
    // its name.
    QTest::newRow("FITS of 998 axes named .png, --info")
        << "axes.png" << fitsOfAxes(998) << QStringList{"--info"} << "it declares 998 axes";
    QTest::newRow("FITS of 999 axes named .jpg")
        << "axes.jpg" << fitsOfAxes(999) << QStringList() << "it declares 999 axes";
    {
        // gzip: a header, the deflated stream, its CRC-32 and length.
        const QByteArray fits = fitsOfAxes(998);
        // What is left after mid(4) is a zlib stream: two bytes of header, the deflated data and
        // four bytes of checksum. gzip wants the deflated data alone, hence the start at 2 and the
        // 6 bytes fewer.
        const QByteArray zlib = qCompress(fits).mid(4);
        QByteArray gzip = QByteArray::fromHex("1f8b0800000000000003")
            + zlib.mid(2, zlib.size() - 6);
        // The trailer holds the CRC-32 and then the length of the uncompressed data, each with its
        // low byte first.
        for (const quint32 word : {crc32(fits), quint32(fits.size())})
            for (int b = 0; b < 4; ++b)
                gzip += char((word >> (8 * b)) & 0xff);
        QTest::newRow("gzip-compressed FITS of 998 axes, --value")
            << "axes.fits.gz" << gzip << QStringList{"--value", "0,0"}
            << "gzip-compressed FITS";
    }
    // The shift is made on a qint64 because 2^31 does not fit an int. The expected message shows
    // the whole number, 2147483648, so it must not have been cut to 32 bits on the way.
    QTest::newRow("FITS axes of 2^31 pixels, --info")
        << "wide.fits"
        << fitsFile({fitsCard(QStringLiteral("BITPIX"), 8), fitsCard(QStringLiteral("NAXIS"), 2),
                     fitsCard(QStringLiteral("NAXIS1"), qint64(1) << 31),
                     fitsCard(QStringLiteral("NAXIS2"), qint64(1) << 31)})
        << QStringList{"--info"} << "2147483648 pixels long";
    // The header promises 4000 * 4000 * 2 = 32,000,000 bytes of data, and 2880 follow.
    QTest::newRow("FITS data past the end of the file, --value")
        << "short.fits"
        << fitsFile({fitsCard(QStringLiteral("BITPIX"), 16), fitsCard(QStringLiteral("NAXIS"), 2),
                     fitsCard(QStringLiteral("NAXIS1"), 4000),
                     fitsCard(QStringLiteral("NAXIS2"), 4000)},
                    QByteArray(2880, '\0'))
        << QStringList{"--value", "1,1"} << "run past the end of the file";
    // Declared sizes are checked against the file before libtiff loops over
    // its tiles (a minute at 200000 x 200000).
    const QVector<TiffEntry> claim{{256, 4, {200000}},     {257, 4, {200000}}, {258, 3, {8}},
                                   {259, 3, {1}},          {262, 3, {1}},      {277, 3, {1}},
                                   {322, 3, {256}},        {323, 3, {256}},    {324, 4, {0}, true},
                                   {325, 4, {0}}};
    // 200000 / 256 is 781.25, so 782 tiles are needed each way and 782 * 782 = 611524 in all, of
    // which the file holds none.
    QTest::newRow("TIFF claiming 200000 x 200000 without its tiles")
        << "claim.tif" << tiffFile(claim, QByteArray()) << QStringList()
        << "200000 × 200000 pixels in 611524 tiles, more than a file of";
    // The same claim made to --value, which could need just one tile: the declared size is refused
    // all the same.
    QTest::newRow("TIFF claiming 200000 x 200000 without its tiles, --value")
        << "claim-value.tif" << tiffFile(claim, QByteArray()) << QStringList{"--value", "5,5"}
        << "more than a file of";
    // A picture of 64 x 64 in tiles of 32 x 32 has four tiles, each with an offset and a size. The
    // sizes are plausible and the offsets, from 1000000 up, lie far beyond this small file, so
    // only a check of the offsets finds the fault.
    QVector<TiffEntry> past{{256, 16, {64}}, {257, 16, {64}}, {258, 3, {8}},  {259, 3, {1}},
                            {262, 3, {1}},   {277, 3, {1}},   {322, 3, {32}}, {323, 3, {32}},
                            {324, 16, {1000000, 2000000, 3000000, 4000000}},
                            {325, 16, {1024, 1024, 1024, 1024}}};
    QTest::newRow("BigTIFF whose tiles lie past its end, --value")
        << "past.tif" << tiffFile(past, QByteArray(), true) << QStringList{"--value", "1,1"}
        << "tile 1 lies past the end of the file";
    // Its directory first, then its strip, of which 300 bytes are left.
    QTest::newRow("int16 TIFF cut within its strip, --value")
        << "cut16.tif" << int16StripTiff().left(300) << QStringList{"--value", "5,5"}
        << "strip 1 lies past the end of the file";
    {
        // The chunk declares 2 GB and holds three bytes: a decoder allocates
        // what it declares.
        QByteArray png = pngClaiming(1, 1).left(33);
        // The first 33 bytes are the signature and the header chunk. The length that follows is
        // written by hand, as pngChunk() would write the true one. No checksum or closing chunk
        // comes after it.
        png += bigEndian(0x7ffffff0u) + QByteArray("zTXtk\0\0x\x9c", 9);
        QTest::newRow("PNG whose zTXt declares 2 GB, --info")
            << "declared.png" << png << QStringList{"--info"}
            << "declare or inflate to more than 16 MB";
        // The same bytes once more for the path that makes a screenshot, which has to refuse them
        // with the same words.
        QTest::newRow("PNG whose zTXt declares 2 GB")
            << "declared-window.png" << png << QStringList()
            << "declare or inflate to more than 16 MB";
    }
    // Pages are counted from 1, and the message tells the range there is.
    QTest::newRow("no such page")
        << "two-pages.tif"
        << multiPageTiff({greyPage(QSize(4, 4), 10), greyPage(QSize(4, 4), 20)})
        << QStringList{"--page", "3"} << "it has no page 3 (pages 1 to 2)";
}

void tst_KLNImageView::badPicture()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, extraArguments);
    QFETCH(QString, reason);
    if (name.endsWith(QLatin1String(".tif"))
        && !QImageReader::supportedImageFormats().contains("tiff"))
        QSKIP("Qt's TIFF plug-in is not installed (build.sh installs it)");

    // For empty contents the path is only named; otherwise the file is written first, and an empty
    // path from write() fails the test.
    const QString path =
        contents.isEmpty() ? m_folder.filePath(name) : write(name, contents);
    QVERIFY(!path.isEmpty());
    const QString out = m_folder.filePath(QStringLiteral("refused.png"));
    // Removed beforehand so that the last check, that no screenshot exists, speaks of this run.
    QFile::remove(out);
    // --info and --value print instead of writing a screenshot.
    const bool facts = extraArguments.contains(QStringLiteral("--info"))
        || extraArguments.contains(QStringLiteral("--value"));
    // The options of --info and --value do not go together with --screenshot; passing both would
    // give a usage error in place of the refusal tested here.
    const QStringList screenshot =
        facts ? QStringList() : QStringList{QStringLiteral("--screenshot"), out};
    const Run run = runViewer(screenshot + extraArguments + QStringList{path});
    // Exit code 2 tells a picture that cannot be shown from a wrong command line, which is 1. The
    // message must name the file as well as the reason.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errors.contains(path), qPrintable(run.errors));
    QVERIFY2(run.errors.contains(reason), qPrintable(run.errors));
    QVERIFY(!QFile::exists(out));
}

// A picture within the budget that needs more memory than the process may
// take is refused with its name, not aborted.
void tst_KLNImageView::memoryRunningOutRefusesThePicture()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves more address space than the limit leaves");
#else
    // 25000 * 25000 pixels of 4 bytes need 2.5 GB. The budget is raised to 1000 megapixels below,
    // so that the 625 of this picture pass it and the memory limit is what stops them.
    const QString path = write(QStringLiteral("needs-2500-MB.png"), pngClaiming(25000, 25000));
    const QString out = m_folder.filePath(QStringLiteral("out-of-memory.png"));
    // The limit is set in a shell and kept by the viewer that exec puts in its place. With -c, the
    // first argument after the script is $0, here the viewer, and "$@" holds the rest. Through
    // exec, the exit code seen is the viewer's own.
    const Run run = runProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("ulimit -v 2000000; exec \"$0\" \"$@\""),
         QStringLiteral(KLNIMAGE_VIEW_EXECUTABLE), QStringLiteral("--max-megapixels"),
         QStringLiteral("1000"), QStringLiteral("--screenshot"), out, path},
        QProcessEnvironment::systemEnvironment());
    // An aborted viewer would give -1 from runProgram(), not 2.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errors.contains(path), qPrintable(run.errors));
    QVERIFY(!QFile::exists(out));
#endif
}

// A name the file system holds that is no valid UTF-8 opens as given.
void tst_KLNImageView::nameThatIsNoUtf8()
{
    // The path is put together as bytes, since the byte 0xff has no place in valid UTF-8 and may
    // not survive a conversion from QString.
    const QByteArray name = QFile::encodeName(m_folder.path()) + "/n\xff.png";
    // The copy is made under an ordinary name and then renamed by the system call, which takes
    // bytes, because QFile::copy() takes its names as QString.
    QVERIFY(QFile::copy(m_fixture, m_folder.filePath(QStringLiteral("plain.png"))));
    QVERIFY(::rename(QFile::encodeName(m_folder.filePath(QStringLiteral("plain.png"))).constData(),
                     name.constData())
            == 0);
    // QProcess takes its arguments as QString too, so the name cannot be passed directly: the
    // shell's printf makes the byte from its octal form, 377.
    const QString out = m_folder.filePath(QStringLiteral("from-latin.png"));
    // The shell hands the name's bytes on as they are.
    const Run run = runProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --screenshot \"$1\" \"$2$(printf '/n\\377.png')\""),
         QStringLiteral(KLNIMAGE_VIEW_EXECUTABLE), out, m_folder.path()},
        QProcessEnvironment::systemEnvironment());
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    // Finding all 256 pixels shows that the picture itself was opened, not just that some
    // screenshot was written.
    QCOMPARE(fixtureBlocks(QImage(out)).size(), fixtureSide * fixtureSide);
}

// Opening a FIFO waits for a writer: it is refused before it is opened.
void tst_KLNImageView::pictureNotARegularFile()
{
    const QString fifo = m_folder.filePath(QStringLiteral("fifo.png"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString out = m_folder.filePath(QStringLiteral("from-fifo.png"));
    // Nobody writes to the FIFO, so a viewer that opened it would hang until runProgram() gives up
    // after a minute and returns -1.
    const Run run = runViewer({QStringLiteral("--screenshot"), out, fifo});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errors.contains(QStringLiteral("not a regular file")), qPrintable(run.errors));
    QVERIFY(!QFile::exists(out));
}

void tst_KLNImageView::pictureAsFileUrl_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::newRow("file:///") << "file://";
    QTest::newRow("file://localhost/") << "file://localhost";
    QTest::newRow("FILE:/// in capitals") << "FILE://";
}

// Desktops pass file:// URLs, percent-encoded; the viewer opens the file.
void tst_KLNImageView::pictureAsFileUrl()
{
    QFETCH(QString, prefix);
    // The space and the accented letters are there to be percent-encoded.
    const QString named = m_folder.filePath(QStringLiteral("a picture été.png"));
    // The rows share this copy, and QFile::copy() does not overwrite, so an existing file counts
    // as success.
    QVERIFY(QFile::exists(named) || QFile::copy(m_fixture, named));
    // Slashes are left out of the encoding, so that the URL keeps its path separators.
    const QString url = prefix + QString::fromLatin1(QUrl::toPercentEncoding(named, "/"));
    const QString out = m_folder.filePath(QStringLiteral("from-url.png"));
    QFile::remove(out);
    const Run run = runViewer({QStringLiteral("--screenshot"), out, QStringLiteral("--size"),
                               QStringLiteral("420x330"), QStringLiteral("--zoom"),
                               QStringLiteral("8:1"), url});
    // The URL is printed with the errors because the prefix is what differs between the rows.
    QVERIFY2(run.exitCode == 0, qPrintable(url + QLatin1Char('\n') + run.errors));
    QCOMPARE(fixtureBlocks(QImage(out)).size(), fixtureSide * fixtureSide);
}

// made says how the output comes to exist before the run; empty means it is not created. Exit code
// 1 is for an output refused by its name or identity, 2 for one refused by its kind.
void tst_KLNImageView::refusedOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("made");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("compared");

    // Each row's folder holds the picture shown, in.png; the output is made
    // as the row says (and compared with in.png where the row says so), and
    // nothing in the folder may change.
    QTest::newRow("output is the input") << "in.png" << "" << 1 << "itself" << false;
    QTest::newRow("output is a link to the input")
        << "link.png" << "symlink" << 1 << "itself" << false;
    QTest::newRow("output is a hard link to the input")
        << "hard.png" << "hardlink" << 1 << "itself" << false;
    // The folder sub exists in each row's folder, so the path leads back to in.png though its text
    // differs.
    QTest::newRow("output is the input by another path")
        << "sub/../in.png" << "" << 1 << "itself" << false;
    QTest::newRow("existing output with a suffix Qt cannot write")
        << "photo.dat" << "file" << 1 << "names no format" << false;
    QTest::newRow("existing output with an unknown suffix")
        << "keep.xyz" << "file" << 1 << "names no format" << false;
    QTest::newRow("output without a suffix") << "out" << "" << 1 << "names no format" << false;
    QTest::newRow("FIFO as the output")
        << "out.png" << "fifo" << 2 << "not a regular file" << false;
    // The output is the second picture to be read, not the first, and must be kept from being
    // overwritten in the same way.
    QTest::newRow("output is the picture compared")
        << "other.png" << "file" << 1 << "itself" << true;
}

void tst_KLNImageView::refusedOutput()
{
    QFETCH(QString, output);
    QFETCH(QString, made);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    QFETCH(bool, compared);

    // A folder for each row, so that the comparison at the end sees this row's files and no
    // others.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString input = folder.filePath(QStringLiteral("in.png"));
    // A copy, so that a viewer that did overwrite its input would not spoil the fixture for the
    // tests that follow.
    QVERIFY(QFile::copy(m_fixture, input));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    const QString out = folder.filePath(output);
    const QByteArray outName = QFile::encodeName(out);
    if (made == QLatin1String("symlink"))
        QVERIFY(QFile::link(input, out));
    else if (made == QLatin1String("hardlink"))
        QVERIFY(::link(QFile::encodeName(input).constData(), outName.constData()) == 0);
    else if (made == QLatin1String("fifo"))
        QVERIFY(::mkfifo(outName.constData(), 0600) == 0);
    else if (made == QLatin1String("file"))
        QVERIFY(QFile::copy(m_fixture, out));
    // Taken after the files above are in place and just before the run, so that any difference is
    // the viewer's doing.
    const QMap<QString, QByteArray> before = folderContents(folder.path());

    QStringList arguments{QStringLiteral("--screenshot"), out, input};
    if (compared)
        arguments << QStringLiteral("--compare") << out;
    const Run run = runViewer(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.errors.contains(reason), qPrintable(run.errors));
    // The whole folder is compared, so a temporary file left behind fails the test as surely as a
    // changed picture.
    QCOMPARE(folderContents(folder.path()), before);
}

// The rows combine whether a file was there before with the way the write fails. An empty size
// leaves the viewer's default.
void tst_KLNImageView::failedWrite_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("killed");
    QTest::addColumn<QString>("size");

    // Past the file size limit a write fails with EFBIG, as it does with
    // ENOSPC on a full disk, or the process is killed (SIGXFSZ) mid-write.
    QTest::newRow("write fails, no file before") << false << false << QString();
    QTest::newRow("write fails over an existing file") << true << false << QString();
    QTest::newRow("killed while writing, no file before") << false << true << QString();
    QTest::newRow("killed while writing over an existing file") << true << true << QString();
    // A screenshot of 7 to 9 KB fits Qt's 16 KiB write buffer: its short
    // write would come only when the file is committed.
    QTest::newRow("small screenshot, write fails") << false << false << QStringLiteral("300x200");
    QTest::newRow("small screenshot, write fails over an existing file")
        << true << false << QStringLiteral("300x200");
}

// The screenshot (about 17 KB, or 7 to 9 KB at 300x200) meets a limit of
// 4 KiB per file: whatever was there stays, and no partial file is left
// under the output's name.
void tst_KLNImageView::failedWrite()
{
    QFETCH(bool, existing);
    QFETCH(bool, killed);
    QFETCH(QString, size);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString out = folder.filePath(QStringLiteral("shot.png"));
    if (existing)
        QVERIFY(QFile::copy(m_fixture, out));
    const QMap<QString, QByteArray> before = folderContents(folder.path());

    // A signal that the shell ignores stays ignored across exec, so with the trap the viewer's
    // write returns an error; without it the signal ends the process.
    const QString limit = killed ? QStringLiteral("ulimit -f 4")
                                 : QStringLiteral("trap '' XFSZ; ulimit -f 4");
    QStringList arguments{QStringLiteral("-c"), limit + QStringLiteral("; exec \"$0\" \"$@\""),
                          QStringLiteral(KLNIMAGE_VIEW_EXECUTABLE), QStringLiteral("--screenshot"),
                          out};
    if (!size.isEmpty())
        arguments << QStringLiteral("--size") << size;
    const Run run = runProgram(QStringLiteral("/bin/sh"), arguments,
                               QProcessEnvironment::systemEnvironment());
    if (killed) {
        // runProgram() returns -1 for a process ended by a signal, and its errors are then empty,
        // so there is no message to check.
        QCOMPARE(run.exitCode, -1);
    } else {
        QCOMPARE(run.exitCode, 2);
        // This is the system's own text for EFBIG: the reason for the failure has to reach the
        // user.
        QVERIFY2(run.errors.contains(QStringLiteral("File too large")), qPrintable(run.errors));
    }
    // This holds for the killed viewer too, which had no chance to tidy up: neither the old file
    // nor the list of names may have changed.
    QCOMPARE(folderContents(folder.path()), before);
}

// Each row is one wrong command line and a part of the message that should name what is wrong with
// it, mostly the option itself.
void tst_KLNImageView::usageError_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("zero zoom numerator") << QStringList{"--zoom", "0:1"} << "--zoom";
    QTest::newRow("zoom without ratio") << QStringList{"--zoom", "3"} << "--zoom";
    // The ratio is well formed here, so this row tests the range of the terms and not their
    // syntax.
    QTest::newRow("zoom term too large") << QStringList{"--zoom", "1:1000"} << "--zoom";
    QTest::newRow("size without height") << QStringList{"--size", "x"} << "--size";
    QTest::newRow("zero size") << QStringList{"--size", "0x100"} << "--size";
    QTest::newRow("origin with one term") << QStringList{"--origin", "12"} << "--origin";
    QTest::newRow("budget of zero") << QStringList{"--max-megapixels", "0"}
                                    << "--max-megapixels";
    QTest::newRow("budget not a number") << QStringList{"--max-megapixels", "lots"}
                                         << "--max-megapixels";
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "frobnicate";
    QTest::newRow("value missing") << QStringList{"--zoom"} << "zoom";
    // Both numbers are valid; it is their order, high before low, that is refused.
    QTest::newRow("levels reversed") << QStringList{"--levels", "400:100"} << "--levels";
    QTest::newRow("levels not a range") << QStringList{"--levels", "bright"} << "--levels";
    QTest::newRow("unknown background") << QStringList{"--background", "pink"}
                                        << "--background";
    QTest::newRow("page 0") << QStringList{"--page", "0"} << "--page";
    QTest::newRow("page rate of 0") << QStringList{"--page-rate", "0"} << "--page-rate";
    QTest::newRow("page rate not a number") << QStringList{"--page-rate", "fast"}
                                            << "--page-rate";
    QTest::newRow("pointer with one term") << QStringList{"--pointer", "3"} << "--pointer";
    // Only this machine's files can be opened, so a URL that names another host is refused instead
    // of being read as a local path.
    QTest::newRow("file URL of another host")
        << QStringList{"file://elsewhere/pictures/a.png"} << "file://elsewhere";
    QTest::newRow("two pictures for one screenshot")
        << QStringList{"--screenshot", "out.png", "a.png", "b.png"} << "at most one";
    QTest::newRow("value with one term") << QStringList{"--value", "3", "a.png"} << "--value";
    QTest::newRow("info without a picture") << QStringList{"--info"} << "exactly one picture";
    QTest::newRow("unknown dock") << QStringList{"--screenshot", "out.png", "--dock", "plot"}
                                  << "--dock";
    // Some options have a meaning only for a screenshot, and asking for them without one is an
    // error, not something to be passed over in silence.
    QTest::newRow("line without a screenshot") << QStringList{"--line", "0,0,5,5"}
                                               << "go with --screenshot";
    QTest::newRow("rectangle of no width")
        << QStringList{"--screenshot", "out.png", "--rectangle", "0,0,0,5"} << "--rectangle";
    QTest::newRow("value with a screenshot")
        << QStringList{"--value", "1,1", "--screenshot", "out.png", "a.png"} << "--screenshot";
}

// Besides the particular message, each usage error has to point to --help, and the exit code is 1.
void tst_KLNImageView::usageError()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run run = runViewer(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    QVERIFY2(run.errors.contains(QStringLiteral("--help")), qPrintable(run.errors));
}

void tst_KLNImageView::helpAndVersion()
{
    const Run help = runViewer({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    // The list is kept by hand: an option added to the viewer is checked here only once it is
    // named here.
    for (const char *option : {"--screenshot", "--size", "--zoom", "--origin", "--grid",
                               "--max-megapixels", "--page", "--pointer", "--levels",
                               "--background", "--page-rate", "--info", "--value",
                               "--version"})
        QVERIFY2(help.output.contains(QLatin1String(option)), option);
    // The keys follow the options, from the table the Keys dialog shows,
    // so that the manual page written from the help lists them too.
    const int keysAt = help.output.indexOf(QLatin1String("Keys and mouse in the window:"));
    // indexOf() gives -1 when the heading is missing, which fails this check too, as --screenshot
    // has been found above at 0 or later.
    QVERIFY2(keysAt > help.output.indexOf(QLatin1String("--screenshot")), qPrintable(help.output));
    // The search starts at the heading, so a word that appears only among the options does not
    // count as a listed key.
    for (const ViewerNames::Key &key : ViewerNames::keys())
        QVERIFY2(help.output.indexOf(key.action, keysAt) > keysAt, qPrintable(key.action));
    // The names of the colour maps must follow the heading as well, and they come from the
    // viewer's own table, so a new map is checked without a change here.
    for (const ViewerNames::ColorMapName &map : ViewerNames::colorMaps())
        QVERIFY2(help.output.mid(keysAt).contains(QLatin1String(map.key)), map.key);
    QVERIFY(ViewerNames::keysTable().contains(ViewerNames::keys().first().action));

    const Run version = runViewer({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    // By the build's own program name, klnimage-view-qt6 under Qt 6.
    QVERIFY2(version.output.startsWith(QStringLiteral(KLNIMAGE_VIEWER_NAME " ")),
             qPrintable(version.output));
}

// A screenshot of a picture read tile by tile waits for every tile it shows.
void tst_KLNImageView::tiledPictureBeyondTheBudget()
{
    // 12 megapixels under a budget of 10, black, so that a tile still
    // missing (grey) shows in the middle; its 192 tiles take a while.
    const QString path = m_folder.filePath(QStringLiteral("black16.tif"));
    // The samples are 4000 * 3000 * 2 = 24,000,000 zero bytes, which deflate to a small file.
    QVERIFY(VipsFixtures::write(path, QByteArray(4000 * 3000 * 2, '\0'), 4000, 3000, 1,
                                VIPS_FORMAT_USHORT, "[tile,compression=deflate]"));
    const QString out = m_folder.filePath(QStringLiteral("tiled-shot.png"));
    const Run run = runViewer({QStringLiteral("--max-megapixels"), QStringLiteral("10"),
                               QStringLiteral("--screenshot"), out, path});
    QCOMPARE(run.exitCode, 0);
    const QImage shot(out);
    QVERIFY(!shot.isNull());
    // The middle of the frame, all black.
    for (int y = shot.height() / 2 - 150; y < shot.height() / 2 + 150; ++y)
        for (int x = shot.width() / 2 - 200; x < shot.width() / 2 + 200; ++x)
            QCOMPARE(shot.pixel(x, y), qRgb(0, 0, 0));
}

// The exit code tells two refusals apart: a position outside the picture is a wrong argument, 1,
// while a page that does not exist is a failure of the picture, 2.
void tst_KLNImageView::infoAndValue_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("error");

    // stack16.tif: three 4 x 2 int16 pages, value -(1000 * page + 10 * y + x).
    QTest::newRow("info of page 2")
        << "stack16.tif" << QStringList{"--info", "--page", "2"} << 0
        << "size: 4 x 2\nsample type: int16\nchannels: 1\npages: 3\npage: 2\n"
           "pyramid levels: 1 (4 x 2)\n"
        << "";
    // The third page has the index 2 in the formula, so position (3, 1) holds -(2000 + 10 + 3) =
    // -2013.
    QTest::newRow("signed value of page 3, one line")
        << "stack16.tif" << QStringList{"--value", "3,1", "--page", "3"} << 0
        << "grey -2013 (int16)\n" << "";
    // Positions count from 0, so in a picture 4 wide the last column is 3 and 4 is the first one
    // outside.
    QTest::newRow("value outside the picture")
        << "stack16.tif" << QStringList{"--value", "4,0"} << 1 << "" << "outside";
    QTest::newRow("page past the last") << "stack16.tif" << QStringList{"--info", "--page", "4"}
                                        << 2 << "" << "has no page 4 (pages 1 to 3)";
    // tiled16.tif: 600 x 400 uint16 in tiles, value x * 100 + y, 0.24
    // megapixels: beyond the budget, read tile by tile all the same.
    QTest::newRow("value of a tiled picture beyond the budget")
        << "tiled16.tif" << QStringList{"--max-megapixels", "0.1", "--value", "599,399"} << 0
        << "grey 60299 (16-bit)\n" << "";
    // The fixture's colours code the position: 8 + 15 * 2 = 38 and 8 + 15 * 3 = 53, with the
    // marker 77 as blue; in hexadecimal they are 26, 35 and 4d.
    QTest::newRow("value of a picture Qt reads")
        << "fixture.png" << QStringList{"--value", "2,3"} << 0 << "RGB 38, 53, 77  #26354d\n"
        << "";
}

void tst_KLNImageView::infoAndValue()
{
    QFETCH(QString, picture);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, error);

    const QString pages = m_folder.filePath(QStringLiteral("stack16.tif"));
    // Made by the first row that runs and kept for the others, which only read it.
    if (!QFile::exists(pages)) {
        QVector<qint16> samples;
        for (int page = 0; page < 3; ++page)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 4; ++x)
                    samples << qint16(-(1000 * page + 10 * y + x));
        // The 24 samples of 2 bytes make 48. They are written as one picture of 4 x 6 with a page
        // height of 2, which the file then holds as three pages.
        QVERIFY(VipsFixtures::write(
            pages, QByteArray(reinterpret_cast<const char *>(samples.constData()), 48), 4, 6, 1,
            VIPS_FORMAT_SHORT, "", 2));
    }
    QVERIFY(writeTiledPicture(m_folder.filePath(QStringLiteral("tiled16.tif"))));
    // The picture's path is appended to arguments itself, so the list looked at below includes it.
    const Run run = runViewer(arguments << m_folder.filePath(picture));
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.errors.contains(error), qPrintable(run.errors));
    // --info prints more than the row lists, so its output need only contain the expected lines.
    // What --value prints must match to the last character, and a refused run must print nothing
    // there.
    if (arguments.contains(QLatin1String("--info")) && exitCode == 0) {
        QVERIFY2(run.output.contains(output), qPrintable(run.output));
        QVERIFY(run.output.contains(QLatin1String("reader: libvips")));
    } else {
        QCOMPARE(run.output, output);
    }
}

void tst_KLNImageView::screenshotWithMeasurements()
{
    const QString shot = m_folder.filePath(QStringLiteral("measured.png"));
    // Both measurements lie inside the 16 x 16 fixture: the line runs from corner to corner, and
    // the rectangle is away from the edges.
    const Run run = runViewer({QStringLiteral("--screenshot"), shot, QStringLiteral("--dock"),
                               QStringLiteral("histogram,profile,statistics"),
                               QStringLiteral("--line"), QStringLiteral("0,0,15,15"),
                               QStringLiteral("--rectangle"), QStringLiteral("2,2,4,4"),
                               QStringLiteral("--zoom"), QStringLiteral("16:1"), m_fixture});
    QCOMPARE(run.exitCode, 0);
    const QImage picture(shot);
    QVERIFY(!picture.isNull());
    // The profile's line and the rectangle are drawn on the frame.
    bool line = false;
    bool rectangle = false;
    // One pixel of the exact colour is enough for each. The fixture cannot supply it, since its
    // blue is 77 throughout and the colours looked for have blue 0 and 255.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            line |= picture.pixel(x, y) == qRgb(255, 200, 0);
            rectangle |= picture.pixel(x, y) == qRgb(0, 220, 255);
        }
    }
    QVERIFY(line);
    QVERIFY(rectangle);
}

// The test itself opens no window and needs no display: the viewer is a separate process, and here
// pictures are only read and written through QImage.
QTEST_GUILESS_MAIN(tst_KLNImageView)

#include "tst_klnimageview.moc"
