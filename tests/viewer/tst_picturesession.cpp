// SPDX-License-Identifier: BSD-3-Clause
#include "picturesession.h"

#include "picturefixtures.h"
#include "vipsfixtures.h"

#include "vipspicture.h"
#include "vipstilesource.h"

#include <klnimagesource.h>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>

namespace {

using LevelsMode = DisplayPicture::LevelsMode;

// 200 pixels of one sample type with the values offset + i * scale, in
// channels alike.
template <typename T>
QByteArray rampOf(double offset, double scale, int channels)
{
    QByteArray bytes;
    for (int i = 0; i < 200; ++i) {
        const T value = T(offset + i * scale);
        for (int c = 0; c < channels; ++c)
            bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
    }
    return bytes;
}

QImage greyPicture(QSize size, int value)
{
    QImage picture(size, QImage::Format_Grayscale8);
    picture.fill(value);
    return picture;
}

} // namespace

class tst_PictureSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void samplesShownThroughASource_data();
    void samplesShownThroughASource();
    void tiledPictureBeyondTheBudgetOpens();
    void burstOfLevelsRequestsKeepsOneWorker();
    void walkPassesOverFilesThatFail();
    void folderIsTheListInNaturalOrder();
    void nameThatIsNoUtf8InTheFolder();
    void pageReadOnTheCallingThread();
    void pagesOfAStackPlay();
    void autoLevelsHeldAcrossAStack();
    void stepsCountFromThePendingPicture();
    void animationBeyondTheBudgetDoesNotPlay();
    void framesBringTheirOwnInfo();

private:
    QString folderWith(const QString &name, const QStringList &files);
    QString savedFile(const QString &path, const QByteArray &contents);
    // Waits for the session's load to end; false if it did not end well.
    static bool waitForLoad(PictureSession &session);

    QTemporaryDir m_folder;
};

void tst_PictureSession::initTestCase()
{
    QVERIFY(m_folder.isValid());
}

// A folder of 8 x 8 pictures named files; a name with "broken" in it holds
// no picture.
QString tst_PictureSession::folderWith(const QString &name, const QStringList &files)
{
    QDir(m_folder.path()).mkdir(name);
    const QString folder = m_folder.filePath(name);
    for (const QString &file : files) {
        const QString path = folder + QLatin1Char('/') + file;
        if (file.contains(QLatin1String("broken")))
            savedFile(path, "\x89PNG\r\n\x1a\nnot really a picture");
        else
            greyPicture(QSize(8, 8), 10 * int(files.indexOf(file))).save(path);
    }
    return folder;
}

QString tst_PictureSession::savedFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return QString();
    return path;
}

bool tst_PictureSession::waitForLoad(PictureSession &session)
{
    QSignalSpy finished(&session, &PictureSession::loadFinished);
    if (!session.isLoading() || !finished.wait(20000) || finished.size() != 1)
        return false;
    return finished.first().first().toString().isEmpty();
}

void tst_PictureSession::samplesShownThroughASource_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("sourceType");
    // The values of the ramp's first and its 199th pixel: its percentiles
    // 0.5 and 99.5 by nearest rank.
    QTest::addColumn<double>("autoLow");
    QTest::addColumn<double>("autoHigh");
    QTest::addColumn<int>("mode");

    const struct
    {
        const char *name;
        QByteArray samples;
        int channels;
        VipsBandFormat format;
        KLNImageSource::SampleType type;
        double offset;
        double scale;
    } pictures[] = {
        {"uint8.tif", rampOf<quint8>(20, 1, 1), 1, VIPS_FORMAT_UCHAR, KLNImageSource::UInt8, 20, 1},
        {"uint16.tif", rampOf<quint16>(1000, 300, 1), 1, VIPS_FORMAT_USHORT,
         KLNImageSource::UInt16, 1000, 300},
        {"int16.tif", rampOf<qint16>(-30000, 250, 1), 1, VIPS_FORMAT_SHORT, KLNImageSource::Int16,
         -30000, 250},
        {"uint32.tif", rampOf<quint32>(0, 2e7, 1), 1, VIPS_FORMAT_UINT, KLNImageSource::UInt32, 0,
         2e7},
        {"float32.tif", rampOf<float>(-1.5, 0.25, 1), 1, VIPS_FORMAT_FLOAT,
         KLNImageSource::Float32, -1.5, 0.25},
        {"float64.fits", rampOf<double>(1e-3, 1e-5, 1), 1, VIPS_FORMAT_DOUBLE,
         KLNImageSource::Float64, 1e-3, 1e-5},
        {"rgb16.tif", rampOf<quint16>(5, 7, 3), 3, VIPS_FORMAT_USHORT, KLNImageSource::UInt16, 5,
         7},
        {"rgba-float.tif", rampOf<float>(0.5, 0.5, 4), 4, VIPS_FORMAT_FLOAT,
         KLNImageSource::Float32, 0.5, 0.5},
    };
    const struct
    {
        LevelsMode mode;
        const char *name;
    } modes[] = {{LevelsMode::None, "none"}, {LevelsMode::Auto, "auto"},
                 {LevelsMode::Manual, "manual"}, {LevelsMode::ByDepth, "by depth"}};
    for (const auto &picture : pictures) {
        for (const auto &mode : modes) {
            QTest::addRow("%s, %s", picture.name, mode.name)
                << QString::fromLatin1(picture.name) << picture.samples << picture.channels
                << int(picture.format) << int(picture.type) << picture.offset
                << picture.offset + 198 * picture.scale << int(mode.mode);
        }
    }
}

// Pictures libvips reads are shown from their samples, in their own type;
// the levels handed on are in the samples' own values, auto levels found
// from the samples (not from a picture mapped onto 16 bits), and changing
// them prepares nothing.
void tst_PictureSession::samplesShownThroughASource()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, samples);
    QFETCH(int, channels);
    QFETCH(int, format);
    QFETCH(int, sourceType);
    QFETCH(double, autoLow);
    QFETCH(double, autoHigh);
    QFETCH(int, mode);

    const QString path = m_folder.filePath(name);
    QVERIFY(VipsFixtures::write(path, samples, 20, 10, channels, VipsBandFormat(format)));
    const DisplayPicture::Levels manual{autoLow + 1, autoHigh - 1};
    PictureSession session;
    session.setLevelsChoice({LevelsMode(mode), manual});
    QString error;
    QVERIFY2(session.loadNow(path, &error), qPrintable(error));
    KLNImageSource *source = session.source();
    QVERIFY(source);
    QCOMPARE(int(source->sampleType()), sourceType);
    QCOMPARE(source->channelCount(), channels);
    QCOMPARE(source->size(), QSize(20, 10));
    QCOMPARE(session.pictureSize(), QSize(20, 10));
    QVERIFY(session.shown().isNull());
    // The source reads the file's own values (a file read tile by tile,
    // FITS, once its tile is decoded).
    QTRY_VERIFY(!source->valuesAt(19, 9).isEmpty());
    QCOMPARE(source->valuesAt(19, 9).first(), autoHigh + (autoHigh - autoLow) / 198);

    // Until a mode is chosen, auto levels for pictures deeper than 8 bits.
    const bool deep = sourceType != KLNImageSource::UInt8;
    const LevelsMode inEffect =
        mode == int(LevelsMode::ByDepth) ? (deep ? LevelsMode::Auto : LevelsMode::None)
                                         : LevelsMode(mode);
    QCOMPARE(session.levelsMode(), inEffect);
    const DisplayPicture::Levels autoLevels{autoLow, autoHigh};
    const DisplayPicture::Levels expected = inEffect == LevelsMode::Auto ? autoLevels
        : inEffect == LevelsMode::Manual                                 ? manual
                                                                         : DisplayPicture::Levels();
    QCOMPARE(session.levels(), expected);
    // Each channel alone has its own auto levels; here all channels are alike.
    for (int c = 0; c < channels && inEffect == LevelsMode::Auto; ++c)
        QCOMPARE(session.channelLevels(c, true), autoLevels);

    // Another mode applies at once, with no worker and no picture prepared.
    QSignalSpy shownChanged(&session, &PictureSession::shownChanged);
    session.setLevelsChoice({LevelsMode::Auto, manual});
    QCOMPARE(shownChanged.size(), 1);
    QVERIFY(!session.isLoading());
    QCOMPARE(session.levels(), autoLevels);
    QVERIFY(session.shown().isNull());
    QCOMPARE(session.source(), source);
}

// Pressing L again and again on a large picture: each request drops the
// one under way, one worker at a time does the work, and the last request
// is what is shown.
// A tiled file is only opened on the worker, whatever its size: the budget
// bounds the decoded tiles held, not the picture. The same picture in
// strips would be decoded whole, and is refused.
void tst_PictureSession::tiledPictureBeyondTheBudgetOpens()
{
    const int width = 600;
    const int height = 400;
    QByteArray samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const quint16 value = quint16(x * 100 + y);
            samples.append(reinterpret_cast<const char *>(&value), 2);
        }
    QDir(m_folder.path()).mkdir(QStringLiteral("tiled"));
    const QString tiled = m_folder.filePath(QStringLiteral("tiled/tiled.tif"));
    const QString other = m_folder.filePath(QStringLiteral("tiled/other.tif"));
    const QString striped = m_folder.filePath(QStringLiteral("striped.tif"));
    QVERIFY(VipsFixtures::write(tiled, samples, width, height, 1, VIPS_FORMAT_USHORT, "[tile]"));
    QVERIFY(VipsFixtures::write(other, samples, width, height, 1, VIPS_FORMAT_USHORT, "[tile]"));
    QVERIFY(VipsFixtures::write(striped, samples, width, height, 1, VIPS_FORMAT_USHORT));

    // 0.24 megapixels under a budget of 0.1.
    PictureSession session(0.1);
    session.openFiles({tiled});
    QVERIFY(waitForLoad(session));
    auto *tiles = qobject_cast<VipsTileSource *>(session.source());
    QVERIFY(tiles);
    QVERIFY(session.picture().isNull());
    QVERIFY(session.info().tiles);
    QCOMPARE(session.info().reader, QStringLiteral("libvips"));
    QCOMPARE(session.pictureSize(), QSize(width, height));
    QVERIFY(tiles->picture()->cacheLimit() <= qint64(0.1e6 * 2));
    QTRY_VERIFY(!tiles->valuesAt(width - 1, height - 1).isEmpty());
    QCOMPARE(tiles->valuesAt(width - 1, height - 1), QVector<double>{(width - 1) * 100 + height - 1});

    QString error;
    QVERIFY(!session.loadNow(striped, &error));
    QVERIFY2(error.contains(QLatin1String("beyond the budget")), qPrintable(error));
    QCOMPARE(session.source(), tiles);

    // The next picture replaces the source, whose worker stops with it.
    const QPointer<KLNImageSource> first = tiles;
    session.step(1);
    QVERIFY(waitForLoad(session));
    QCOMPARE(session.currentFile(), other);
    QVERIFY(first.isNull());
    QVERIFY(qobject_cast<VipsTileSource *>(session.source()));
}

void tst_PictureSession::burstOfLevelsRequestsKeepsOneWorker()
{
    QImage large(2100, 2000, QImage::Format_Grayscale8);
    for (int y = 0; y < large.height(); ++y)
        memset(large.scanLine(y), 100 + y % 100, size_t(large.width()));
    PictureSession session;
    session.showPicture(large);
    QSignalSpy finished(&session, &PictureSession::loadFinished);
    int mostWorkers = 0;
    for (int press = 0; press < 30; ++press) {
        const bool on = press % 2 == 0;
        session.setLevelsChoice(
            {on ? DisplayPicture::LevelsMode::Auto : DisplayPicture::LevelsMode::None, {}});
        QTest::qWait(3);
        mostWorkers = qMax(mostWorkers, session.workerCount());
    }
    QVERIFY(session.isLoading());
    QTRY_VERIFY_WITH_TIMEOUT(!session.isLoading(), 20000);
    QTRY_COMPARE(session.workerCount(), 0);
    QCOMPARE(mostWorkers, 1);
    // The last press (the 30th) turned auto levels off.
    QVERIFY(!session.levels().isValid());
    QCOMPARE(qRed(session.shown().pixel(0, 99)), 199);
    // Dropped requests deliver nothing.
    QVERIFY(finished.size() < 30);
    for (const QList<QVariant> &end : qAsConst(finished))
        QVERIFY(end.first().toString().isEmpty());
}

void tst_PictureSession::walkPassesOverFilesThatFail()
{
    const QString folder = folderWith(QStringLiteral("walk"),
                                      {"a.png", "b-broken.png", "c.png", "d-broken.png"});
    PictureSession session;
    session.openFiles({folder + QStringLiteral("/a.png")});
    QVERIFY(waitForLoad(session));
    QSignalSpy notes(&session, &PictureSession::note);
    session.step(1);
    QVERIFY(waitForLoad(session));
    QVERIFY(session.currentFile().endsWith(QLatin1String("/c.png")));
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes.first().first().toString().contains(QStringLiteral("b-broken.png")),
             qPrintable(notes.first().first().toString()));
    // On past the end, around to the first.
    session.step(1);
    QVERIFY(waitForLoad(session));
    QVERIFY(session.currentFile().endsWith(QLatin1String("/a.png")));
    session.step(-1);
    QVERIFY(waitForLoad(session));
    QVERIFY(session.currentFile().endsWith(QLatin1String("/c.png")));

    // Nothing else readable: the walk ends where it started, with the error.
    const QString lone = folderWith(QStringLiteral("lone"), {"one.png", "two-broken.png"});
    session.openFiles({lone + QStringLiteral("/one.png")});
    QVERIFY(waitForLoad(session));
    session.step(1);
    QVERIFY(!waitForLoad(session));
    QVERIFY(session.currentFile().endsWith(QLatin1String("/one.png")));
}

// One file opened brings its folder's pictures, in the order people sort
// names: accented letters with their base letters, numbers by value.
void tst_PictureSession::folderIsTheListInNaturalOrder()
{
    const QString folder = folderWith(
        QStringLiteral("series"),
        {"10.png", "2.png", "1.png", "x7.png", QString::fromUtf8("été.png")});
    QFile notes(folder + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();

    PictureSession session;
    session.openFiles({folder + QStringLiteral("/2.png")});
    QVERIFY(waitForLoad(session));
    QStringList names;
    for (const QString &file : session.files())
        names << QFileInfo(file).fileName();
    QCOMPARE(names, QStringList({"1.png", "2.png", "10.png", QString::fromUtf8("été.png"),
                                 "x7.png"}));
    session.step(1);
    QVERIFY(waitForLoad(session));
    QCOMPARE(QFileInfo(session.currentFile()).fileName(), QStringLiteral("10.png"));
    session.step(-1);
    QVERIFY(waitForLoad(session));
    session.step(-1);
    QVERIFY(waitForLoad(session));
    session.step(-1);
    QVERIFY(waitForLoad(session));
    QCOMPARE(QFileInfo(session.currentFile()).fileName(), QStringLiteral("x7.png"));
}

// A file whose name is no valid UTF-8 is in its folder's list and opens.
void tst_PictureSession::nameThatIsNoUtf8InTheFolder()
{
    const QString folder = folderWith(QStringLiteral("latin"), {"a.png"});
    const QString first = folder + QStringLiteral("/a.png");
    QVERIFY(greyPicture(QSize(9, 7), 50).save(folder + QStringLiteral("/b.png")));
    QVERIFY(::rename(QFile::encodeName(folder + QStringLiteral("/b.png")).constData(),
                     (QFile::encodeName(folder) + "/n\xe9.png").constData())
            == 0);
    PictureSession session;
    session.openFiles({first});
    QVERIFY(waitForLoad(session));
    QCOMPARE(session.files().size(), 2);
    session.step(1);
    QVERIFY(waitForLoad(session));
    QCOMPARE(session.picture().size(), QSize(9, 7));
    QVERIFY(session.currentFile() != first);
}

// A page read on the calling thread, as the headless mode does, and one
// past the last refused with the reason.
void tst_PictureSession::pageReadOnTheCallingThread()
{
    if (!QImageReader::supportedImageFormats().contains("tiff"))
        QSKIP("Qt's TIFF plug-in is not installed (build.sh installs it)");
    const QString path = savedFile(
        m_folder.filePath(QStringLiteral("pages.tif")),
        multiPageTiff({greyPage(QSize(40, 30), 10), greyPage(QSize(50, 20), 100),
                       greyPage(QSize(40, 30), 200)}));
    QVERIFY(!path.isEmpty());
    PictureSession session;
    QString error;
    QVERIFY2(session.loadNow(path, &error, 2), qPrintable(error));
    QCOMPARE(session.info().page, 2);
    QCOMPARE(session.info().pageCount, 3);
    QCOMPARE(qRed(session.picture().pixel(0, 0)), 200);
    QVERIFY(!session.loadNow(path, &error, 3));
    QVERIFY2(error.contains(QStringLiteral("no page 4")), qPrintable(error));
    QCOMPARE(session.info().page, 2);
}

// Space on a stack of pages plays them one after the other, each shown
// whole, around from the last to the first; a page asked for stops it.
void tst_PictureSession::pagesOfAStackPlay()
{
    if (!QImageReader::supportedImageFormats().contains("tiff"))
        QSKIP("Qt's TIFF plug-in is not installed (build.sh installs it)");
    const QString path = savedFile(
        m_folder.filePath(QStringLiteral("stack.tif")),
        multiPageTiff({greyPage(QSize(40, 30), 10), greyPage(QSize(40, 30), 100),
                       greyPage(QSize(40, 30), 200)}));
    QVERIFY(!path.isEmpty());
    PictureSession session;
    session.openFiles({path});
    QVERIFY(waitForLoad(session));
    session.showPage(1);
    QVERIFY(waitForLoad(session));
    QSignalSpy playing(&session, &PictureSession::playingChanged);
    QList<int> shown;
    QList<int> values;
    connect(&session, &PictureSession::pictureChanged, this, [&] {
        shown << session.info().page;
        values << qRed(session.picture().pixel(0, 0));
    });
    session.setPageRate(50);
    session.togglePlaying();
    QVERIFY(session.isPlaying());
    QCOMPARE(playing.size(), 1);
    QTRY_VERIFY(shown.size() >= 3);
    QCOMPARE(shown.mid(0, 3), (QList<int>{2, 0, 1}));
    // Each page shows its own picture.
    QCOMPARE(values.mid(0, 3), (QList<int>{200, 10, 100}));

    session.showPage(session.info().page == 0 ? 2 : 0);
    QVERIFY(!session.isPlaying());
    QCOMPARE(playing.size(), 2);
    QVERIFY(waitForLoad(session) || !session.isLoading());
    const int count = int(shown.size());
    QTest::qWait(100);
    QCOMPARE(shown.size(), count);

    // One page: nothing to play.
    const QString single = savedFile(m_folder.filePath(QStringLiteral("single.tif")),
                                     multiPageTiff({greyPage(QSize(4, 3), 7)}));
    QString error;
    QVERIFY2(session.loadNow(single, &error), qPrintable(error));
    session.togglePlaying();
    QVERIFY(!session.isPlaying());
}

// The pages of a stack show with the auto levels of the page read first,
// so that a page of noise does not look as bright as the one in focus; a
// new file brings its own.
void tst_PictureSession::autoLevelsHeldAcrossAStack()
{
    if (!QImageReader::supportedImageFormats().contains("tiff"))
        QSKIP("Qt's TIFF plug-in is not installed (build.sh installs it)");
    const auto ramp = [](int low, int high) {
        QImage page(QSize(200, 1), QImage::Format_Grayscale8);
        for (int x = 0; x < 200; ++x)
            page.scanLine(0)[x] = uchar(low + (high - low) * x / 199);
        return page;
    };
    const QString stack = savedFile(m_folder.filePath(QStringLiteral("held.tif")),
                                    multiPageTiff({ramp(100, 140), ramp(0, 255)}));
    const QString other = savedFile(m_folder.filePath(QStringLiteral("other.tif")),
                                    multiPageTiff({ramp(0, 255)}));
    QVERIFY(!stack.isEmpty() && !other.isEmpty());
    PictureSession session;
    session.setLevelsChoice(DisplayPicture::LevelsChoice(LevelsMode::Auto));
    session.openFiles({stack});
    QVERIFY(waitForLoad(session));
    const DisplayPicture::Levels first = session.levels();
    QVERIFY(first.isValid());
    QVERIFY(first.low >= 100 && first.high <= 140);
    session.showPage(1);
    QVERIFY(waitForLoad(session));
    QCOMPARE(session.info().page, 1);
    QCOMPARE(session.levelsMode(), LevelsMode::Auto);
    QCOMPARE(session.levels().low, first.low);
    QCOMPARE(session.levels().high, first.high);

    session.openFiles({other});
    QVERIFY(waitForLoad(session));
    QVERIFY2(session.levels().high > 200, qPrintable(QString::number(session.levels().high)));
}

void tst_PictureSession::stepsCountFromThePendingPicture()
{
    const QString folder =
        folderWith(QStringLiteral("held"), {"p1.png", "p2.png", "p3.png", "p4.png", "p5.png"});
    PictureSession session;
    session.openFiles({folder + QStringLiteral("/p1.png")});
    QVERIFY(waitForLoad(session));
    // Three presses before any load ends, as a held key gives them.
    session.step(1);
    session.step(1);
    session.step(1);
    QVERIFY(waitForLoad(session));
    QVERIFY2(session.currentFile().endsWith(QLatin1String("/p4.png")),
             qPrintable(session.currentFile()));
    QCOMPARE(session.fileIndex(), 3);
}

// Two frames of the canvas are held while playing: twice what the still
// frame takes, past a budget the still frame fits.
void tst_PictureSession::animationBeyondTheBudgetDoesNotPlay()
{
    const QString path = savedFile(m_folder.filePath(QStringLiteral("canvas.gif")),
                                   animatedGif(100, 100, 3, 5));
    PictureSession session(0.01);
    session.openFiles({path});
    QVERIFY(waitForLoad(session));
    QVERIFY(session.info().animated);
    QSignalSpy playing(&session, &PictureSession::playingChanged);
    QSignalSpy notes(&session, &PictureSession::note);
    session.togglePlaying();
    QVERIFY(playing.wait(10000) || playing.size() == 2);
    QTRY_VERIFY(!session.isPlaying());
    QCOMPARE(playing.last().first().toBool(), false);
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes.first().first().toString().contains(QStringLiteral("beyond the budget")),
             qPrintable(notes.first().first().toString()));
}

// The file is replaced on disk after it was opened: the frames played come
// from the new file, and so does what the session says about them.
void tst_PictureSession::framesBringTheirOwnInfo()
{
    const QString path = savedFile(m_folder.filePath(QStringLiteral("replaced.gif")),
                                   animatedGif(12, 9, 3, 5));
    PictureSession session;
    session.openFiles({path});
    QVERIFY(waitForLoad(session));
    QCOMPARE(session.info().pageCount, 3);
    QVERIFY(!savedFile(path, animatedGif(20, 15, 5, 5)).isEmpty());
    QSignalSpy changed(&session, &PictureSession::pictureChanged);
    session.togglePlaying();
    QVERIFY(changed.wait(10000));
    QCOMPARE(session.picture().size(), QSize(20, 15));
    QCOMPARE(session.info().pageCount, 5);
    QVERIFY(session.info().animated);
    session.stopPlaying();
    QVERIFY(!session.isPlaying());
}

QTEST_GUILESS_MAIN(tst_PictureSession)

#include "tst_picturesession.moc"
