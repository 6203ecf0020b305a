// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEPROJECTION_H
#define KLNIMAGEPROJECTION_H

#include "klnimage_export.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class KLNImageBufferSource;
class KLNImageSource;
class KLNImageStackSource;
class KLNImageProjectionPrivate;

/**
 * @brief A projection of a stack's slices into one picture (the maximum,
 * the mean or the sum of each pixel over z or t), worked out off the GUI
 * thread and shown as a source.
 *
 * start() takes the slices of a KLNImageStackSource along one axis in a
 * range, the other axes at their current index (or any list of sources of
 * one size, type and channel count), and projects them pixel by pixel and
 * channel by channel. Slices whose reads may run on other threads
 * (KLNImageSource::supportsConcurrentReads(), true for buffer sources and a
 * stack in memory) are read on threads of the projection's own, in bands
 * of rows; others are read on the object's thread, one slice per pass of
 * its event loop, so that the GUI stays responsive. progress() reports the
 * slices done; finished() brings the result.
 *
 * The result is result(), a buffer source owned by the projection that
 * keeps its address from one run to the next, so that a widget can show it
 * once: Maximum keeps the slices' sample type, Mean and Sum are Float64.
 * NaN samples and samples a slice has not got yet are left out (NaN where
 * a pixel has none, 0 for a sum), as NumPy's nanmax(), nanmean() and
 * nansum() do. The slices' memory stays unchanged while a run reads it.
 *
 * A new start() or cancel() stops the run before it: its threads stop at
 * the next row, no finished() follows for it. The destructor stops and
 * waits likewise.
 *
 * @code
 * auto *projection = new KLNImageProjection(window);
 * QObject::connect(projection, &KLNImageProjection::finished, window,
 *                  [=] { view->setSource(projection->result()); });
 * projection->start(stack, stack->axisOf(QStringLiteral("z")));
 * @endcode
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImageProjection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Method method READ method WRITE setMethod)

public:
    /// How a pixel's values over the slices become one.
    enum Method {
        Maximum, ///< the largest
        Mean,    ///< the mean, as Float64
        Sum      ///< the sum, as Float64
    };
    Q_ENUM(Method)

    /// A projection without a result (result() empty), Maximum.
    explicit KLNImageProjection(QObject *parent = nullptr);
    /// Stops a run that is still going and waits for its threads.
    ~KLNImageProjection() override;

    /// The method of the next start(); Maximum by default.
    Method method() const;
    /// Sets method() for the next start().
    void setMethod(Method method);

    /**
     * Projects the slices of stack along axis from first to last (both
     * included; last -1 for the axis's last slice), the other axes at
     * their current index. Returns false, with errorString() saying why,
     * where there is nothing to project: no stack, no such axis, an empty
     * range, slices of different sizes, types or channel counts.
     */
    bool start(KLNImageStackSource *stack, int axis, int first = 0, int last = -1);
    /// Projects slices, of one size, sample type and channel count; false
    /// as above.
    bool start(const QVector<KLNImageSource *> &slices);
    /// Stops the run that is going, if any: no finished() follows for it.
    void cancel();
    /// Whether a run is going, from start() to its finished().
    bool isRunning() const;
    /// Why the last start() was refused; empty otherwise.
    QString errorString() const;

    /// The result of the last run that finished: a buffer source over the
    /// projection's memory, owned by the projection, at the same address
    /// for the projection's life (empty and not valid before the first).
    KLNImageBufferSource *result() const;
    /// The number of slices the last result was projected from.
    int resultSliceCount() const;

Q_SIGNALS:
    /// done of total slices are projected; emitted on the object's thread,
    /// with done rising, the last time with done == total before finished().
    void progress(int done, int total);
    /// A run ended; result() holds its projection.
    void finished();

private:
    friend class KLNImageProjectionPrivate;
    std::unique_ptr<KLNImageProjectionPrivate> const d;

    Q_DISABLE_COPY(KLNImageProjection)
};

#endif // KLNIMAGEPROJECTION_H
