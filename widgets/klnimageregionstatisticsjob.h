// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEREGIONSTATISTICSJOB_H
#define KLNIMAGEREGIONSTATISTICSJOB_H

#include "klnimageregion.h"

#include <QImage>
#include <QObject>
#include <QVector>

#include <memory>

class KLNImageSource;
class KLNImageRegionStatisticsJobPrivate;

/**
 * @brief The statistics of a region of interest, computed off the GUI thread
 * for large regions: the figures of KLNImageRegion::statistics(), delivered
 * by finished().
 *
 * The region's pixels are counted in bands of a bounded number of pixels,
 * each band on the library's pool of background threads, and the bands'
 * figures are merged exactly (the pairwise update of mean and squared
 * deviations), so that the result equals the one
 * KLNImageRegion::statistics() gives on the calling thread, and the memory
 * in use stays a few bands whatever the region's size.
 *
 * A source whose KLNImageSource::supportsConcurrentReads() is true is read
 * on the pool, each worker reading and counting the next band in turn; any
 * other on this object's thread, which must be the source's own, one band
 * per turn of the event loop, while at most four bands are counted on the
 * pool. A QImage is read on the pool, from a shallow copy. A region of at
 * most synchronousLimit() pixels is counted at once inside start();
 * finished() still comes from the event loop, as for a large one.
 *
 * A new start() or cancel() drops the run before it: no finished() follows
 * for it, its bands still to come are not counted, and once it returns no
 * thread of the pool reads its source any more, so that the source may be
 * changed or destroyed (KLNImageBufferSource waits for such reads by
 * itself). The destructor waits for the bands being counted. A source
 * destroyed during a run, or one whose size, sample type or channel count
 * changes, ends it with an empty result.
 *
 * @code
 * auto *job = new KLNImageRegionStatisticsJob(view);
 * QObject::connect(job, &KLNImageRegionStatisticsJob::finished, view, [job] {
 *     for (const KLNImageRegion::Statistics &s : job->statistics())
 *         qDebug() << s.count << s.mean << s.std;
 * });
 * job->start(region, view->source());
 * @endcode
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImageRegionStatisticsJob : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 synchronousLimit READ synchronousLimit WRITE setSynchronousLimit)

public:
    /// The pixels a region has at most to be counted inside start(): 2^16.
    static constexpr qint64 defaultSynchronousLimit = qint64(1) << 16;

    /// An object without a result.
    explicit KLNImageRegionStatisticsJob(QObject *parent = nullptr);
    /// Drops a run that is still going and waits for the bands being counted.
    ~KLNImageRegionStatisticsJob() override;

    /// The pixels up to which start() counts at once; default
    /// defaultSynchronousLimit.
    qint64 synchronousLimit() const;
    /// Sets synchronousLimit() (0: always on the pool); used by the next start().
    void setSynchronousLimit(qint64 pixels);

    /// Counts region's pixels of source; a null source, or a region that is
    /// not valid, gives an empty result in a finished() of its own.
    void start(const KLNImageRegion &region, const KLNImageSource *source);
    /// Counts region's pixels of image (channels as KLNImageRegion says).
    void start(const KLNImageRegion &region, const QImage &image);
    /// Drops the run that is going, if any: no finished() follows for it,
    /// and its source is not read any more once this returns.
    void cancel();
    /// Whether a run is going, from start() to its finished().
    bool isRunning() const;

    /// The region of the last result.
    KLNImageRegion region() const;
    /// The statistics of the last result, one entry per channel; empty
    /// before the first result.
    QVector<KLNImageRegion::Statistics> statistics() const;

Q_SIGNALS:
    /// A run ended and its result is in statistics().
    void finished();

private:
    friend class KLNImageRegionStatisticsJobPrivate;
    std::unique_ptr<KLNImageRegionStatisticsJobPrivate> const d;

    Q_DISABLE_COPY(KLNImageRegionStatisticsJob)
};

#endif // KLNIMAGEREGIONSTATISTICSJOB_H
