// SPDX-License-Identifier: BSD-3-Clause
#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

// What the benchmarks share: the median of a run's timings, the process's
// memory figures from /proc, the time of a frame and of a complete frame of a
// tiled source, and a file's pages dropped from the page cache.

#include "klnimage.h"
#include "klnimagetiledsource.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace BenchSupport {

// The median of values; 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// A field of /proc/self/status in kilobytes (VmRSS, VmHWM); 0 where unknown.
inline long statusKilobytes(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Resets the resident-set high-water mark, so that VmHWM after one run
// belongs to that run alone.
inline bool resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// The time of one frame of view into target, in milliseconds.
inline double frameMs(KLNImage &view, QImage &target)
{
    QElapsedTimer timer;
    timer.start();
    view.render(&target);
    return timer.nsecsElapsed() / 1e6;
}

// Paints until a frame has every tile it shows; the time from the first
// paint, in milliseconds.
inline double completeMs(KLNImage &view, QImage &target, const KLNImageTiledSource &source)
{
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < 1000; ++round) {
        const qint64 incomplete = source.incompleteRows();
        view.render(&target);
        if (source.incompleteRows() == incomplete)
            break;
        while (source.pendingTiles() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
        QCoreApplication::processEvents();
    }
    return timer.nsecsElapsed() / 1e6;
}

// Drops the file's pages from the page cache (written ones first): the next
// read of it is cold.
inline void dropCached(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

} // namespace BenchSupport

#endif // BENCHSUPPORT_H
