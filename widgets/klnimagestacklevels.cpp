// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagestacklevels.h"

#include "klnimage.h"
#include "klnimagesampling_p.h"
#include "klnimagestacksource.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Turns a bounded sample of a stack's pixels into one low and one high percentile per channel and
// hands them to a view. update() is the path the levels take: it picks the slices by mode,
// stackSample() merges their pixels by channel, percentilesOf() finds the two percentiles and
// applyLevels() gets the result with the view. Changing the view, the stack or the mode runs it at
// once, while the percentile and limit setters only store values for its next run. Signals of the
// stack also lead to it, through connectStack(). stackPercentiles() shares the sampling but
// touches no object's state.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The slices a whole-stack sample reads: those on the current slice's
// channel, at most maximumSlices of them spread evenly.
QVector<const KLNImageSource *> sampledSlices(const KLNImageStackSource &stack, int maximumSlices)
{
    QVector<const KLNImageSource *> candidates;
    const int channelAxis = stack.channelAxis();
    const int channel = stack.index(channelAxis);
    // Counts like an odometer in step with number, last axis fastest, the order sliceNumber()
    // uses: with axis sizes 2 and 3, number 4 has at = {1, 1}.
    QVector<int> at(stack.axisCount(), 0);
    for (int number = 0; number < stack.sliceCount(); ++number) {
        // Without a channel axis the first test lets every slice in, and channel goes unused. A
        // slice whose source was destroyed is null and is passed over.
        if ((channelAxis < 0 || at.at(channelAxis) == channel) && stack.slice(number))
            candidates << stack.slice(number);
        for (int axis = at.size() - 1; axis >= 0; --axis) {
            if (++at[axis] < stack.axisSize(axis))
                break;
            at[axis] = 0;
        }
    }
    const int limit = std::max(1, maximumSlices);
    if (candidates.size() <= limit)
        return candidates;
    QVector<const KLNImageSource *> chosen;
    // Scales i so that the first and last candidates are both taken: 10 candidates with a limit of
    // 4 give 0, 3, 6 and 9. A limit of 1 takes the first, the inner max keeping the divisor from
    // being 0.
    for (int i = 0; i < limit; ++i)
        chosen << candidates.at(int(qint64(i) * (candidates.size() - 1) / std::max(1, limit - 1)));
    return chosen;
}

// The samples of slices, maximumSamples pixels in all, merged per channel.
KLNImageSampling::Sample stackSample(const QVector<const KLNImageSource *> &slices,
                                     qint64 maximumSamples)
{
    KLNImageSampling::Sample merged;
    if (slices.isEmpty())
        return merged;
    // Each slice gets an equal share, 16384 pixels for 64 slices of 2^20, and at least one pixel
    // where there are more slices than samples.
    const qint64 perSlice = std::max<qint64>(1, maximumSamples / slices.size());
    merged.setChannels(slices.first()->channelCount());
    for (const KLNImageSource *slice : slices) {
        // The first slice fixes the channel count; one with another count has no matching lists to
        // merge into, so it adds nothing.
        if (slice->channelCount() != merged.channels)
            continue;
        KLNImageSampling::Sample sample = KLNImageSampling::readSource(*slice, perSlice);
        merged.pixels += sample.pixels;
        for (int c = 0; c < merged.channels; ++c) {
            std::vector<double> &into = merged.values[size_t(c)];
            const std::vector<double> &from = sample.values[size_t(c)];
            into.insert(into.end(), from.cbegin(), from.cend());
        }
    }
    return merged;
}

} // namespace

class KLNImageStackLevelsPrivate
{
public:
    explicit KLNImageStackLevelsPrivate(KLNImageStackLevels *owner) : q(owner) {}

    void connectStack();
    void stepped(int axis);

    KLNImageStackLevels *const q;
    QPointer<KLNImage> view;
    QPointer<KLNImageStackSource> stack;
    // Kept so that connectStack() can cut the previous stack's signals, which would otherwise go
    // on triggering update().
    QMetaObject::Connection indexConnection;
    QMetaObject::Connection slicesConnection;
    KLNImageStackLevels::Mode mode = KLNImageStackLevels::WholeStack;
    double lowPercent = 0.1;
    double highPercent = 99.9;
    qint64 maximumSamples = qint64(1) << 20;
    int maximumSlices = 64;
    int channels = 0;
    QVector<double> lows;
    QVector<double> highs;
};

void KLNImageStackLevelsPrivate::connectStack()
{
    QObject::disconnect(indexConnection);
    QObject::disconnect(slicesConnection);
    if (!stack)
        return;
    indexConnection = QObject::connect(stack.data(), &KLNImageStackSource::indexChanged, q,
                                       [this](int axis, int) { stepped(axis); });
    slicesConnection = QObject::connect(stack.data(), &KLNImageStackSource::slicesChanged, q,
                                        [this] { q->update(); });
}

// A stack without a channel axis reports -1, which no stepped axis equals, so WholeStack levels
// then stay through every step.
void KLNImageStackLevelsPrivate::stepped(int axis)
{
    // Held levels stay; whole-stack levels follow a change of channel.
    if (mode == KLNImageStackLevels::PerSlice
        || (mode == KLNImageStackLevels::WholeStack && stack && axis == stack->channelAxis()))
        q->update();
}

KLNImageStackLevels::KLNImageStackLevels(QObject *parent)
    : QObject(parent)
    , d(new KLNImageStackLevelsPrivate(this))
{
}

KLNImageStackLevels::~KLNImageStackLevels() = default;

KLNImage *KLNImageStackLevels::view() const
{
    return d->view;
}

void KLNImageStackLevels::setView(KLNImage *view)
{
    if (d->view == view)
        return;
    // The view shown before keeps the levels it has; nothing here resets them.
    d->view = view;
    update();
}

KLNImageStackSource *KLNImageStackLevels::stack() const
{
    return d->stack;
}

void KLNImageStackLevels::setStack(KLNImageStackSource *stack)
{
    if (d->stack == stack)
        return;
    d->stack = stack;
    d->connectStack();
    update();
}

KLNImageStackLevels::Mode KLNImageStackLevels::mode() const
{
    return d->mode;
}

void KLNImageStackLevels::setMode(Mode mode)
{
    if (mode < WholeStack || mode > PerSlice || d->mode == mode)
        return;
    d->mode = mode;
    update();
}

double KLNImageStackLevels::lowPercent() const
{
    return d->lowPercent;
}

void KLNImageStackLevels::setLowPercent(double percent)
{
    // NaN leaves the stored percentile as it was, since clamping cannot bring it into range.
    if (!std::isnan(percent))
        d->lowPercent = qBound(0.0, percent, 100.0);
}

double KLNImageStackLevels::highPercent() const
{
    return d->highPercent;
}

void KLNImageStackLevels::setHighPercent(double percent)
{
    if (!std::isnan(percent))
        d->highPercent = qBound(0.0, percent, 100.0);
}

qint64 KLNImageStackLevels::maximumSamples() const
{
    return d->maximumSamples;
}

void KLNImageStackLevels::setMaximumSamples(qint64 samples)
{
    d->maximumSamples = std::max<qint64>(1, samples);
}

int KLNImageStackLevels::maximumSlices() const
{
    return d->maximumSlices;
}

void KLNImageStackLevels::setMaximumSlices(int slices)
{
    d->maximumSlices = std::max(1, slices);
}

void KLNImageStackLevels::update()
{
    // Cleared before the check, so without a valid stack the levels read as 0 channels and NaN.
    // That early return neither touches the view nor emits levelsChanged().
    d->channels = 0;
    d->lows.clear();
    d->highs.clear();
    if (!d->stack || !d->stack->isValid())
        return;
    QVector<const KLNImageSource *> slices;
    if (d->mode == WholeStack)
        slices = sampledSlices(*d->stack, d->maximumSlices);
    else if (d->stack->currentSlice())
        slices << d->stack->currentSlice();
    KLNImageSampling::Sample sample = stackSample(slices, d->maximumSamples);
    d->channels = sample.channels;
    for (int c = 0; c < sample.channels; ++c) {
        const QVector<double> found =
            KLNImageSampling::percentilesOf(sample, c, {d->lowPercent, d->highPercent});
        d->lows << found.at(0);
        d->highs << found.at(1);
    }
    KLNImageSampling::applyLevels(d->view, d->channels, d->lows, d->highs);
    Q_EMIT levelsChanged();
}

int KLNImageStackLevels::channelCount() const
{
    return d->channels;
}

double KLNImageStackLevels::low(int channel) const
{
    // An index outside the list, such as any channel before levels are found, gives NaN too.
    return d->lows.value(channel, notANumber);
}

double KLNImageStackLevels::high(int channel) const
{
    return d->highs.value(channel, notANumber);
}

QVector<double> KLNImageStackLevels::stackPercentiles(const KLNImageStackSource &stack,
                                                      int channel, const QVector<double> &percents,
                                                      qint64 maximumSamples, int maximumSlices)
{
    // The sample limit is clamped here because it does not come through setMaximumSamples();
    // sampledSlices() clamps the slice limit itself.
    KLNImageSampling::Sample sample =
        stackSample(sampledSlices(stack, maximumSlices), std::max<qint64>(1, maximumSamples));
    return KLNImageSampling::percentilesOf(sample, channel, percents);
}
