// SPDX-License-Identifier: BSD-3-Clause
#include "klnimageautolevels.h"

#include "klnimage.h"
#include "klnimagesampling_p.h"
#include "klnimagesource.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <cmath>
#include <limits>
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

// One start(): its input, its result, and whether its worker is done, for
// the destructor to wait on.
struct Run
{
    Sample sample;
    QImage image;
    bool fromImage = false;
    double lowPercent = 0.1;
    double highPercent = 99.9;
    qint64 maxSamples = KLNImageAutoLevels::defaultMaximumSamples;
    Result result;

    QMutex mutex;
    QWaitCondition doneCondition;
    bool done = false;
};

} // namespace

class KLNImageAutoLevelsPrivate
{
public:
    explicit KLNImageAutoLevelsPrivate(KLNImageAutoLevels *owner) : q(owner) {}

    void launch(std::shared_ptr<Run> run);
    void waitForWorkers();

    KLNImageAutoLevels *const q;
    double lowPercent = 0.1;
    double highPercent = 99.9;
    qint64 maxSamples = KLNImageAutoLevels::defaultMaximumSamples;
    std::shared_ptr<Run> current;
    // Every run whose worker may still be going, the dropped ones included.
    std::vector<std::shared_ptr<Run>> working;
    Result result;
};

void KLNImageAutoLevelsPrivate::launch(std::shared_ptr<Run> run)
{
    current = run;
    working.push_back(run);
    QThreadPool::globalInstance()->start([run, owner = q] {
        if (run->fromImage)
            run->sample = KLNImageSampling::readImage(run->image, run->maxSamples);
        run->image = QImage();
        run->result = levelsOf(run->sample, run->lowPercent, run->highPercent);
        // Posted while the owner is sure to live: its destructor waits for
        // done below. A call posted to an owner destroyed meanwhile is
        // dropped by Qt with the owner's other events.
        QMetaObject::invokeMethod(
            owner,
            [run, owner] {
                KLNImageAutoLevelsPrivate *d = owner->d.get();
                d->working.erase(std::remove(d->working.begin(), d->working.end(), run),
                                 d->working.end());
                if (d->current != run)
                    return;
                d->current.reset();
                d->result = run->result;
                Q_EMIT owner->finished();
            },
            Qt::QueuedConnection);
        QMutexLocker locker(&run->mutex);
        run->done = true;
        run->doneCondition.wakeAll();
    });
}

void KLNImageAutoLevelsPrivate::waitForWorkers()
{
    for (const std::shared_ptr<Run> &run : working) {
        QMutexLocker locker(&run->mutex);
        while (!run->done)
            run->doneCondition.wait(&run->mutex);
    }
    working.clear();
}

KLNImageAutoLevels::KLNImageAutoLevels(QObject *parent)
    : QObject(parent), d(std::make_unique<KLNImageAutoLevelsPrivate>(this))
{
}

KLNImageAutoLevels::~KLNImageAutoLevels()
{
    d->current.reset();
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
    auto run = std::make_shared<Run>();
    run->lowPercent = d->lowPercent;
    run->highPercent = d->highPercent;
    run->maxSamples = d->maxSamples;
    // Sources are read on their own thread only; the sample is bounded, so
    // this costs what maximumSamples() reads, not what the picture holds.
    if (source)
        run->sample = KLNImageSampling::readSource(*source, d->maxSamples);
    d->launch(std::move(run));
}

void KLNImageAutoLevels::start(const QImage &image)
{
    auto run = std::make_shared<Run>();
    run->lowPercent = d->lowPercent;
    run->highPercent = d->highPercent;
    run->maxSamples = d->maxSamples;
    run->fromImage = true;
    run->image = image;
    d->launch(std::move(run));
}

void KLNImageAutoLevels::cancel()
{
    d->current.reset();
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
