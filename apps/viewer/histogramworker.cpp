// SPDX-License-Identifier: BSD-3-Clause
#include "histogramworker.h"

#include <QThread>

// Counts histograms off the window's thread, one at a time. start() launches a thread or parks the
// request in m_waiting; the thread's queued call then clears m_running, launches the parked
// request and emits the result. The ids decide what is still wanted: start() and cancel() raise
// m_lastId, and a result that carries an older id is dropped.
HistogramWorker::HistogramWorker(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<Measurement::Histogram>();
}

HistogramWorker::~HistogramWorker()
{
    cancel();
    if (m_running) {
        m_running->wait();
        delete m_running.data();
    }
}

void HistogramWorker::start(Reader read, int channel, int binCount)
{
    Request request{std::move(read), channel, binCount, ++m_lastId};
    m_busy = true;
    if (m_running)
        m_waiting = std::make_unique<Request>(std::move(request));
    else
        launch(request);
}

void HistogramWorker::launch(const Request &request)
{
    // The lambda takes a copy of its own, since the caller's request may be gone before the thread
    // reads it.
    const Request job = request;
    QThread *thread = QThread::create([this, job] {
        bool exact = true;
        const SamplePlane plane = job.read(&exact);
        const Measurement::Histogram result =
            Measurement::histogram(plane, job.channel, job.binCount, exact);
        // The result comes back as a queued call; one whose request was
        // dropped finds another id and is ignored.
        QMetaObject::invokeMethod(
            this,
            [this, id = job.id, result] {
                // The worker has nothing left to do but return.
                if (m_running)
                    m_running->wait();
                m_running.clear();
                if (m_waiting) {
                    const std::unique_ptr<Request> next = std::move(m_waiting);
                    launch(*next);
                }
                // With request 1 running and 2 waiting, 1 comes back to an m_lastId of 2: it has
                // launched 2 and emits nothing, and m_busy stays true.
                if (id != m_lastId)
                    return;
                m_busy = false;
                emit finished(result);
            },
            Qt::QueuedConnection);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_running = thread;
    thread->start();
}

void HistogramWorker::cancel()
{
    ++m_lastId;
    m_busy = false;
    m_waiting.reset();
}
