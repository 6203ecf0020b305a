// SPDX-License-Identifier: BSD-3-Clause
#include "workerjobs.h"

#include <QSemaphore>
#include <QtTest>

#include <memory>

// Runs WorkerJobs with jobs that hold their worker until a flag, a semaphore or being dropped lets
// them go, so that the tests decide what overlaps. Jobs start from the test's own thread; where a
// change comes later, QTRY checks run the event loop until it shows. The policy travels as a test
// data column, which needs its type registered with Qt's meta-type system.
Q_DECLARE_METATYPE(WorkerJobs::Policy)

// The viewer's background jobs: only the latest job's results arrive, a
// dropped job is told so, one at a time means one worker at a time, and
// nothing outlives the owner.
class tst_WorkerJobs : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheLatestJobDelivers_data();
    void onlyTheLatestJobDelivers();
    void cancelDropsWhatRunsAndWaits();
    void progressOfTheLatestJob();
    void destructorWaitsForTheWorkers();
};

void tst_WorkerJobs::onlyTheLatestJobDelivers_data()
{
    QTest::addColumn<WorkerJobs::Policy>("policy");
    QTest::addColumn<int>("mostThreads");
    QTest::newRow("one at a time") << WorkerJobs::Policy::OneAtATime << 1;
    QTest::newRow("overlapping") << WorkerJobs::Policy::Overlapping << 5;
}

void tst_WorkerJobs::onlyTheLatestJobDelivers()
{
    QFETCH(WorkerJobs::Policy, policy);
    QFETCH(int, mostThreads);

    WorkerJobs jobs(policy);
    // Each job holds its worker until it is dropped or let go.
    std::atomic<bool> go{false};
    QList<int> delivered;
    QList<int> ran;
    QMutex ranLock;
    for (int i = 0; i < 5; ++i) {
        jobs.start([&, i](WorkerJobs::Job &job) {
            {
                // Overlapping workers append at the same time, so the list needs the lock.
                QMutexLocker locker(&ranLock);
                ran << i;
            }
            while (!job.isDropped() && !go.load())
                QThread::msleep(1);
            job.finish([&delivered, i] { delivered << i; });
        });
        QVERIFY(jobs.isBusy());
        QVERIFY(jobs.threadCount() <= mostThreads);
    }
    go = true;
    QTRY_VERIFY(!jobs.isBusy());
    QCOMPARE(delivered, QList<int>{4});
    QTRY_COMPARE(jobs.threadCount(), 0);
    QMutexLocker locker(&ranLock);
    // One at a time runs the first and the latest of the burst, no more.
    if (policy == WorkerJobs::Policy::OneAtATime)
        QCOMPARE(ran, (QList<int>{0, 4}));
    else
        QCOMPARE(ran.size(), 5);
}

void tst_WorkerJobs::cancelDropsWhatRunsAndWaits()
{
    WorkerJobs jobs(WorkerJobs::Policy::OneAtATime);
    QVERIFY(!jobs.cancel());
    std::atomic<bool> sawDropped{false};
    bool delivered = false;
    jobs.start([&](WorkerJobs::Job &job) {
        // Waits on the control's flag and then records isDropped(), so the test shows that the two
        // agree.
        while (!job.control().cancelled.load())
            QThread::msleep(1);
        sawDropped = job.isDropped();
        job.finish([&delivered] { delivered = true; });
    });
    // Queued behind the first job, which holds the only worker; cancel() has to drop this one
    // before it runs.
    jobs.start([&](WorkerJobs::Job &job) { job.finish([&delivered] { delivered = true; }); });
    QVERIFY(jobs.cancel());
    QVERIFY(!jobs.isBusy());
    QTRY_COMPARE(jobs.threadCount(), 0);
    // Leaves time for a wrongly kept result to arrive before the test checks that none did.
    QTest::qWait(20);
    QVERIFY(sawDropped);
    QVERIFY(!delivered);
}

void tst_WorkerJobs::progressOfTheLatestJob()
{
    WorkerJobs jobs(WorkerJobs::Policy::OneAtATime);
    QSignalSpy progressed(&jobs, &WorkerJobs::progressed);
    QSemaphore reported;
    QSemaphore release;
    jobs.start([&](WorkerJobs::Job &job) {
        // As a loader reports it, through the control.
        job.control().progress(250);
        reported.release();
        release.acquire();
        job.finish([] {});
    });
    // Blocks without running the event loop: progress() must already answer 250 here, while the
    // signal may need the loop and gets a QTRY check.
    reported.acquire();
    QCOMPARE(jobs.progress(), 250);
    QTRY_COMPARE(progressed.size(), 1);
    QCOMPARE(progressed.at(0).at(0).toInt(), 250);
    release.release();
    QTRY_VERIFY(!jobs.isBusy());
    QCOMPARE(jobs.progress(), 0);
}

void tst_WorkerJobs::destructorWaitsForTheWorkers()
{
    auto done = std::make_shared<std::atomic<int>>(0);
    {
        WorkerJobs jobs(WorkerJobs::Policy::Overlapping);
        for (int i = 0; i < 3; ++i) {
            jobs.start([done](WorkerJobs::Job &job) {
                // Starting a newer job may drop the first two, but nothing drops the third until
                // the destructor does.
                while (!job.isDropped())
                    QThread::msleep(1);
                ++*done;
            });
        }
    }
    // Reaches 3 only if the destructor waited for each job's increment.
    QCOMPARE(done->load(), 3);
}

QTEST_MAIN(tst_WorkerJobs)
#include "tst_workerjobs.moc"
