// SPDX-License-Identifier: BSD-3-Clause
#ifndef LATERFREE_H
#define LATERFREE_H

#include <QThreadPool>

#include <memory>
#include <utility>

/*
 * Freeing a large picture costs as much as filling it: returning hundreds of
 * megabytes to the system takes the GUI thread 60 ms and more, a stall at
 * every frame of a large animation. What may hold the last reference to
 * such a picture is handed to a worker of the global thread pool to drop:
 * at once (freeElsewhere()), or whenever the last of its holders lets go
 * (shared()).
 */
namespace LaterFree {

/// Pictures of at least this many bytes are freed on a worker; smaller
/// ones where they are dropped, which is quicker than the hand-over.
constexpr qint64 largeBytes = qint64(4) << 20;

/// Drops held (its copy, or its last reference, whichever it is) on a worker
/// thread where bytes, the size of what it holds, is at least largeBytes,
/// and here otherwise; held is left empty. T must be safe to destroy on
/// another thread (QImage, std::shared_ptr, and functions that capture
/// those are).
template <typename T>
void freeElsewhere(T &held, qint64 bytes)
{
    T taken = std::exchange(held, T());
    if (bytes < largeBytes)
        return;
    // The function object owns the only copy now; it is emptied on the
    // worker.
    QThreadPool::globalInstance()->start([taken = std::move(taken)]() mutable { taken = T(); });
}

/// value, shared: whichever holder drops the last reference, value is
/// destroyed on a worker thread where bytes is at least largeBytes.
template <typename T>
std::shared_ptr<const T> shared(T value, qint64 bytes)
{
    return std::shared_ptr<const T>(new T(std::move(value)), [bytes](const T *held) {
        if (bytes < largeBytes) {
            delete held;
            return;
        }
        QThreadPool::globalInstance()->start([held] { delete held; });
    });
}

} // namespace LaterFree

#endif // LATERFREE_H
