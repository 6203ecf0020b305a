// SPDX-License-Identifier: BSD-3-Clause
#include "measureworker.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// The rows of the blocks a picture is read in: those of a tile of libvips's.
constexpr int blockRows = 256;

// Runs work(i) for i in 0..count-1 on this thread and, where parallel, on as
// many threads of the global pool as are free, until all ran or the
// measurement is cancelled; permille follows the blocks done.
template <typename Work>
void runBlocks(int count, bool parallel, MeasureWorker::Control &control, Work &&work)
{
    // next hands out indices and done counts finished blocks. They differ while threads work, so
    // progress is taken from done and not from the index a thread holds.
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    const auto loop = [&] {
        for (;;) {
            const int i = next.fetch_add(1);
            // Cancelling is looked at between blocks only: work already begun runs to its end, and
            // the indices left are never handed to work.
            if (i >= count || control.cancelled.load())
                return;
            work(i);
            const int finished = done.fetch_add(1) + 1;
            // Widened before the multiplication, as finished * 1000 passes the range of int from
            // about 2.1 million blocks on.
            control.permille.store(int(qint64(finished) * 1000 / count));
        }
    };
    if (!parallel || count < 2) {
        loop();
        return;
    }
    // Only threads free now help (tryStart): a busy pool never makes the
    // measurement wait for a helper to start.
    QSemaphore helped;
    int helpers = 0;
    QThreadPool *pool = QThreadPool::globalInstance();
    // One less than the threads that can be of use, since this thread works too: 3 blocks on a
    // pool of 8 threads ask for 2 helpers.
    const int wanted = std::min(count, std::max(1, pool->maxThreadCount())) - 1;
    for (int h = 0; h < wanted; ++h) {
        if (!pool->tryStart([&loop, &helped] {
                loop();
                helped.release();
            }))
            break;
        ++helpers;
    }
    loop();
    // The helpers use loop, the counters and the semaphore by reference, all on this stack frame,
    // so the function must not return before each started helper has released once. With no
    // helpers this returns at once.
    helped.acquire(helpers);
}

// The columns of one block of rows: as many as fit blockBytes, a whole
// number of tiles.
int blockColumns(const PictureValues &values)
{
    // With 3 channels of 2 bytes a pixel takes 6 bytes: 4194304 / (256 * 6) gives 2730 columns,
    // rounded down to 2560, which is 10 tiles. The lower clamp keeps a block at least one tile
    // wide where the quotient rounds down to 0.
    const qint64 pixelBytes =
        qint64(KLNImageSource::sampleSize(values.type)) * std::max(1, values.channels);
    const qint64 columns = MeasureWorker::blockBytes / (blockRows * pixelBytes);
    return int(std::clamp<qint64>(columns / blockRows * blockRows, blockRows, 1 << 24));
}

} // namespace

// Cuts the rectangle into blocks, sums each into a slot of its own, so that threads share no sum,
// and adds the slots up at the end. Samples in memory are read in bands of rows, others through a
// read callback in blocks aligned to tiles. An empty rectangle or picture gives an empty sum and
// true; a cancelled or failed run leaves *sum empty.
bool MeasureWorker::sumRectangle(const PictureValues &values, const QRect &rect, int channel,
                                 Control &control, Measurement::StatisticsSum *sum,
                                 QString *error)
{
    *sum = Measurement::StatisticsSum();
    const QRect area = rect.intersected(QRect(QPoint(0, 0), values.size));
    if (area.isEmpty() || values.isNull())
        return true;
    if (const std::shared_ptr<const SamplePlane> held = values.held) {
        // Read where the samples lie, in bands of rows, on the pool.
        const qint64 rowBytes = qint64(area.width()) * held->bytesPerPixel();
        // A row of 10000 pixels of 4 bytes takes 40000 bytes, so a band has 104 rows, and 1000
        // rows make 10 bands, the last of 64 rows. A row longer than blockBytes still gets a band
        // of its own.
        const int bandRows =
            int(std::clamp<qint64>(blockBytes / std::max<qint64>(1, rowBytes), 1, area.height()));
        const int bands = (area.height() + bandRows - 1) / bandRows;
        std::vector<Measurement::StatisticsSum> parts(static_cast<size_t>(bands));
        runBlocks(bands, true, control, [&](int band) {
            const int top = area.top() + band * bandRows;
            // QRect::bottom() is the last row inside the rectangle, hence the + 1 when counting
            // the rows left.
            const QRect rows(area.left(), top, area.width(),
                             std::min(bandRows, area.bottom() + 1 - top));
            parts[size_t(band)] = Measurement::sumOf(*held, rows, channel);
        });
        if (control.cancelled.load())
            return false;
        // In their order, so that the figures do not depend on the threads.
        for (const Measurement::StatisticsSum &part : parts)
            sum->add(part);
        return true;
    }
    const auto &read = values.streamed ? values.streamed : values.region;
    const int columns = blockColumns(values);
    // Blocks lie on a grid that starts at the picture's corner, not the rectangle's. Rows 200 to
    // 600 touch grid rows 0 to 2, so rowCount is 3 and the outer blocks are cut to the area below.
    const int firstRow = area.top() / blockRows;
    const int rowCount = area.bottom() / blockRows - firstRow + 1;
    const int firstColumn = area.left() / columns;
    const int columnCount = area.right() / columns - firstColumn + 1;
    const qint64 blocks = qint64(rowCount) * columnCount;
    // runBlocks() counts in int, so a larger grid is refused before the slots are allocated.
    if (blocks > std::numeric_limits<int>::max()) {
        *error = tr("the rectangle is too large to measure");
        return false;
    }
    std::vector<Measurement::StatisticsSum> parts(static_cast<size_t>(blocks));
    std::atomic<bool> failed{false};
    QString failure;
    QMutex failureLock;
    runBlocks(int(blocks), values.concurrentReads, control, [&](int i) {
        if (failed.load())
            return;
        const QRect cell(QPoint((firstColumn + i % columnCount) * columns,
                                (firstRow + i / columnCount) * blockRows),
                         QSize(columns, blockRows));
        // The grid cells run over the edges of the rectangle; only the common part is read, so no
        // sample outside it is counted.
        const QRect part = cell.intersected(area);
        const SamplePlane plane = read(part);
        // A plane of another size than asked for counts as a failed read too, as its sum would
        // cover the wrong pixels.
        if (plane.isNull() || plane.width != part.width() || plane.height != part.height()) {
            QMutexLocker locker(&failureLock);
            // Only the first failure keeps its reason. Setting cancelled afterwards stops the
            // other threads from taking further blocks.
            if (!failed.exchange(true))
                failure = values.readError ? values.readError() : QString();
            control.cancelled.store(true);
            return;
        }
        parts[size_t(i)] = Measurement::sumOf(plane, QRect(0, 0, plane.width, plane.height),
                                              channel);
    });
    // Tested before cancelled, which a failed read sets as well: the other order would lose the
    // reason. The lock is not needed here, since runBlocks() has waited for its helpers.
    if (failed.load()) {
        *error = failure.isEmpty() ? tr("part of it cannot be read") : failure;
        return false;
    }
    if (control.cancelled.load())
        return false;
    for (const Measurement::StatisticsSum &part : parts)
        sum->add(part);
    return true;
}

// Walks the line a stretch at a time: finds the box around the stretch's pixels, reads it with one
// call of region and picks the line's pixels out of it. Pixels off the picture are left out. After
// a failure or a cancel, *profile may hold the points read so far.
bool MeasureWorker::readProfile(const PictureValues &values, QPoint from, QPoint to,
                                Control &control, QVector<Measurement::ProfilePoint> *profile,
                                QString *error)
{
    profile->clear();
    if (values.isNull())
        return true;
    const qint64 steps = Measurement::lineSteps(from, to);
    // The line has steps + 1 pixels, both ends included: 255 steps fit one stretch, 256 steps need
    // a second one for the last pixel.
    const qint64 stretches = steps / lineStretch + 1;
    const QRect bounds(QPoint(0, 0), values.size);
    bool ok = true;
    // Not parallel: points are appended in the order of the line, and ok and *error are shared
    // without a lock.
    runBlocks(int(std::min<qint64>(stretches, std::numeric_limits<int>::max())), false, control,
              [&](int stretch) {
                  if (!ok)
                      return;
                  const qint64 first = qint64(stretch) * lineStretch;
                  const qint64 last = std::min(steps, first + lineStretch - 1);
                  QRect box;
                  for (qint64 i = first; i <= last; ++i)
                      box |= QRect(Measurement::linePixel(from, to, i), QSize(1, 1));
                  box &= bounds;
                  if (box.isEmpty())
                      return;
                  const SamplePlane plane = values.region(box);
                  if (plane.isNull()) {
                      *error = values.readError ? values.readError() : QString();
                      if (error->isEmpty())
                          *error = tr("part of the line cannot be read");
                      ok = false;
                      return;
                  }
                  for (qint64 i = first; i <= last; ++i) {
                      const QPoint pixel = Measurement::linePixel(from, to, i);
                      if (!box.contains(pixel))
                          continue;
                      Measurement::ProfilePoint point;
                      point.pixel = pixel;
                      point.distance = std::hypot(double(pixel.x() - from.x()),
                                                  double(pixel.y() - from.y()));
                      // The plane starts at the box's corner, so picture coordinates are shifted
                      // by it.
                      for (int c = 0; c < plane.channels; ++c)
                          point.values << plane.value(pixel.x() - box.x(), pixel.y() - box.y(), c);
                      *profile << point;
                  }
              });
    if (!ok)
        return false;
    return !control.cancelled.load();
}

MeasureWorker::MeasureWorker(QObject *parent)
    : QObject(parent)
{
    // Qt needs these types registered before a queued connection can carry them as signal
    // arguments.
    qRegisterMetaType<Measurement::Statistics>();
    qRegisterMetaType<QVector<Measurement::ProfilePoint>>();
}

MeasureWorker::~MeasureWorker() = default;

void MeasureWorker::measureRectangle(const PictureValues &values, const QRect &rect, int channel)
{
    // values, rect and channel are captured by copy, since the job may outlive the caller's
    // arguments.
    m_jobs.start([this, values, rect, channel](WorkerJobs::Job &job) {
        Measurement::StatisticsSum sum;
        QString error;
        const bool done = sumRectangle(values, rect, channel, job.control(), &sum, &error);
        // False without an error means cancelled: the job ends without a signal. A failed read
        // always leaves a text in error.
        if (!done && error.isEmpty())
            return;
        const Measurement::Statistics statistics = sum.statistics();
        job.finish([this, done, statistics, error] {
            if (done)
                emit statisticsReady(statistics);
            else
                emit failed(error);
        });
    });
}

void MeasureWorker::measureLine(const PictureValues &values, QPoint from, QPoint to)
{
    m_jobs.start([this, values, from, to](WorkerJobs::Job &job) {
        QVector<Measurement::ProfilePoint> profile;
        QString error;
        const bool done = readProfile(values, from, to, job.control(), &profile, &error);
        // As for rectangles, a cancelled line ends silently, even where part of the profile was
        // read.
        if (!done && error.isEmpty())
            return;
        job.finish([this, done, profile, error] {
            if (done)
                emit profileReady(profile);
            else
                emit failed(error);
        });
    });
}
