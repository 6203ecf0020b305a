// SPDX-License-Identifier: BSD-3-Clause
// Large sources: a cold mapped .npy frame with and without the frame's
// request for its rows, and a tiled pyramid of 100000² uint16 samples
// computed tile by tile (first complete frame, warm pans, resident memory)
// against a buffer source at the same view. Contenders of a case run one
// after the other in one process, the table holds medians.
// Usage: klnimage-large-sources-bench [--npy-side N] [--dir DIR] [--keep]
// (the .npy file of N² float32, 40000 by default, is written in DIR once).

#include "benchsupport.h"
#include "klnimage.h"
#include "klnimagesource.h"
#include "klnimagetiledsource.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTextStream>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using BenchSupport::completeMs;
using BenchSupport::dropCached;
using BenchSupport::frameMs;
using BenchSupport::median;

// Writes an .npy file of side² float32 samples (a smooth field), once.
bool writeNpy(const QString &path, int side)
{
    if (QFile::exists(path))
        return true;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray header = QStringLiteral("{'descr': '<f4', 'fortran_order': False, 'shape': (%1, %1), }")
                            .arg(side)
                            .toLatin1();
    while ((10 + header.size() + 1) % 64 != 0)
        header += ' ';
    header += '\n';
    QByteArray lead("\x93NUMPY\x01\x00", 8);
    lead += char(header.size() & 0xff);
    lead += char(header.size() >> 8);
    file.write(lead + header);
    std::vector<float> row(static_cast<size_t>(side));
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            row[size_t(x)] = float(std::sin(x * 1e-3) * std::cos(y * 1e-3));
        if (file.write(reinterpret_cast<const char *>(row.data()), qint64(side) * 4)
            != qint64(side) * 4)
            return false;
    }
    return true;
}

// The mapped source's rows through readRow() alone: the frame as it read a
// mapped file before it told the source of its frames.
class Unadvised : public KLNImageSource
{
public:
    explicit Unadvised(const KLNImageSource &source)
        : m_source(source)
    {
        setFormat(source.size(), source.sampleType(), source.channelCount());
    }
    RowStatus readRow(int y, const int *columns, int count, void *samples,
                      uchar *ready) const override
    {
        return m_source.readRow(y, columns, count, samples, ready);
    }

private:
    const KLNImageSource &m_source;
};

// 100000² uint16 samples computed tile by tile, a level for every halving.
class ComputedPyramid : public KLNImageTiledSource
{
public:
    explicit ComputedPyramid(int side)
    {
        QVector<Level> levels;
        for (int s = side; s >= 128; s /= 2)
            levels.append(Level{QSize(s, s), QSize(256, 256)});
        setLevels(levels, UInt16, 1);
    }
    ~ComputedPyramid() override { stopReading(); }

protected:
    bool readTile(const Tile &tile, void *samples, qsizetype bytesPerLine, QString *) override
    {
        for (int y = 0; y < tile.rect.height(); ++y) {
            auto *line =
                reinterpret_cast<quint16 *>(static_cast<uchar *>(samples) + y * bytesPerLine);
            const int py = (tile.rect.top() + y) << tile.level;
            for (int x = 0; x < tile.rect.width(); ++x)
                line[x] = quint16((((tile.rect.left() + x) << tile.level) + 3 * py) & 0xffff);
        }
        return true;
    }
};


QTextStream out(stdout);

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    int side = 40000;
    QString dir = QDir::tempPath();
    const int sideAt = int(args.indexOf(QStringLiteral("--npy-side")));
    if (sideAt > 0 && sideAt + 1 < args.size())
        side = args.at(sideAt + 1).toInt();
    const int dirAt = int(args.indexOf(QStringLiteral("--dir")));
    if (dirAt > 0 && dirAt + 1 < args.size())
        dir = args.at(dirAt + 1);
    const QSize screen(1536, 864);
    QImage target(screen, QImage::Format_RGB32);

    // --- The cold mapped .npy ------------------------------------------
    const QString path = QDir(dir).filePath(QStringLiteral("klnimage-bench-%1.npy").arg(side));
    if (!writeNpy(path, side)) {
        out << "cannot write " << path << "\n";
        return 1;
    }
    QString error;
    std::unique_ptr<KLNImageBufferSource> mapped = KLNImageBufferSource::mapFile(path, &error);
    if (!mapped) {
        out << error << "\n";
        return 1;
    }
    Unadvised unadvised(*mapped);
    const int fit = (side + screen.height() - 1) / screen.height();
    KLNImage view;
    view.resize(screen);
    view.setLevels(-1.0, 1.0);
    view.setZoomOut(fit);
    out << "## Cold " << side << "² float32 .npy, mapped, " << screen.width() << "x"
        << screen.height() << " at 1:" << fit << " (ms)\n\n";
    out << "| sampling | told of the frame | rows through readRow() | ratio |\n|---|---:|---:|---:|\n";
    std::vector<double> told, plain;
    for (int run = 0; run < 3; ++run) {
        for (KLNImageSource *source : {static_cast<KLNImageSource *>(mapped.get()),
                                       static_cast<KLNImageSource *>(&unadvised)}) {
            dropCached(path);
            view.setSource(source);
            (source == mapped.get() ? told : plain).push_back(frameMs(view, target));
        }
    }
    out << "| Nearest, first frame | " << QString::number(median(told), 'f', 1) << " | "
        << QString::number(median(plain), 'f', 1) << " | "
        << QString::number(median(told) / median(plain), 'f', 2) << " |\n";
    // The view painted again: the second frame makes the reduced copy of
    // its samples, the third reads it.
    view.setSource(mapped.get());
    frameMs(view, target);
    const double nearestSecond = frameMs(view, target);
    const double nearestThird = frameMs(view, target);
    out << "| Nearest, second and third frame (the copy) | "
        << QString::number(nearestSecond, 'f', 1) << ", " << QString::number(nearestThird, 'f', 2)
        << " | | |\n";
    view.setZoomOutSampling(KLNImage::Maximum);
    view.setSource(nullptr);
    view.setSource(mapped.get());
    dropCached(path);
    const double maximum = frameMs(view, target);
    // Far zoomed out, the first Maximum frame records its blocks' values;
    // the next reads them.
    const double maximumNext = frameMs(view, target);
    out << "| Maximum, first frame | " << QString::number(maximum, 'f', 1)
        << " | (not run: minutes) | |\n";
    out << "| Maximum, next frame (the copy) | " << QString::number(maximumNext, 'f', 1)
        << " | | |\n\n";
    view.setSource(nullptr);
    mapped.reset();
    if (!args.contains(QStringLiteral("--keep")))
        QFile::remove(path);

    // --- The tiled pyramid ----------------------------------------------
    const long before = BenchSupport::statusKilobytes("VmRSS");
    ComputedPyramid pyramid(100000);
    KLNImage tiled;
    tiled.resize(screen);
    tiled.setSource(&pyramid);
    tiled.setLevels(0, 65535);
    tiled.setZoomOut((100000 + screen.height() - 1) / screen.height());
    const double first = completeMs(tiled, target, pyramid);
    // Warm pans at 1:1 over tiles already read, and a buffer source of the
    // same view beside them.
    tiled.setZoomOut(1);
    tiled.originX = 50000;
    tiled.originY = 50000;
    completeMs(tiled, target, pyramid);
    std::vector<quint16> samples(size_t(screen.width() + 400) * size_t(screen.height()));
    KLNImageBufferSource buffer(samples.data(), screen.width() + 400, screen.height(),
                                qsizetype(screen.width() + 400) * 2, KLNImageSource::UInt16, 1);
    KLNImage plainView;
    plainView.resize(screen);
    plainView.setSource(&buffer);
    plainView.setLevels(0, 65535);
    std::vector<double> pans, buffered;
    for (int i = 0; i < 41; ++i) {
        const int dx = (i % 20) * 10;
        tiled.originX = 50000 + dx;
        plainView.originX = dx;
        pans.push_back(frameMs(tiled, target));
        buffered.push_back(frameMs(plainView, target));
        QCoreApplication::processEvents();
    }
    const long resident = BenchSupport::statusKilobytes("VmRSS");
    out << "## Tiled pyramid, 100000² uint16 computed in 256² tiles, " << screen.width() << "x"
        << screen.height() << "\n\n";
    out << "| figure | tiled source | buffer source | ratio |\n|---|---:|---:|---:|\n";
    out << "| first complete frame at fit (ms) | " << QString::number(first, 'f', 1)
        << " | | |\n";
    out << "| warm pan at 1:1 (ms) | " << QString::number(median(pans), 'f', 2) << " | "
        << QString::number(median(buffered), 'f', 2) << " | "
        << QString::number(median(pans) / median(buffered), 'f', 2) << " |\n";
    out << "| resident growth (MB) | " << QString::number((resident - before) / 1024.0, 'f', 0)
        << " | | |\n";
    out << "| tiles cached (MB) | " << QString::number(pyramid.cachedBytes() / 1048576.0, 'f', 0)
        << " | | |\n";
    out.flush();
    return 0;
}
