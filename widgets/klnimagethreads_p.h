// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGETHREADS_P_H
#define KLNIMAGETHREADS_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the
// threads that build large frames in bands of rows.
//

#include <QtGlobal>

#include <functional>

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

} // namespace KLNImageThreads

#endif // KLNIMAGETHREADS_P_H
