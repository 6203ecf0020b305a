// SPDX-License-Identifier: BSD-3-Clause
#include "klnimageprojection.h"

#include "klnimagesource.h"
#include "klnimagestacksource.h"
#include "klnimagethreads_p.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

// Combines a list of equally shaped slices into one output buffer, by maximum, mean or sum,
// without blocking the owner's thread for the whole job. start() checks the slices and builds a
// Run, which launch() works through either in row bands on threads or slice by slice through
// queued calls. Both routes initialise the output rows, fold the slices in with projectRows() and
// let finishRows() turn sums into means. complete() then hands the buffer to the result source on
// the owner's thread. The private object's current pointer marks the live run, and queued calls
// for another run do nothing.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The buffers one thread reads rows into.
struct RowBuffers
{
    std::vector<int> columns;
    std::vector<uchar> samples;
    // One flag per pixel, shared by the pixel's channels.
    std::vector<uchar> ready;
};

// One start(): its slices, its output and how far it got. The threads
// share it; the owner's thread alone hands the output over.
struct Run
{
    std::vector<QPointer<KLNImageSource>> slices;
    int width = 0;
    int height = 0;
    int channels = 1;
    KLNImageSource::SampleType type = KLNImageSource::UInt8;
    KLNImageProjection::Method method = KLNImageProjection::Maximum;
    KLNImageSource::SampleType outputType = KLNImageSource::UInt8;
    qsizetype outputBytesPerLine = 0;
    std::unique_ptr<uchar[]> output;
    // Samples counted per output sample, for the mean.
    std::vector<quint32> counts;

    std::atomic<bool> stop{false};
    // Counted in rows times slices: 8 rows over 10 slices add 80.
    std::atomic<qint64> rowsDone{0};
    std::atomic<int> bandsLeft{0};
    // Filled, joined and cleared on the owner's thread alone; the threads themselves never touch
    // it.
    std::vector<std::thread> threads;
    // The slice the next pass on the owner's thread reads (slices that
    // cannot be read on other threads).
    int nextSlice = 0;
    // The largest count progress() reported, on the owner's thread: reports
    // posted from several threads can arrive out of order.
    int reported = 0;

    size_t rowSamples() const { return size_t(width) * size_t(channels); }
};

// The row of slice at y, in the machine's byte order: in place where the
// slice is a buffer in memory, else read into buffers; ready is null where
// every sample is there, and the row null where none is.
const uchar *readRow(const KLNImageSource &slice, int y, RowBuffers &buffers, int width,
                     size_t pixelBytes, const uchar **ready)
{
    *ready = nullptr;
    // An exact type match, not a dynamic_cast: a subclass may supply its rows differently, so it
    // has to go through readRow().
    if (typeid(slice) == typeid(KLNImageBufferSource)) {
        const auto &buffer = static_cast<const KLNImageBufferSource &>(slice);
        if (buffer.byteOrder() == QSysInfo::ByteOrder && buffer.data() && !buffer.isMapped())
            return static_cast<const uchar *>(buffer.data()) + qsizetype(y) * buffer.bytesPerLine();
    }
    // Only the width is compared, so one RowBuffers must stay with one run, where the pixel size
    // is fixed too.
    if (buffers.columns.size() != size_t(width)) {
        buffers.columns.resize(size_t(width));
        for (int x = 0; x < width; ++x)
            buffers.columns[size_t(x)] = x;
        buffers.samples.resize(size_t(width) * pixelBytes);
        buffers.ready.resize(size_t(width));
    }
    const KLNImageSource::RowStatus status = slice.readRow(
        y, buffers.columns.data(), width, buffers.samples.data(), buffers.ready.data());
    if (status == KLNImageSource::RowNotReady)
        return nullptr;
    if (status == KLNImageSource::RowPartial)
        *ready = buffers.ready.data();
    return buffers.samples.data();
}

template<typename T>
bool isMissing(T value)
{
    // NaN is the one floating-point value that differs from itself.
    if constexpr (std::is_floating_point_v<T>)
        return value != value;
    else
        return false;
}

template<typename T>
void initialiseMaximum(T *out, size_t count)
{
    // NaN marks "nothing yet" for floating-point samples. With lowest() instead, a pixel that is
    // -infinity in every slice would come out as a finite number. Integers have no such mark and
    // start at their smallest value, such as -32768 for qint16.
    const T start = std::is_floating_point_v<T> ? std::numeric_limits<T>::quiet_NaN()
                                                : std::numeric_limits<T>::lowest();
    std::fill(out, out + count, start);
}

template<typename T>
void maximumRow(T *out, const uchar *bytes, const uchar *ready, int width, int channels)
{
    const size_t count = size_t(width) * size_t(channels);
    // Unaligned rows are copied a sample at a time.
    T values[512];
    // Blocks of at most 512 samples: 1300 samples go as 512, 512 and 276.
    for (size_t start = 0; start < count; start += 512) {
        const size_t n = std::min<size_t>(512, count - start);
        std::memcpy(values, bytes + start * sizeof(T), n * sizeof(T));
        T *o = out + start;
        if (!ready) {
            if constexpr (std::is_floating_point_v<T>) {
                // A value wins if it is larger or if the output is still NaN, but never if it is
                // NaN itself. From NaN, the values 3, NaN, 2 give 3, 3, 3.
                for (size_t i = 0; i < n; ++i)
                    o[i] = (values[i] > o[i] || o[i] != o[i]) && values[i] == values[i] ? values[i]
                                                                                        : o[i];
            } else {
                for (size_t i = 0; i < n; ++i)
                    o[i] = std::max(o[i], values[i]);
            }
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            // The flags are per pixel, so the sample index is divided down: with 3 channels,
            // sample 514 belongs to pixel 171.
            const size_t pixel = (start + i) / size_t(channels);
            if (ready[pixel] && !isMissing(values[i]) && (values[i] > o[i] || isMissing(o[i])))
                o[i] = values[i];
        }
    }
}

// Adds one row to the running sums. A missing sample changes neither the sum nor the count, which
// is what keeps it out of the mean; counts is null where only the sum is wanted.
template<typename T>
void addRow(double *out, quint32 *counts, const uchar *bytes, const uchar *ready, int width,
            int channels)
{
    const size_t count = size_t(width) * size_t(channels);
    T values[512];
    for (size_t start = 0; start < count; start += 512) {
        const size_t n = std::min<size_t>(512, count - start);
        std::memcpy(values, bytes + start * sizeof(T), n * sizeof(T));
        for (size_t i = 0; i < n; ++i) {
            if ((ready && !ready[(start + i) / size_t(channels)]) || isMissing(values[i]))
                continue;
            out[start + i] += double(values[i]);
            if (counts)
                ++counts[start + i];
        }
    }
}

// Reads the output line as the slices' own type for the maximum and as double otherwise. This must
// match the outputType chosen in start() and the start values written by initialiseRows().
template<typename T>
void projectRowTyped(Run &run, int y, const uchar *row, const uchar *ready)
{
    uchar *line = run.output.get() + qsizetype(y) * run.outputBytesPerLine;
    if (run.method == KLNImageProjection::Maximum) {
        maximumRow<T>(reinterpret_cast<T *>(line), row, ready, run.width, run.channels);
        return;
    }
    quint32 *counts = run.method == KLNImageProjection::Mean
        ? run.counts.data() + size_t(y) * run.rowSamples()
        : nullptr;
    addRow<T>(reinterpret_cast<double *>(line), counts, row, ready, run.width, run.channels);
}

// Turns the run-time sample type into a compile-time one: function gets a zero of the matching C++
// type and takes T from its decltype, so the switch runs once per call and not per sample.
template<typename Function>
void dispatch(KLNImageSource::SampleType type, Function &&function)
{
    switch (type) {
    case KLNImageSource::UInt8: function(quint8()); break;
    case KLNImageSource::Int8: function(qint8()); break;
    case KLNImageSource::UInt16: function(quint16()); break;
    case KLNImageSource::Int16: function(qint16()); break;
    case KLNImageSource::UInt32: function(quint32()); break;
    case KLNImageSource::Int32: function(qint32()); break;
    case KLNImageSource::Float32: function(float()); break;
    case KLNImageSource::Float64: function(double()); break;
    }
}

// The output memory comes uninitialised from new, so these rows must be set before the first slice
// is folded in. The counts are zeroed in start() already.
void initialiseRows(Run &run, int first, int end)
{
    for (int y = first; y < end; ++y) {
        uchar *line = run.output.get() + qsizetype(y) * run.outputBytesPerLine;
        if (run.method == KLNImageProjection::Maximum) {
            dispatch(run.type, [&](auto zero) {
                using T = decltype(zero);
                initialiseMaximum(reinterpret_cast<T *>(line), run.rowSamples());
            });
        } else {
            std::fill_n(reinterpret_cast<double *>(line), run.rowSamples(), 0.0);
        }
    }
}

// Rows [first, end) of slice into the output.
void projectRows(Run &run, const KLNImageSource &slice, int first, int end, RowBuffers &buffers)
{
    const size_t pixelBytes = size_t(run.channels) * size_t(KLNImageSource::sampleSize(run.type));
    dispatch(run.type, [&](auto zero) {
        using T = decltype(zero);
        // A relaxed load is enough, because the flag only asks for an early end and publishes no
        // data; stopRun() joins the threads before it lets go of the run.
        for (int y = first; y < end && !run.stop.load(std::memory_order_relaxed); ++y) {
            const uchar *ready = nullptr;
            const uchar *row = readRow(slice, y, buffers, run.width, pixelBytes, &ready);
            // A row that is not ready adds nothing, and the mean's counts stay as they were.
            if (row)
                projectRowTyped<T>(run, y, row, ready);
        }
    });
}

// The mean of rows [first, end) from their sums and counts.
void finishRows(Run &run, int first, int end)
{
    // Must run once per row, after the last slice, since it overwrites the sums it reads. The
    // values 2 and 4 with a third one missing leave sum 6 and count 2, hence 3; a count of 0 gives
    // NaN.
    if (run.method != KLNImageProjection::Mean)
        return;
    for (int y = first; y < end; ++y) {
        auto *line = reinterpret_cast<double *>(run.output.get() + qsizetype(y) * run.outputBytesPerLine);
        const quint32 *counts = run.counts.data() + size_t(y) * run.rowSamples();
        for (size_t i = 0; i < run.rowSamples(); ++i)
            line[i] = counts[i] ? line[i] / double(counts[i]) : notANumber;
    }
}

} // namespace

// The state behind the public class. Its methods run on the owner's thread, except announce(),
// which the run's threads call and which only posts.
class KLNImageProjectionPrivate
{
public:
    explicit KLNImageProjectionPrivate(KLNImageProjection *owner) : q(owner) {}

    void stopRun();
    void launch(const std::shared_ptr<Run> &run);
    void passOnOwnThread(const std::shared_ptr<Run> &run);
    void announce(const std::shared_ptr<Run> &run, int done);
    void complete(const std::shared_ptr<Run> &run);

    KLNImageProjection *const q;
    KLNImageProjection::Method method = KLNImageProjection::Maximum;
    std::shared_ptr<Run> current;
    QString error;
    std::unique_ptr<KLNImageBufferSource> result = std::make_unique<KLNImageBufferSource>();
    std::unique_ptr<uchar[]> resultMemory;
    int resultSlices = 0;
};

// Waits until the threads have left their current row. Calls already queued for the run may still
// arrive later; they hold the Run alive through their own pointer and return at once, as current
// no longer matches.
void KLNImageProjectionPrivate::stopRun()
{
    if (!current)
        return;
    current->stop = true;
    for (std::thread &thread : current->threads)
        thread.join();
    current->threads.clear();
    current.reset();
}

void KLNImageProjectionPrivate::announce(const std::shared_ptr<Run> &run, int done)
{
    QMetaObject::invokeMethod(
        q,
        [this, run, done] {
            // Drops reports of a replaced run and late ones: a 5 that arrives after a 7 is
            // ignored, so done only rises.
            if (current != run || done <= run->reported)
                return;
            run->reported = done;
            Q_EMIT q->progress(done, int(run->slices.size()));
        },
        Qt::QueuedConnection);
}

// The last step of both routes. run refers to the queued call's own pointer, so it stays valid
// after current is reset.
void KLNImageProjectionPrivate::complete(const std::shared_ptr<Run> &run)
{
    if (current != run)
        return;
    for (std::thread &thread : run->threads)
        thread.join();
    run->threads.clear();
    // Cleared before the signals go out, so that a slot on finished() sees isRunning() false and
    // can start the next run.
    current.reset();
    // The old memory goes once the source shows the new.
    std::unique_ptr<uchar[]> previous = std::move(resultMemory);
    resultMemory = std::move(run->output);
    result->setData(resultMemory.get(), run->width, run->height, run->outputBytesPerLine,
                    run->outputType, run->channels);
    resultSlices = int(run->slices.size());
    // The threads' reports can end short of the total. With 25 rows and 10 slices the step is 250
    // / 20 = 12; the last row moves the count from 240 to 250, both 20 steps, so 9 was the last
    // report and 10 is sent here.
    if (run->reported < resultSlices)
        Q_EMIT q->progress(resultSlices, resultSlices);
    Q_EMIT q->finished();
}

void KLNImageProjectionPrivate::launch(const std::shared_ptr<Run> &run)
{
    // One slice that cannot be read concurrently puts the whole run on the owner's thread.
    bool concurrent = true;
    for (const QPointer<KLNImageSource> &slice : run->slices)
        concurrent = concurrent && slice->supportsConcurrentReads();
    current = run;
    const int total = int(run->slices.size());
    if (!concurrent) {
        initialiseRows(*run, 0, run->height);
        QMetaObject::invokeMethod(q, [this, run] { passOnOwnThread(run); }, Qt::QueuedConnection);
        return;
    }
    // At least 16 rows per band where the height allows: 25 rows make one band, and under 16 rows
    // the quotient 0 is raised to 1.
    const int bands = qBound(1, qMin(KLNImageThreads::frameThreads(), run->height / 16), 64);
    // Set before the first thread starts, or a quick band could count down from an unfinished
    // number and be taken for the last.
    run->bandsLeft = bands;
    const qint64 totalRows = qint64(run->height) * total;
    for (int band = 0; band < bands; ++band) {
        const int first = KLNImageThreads::bandStart(0, run->height, band, bands);
        const int end = KLNImageThreads::bandStart(0, run->height, band + 1, bands);
        run->threads.emplace_back([this, run, first, end, total, totalRows] {
            RowBuffers buffers;
            initialiseRows(*run, first, end);
            // A band of rows at a time over every slice, so that the output
            // rows stay in the cache while the slices pass.
            constexpr int rowsAtOnce = 8;
            for (int y = first; y < end && !run->stop; y += rowsAtOnce) {
                const int stop = qMin(end, y + rowsAtOnce);
                for (const QPointer<KLNImageSource> &slice : run->slices)
                    projectRows(*run, *slice, y, stop, buffers);
                // These rows have now seen every slice, so their means can be formed while other
                // rows are still pending. After a stop they may be incomplete, but that output is
                // never handed over.
                finishRows(*run, y, stop);
                const qint64 rows = qint64(stop - y) * total;
                const qint64 before = run->rowsDone.fetch_add(rows);
                // About twenty reports over the run.
                const qint64 step = qMax<qint64>(1, totalRows / 20);
                // True where this addition crosses a multiple of step. fetch_add() gives the
                // threads adjoining ranges, so no multiple is reported twice. The count sent is
                // the work done expressed in slices: 240 of 250 rows with 10 slices is 9.
                if ((before + rows) / step != before / step)
                    announce(run, int((before + rows) * total / totalRows));
            }
            // fetch_sub() returns the value before, so 1 means the last band. Its reports and
            // those of the other bands are queued ahead of complete().
            if (run->bandsLeft.fetch_sub(1) == 1 && !run->stop) {
                // Posted while the owner is sure to live: its destructor
                // joins these threads first.
                QMetaObject::invokeMethod(q, [this, run] { complete(run); }, Qt::QueuedConnection);
            }
        });
    }
}

// Handles one slice, then queues itself again, so other events get their turn in between. The pass
// after the last slice finishes the rows and completes the run.
void KLNImageProjectionPrivate::passOnOwnThread(const std::shared_ptr<Run> &run)
{
    if (current != run)
        return;
    const int total = int(run->slices.size());
    if (run->nextSlice < total) {
        KLNImageSource *slice = run->slices[size_t(run->nextSlice)].data();
        ++run->nextSlice;
        // The pointer is null if the source was deleted between passes; that slice adds nothing
        // but still counts as done.
        if (slice) {
            RowBuffers buffers;
            projectRows(*run, *slice, 0, run->height, buffers);
        }
        run->reported = run->nextSlice;
        Q_EMIT q->progress(run->nextSlice, total);
        // A slot on progress() may have cancelled or restarted by now; the queued pass then finds
        // another current and returns.
        QMetaObject::invokeMethod(q, [this, run] { passOnOwnThread(run); }, Qt::QueuedConnection);
        return;
    }
    finishRows(*run, 0, run->height);
    complete(run);
}

KLNImageProjection::KLNImageProjection(QObject *parent)
    : QObject(parent)
    , d(new KLNImageProjectionPrivate(this))
{
}

KLNImageProjection::~KLNImageProjection()
{
    // The threads use the private object, so they must be joined before it is destroyed.
    d->stopRun();
}

KLNImageProjection::Method KLNImageProjection::method() const
{
    return d->method;
}

void KLNImageProjection::setMethod(Method method)
{
    // Values outside the enum are ignored. A run in progress keeps the method it copied at its
    // start.
    if (method >= Maximum && method <= Sum)
        d->method = method;
}

bool KLNImageProjection::start(KLNImageStackSource *stack, int axis, int first, int last)
{
    if (!stack || axis < 0 || axis >= stack->axisCount()) {
        // A refused start() ends the earlier run as well, as in the overload for a list.
        d->stopRun();
        d->error = stack ? QStringLiteral("the stack has no axis %1").arg(axis)
                         : QStringLiteral("no stack");
        return false;
    }
    if (last < 0)
        last = stack->axisSize(axis) - 1;
    // The range is clamped to the axis: on 10 slices, -2 to 20 becomes 0 to 9. A range such as 5
    // to 3 yields an empty list, which the other overload refuses.
    first = qMax(0, first);
    last = qMin(last, stack->axisSize(axis) - 1);
    QVector<KLNImageSource *> slices;
    QVector<int> at = stack->indexes();
    for (int i = first; i <= last; ++i) {
        at[axis] = i;
        slices << stack->slice(at);
    }
    return start(slices);
}

bool KLNImageProjection::start(const QVector<KLNImageSource *> &slices)
{
    d->stopRun();
    d->error.clear();
    if (slices.isEmpty())
        d->error = QStringLiteral("no slices to project");
    else if (slices.contains(nullptr))
        d->error = QStringLiteral("slice %1 is null").arg(slices.indexOf(nullptr));
    // Null for an empty list; the checks below use it only while no error is set.
    const KLNImageSource *model = slices.value(0);
    for (int i = 0; d->error.isEmpty() && i < slices.size(); ++i) {
        const KLNImageSource *slice = slices.at(i);
        if (slice->size() != model->size() || slice->sampleType() != model->sampleType()
            || slice->channelCount() != model->channelCount())
            d->error = QStringLiteral("slice %1 differs from the first in size, sample type or "
                                      "channels")
                           .arg(i);
    }
    if (d->error.isEmpty() && model->size().isEmpty())
        d->error = QStringLiteral("the slices are empty");
    if (!d->error.isEmpty())
        return false;

    auto run = std::make_shared<Run>();
    run->slices.assign(slices.cbegin(), slices.cend());
    run->width = model->width();
    run->height = model->height();
    run->channels = model->channelCount();
    run->type = model->sampleType();
    run->method = d->method;
    run->outputType = d->method == Maximum ? run->type : KLNImageSource::Float64;
    // Lines are packed without padding: 100 pixels of 3 channels take 2400 bytes as Float64.
    run->outputBytesPerLine =
        qsizetype(run->rowSamples()) * KLNImageSource::sampleSize(run->outputType);
    const size_t bytes = size_t(run->outputBytesPerLine) * size_t(run->height);
    run->output.reset(new (std::nothrow) uchar[bytes]);
    if (run->output && d->method == Mean) {
        // The vector reports lack of memory by throwing, the nothrow new by null; dropping the
        // output here brings both to the same error below.
        try {
            run->counts.assign(run->rowSamples() * size_t(run->height), 0);
        } catch (const std::bad_alloc &) {
            run->output.reset();
        }
    }
    if (!run->output) {
        d->error = QStringLiteral("no memory for a projection of %1 bytes").arg(bytes);
        return false;
    }
    d->launch(run);
    return true;
}

void KLNImageProjection::cancel()
{
    // The result of the last finished run stays in place, since a run writes to its own memory
    // until complete().
    d->stopRun();
}

bool KLNImageProjection::isRunning() const
{
    return d->current != nullptr;
}

QString KLNImageProjection::errorString() const
{
    return d->error;
}

KLNImageBufferSource *KLNImageProjection::result() const
{
    return d->result.get();
}

int KLNImageProjection::resultSliceCount() const
{
    return d->resultSlices;
}
