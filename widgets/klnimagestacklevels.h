// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGESTACKLEVELS_H
#define KLNIMAGESTACKLEVELS_H

#include "klnimage_export.h"

#include <QObject>
#include <QVector>

#include <memory>

class KLNImage;
class KLNImageStackSource;
class KLNImageStackLevelsPrivate;

/**
 * @brief Levels for a KLNImage that shows a KLNImageStackSource: found
 * anew for each slice, or held across the stack, from a sample of the
 * whole stack or from one slice.
 *
 * The levels are percentiles of the samples (0.1 and 99.9 percent by
 * default, as KLNImageAutoLevels finds them: NaN and infinities left out,
 * NumPy's linear interpolation). In WholeStack mode they come from a
 * bounded sample of every slice that shares the current slice's channel
 * (up to maximumSlices() slices spread evenly over the stack, maximumSamples()
 * pixels in all), so that noise-only slices look as dark as they are and
 * the brightest slice is not clipped; in Held mode from the current slice
 * once, kept as the stack steps; in PerSlice mode from each slice as it is
 * shown. update() finds them now (on the calling thread: the stack's
 * slices are read on their own thread) and sets them on the view; so does
 * a change of mode, of the view or of the stack, and, in PerSlice mode,
 * each step, and in WholeStack mode, a step along the channel axis.
 *
 * @code
 * auto *levels = new KLNImageStackLevels(view);
 * levels->setStack(stack);
 * levels->setView(view); // WholeStack: one contrast for every slice
 * @endcode
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImageStackLevels : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Mode mode READ mode WRITE setMode)
    Q_PROPERTY(double lowPercent READ lowPercent WRITE setLowPercent)
    Q_PROPERTY(double highPercent READ highPercent WRITE setHighPercent)

public:
    /// Where the levels come from.
    enum Mode {
        WholeStack, ///< a sample of the whole stack, held while stepping
        Held,       ///< the slice shown at update(), held while stepping
        PerSlice    ///< each slice as it is shown
    };
    Q_ENUM(Mode)

    /// Levels without a view or a stack, in WholeStack mode.
    explicit KLNImageStackLevels(QObject *parent = nullptr);
    ~KLNImageStackLevels() override;

    /// The view the levels are set on; nullptr by default.
    KLNImage *view() const;
    /// Sets view() (not owned) and sets the levels on it.
    void setView(KLNImage *view);
    /// The stack the levels are found on; nullptr by default.
    KLNImageStackSource *stack() const;
    /// Sets stack() (not owned) and finds its levels.
    void setStack(KLNImageStackSource *stack);
    /// Where the levels come from; WholeStack by default.
    Mode mode() const;
    /// Sets mode() and finds the levels anew.
    void setMode(Mode mode);

    /// The low percentile; 0.1 by default.
    double lowPercent() const;
    /// Sets lowPercent() (clamped to [0, 100]) for the next update().
    void setLowPercent(double percent);
    /// The high percentile; 99.9 by default.
    double highPercent() const;
    /// Sets highPercent() (clamped to [0, 100]) for the next update().
    void setHighPercent(double percent);
    /// The most pixels counted, over every slice sampled; 2^20 by default.
    qint64 maximumSamples() const;
    /// Sets maximumSamples() (at least 1).
    void setMaximumSamples(qint64 samples);
    /// The most slices a WholeStack sample reads; 64 by default.
    int maximumSlices() const;
    /// Sets maximumSlices() (at least 1).
    void setMaximumSlices(int slices);

    /// Finds the levels now, as mode() says, and sets them on the view.
    void update();
    /// The channels of the levels found: the stack's channel count, 0 before
    /// the first update() and for an empty stack.
    int channelCount() const;
    /// The low level of channel; NaN where it has no finite sample.
    double low(int channel = 0) const;
    /// The high level of channel; NaN likewise.
    double high(int channel = 0) const;

    /// The percentiles (0 to 100) of channel over the slices of stack that
    /// share the current slice's index on its channel axis (every slice
    /// where it has none), at most maximumSlices slices spread evenly, at
    /// most maximumSamples pixels in all, on the calling thread; NaN where
    /// the channel has no finite sample.
    static QVector<double> stackPercentiles(const KLNImageStackSource &stack, int channel,
                                            const QVector<double> &percents,
                                            qint64 maximumSamples = qint64(1) << 20,
                                            int maximumSlices = 64);

Q_SIGNALS:
    /// New levels were found (and set on the view, where there is one).
    void levelsChanged();

private:
    friend class KLNImageStackLevelsPrivate;
    std::unique_ptr<KLNImageStackLevelsPrivate> const d;

    Q_DISABLE_COPY(KLNImageStackLevels)
};

#endif // KLNIMAGESTACKLEVELS_H
