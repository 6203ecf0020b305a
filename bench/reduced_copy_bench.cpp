// SPDX-License-Identifier: BSD-3-Clause
// Reduced copies at fit: a 16384² uint16 buffer source (viridis; Nearest,
// Maximum and Mean) and a 16384² RGB32 QImage shown at fit in a 1920 x 1080
// widget, by a widget that keeps its reduced copy (the library's default) and
// by one that keeps none (the frame as it read the picture before). Per case:
// the first frame after the picture is set, the second one (which makes the
// copy), and a repaint of the same view, each a median over rounds in which
// the two widgets alternate.
// Usage: klnimage-reduced-bench [--side N] [--rounds N]

#include "klnimage.h"
#include "klnimage_p.h"
#include "klnimagesource.h"

#include "benchsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWindow>
#include <QTextStream>

#include <functional>
#include <memory>
#include <vector>

namespace {

QTextStream out(stdout);

double repaintMs(KLNImage &view)
{
    QElapsedTimer timer;
    timer.start();
    view.repaint();
    return timer.nsecsElapsed() / 1e6;
}

struct Figures
{
    std::vector<double> first, second, again;
};

QString ms(const std::vector<double> &values)
{
    return QString::number(BenchSupport::median(values), 'f', 2);
}

QString ratio(const std::vector<double> &a, const std::vector<double> &b)
{
    return QString::number(BenchSupport::median(a) / BenchSupport::median(b), 'f', 2);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    int side = 16384;
    int rounds = 7;
    const int sideAt = int(args.indexOf(QStringLiteral("--side")));
    if (sideAt > 0 && sideAt + 1 < args.size())
        side = args.at(sideAt + 1).toInt();
    const int roundsAt = int(args.indexOf(QStringLiteral("--rounds")));
    if (roundsAt > 0 && roundsAt + 1 < args.size())
        rounds = args.at(roundsAt + 1).toInt();
    const QSize screen(1920, 1080);
    const int fit = (side + screen.height() - 1) / screen.height();

    out << "## Reduced copies at fit: " << side << "² pictures, " << screen.width() << "x"
        << screen.height() << " at 1:" << fit << ", medians of " << rounds << " rounds (ms)\n\n";
    out << "| picture | sampling | frame | with copy | without | ratio |\n"
           "|---|---|---|---:|---:|---:|\n";

    // Every case on two widgets: the default one and one whose copies may
    // take no byte.
    const auto run = [&](const QString &name, const QString &sampling,
                         const std::function<void(KLNImage &)> &show,
                         const std::function<void(KLNImage &)> &change) {
        KLNImage kept;
        KLNImage reading;
        KLNImagePrivate::reducedCopies(reading).setByteBound(0);
        Figures figures[2];
        qint64 copyBytes = 0;
        for (KLNImage *view : {&kept, &reading}) {
            view->resize(screen);
            view->setZoomOut(fit);
            show(*view);
            view->show();
            QElapsedTimer exposing;
            exposing.start();
            while (!(view->windowHandle() && view->windowHandle()->isExposed())
                   && exposing.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        for (int round = 0; round < rounds; ++round) {
            for (int which = 0; which < 2; ++which) {
                KLNImage &view = which == 0 ? kept : reading;
                Figures &f = figures[which];
                change(view);
                f.first.push_back(repaintMs(view));
                f.second.push_back(repaintMs(view));
                std::vector<double> again;
                for (int i = 0; i < 15; ++i)
                    again.push_back(repaintMs(view));
                f.again.push_back(BenchSupport::median(again));
                if (which == 0)
                    copyBytes = KLNImagePrivate::reducedCopies(view).bytes();
            }
        }
        const Figures &a = figures[0];
        const Figures &b = figures[1];
        out << "| " << name << " | " << sampling << " | first after a change | " << ms(a.first)
            << " | " << ms(b.first) << " | " << ratio(a.first, b.first) << " |\n";
        out << "| " << name << " | " << sampling << " | second (makes the copy) | "
            << ms(a.second) << " | " << ms(b.second) << " | " << ratio(a.second, b.second)
            << " |\n";
        out << "| " << name << " | " << sampling << " | repaint of the view | " << ms(a.again)
            << " | " << ms(b.again) << " | " << ratio(a.again, b.again) << " |\n";
        out << "| " << name << " | " << sampling << " | copy MB | "
            << QString::number(copyBytes / 1048576.0, 'f', 1)
            << " | 0 | |\n";
        out.flush();
    };

    {
        std::vector<quint16> samples(size_t(side) * size_t(side));
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                samples[size_t(y) * size_t(side) + size_t(x)] = quint16((x * 7 + y * 13) ^ (x >> 3));
        KLNImageBufferSource source(samples.data(), side, side, qsizetype(side) * 2,
                                    KLNImageSource::UInt16, 1);
        const struct
        {
            const char *name;
            KLNImage::ZoomOutSampling sampling;
        } samplings[] = {{"Nearest", KLNImage::Nearest},
                         {"Maximum", KLNImage::Maximum},
                         {"Mean", KLNImage::Mean}};
        for (const auto &s : samplings) {
            run(QStringLiteral("%1² uint16 buffer").arg(side), QLatin1String(s.name),
                [&](KLNImage &view) {
                    view.setSource(&source);
                    view.setLevels(0, 65535);
                    view.setColorMap(KLNImage::Viridis);
                    view.setZoomOutSampling(s.sampling);
                },
                // The host's streaming call: the same buffer, told anew.
                [&](KLNImage &) { source.setData(samples.data()); });
        }
    }
    {
        QImage picture(side, side, QImage::Format_RGB32);
        for (int y = 0; y < side; ++y) {
            auto *line = reinterpret_cast<quint32 *>(picture.scanLine(y));
            for (int x = 0; x < side; ++x)
                line[x] = 0xff000000u | quint32(x * 2654435761u ^ y * 40503u);
        }
        run(QStringLiteral("%1² RGB32 QImage").arg(side), QStringLiteral("Nearest"),
            [&](KLNImage &view) {
                delete view.image;
                view.image = new QImage(picture);
            },
            // A pixel written through the picture's own accessor: a new
            // cacheKey, without a copy of its pixels.
            [&](KLNImage &view) { view.image->setPixel(0, 0, view.image->pixel(0, 0) ^ 1u); });
    }
    return 0;
}
