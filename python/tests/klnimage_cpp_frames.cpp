// SPDX-License-Identifier: BSD-3-Clause
// The same views driven from C++, for the Python module's tests and benchmark:
//
//   klnimage_cpp_frames render PICTURE OUT.png [NAME=VALUE...]
//       shows PICTURE with the view NAME=VALUE sets and saves a grab of it
//   klnimage_cpp_frames bench PICTURE FRAMES [NAME=VALUE...]
//       repaints that view FRAMES times and prints the milliseconds per frame
//   klnimage_cpp_frames tiled SIDE TILE RUNS [NAME=VALUE...]
//       shows a SIDE x SIDE uint16 picture in memory through a tiled source
//       of TILE x TILE tiles RUNS times, each time a new source, and prints
//       the milliseconds to each first complete frame; the Python
//       benchmark times the same tiles read by a Python subclass
//
// NAME=VALUE: size=WxH zoom=IN:OUT origin=X,Y grid=0|1 gap=X,Y mark=N
// gridColor=#rrggbb markColor=#rrggbb overlay=PICTURE overlayAt=X,Y
// centerBase=0|1 centerCoordinate=0|1 format=NAME (QImage::Format_NAME) and
// cross=0|1 (a directlyPainted receiver draws a red cross over the frame).
// The Python tests give their views by the same names.

#include <klnimage.h>
#include <klnimagetiledsource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QMetaEnum>
#include <QPainter>
#include <QTextStream>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

QPair<int, int> pairOf(const QString &value, QChar separator)
{
    const QStringList parts = value.split(separator);
    return {parts.value(0).toInt(), parts.value(1).toInt()};
}

QImage loadPicture(const QString &path, const QString &format)
{
    QImage picture(path);
    if (format.isEmpty())
        return picture;
    bool known = false;
    const int value = QMetaEnum::fromType<QImage::Format>().keyToValue(
        ("Format_" + format).toLatin1().constData(), &known);
    return known ? picture.convertToFormat(QImage::Format(value)) : QImage();
}

// Sets up view as the NAME=VALUE arguments say; false for an unknown name.
bool configure(KLNImage &view, const QStringList &settings)
{
    for (const QString &setting : settings) {
        const int equals = setting.indexOf(QLatin1Char('='));
        const QString name = setting.left(equals);
        const QString value = setting.mid(equals + 1);
        if (name == QLatin1String("size")) {
            const auto size = pairOf(value, QLatin1Char('x'));
            view.resize(size.first, size.second);
        } else if (name == QLatin1String("zoom")) {
            const auto zoom = pairOf(value, QLatin1Char(':'));
            view.setZoomIn(zoom.first);
            view.setZoomOut(zoom.second);
        } else if (name == QLatin1String("origin")) {
            const auto origin = pairOf(value, QLatin1Char(','));
            view.originX = origin.first;
            view.originY = origin.second;
        } else if (name == QLatin1String("grid")) {
            view.setGrid(value == QLatin1String("1"));
        } else if (name == QLatin1String("gap")) {
            const QStringList gaps = value.split(QLatin1Char(','));
            view.setGridGapX(gaps.value(0).toDouble());
            view.setGridGapY(gaps.value(1).toDouble());
        } else if (name == QLatin1String("mark")) {
            view.setGridMark(value.toInt());
        } else if (name == QLatin1String("gridColor")) {
            view.setGridColor(QColor(value));
        } else if (name == QLatin1String("markColor")) {
            view.setGridMarkColor(QColor(value));
        } else if (name == QLatin1String("overlay")) {
            delete view.overlayImage;
            view.overlayImage = new QImage(value);
            view.overlayEnabled = true;
            view.overlayVisible = true;
        } else if (name == QLatin1String("overlayAt")) {
            const auto at = pairOf(value, QLatin1Char(','));
            view.overlayRect = QRect(at.first, at.second, 0, 0);
        } else if (name == QLatin1String("centerBase")) {
            view.setCenterBase(value == QLatin1String("1"));
        } else if (name == QLatin1String("centerCoordinate")) {
            view.setCenterCoordinate(value == QLatin1String("1"));
        } else if (name == QLatin1String("cross")) {
            if (value == QLatin1String("1")) {
                QObject::connect(&view, &KLImage::directlyPainted,
                                 [](QPainter &painter, int, int, int w, int h) {
                                     painter.setPen(QColor(255, 0, 0));
                                     painter.drawLine(0, 0, w - 1, h - 1);
                                     painter.drawLine(0, h - 1, w - 1, 0);
                                 });
            }
        } else if (name != QLatin1String("format")) {
            return false;
        }
    }
    return true;
}

int usage()
{
    std::fputs("usage: klnimage_cpp_frames render PICTURE OUT.png [NAME=VALUE...]\n"
               "       klnimage_cpp_frames bench PICTURE FRAMES [NAME=VALUE...]\n"
               "       klnimage_cpp_frames tiled SIDE TILE RUNS [NAME=VALUE...]\n",
               stderr);
    return 2;
}

// Tiles copied out of a uint16 picture in memory, as the Python benchmark's
// subclass slices them out of a NumPy array.
class MemoryTiles : public KLNImageTiledSource
{
public:
    MemoryTiles(const std::vector<quint16> &samples, int side, int tile)
        : m_samples(samples), m_side(side)
    {
        setLevels({Level{QSize(side, side), QSize(tile, tile)}}, UInt16, 1);
    }
    ~MemoryTiles() override { stopReading(); }

protected:
    bool readTile(const Tile &tile, void *samples, qsizetype bytesPerLine, QString *) override
    {
        const QRect &rect = tile.rect;
        for (int y = 0; y < rect.height(); ++y)
            std::memcpy(static_cast<uchar *>(samples) + y * bytesPerLine,
                        m_samples.data() + size_t(rect.y() + y) * size_t(m_side) + size_t(rect.x()),
                        size_t(rect.width()) * sizeof(quint16));
        return true;
    }

private:
    const std::vector<quint16> &m_samples;
    const int m_side;
};

// Milliseconds from setting a new source to the first frame that asks for
// no more tiles, with the event loop running meanwhile.
double firstCompleteFrame(KLNImage &view, KLNImageTiledSource &source)
{
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    // The frames are the view's own paint events; once no tile is pending,
    // the next frame painted that asks for none is complete.
    const auto settle = [&] {
        if (!source.pendingTiles() && source.cachedBytes())
            loop.quit();
    };
    const auto check = [&] {
        if (!source.pendingTiles()) {
            view.update();
            QTimer::singleShot(0, &loop, settle);
        }
    };
    QObject::connect(&source, &KLNImageSource::regionChanged, &loop, check,
                     Qt::QueuedConnection);
    view.setSource(&source);
    view.update();
    loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    view.setSource(nullptr);
    return ms;
}

int benchTiled(const QStringList &arguments, const QStringList &settings)
{
    const int side = arguments.at(2).toInt();
    const int tile = arguments.at(3).toInt();
    const int runs = arguments.value(4).toInt();
    if (side < 1 || tile < 1 || runs < 1)
        return usage();
    std::vector<quint16> samples(size_t(side) * size_t(side));
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            samples[size_t(y) * size_t(side) + size_t(x)] = quint16(x * 7 + y * 3);
    }
    KLNImage view;
    if (!configure(view, settings))
        return usage();
    view.show();
    QElapsedTimer waiting;
    waiting.start();
    while (!(view.windowHandle() && view.windowHandle()->isExposed()) && waiting.elapsed() < 5000)
        QCoreApplication::processEvents();
    for (int run = 0; run < runs; ++run) {
        MemoryTiles source(samples, side, tile);
        QTextStream(stdout) << firstCompleteFrame(view, source) << '\n';
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4)
        return usage();
    const QString mode = arguments.at(1);
    if (mode == QLatin1String("tiled"))
        return arguments.size() < 5 ? usage() : benchTiled(arguments, arguments.mid(5));
    const QStringList settings = arguments.mid(4);
    QString format;
    for (const QString &setting : settings) {
        if (setting.startsWith(QLatin1String("format=")))
            format = setting.mid(7);
    }

    KLNImage view;
    const QImage picture = loadPicture(arguments.at(2), format);
    if (picture.isNull() || !configure(view, settings))
        return usage();
    delete view.image;
    view.image = new QImage(picture);

    if (mode == QLatin1String("render")) {
        return view.grab().toImage().save(arguments.at(3)) ? 0 : 1;
    }
    if (mode == QLatin1String("bench")) {
        const int frames = arguments.at(3).toInt();
        view.show();
        // repaint() paints nothing before the window is exposed.
        QElapsedTimer waiting;
        waiting.start();
        while (!(view.windowHandle() && view.windowHandle()->isExposed()) && waiting.elapsed() < 5000)
            app.processEvents();
        for (int i = 0; i < 10; ++i)
            view.repaint();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < frames; ++i)
            view.repaint();
        QTextStream(stdout) << double(timer.nsecsElapsed()) / 1e6 / frames << '\n';
        return 0;
    }
    return usage();
}
