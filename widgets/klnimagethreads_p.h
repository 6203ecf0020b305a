// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGETHREADS_P_H
#define KLNIMAGETHREADS_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the
// threads that build large frames in bands of rows, and those that the
// tools run their background work on.
//

#include <QObject>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <mutex>

/*
 * Frames of many pixels are built in bands of rows, one band on the calling
 * (GUI) thread and the others on a small pool of threads of the library's
 * own, made at the first such frame and kept as long as the library: as many threads as QThread::idealThreadCount() gives, at
 * most four (memory, not arithmetic, bounds a frame). KLNIMAGE_FRAME_THREADS
 * in the environment, read when the first large frame is built, sets the
 * number instead; 1 builds every frame on the calling thread alone. The
 * calling thread waits for every band, so that nothing a host sees changes:
 * the paint signals run on it once, after the pass.
 */
namespace KLNImageThreads {

// The number of threads a frame is built on (1 where the pool is off).
int frameThreads();

// How many bands a frame that writes pixels pixels in rows rows is built in:
// 1 below the size where bands pay, or where the pool is off; forced, where
// it is above 0, gives the number of bands whatever the size (tests).
int bandsFor(qint64 pixels, int rows, int forced = 0);

// Runs work(band) for every band in [0, bands): band 0 on the calling thread,
// the others on the pool; returns when all have finished.
void runBands(int bands, const std::function<void(int band)> &work);

// The first row of band band of bands over rows [first, end).
inline int bandStart(int first, int end, int band, int bands)
{
    return first + int(qint64(end - first) * band / bands);
}

/*
 * The tools' background work (auto levels, region statistics) runs on other
 * threads of the library's own, made as work comes, as many as
 * QThread::idealThreadCount() gives (at most eight), and kept as long as the
 * library. Work is taken in the order it came; nothing waits for it but
 * whoever started it. Like the frame's threads these are plain std::thread,
 * std::mutex and std::condition_variable, so that the thread sanitizer sees
 * every hand-over.
 */
int backgroundThreads();
void runInBackground(std::function<void()> work);

// Brings calls made on any thread to the thread of the mailbox: post() queues
// a call, which runs in that thread's event loop. The calls pass under a
// std::mutex, so that the thread sanitizer sees the hand-over, and the event
// that wakes the mailbox carries nothing. The owner destroys the mailbox
// only once nothing can post to it any more.
class Mailbox : public QObject
{
public:
    Mailbox() = default;
    // Any thread.
    void post(std::function<void()> call);

protected:
    void customEvent(QEvent *event) override;

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
};

} // namespace KLNImageThreads

#endif // KLNIMAGETHREADS_P_H
