// SPDX-License-Identifier: BSD-3-Clause
#include "klnimageregionstatisticsjob.h"

#include "klnimageregion_p.h"
#include "klnimagesource.h"
#include "klnimagesource_p.h"
#include "klnimagethreads_p.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace {

using namespace KLNImageRegionStats;

// The bands of a source that cannot be read off its own thread counted on
// the pool at once, while the next is read: at most this many bands'
// samples (8 MiB each at most) are held.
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
    std::atomic<bool> cancelled{false};
    // Each band's figures, merged in band order once all are in.
    std::vector<std::vector<Partial>> parts;

    // The bands read on the object's thread, one per turn of its event loop
    // (a source without concurrent reads).
    size_t nextBand = 0;
    size_t bandsDone = 0;
    int inFlight = 0;
    bool readScheduled = false;

    // The bands read on the pool: by workers that take the next band in
    // turn, from a source through its read gate, or from the image of an
    // image run through a source of each worker's own.
    QImage image;
    const KLNImageSource *poolSource = nullptr;
    std::shared_ptr<KLNImageSourceAccess::ReadGate> gate;
    quint64 formatVersion = 0;
    std::atomic<size_t> nextPoolBand{0};
    std::atomic<int> workersLeft{0};
    std::atomic<bool> lost{false};
    // The workers inside the source now; cancel() waits for them to leave.
    std::mutex readMutex;
    std::condition_variable readersLeft;
    int readers = 0;
};

} // namespace

class KLNImageRegionStatisticsJobPrivate
{
public:
    explicit KLNImageRegionStatisticsJobPrivate(KLNImageRegionStatisticsJob *object) : q(object) {}

    void begin(const KLNImageRegion &region, QSize size, int channels);
    bool sourceHolds(const Run &of) const;
    void startWorkers();
    void work(const std::shared_ptr<Run> &of);
    void workersDone(const std::shared_ptr<Run> &of);
    void readSourceBand();
    void scheduleRead();
    void submit(const std::shared_ptr<Run> &of, size_t index, Band band);
    void bandDone(const std::shared_ptr<Run> &of);
    void merge(const std::shared_ptr<Run> &of);
    void deliver(const QVector<KLNImageRegion::Statistics> &statistics);
    void finishWith(const KLNImageRegion &region,
                    const QVector<KLNImageRegion::Statistics> &statistics);
    void post(const std::function<void()> &call);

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
    KLNImageThreads::Mailbox mailbox;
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

bool KLNImageRegionStatisticsJobPrivate::sourceHolds(const Run &of) const
{
    return source && source->size() == of.size && source->sampleType() == of.type
        && source->channelCount() == of.sourceChannels;
}

// Runs call on the library's background threads as one of this object's
// tasks, which the destructor waits for.
void KLNImageRegionStatisticsJobPrivate::post(const std::function<void()> &call)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++tasks;
    }
    KLNImageThreads::runInBackground([this, call] {
        call();
        std::lock_guard<std::mutex> lock(mutex);
        if (--tasks == 0)
            idle.notify_all();
    });
}

void KLNImageRegionStatisticsJobPrivate::startWorkers()
{
    const std::shared_ptr<Run> current = run;
    const int workers =
        int(std::min<size_t>(current->bands.size(), size_t(KLNImageThreads::backgroundThreads())));
    current->workersLeft = workers;
    for (int i = 0; i < workers; ++i)
        post([this, current] { work(current); });
}

// One worker of a pool run: takes the next band until none is left, the
// run is cancelled or the source is gone.
void KLNImageRegionStatisticsJobPrivate::work(const std::shared_ptr<Run> &of)
{
    QImage converted;
    int channels = 0;
    const std::unique_ptr<KLNImageBufferSource> picture =
        of->image.isNull() ? nullptr : imageSource(of->image, converted, &channels);
    for (;;) {
        const size_t index = of->nextPoolBand++;
        if (index >= of->bands.size() || of->cancelled.load())
            break;
        if (picture) {
            of->parts[index] = accumulate(readBand(*picture, of->plan, of->bands[index]),
                                          of->channels);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(of->readMutex);
            if (of->cancelled.load())
                break;
            ++of->readers;
        }
        Band band;
        {
            const KLNImageSourceAccess::GateEntry entry(*of->gate, of->formatVersion);
            if (entry.entered())
                band = readBand(*of->poolSource, of->plan, of->bands[index]);
            else
                of->lost = true;
        }
        {
            std::lock_guard<std::mutex> lock(of->readMutex);
            if (--of->readers == 0)
                of->readersLeft.notify_all();
        }
        if (of->lost.load())
            break;
        of->parts[index] = accumulate(band, of->channels);
    }
    if (--of->workersLeft == 0)
        mailbox.post([this, of] { workersDone(of); });
}

void KLNImageRegionStatisticsJobPrivate::workersDone(const std::shared_ptr<Run> &of)
{
    if (of != run || of->cancelled.load())
        return;
    // A source that went, or holds another picture now, gives nothing.
    if (of->image.isNull() && (of->lost.load() || !sourceHolds(*of))) {
        region = of->region;
        run.reset();
        deliver({});
        return;
    }
    merge(of);
}

void KLNImageRegionStatisticsJobPrivate::submit(const std::shared_ptr<Run> &of, size_t index, Band band)
{
    ++of->inFlight;
    auto counted = std::make_shared<Band>(std::move(band));
    post([this, of, index, counted] {
        if (!of->cancelled.load())
            of->parts[index] = accumulate(*counted, of->channels);
        mailbox.post([this, of] { bandDone(of); });
    });
}

void KLNImageRegionStatisticsJobPrivate::scheduleRead()
{
    const std::shared_ptr<Run> current = run;
    if (!current || current->readScheduled)
        return;
    current->readScheduled = true;
    QMetaObject::invokeMethod(
        q,
        [this, current] {
            current->readScheduled = false;
            if (current == run)
                readSourceBand();
        },
        Qt::QueuedConnection);
}

// Reads the next band of a source that is read on its own thread alone:
// one band per turn of the event loop, at most bandsInFlight being counted.
void KLNImageRegionStatisticsJobPrivate::readSourceBand()
{
    const std::shared_ptr<Run> current = run;
    if (!sourceHolds(*current)) {
        // The source went, or holds another picture now: its rows are not
        // the plan's any more, and the run ends with an empty result.
        current->cancelled = true;
        finishWith(current->region, {});
        return;
    }
    if (current->inFlight >= bandsInFlight || current->nextBand >= current->bands.size())
        return;
    const size_t index = current->nextBand++;
    submit(current, index, readBand(*source, current->plan, current->bands[index]));
    if (current->inFlight < bandsInFlight && current->nextBand < current->bands.size())
        scheduleRead();
}

void KLNImageRegionStatisticsJobPrivate::bandDone(const std::shared_ptr<Run> &of)
{
    --of->inFlight;
    ++of->bandsDone;
    if (of != run || of->cancelled.load())
        return;
    if (of->bandsDone < of->bands.size()) {
        scheduleRead();
        return;
    }
    merge(of);
}

void KLNImageRegionStatisticsJobPrivate::merge(const std::shared_ptr<Run> &of)
{
    std::vector<Partial> total(static_cast<size_t>(of->channels));
    for (const std::vector<Partial> &band : of->parts) {
        for (int c = 0; c < of->channels && size_t(c) < band.size(); ++c)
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
    const qint64 pixels = region.pixelCount(source->size());
    if (pixels == 0 || pixels <= d->synchronousLimit) {
        d->finishWith(region, region.statistics(*source));
        return;
    }
    d->source = source;
    d->begin(region, source->size(), source->channelCount());
    d->run->type = source->sampleType();
    d->run->sourceChannels = source->channelCount();
    if (KLNImageSourceAccess::readsOffItsThread(*source)) {
        d->run->poolSource = source;
        d->run->gate = KLNImageSourceAccess::readGate(*source);
        d->run->formatVersion = d->run->gate->formatVersion();
        d->startWorkers();
        return;
    }
    d->scheduleRead();
}

void KLNImageRegionStatisticsJob::start(const KLNImageRegion &region, const QImage &image)
{
    cancel();
    if (image.isNull() || !region.isValid()) {
        d->finishWith(region, {});
        return;
    }
    const qint64 pixels = region.pixelCount(image.size());
    if (pixels == 0 || pixels <= d->synchronousLimit) {
        d->finishWith(region, region.statistics(image));
        return;
    }
    // Converted once here where the format is not one a source reads (a
    // shallow copy where it is); every worker reads it through a source of
    // its own, as a source is read on one thread.
    QImage converted;
    int channels = 0;
    imageSource(image, converted, &channels);
    d->begin(region, image.size(), channels);
    d->run->image = converted;
    d->startWorkers();
}

void KLNImageRegionStatisticsJob::cancel()
{
    if (!d->run)
        return;
    const std::shared_ptr<Run> dropped = std::move(d->run);
    std::unique_lock<std::mutex> lock(dropped->readMutex);
    dropped->cancelled = true;
    // The source may go once this returns: the workers leave it first.
    dropped->readersLeft.wait(lock, [&dropped] { return dropped->readers == 0; });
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
