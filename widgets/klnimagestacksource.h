// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGESTACKSOURCE_H
#define KLNIMAGESTACKSOURCE_H

#include "klnimagesource.h"

#include <QStringList>
#include <QVector>

#include <memory>

class KLNImageStackSourcePrivate;

/**
 * @brief A KLNImageSource over a stack of pictures along named axes (pages,
 * z, t, channels) that shows one slice of it: the one at its current index.
 *
 * The stack is a set of slices, one picture each, arranged along one or
 * more axes with the last axis varying fastest, as NumPy orders a C array
 * of shape (t, z, ...) or (z, c, ...). Each slice is a KLNImageSource: the
 * host's own (setSlices(): pages it reads, tiled sources, sources it
 * computes), or a buffer source over one plane of a stack in memory that
 * the stack makes itself (setData(), nothing copied).
 *
 * The stack presents its current slice to a KLNImage like any source: its
 * size, sample type and channels are the current slice's, readRow() reads
 * that slice, beginFrame() and endFrame() reach it, and a change of the
 * current slice's samples repaints the widget. setIndex() steps along an
 * axis: the next frame reads the new slice, and the widget repaints with
 * the levels it has (KLNImageStackLevels holds them across the stack).
 *
 * A combined-channel source takes pinnedSource() of each channel's index,
 * which follow the other axes as the stack steps; KLNImageProjection
 * projects along an axis.
 *
 * @code
 * auto *stack = new KLNImageStackSource(view);
 * stack->setData(volume, 2048, 2048, 2048 * 2, KLNImageSource::UInt16, 1,
 *                {QStringLiteral("z")}, {50});
 * view->setSource(stack);
 * stack->setIndex(0, 25); // slice 25 at the next frame
 * @endcode
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImageStackSource : public KLNImageSource
{
    Q_OBJECT

public:
    /// An empty stack: no axes, no slices, 0 x 0.
    explicit KLNImageStackSource(QObject *parent = nullptr);
    ~KLNImageStackSource() override;

    /**
     * Shows slices from now on, arranged along the axes axisNames of
     * axisSizes slices each (the last axis fastest), at index 0 on every
     * axis; the stack does not own them (give them the stack as parent to
     * have them go with it) and forgets each that is destroyed, whose slice
     * then reads as not ready. Returns false and leaves the stack empty
     * where the counts do not fit: no axes, a size below 1, names that are
     * empty or repeat, a product of the sizes other than slices.size(), or
     * a null slice (errorString() says why).
     */
    bool setSlices(const QVector<KLNImageSource *> &slices, const QStringList &axisNames,
                   const QVector<int> &axisSizes);
    /// The same with one axis, "z", of slices.size() slices.
    bool setSlices(const QVector<KLNImageSource *> &slices);
    /**
     * Shows a stack in memory from now on: slices of width x height pixels
     * of type with channels interleaved samples, rows bytesPerLine bytes
     * apart as KLNImageBufferSource takes them, along the axes axisNames
     * of axisSizes slices each. axisStrides gives the bytes from one slice
     * to the next along each axis; empty, the slices follow each other
     * (height x bytesPerLine bytes each, the last axis fastest). The stack
     * makes and owns one buffer source per slice over data, nothing
     * copied; the host keeps the memory alive and unchanged while the
     * stack shows it. Returns false and leaves the stack empty where the
     * layout is refused (errorString() says why).
     */
    bool setData(const void *data, int width, int height, qsizetype bytesPerLine,
                 KLNImageSource::SampleType type, int channels, const QStringList &axisNames,
                 const QVector<int> &axisSizes, const QVector<qsizetype> &axisStrides = {});
    /// Empties the stack (0 x 0, no axes); the slices it made go.
    void clear();

    /// Whether the stack holds slices.
    bool isValid() const;
    /// Why the last setSlices() or setData() was refused; empty otherwise.
    QString errorString() const;

    /// The number of axes; 0 while empty.
    int axisCount() const;
    /// The axes' names, in order.
    QStringList axisNames() const;
    /// The name of axis; empty for an axis the stack has not got.
    QString axisName(int axis) const;
    /// The axis named name; -1 for none.
    int axisOf(const QString &name) const;
    /// The slices along axis; 0 for an axis the stack has not got.
    int axisSize(int axis) const;
    /// The axis whose slices are channels: the one named "c", "ch" or
    /// "channel" (in any case); -1 for none.
    int channelAxis() const;
    /// The number of slices, the product of the axes' sizes.
    int sliceCount() const;

    /// The current index along axis; 0 for an axis the stack has not got.
    int index(int axis) const;
    /// The current index along every axis.
    QVector<int> indexes() const;
    /// Steps axis to index; an index outside [0, axisSize(axis)) is
    /// ignored. The next frame shows the new slice: emits indexChanged(),
    /// sizeChanged() where the slice's size differs and regionChanged() for
    /// the whole picture.
    void setIndex(int axis, int index);
    /// Sets every axis's index at once (one repaint); ignored where
    /// indexes does not fit the axes.
    void setIndexes(const QVector<int> &indexes);

    /// The number of the slice at indexes (the last axis fastest); -1 where
    /// indexes does not fit the axes.
    int sliceNumber(const QVector<int> &indexes) const;
    /// The number of the current slice.
    int currentSliceNumber() const;
    /// The slice numbered number; nullptr for no such slice.
    KLNImageSource *slice(int number) const;
    /// The slice at indexes; nullptr where they do not fit the axes.
    KLNImageSource *slice(const QVector<int> &indexes) const;
    /// The current slice; nullptr while the stack is empty.
    KLNImageSource *currentSlice() const;
    /**
     * A source that shows, at every step, the slice at the current indexes
     * with axis held at index: one per channel of a channel axis, for a
     * combined-channel source that follows z and t as the stack steps.
     * It repaints its widgets when the stack steps, and takes the stack's
     * pixel size. The stack owns it and gives the same one for the same
     * axis and index; it outlives setSlices() and setData() (showing
     * nothing while the axes have no such index) and goes with the stack.
     * nullptr for an axis below 0 or an index below 0.
     */
    KLNImageSource *pinnedSource(int axis, int index);

    /// Reads the current slice's row; not ready while there is none.
    RowStatus readRow(int y, const int *columns, int count, void *samples,
                      uchar *ready) const override;
    /// Begins the frame on the current slice.
    void beginFrame(const QRect &region, double scale) override;
    /// Ends the frame on the slice that began it.
    void endFrame() override;
    /// The current slice's answer.
    bool supportsConcurrentReads() const override;

Q_SIGNALS:
    /// The current index along axis became index.
    void indexChanged(int axis, int index);
    /// The axes or slices were set anew (setSlices(), setData(), clear()).
    void slicesChanged();

private:
    friend class KLNImageStackSourcePrivate;
    std::unique_ptr<KLNImageStackSourcePrivate> const d;

    Q_DISABLE_COPY(KLNImageStackSource)
};

#endif // KLNIMAGESTACKSOURCE_H
