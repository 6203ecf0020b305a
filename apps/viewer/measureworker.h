// SPDX-License-Identifier: BSD-3-Clause
#ifndef MEASUREWORKER_H
#define MEASUREWORKER_H

#include "measurement.h"
#include "measuretools.h"
#include "workerjobs.h"

#include <QObject>
#include <QVector>

/*
 * Measures rectangles and lines of any size off the GUI thread, in bounded
 * memory: the statistics stream over the picture in blocks of at most
 * blockBytes (tile-aligned, so that a picture read tile by tile decodes
 * each tile once), or read samples held in memory where they lie, and the
 * blocks are summed on the global thread pool where the picture may be read
 * from several threads at once. A profile reads the line's pixels a stretch
 * of lineStretch steps at a time. Nothing of the size of the region is ever
 * held.
 *
 * One measurement runs at a time: a new one, or cancel(), stops the one
 * that runs within a block and drops its result.
 */
class MeasureWorker : public QObject
{
    Q_OBJECT

public:
    /// The most bytes of samples read at once by one thread.
    static constexpr qint64 blockBytes = qint64(4) << 20;
    /// The steps of a line read at once.
    static constexpr int lineStretch = 256;

    /// What a running measurement is told and tells: set cancelled to stop
    /// it; permille says how far it is.
    using Control = JobControl;

    /// The sums of channel over rect (which must lie on the picture) into
    /// *sum; false where cancelled or where a read failed (*error says why).
    /// Runs on the calling thread, with helpers from the global pool.
    static bool sumRectangle(const PictureValues &values, const QRect &rect, int channel,
                             Control &control, Measurement::StatisticsSum *sum, QString *error);
    /// The profile from one pixel to another (both on the picture) into
    /// *profile; false where cancelled or where a read failed.
    static bool readProfile(const PictureValues &values, QPoint from, QPoint to, Control &control,
                            QVector<Measurement::ProfilePoint> *profile, QString *error);

    explicit MeasureWorker(QObject *parent = nullptr);
    ~MeasureWorker() override;

    /// Starts measuring channel over rect; statisticsReady() or failed()
    /// follows.
    void measureRectangle(const PictureValues &values, const QRect &rect, int channel);
    /// Starts reading the profile of a line; profileReady() or failed()
    /// follows.
    void measureLine(const PictureValues &values, QPoint from, QPoint to);
    /// Stops the measurement that runs; nothing follows from it.
    void cancel() { m_jobs.cancel(); }
    bool isBusy() const { return m_jobs.isBusy(); }
    /// How far the measurement that runs is, 0..1000.
    int progress() const { return m_jobs.progress(); }

Q_SIGNALS:
    void statisticsReady(const Measurement::Statistics &statistics);
    void profileReady(const QVector<Measurement::ProfilePoint> &profile);
    void failed(const QString &message);

private:
    // A new measurement starts at once: the one it drops stops within a
    // block.
    WorkerJobs m_jobs{WorkerJobs::Policy::Overlapping};
};

#endif // MEASUREWORKER_H
