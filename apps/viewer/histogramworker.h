// SPDX-License-Identifier: BSD-3-Clause
#ifndef HISTOGRAMWORKER_H
#define HISTOGRAMWORKER_H

#include "measurement.h"
#include "workerjobs.h"

#include <QObject>

#include <functional>

/*
 * Works out histograms on a worker thread, so that the window stays
 * responsive on the largest pictures. One worker runs at a time: a start()
 * while one runs waits for it and replaces any other waiting request, so a
 * burst of requests costs two histograms, not one each. A new start() or
 * cancel() drops the result of the one that runs; the destructor waits for
 * the worker.
 */
class HistogramWorker : public QObject
{
    Q_OBJECT

public:
    /// Gives the samples to count; runs on the worker. Sets *exact to
    /// whether they are the whole picture.
    using Reader = std::function<SamplePlane(bool *exact)>;

    explicit HistogramWorker(QObject *parent = nullptr);
    ~HistogramWorker() override;

    /// Counts channel (-1: the colour channels pooled) of what read gives.
    void start(Reader read, int channel, int binCount = 256);
    void cancel() { m_jobs.cancel(); }
    bool isBusy() const { return m_jobs.isBusy(); }

Q_SIGNALS:
    void finished(const Measurement::Histogram &histogram);

private:
    WorkerJobs m_jobs;
};

#endif // HISTOGRAMWORKER_H
