// SPDX-License-Identifier: BSD-3-Clause
#include "histogramworker.h"

// Reads the samples and counts them inside one job, then emits the histogram from the callback
// given to the job's finish().
HistogramWorker::HistogramWorker(QObject *parent)
    : QObject(parent)
    , m_jobs(WorkerJobs::Policy::OneAtATime)
{
    qRegisterMetaType<Measurement::Histogram>();
}

HistogramWorker::~HistogramWorker() = default;

void HistogramWorker::start(Reader read, int channel, int binCount)
{
    m_jobs.start([this, read = std::move(read), channel, binCount](WorkerJobs::Job &job) {
        // Stays true if the reader leaves the flag alone.
        bool exact = true;
        const SamplePlane plane = read(&exact);
        const Measurement::Histogram result =
            Measurement::histogram(plane, channel, binCount, exact);
        job.finish([this, result] { emit finished(result); });
    });
}
