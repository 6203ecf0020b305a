// SPDX-License-Identifier: BSD-3-Clause
// The libvips component from a C++ host: a 100000² uint16 pyramidal tiled
// TIFF, written with libvips once (deflate, 256² tiles, a level for every
// halving), shown through KLNImageVipsSource as a host shows it. Figures:
// the first complete frame at fit with the file's pages dropped from the
// page cache and with them cached (the source opened anew each time), warm
// pans at 1:1 and at fit over tiles already read, beside a buffer source's
// frame of the same view, and the resident memory.
// Usage: klnimage-vips-bench [--side N] [--dir DIR] [--keep]
// (the TIFF, N² samples, 100000 by default, is written in DIR once and
// kept there with --keep).

#include "benchsupport.h"

#include <klnimage.h>
#include <klnimagesource.h>
#include <klnimagevipssource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTextStream>

// GLib's headers name a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips.h>
#pragma pop_macro("signals")

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

using BenchSupport::completeMs;
using BenchSupport::dropCached;
using BenchSupport::frameMs;

QTextStream out(stdout);

// side² uint16 samples of a smooth field with a fine ripple, tiled,
// deflated, with its pyramid; written once.
bool writePyramid(const QString &path, int side)
{
    if (QFile::exists(path))
        return true;
    if (VIPS_INIT("klnimage-vips-bench") != 0)
        return false;
    // One 1024² period, repeated: the file costs minutes, not hours, and
    // every tile is decoded as a real one is.
    const int period = 1024;
    std::vector<quint16> samples(size_t(period) * period);
    for (int y = 0; y < period; ++y)
        for (int x = 0; x < period; ++x)
            samples[size_t(y) * period + size_t(x)] =
                quint16((x * 48 + y * 16 + ((x * 7 + y * 13) % 17) * 64) & 0xffff);
    VipsImage *tile = vips_image_new_from_memory(samples.data(), samples.size() * 2, period,
                                                 period, 1, VIPS_FORMAT_USHORT);
    VipsImage *wide = nullptr;
    VipsImage *picture = nullptr;
    const int copies = (side + period - 1) / period;
    bool written = tile && vips_replicate(tile, &wide, copies, copies, nullptr) == 0
        && vips_crop(wide, &picture, 0, 0, side, side, nullptr) == 0;
    const QString temporary = path + QStringLiteral(".part");
    if (written)
        written = vips_tiffsave(picture, QFile::encodeName(temporary).constData(), "tile", TRUE,
                                "tile_width", 256, "tile_height", 256, "pyramid", TRUE,
                                "subifd", TRUE, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE,
                                "bigtiff", TRUE, nullptr)
            == 0;
    if (!written)
        out << "libvips: " << vips_error_buffer() << "\n";
    for (VipsImage *image : {picture, wide, tile})
        if (image)
            g_object_unref(image);
    return written && QFile::rename(temporary, path);
}


QString ms(double value)
{
    return QString::number(value, 'f', value < 10 ? 2 : 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    int side = 100000;
    QString dir = QDir::tempPath();
    const int sideAt = int(args.indexOf(QStringLiteral("--side")));
    if (sideAt > 0 && sideAt + 1 < args.size())
        side = args.at(sideAt + 1).toInt();
    const int dirAt = int(args.indexOf(QStringLiteral("--dir")));
    if (dirAt > 0 && dirAt + 1 < args.size())
        dir = args.at(dirAt + 1);
    const QString path = QDir(dir).filePath(QStringLiteral("klnimage-vips-bench-%1.tif").arg(side));
    QElapsedTimer writing;
    writing.start();
    const bool existed = QFile::exists(path);
    if (!writePyramid(path, side)) {
        out << "cannot write " << path << "\n";
        return 1;
    }
    if (!existed)
        out << "wrote " << path << " (" << QFile(path).size() / 1048576 << " MB) in "
            << QString::number(writing.elapsed() / 1000.0, 'f', 0) << " s\n\n";

    const QSize screen(1536, 864);
    QImage target(screen, QImage::Format_RGB32);
    const int fit = (side + screen.height() - 1) / screen.height();
    // The peak is the showing's alone, not the writing's.
    BenchSupport::resetPeak();
    const long before = BenchSupport::statusKilobytes("VmRSS");

    // First complete frame at fit, from open() on: the file cold, then
    // cached; medians of three, the source opened anew for each.
    std::vector<double> cold, cached;
    int levels = 0;
    for (int run = 0; run < 6; ++run) {
        const bool dropped = run % 2 == 0;
        if (dropped)
            dropCached(path);
        QElapsedTimer timer;
        timer.start();
        KLNImageVipsSource source;
        if (!source.open(path)) {
            out << source.errorString() << "\n";
            return 1;
        }
        levels = source.levels().size();
        KLNImage view;
        view.resize(screen);
        view.setLevels(0, 65535);
        view.setSource(&source);
        view.setZoomOut(fit);
        completeMs(view, target, source);
        (dropped ? cold : cached).push_back(timer.nsecsElapsed() / 1e6);
    }

    // Warm pans over tiles read: at 1:1 by 10 pixels, and at fit by one
    // frame pixel, beside a buffer source's frame of the same size.
    KLNImageVipsSource source;
    source.open(path);
    KLNImage tiled;
    tiled.resize(screen);
    tiled.setLevels(0, 65535);
    tiled.setSource(&source);
    std::vector<quint16> samples(size_t(screen.width() + 400) * size_t(screen.height()));
    KLNImageBufferSource buffer(samples.data(), screen.width() + 400, screen.height(),
                                qsizetype(screen.width() + 400) * 2, KLNImageSource::UInt16, 1);
    KLNImage plainView;
    plainView.resize(screen);
    plainView.setSource(&buffer);
    plainView.setLevels(0, 65535);
    struct Pan
    {
        const char *name;
        int zoomOut;
        int step;
    };
    out << "## libvips source, " << side << " x " << side << " uint16 pyramidal TIFF (" << levels << " levels, "
        << QFile(path).size() / 1048576 << " MB), " << screen.width() << "x" << screen.height()
        << "\n\n";
    out << "| figure | libvips source | buffer source | ratio |\n|---|---:|---:|---:|\n";
    out << "| first complete frame at fit 1:" << fit << ", file cold (ms) | "
        << ms(BenchSupport::median(cold)) << " | | |\n";
    out << "| first complete frame at fit 1:" << fit << ", file cached (ms) | "
        << ms(BenchSupport::median(cached)) << " | | |\n";
    for (const Pan &pan : {Pan{"1:1", 1, 10}, Pan{"fit", fit, fit}}) {
        tiled.setZoomOut(pan.zoomOut);
        tiled.originX = side / 2;
        tiled.originY = side / 2;
        if (pan.zoomOut > 1)
            tiled.originX = tiled.originY = 0;
        const int x0 = tiled.originX;
        // The tiles of every frame of the pan read first.
        for (int i = 0; i < 20; ++i) {
            tiled.originX = x0 + i * pan.step;
            completeMs(tiled, target, source);
        }
        std::vector<double> pans, buffered;
        for (int i = 0; i < 41; ++i) {
            tiled.originX = x0 + (i % 20) * pan.step;
            plainView.originX = (i % 20) * 10;
            pans.push_back(frameMs(tiled, target));
            buffered.push_back(frameMs(plainView, target));
            QCoreApplication::processEvents();
        }
        const double tiledMs = BenchSupport::median(pans);
        const double bufferMs = BenchSupport::median(buffered);
        out << "| warm pan at " << pan.name << " (ms) | " << ms(tiledMs) << " | " << ms(bufferMs)
            << " | " << QString::number(tiledMs / bufferMs, 'f', 2) << " |\n";
    }
    const long resident = BenchSupport::statusKilobytes("VmRSS");
    const long peak = BenchSupport::statusKilobytes("VmHWM");
    out << "| resident (MB): now, growth, peak | " << QString::number(resident / 1024.0, 'f', 0)
        << ", " << QString::number((resident - before) / 1024.0, 'f', 0) << ", "
        << QString::number(peak / 1024.0, 'f', 0) << " | | |\n";
    out << "| tiles cached (MB) | " << QString::number(source.cachedBytes() / 1048576.0, 'f', 0)
        << " | | |\n";
    out.flush();
    tiled.setSource(nullptr);
    if (!args.contains(QStringLiteral("--keep")))
        QFile::remove(path);
    return 0;
}
