// SPDX-License-Identifier: BSD-3-Clause
#include "backgroundloader.h"

#include "picturefixtures.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Noise does not compress, so the file is large enough to be read in many
// pieces.
QImage noise(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = 0xff000000u | (state >> 8);
        }
    }
    return picture;
}

} // namespace

class tst_BackgroundLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsWithProgress();
    void failureIsDelivered();
    void cancelDropsTheLoad();
    void newStartDropsTheRunningLoad();
    void destroyedWhileReading();
    void pathThatTurnsIntoAFifo();
    void cancelAfterTheReadDropsThePicture();

private:
    LoadRequest request(const QString &path) const;

    QTemporaryDir m_folder;
    QString m_large;
    QString m_small;
};

void tst_BackgroundLoader::initTestCase()
{
    qRegisterMetaType<LoadResult>();
    QVERIFY(m_folder.isValid());
    m_large = m_folder.filePath(QStringLiteral("large.png"));
    m_small = m_folder.filePath(QStringLiteral("small.png"));
    QVERIFY(noise(QSize(1500, 1500)).save(m_large));
    QVERIFY(noise(QSize(7, 5)).save(m_small));
}

LoadRequest tst_BackgroundLoader::request(const QString &path) const
{
    LoadRequest r;
    r.path = path;
    return r;
}

void tst_BackgroundLoader::readsWithProgress()
{
    BackgroundLoader loader(256.0);
    QSignalSpy progress(&loader, &BackgroundLoader::progress);
    QSignalSpy finished(&loader, &BackgroundLoader::finished);
    loader.start(request(m_large));
    QVERIFY(loader.isBusy());
    QVERIFY(finished.wait(30000));
    QVERIFY(!loader.isBusy());
    const LoadResult result = finished.first().first().value<LoadResult>();
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QCOMPARE(result.picture.size(), QSize(1500, 1500));
    QCOMPARE(result.shown.size(), QSize(1500, 1500));
    QCOMPARE(result.info.format, QStringLiteral("png"));

    // The file is read in pieces: several steps, never backwards, all of it.
    QVERIFY(progress.size() > 2);
    int last = -1;
    for (const QList<QVariant> &step : qAsConst(progress)) {
        QVERIFY(step.first().toInt() >= last);
        last = step.first().toInt();
    }
    QCOMPARE(last, 1000);
}

void tst_BackgroundLoader::failureIsDelivered()
{
    BackgroundLoader loader(256.0);
    QSignalSpy finished(&loader, &BackgroundLoader::finished);
    loader.start(request(m_folder.filePath(QStringLiteral("missing.png"))));
    QVERIFY(finished.wait(30000));
    const LoadResult result = finished.first().first().value<LoadResult>();
    QVERIFY2(result.error.contains(QStringLiteral("missing.png")), qPrintable(result.error));
    QVERIFY(result.picture.isNull());
}

void tst_BackgroundLoader::cancelDropsTheLoad()
{
    BackgroundLoader loader(256.0);
    QSignalSpy finished(&loader, &BackgroundLoader::finished);
    QSignalSpy cancelled(&loader, &BackgroundLoader::cancelled);
    loader.start(request(m_large));
    loader.cancel();
    QVERIFY(!loader.isBusy());
    QCOMPARE(cancelled.size(), 1);
    QTest::qWait(500);
    QCOMPARE(finished.size(), 0);
    // Nothing to cancel any more.
    loader.cancel();
    QCOMPARE(cancelled.size(), 1);
}

void tst_BackgroundLoader::newStartDropsTheRunningLoad()
{
    BackgroundLoader loader(256.0);
    QSignalSpy finished(&loader, &BackgroundLoader::finished);
    loader.start(request(m_large));
    loader.start(request(m_small));
    QVERIFY(finished.wait(30000));
    QTest::qWait(300);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().value<LoadResult>().picture.size(), QSize(7, 5));
}

void tst_BackgroundLoader::destroyedWhileReading()
{
    // The destructor stops the worker and waits for it; nothing arrives later.
    auto loader = std::make_unique<BackgroundLoader>(256.0);
    loader->start(request(m_large));
    loader.reset();
    QTest::qWait(100);
}

// The path flips between a picture and a FIFO while it is opened again and
// again: each load reads the picture or refuses the FIFO, and none waits for
// a writer, as a check of the path followed by an open of it could.
void tst_BackgroundLoader::pathThatTurnsIntoAFifo()
{
    const QByteArray path = QFile::encodeName(m_folder.filePath(QStringLiteral("flipping.png")));
    const QByteArray picture = QFile::encodeName(m_small);
    const QByteArray fifo = QFile::encodeName(m_folder.filePath(QStringLiteral("fifo")));
    const QByteArray spare = path + ".new";
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    QVERIFY(::link(picture.constData(), path.constData()) == 0);

    constexpr int loadCount = 5000;
    std::atomic<bool> stop{false};
    std::atomic<bool> flipping{false};
    std::thread flipper([&] {
        for (bool toFifo = true; !stop.load(); toFifo = !toFifo) {
            flipping = true;
            // Another link to either, renamed over the path: it always names one.
            if (::link((toFifo ? fifo : picture).constData(), spare.constData()) == 0)
                ::rename(spare.constData(), path.constData());
        }
    });
    std::atomic<int> loads{0};
    std::atomic<bool> wrongResult{false};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!flipping.load())
            std::this_thread::yield();
        for (int i = 0; i < loadCount; ++i, ++loads) {
            PictureLoader loader;
            const QImage read = loader.load(QFile::decodeName(path));
            if (read.size() != QSize(7, 5)
                && !loader.errorString().contains(QStringLiteral("not a regular file")))
                wrongResult = true;
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int seen = -1;
    auto lastChange = std::chrono::steady_clock::now();
    while (loads.load() < loadCount && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (loads.load() != seen) {
            seen = loads.load();
            lastChange = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastChange > std::chrono::seconds(5)) {
            break;
        }
    }
    const bool finished = loads.load() == loadCount;
    stop = true;
    flipper.join();
    // A load that waits in open() or read() of the FIFO is let go by a
    // writer that comes and goes, so that the test ends.
    while (!done.load()) {
        const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (writer >= 0)
            ::close(writer);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    QVERIFY2(finished, "a load waited on the FIFO");
    QVERIFY(!wrongResult.load());
}

// A load cancelled once its file is read stops in the phases after it (the
// picture made from the samples, the levels) and keeps nothing.
void tst_BackgroundLoader::cancelAfterTheReadDropsThePicture()
{
    const QString path = m_folder.filePath(QStringLiteral("striped.tif"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(multiPageTiff({greyPage(QSize(300, 300), 10)}));
    out.close();
    LoadControl control;
    int last = -1;
    control.progress = [&control, &last](int permille) {
        last = permille;
        if (permille == 1000)
            control.cancelled = true;
    };
    const LoadResult result = BackgroundLoader::read(request(path), 256.0, &control);
    QCOMPARE(last, 1000);
    QVERIFY(result.picture.isNull());
    QVERIFY(result.shown.isNull());
    QVERIFY(!result.info.samples);
    QVERIFY2(result.error.contains(QLatin1String("cancelled")), qPrintable(result.error));

    LoadControl kept;
    const LoadResult read = BackgroundLoader::read(request(path), 256.0, &kept);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.info.samples->width, 300);
}

QTEST_GUILESS_MAIN(tst_BackgroundLoader)

#include "tst_backgroundloader.moc"
