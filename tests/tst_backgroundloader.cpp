// SPDX-License-Identifier: BSD-3-Clause
#include "backgroundloader.h"

#include <QTemporaryDir>
#include <QtTest>

// QSignalSpy keeps signal arguments as QVariants; this declaration lets value<LoadResult>() take
// the result out again.
Q_DECLARE_METATYPE(LoadResult)

namespace {

// Noise does not compress, so the file is large enough to be read in many
// pieces.
QImage noise(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    // A fixed seed gives the same picture on every run.
    quint32 state = 12345;
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            // The top byte makes the pixel opaque. The shift drops the generator's low eight bits,
            // which repeat after short cycles and would bring back patterns that compress.
            row[x] = 0xff000000u | (state >> 8);
        }
    }
    return picture;
}

} // namespace

// initTestCase() writes both pictures before the other slots run. Each test makes a loader of its
// own, so no load carries over from one to the next.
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

private:
    LoadRequest request(const QString &path) const;

    // Removes the folder and the pictures in it when the test object goes.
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
    // The event loop has not run yet, so start() itself must have made the loader busy.
    QVERIFY(loader.isBusy());
    QVERIFY(finished.wait(30000));
    QVERIFY(!loader.isBusy());
    // The first first() is the earliest emission, the second its first argument.
    const LoadResult result = finished.first().first().value<LoadResult>();
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QCOMPARE(result.picture.size(), QSize(1500, 1500));
    QCOMPARE(result.shown.size(), QSize(1500, 1500));
    QCOMPARE(result.info.format, QStringLiteral("png"));

    // The file is read in pieces: several steps, never backwards, all of it.
    QVERIFY(progress.size() > 2);
    // Below any valid step, so that a first step of 0 passes.
    int last = -1;
    for (const QList<QVariant> &step : qAsConst(progress)) {
        QVERIFY(step.first().toInt() >= last);
        last = step.first().toInt();
    }
    // Progress ends at 1000 whatever the file's size.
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
    // No event loop has run since cancel(), so the signal must come from within the call.
    QCOMPARE(cancelled.size(), 1);
    // Runs the event loop, so that a result still on its way would arrive and be counted; without
    // the wait, the count of 0 would prove little.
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
    // Leaves time for the dropped load to deliver, which would make the count 2. The size of 7 x 5
    // then tells that the result is the second load's.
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
    // Runs the event loop once the loader is gone, so that anything still queued would show itself
    // here.
    QTest::qWait(100);
}

QTEST_GUILESS_MAIN(tst_BackgroundLoader)

#include "tst_backgroundloader.moc"
