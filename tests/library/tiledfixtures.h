// SPDX-License-Identifier: BSD-3-Clause
#ifndef TILEDFIXTURES_H
#define TILEDFIXTURES_H

// Tiled sources over samples in memory, for the tests, and the wait for a
// frame that has all of its tiles.

#include "klnimagetiledsource.h"

#include <QCoreApplication>

#include <cstring>
#include <functional>

// A tiled source over samples held in memory: one level of the given tile
// size, or several given as whole pictures of their own.
class MemoryTiledSource : public KLNImageTiledSource
{
public:
    struct Plane
    {
        const uchar *samples = nullptr;
        QSize size;
        QSize tileSize;
    };

    MemoryTiledSource(const QVector<Plane> &planes, SampleType type, int channels)
        : m_planes(planes)
        , m_pixelBytes(sampleSize(type) * channels)
    {
        QVector<Level> levels;
        for (const Plane &plane : planes)
            levels.append(Level{plane.size, plane.tileSize});
        setLevels(levels, type, channels);
    }
    ~MemoryTiledSource() override { stopReading(); }

protected:
    bool readTile(const Tile &tile, void *samples, qsizetype bytesPerLine, QString *) override
    {
        const Plane &plane = m_planes.at(tile.level);
        const qsizetype lineBytes = qsizetype(plane.size.width()) * m_pixelBytes;
        for (int y = 0; y < tile.rect.height(); ++y)
            std::memcpy(static_cast<uchar *>(samples) + y * bytesPerLine,
                        plane.samples + qsizetype(tile.rect.top() + y) * lineBytes
                            + qsizetype(tile.rect.left()) * m_pixelBytes,
                        size_t(tile.rect.width()) * size_t(m_pixelBytes));
        return true;
    }

private:
    QVector<Plane> m_planes;
    int m_pixelBytes;
};

// Paints (with paint) a view of source again each time tiles come, until a
// frame has every row ready; false where it never does.
inline bool paintUntilComplete(const KLNImageTiledSource &source,
                               const std::function<void()> &paint)
{
    for (int round = 0; round < 64; ++round) {
        const qint64 incomplete = source.incompleteRows();
        paint();
        if (source.incompleteRows() == incomplete)
            return true;
        while (source.pendingTiles() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::processEvents();
    }
    return false;
}

#endif // TILEDFIXTURES_H
