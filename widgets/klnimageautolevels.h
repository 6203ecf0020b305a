// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEAUTOLEVELS_H
#define KLNIMAGEAUTOLEVELS_H

#include "klnimage_export.h"

#include <QImage>
#include <QObject>
#include <QVector>

#include <memory>

class KLNImage;
class KLNImageSource;
class KLNImageAutoLevelsPrivate;

/**
 * @brief Levels from the percentiles of a picture's own values, found off
 * the GUI thread: the low and high levels that KLNImage::setLevels() takes.
 *
 * The percentiles are those of the samples of each channel with NaN and the
 * infinities left out, worked out as NumPy's percentile() and
 * nanpercentile() do by default (linear interpolation between the two
 * nearest ranks). A picture of at most maximumSamples() pixels is counted
 * whole (isExact()); a larger one is sampled on a regular grid, every n-th
 * pixel of every n-th row with n as small as keeps the count within the
 * bound, so that the cost does not grow with the picture.
 *
 * start() reads the sample and finds the percentiles off the calling
 * thread, and finished() brings the result back to the object's thread. A
 * source whose KLNImageSource::supportsConcurrentReads() is true is read on
 * the library's pool of background threads; any other on the calling
 * thread, which must be the source's own, a chunk of rows per turn of the
 * event loop, so that the thread stays responsive, before the percentiles
 * are found on the pool. A
 * QImage is read on the pool, from a shallow copy. A source destroyed
 * during a run, or one whose size, sample type or channel count changes,
 * ends it with an empty result.
 *
 * A new start() or cancel() drops the result of the run before it, and
 * returns once no thread of the pool reads its source any more: a source
 * may be changed or destroyed after that (KLNImageBufferSource waits for
 * such reads by itself). The destructor waits for a run that is still
 * going. The static percentiles() functions give the same figures at once,
 * on the calling thread.
 *
 * @code
 * auto *levels = new KLNImageAutoLevels(view);
 * QObject::connect(levels, &KLNImageAutoLevels::finished, view,
 *                  [levels, view] { levels->applyTo(view); });
 * levels->start(view->source()); // 0.1 and 99.9 percent by default
 * @endcode
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImageAutoLevels : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double lowPercent READ lowPercent WRITE setLowPercent)
    Q_PROPERTY(double highPercent READ highPercent WRITE setHighPercent)
    Q_PROPERTY(qint64 maximumSamples READ maximumSamples WRITE setMaximumSamples)

public:
    /// The samples a picture is counted from at most by default: 2^20.
    static constexpr qint64 defaultMaximumSamples = qint64(1) << 20;

    /// An object without a result, at 0.1 and 99.9 percent.
    explicit KLNImageAutoLevels(QObject *parent = nullptr);
    /// Drops a run that is still going and waits for its worker.
    ~KLNImageAutoLevels() override;

    /// The percentile the low levels are taken at; default 0.1.
    double lowPercent() const;
    /// Sets lowPercent(), clamped to [0, 100]; used by the next start().
    void setLowPercent(double percent);
    /// The percentile the high levels are taken at; default 99.9.
    double highPercent() const;
    /// Sets highPercent(), clamped to [0, 100]; used by the next start().
    void setHighPercent(double percent);
    /// The most pixels a picture is counted from; default
    /// defaultMaximumSamples.
    qint64 maximumSamples() const;
    /// Sets maximumSamples() (at least 1); used by the next start().
    void setMaximumSamples(qint64 samples);

    /// Finds the levels of source's channels: the sample is read on the
    /// pool where the source supports concurrent reads, else on this thread
    /// between events, and the percentiles are found on the pool. Pixels
    /// the source has not got yet are left out. A null or empty source
    /// gives an empty result, in a finished() of its own. The source lives
    /// until finished() or cancel().
    void start(const KLNImageSource *source);
    /// Finds the levels of image's channels on the pool: one channel for
    /// the grey formats, else red, green and blue, in 16 bits for the
    /// 16-bit formats (the values KLNImage::sampleAt() gives).
    void start(const QImage &image);
    /// Drops the result of the run that is going, if any: no finished()
    /// follows for it, and its source is not read any more once this returns.
    void cancel();
    /// Whether a run is going, from start() to its finished().
    bool isRunning() const;

    /// The channels of the last result: 1 to KLNImageSource::maxChannels
    /// (the source's), or 1, 3 or 4 (the picture's); 0 before the first result and for an empty picture.
    int channelCount() const;
    /// The low level of channel of the last result; NaN where the channel
    /// has no finite sample or there is no such channel.
    double low(int channel = 0) const;
    /// The high level of channel of the last result; NaN likewise.
    double high(int channel = 0) const;
    /// The samples per channel that the last result was counted from,
    /// NaN and infinities included.
    qint64 sampleCount() const;
    /// Whether the last result counted every pixel of the picture.
    bool isExact() const;
    /// Sets the last result on view: setLevels(low, high) for one channel,
    /// setLevels(channel, low, high) for each colour channel of three or
    /// four (never alpha), and for every channel while view shows the
    /// source as a composite (KLNImage::showsComposite()). A channel whose levels are equal gets them half
    /// a unit apart, one without finite samples keeps its levels. Returns
    /// whether any level was set.
    bool applyTo(KLNImage *view) const;

    /// The percentiles (0 to 100) of channel of source, as start() finds
    /// them, from at most maximumSamples pixels, on the calling thread; NaN
    /// for each where the channel has no finite sample.
    static QVector<double> percentiles(const KLNImageSource &source, int channel,
                                       const QVector<double> &percents,
                                       qint64 maximumSamples = defaultMaximumSamples);
    /// The percentiles of channel of image (channels as for start()).
    static QVector<double> percentiles(const QImage &image, int channel,
                                       const QVector<double> &percents,
                                       qint64 maximumSamples = defaultMaximumSamples);

Q_SIGNALS:
    /// A run ended and its result is in low(), high() and the others.
    void finished();

private:
    friend class KLNImageAutoLevelsPrivate;
    std::unique_ptr<KLNImageAutoLevelsPrivate> const d;

    Q_DISABLE_COPY(KLNImageAutoLevels)
};

#endif // KLNIMAGEAUTOLEVELS_H
