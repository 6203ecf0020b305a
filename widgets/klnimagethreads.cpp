// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagethreads_p.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>

#include <deque>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace KLNImageThreads {

namespace {

// Below about three megapixels (a 1080p view at a ratio of 1.25 writes two)
// the bench finds handing bands to other threads and waiting for them gains
// little or loses: such frames cost well under a millisecond.
constexpr qint64 bandedPixels = 3000000;
// A band of fewer rows is not worth a thread.
constexpr int rowsPerBand = 64;
constexpr int threadCap = 4;

int threadsWanted()
{
    bool given = false;
    const int wanted = qEnvironmentVariableIntValue("KLNIMAGE_FRAME_THREADS", &given);
    if (given)
        return qBound(1, wanted, 64);
    return qBound(1, QThread::idealThreadCount(), threadCap);
}

// The threads beside the calling one, made at the first banded frame and
// joined when the library is unloaded. Plain std::thread, std::mutex and
// std::condition_variable, so that the thread sanitizer sees every hand-over.
class Pool
{
public:
    Pool()
        : m_threads(threadsWanted())
    {
    }

    ~Pool()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread &worker : m_workers)
            worker.join();
    }

    int threads() const { return m_threads; }

    void run(int bands, const std::function<void(int band)> &work)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (int(m_workers.size()) < qMin(m_threads - 1, bands - 1))
            m_workers.emplace_back([this] { serve(); });
        m_work = &work;
        m_bands = bands;
        m_next = 1;
        m_pending = bands - 1;
        lock.unlock();
        m_wake.notify_all();
        work(0);
        lock.lock();
        // Bands that no thread has taken yet are done here.
        while (m_next < m_bands) {
            const int band = m_next++;
            lock.unlock();
            work(band);
            lock.lock();
            --m_pending;
        }
        m_finished.wait(lock, [this] { return m_pending == 0; });
        m_work = nullptr;
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || (m_work && m_next < m_bands); });
            if (m_stopping)
                return;
            const int band = m_next++;
            const std::function<void(int)> &work = *m_work;
            lock.unlock();
            work(band);
            lock.lock();
            if (--m_pending == 0)
                m_finished.notify_all();
        }
    }

    const int m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::vector<std::thread> m_workers;
    const std::function<void(int)> *m_work = nullptr;
    int m_bands = 0;
    int m_next = 0;
    int m_pending = 0;
    bool m_stopping = false;
};

Pool &pool()
{
    static Pool instance;
    return instance;
}

constexpr int backgroundCap = 8;

// The threads of the tools' background work: a queue served by threads made
// as work comes, joined when the library is unloaded (work still queued
// then is dropped; its owners have waited for what they started).
class BackgroundQueue
{
public:
    BackgroundQueue()
        : m_threads(qBound(1, QThread::idealThreadCount(), backgroundCap))
    {
    }

    ~BackgroundQueue()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_queue.clear();
        }
        m_wake.notify_all();
        for (std::thread &worker : m_workers)
            worker.join();
    }

    int threads() const { return m_threads; }

    void run(std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(work));
            // A thread more while the work queued outnumbers the idle ones.
            if (qsizetype(m_queue.size()) > m_idle && int(m_workers.size()) < m_threads)
                m_workers.emplace_back([this] { serve(); });
        }
        m_wake.notify_one();
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            --m_idle;
            if (m_stopping)
                return;
            std::function<void()> work = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
        }
    }

    const int m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_workers;
    int m_idle = 0;
    bool m_stopping = false;
};

BackgroundQueue &backgroundQueue()
{
    static BackgroundQueue instance;
    return instance;
}

} // namespace

int backgroundThreads()
{
    return backgroundQueue().threads();
}

void runInBackground(std::function<void()> work)
{
    backgroundQueue().run(std::move(work));
}

void Mailbox::post(std::function<void()> call)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
}

void Mailbox::customEvent(QEvent *)
{
    // A call may destroy the mailbox's owner, and the mailbox with it.
    const QPointer<Mailbox> alive(this);
    while (alive) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_calls.empty())
                return;
            call = std::move(m_calls.front());
            m_calls.pop_front();
        }
        call();
    }
}

int frameThreads()
{
    return pool().threads();
}

int bandsFor(qint64 pixels, int rows, int forced)
{
    if (forced > 0)
        return qBound(1, forced, qMax(1, rows));
    if (pixels < bandedPixels || rows < 2 * rowsPerBand)
        return 1;
    return qBound(1, rows / rowsPerBand, frameThreads());
}

void runBands(int bands, const std::function<void(int band)> &work)
{
    if (bands <= 1) {
        work(0);
        return;
    }
    pool().run(bands, work);
}

} // namespace KLNImageThreads
