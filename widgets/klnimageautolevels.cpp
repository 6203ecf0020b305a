// SPDX-License-Identifier: BSD-3-Clause
#include "klnimageautolevels.h"

#include "klnimage.h"
#include "klnimagesampling_p.h"
#include "klnimagesource.h"
#include "klnimagesource_p.h"
#include "klnimagethreads_p.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

namespace {

using KLNImageSampling::Sample;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

using KLNImageSampling::percentilesOf;

struct Result
{
    int channels = 0;
    QVector<double> lows;
    QVector<double> highs;
    qint64 pixels = 0;
    bool exact = true;
};

Result levelsOf(Sample &sample, double lowPercent, double highPercent)
{
    Result result;
    result.channels = sample.channels;
    result.pixels = sample.pixels;
    result.exact = sample.exact;
    for (int c = 0; c < sample.channels; ++c) {
        const QVector<double> found = percentilesOf(sample, c, {lowPercent, highPercent});
        result.lows << found.at(0);
        result.highs << found.at(1);
        // The channel's values are not needed any more.
        std::vector<double>().swap(sample.values[size_t(c)]);
    }
    return result;
}

// The sampled pixels read in one go: between two events on the source's own
// thread, or inside one entry of its read gate on the pool.
constexpr qint64 chunkPixels = qint64(1) << 16;

// One start(): its input, its result, and where its worker is, for cancel()
// and the destructor to wait on.
struct Run
{
    QImage image;
    bool fromImage = false;
    double lowPercent = 0.1;
    double highPercent = 99.9;
    qint64 maxSamples = KLNImageAutoLevels::defaultMaximumSamples;
    Result result;

    // A source's sample, read on the pool through the source's gate where
    // it supportsConcurrentReads(), else chunk by chunk between events.
    std::unique_ptr<KLNImageSampling::SourceSampler> sampler;
    QPointer<const KLNImageSource> source;
    const KLNImageSource *poolSource = nullptr;
    std::shared_ptr<KLNImageSourceAccess::ReadGate> gate;
    quint64 formatVersion = 0;
    QSize size;
    KLNImageSource::SampleType type = KLNImageSource::UInt8;
    int channels = 0;
    // The source went, or changed its format, before the sample was read.
    std::atomic<bool> lost{false};
    std::atomic<bool> cancelled{false};

    std::mutex mutex;
    std::condition_variable condition;
    bool reading = false;
    bool done = false;
};

} // namespace

class KLNImageAutoLevelsPrivate
{
public:
    explicit KLNImageAutoLevelsPrivate(KLNImageAutoLevels *owner) : q(owner) {}

    void launch(const std::shared_ptr<Run> &run);
    void deliver(const std::shared_ptr<Run> &run);
    void readChunkHere(const std::shared_ptr<Run> &run);
    void scheduleChunk(const std::shared_ptr<Run> &run);
    void drop();
    void waitForWorkers();

    KLNImageAutoLevels *const q;
    double lowPercent = 0.1;
    double highPercent = 99.9;
    qint64 maxSamples = KLNImageAutoLevels::defaultMaximumSamples;
    std::shared_ptr<Run> current;
    // Every run whose worker may still be going, the dropped ones included.
    std::vector<std::shared_ptr<Run>> working;
    Result result;
    KLNImageThreads::Mailbox mailbox;
};

namespace {

// Whether run's source is still there with the format its sample began with.
bool sourceHolds(const Run &run)
{
    return run.source && run.source->size() == run.size && run.source->sampleType() == run.type
        && run.source->channelCount() == run.channels;
}

// Reads run's sample on this pool thread, a chunk per entry of the source's
// gate; returns once it is read, the run is cancelled or the source gone.
void readOnThePool(Run &run)
{
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        if (run.cancelled.load())
            return;
        run.reading = true;
    }
    while (!run.sampler->atEnd() && !run.cancelled.load()) {
        const KLNImageSourceAccess::GateEntry entry(*run.gate, run.formatVersion);
        if (!entry.entered()) {
            run.lost = true;
            break;
        }
        run.sampler->readRows(*run.poolSource, chunkPixels);
    }
    std::lock_guard<std::mutex> lock(run.mutex);
    run.reading = false;
    run.condition.notify_all();
}

} // namespace

void KLNImageAutoLevelsPrivate::launch(const std::shared_ptr<Run> &run)
{
    working.push_back(run);
    KLNImageThreads::runInBackground([this, run] {
        if (run->poolSource)
            readOnThePool(*run);
        if (!run->cancelled.load()) {
            Sample sample;
            if (run->fromImage)
                sample = KLNImageSampling::readImage(run->image, run->maxSamples);
            else if (run->sampler && !run->lost.load())
                sample = std::move(run->sampler->sample());
            run->image = QImage();
            run->sampler.reset();
            run->result = levelsOf(sample, run->lowPercent, run->highPercent);
        }
        // Posted while the owner is sure to live: its destructor waits for
        // done below.
        mailbox.post([this, run] { deliver(run); });
        std::lock_guard<std::mutex> lock(run->mutex);
        run->done = true;
        run->condition.notify_all();
    });
}

void KLNImageAutoLevelsPrivate::deliver(const std::shared_ptr<Run> &run)
{
    working.erase(std::remove(working.begin(), working.end(), run), working.end());
    if (current != run)
        return;
    current.reset();
    // A source that went or changed during the run gives nothing.
    const bool fromSource = !run->fromImage && run->channels > 0;
    result = fromSource && (run->lost.load() || !sourceHolds(*run)) ? Result() : run->result;
    Q_EMIT q->finished();
}

void KLNImageAutoLevelsPrivate::scheduleChunk(const std::shared_ptr<Run> &run)
{
    QMetaObject::invokeMethod(q, [this, run] { readChunkHere(run); }, Qt::QueuedConnection);
}

void KLNImageAutoLevelsPrivate::readChunkHere(const std::shared_ptr<Run> &run)
{
    if (current != run)
        return;
    if (!sourceHolds(*run)) {
        run->lost = true;
        launch(run);
        return;
    }
    run->sampler->readRows(*run->source, chunkPixels);
    if (run->sampler->atEnd())
        launch(run);
    else
        scheduleChunk(run);
}

void KLNImageAutoLevelsPrivate::drop()
{
    if (!current)
        return;
    const std::shared_ptr<Run> run = std::move(current);
    std::unique_lock<std::mutex> lock(run->mutex);
    run->cancelled = true;
    // The source may go once this returns: the pool stops reading it first.
    run->condition.wait(lock, [&run] { return !run->reading; });
}

void KLNImageAutoLevelsPrivate::waitForWorkers()
{
    for (const std::shared_ptr<Run> &run : working) {
        std::unique_lock<std::mutex> lock(run->mutex);
        run->condition.wait(lock, [&run] { return run->done; });
    }
    working.clear();
}

KLNImageAutoLevels::KLNImageAutoLevels(QObject *parent)
    : QObject(parent), d(std::make_unique<KLNImageAutoLevelsPrivate>(this))
{
}

KLNImageAutoLevels::~KLNImageAutoLevels()
{
    d->drop();
    d->waitForWorkers();
}

double KLNImageAutoLevels::lowPercent() const
{
    return d->lowPercent;
}

void KLNImageAutoLevels::setLowPercent(double percent)
{
    if (!std::isnan(percent))
        d->lowPercent = std::clamp(percent, 0.0, 100.0);
}

double KLNImageAutoLevels::highPercent() const
{
    return d->highPercent;
}

void KLNImageAutoLevels::setHighPercent(double percent)
{
    if (!std::isnan(percent))
        d->highPercent = std::clamp(percent, 0.0, 100.0);
}

qint64 KLNImageAutoLevels::maximumSamples() const
{
    return d->maxSamples;
}

void KLNImageAutoLevels::setMaximumSamples(qint64 samples)
{
    d->maxSamples = std::max<qint64>(1, samples);
}

void KLNImageAutoLevels::start(const KLNImageSource *source)
{
    d->drop();
    auto run = std::make_shared<Run>();
    run->lowPercent = d->lowPercent;
    run->highPercent = d->highPercent;
    run->maxSamples = d->maxSamples;
    d->current = run;
    if (!source || source->size().isEmpty()) {
        d->launch(run);
        return;
    }
    run->source = source;
    run->size = source->size();
    run->type = source->sampleType();
    run->channels = source->channelCount();
    run->sampler = std::make_unique<KLNImageSampling::SourceSampler>(*source, d->maxSamples);
    if (KLNImageSourceAccess::readsOffItsThread(*source)) {
        run->poolSource = source;
        run->gate = KLNImageSourceAccess::readGate(*source);
        run->formatVersion = run->gate->formatVersion();
        d->launch(run);
        return;
    }
    // Read here, a chunk per turn of the event loop, so that the thread
    // stays responsive whatever the source costs.
    d->scheduleChunk(run);
}

void KLNImageAutoLevels::start(const QImage &image)
{
    d->drop();
    auto run = std::make_shared<Run>();
    run->lowPercent = d->lowPercent;
    run->highPercent = d->highPercent;
    run->maxSamples = d->maxSamples;
    run->fromImage = true;
    run->image = image;
    d->current = run;
    d->launch(run);
}

void KLNImageAutoLevels::cancel()
{
    d->drop();
}

bool KLNImageAutoLevels::isRunning() const
{
    return d->current != nullptr;
}

int KLNImageAutoLevels::channelCount() const
{
    return d->result.channels;
}

double KLNImageAutoLevels::low(int channel) const
{
    return channel >= 0 && channel < d->result.lows.size() ? d->result.lows.at(channel) : notANumber;
}

double KLNImageAutoLevels::high(int channel) const
{
    return channel >= 0 && channel < d->result.highs.size() ? d->result.highs.at(channel) : notANumber;
}

qint64 KLNImageAutoLevels::sampleCount() const
{
    return d->result.pixels;
}

bool KLNImageAutoLevels::isExact() const
{
    return d->result.exact;
}

bool KLNImageAutoLevels::applyTo(KLNImage *view) const
{
    return KLNImageSampling::applyLevels(view, d->result.channels, d->result.lows,
                                         d->result.highs);
}

QVector<double> KLNImageAutoLevels::percentiles(const KLNImageSource &source, int channel,
                                                const QVector<double> &percents,
                                                qint64 maximumSamples)
{
    Sample sample = KLNImageSampling::readSource(source, std::max<qint64>(1, maximumSamples));
    return percentilesOf(sample, channel, percents);
}

QVector<double> KLNImageAutoLevels::percentiles(const QImage &image, int channel,
                                                const QVector<double> &percents,
                                                qint64 maximumSamples)
{
    Sample sample = KLNImageSampling::readImage(image, std::max<qint64>(1, maximumSamples));
    return percentilesOf(sample, channel, percents);
}
