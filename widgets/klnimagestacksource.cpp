// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagestacksource.h"

#include "klnimagesource_p.h"

#include <QPointer>
#include <QSet>

#include <cstdint>
#include <vector>

namespace {

// More slices than this are no stack a host keeps one source per slice for.
constexpr qint64 sliceLimit = qint64(1) << 24;

// The slice at the stack's indexes with one axis held, as a source of its
// own (pinnedSource()).
class PinnedSource : public KLNImageSource
{
public:
    // The stack is the parent and so owns this source. The signals are connected first, then the
    // pixel size and the slice are taken once by hand, as no signal announces the state the stack
    // already has.
    PinnedSource(KLNImageStackSource *stack, int axis, int index)
        : KLNImageSource(stack)
        , m_stack(stack)
        , m_axis(axis)
        , m_index(index)
    {
        KLNImageSourceAccess::markForwarding(*this);
        QObject::connect(stack, &KLNImageStackSource::indexChanged, this, [this] { follow(); });
        QObject::connect(stack, &KLNImageStackSource::slicesChanged, this, [this] { follow(); });
        QObject::connect(stack, &KLNImageSource::pixelSizeChanged, this,
                         [this](const KLNImagePixelSize &size) { setPixelSize(size); });
        setPixelSize(stack->pixelSize());
        follow();
    }

    int axis() const { return m_axis; }
    int index() const { return m_index; }

    // Takes the slice the stack's indexes give now.
    void follow()
    {
        // Starts from all the stack's indexes and replaces the held one: with the stack at {2, 5},
        // a source pinned to index 1 of axis 0 shows {1, 5}.
        QVector<int> at = m_stack->indexes();
        KLNImageSource *slice = nullptr;
        // A later stack may have fewer axes or a shorter one. The slice is then null and the
        // source becomes an empty 0 x 0 image until the pinned position exists again.
        if (m_axis < at.size() && m_index < m_stack->axisSize(m_axis)) {
            at[m_axis] = m_index;
            slice = m_stack->slice(at);
        }
        // A null slice does not return early: m_slice turns null by itself when its source is
        // destroyed, so two nulls can still mean that the old format has to be dropped.
        if (slice == m_slice.data() && slice)
            return;
        QObject::disconnect(m_sliceChanged);
        QObject::disconnect(m_sliceResized);
        m_slice = slice;
        if (slice) {
            m_sliceChanged = QObject::connect(slice, &KLNImageSource::regionChanged, this,
                                              [this](const QRect &region) {
                                                  // The format is taken before the signal goes on, so
                                                  // that a receiver asking for size() or the sample
                                                  // type gets the slice's present ones.
                                                  takeFormat();
                                                  Q_EMIT regionChanged(region);
                                              });
            m_sliceResized = QObject::connect(slice, &KLNImageSource::sizeChanged, this,
                                              [this] { takeFormat(); });
        }
        // Comes before the signal, whose rectangle is built from the new size().
        takeFormat();
        Q_EMIT regionChanged(QRect(QPoint(0, 0), size()));
    }

    RowStatus readRow(int y, const int *columns, int count, void *samples,
                      uchar *ready) const override
    {
        const KLNImageSource *slice = m_slice.data();
        // Compares with the format last taken by takeFormat(), which the caller sized its buffers
        // by. Until the slice's change has been followed, its rows count as not ready.
        if (!slice || slice->size() != size() || slice->sampleType() != sampleType()
            || slice->channelCount() != channelCount())
            return RowNotReady;
        return slice->readRow(y, columns, count, samples, ready);
    }

    void beginFrame(const QRect &region, double scale) override
    {
        // Remembers which slice was told of the frame, so that endFrame() reaches the same one
        // even if follow() switches slices in between. Being a QPointer, it is null if that slice
        // is destroyed meanwhile.
        m_framing = m_slice;
        if (m_framing)
            m_framing->beginFrame(region, scale);
    }

    void endFrame() override
    {
        if (m_framing)
            m_framing->endFrame();
        m_framing = nullptr;
    }

    bool supportsConcurrentReads() const override
    {
        return m_slice && m_slice->supportsConcurrentReads();
    }

private:
    void takeFormat()
    {
        if (m_slice)
            setFormat(m_slice->size(), m_slice->sampleType(), m_slice->channelCount());
        else
            setFormat(QSize(0, 0), UInt8, 1);
    }

    KLNImageStackSource *const m_stack;
    const int m_axis;
    const int m_index;
    QPointer<KLNImageSource> m_slice;
    QPointer<KLNImageSource> m_framing;
    QMetaObject::Connection m_sliceChanged;
    QMetaObject::Connection m_sliceResized;
};

} // namespace

// Holds the slices as one flat list, last axis fastest, with names, sizes and indexes running in
// parallel, one entry per axis. The product of sizes equals the length of slices, and all of these
// are empty together when there is no stack. adopt() fills them, release() empties them, and
// select() derives current and currentNumber from indexes.
class KLNImageStackSourcePrivate
{
public:
    explicit KLNImageStackSourcePrivate(KLNImageStackSource *owner) : q(owner) {}

    QString checkAxes(const QStringList &names, const QVector<int> &sizes, qint64 *count) const;
    void adopt(const QVector<KLNImageSource *> &slices, const QStringList &names,
               const QVector<int> &sizes);
    void release();
    void refuse(const QString &why);
    void select(bool announce);
    void followFormat();

    KLNImageStackSource *const q;
    QStringList names;
    QVector<int> sizes;
    QVector<int> indexes;
    // An entry turns null when its source is destroyed elsewhere, but stays in place, so the other
    // slices keep their numbers.
    std::vector<QPointer<KLNImageSource>> slices;
    // The buffer sources that setData() made, owned here.
    std::vector<std::unique_ptr<KLNImageBufferSource>> owned;
    std::vector<QMetaObject::Connection> connections;
    // A plain pointer, because a QPointer is already null when destroyed() is emitted and the
    // handler in adopt() could not tell whether the current slice went. That handler clears it.
    KLNImageSource *current = nullptr;
    int currentNumber = -1;
    // The slice that the frame going on began on, for its endFrame().
    QPointer<KLNImageSource> framing;
    // pinnedSource()'s, children of the stack.
    std::vector<PinnedSource *> pinned;
    QString error;
};

// Returns an empty string when the axes are usable, with their product in count; otherwise the
// reason for the first problem found. Names are compared with their case, so "Z" and "z" are two
// axes.
QString KLNImageStackSourcePrivate::checkAxes(const QStringList &axisNames,
                                              const QVector<int> &axisSizes,
                                              qint64 *count) const
{
    if (axisNames.isEmpty())
        return QStringLiteral("a stack needs one axis or more");
    if (axisNames.size() != axisSizes.size())
        return QStringLiteral("%1 axis names for %2 axis sizes")
            .arg(axisNames.size())
            .arg(axisSizes.size());
    QSet<QString> seen;
    *count = 1;
    for (int i = 0; i < axisNames.size(); ++i) {
        if (axisNames.at(i).isEmpty())
            return QStringLiteral("axis %1 has no name").arg(i);
        if (seen.contains(axisNames.at(i)))
            return QStringLiteral("the axis name \"%1\" repeats").arg(axisNames.at(i));
        seen.insert(axisNames.at(i));
        if (axisSizes.at(i) < 1)
            return QStringLiteral("axis \"%1\" has %2 slices; it needs one or more")
                .arg(axisNames.at(i))
                .arg(axisSizes.at(i));
        *count *= axisSizes.at(i);
        // Tested after each axis, so the product cannot overflow: it is at most 2^24 before a
        // multiplication by an int, which stays below 2^55. The limit also lets slice numbers fit
        // an int.
        if (*count > sliceLimit)
            return QStringLiteral("more than %1 slices").arg(sliceLimit);
    }
    return QString();
}

// Empties the stack without emitting a signal or changing the format or the error text, which is
// left to refuse() and clear().
void KLNImageStackSourcePrivate::release()
{
    // Disconnecting has to come before owned.clear(): destroying the current buffer source would
    // otherwise run its destroyed() handler and emit regionChanged() halfway through.
    for (const QMetaObject::Connection &connection : connections)
        QObject::disconnect(connection);
    connections.clear();
    slices.clear();
    owned.clear();
    names.clear();
    sizes.clear();
    indexes.clear();
    current = nullptr;
    currentNumber = -1;
}

// A refused stack replaces the earlier one with an empty stack instead of keeping it. The error
// and the format are set before slicesChanged(), so a receiver finds the final state.
void KLNImageStackSourcePrivate::refuse(const QString &why)
{
    release();
    error = why;
    q->setFormat(QSize(0, 0), KLNImageSource::UInt8, 1);
    Q_EMIT q->slicesChanged();
}

// Expects checked arguments: no null slices, and as many as the axis sizes multiply to. It leaves
// owned alone; the callers keep the old buffer sources alive until it has returned, since current
// points at an old slice until select() runs.
void KLNImageStackSourcePrivate::adopt(const QVector<KLNImageSource *> &given,
                                       const QStringList &axisNames, const QVector<int> &axisSizes)
{
    for (const QMetaObject::Connection &connection : connections)
        QObject::disconnect(connection);
    connections.clear();
    slices.assign(given.cbegin(), given.cend());
    names = axisNames;
    sizes = axisSizes;
    indexes.fill(0, axisSizes.size());
    error.clear();
    for (KLNImageSource *slice : given) {
        // Only the current slice's changes reach the widget.
        connections.push_back(QObject::connect(
            slice, &KLNImageSource::regionChanged, q, [this, slice](const QRect &region) {
                if (slice != current)
                    return;
                // Takes the format first, so that the widget meets the new size when it handles
                // the region.
                followFormat();
                Q_EMIT q->regionChanged(region);
            }));
        connections.push_back(QObject::connect(slice, &KLNImageSource::sizeChanged, q,
                                               [this, slice] {
                                                   if (slice == current)
                                                       followFormat();
                                               }));
        // The pointer is only compared here, not followed, as the slice is already being
        // destroyed. The stack keeps its format, and readRow() answers RowNotReady until another
        // slice is selected.
        connections.push_back(QObject::connect(slice, &QObject::destroyed, q, [this, slice] {
            if (slice == current) {
                current = nullptr;
                Q_EMIT q->regionChanged(QRect(QPoint(0, 0), q->size()));
            }
        }));
    }
    // The new stack starts at slice 0, which may also be the old number; without this reset
    // select() would return early and keep the old slice.
    currentNumber = -1;
    // Not announced here: slicesChanged() follows, and the setters emit regionChanged() after it.
    select(false);
    Q_EMIT q->slicesChanged();
}

// With no current slice the last format stays, so the size does not collapse when a slice is lost.
void KLNImageStackSourcePrivate::followFormat()
{
    if (current)
        q->setFormat(current->size(), current->sampleType(), current->channelCount());
}

void KLNImageStackSourcePrivate::select(bool announce)
{
    const int number = q->sliceNumber(indexes);
    // An unchanged number is enough only while its slice is alive; with current null the slot is
    // looked up again.
    if (number == currentNumber && current)
        return;
    currentNumber = number;
    current = number >= 0 && size_t(number) < slices.size() ? slices[size_t(number)].data()
                                                            : nullptr;
    if (current)
        followFormat();
    if (announce)
        Q_EMIT q->regionChanged(QRect(QPoint(0, 0), q->size()));
}

KLNImageStackSource::KLNImageStackSource(QObject *parent)
    : KLNImageSource(parent)
    , d(new KLNImageStackSourcePrivate(this))
{
    // Its reads go to a slice it may switch: the tools read it on its own thread.
    KLNImageSourceAccess::markForwarding(*this);
}

KLNImageStackSource::~KLNImageStackSource()
{
    // Cuts the slices' connections before the owned ones are destroyed, so that no handler runs on
    // a stack being torn down.
    d->release();
}

bool KLNImageStackSource::setSlices(const QVector<KLNImageSource *> &slices,
                                    const QStringList &axisNames, const QVector<int> &axisSizes)
{
    qint64 count = 0;
    QString why = d->checkAxes(axisNames, axisSizes, &count);
    // Each check runs only while why is empty, so the first problem is the one reported and count
    // is compared only once the axes are valid.
    if (why.isEmpty() && count != slices.size())
        why = QStringLiteral("%1 slices for axes of %2").arg(slices.size()).arg(count);
    if (why.isEmpty() && slices.contains(nullptr))
        why = QStringLiteral("slice %1 is null").arg(slices.indexOf(nullptr));
    if (why.isEmpty() && slices.contains(this))
        why = QStringLiteral("a stack cannot be a slice of itself");
    if (!why.isEmpty()) {
        d->refuse(why);
        return false;
    }
    // The buffer sources of an earlier setData() go once the new slices are in.
    std::vector<std::unique_ptr<KLNImageBufferSource>> previous = std::move(d->owned);
    d->owned.clear();
    d->adopt(slices, axisNames, axisSizes);
    // Sent after adopt() has taken the new format, so size() is that of the first slice.
    Q_EMIT regionChanged(QRect(QPoint(0, 0), size()));
    return true;
}

bool KLNImageStackSource::setSlices(const QVector<KLNImageSource *> &slices)
{
    // An empty list makes an axis of size 0, which checkAxes() refuses, so it ends as an error and
    // not as a cleared stack.
    return setSlices(slices, {QStringLiteral("z")}, {int(slices.size())});
}

bool KLNImageStackSource::setData(const void *data, int width, int height, qsizetype bytesPerLine,
                                  KLNImageSource::SampleType type, int channels,
                                  const QStringList &axisNames, const QVector<int> &axisSizes,
                                  const QVector<qsizetype> &axisStrides)
{
    qint64 count = 0;
    QString why = d->checkAxes(axisNames, axisSizes, &count);
    if (why.isEmpty() && !data)
        why = QStringLiteral("no data");
    if (why.isEmpty() && !axisStrides.isEmpty() && axisStrides.size() != axisSizes.size())
        why = QStringLiteral("%1 axis strides for %2 axes")
                  .arg(axisStrides.size())
                  .arg(axisSizes.size());
    // The default strides are multiples of height times bytesPerLine, which says where the next
    // slice starts only when rows run downwards in memory.
    if (why.isEmpty() && axisStrides.isEmpty() && bytesPerLine <= 0)
        why = QStringLiteral("slices that follow each other need rows stored top down "
                             "(a bytesPerLine above 0), or strides");
    QVector<qsizetype> strides = axisStrides;
    if (why.isEmpty() && strides.isEmpty()) {
        // The last axis fastest, each slice right after the one before.
        strides.resize(axisSizes.size());
        qint64 step = qint64(height) * qint64(bytesPerLine);
        // Builds strides from the fastest axis outwards. With 100 rows of 256 bytes and axis sizes
        // {2, 3}, the last axis gets 25600 and the first 76800, so slice {1, 1} starts at 102400,
        // four slices in.
        for (int axis = axisSizes.size() - 1; axis >= 0; --axis) {
            strides[axis] = qsizetype(step);
            // Divides instead of multiplying, so the test itself cannot overflow before step
            // grows.
            if (axisSizes.at(axis) > 1 && step > PTRDIFF_MAX / axisSizes.at(axis)) {
                why = QStringLiteral("the stack is larger than the address space");
                break;
            }
            step *= axisSizes.at(axis);
        }
    }
    // The new sources are built aside, and those already made are freed on return if a later one
    // fails. slices borrows their pointers, which stay good when the unique_ptr moves, since the
    // objects themselves do not.
    std::vector<std::unique_ptr<KLNImageBufferSource>> made;
    QVector<KLNImageSource *> slices;
    if (why.isEmpty()) {
        made.reserve(size_t(count));
        QVector<int> at(axisSizes.size(), 0);
        for (qint64 number = 0; number < count && why.isEmpty(); ++number) {
            // The slice's first byte, computed from the integer address so
            // that a negative stride needs no pointer past the buffer.
            quintptr address = quintptr(data);
            // Unsigned arithmetic wraps, so a negative offset subtracts: from address 1000, a
            // stride of -100 at index 2 gives 800.
            for (int axis = 0; axis < at.size(); ++axis)
                address += quintptr(qint64(at.at(axis)) * qint64(strides.at(axis)));
            auto slice = std::make_unique<KLNImageBufferSource>();
            if (!slice->setData(reinterpret_cast<const void *>(address), width, height,
                                bytesPerLine, type, channels)) {
                why = QStringLiteral("slice %1: %2").arg(number).arg(slice->errorString());
                break;
            }
            slices << slice.get();
            made.push_back(std::move(slice));
            // Moves on to the next slice, carrying into the axis before when one is full, so that
            // the sources are made in the order sliceNumber() counts.
            for (int axis = at.size() - 1; axis >= 0; --axis) {
                if (++at[axis] < axisSizes.at(axis))
                    break;
                at[axis] = 0;
            }
        }
    }
    if (!why.isEmpty()) {
        d->refuse(why);
        return false;
    }
    // Keeps the old buffer sources until the function returns. By then adopt() has disconnected
    // them, and its slicesChanged() has moved the pinned sources to the new slices.
    std::vector<std::unique_ptr<KLNImageBufferSource>> previous = std::move(d->owned);
    d->owned = std::move(made);
    d->adopt(slices, axisNames, axisSizes);
    Q_EMIT regionChanged(QRect(QPoint(0, 0), size()));
    return true;
}

void KLNImageStackSource::clear()
{
    d->release();
    // release() leaves the error text, so it is emptied here; a cleared stack differs from a
    // refused one by having no error.
    d->error.clear();
    setFormat(QSize(0, 0), KLNImageSource::UInt8, 1);
    Q_EMIT slicesChanged();
}

bool KLNImageStackSource::isValid() const
{
    // Tells whether a stack was accepted, not whether its sources still live: destroyed ones leave
    // null entries behind.
    return !d->slices.empty();
}

QString KLNImageStackSource::errorString() const
{
    return d->error;
}

int KLNImageStackSource::axisCount() const
{
    return d->names.size();
}

QStringList KLNImageStackSource::axisNames() const
{
    return d->names;
}

QString KLNImageStackSource::axisName(int axis) const
{
    return d->names.value(axis);
}

int KLNImageStackSource::axisOf(const QString &name) const
{
    return d->names.indexOf(name);
}

int KLNImageStackSource::axisSize(int axis) const
{
    // An axis that does not exist has size 0, which PinnedSource::follow() relies on, as no index
    // is below 0.
    return d->sizes.value(axis, 0);
}

int KLNImageStackSource::channelAxis() const
{
    // The case of the name is ignored, so "C" and "Channel" count as well. Where several axes
    // match, the first one is taken.
    for (int axis = 0; axis < d->names.size(); ++axis) {
        const QString name = d->names.at(axis).toLower();
        if (name == QLatin1String("c") || name == QLatin1String("ch")
            || name == QLatin1String("channel"))
            return axis;
    }
    return -1;
}

int KLNImageStackSource::sliceCount() const
{
    return int(d->slices.size());
}

int KLNImageStackSource::index(int axis) const
{
    // An axis outside the stack gives 0, so the -1 of channelAxis() may be passed in.
    return d->indexes.value(axis, 0);
}

QVector<int> KLNImageStackSource::indexes() const
{
    return d->indexes;
}

void KLNImageStackSource::setIndex(int axis, int index)
{
    // Bad positions are ignored without a signal, and so is the present one: indexChanged() means
    // that the index really moved.
    if (axis < 0 || axis >= d->sizes.size() || index < 0 || index >= d->sizes.at(axis)
        || d->indexes.at(axis) == index)
        return;
    d->indexes[axis] = index;
    // Selects before indexChanged() is emitted, so that a receiver reading currentSlice(), as the
    // levels do, gets the new slice.
    d->select(true);
    Q_EMIT indexChanged(axis, index);
}

void KLNImageStackSource::setIndexes(const QVector<int> &indexes)
{
    // A list of the wrong length or with one index out of range is refused whole, leaving every
    // axis where it was.
    if (sliceNumber(indexes) < 0 || indexes == d->indexes)
        return;
    const QVector<int> before = d->indexes;
    d->indexes = indexes;
    // All axes move in one selection, which repaints once and skips the slices in between;
    // indexChanged() then follows for each axis that differs from before.
    d->select(true);
    for (int axis = 0; axis < indexes.size(); ++axis) {
        if (before.at(axis) != indexes.at(axis))
            Q_EMIT indexChanged(axis, indexes.at(axis));
    }
}

int KLNImageStackSource::sliceNumber(const QVector<int> &indexes) const
{
    // Without this an empty list on an empty stack would pass as slice 0.
    if (indexes.size() != d->sizes.size() || d->sizes.isEmpty())
        return -1;
    qint64 number = 0;
    for (int axis = 0; axis < indexes.size(); ++axis) {
        if (indexes.at(axis) < 0 || indexes.at(axis) >= d->sizes.at(axis))
            return -1;
        // Folds the indexes from the slowest axis in: for sizes {2, 3, 4} and indexes {1, 2, 3}
        // the number goes 1, 5, 23, the last of 24 slices.
        number = number * d->sizes.at(axis) + indexes.at(axis);
    }
    return int(number);
}

int KLNImageStackSource::currentSliceNumber() const
{
    // Keeps its value when the slice's source is destroyed, while currentSlice() then returns
    // null.
    return d->currentNumber;
}

KLNImageSource *KLNImageStackSource::slice(int number) const
{
    return number >= 0 && size_t(number) < d->slices.size() ? d->slices[size_t(number)].data()
                                                            : nullptr;
}

KLNImageSource *KLNImageStackSource::slice(const QVector<int> &indexes) const
{
    // Indexes that name no slice become -1, which the overload above answers with null.
    return slice(sliceNumber(indexes));
}

KLNImageSource *KLNImageStackSource::currentSlice() const
{
    return d->current;
}

KLNImageSource *KLNImageStackSource::pinnedSource(int axis, int index)
{
    // Only negative values are refused. A position past the present axes is allowed, and its
    // source stays empty until a stack has it.
    if (axis < 0 || index < 0)
        return nullptr;
    for (PinnedSource *source : d->pinned) {
        if (source->axis() == axis && source->index() == index)
            return source;
    }
    // One source serves each pair of axis and index, so repeated calls return the same object. It
    // belongs to the stack and must not be deleted by a caller, as pinned keeps a plain pointer to
    // it.
    d->pinned.push_back(new PinnedSource(this, axis, index));
    return d->pinned.back();
}

KLNImageSource::RowStatus KLNImageStackSource::readRow(int y, const int *columns, int count,
                                                       void *samples, uchar *ready) const
{
    const KLNImageSource *slice = d->current;
    // A slice whose format is not the stack's (it changed and has not told
    // yet) is not read into buffers sized for the stack's.
    if (!slice || slice->size() != size() || slice->sampleType() != sampleType()
        || slice->channelCount() != channelCount())
        return RowNotReady;
    return slice->readRow(y, columns, count, samples, ready);
}

void KLNImageStackSource::beginFrame(const QRect &region, double scale)
{
    d->framing = d->current;
    if (d->framing)
        d->framing->beginFrame(region, scale);
}

void KLNImageStackSource::endFrame()
{
    // Goes to the slice that began the frame, not to the current one; if it was destroyed in
    // between, there is nothing to end.
    if (d->framing)
        d->framing->endFrame();
    d->framing = nullptr;
}

bool KLNImageStackSource::supportsConcurrentReads() const
{
    // The answer is the current slice's and can change with each step; with no slice it is false.
    return d->current && d->current->supportsConcurrentReads();
}
