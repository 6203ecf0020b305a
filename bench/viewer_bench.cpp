// SPDX-License-Identifier: BSD-3-Clause
// The viewer's large-picture figures: auto levels and the histogram on a
// 600-megapixel picture, the old whole-picture route beside the sampled
// one, and reads from a large pyramidal uint16 TIFF that libvips writes
// here first. Run by `./build.sh bench`; prints a Markdown table.
#include "displaypicture.h"
#include "measurement.h"
#include "vipspicture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

// GLib's headers name a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Resident and peak resident memory of this process, in MiB.
double residentMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Starts a new peak, so that VmHWM tells the peak of what follows.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

struct Row
{
    QString name;
    double ms;
    double extraMiB;
    QString note;
};

void print(const std::vector<Row> &rows)
{
    std::printf("| case | ms | extra resident MiB (peak) | note |\n|---|---|---|---|\n");
    for (const Row &row : rows)
        std::printf("| %s | %.1f | %.0f | %s |\n", row.name.toUtf8().constData(), row.ms,
                    row.extraMiB, row.note.toUtf8().constData());
    std::fflush(stdout);
}

template <typename Work>
Row measure(const QString &name, Work work)
{
    const double before = residentMiB("VmRSS:");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    const QString note = work();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return Row{name, ms, residentMiB("VmHWM:") - before, note};
}

void histogramCases(std::vector<Row> &rows, QSize size)
{
    // A 16-bit ramp with structure, 2 bytes a pixel.
    QImage picture(size, QImage::Format_Grayscale16);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint16 *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = quint16((x * 7 + y * 13) & 0xffff);
    }
    const QString label = QStringLiteral("%1 x %2 uint16").arg(size.width()).arg(size.height());
    rows.push_back(measure(QStringLiteral("auto levels, sampled histogram, ") + label, [&] {
        const int step = Measurement::sampleStep(picture.size());
        const Measurement::Histogram histogram =
            Measurement::histogram(SampleValue::planeOf(picture, step), -1, 256, step == 1);
        return QStringLiteral("step %1, %2 values, 0.5%..99.5%: %3..%4")
            .arg(step)
            .arg(histogram.total)
            .arg(histogram.percentile(0.5))
            .arg(histogram.percentile(99.5));
    }));
    rows.push_back(measure(QStringLiteral("auto levels, every pixel (the old route), ") + label,
                           [&] {
                               const DisplayPicture::Levels levels =
                                   DisplayPicture::percentileLevels(picture);
                               return QStringLiteral("0.5%..99.5%: %1..%2")
                                   .arg(levels.low)
                                   .arg(levels.high);
                           }));
}

bool writePyramid(const QString &path, int side)
{
    // (x + y) as uint16, built lazily by libvips and written tile by tile.
    VipsImage *xy = nullptr;
    VipsImage *sum = nullptr;
    VipsImage *cast = nullptr;
    bool ok = vips_xyz(&xy, side, side, nullptr) == 0
        && vips_bandmean(xy, &sum, nullptr) == 0
        && vips_cast(sum, &cast, VIPS_FORMAT_USHORT, nullptr) == 0
        && vips_tiffsave(cast, QFile::encodeName(path).constData(), "tile", TRUE, "pyramid",
                         TRUE, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, "bigtiff",
                         TRUE, nullptr)
            == 0;
    for (VipsImage *image : {xy, sum, cast}) {
        if (image)
            g_object_unref(image);
    }
    if (!ok)
        std::fprintf(stderr, "%s\n", vips_error_buffer());
    return ok;
}

void pyramidCases(std::vector<Row> &rows, int side, const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("pyramid.tif"));
    QElapsedTimer written;
    written.start();
    if (!writePyramid(path, side))
        return;
    const QString label = QStringLiteral("%1² uint16 pyramidal TIFF").arg(side);
    std::fprintf(stderr, "wrote %s (%.1f MB) in %.1f s\n", label.toUtf8().constData(),
                 double(QFile(path).size()) / 1e6, double(written.elapsed()) / 1000.0);
    VipsPicture picture(256.0);
    rows.push_back(measure(QStringLiteral("open, header and levels, ") + label, [&] {
        if (!picture.open(path))
            return picture.errorString();
        return QStringLiteral("%1 levels").arg(picture.info().levels.size());
    }));
    const QSize view(1920, 1080);
    // The level a fitted view reads: the finest whose width fits the view.
    int fitLevel = picture.info().levels.size() - 1;
    for (int i = 0; i < picture.info().levels.size(); ++i) {
        if (picture.info().levels.at(i).width() <= view.width()) {
            fitLevel = i;
            break;
        }
    }
    rows.push_back(measure(QStringLiteral("first frame's samples at fit, ") + label, [&] {
        const QSize level = picture.info().levels.at(fitLevel);
        const SamplePlane plane =
            picture.readRegion(QRect(QPoint(0, 0), level.boundedTo(view)), fitLevel);
        return QStringLiteral("level %1 (%2 x %3)%4")
            .arg(fitLevel)
            .arg(level.width())
            .arg(level.height())
            .arg(plane.isNull() ? QStringLiteral(": ") + picture.errorString() : QString());
    }));
    const QPoint centre(side / 2, side / 2);
    rows.push_back(measure(QStringLiteral("1:1 view, cold tiles, ") + label, [&] {
        picture.readRegion(QRect(centre, view));
        return QStringLiteral("%1 MiB cached").arg(double(picture.cachedBytes()) / 1048576.0, 0,
                                                   'f', 0);
    }));
    rows.push_back(measure(QStringLiteral("1:1 pan by an eighth, warm tiles, ") + label, [&] {
        QElapsedTimer each;
        double worst = 0;
        for (int step = 1; step <= 8; ++step) {
            each.restart();
            picture.readRegion(QRect(centre + QPoint(step * view.width() / 64, 0), view));
            worst = std::max(worst, double(each.nsecsElapsed()) / 1e6);
        }
        return QStringLiteral("8 steps, worst %1 ms").arg(worst, 0, 'f', 1);
    }));
    rows.push_back(measure(QStringLiteral("histogram sample from the pyramid, ") + label, [&] {
        const int step = Measurement::sampleStep(picture.info().size);
        const SamplePlane sample = picture.readSubsampled(step);
        const Measurement::Histogram histogram = Measurement::histogram(sample, 0, 256, false);
        return QStringLiteral("step %1, %2 values").arg(step).arg(histogram.total);
    }));
    std::fprintf(stderr, "resident at the end: %.0f MiB\n", residentMiB("VmRSS:"));
    QFile::remove(path);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool quick = arguments.contains(QLatin1String("--quick"));
    if (vips_init(argv[0]) != 0)
        return 1;
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("klnimage-viewer-bench-XXXXXX")));
    std::vector<Row> rows;
    histogramCases(rows, quick ? QSize(6000, 4000) : QSize(30000, 20000));
    pyramidCases(rows, quick ? 20000 : 100000, folder.path());
    print(rows);
    return 0;
}
