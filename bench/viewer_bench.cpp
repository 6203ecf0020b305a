// SPDX-License-Identifier: BSD-3-Clause
// The viewer's large-picture figures: auto levels and the histogram on a
// 600-megapixel picture, the old whole-picture route beside the sampled
// one, reads from a large pyramidal uint16 TIFF that libvips writes here
// first, and that picture shown in a 1920 x 1080 view through the tiled
// source: the first complete frame, pans and zooms, resident memory. Run
// by `./build.sh bench`; prints a Markdown table.
//
// The 20000 x 20000 8-bit RGB PNG that Qt's reader reads is timed in the
// viewer's window too: its first frame, and its peak memory against one
// decoded copy.
//
// --quick: smaller pictures. --pyramid FILE, --png FILE: the pictures to
// use, written there first unless they exist, and left in place for the
// next run.
#include "benchsupport.h"
#include "displaypicture.h"
#include "mainwindow.h"
#include "measurement.h"
#include "measuretools.h"
#include "measureworker.h"
#include "statisticspanel.h"
#include "viewertools.h"
#include "viewnavigator.h"
#include "vipspicture.h"
#include "vipstilesource.h"

#include <klnimage.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QTemporaryDir>

// GLib's headers name a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Resident and peak resident memory of this process, in MiB.
double residentMiB(const char *field)
{
    return BenchSupport::statusKilobytes(field) / 1024.0;
}

using BenchSupport::resetPeak;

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
    const double before = residentMiB("VmRSS");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    const QString note = work();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return Row{name, ms, residentMiB("VmHWM") - before, note};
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
            Measurement::histogram(DisplayPicture::planeOf(picture, step), -1, 256, step == 1);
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

// Statistics of every sample of a picture held in memory: one thread
// counting the whole, beside the measuring worker's bands on the pool.
void statisticsInMemoryCases(std::vector<Row> &rows, QSize size)
{
    auto plane = std::make_shared<SamplePlane>();
    plane->width = size.width();
    plane->height = size.height();
    plane->type = SampleType::UInt16;
    plane->samples = QByteArray(plane->bytesPerLine() * plane->height, Qt::Uninitialized);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint16 *>(plane->samples.data() + y * plane->bytesPerLine());
        for (int x = 0; x < size.width(); ++x)
            line[x] = quint16((x * 7 + y * 13) & 0xffff);
    }
    const PictureValues values = PictureValues::of(std::shared_ptr<const SamplePlane>(plane));
    const QRect whole(QPoint(0, 0), size);
    const double gigabytes = double(plane->samples.size()) / 1e9;
    const QString label = QStringLiteral("%1 x %2 uint16 in memory").arg(size.width()).arg(size.height());
    const auto figures = [](const Measurement::Statistics &s) {
        return QStringLiteral("mean %1, std %2").arg(s.mean, 0, 'g', 12).arg(s.std, 0, 'g', 12);
    };
    double oneThread = 0;
    rows.push_back(measure(QStringLiteral("statistics, one thread, ") + label, [&] {
        QElapsedTimer timer;
        timer.start();
        const Measurement::Statistics result =
            Measurement::sumOf(*plane, whole, 0).statistics();
        oneThread = gigabytes / (double(timer.nsecsElapsed()) / 1e9);
        return QStringLiteral("%1 GB/s; %2").arg(oneThread, 0, 'f', 2).arg(figures(result));
    }));
    rows.push_back(measure(QStringLiteral("statistics, bands on the pool, ") + label, [&] {
        QElapsedTimer timer;
        timer.start();
        MeasureWorker::Control control;
        Measurement::StatisticsSum sum;
        QString error;
        MeasureWorker::sumRectangle(values, whole, 0, control, &sum, &error);
        const double rate = gigabytes / (double(timer.nsecsElapsed()) / 1e9);
        return QStringLiteral("%1 GB/s (%2 x one thread, %3 threads); %4")
            .arg(rate, 0, 'f', 2)
            .arg(rate / oneThread, 0, 'f', 1)
            .arg(QThreadPool::globalInstance()->maxThreadCount())
            .arg(figures(sum.statistics()));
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

void pyramidCases(std::vector<Row> &rows, const QString &path, const QString &label)
{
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
    const QPoint centre(picture.info().size.width() / 2, picture.info().size.height() / 2);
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
}

// The viewer's window, offscreen, with a 1920 x 1080 view of a picture it
// reads tile by tile, and how long each placement takes to a complete frame.
class LazyView
{
public:
    explicit LazyView(QSize size)
    {
        m_window.resize(size);
        m_window.show();
        QCoreApplication::processEvents();
        // The view itself at size, menus and status bar around it.
        m_window.resize(m_window.size() + size - m_window.view()->size());
        QCoreApplication::processEvents();
    }

    bool open(const QString &path, QString *error)
    {
        QString finished = QStringLiteral("not read");
        const QMetaObject::Connection connection = QObject::connect(
            &m_window, &MainWindow::loadFinished, &m_window,
            [&finished](const QString &message) { finished = message; });
        m_window.openFiles({path});
        while (m_window.isLoading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::processEvents();
        QObject::disconnect(connection);
        m_tiles = qobject_cast<const VipsTileSource *>(m_window.session().source());
        *error = !finished.isEmpty() ? finished
            : m_tiles                ? QString()
                                     : QStringLiteral("the window does not read it tile by tile");
        return error->isEmpty();
    }
    const VipsTileSource &tiles() const { return *m_tiles; }
    MeasureTools &measureTools() const { return *m_tools.tools(); }
    ZoomRatio ratio() const { return m_window.zoom(); }
    QSize viewSize() const { return m_window.view()->size(); }

    void place(ZoomRatio ratio, QPoint origin)
    {
        m_window.setZoom(ratio);
        m_window.setOrigin(origin);
    }
    void zoomAboutCentre(ZoomRatio ratio) { m_window.setZoom(ratio); }

    // Paints frames, as the view repaints on regionChanged(), until one has
    // every row ready; the milliseconds from start, or -1 when the tiles
    // do not come.
    double completeFrame(const QElapsedTimer &start)
    {
        if (!VipsTileSource::paintUntilComplete(*m_window.view(), *m_tiles))
            return -1;
        return double(start.nsecsElapsed()) / 1e6;
    }

private:
    MainWindow m_window;
    // The docks, as the program has them: the histogram is worked out on
    // each picture.
    ViewerTools m_tools{&m_window};
    const VipsTileSource *m_tiles = nullptr;
};

// The picture at path in a 1920 x 1080 view: first complete frame, then
// pans at 1:1 and zoom steps, each timed to a complete frame with cold
// tiles, then once more with the tiles they need decoded (warm).
void viewCases(std::vector<Row> &rows, const QString &path, const QString &label)
{
    const QSize size(1920, 1080);
    const double before = residentMiB("VmRSS");
    resetPeak();
    LazyView view(size);
    QElapsedTimer start;
    start.start();
    QString error;
    if (!view.open(path, &error)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return;
    }
    // The window fits a new picture to its view.
    const double first = view.completeFrame(start);
    rows.push_back(Row{QStringLiteral("window: open to first complete frame, fitted, ") + label,
                       first, residentMiB("VmHWM") - before,
                       QStringLiteral("%1, level %2")
                           .arg(view.ratio().toString())
                           .arg(view.tiles().levelForScale(view.ratio().out))});

    const QSize picture = view.tiles().size();
    const QPoint centre(picture.width() / 2 - size.width() / 2,
                        picture.height() / 2 - size.height() / 2);
    const auto steps = [&](const QString &name, const std::function<void(int)> &step, int count) {
        for (const char *pass : {"cold", "warm"}) {
            step(-1);
            view.completeFrame(start);
            double worst = 0;
            double total = 0;
            for (int i = 0; i < count; ++i) {
                QElapsedTimer each;
                each.start();
                step(i);
                const double ms = view.completeFrame(each);
                worst = ms < 0 || worst < 0 ? -1 : std::max(worst, ms);
                total += ms;
            }
            rows.push_back(Row{QStringLiteral("window: %1, %2 tiles, ").arg(name, QLatin1String(pass))
                                   + label,
                               total, residentMiB("VmHWM") - before,
                               QStringLiteral("%1 steps, worst %2 ms")
                                   .arg(count)
                                   .arg(worst, 0, 'f', 1)});
        }
    };
    // Statistics of a square of up to 50000² from the corner, as a
    // Shift+right-drag over it would ask: on the worker, the event loop's
    // longest block and the memory it takes beside the tiles shown.
    {
        const int side = std::min({picture.width(), picture.height(), 50000});
        MeasureTools &tools = view.measureTools();
        while (tools.isBusy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        const double resident = residentMiB("VmRSS");
        resetPeak();
        QElapsedTimer tick;
        double longest = 0;
        QTimer beat;
        beat.setInterval(5);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longest = std::max(longest, double(tick.nsecsElapsed()) / 1e6 - 5.0);
            tick.restart();
        });
        int updates = 0;
        QString last;
        QElapsedTimer took;
        took.start();
        tick.start();
        beat.start();
        tools.measureRectangle(QRect(0, 0, side, side));
        while (tools.isMeasuring()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            const QString shown = tools.statisticsPanel()->text();
            if (shown != last) {
                last = shown;
                ++updates;
            }
        }
        beat.stop();
        const double ms = double(took.nsecsElapsed()) / 1e6;
        const QString text = tools.statisticsPanel()->text();
        rows.push_back(Row{QStringLiteral("window: statistics of %1 x %1, on the worker, ").arg(side)
                               + label,
                           ms, residentMiB("VmHWM") - resident,
                           QStringLiteral("%1 Msamples/s, longest event-loop block %2 ms, %3 "
                                          "progress updates, %4")
                               .arg(double(side) * side / (ms * 1e3), 0, 'f', 0)
                               .arg(longest, 0, 'f', 1)
                               .arg(updates)
                               .arg(text.section(QLatin1Char('\n'), 1, 1))});
    }
    // Pans by an eighth of the view to the right, then down.
    steps(QStringLiteral("1:1 pans by an eighth"),
          [&](int i) {
              const QPoint delta = i < 0 ? QPoint()
                  : i < 8                 ? QPoint((i + 1) * size.width() / 8, 0)
                                          : QPoint(size.width(), (i - 7) * size.height() / 8);
              view.place(ZoomRatio{1, 1}, centre + delta);
          },
          16);
    // From 1:1 at the centre out along the ladder to the fit, one step each.
    const ZoomRatio fit = ViewNavigator::fittingRatio(picture, size);
    QVector<ZoomRatio> ladder;
    for (ZoomRatio r = ZoomRatio{1, 1}; r.out < fit.out;) {
        r = ViewNavigator::ladderStep(r, -1);
        if (r.out > fit.out)
            r = fit;
        ladder << r;
        if (r == ViewNavigator::ladder().first())
            break;
    }
    steps(QStringLiteral("zoom steps from 1:1 out to %1").arg(fit.toString()),
          [&](int i) {
              if (i < 0)
                  view.place(ZoomRatio{1, 1}, centre);
              else
                  view.zoomAboutCentre(ladder.at(i));
          },
          int(ladder.size()));
    rows.push_back(Row{QStringLiteral("window: resident memory, whole process, ") + label, 0,
                       residentMiB("VmHWM") - before,
                       QStringLiteral("peak %1 MiB, now %2 MiB, %3 MiB of tiles cached")
                           .arg(residentMiB("VmHWM"), 0, 'f', 0)
                           .arg(residentMiB("VmRSS"), 0, 'f', 0)
                           .arg(double(view.tiles().picture()->cachedBytes()) / 1048576.0, 0,
                                'f', 0)});
}

bool writePng(const QString &path, int side)
{
    // x and y modulo 256, and their mean: a picture that compresses as a
    // scan does, not to nothing.
    VipsImage *xy = nullptr;
    VipsImage *wrapped = nullptr;
    VipsImage *mean = nullptr;
    VipsImage *joined = nullptr;
    VipsImage *cast = nullptr;
    bool ok = vips_xyz(&xy, side, side, nullptr) == 0
        && vips_remainder_const1(xy, &wrapped, 256, nullptr) == 0
        && vips_bandmean(wrapped, &mean, nullptr) == 0
        && vips_bandjoin2(wrapped, mean, &joined, nullptr) == 0
        && vips_cast(joined, &cast, VIPS_FORMAT_UCHAR, nullptr) == 0
        && vips_pngsave(cast, QFile::encodeName(path).constData(), nullptr) == 0;
    for (VipsImage *image : {xy, wrapped, mean, joined, cast}) {
        if (image)
            g_object_unref(image);
    }
    if (!ok)
        std::fprintf(stderr, "%s\n", vips_error_buffer());
    return ok;
}

// The PNG in an offscreen window, read by Qt's reader on the window's
// worker: from the open to the first frame painted.
void pngCases(std::vector<Row> &rows, const QString &path)
{
    const QSize size = QImageReader(path).size();
    const QString label =
        QStringLiteral("%1 x %2 8-bit RGB PNG").arg(size.width()).arg(size.height());
    const double pixels = double(size.width()) * size.height();
    const double decodedMiB = pixels * 4 / 1048576.0;
    const double before = residentMiB("VmRSS");
    resetPeak();
    // A budget that lets the picture in.
    MainWindow window(pixels / 1e6 + 1);
    window.resize(1920, 1080);
    window.show();
    QString error = QStringLiteral("not read");
    QObject::connect(&window, &MainWindow::loadFinished, &window,
                     [&error](const QString &message) { error = message; });
    QElapsedTimer start;
    start.start();
    window.openFiles({path});
    while (window.isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    window.view()->grab();
    const double ms = double(start.nsecsElapsed()) / 1e6;
    rows.push_back(Row{QStringLiteral("window: open to first frame, Qt's reader, ") + label, ms,
                       residentMiB("VmHWM") - before,
                       error.isEmpty()
                           ? QStringLiteral("one decoded copy: %1 MiB").arg(decodedMiB, 0, 'f', 0)
                           : error});
}

} // namespace

int main(int argc, char *argv[])
{
    // The views are painted offscreen, with or without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool quick = arguments.contains(QLatin1String("--quick"));
    const int given = int(arguments.indexOf(QLatin1String("--pyramid")));
    if (vips_init(argv[0]) != 0)
        return 1;
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("klnimage-viewer-bench-XXXXXX")));
    std::vector<Row> rows;
    histogramCases(rows, quick ? QSize(6000, 4000) : QSize(30000, 20000));
    statisticsInMemoryCases(rows, quick ? QSize(8192, 8192) : QSize(16384, 16384));

    QString pyramid = given > 0 && given + 1 < arguments.size() ? arguments.at(given + 1)
                                                                : QString();
    if (pyramid.isEmpty())
        pyramid = QDir(folder.path()).filePath(QStringLiteral("pyramid.tif"));
    if (!QFile::exists(pyramid)) {
        const int side = quick ? 20000 : 100000;
        QElapsedTimer written;
        written.start();
        if (!writePyramid(pyramid, side))
            return 1;
        std::fprintf(stderr, "wrote %d² pyramid (%.1f MB) in %.1f s\n", side,
                     double(QFile(pyramid).size()) / 1e6, double(written.elapsed()) / 1000.0);
    }
    {
        VipsPicture header;
        if (!header.open(pyramid)) {
            std::fprintf(stderr, "%s\n", header.errorString().toUtf8().constData());
            return 1;
        }
        const QString label = QStringLiteral("%1 x %2 uint16 pyramidal TIFF")
                                  .arg(header.info().size.width())
                                  .arg(header.info().size.height());
        pyramidCases(rows, pyramid, label);
        viewCases(rows, pyramid, label);
    }
    const int givenPng = int(arguments.indexOf(QLatin1String("--png")));
    QString png = givenPng > 0 && givenPng + 1 < arguments.size() ? arguments.at(givenPng + 1)
                                                                  : QString();
    if (png.isEmpty())
        png = QDir(folder.path()).filePath(QStringLiteral("large.png"));
    const int pngSide = quick ? 6000 : 20000;
    if (!QFile::exists(png)) {
        QElapsedTimer written;
        written.start();
        if (!writePng(png, pngSide))
            return 1;
        std::fprintf(stderr, "wrote %d² PNG (%.1f MB) in %.1f s\n", pngSide,
                     double(QFile(png).size()) / 1e6, double(written.elapsed()) / 1000.0);
    }
    pngCases(rows, png);
    std::fprintf(stderr, "resident at the end: %.0f MiB\n", residentMiB("VmRSS"));
    print(rows);
    return 0;
}
