// SPDX-License-Identifier: BSD-3-Clause
// Where auto levels and the region statistics read a source: on the thread
// pool where the source supports concurrent reads, else on its own thread a
// chunk per turn of the event loop; and that no read reaches a source once it
// is gone, cancelled or given new data.
#include <klnimageautolevels.h>
#include <klnimageregion.h>
#include <klnimageregionstatisticsjob.h>
#include <klnimagesource.h>
#include <klnimagestacksource.h>

#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// What a ThreadSource saw, kept beyond the source's life (under a
// std::mutex, which the thread sanitizer sees).
struct Reads
{
    std::mutex mutex;
    QSet<QThread *> threads;
    std::atomic<qint64> rows{0};
    std::atomic<bool> gone{false};
    std::atomic<int> afterGone{0};
};

// uint16 value (x + 7 y) mod 4093 everywhere, from memory of its own; says
// whether it supports concurrent reads as told, and records the threads
// that read it.
class ThreadSource : public KLNImageSource
{
public:
    ThreadSource(int width, int height, bool concurrent, std::shared_ptr<Reads> reads)
        : m_concurrent(concurrent), m_reads(std::move(reads)), m_samples(size_t(width) * height)
    {
        for (size_t i = 0; i < m_samples.size(); ++i)
            m_samples[i] = quint16((i % size_t(width) + 7 * (i / size_t(width))) % 4093);
        setFormat(QSize(width, height), UInt16, 1);
    }
    ~ThreadSource() override { m_reads->gone = true; }

    RowStatus readRow(int y, const int *columns, int count, void *samples,
                      uchar *) const override
    {
        if (m_reads->gone)
            ++m_reads->afterGone;
        {
            const std::lock_guard<std::mutex> lock(m_reads->mutex);
            m_reads->threads.insert(QThread::currentThread());
        }
        ++m_reads->rows;
        auto *out = static_cast<quint16 *>(samples);
        const quint16 *row = m_samples.data() + size_t(y) * size_t(width());
        for (int i = 0; i < count; ++i)
            out[i] = row[columns[i]];
        return RowReady;
    }
    bool supportsConcurrentReads() const override { return m_concurrent; }

private:
    const bool m_concurrent;
    const std::shared_ptr<Reads> m_reads;
    std::vector<quint16> m_samples;
};

// What a run did: the rows read before the event loop first turned after
// start(), and the rows read in all.
struct Turns
{
    qint64 beforeFirstTurn = -1;
    qint64 total = 0;
};

bool sameStatistics(const QVector<KLNImageRegion::Statistics> &a,
                    const QVector<KLNImageRegion::Statistics> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].count != b[i].count || a[i].nanCount != b[i].nanCount || a[i].min != b[i].min
            || a[i].max != b[i].max || a[i].sum != b[i].sum || a[i].mean != b[i].mean
            || a[i].std != b[i].std)
            return false;
    }
    return true;
}

enum class Tool { AutoLevels, Statistics };
enum class Ending { SourceDestroyed, CancelledThenDestroyed, NewDataOldFreed };

const KLNImageRegion wholeRegion(KLNImageRegion::Rectangle, {QPointF(0, 0), QPointF(3000, 1000)});

} // namespace

Q_DECLARE_METATYPE(Tool)
Q_DECLARE_METATYPE(Ending)

class tst_KLNImageBackgroundReads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsWhereTheSourceAllows_data();
    void readsWhereTheSourceAllows();
    void noReadOnceTheSourceIsGone_data();
    void noReadOnceTheSourceIsGone();
    void aStackIsReadOnItsOwnThread();
};

void tst_KLNImageBackgroundReads::readsWhereTheSourceAllows_data()
{
    QTest::addColumn<Tool>("tool");
    QTest::addColumn<bool>("concurrent");
    QTest::newRow("auto levels, concurrent reads: on the pool") << Tool::AutoLevels << true;
    QTest::newRow("auto levels, its own thread alone: between events") << Tool::AutoLevels << false;
    QTest::newRow("statistics, concurrent reads: on the pool") << Tool::Statistics << true;
    QTest::newRow("statistics, its own thread alone: between events") << Tool::Statistics << false;
}

void tst_KLNImageBackgroundReads::readsWhereTheSourceAllows()
{
    QFETCH(Tool, tool);
    QFETCH(bool, concurrent);
    auto reads = std::make_shared<Reads>();
    // 3 MP: sampled on a grid of 2 by auto levels, 12 bands of statistics.
    ThreadSource source(3000, 1000, concurrent, reads);
    KLNImageAutoLevels levels;
    KLNImageRegionStatisticsJob job;
    job.setSynchronousLimit(0);
    QObject *const running = tool == Tool::AutoLevels ? static_cast<QObject *>(&levels) : &job;
    QSignalSpy finished(running, SIGNAL(finished()));

    Turns turns;
    if (tool == Tool::AutoLevels)
        levels.start(&source);
    else
        job.start(wholeRegion, &source);
    // Nothing is read inside start() itself but on the pool.
    if (!concurrent)
        QCOMPARE(reads->rows.load(), qint64(0));
    QMetaObject::invokeMethod(
        this, [&turns, reads] { turns.beforeFirstTurn = reads->rows.load(); },
        Qt::QueuedConnection);
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.count(), 1);
    turns.total = reads->rows.load();

    std::unique_lock<std::mutex> lock(reads->mutex);
    QVERIFY(!reads->threads.isEmpty());
    if (concurrent) {
        QVERIFY(!reads->threads.contains(QThread::currentThread()));
    } else {
        QCOMPARE(reads->threads, QSet<QThread *>{QThread::currentThread()});
        // A chunk at a time: the event loop turned between the first and
        // the last.
        QVERIFY2(turns.beforeFirstTurn > 0 && turns.beforeFirstTurn < turns.total,
                 qPrintable(QStringLiteral("%1 of %2 rows read before the loop turned")
                                .arg(turns.beforeFirstTurn)
                                .arg(turns.total)));
    }
    lock.unlock();

    // The figures are those of the calling thread's reads.
    if (tool == Tool::AutoLevels) {
        QCOMPARE(levels.channelCount(), 1);
        QCOMPARE((QVector<double>{levels.low(), levels.high()}),
                 KLNImageAutoLevels::percentiles(source, 0, {0.1, 99.9}));
    } else {
        QVERIFY(sameStatistics(job.statistics(), wholeRegion.statistics(source)));
        QCOMPARE(job.statistics().at(0).count, qint64(3000) * 1000);
    }
}

void tst_KLNImageBackgroundReads::noReadOnceTheSourceIsGone_data()
{
    QTest::addColumn<Tool>("tool");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("bufferSource");
    QTest::addColumn<bool>("concurrent");
    for (const Tool tool : {Tool::AutoLevels, Tool::Statistics}) {
        const char *name = tool == Tool::AutoLevels ? "auto levels" : "statistics";
        QTest::addRow("%s: buffer source destroyed", name)
            << tool << Ending::SourceDestroyed << true << true;
        QTest::addRow("%s: buffer source given new data, the old freed", name)
            << tool << Ending::NewDataOldFreed << true << true;
        QTest::addRow("%s: concurrent host source cancelled, then destroyed", name)
            << tool << Ending::CancelledThenDestroyed << false << true;
        QTest::addRow("%s: host source read between events, destroyed", name)
            << tool << Ending::SourceDestroyed << false << false;
    }
}

void tst_KLNImageBackgroundReads::noReadOnceTheSourceIsGone()
{
    QFETCH(Tool, tool);
    QFETCH(Ending, ending);
    QFETCH(bool, bufferSource);
    QFETCH(bool, concurrent);
    auto reads = std::make_shared<Reads>();
    auto first = std::make_unique<std::vector<quint16>>(size_t(3000) * 1000, quint16(5));
    std::vector<quint16> second(size_t(3000) * 1000, quint16(9));
    KLNImageSource *source = nullptr;
    if (bufferSource)
        source = new KLNImageBufferSource(first->data(), 3000, 1000, 6000, KLNImageSource::UInt16, 1);
    else
        source = new ThreadSource(3000, 1000, concurrent, reads);

    KLNImageAutoLevels levels;
    // Every pixel, so that the reading lasts.
    levels.setMaximumSamples(qint64(3000) * 1000);
    KLNImageRegionStatisticsJob job;
    job.setSynchronousLimit(0);
    QObject *const running = tool == Tool::AutoLevels ? static_cast<QObject *>(&levels) : &job;
    QSignalSpy finished(running, SIGNAL(finished()));
    if (tool == Tool::AutoLevels)
        levels.start(source);
    else
        job.start(wholeRegion, source);

    switch (ending) {
    case Ending::SourceDestroyed:
        delete source;
        break;
    case Ending::CancelledThenDestroyed:
        if (tool == Tool::AutoLevels)
            levels.cancel();
        else
            job.cancel();
        delete source;
        break;
    case Ending::NewDataOldFreed:
        QVERIFY(static_cast<KLNImageBufferSource *>(source)->setData(second.data()));
        first.reset();
        break;
    }

    if (ending == Ending::CancelledThenDestroyed) {
        // Time for a dropped run's result to come, were it to.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0);
    } else {
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.count(), 1);
        const int channels = tool == Tool::AutoLevels ? levels.channelCount()
                                                      : job.statistics().size();
        // A source that went gives nothing; new data of the same format is
        // read on.
        QCOMPARE(channels, ending == Ending::NewDataOldFreed ? 1 : 0);
    }
    QCOMPARE(reads->afterGone.load(), 0);
    if (ending == Ending::NewDataOldFreed)
        delete source;
}

void tst_KLNImageBackgroundReads::aStackIsReadOnItsOwnThread()
{
    // A stack may switch its slice at any time: its slices are read through
    // it on its own thread alone, though they support concurrent reads.
    auto reads = std::make_shared<Reads>();
    ThreadSource first(3000, 1000, true, reads);
    ThreadSource second(3000, 1000, true, reads);
    KLNImageStackSource stack;
    QVERIFY(stack.setSlices({&first, &second}));
    QVERIFY(stack.supportsConcurrentReads());
    KLNImageAutoLevels levels;
    QSignalSpy levelsFound(&levels, &KLNImageAutoLevels::finished);
    levels.start(&stack);
    stack.setIndex(0, 1);
    QVERIFY(levelsFound.wait(30000));
    KLNImageRegionStatisticsJob job;
    job.setSynchronousLimit(0);
    QSignalSpy counted(&job, &KLNImageRegionStatisticsJob::finished);
    job.start(wholeRegion, stack.pinnedSource(0, 0));
    QVERIFY(counted.wait(30000));
    QCOMPARE(job.statistics().value(0).count, qint64(3000) * 1000);
    const std::lock_guard<std::mutex> lock(reads->mutex);
    QCOMPARE(reads->threads, QSet<QThread *>{QThread::currentThread()});
}

QTEST_MAIN(tst_KLNImageBackgroundReads)
#include "tst_klnimagebackgroundreads.moc"
