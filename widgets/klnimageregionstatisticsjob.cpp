// SPDX-License-Identifier: BSD-3-Clause
#include "klnimageregionstatisticsjob.h"

#include "klnimageregion_p.h"
#include "klnimagesource.h"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using namespace KLNImageRegionStats;

// The bands of a source counted on the pool at once, while the next is read:
// at most this many bands' samples (8 MiB each at most) are held.
constexpr int bandsInFlight = 4;

// One run: what the pool's tasks share with the object. A task keeps it
// alive; the object drops it on cancel() or a new start().
struct Run
{
    KLNImageRegion region;
    // The picture's size and sample layout the plan was made for.
    QSize size;
    KLNImageSource::SampleType type = KLNImageSource::UInt8;
    int sourceChannels = 0;
    Plan plan;
    std::vector<BandRange> bands;
    int channels = 0;
    // The image of an image run, shared with the tasks.
    QImage image;
    std::atomic<bool> cancelled{false};
    // Each band's figures, merged in band order once all are in.
    std::vector<std::vector<Partial>> parts;
    size_t nextBand = 0;
    size_t bandsDone = 0;
    int inFlight = 0;
};

} // namespace

class KLNImageRegionStatisticsJobPrivate
{
public:
    explicit KLNImageRegionStatisticsJobPrivate(KLNImageRegionStatisticsJob *object) : q(object) {}

    void begin(const KLNImageRegion &region, QSize size, int channels);
    void submitSourceBands();
    void submit(const std::shared_ptr<Run> &run, size_t index, Band band);
    void submitImageBand(const std::shared_ptr<Run> &run, size_t index);
    void bandDone(const std::shared_ptr<Run> &run);
    void deliver(const QVector<KLNImageRegion::Statistics> &statistics);
    void finishWith(const KLNImageRegion &region,
                    const QVector<KLNImageRegion::Statistics> &statistics);

    KLNImageRegionStatisticsJob *const q;
    qint64 synchronousLimit = KLNImageRegionStatisticsJob::defaultSynchronousLimit;
    std::shared_ptr<Run> run;
    QPointer<const KLNImageSource> source;
    KLNImageRegion region;
    QVector<KLNImageRegion::Statistics> statistics;

    // The tasks of every run that are still on the pool; the destructor
    // waits for them, as they post their results to this object.
    std::mutex mutex;
    std::condition_variable idle;
    int tasks = 0;
};

void KLNImageRegionStatisticsJobPrivate::begin(const KLNImageRegion &of, QSize size, int channels)
{
    run = std::make_shared<Run>();
    run->region = of;
    run->channels = channels;
    run->size = size;
    run->plan = planOf(of, size);
    run->bands = bandsOf(run->plan, bandPixels);
    run->parts.resize(run->bands.size());
}

void KLNImageRegionStatisticsJobPrivate::submit(const std::shared_ptr<Run> &of, size_t index, Band band)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++tasks;
    }
    ++of->inFlight;
    QThreadPool::globalInstance()->start([this, of, index, band = std::move(band)] {
        if (!of->cancelled.load())
            of->parts[index] = accumulate(band, of->channels);
        QMetaObject::invokeMethod(q, [this, of] { bandDone(of); }, Qt::QueuedConnection);
        std::lock_guard<std::mutex> lock(mutex);
        if (--tasks == 0)
            idle.notify_all();
    });
}

void KLNImageRegionStatisticsJobPrivate::submitImageBand(const std::shared_ptr<Run> &of, size_t index)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++tasks;
    }
    ++of->inFlight;
    QThreadPool::globalInstance()->start([this, of, index] {
        if (!of->cancelled.load()) {
            QImage converted;
            int channels = 0;
            const std::unique_ptr<KLNImageBufferSource> picture =
                imageSource(of->image, converted, &channels);
            of->parts[index] = accumulate(readBand(*picture, of->plan, of->bands[index]),
                                          of->channels);
        }
        QMetaObject::invokeMethod(q, [this, of] { bandDone(of); }, Qt::QueuedConnection);
        std::lock_guard<std::mutex> lock(mutex);
        if (--tasks == 0)
            idle.notify_all();
    });
}

void KLNImageRegionStatisticsJobPrivate::submitSourceBands()
{
    const std::shared_ptr<Run> current = run;
    if (!current || !current->image.isNull())
        return;
    if (!source || source->size() != current->size || source->sampleType() != current->type
        || source->channelCount() != current->sourceChannels) {
        // The source went, or holds another picture now: its rows are not
        // the plan's any more, and the run ends with an empty result.
        current->cancelled = true;
        finishWith(current->region, {});
        return;
    }
    while (current->inFlight < bandsInFlight && current->nextBand < current->bands.size()) {
        const size_t index = current->nextBand++;
        submit(current, index, readBand(*source, current->plan, current->bands[index]));
    }
}

void KLNImageRegionStatisticsJobPrivate::bandDone(const std::shared_ptr<Run> &of)
{
    --of->inFlight;
    ++of->bandsDone;
    if (of != run || of->cancelled.load())
        return;
    if (of->bandsDone < of->bands.size()) {
        submitSourceBands();
        return;
    }
    std::vector<Partial> total(static_cast<size_t>(of->channels));
    for (const std::vector<Partial> &band : of->parts) {
        for (int c = 0; c < of->channels; ++c)
            total[size_t(c)].merge(band[size_t(c)]);
    }
    QVector<KLNImageRegion::Statistics> result;
    for (const Partial &p : total)
        result << p.result();
    region = of->region;
    run.reset();
    deliver(result);
}

void KLNImageRegionStatisticsJobPrivate::deliver(const QVector<KLNImageRegion::Statistics> &result)
{
    statistics = result;
    Q_EMIT q->finished();
}

void KLNImageRegionStatisticsJobPrivate::finishWith(const KLNImageRegion &of,
                                                const QVector<KLNImageRegion::Statistics> &result)
{
    // A run of its own, without bands, so that a later start() or cancel()
    // drops this finished() as any other.
    run = std::make_shared<Run>();
    run->region = of;
    const std::shared_ptr<Run> current = run;
    QMetaObject::invokeMethod(
        q,
        [this, current, result] {
            if (current != run)
                return;
            region = current->region;
            run.reset();
            deliver(result);
        },
        Qt::QueuedConnection);
}

KLNImageRegionStatisticsJob::KLNImageRegionStatisticsJob(QObject *parent)
    : QObject(parent), d(std::make_unique<KLNImageRegionStatisticsJobPrivate>(this))
{
}

KLNImageRegionStatisticsJob::~KLNImageRegionStatisticsJob()
{
    cancel();
    std::unique_lock<std::mutex> lock(d->mutex);
    d->idle.wait(lock, [this] { return d->tasks == 0; });
}

qint64 KLNImageRegionStatisticsJob::synchronousLimit() const
{
    return d->synchronousLimit;
}

void KLNImageRegionStatisticsJob::setSynchronousLimit(qint64 pixels)
{
    d->synchronousLimit = std::max<qint64>(0, pixels);
}

void KLNImageRegionStatisticsJob::start(const KLNImageRegion &region, const KLNImageSource *source)
{
    cancel();
    if (!source || !region.isValid()) {
        d->finishWith(region, {});
        return;
    }
    if (region.pixelCount(source->size()) <= d->synchronousLimit) {
        d->finishWith(region, region.statistics(*source));
        return;
    }
    d->source = source;
    d->begin(region, source->size(), source->channelCount());
    d->run->type = source->sampleType();
    d->run->sourceChannels = source->channelCount();
    d->submitSourceBands();
}

void KLNImageRegionStatisticsJob::start(const KLNImageRegion &region, const QImage &image)
{
    cancel();
    if (image.isNull() || !region.isValid()) {
        d->finishWith(region, {});
        return;
    }
    if (region.pixelCount(image.size()) <= d->synchronousLimit) {
        d->finishWith(region, region.statistics(image));
        return;
    }
    // Converted once here where the format is not one a source reads (a
    // shallow copy where it is); every task reads it through a source of
    // its own, as a source is read on one thread.
    QImage converted;
    int channels = 0;
    imageSource(image, converted, &channels);
    d->begin(region, image.size(), channels);
    d->run->image = converted;
    for (size_t i = 0; i < d->run->bands.size(); ++i)
        d->submitImageBand(d->run, i);
}

void KLNImageRegionStatisticsJob::cancel()
{
    if (d->run)
        d->run->cancelled = true;
    d->run.reset();
}

bool KLNImageRegionStatisticsJob::isRunning() const
{
    return bool(d->run);
}

KLNImageRegion KLNImageRegionStatisticsJob::region() const
{
    return d->region;
}

QVector<KLNImageRegion::Statistics> KLNImageRegionStatisticsJob::statistics() const
{
    return d->statistics;
}
