// SPDX-License-Identifier: BSD-3-Clause
#include "workerjobs.h"

#include <QThread>

WorkerJobs::Job::Job(WorkerJobs *jobs, quint64 id, std::shared_ptr<JobControl> control)
    : m_jobs(jobs)
    , m_id(id)
    , m_control(std::move(control))
{
}

void WorkerJobs::Job::progress(int permille) const
{
    m_control->permille.store(permille);
    post([jobs = m_jobs, permille] { emit jobs->progressed(permille); });
}

void WorkerJobs::Job::post(std::function<void()> call) const
{
    // The owner outlives the call's arrival or drops it with itself: its
    // destructor waits for every worker, and a queued call to a deleted
    // object is discarded.
    QMetaObject::invokeMethod(
        m_jobs,
        [jobs = m_jobs, id = m_id, call = std::move(call)] {
            if (id == jobs->m_lastId && jobs->m_control)
                call();
        },
        Qt::QueuedConnection);
}

void WorkerJobs::Job::finish(std::function<void()> call) const
{
    if (isDropped())
        return;
    QMetaObject::invokeMethod(
        m_jobs,
        [jobs = m_jobs, id = m_id, call = std::move(call)] {
            if (id != jobs->m_lastId || !jobs->m_control)
                return;
            jobs->m_control.reset();
            call();
        },
        Qt::QueuedConnection);
}

WorkerJobs::WorkerJobs(Policy policy, QObject *parent)
    : QObject(parent)
    , m_policy(policy)
{
}

WorkerJobs::~WorkerJobs()
{
    cancel();
    for (QThread *thread : std::as_const(m_threads)) {
        thread->wait();
        delete thread;
    }
}

void WorkerJobs::start(Work work)
{
    dropRunning();
    // A dropped worker still stopping: the job waits for it.
    if (m_policy == Policy::OneAtATime && !m_threads.isEmpty())
        m_waiting = std::make_unique<Work>(std::move(work));
    else
        launch(std::move(work));
}

bool WorkerJobs::cancel()
{
    const bool busy = isBusy();
    m_waiting.reset();
    dropRunning();
    return busy;
}

void WorkerJobs::dropRunning()
{
    ++m_lastId;
    if (!m_control)
        return;
    m_control->dropped.store(true);
    m_control->cancelled.store(true);
    m_control.reset();
}

void WorkerJobs::launch(Work work)
{
    const quint64 id = ++m_lastId;
    auto control = std::make_shared<JobControl>();
    const Job job(this, id, control);
    control->progress = [job](int permille) { job.progress(permille); };
    QThread *thread = QThread::create([job, work = std::move(work)]() mutable {
        Job running = job;
        work(running);
        work = nullptr;
        // The control's progress holds the job, and the job the control.
        running.control().progress = nullptr;
    });
    // The worker's end is handled on this object's thread: a waiting job
    // starts from there.
    connect(thread, &QThread::finished, this, &WorkerJobs::reap, Qt::QueuedConnection);
    m_control = control;
    m_threads << thread;
    thread->start();
}

void WorkerJobs::reap()
{
    for (int i = m_threads.size() - 1; i >= 0; --i) {
        if (m_threads.at(i)->isFinished())
            delete m_threads.takeAt(i);
    }
    if (m_waiting && m_threads.isEmpty()) {
        const std::unique_ptr<Work> next = std::move(m_waiting);
        launch(std::move(*next));
    }
}
