// SPDX-License-Identifier: BSD-3-Clause
#ifndef WORKERJOBS_H
#define WORKERJOBS_H

#include <QList>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

/// What a job that runs on a worker is told and tells: it gives up soon
/// after cancelled turns true, and says how far it is through progress
/// (0..1000), which permille also holds. A job may set cancelled itself to
/// stop helpers of its own; dropped says its owner let it go.
struct JobControl
{
    std::atomic<bool> cancelled{false};
    std::atomic<bool> dropped{false};
    std::atomic<int> permille{0};
    std::function<void(int permille)> progress;
};

/*
 * The viewer's background jobs, for an owner on the GUI thread: each job
 * runs on a worker thread of its own, is stopped through its JobControl,
 * reports progress and hands its results back to the owner's thread, where
 * they arrive only while the job is still the latest one started. start()
 * drops the job that runs; cancel() drops it and any job waiting.
 *
 * With OneAtATime a new job waits for a dropped one to stop, and only the
 * latest of the jobs waiting runs, so that a burst of requests never has
 * more than one worker and what it holds under way. With Overlapping the
 * new job starts at once and a dropped one ends by itself.
 *
 * A job's function is let go on its worker, so that large pictures it
 * holds are freed there. Threads are deleted once they end; the destructor
 * drops every job and waits for their threads.
 */
class WorkerJobs : public QObject
{
    Q_OBJECT

public:
    enum class Policy { OneAtATime, Overlapping };

    /// What a running job is handed, on its worker.
    class Job
    {
    public:
        JobControl &control() const { return *m_control; }
        /// Whether the owner let the job go (cancelled is set then too).
        bool isDropped() const { return m_control->dropped.load(); }
        /// Says how far the job is, 0..1000.
        void progress(int permille) const;
        /// Runs call on the owner's thread, unless the job has been dropped
        /// by then; the job goes on.
        void post(std::function<void()> call) const;
        /// Runs call on the owner's thread as the job's end, unless the job
        /// has been dropped by then; isBusy() is false by the time it runs.
        /// Nothing is handed over from a job already dropped.
        void finish(std::function<void()> call) const;

    private:
        friend class WorkerJobs;
        Job(WorkerJobs *jobs, quint64 id, std::shared_ptr<JobControl> control);

        WorkerJobs *m_jobs;
        quint64 m_id;
        std::shared_ptr<JobControl> m_control;
    };
    using Work = std::function<void(Job &job)>;

    explicit WorkerJobs(Policy policy, QObject *parent = nullptr);
    ~WorkerJobs() override;

    /// Runs work on a worker; the job that runs is dropped.
    void start(Work work);
    /// Drops the job that runs and any waiting; returns whether there was one.
    bool cancel();
    /// Whether a job is started and has neither finished nor been dropped.
    bool isBusy() const { return m_control != nullptr || m_waiting != nullptr; }
    /// How far the latest job is, 0..1000; 0 while none runs.
    int progress() const { return m_control ? m_control->permille.load() : 0; }
    /// Worker threads alive, dropped ones still stopping included.
    int threadCount() const { return m_threads.size(); }

Q_SIGNALS:
    /// The latest job says how far it is, 0..1000.
    void progressed(int permille);

private:
    void launch(Work work);
    void dropRunning();
    void reap();

    Policy m_policy;
    quint64 m_lastId = 0;
    std::shared_ptr<JobControl> m_control;
    std::unique_ptr<Work> m_waiting;
    QList<QThread *> m_threads;
};

#endif // WORKERJOBS_H
