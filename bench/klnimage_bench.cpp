// SPDX-License-Identifier: BSD-3-Clause
// Frame cost of KLNImage against the usual ways of showing the same view:
// QGraphicsView with a pixmap item, one QPainter::drawImage in a plain widget,
// a QLabel with a pre-scaled pixmap, and the memory floors (one fill of the
// widget, one copy of the crop). Contenders of a case are timed round-robin in
// one process, so that a busy machine slows all of them alike; the table holds
// medians. Usage: klnimage-bench [--quick] [--floor] [--sources] [--composite]
// [--screens] [--sampling] [--zoomed-out] [--out FILE]; --floor runs the 1:1
// and 3:2 table alone, --zoomed-out the 1:2 and 1:4 table of every picture
// kind alone, --sources the scientific source tables alone, --sampling the
// reductions' table of them alone, --composite the table of a four-channel
// composite alone, --screens the table of device pixel ratios alone.

#include "klnimage.h"
#include "klnimagechannelssource.h"
#include "klnimagesource.h"
#include "klnimage_p.h"
#include "klnimageframe_p.h"
#include "klnimagegeometry_p.h"
#include "klnimagethreads_p.h"

#include "benchsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace Geometry = KLNImageGeometry;

namespace {

using BenchSupport::median;
using BenchSupport::resetPeak;
using BenchSupport::statusKilobytes;

// Opaque and Transparent are both stored as Format_ARGB32 and differ in their alpha bytes alone,
// so comparing them shows what blending costs; Rgb32 is a different image format, whose alpha byte
// is 255 throughout.
enum class PictureKind { Opaque, Rgb32, Transparent };

// The switch has no default, so a compiler that checks switches can warn when a kind is added
// without a name. The return after it is reached only by a value outside the enum.
const char *kindName(PictureKind kind)
{
    switch (kind) {
    case PictureKind::Opaque:
        return "ARGB32 opaque";
    case PictureKind::Rgb32:
        return "RGB32";
    case PictureKind::Transparent:
        return "ARGB32 transparent";
    }
    return "";
}

// A zoom as a ratio of frame pixels to picture pixels, in / out: {3, 2} draws three frame pixels
// for two picture pixels, {1, 4} one frame pixel for four.
struct Zoom
{
    int in;
    int out;
};

// Ordered from the furthest out to the furthest in; cases() keeps this order, so it is also the
// order of the table rows.
const Zoom allZooms[] = {{1, 4}, {1, 2}, {1, 1}, {3, 2}, {2, 1}, {4, 1}, {8, 1}, {16, 1}};

QString zoomName(Zoom z)
{
    return QStringLiteral("%1:%2").arg(z.in).arg(z.out);
}

// The crop origin of every case: inside each picture, so that the 4000² and
// 16000² pictures show the same view wherever both are larger than it.
constexpr int viewOrigin = 100;

// One view to be timed: widget size, picture and zoom. The contenders take their geometry from
// here, so that they show the same region. widget has no usable default (a default QSize is
// invalid) and must be set before geometry() is called.
struct Case
{
    QSize widget;
    int side = 4000;
    int sideY = 0; // the picture's height where it is not square
    PictureKind kind = PictureKind::Opaque;
    Zoom zoom{1, 1};
    bool grid = false;
    bool overlay = false;

    int height() const { return sideY > 0 ? sideY : side; }
    // The crop and frame sizes come from the library's own geometry function rather than from a
    // second calculation here, so the rival contenders draw the region and the size that
    // KLNImage's rules give.
    Geometry::FrameGeometry geometry() const
    {
        return Geometry::frameGeometry(widget.width(), widget.height(), side, height(),
                                       viewOrigin, viewOrigin, zoom.in, zoom.out);
    }
    // The visible region in picture pixels; frameRect() is the same region in widget pixels.
    // DirectWidget draws one onto the other.
    QRect cropRect() const
    {
        const Geometry::FrameGeometry g = geometry();
        return QRect(viewOrigin, viewOrigin, g.cropWidth, g.cropHeight);
    }
    // The frame is centred where it is smaller than the widget, with the offset worked out by the
    // library's rule for each axis.
    QRect frameRect() const
    {
        const Geometry::FrameGeometry g = geometry();
        return QRect(int(Geometry::centredOffset(widget.width(), g.frameWidth)),
                     int(Geometry::centredOffset(widget.height(), g.frameHeight)), g.frameWidth,
                     g.frameHeight);
    }
};

QString sizeName(QSize s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// Pictures are made once and shared (implicitly) by every contender.
const QImage &picture(int side, int sideY, PictureKind kind)
{
    // Kept for the life of the process. References into a std::map stay valid when further entries
    // are inserted, so callers may hold the returned reference while other pictures are made.
    static std::map<std::tuple<int, int, int>, QImage> pictures;
    const auto key = std::make_tuple(side, sideY, int(kind));
    auto it = pictures.find(key);
    if (it != pictures.end())
        return it->second;
    const int height = sideY > 0 ? sideY : side;
    QImage image(side, height,
                 kind == PictureKind::Rgb32 ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            int alpha = 255;
            // Blocks of 16 x 16 pixels: where the block's column plus row divides by 4 it is fully
            // transparent, elsewhere stripes 8 pixels wide alternate between alpha 128 and 255. In
            // row 0, x = 0 gives 0, x = 16 gives 128 (16 >> 3 is even) and x = 24 gives 255. All
            // three cases of a blend thus occur, in short runs.
            if (kind == PictureKind::Transparent)
                alpha = ((x >> 4) + (y >> 4)) % 4 == 0 ? 0 : (((x >> 3) & 1) ? 255 : 128);
            line[x] = qRgba((x * 7) & 255, (y * 5) & 255, (x ^ y) & 255, alpha);
        }
    }
    return pictures.emplace(key, std::move(image)).first->second;
}

const QImage &picture(const Case &c)
{
    return picture(c.side, c.sideY, c.kind);
}

const QImage &overlayPicture()
{
    // Diagonal bands 8 pixels wide alternate between clear and alpha 160: x + y from 0 to 7 gives
    // alpha 0, from 8 to 15 gives 160. setPixel is slow, but this runs once, on the first call,
    // and outside the timed rounds.
    static const QImage overlay = [] {
        QImage image(600, 400, QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgba(255, x & 255, 0, ((x + y) / 8) % 2 ? 160 : 0));
        return image;
    }();
    return overlay;
}

// In picture pixels, at (140, 130). The offset from the view's origin is small enough to stay
// visible at the deepest zoom: at 16:1 the overlay starts 640 pixels right and 480 down in the
// frame, still inside a 1920x1080 widget.
QPoint overlayAnchor()
{
    return QPoint(viewOrigin + 40, viewOrigin + 30);
}

// Grid settings of the grid case: gap 1 and a mark line every 5.
constexpr double gridGap = 1.0;
constexpr int gridMarkEvery = 5;
// The fine lines are translucent and so must be blended with the picture, while the mark lines are
// opaque; the grid case therefore times both ways of drawing a line.
const QColor gridLineColor(0, 0, 0, 96);
const QColor gridMarkLineColor(Qt::black);

// Draws in frame pixels from (0, 0), so the caller must first move the painter to the frame's top
// left corner, without any zoom scale on it. Both callers, GraphicsView and DirectWidget, do so.
void drawGridLines(QPainter &painter, const Case &c)
{
    const Geometry::FrameGeometry g = c.geometry();
    const auto lineSet = [&](double gap, const QColor &color) {
        painter.setPen(color);
        const double spacing = Geometry::gridSpacing(gap, c.zoom.in, c.zoom.out);
        // Vertical lines first, then horizontal ones. Both use the same first line because the
        // view's origin is viewOrigin on both axes; an origin that differed per axis would need
        // one call for each.
        Geometry::forEachGridLine(
            Geometry::firstGridLine(viewOrigin, gap, c.zoom.in, c.zoom.out), spacing,
            g.frameWidth, [&](int x) { painter.drawLine(x, 0, x, g.frameHeight); });
        Geometry::forEachGridLine(
            Geometry::firstGridLine(viewOrigin, gap, c.zoom.in, c.zoom.out), spacing,
            g.frameHeight, [&](int y) { painter.drawLine(0, y, g.frameWidth, y); });
    };
    lineSet(gridGap, gridLineColor);
    // Drawn second, so that the mark lines end up on top where they share a position with a fine
    // line, which is every fifth one.
    lineSet(gridGap * gridMarkEvery, gridMarkLineColor);
}

// Lets pending show, resize and paint events run before anything is timed. Handling one event can
// post another, hence several passes instead of one.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// --- Memory figures --------------------------------------------------------

long minorFaults()
{
    // Page faults served without disk access, counted for the whole process since it started. Only
    // the difference between two calls says something about a frame.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

long peakKilobytes()
{
    // With the mark reset, getrusage's ru_maxrss reports the new high-water mark.
    rusage usage {};
    // On Linux ru_maxrss is in kilobytes, the same unit as statusKilobytes(), so measureOnce() can
    // subtract one from the other.
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// --- Contenders ------------------------------------------------------------

struct Contender
{
    // The label is read back by pointerTable() alone; the other tables address a contender by its
    // position in the vector, so the order of the entries matters more than their names.
    QString name;
    // One timed unit of work: usually a single repaint, in pointerTable() a whole batch of events.
    // It runs on the GUI thread and must finish its work before it returns, as the clock stops
    // then.
    std::function<void()> run;
    // This vector and the two below grow by one entry per measured round, in step with one
    // another; the warm-up calls add nothing.
    std::vector<double> nanoseconds;
    std::vector<double> faults;
    std::vector<double> peakKb;
};

// The medians of one contender. Each field is the median of its own column, so the three need not
// come from the same round.
struct Figures
{
    double ms = 0.0;
    double faults = 0.0;
    double peakMb = 0.0;
};

// Set once in main() by trying resetPeak(). While it is false, peaks are recorded as 0 and the
// report's introduction says that they are not available.
bool peakResettable = false;

void measureOnce(Contender &c)
{
    if (peakResettable)
        resetPeak();
    // The readings before the frame are taken in this order on purpose: reading /proc allocates
    // and may fault, so it comes before the fault count is taken, and both come before the timer
    // starts. After the run the timer is read first for the same reason.
    const long rssBefore = statusKilobytes("VmRSS");
    const long faultsBefore = minorFaults();
    QElapsedTimer timer;
    timer.start();
    c.run();
    const qint64 elapsed = timer.nsecsElapsed();
    c.faults.push_back(double(minorFaults() - faultsBefore));
    c.nanoseconds.push_back(double(elapsed));
    // The peak is told as growth over the resident size before the run. A mark that reads below
    // that size counts as no growth instead of a negative figure.
    c.peakKb.push_back(peakResettable ? double(std::max(0L, peakKilobytes() - rssBefore)) : 0.0);
}

// The budget is shared by all contenders of a case, not granted to each. minReps overrides it for
// slow cases, maxReps cuts fast ones short.
struct Settings
{
    bool quick = false;
    double caseBudgetSeconds = 1.2;
    int minReps = 9;
    int maxReps = 151;
};

// Written by main() while it reads the arguments, before any table runs, and only read afterwards.
Settings settings;

// Times every contender round-robin: one warm-up call each, then as many
// rounds as the case budget allows (within the repetition bounds).
std::vector<Figures> runRoundRobin(std::vector<Contender> &contenders)
{
    QElapsedTimer warm;
    warm.start();
    for (Contender &c : contenders)
        c.run();
    // A second warm-up call for each contender, with the event queue drained after it. Two calls
    // also bring the contenders that toggle between two states back to the state they started in.
    for (Contender &c : contenders) {
        c.run();
        settle();
    }
    // The clock covers two warm-up passes, so dividing nanoseconds by 2e9 gives the seconds of one
    // round. If both take 40 ms, a round is 0.02 s and the 1.2 s budget allows 60 rounds; a round
    // of 0.5 s would allow 2, raised to minReps. The lower bound of a microsecond keeps the
    // division finite and its result within an int.
    const double roundSeconds = std::max(1e-6, warm.nsecsElapsed() / 2e9);
    const int reps = std::clamp(int(settings.caseBudgetSeconds / roundSeconds), settings.minReps,
                                settings.maxReps);
    // One sample of each contender per round, never a run of samples of one: a slow spell of the
    // machine then falls on all of them.
    for (int rep = 0; rep < reps; ++rep) {
        for (Contender &c : contenders)
            measureOnce(c);
    }
    std::vector<Figures> figures;
    // The results keep the order of contenders. The tables read them by index, so inserting a
    // contender anywhere but at the end shifts the columns they print.
    for (Contender &c : contenders)
        figures.push_back({median(c.nanoseconds) / 1e6, median(c.faults), median(c.peakKb) / 1024.0});
    return figures;
}

// How a KLNImage of a case builds its frames: by the route it picks (no
// receiver: straight into the backing store), by the plain QPainter calls,
// or with a directlyPainted receiver (the pass fills the frame pixmap).
enum class Route { Picked, Plain, Receiver };

// A shown KLNImage with the case's view; the widget owns its pictures.
std::unique_ptr<KLNImage> makeKLNImage(const Case &c, bool grid, Route route = Route::Picked)
{
    auto w = std::make_unique<KLNImage>();
    // The route is chosen before the widget is first shown, so that its frames are built the same
    // way from the first one on.
    KLNImagePrivate::forcePlainRoute(*w, route == Route::Plain);
    // The empty receiver draws nothing; being connected is what makes the widget take this route.
    // What the table shows as the receiver's cost is therefore the route's, not that of any
    // drawing in the slot.
    if (route == Route::Receiver)
        QObject::connect(w.get(), &KLImage::directlyPainted, [](QPainter &, int, int, int, int) {});
    // image is an owning raw pointer, so the one the widget holds is deleted before it is
    // replaced. The new QImage shares its pixels with the picture in the cache: a 16000² picture
    // is not copied for each widget.
    delete w->image;
    w->image = new QImage(picture(c));
    w->originX = viewOrigin;
    w->originY = viewOrigin;
    w->setZoomIn(c.zoom.in);
    w->setZoomOut(c.zoom.out);
    if (grid) {
        w->setGridGapX(gridGap);
        w->setGridGapY(gridGap);
        w->setGridMark(gridMarkEvery);
        w->setGridColor(gridLineColor);
        w->setGridMarkColor(gridMarkLineColor);
        w->setGrid(true);
    }
    if (c.overlay) {
        w->overlayImage = new QImage(overlayPicture());
        // The overlay is placed in picture coordinates, as GraphicsView places it in its scene, so
        // the zoom scales and moves it along with the picture.
        w->overlayRect = QRect(overlayAnchor(), overlayPicture().size());
        w->overlayEnabled = true;
        w->overlayVisible = true;
    }
    // Sized before it is shown, so the first frame already has the size of the case and no later
    // resize falls into the timing.
    w->resize(c.widget);
    w->show();
    return w;
}

// QGraphicsView showing the same image region at the same scale, without
// frame or scroll bars; the grid goes in drawForeground in frame pixels.
class GraphicsView : public QGraphicsView
{
public:
    explicit GraphicsView(const Case &c)
        : m_case(c)
    {
        // Without a frame and scroll bars the viewport is as large as the widget, and both sides
        // of the comparison fill the same number of pixels.
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setScene(&m_scene);
        // The conversion to a pixmap happens here, once. The timed repaints draw a pixmap that is
        // ready and do not pay for it.
        auto *item = m_scene.addPixmap(QPixmap::fromImage(picture(c)));
        // Nearest-pixel scaling, as the other contenders use; smooth scaling would time a
        // different and dearer picture.
        item->setTransformationMode(Qt::FastTransformation);
        if (c.overlay) {
            auto *overlay = m_scene.addPixmap(QPixmap::fromImage(overlayPicture()));
            overlay->setTransformationMode(Qt::FastTransformation);
            overlay->setPos(overlayAnchor());
        }
        // One operand is cast so that the division is not done in integers: 3:2 must give 1.5, and
        // 1:2 must not become 0.
        const double scale = double(c.zoom.in) / c.zoom.out;
        setTransform(QTransform::fromScale(scale, scale));
        // Restricting the scene to the crop makes the view show just that region, centred if it is
        // smaller than the viewport, with nothing to scroll.
        setSceneRect(c.cropRect());
        resize(c.widget);
        show();
    }

protected:
    void drawForeground(QPainter *painter, const QRectF &) override
    {
        if (!m_case.grid)
            return;
        // The painter arrives in scene coordinates, where a pen one unit wide would grow with the
        // zoom. Dropping the transform gives viewport pixels, and the translation puts (0, 0) at
        // the frame's corner as drawGridLines() expects. The state is saved because the view goes
        // on using the painter.
        painter->save();
        painter->resetTransform();
        painter->translate(mapFromScene(QPointF(viewOrigin, viewOrigin)));
        drawGridLines(*painter, m_case);
        painter->restore();
    }

private:
    Case m_case;
    QGraphicsScene m_scene;
};

// One QPainter::drawImage(target, image, source) of the same region.
class DirectWidget : public QWidget
{
public:
    explicit DirectWidget(const Case &c)
        : m_case(c)
        , m_picture(picture(c))
    {
        resize(c.widget);
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Picture, then overlay, then grid: the later layers lie over the earlier ones. No render
        // hint is set, so QPainter scales with nearest pixels.
        const QRect frame = m_case.frameRect();
        painter.drawImage(frame, m_picture, m_case.cropRect());
        if (m_case.overlay) {
            const double scale = double(m_case.zoom.in) / m_case.zoom.out;
            // The overlay's place relative to the crop, here (40, 30), which the zoom then scales:
            // at 2:1 it is drawn 80 pixels right and 60 below the frame's corner. Its size is
            // scaled by the same factor.
            const QPoint at = overlayAnchor() - QPoint(viewOrigin, viewOrigin);
            painter.drawImage(QRectF(frame.left() + at.x() * scale, frame.top() + at.y() * scale,
                                     overlayPicture().width() * scale,
                                     overlayPicture().height() * scale),
                              overlayPicture());
        }
        if (m_case.grid) {
            painter.translate(frame.topLeft());
            drawGridLines(painter, m_case);
        }
    }

private:
    Case m_case;
    QImage m_picture;
};

// Copies the crop out before scaling, so the cost follows the size of the view and not that of the
// picture. The aspect ratio is ignored because the frame size is already the exact target. For the
// frame tables this runs once, outside the timing; zoomChangeTable() times it as a whole.
QPixmap preScaled(const Case &c)
{
    const QRect frame = c.frameRect();
    return QPixmap::fromImage(
        picture(c)
            .copy(c.cropRect())
            .scaled(frame.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

// The label repaints a pixmap that already has its final size, which makes it the cheapest widget
// to repaint but one that must be rebuilt for any new view. It holds the picture alone, without
// overlay or grid.
std::unique_ptr<QLabel> makeLabel(const Case &c)
{
    auto label = std::make_unique<QLabel>();
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(preScaled(c));
    label->resize(c.widget);
    label->show();
    return label;
}

// The floors: one fill of a widget-sized ARGB32 buffer, one copy of the
// crop's rows out of the picture into a buffer that already exists.
struct Floors
{
    explicit Floors(const Case &c)
        : fillBuffer(c.widget, QImage::Format_ARGB32)
        , source(picture(c))
        , crop(c.cropRect())
        , copyBuffer(size_t(crop.width()) * 4 * size_t(crop.height()))
    {
        // Writing to both buffers once makes their pages resident. Otherwise the first timed fill
        // or copy would also pay for the page faults of fresh memory.
        fillBuffer.fill(0);
        std::memset(copyBuffer.data(), 0, copyBuffer.size());
    }
    void fill() { fillBuffer.fill(0xff808080u); }
    void copy()
    {
        // Pictures of all three kinds take 4 bytes a pixel, so one row size fits them. A crop of
        // 1920 x 1080 means 1080 copies of 7680 bytes, packed one after another in the target.
        const size_t rowBytes = size_t(crop.width()) * 4;
        uchar *to = copyBuffer.data();
        // QRect::bottom() is the last row inside the rectangle, hence <=. constScanLine() is used
        // because scanLine() would detach the shared picture and copy all of it. The crop must lie
        // within the picture, as nothing here checks it.
        for (int y = crop.top(); y <= crop.bottom(); ++y, to += rowBytes)
            std::memcpy(to, source.constScanLine(y) + crop.left() * 4, rowBytes);
    }

    QImage fillBuffer;
    QImage source;
    QRect crop;
    std::vector<uchar> copyBuffer;
};

// --- Report ----------------------------------------------------------------

QString ms(double value)
{
    // Keeps about three significant digits: 123.4 is printed as 123, 12.34 as 12.3 and 1.234 as
    // 1.23.
    if (value >= 100.0)
        return QString::number(value, 'f', 0);
    if (value >= 10.0)
        return QString::number(value, 'f', 1);
    return QString::number(value, 'f', 2);
}

// A denominator of 0, such as a median too short to register, gives n/a instead of infinity.
QString ratio(double a, double b)
{
    return b > 0.0 ? QString::number(a / b, 'f', 2) : QStringLiteral("n/a");
}

// Everything that line() prints is collected here too, and main() writes it to the file named by
// --out at the end of a run.
QString report;

void line(const QString &text = QString())
{
    report += text + QLatin1Char('\n');
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    // Flushed per line, so that a row appears as soon as its case is done even where stdout is a
    // pipe or a file.
    std::fflush(stdout);
}

void tableRow(const QStringList &cells)
{
    line(QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |"));
}

// A section title and a table head; the first textColumns columns are text,
// the others figures (right-aligned).
void tableHead(const QString &title, const QStringList &columns, int textColumns)
{
    // The blank line between title and head is needed: Markdown would otherwise not recognise the
    // table. A caller ends its table with an empty line() for the same reason.
    line(QStringLiteral("### ") + title);
    line();
    tableRow(columns);
    QStringList rule;
    // With textColumns 3, the first three columns get --- and the rest ---:, which aligns them to
    // the right.
    for (int i = 0; i < columns.size(); ++i)
        rule << (i < textColumns ? QStringLiteral("---") : QStringLiteral("---:"));
    line(QLatin1Char('|') + rule.join(QLatin1Char('|')) + QLatin1Char('|'));
}

// --- Case groups -----------------------------------------------------------

// All contenders on one view. Columns: KLNImage by its three routes,
// QGraphicsView, drawImage, QLabel frame, fill floor, copy floor, ratios,
// KLNImage's faults and peak by the route it picks and by the plain route.
// KLNImage by the route it picks, by the plain route and with a receiver,
// beside QGraphicsView showing the same view: the first four contenders of
// every frame table, in that order.
struct RouteContenders
{
    // grid applies to the three KLNImages; the QGraphicsView reads c.grid itself. The two must
    // agree for the comparison to hold, as they do in the callers.
    RouteContenders(const Case &c, bool grid)
        : image(makeKLNImage(c, grid))
        , plain(makeKLNImage(c, grid, Route::Plain))
        , receiver(makeKLNImage(c, grid, Route::Receiver))
        , view(c)
    {
    }

    // The lambdas hold this object's address, so it must stay in place and outlive the list it
    // returns. GraphicsView paints into its viewport, so that is what has to be repainted;
    // repainting the view itself would not redraw the scene.
    std::vector<Contender> contenders()
    {
        return {
            {QStringLiteral("KLNImage"), [this] { image->repaint(); }, {}, {}, {}},
            {QStringLiteral("plain"), [this] { plain->repaint(); }, {}, {}, {}},
            {QStringLiteral("receiver"), [this] { receiver->repaint(); }, {}, {}, {}},
            {QStringLiteral("QGraphicsView"), [this] { view.viewport()->repaint(); }, {}, {}, {}},
        };
    }

    std::unique_ptr<KLNImage> image;
    std::unique_ptr<KLNImage> plain;
    std::unique_ptr<KLNImage> receiver;
    GraphicsView view;
};

// One copy of the frame's device pixels between two buffers that exist: what
// a frame of that many device pixels cannot cost less than.
struct DeviceCopy
{
    // Each side is rounded up before multiplying, since a fractional ratio can end within a pixel:
    // 1001 at ratio 1.25 is 1251.25, so 1252 device pixels. Filling the two buffers also makes
    // their pages resident before the copy is timed.
    DeviceCopy(const Case &c, qreal ratio)
        : bytes(size_t(std::ceil(c.geometry().frameWidth * ratio))
                * size_t(std::ceil(c.geometry().frameHeight * ratio)) * 4)
        , from(bytes, 1)
        , to(bytes, 0)
    {
    }
    void copy() { std::memcpy(to.data(), from.data(), bytes); }

    // Must stay declared before the two vectors: members are initialised in the order of
    // declaration, and both vectors take their size from this one.
    size_t bytes;
    std::vector<uchar> from;
    std::vector<uchar> to;
};

void frameTable(const QString &title, const std::vector<Case> &cases)
{
    tableHead(title,
              {"widget", "picture", "zoom", "KLNImage ms", "plain route ms", "with receiver ms",
               "QGraphicsView ms", "drawImage ms", "QLabel ms", "floor ms",
               "KLNImage / QGraphicsView", "plain / QGraphicsView", "receiver / KLNImage",
               "KLNImage / floor", "KLNImage / drawImage", "faults / frame",
               "receiver faults / frame", "peak MB / frame", "plain peak MB",
               "receiver / (KLNImage + frame copy)"},
              3);
    for (const Case &c : cases) {
        // The contenders live for one pass of the loop, so the windows and pixmaps of one case are
        // gone before the next is measured.
        RouteContenders routes(c, c.grid);
        DirectWidget direct(c);
        auto label = makeLabel(c);
        Floors floors(c);
        // What a receiver's frame cannot cost less than: the frame without
        // one, plus one copy of the frame pixmap into the window.
        DeviceCopy frameCopy(c, 1.0);
        settle();
        // The indices used below follow from the order of insertion: 0 KLNImage, 1 plain, 2
        // receiver, 3 QGraphicsView, 4 drawImage, 5 QLabel, 6 fill, 7 copy, 8 frame copy.
        std::vector<Contender> contenders = routes.contenders();
        contenders.push_back({QStringLiteral("drawImage"), [&] { direct.repaint(); }, {}, {}, {}});
        contenders.push_back({QStringLiteral("QLabel"), [&] { label->repaint(); }, {}, {}, {}});
        contenders.push_back({QStringLiteral("fill"), [&] { floors.fill(); }, {}, {}, {}});
        contenders.push_back({QStringLiteral("copy"), [&] { floors.copy(); }, {}, {}, {}});
        contenders.push_back({QStringLiteral("frame copy"), [&] { frameCopy.copy(); }, {}, {}, {}});
        const std::vector<Figures> f = runRoundRobin(contenders);
        // The floor adds two medians, the fill of the widget and the copy of the crop, as an
        // estimate of the least memory traffic a frame needs.
        const double floor = f[6].ms + f[7].ms;
        const QString pictureName =
            QString::number(c.side) + QStringLiteral("² ") + QLatin1String(kindName(c.kind));
        // The cells follow the head's columns one by one. The last compares the receiver's frame
        // with its own lower bound: 3.0 ms against 2.0 ms without a receiver plus 0.8 ms for the
        // copy gives 1.07.
        tableRow({sizeName(c.widget), pictureName, zoomName(c.zoom), ms(f[0].ms), ms(f[1].ms),
                  ms(f[2].ms), ms(f[3].ms), ms(f[4].ms), ms(f[5].ms), ms(floor),
                  ratio(f[0].ms, f[3].ms), ratio(f[1].ms, f[3].ms), ratio(f[2].ms, f[0].ms),
                  ratio(f[0].ms, floor), ratio(f[0].ms, f[4].ms),
                  QString::number(f[0].faults, 'f', 0), QString::number(f[2].faults, 'f', 0),
                  QString::number(f[0].peakMb, 'f', 1), QString::number(f[1].peakMb, 'f', 1),
                  ratio(f[2].ms, f[0].ms + f[8].ms)});
    }
    line();
}

// The parent process prints this head and its child processes print the rows, so the cells in
// screenRows() must match these columns in number and order.
const QStringList screenColumns{"device pixel ratio", "widget", "zoom", "threads", "KLNImage ms",
                                "plain route ms", "with receiver ms", "QGraphicsView ms",
                                "memcpy ms", "KLNImage / QGraphicsView", "KLNImage / memcpy",
                                "receiver / KLNImage", "plain / KLNImage", "pool / 1 thread"};

// The rows of the screens table at this process's device pixel ratio (the
// screen's, set by QT_SCALE_FACTOR): KLNImage on the frame threads and on one
// thread (a second widget held to one band), timed round-robin with the rest.
void screenRows(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        RouteContenders routes(c, false);
        auto single = makeKLNImage(c, false);
        // Held to one band, this widget builds its whole frame on one thread. It is a widget of
        // its own so that both ways can be timed in the same rounds.
        KLNImagePrivate::forceBands(*single, 1);
        // Taken from the shown widget and not from the environment, so the copied buffer and the
        // printed ratio fit what was really painted.
        const qreal devicePixels = routes.image->devicePixelRatioF();
        DeviceCopy floor(c, devicePixels);
        settle();
        std::vector<Contender> contenders = routes.contenders();
        contenders.push_back({QStringLiteral("memcpy"), [&] { floor.copy(); }, {}, {}, {}});
        contenders.push_back({QStringLiteral("1 thread"), [&] { single->repaint(); }, {}, {}, {}});
        const std::vector<Figures> f = runRoundRobin(contenders);
        // The threads the frame is built on: below the banded size one.
        const Geometry::FrameGeometry g = c.geometry();
        // The band count is asked for with the frame's size in device pixels, as that is what is
        // filled. The number printed is the smaller of the bands and the threads there are: four
        // bands on two threads are told as two.
        const int rows = int(std::ceil(g.frameHeight * devicePixels));
        const int bands = KLNImageThreads::bandsFor(
            qint64(std::ceil(g.frameWidth * devicePixels)) * rows, rows);
        const int threads = qMin(bands, KLNImageThreads::frameThreads());
        // Two rows come from one set of timings: the pooled frame (f[0]) first, then the one on a
        // single thread (f[5]). The last column is the frame over f[5], so it reads 1.00 in the
        // second row, while the receiver is set against the pooled frame in both.
        for (int pool = 1; pool >= 0; --pool) {
            const double frame = pool ? f[0].ms : f[5].ms;
            tableRow({QString::number(devicePixels), sizeName(c.widget), zoomName(c.zoom),
                      pool ? QStringLiteral("pool (%1)").arg(threads) : QStringLiteral("1"),
                      ms(frame), ms(f[1].ms), ms(f[2].ms), ms(f[3].ms), ms(f[4].ms),
                      ratio(frame, f[3].ms), ratio(frame, f[4].ms), ratio(f[2].ms, f[0].ms),
                      ratio(f[1].ms, frame), ratio(frame, f[5].ms)});
        }
    }
}

// The screens table: the same views at device pixel ratios 1, 1.25 and 2,
// each ratio timed in a process of its own (Qt takes the ratio from the
// screen when it starts), its contenders round-robin as everywhere.
void screensTable(const QString &program)
{
    tableHead(QStringLiteral("Device pixel ratios and frame threads (4000² ARGB32 opaque, grid "
                             "off; logical widget size)"),
              screenColumns, 4);
    for (const char *factor : {"1", "1.25", "2"}) {
        QProcess child;
        // The child inherits this process's environment, including a platform that main() has put
        // there, with just the scale factor changed.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QLatin1String(factor));
        child.setProcessEnvironment(environment);
        // Its warnings go straight to this process's stderr, while its stdout is captured for the
        // rows.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Of the command line only --quick is passed on. --screen-rows makes main() print the rows
        // and return before it writes any heading.
        QStringList arguments{QStringLiteral("--screen-rows")};
        if (settings.quick)
            arguments << QStringLiteral("--quick");
        child.start(program, arguments);
        // Waits without a time limit, as a full run may take longer than the default 30 seconds.
        // Nothing else is timed meanwhile, so parent and child do not compete for the processor.
        child.waitForFinished(-1);
        // Only table rows start with a bar; other lines are dropped. Going through line() also
        // puts the rows into the parent's report. A child that does not start simply adds no rows.
        for (const QByteArray &row : child.readAllStandardOutput().split('\n'))
            if (row.startsWith('|'))
                line(QString::fromUtf8(row));
    }
    line();
}

// The widget sizes are logical: 1536x864 covers 1920x1080 device pixels at ratio 1.25 and
// 3072x1728 at ratio 2. The picture is the Case default, 4000² opaque.
std::vector<Case> screenCases(qreal devicePixelRatio)
{
    std::vector<Case> list;
    const auto add = [&](QSize widget, Zoom zoom) {
        Case c;
        c.widget = widget;
        c.zoom = zoom;
        list.push_back(c);
    };
    for (Zoom zoom : {Zoom{1, 2}, Zoom{1, 1}, Zoom{2, 1}, Zoom{4, 1}, Zoom{8, 1}})
        add(QSize(1536, 864), zoom);
    // 4K and 8K views, where the frame threads count most.
    if (devicePixelRatio == 1.0) {
        // Chosen to stay inside the 4000² picture: 3840 columns at 1:1 from origin 100 end at
        // 3940, and 7680 at 4:1 need only 1920 of them. They are left out at higher ratios, where
        // the same logical sizes would cover far more device pixels.
        for (Zoom zoom : {Zoom{1, 1}, Zoom{2, 1}, Zoom{8, 1}})
            add(QSize(3840, 2160), zoom);
        add(QSize(7680, 4320), Zoom{4, 1});
    }
    return list;
}

// Large pictures zoomed out, from 1:2 to the ratio at which the picture fits
// the widget: KLNImage by its three routes and QGraphicsView, with the
// memory each KLNImage route takes per frame.
void bigPictureTable(const std::vector<Case> &cases)
{
    tableHead(QStringLiteral("Large pictures zoomed out (ARGB32 opaque, 1920x1080)"),
              {"picture", "zoom", "KLNImage ms", "plain route ms", "with receiver ms",
               "QGraphicsView ms", "KLNImage / QGraphicsView", "plain / QGraphicsView",
               "receiver / QGraphicsView", "receiver / KLNImage", "receiver faults / frame",
               "peak MB / frame", "receiver peak MB", "plain peak MB"},
              2);
    for (const Case &c : cases) {
        // Nothing but the routes is compared here, so f has four entries in the order that
        // contenders() gives.
        RouteContenders routes(c, false);
        settle();
        std::vector<Contender> contenders = routes.contenders();
        const std::vector<Figures> f = runRoundRobin(contenders);
        const QString pictureName = c.sideY > 0
            ? QStringLiteral("%1 x %2").arg(c.side).arg(c.sideY)
            : QString::number(c.side) + QStringLiteral("²");
        tableRow({pictureName, zoomName(c.zoom), ms(f[0].ms), ms(f[1].ms), ms(f[2].ms),
                  ms(f[3].ms), ratio(f[0].ms, f[3].ms), ratio(f[1].ms, f[3].ms),
                  ratio(f[2].ms, f[3].ms), ratio(f[2].ms, f[0].ms),
                  QString::number(f[2].faults, 'f', 0), QString::number(f[0].peakMb, 'f', 1),
                  QString::number(f[2].peakMb, 'f', 1), QString::number(f[1].peakMb, 'f', 1)});
    }
    line();
}

// The zoom-out ratios from 1:2 to the one at which a side x sideY picture
// fits widget, with the given steps in between.
std::vector<Case> zoomOutCases(QSize widget, int side, int sideY, std::vector<int> steps)
{
    // Divides rounding up on each axis and takes the larger result, since both sides must fit. For
    // 4000 x 4000 in 1920x1080 the width needs 3 and the height 4, so the ratio is 1:4; for 30000
    // x 20000 it is 16 against 19, so 1:19.
    const int fit = int(std::max((side + widget.width() - 1) / widget.width(),
                                 (sideY + widget.height() - 1) / widget.height()));
    steps.push_back(fit);
    std::vector<Case> list;
    for (int out : steps) {
        // Steps beyond the fit are skipped, and so is the fit if it was among the steps. With 2,
        // 4, 8, 16 and a fit of 4 the list is 1:2 and 1:4. A repeat is looked for in the last case
        // alone, so the steps must come in ascending order.
        if (out > fit || (!list.empty() && list.back().zoom.out == out))
            continue;
        Case c;
        c.widget = widget;
        c.side = side;
        c.sideY = sideY;
        c.zoom = {1, out};
        list.push_back(c);
    }
    return list;
}

// The grid's own cost: the same KLNImage with and without the grid, and the
// other contenders drawing the same lines with QPainter::drawLine.
void gridTable(const std::vector<Case> &cases)
{
    tableHead(QStringLiteral("Grid at 8:1, gap 1, mark every 5 (4000² ARGB32 opaque)"),
              {"widget", "KLNImage grid ms", "KLNImage no grid ms", "grid adds",
               "QGraphicsView grid ms", "drawImage grid ms", "KLNImage / QGraphicsView",
               "grid with receiver ms", "receiver / without"},
              1);
    for (const Case &c : cases) {
        // The KLNImages get the grid as an argument, but view and direct below read c.grid. The
        // cases handed in must therefore have grid set, or those two would draw no lines.
        auto withGrid = makeKLNImage(c, true);
        auto without = makeKLNImage(c, false);
        auto receiver = makeKLNImage(c, true, Route::Receiver);
        GraphicsView view(c);
        DirectWidget direct(c);
        settle();
        std::vector<Contender> contenders{
            {QStringLiteral("grid"), [&] { withGrid->repaint(); }, {}, {}, {}},
            {QStringLiteral("no grid"), [&] { without->repaint(); }, {}, {}, {}},
            {QStringLiteral("QGraphicsView"), [&] { view.viewport()->repaint(); }, {}, {}, {}},
            {QStringLiteral("drawImage"), [&] { direct.repaint(); }, {}, {}, {}},
            {QStringLiteral("receiver"), [&] { receiver->repaint(); }, {}, {}, {}},
        };
        const std::vector<Figures> f = runRoundRobin(contenders);
        // The grid's cost as a share of the frame without it: 1.10 ms against 1.00 ms is told as
        // 10.0%. It may come out negative when the difference is smaller than the noise.
        tableRow({sizeName(c.widget), ms(f[0].ms), ms(f[1].ms),
                  QString::number((f[0].ms / f[1].ms - 1.0) * 100.0, 'f', 1) + QLatin1Char('%'),
                  ms(f[2].ms), ms(f[3].ms), ratio(f[0].ms, f[2].ms), ms(f[4].ms),
                  ratio(f[4].ms, f[0].ms)});
    }
    line();
}

// The same view of a 4000² and a 16000² picture, interleaved.
void sizeTable(const std::vector<Case> &cases)
{
    tableHead(QStringLiteral("Picture size independence: 16000² against 4000² (ARGB32 opaque)"),
              {"widget", "zoom", "KLNImage 4000² ms", "KLNImage 16000² ms", "16000² / 4000²",
               "QGraphicsView 16000² ms", "drawImage 16000² ms", "faults / frame 16000²",
               "16000² with receiver ms", "receiver / without"},
              2);
    for (const Case &big : cases) {
        Case small = big;
        small.side = 4000;
        // The ratio means something only where the small picture fills the view as well. A width
        // of 1920 at 1:2 reaches 100 + 3840 = 3940 and counts; at 1:4 it reaches 7780, past the
        // 4000 there are, and the cell says n/a. Multiplying before dividing keeps 3:2 exact
        // enough.
        const bool sameView = viewOrigin + qint64(big.widget.width()) * big.zoom.out / big.zoom.in <= 4000
            && viewOrigin + qint64(big.widget.height()) * big.zoom.out / big.zoom.in <= 4000;
        auto smallImage = makeKLNImage(small, false);
        auto bigImage = makeKLNImage(big, false);
        auto bigReceiver = makeKLNImage(big, false, Route::Receiver);
        GraphicsView view(big);
        DirectWidget direct(big);
        settle();
        std::vector<Contender> contenders{
            {QStringLiteral("4000"), [&] { smallImage->repaint(); }, {}, {}, {}},
            {QStringLiteral("16000"), [&] { bigImage->repaint(); }, {}, {}, {}},
            {QStringLiteral("QGraphicsView"), [&] { view.viewport()->repaint(); }, {}, {}, {}},
            {QStringLiteral("drawImage"), [&] { direct.repaint(); }, {}, {}, {}},
            {QStringLiteral("receiver"), [&] { bigReceiver->repaint(); }, {}, {}, {}},
        };
        const std::vector<Figures> f = runRoundRobin(contenders);
        tableRow({sizeName(big.widget), zoomName(big.zoom), ms(f[0].ms), ms(f[1].ms),
                  sameView ? ratio(f[1].ms, f[0].ms) : QStringLiteral("n/a (view larger than 4000²)"),
                  ms(f[2].ms), ms(f[3].ms), QString::number(f[1].faults, 'f', 0), ms(f[4].ms),
                  ratio(f[4].ms, f[1].ms)});
    }
    line();
}

// A zoom change: KLNImage only sets the zoom and repaints; a QLabel copies
// the new region, scales it, makes a pixmap and repaints.
void zoomChangeTable(const std::vector<Case> &cases)
{
    tableHead(QStringLiteral("Zoom change to the given zoom (from 1:1, or from 2:1 for 1:1), "
                             "4000² ARGB32 opaque"),
              {"widget", "zoom", "KLNImage setZoom + repaint ms", "QLabel copy + scale + set ms",
               "QLabel / KLNImage", "with receiver ms", "receiver / without"},
              2);
    for (const Case &c : cases) {
        Case from = c;
        // The starting zoom must differ from the one under test, or setting it would change
        // nothing and the toggle would time a plain repaint.
        from.zoom = (c.zoom.in == 1 && c.zoom.out == 1) ? Zoom{2, 1} : Zoom{1, 1};
        auto image = makeKLNImage(c, false);
        auto receiver = makeKLNImage(c, false, Route::Receiver);
        auto label = makeLabel(c);
        settle();
        // One flag per contender, since each widget changes state on its own calls only.
        bool atCase = true;
        bool receiverAtCase = true;
        bool labelAtCase = true;
        // Each call switches to the other of the two zooms, so every sample is a real change. The
        // samples alternate between leaving the case's zoom and coming back to it, and the median
        // is taken over both directions.
        const auto toggle = [&](KLNImage &w, bool &at) {
            const Zoom z = at ? from.zoom : c.zoom;
            at = !at;
            w.setZoomIn(z.in);
            w.setZoomOut(z.out);
            w.repaint();
        };
        const auto toggleLabel = [&] {
            const Case &to = labelAtCase ? from : c;
            labelAtCase = !labelAtCase;
            // Builds the pixmap anew inside the timed call: this copy, scaling and conversion are
            // the price a label pays for a zoom change.
            label->setPixmap(preScaled(to));
            label->repaint();
        };
        std::vector<Contender> contenders{
            {QStringLiteral("KLNImage"), [&] { toggle(*image, atCase); }, {}, {}, {}},
            {QStringLiteral("QLabel"), toggleLabel, {}, {}, {}},
            {QStringLiteral("receiver"), [&] { toggle(*receiver, receiverAtCase); }, {}, {}, {}},
        };
        const std::vector<Figures> f = runRoundRobin(contenders);
        tableRow({sizeName(c.widget), zoomName(c.zoom), ms(f[0].ms), ms(f[1].ms),
                  ratio(f[1].ms, f[0].ms), ms(f[2].ms), ratio(f[2].ms, f[0].ms)});
    }
    line();
}

// Makes the two protected handlers callable from outside, so that their cost can be timed without
// the event dispatch around them.
class PointerImage : public KLNImage
{
public:
    using KLNImage::mouseMoveEvent;
    using KLNImage::mousePressEvent;
};

// Press and move with coordinationTransfer on and a receiver connected,
// through QApplication's dispatch and through the handler alone.
void pointerTable()
{
    PointerImage w;
    w.setCoordinationTransfer(true);
    // A fractional zoom and an origin that is not zero make the mapping do its full arithmetic; at
    // 1:1 from 0 it would be trivial.
    w.setZoomIn(3);
    w.setZoomOut(2);
    w.originX = 17;
    w.originY = 9;
    w.resize(800, 600);
    w.show();
    settle();
    w.repaint();
    // volatile keeps the compiler from dropping the receivers' work. The sums are written out
    // because compound assignment to a volatile is deprecated since C++20.
    volatile long sink = 0;
    QObject::connect(&w, &KLNImage::mouseMoved, [&](Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) {
        sink = sink + x + y + long(w.realPosX());
    });
    QObject::connect(&w, &KLNImage::mousePressed, [&](Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) {
        sink = sink + x - y;
    });
    // Held by pointer: Qt 6's events cannot be copied or moved.
    std::vector<std::unique_ptr<QMouseEvent>> moves;
    std::vector<std::unique_ptr<QMouseEvent>> presses;
    // 64 positions spread over the widget, from (13, 7) to (706, 574), all inside its 800x600. The
    // events are built beforehand and reused, so their construction is not part of the time.
    for (int i = 0; i < 64; ++i) {
        const QPointF at(13 + i * 11, 7 + i * 9);
        moves.push_back(std::make_unique<QMouseEvent>(QEvent::MouseMove, at, at, Qt::NoButton,
                                                      Qt::NoButton, Qt::NoModifier));
        presses.push_back(std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, at,
                                                        Qt::LeftButton, Qt::LeftButton,
                                                        Qt::NoModifier));
    }
    // One event is far too short for the timer, so a call delivers a whole batch and the table
    // divides by it. Both sizes are multiples of 64, so each batch starts at position 0 and goes
    // through all positions equally often.
    const int batch = settings.quick ? 4096 : 16384;
    size_t next = 0;
    // The returned closure outlives this call, so deliver is captured by value; batch and next are
    // locals of pointerTable() and may be held by reference. next is shared by all four
    // contenders.
    const auto batchOf = [&](auto deliver) {
        return [&, deliver] {
            for (int i = 0; i < batch; ++i, ++next)
                deliver(next % 64);
        };
    };
    std::vector<Contender> contenders{
        {QStringLiteral("move, dispatched"),
         batchOf([&](size_t i) { QCoreApplication::sendEvent(&w, moves[i].get()); }), {}, {}, {}},
        {QStringLiteral("press, dispatched"),
         batchOf([&](size_t i) { QCoreApplication::sendEvent(&w, presses[i].get()); }), {}, {}, {}},
        {QStringLiteral("move, handler"), batchOf([&](size_t i) { w.mouseMoveEvent(moves[i].get()); }),
         {}, {}, {}},
        {QStringLiteral("press, handler"),
         batchOf([&](size_t i) { w.mousePressEvent(presses[i].get()); }), {}, {}, {}},
    };
    const std::vector<Figures> f = runRoundRobin(contenders);
    tableHead(QStringLiteral("Pointer mapping (coordinationTransfer on, a receiver connected)"),
              {"event", "ns / event"}, 1);
    // Milliseconds per batch turned into nanoseconds per event: 1.6384 ms for 16384 events are 100
    // ns.
    for (size_t i = 0; i < contenders.size(); ++i)
        tableRow({contenders[i].name, QString::number(f[i].ms * 1e6 / batch, 'f', 0)});
    line();
}

// One case per zoom, in the order given. The picture is square and the grid stays off; a caller
// that wants it otherwise sets those fields itself.
std::vector<Case> cases(QSize widget, int side, PictureKind kind, bool overlay,
                        const std::vector<Zoom> &zooms)
{
    std::vector<Case> list;
    for (Zoom z : zooms) {
        Case c;
        c.widget = widget;
        c.side = side;
        c.kind = kind;
        c.zoom = z;
        c.overlay = overlay;
        list.push_back(c);
    }
    return list;
}

// --- Scientific sources ------------------------------------------------------

// Grey samples of type (UInt16: 0 to 4095, Float32: the same over 4096),
// made once per size and shared by every case.
const KLNImageBufferSource &greySource(KLNImageSource::SampleType type, int side)
{
    // Each entry keeps the samples together with the source that points to them. The source is the
    // second member of the pair, so it is destroyed before its samples.
    static std::map<std::pair<int, int>, std::pair<std::vector<uchar>,
                                                   std::unique_ptr<KLNImageBufferSource>>>
        sources;
    const auto key = std::make_pair(int(type), side);
    auto it = sources.find(key);
    if (it != sources.end())
        return *it->second.second;
    const int bytes = KLNImageSource::sampleSize(type);
    std::vector<uchar> data(size_t(side) * size_t(side) * size_t(bytes));
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // A pattern within 12 bits: x = 10, y = 3 gives 70 ^ 15 = 73.
            const quint16 v = quint16(((x * 7) ^ (y * 5)) & 4095);
            uchar *at = data.data() + (size_t(y) * size_t(side) + size_t(x)) * size_t(bytes);
            // Any type but UInt16 is written as a 4-byte float, so UInt16 and Float32 are the only
            // types that may be asked for. Dividing by 4096, a power of two, loses no precision,
            // so both types hold the same pattern.
            if (type == KLNImageSource::UInt16) {
                std::memcpy(at, &v, 2);
            } else {
                const float f = float(v) / 4096.0f;
                std::memcpy(at, &f, 4);
            }
        }
    }
    auto source = std::make_unique<KLNImageBufferSource>(
        data.data(), side, side, qsizetype(side) * bytes, type, 1);
    auto &entry = sources[key];
    // Moving a vector hands over its heap block without relocating it, so the address given to the
    // source above still points to the samples.
    entry.first = std::move(data);
    entry.second = std::move(source);
    return *entry.second;
}

// The levels of a grey source's case: step 0 and 1 alternate for a level change.
void setCaseLevels(KLNImage &w, KLNImageSource::SampleType type, int step)
{
    // The float levels are scaled like the float samples, so both types show the same picture:
    // 1000 to 3000 becomes about 0.244 to 0.732. Step 1 shifts both ends by 10 units and leaves
    // the width of the range as it was.
    const double scale = type == KLNImageSource::UInt16 ? 1.0 : 1.0 / 4096.0;
    w.setLevels((1000 + 10 * step) * scale, (3000 + 10 * step) * scale);
}

// A shown KLNImage with the case's view of a grey source, levels and viridis.
std::unique_ptr<KLNImage> makeSourceImage(const KLNImageBufferSource &source, QSize widget,
                                          Zoom zoom,
                                          KLNImage::ZoomOutSampling sampling = KLNImage::Nearest)
{
    auto w = std::make_unique<KLNImage>();
    // setSource() takes a pointer to a non-const source, while the cache hands out const ones. The
    // cache owns the source and outlives the widgets made here.
    w->setSource(const_cast<KLNImageBufferSource *>(&source));
    setCaseLevels(*w, source.sampleType(), 0);
    w->setColorMap(KLNImage::Viridis);
    w->setZoomOutSampling(sampling);
    w->originX = viewOrigin;
    w->originY = viewOrigin;
    w->setZoomIn(zoom.in);
    w->setZoomOut(zoom.out);
    w->resize(widget);
    w->show();
    return w;
}

const char *sampleTypeName(KLNImageSource::SampleType type)
{
    // Tells apart just the two types that greySource() can make; anything else would be labelled
    // float32.
    return type == KLNImageSource::UInt16 ? "uint16" : "float32";
}

// A grey source with levels and viridis against the RGB32 picture of the
// same view, and a level change (setLevels + repaint) against a frame of the
// same source without one.
void sourceTable(const std::vector<int> &sides, const std::vector<Zoom> &zooms)
{
    tableHead(QStringLiteral("Scientific sources: grey, levels, viridis (1920x1080)"),
              {"picture", "zoom", "source frame ms", "RGB32 frame ms", "source / RGB32",
               "setLevels + repaint ms", "level change / source frame",
               "level change / RGB32 frame"},
              2);
    const QSize hd(1920, 1080);
    for (int side : sides) {
        for (KLNImageSource::SampleType type : {KLNImageSource::UInt16, KLNImageSource::Float32}) {
            const KLNImageBufferSource &source = greySource(type, side);
            for (Zoom zoom : zooms) {
                Case c;
                c.widget = hd;
                c.side = side;
                c.kind = PictureKind::Rgb32;
                c.zoom = zoom;
                auto rgb32 = makeKLNImage(c, false);
                auto frame = makeSourceImage(source, hd, zoom);
                // A second widget on the same source, so that the changing levels do not disturb
                // the frames timed without a change.
                auto relevelled = makeSourceImage(source, hd, zoom);
                settle();
                int step = 0;
                std::vector<Contender> contenders{
                    {QStringLiteral("source"), [&] { frame->repaint(); }, {}, {}, {}},
                    {QStringLiteral("RGB32"), [&] { rgb32->repaint(); }, {}, {}, {}},
                    {QStringLiteral("levels"),
                     [&] {
                         // The levels differ from those of the frame before at each call, so a
                         // result worked out for the old levels cannot serve again. The widget
                         // starts at step 0, so even the first call is a change.
                         step = 1 - step;
                         setCaseLevels(*relevelled, type, step);
                         relevelled->repaint();
                     },
                     {}, {}, {}},
                };
                const std::vector<Figures> f = runRoundRobin(contenders);
                tableRow({QString::number(side) + QStringLiteral("² ") + QLatin1String(sampleTypeName(type)),
                          zoomName(zoom), ms(f[0].ms), ms(f[1].ms), ratio(f[0].ms, f[1].ms),
                          ms(f[2].ms), ratio(f[2].ms, f[0].ms), ratio(f[2].ms, f[1].ms)});
            }
        }
    }
    line();
}

// A composite of four uint16 channels (each 0 to 4095 in its own pattern),
// interleaved in one buffer or one plane per channel, against the
// one-channel source of the same size and view; a level change of one
// channel against a composite frame without one.
void compositeTable(int side)
{
    tableHead(QStringLiteral("Composite of four uint16 channels (1920x1080)"),
              {"picture", "layout", "zoom", "one-channel frame ms", "composite frame ms",
               "composite / one channel", "one channel's setLevels + repaint ms",
               "level change / composite frame"},
              3);
    const QSize hd(1920, 1080);
    const KLNImageBufferSource &grey = greySource(KLNImageSource::UInt16, side);
    // At side 8192 there are 67,108,864 pixels; four samples of 2 bytes make each of the two
    // vectors 512 MiB. Both are declared before the sources that point into them and so are freed
    // after them.
    const size_t pixels = size_t(side) * size_t(side);
    std::vector<quint16> interleaved(pixels * 4);
    std::vector<quint16> planes(pixels * 4);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const size_t i = size_t(y) * size_t(side) + size_t(x);
            for (int c = 0; c < 4; ++c) {
                // Each channel has multipliers of its own, 7 and 5 for the first and 10 and 11 for
                // the fourth, so the planes differ. The first channel equals the pattern of
                // greySource(). The same value goes to both layouts, and so both composites show
                // the same picture.
                const auto v = quint16(((x * (7 + c)) ^ (y * (5 + 2 * c))) & 4095);
                interleaved[i * 4 + size_t(c)] = v;
                planes[size_t(c) * pixels + i] = v;
            }
        }
    }
    // Strides are in bytes: 8 per pixel for four interleaved samples. In the planar source below a
    // row takes 2 per pixel, and each plane starts pixels * 2 bytes after the one before.
    KLNImageBufferSource interleavedSource(interleaved.data(), side, side, qsizetype(side) * 8,
                                           KLNImageSource::UInt16, 4);
    KLNImageChannelsSource planarSource;
    planarSource.setPlanes(planes.data(), side, side, qsizetype(side) * 2,
                           qsizetype(pixels) * 2, KLNImageSource::UInt16, 4);
    // Gives channel c the levels 200c to 3000 + 200c, so no two channels share a range. The source
    // is passed by reference and not owned by the widget, so it must outlive it.
    const auto makeComposite = [&](KLNImageSource &source, Zoom zoom) {
        auto w = std::make_unique<KLNImage>();
        w->setSource(&source);
        w->setCompositeChannels(true);
        for (int c = 0; c < 4; ++c)
            w->setLevels(c, 200.0 * c, 3000.0 + 200.0 * c);
        w->originX = viewOrigin;
        w->originY = viewOrigin;
        w->setZoomIn(zoom.in);
        w->setZoomOut(zoom.out);
        w->resize(hd);
        w->show();
        return w;
    };
    // The picture is square and the widget wider than high, so the height alone decides: 8192 rows
    // into 1080 give 1:8, rounded up.
    const int fit = (side + hd.height() - 1) / hd.height();
    for (KLNImageSource *source : {static_cast<KLNImageSource *>(&interleavedSource),
                                   static_cast<KLNImageSource *>(&planarSource)}) {
        for (Zoom zoom : {Zoom{1, 1}, Zoom{1, fit}}) {
            auto one = makeSourceImage(grey, hd, zoom);
            auto composite = makeComposite(*source, zoom);
            auto relevelled = makeComposite(*source, zoom);
            settle();
            int step = 0;
            std::vector<Contender> contenders{
                {QStringLiteral("one channel"), [&] { one->repaint(); }, {}, {}, {}},
                {QStringLiteral("composite"), [&] { composite->repaint(); }, {}, {}, {}},
                {QStringLiteral("levels"),
                 [&] {
                     step = 1 - step;
                     // Changes one channel of the four. Step 0 gives 400 to 3400, the levels
                     // makeComposite() set for channel 2, so the calls swing around the starting
                     // state.
                     relevelled->setLevels(2, 400.0 + 10 * step, 3400.0 + 10 * step);
                     relevelled->repaint();
                 },
                 {}, {}, {}},
            };
            const std::vector<Figures> f = runRoundRobin(contenders);
            tableRow({QString::number(side) + QStringLiteral("² uint16 x 4"),
                      source == &interleavedSource ? QStringLiteral("interleaved")
                                                   : QStringLiteral("planes"),
                      zoomName(zoom), ms(f[0].ms), ms(f[1].ms), ratio(f[1].ms, f[0].ms),
                      ms(f[2].ms), ratio(f[2].ms, f[1].ms)});
        }
    }
    line();
}

// Zoomed out, Maximum and Mean read every picture pixel under the view;
// beside them the RGB32 picture's frame of the same view.
void samplingTable(const std::vector<int> &sides)
{
    tableHead(QStringLiteral("Zoomed-out reduction of grey sources (1920x1080)"),
              {"picture", "zoom", "Nearest ms", "Maximum ms", "Mean ms", "RGB32 frame ms",
               "Maximum / Nearest", "Maximum / RGB32", "Mean / RGB32"},
              2);
    const QSize hd(1920, 1080);
    for (int side : sides) {
        for (KLNImageSource::SampleType type : {KLNImageSource::UInt16, KLNImageSource::Float32}) {
            const KLNImageBufferSource &source = greySource(type, side);
            const int fit = (side + hd.height() - 1) / hd.height();
            // Holds the ratio handled last, as the fit may repeat a fixed one. Side 4096 fits at
            // 1:4, so its third entry is skipped and two rows remain; side 16384 fits at 1:16 and
            // gets three.
            int last = 0;
            for (Zoom zoom : {Zoom{1, 2}, Zoom{1, 4}, Zoom{1, fit}}) {
                if (zoom.out > fit || zoom.out == last)
                    continue;
                last = zoom.out;
                Case c;
                c.widget = hd;
                c.side = side;
                c.kind = PictureKind::Rgb32;
                c.zoom = zoom;
                auto rgb32 = makeKLNImage(c, false);
                // The same source and view in three widgets that differ in the sampling alone, so
                // the ratios show the cost of the reduction itself.
                auto nearest = makeSourceImage(source, hd, zoom, KLNImage::Nearest);
                auto maximum = makeSourceImage(source, hd, zoom, KLNImage::Maximum);
                auto mean = makeSourceImage(source, hd, zoom, KLNImage::Mean);
                settle();
                std::vector<Contender> contenders{
                    {QStringLiteral("nearest"), [&] { nearest->repaint(); }, {}, {}, {}},
                    {QStringLiteral("maximum"), [&] { maximum->repaint(); }, {}, {}, {}},
                    {QStringLiteral("mean"), [&] { mean->repaint(); }, {}, {}, {}},
                    {QStringLiteral("RGB32"), [&] { rgb32->repaint(); }, {}, {}, {}},
                };
                const std::vector<Figures> f = runRoundRobin(contenders);
                tableRow({QString::number(side) + QStringLiteral("² ")
                              + QLatin1String(sampleTypeName(type)),
                          zoomName(zoom), ms(f[0].ms), ms(f[1].ms), ms(f[2].ms), ms(f[3].ms),
                          ratio(f[1].ms, f[0].ms), ratio(f[1].ms, f[3].ms),
                          ratio(f[2].ms, f[3].ms)});
            }
        }
    }
    line();
}

// A 40000 x 40000 float32 .npy file (6.4 GB, sparse: only its header is
// written), mapped and shown at fit: the time to map it, to draw the first
// frame, and the resident memory then.
void mappedFileTable(const QString &directory)
{
    tableHead(QStringLiteral("A 40000 x 40000 float32 .npy file, mapped (1920x1080, fit)"),
              {"mapping ms", "first frame ms", "next frame ms", "resident MB before",
               "resident MB at fit", "of which the frame's pages MB"},
              0);
    const QString path = directory + QStringLiteral("/klnimage-bench-40000.npy");
    const int side = 40000;
    {
        // The block closes the file, and thereby flushes header and length, before it is mapped.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            line(QStringLiteral("cannot write %1").arg(path));
            return;
        }
        QByteArray header("{'descr': '<f4', 'fortran_order': False, 'shape': (40000, 40000), }");
        // The .npy format wants the 10 leading bytes, the header and its newline to end on a
        // multiple of 64. The text here has 67 characters: 50 spaces and the newline bring it to
        // 118, and 10 + 118 = 128.
        while ((10 + header.size() + 1) % 64 != 0)
            header.append(' ');
        header.append('\n');
        // The length is given because the literal holds a zero byte, at which a plain C string
        // would end. The header's length follows as two bytes, low one first: 118 is written as
        // 0x76, 0x00.
        QByteArray lead("\x93NUMPY\x01\x00", 8);
        lead.append(char(header.size() & 0xff)).append(char(header.size() >> 8));
        file.write(lead + header);
        // Extends the file by 6,400,000,000 bytes without writing them; on a file system with
        // sparse files the hole takes no space and reads as zeros. The product needs qint64, as it
        // does not fit in 32 bits.
        file.resize(file.size() + qint64(side) * side * 4);
    }
    const long before = statusKilobytes("VmRSS");
    QElapsedTimer timer;
    timer.start();
    QString error;
    const auto source = KLNImageBufferSource::mapFile(path, &error);
    const double mapping = timer.nsecsElapsed() / 1e6;
    if (!source) {
        line(error);
        QFile::remove(path);
        return;
    }
    // Declared after source and so destroyed before it: the widget never points to a source that
    // is gone.
    KLNImage w;
    w.setSource(source.get());
    w.setLevels(-1.0, 1.0);
    w.setColorMap(KLNImage::Viridis);
    // Rounded up: 41079 / 1080 gives 38, at which 40000 rows take 1053 of the 1080 pixels.
    const int fit = (side + 1080 - 1) / 1080;
    w.setZoomOut(fit);
    w.resize(1920, 1080);
    w.show();
    settle();
    timer.restart();
    w.repaint();
    const double first = timer.nsecsElapsed() / 1e6;
    timer.restart();
    w.repaint();
    const double next = timer.nsecsElapsed() / 1e6;
    // Resident memory counts the pages of the mapping that were touched, so the growth over before
    // shows how much of the 6.4 GB a view at fit brings in.
    const long after = statusKilobytes("VmRSS");
    tableRow({ms(mapping), ms(first), ms(next), QString::number(before / 1024.0, 'f', 0),
              QString::number(after / 1024.0, 'f', 0),
              QString::number((after - before) / 1024.0, 'f', 0)});
    line();
    // source still maps the file here. On Linux, removing the name leaves the contents in place
    // until the mapping goes at the end of the function.
    QFile::remove(path);
}

} // namespace

int main(int argc, char *argv[])
{
    // Must come before QApplication, which picks its platform as it is constructed. A platform
    // named in the environment is kept, so the benchmark can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QString outPath;
    bool floorOnly = false;
    bool sourcesOnly = false;
    bool compositeOnly = false;
    bool screensOnly = false;
    bool screenRowsOnly = false;
    bool samplingOnly = false;
    bool zoomedOutOnly = false;
    const QStringList args = app.arguments();
    // Arguments that match nothing are ignored, as is an --out without a file name after it. If
    // several of the switches for a single table are given, the first one tested below decides,
    // not the first on the command line.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--quick"))
            settings.quick = true;
        else if (args[i] == QLatin1String("--floor"))
            floorOnly = true;
        else if (args[i] == QLatin1String("--sources"))
            sourcesOnly = true;
        else if (args[i] == QLatin1String("--composite"))
            compositeOnly = true;
        else if (args[i] == QLatin1String("--screens"))
            screensOnly = true;
        else if (args[i] == QLatin1String("--screen-rows"))
            screenRowsOnly = true;
        else if (args[i] == QLatin1String("--sampling"))
            samplingOnly = true;
        else if (args[i] == QLatin1String("--zoomed-out"))
            zoomedOutOnly = true;
        else if (args[i] == QLatin1String("--out") && i + 1 < args.size())
            outPath = args[++i];
    }
    // Applied before any table runs, since runRoundRobin() reads these for each case.
    if (settings.quick) {
        settings.caseBudgetSeconds = 0.25;
        settings.minReps = 5;
        settings.maxReps = 41;
    }
    peakResettable = resetPeak();
    // Comes first because a process started by screensTable() must print its rows and nothing
    // else, at the ratio its own screen reports.
    if (screenRowsOnly) {
        screenRows(screenCases(QGuiApplication::primaryScreen()->devicePixelRatio()));
        return 0;
    }
    if (samplingOnly) {
        samplingTable(settings.quick ? std::vector<int>{4096} : std::vector<int>{4096, 16384});
        return 0;
    }


    const QSize hd(1920, 1080);
    const QSize uhd(3840, 2160);
    const std::vector<Zoom> zooms(std::begin(allZooms), std::end(allZooms));
    // The shorter list for quick runs: one zoom out, 1:1 and one zoom in.
    const std::vector<Zoom> someZooms{{1, 4}, {1, 1}, {4, 1}};

    line(QStringLiteral("## Frame time, medians (%1 run, platform %2)")
             .arg(settings.quick ? QStringLiteral("quick") : QStringLiteral("full"),
                  QGuiApplication::platformName()));
    line();
    line(QStringLiteral("floor = one fill of a widget-sized ARGB32 buffer + one copy of the crop; "
                        "faults and peak are KLNImage's minor page faults and resident-memory peak "
                        "above the level before the frame%1.")
             .arg(peakResettable ? QString() : QStringLiteral(" (peak not available here)")));
    line();

    // Shared by --sources and the full run. The mapped file is put beside the report if there is
    // one, else in the temporary directory, which must accept a file of 6.4 GB in nominal length.
    const auto sourceTables = [&] {
        sourceTable(settings.quick ? std::vector<int>{4096} : std::vector<int>{4096, 16384},
                    someZooms);
        samplingTable(settings.quick ? std::vector<int>{4096} : std::vector<int>{4096, 16384});
        compositeTable(8192);
        // Its resident memory is told as the growth over the level before
        // it, which the other tables' pictures raise.
        mappedFileTable(outPath.isEmpty() ? QDir::tempPath() : QFileInfo(outPath).absolutePath());
    };
    if (screensOnly) {
        screensTable(app.applicationFilePath());
        if (!outPath.isEmpty()) {
            QFile out(outPath);
            if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                out.write(report.toUtf8());
        }
        return 0;
    }
    if (compositeOnly) {
        compositeTable(8192);
        if (!outPath.isEmpty()) {
            QFile out(outPath);
            if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                out.write(report.toUtf8());
        }
        return 0;
    }
    if (sourcesOnly) {
        sourceTables();
        if (!outPath.isEmpty()) {
            QFile out(outPath);
            if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                out.write(report.toUtf8());
        }
        return 0;
    }
    // Zoomed out, where the frame gathers every other (every fourth) pixel
    // of every other (fourth) row, for every kind of picture.
    if (zoomedOutOnly) {
        std::vector<Case> list;
        for (PictureKind kind : {PictureKind::Rgb32, PictureKind::Opaque, PictureKind::Transparent}) {
            const auto more = cases(hd, 4000, kind, false, {{1, 4}, {1, 2}});
            list.insert(list.end(), more.begin(), more.end());
        }
        frameTable(QStringLiteral("Zoomed out, 4000² pictures, grid off"), list);
        if (!outPath.isEmpty()) {
            QFile out(outPath);
            if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                out.write(report.toUtf8());
        }
        return 0;
    }
    // 1:1 and 3:2, where a frame is little more than a copy of the rows: the
    // cases whose floor is one copy of the visible rows.
    {
        // Also the first table of a full run; --floor only makes the program stop after it.
        std::vector<Case> list;
        for (const QSize &widget : {hd, uhd})
            for (PictureKind kind : {PictureKind::Rgb32, PictureKind::Opaque, PictureKind::Transparent}) {
                const auto more = cases(widget, 4000, kind, false, {{1, 1}, {3, 2}});
                list.insert(list.end(), more.begin(), more.end());
            }
        frameTable(QStringLiteral("1:1 and 3:2, 4000² pictures, grid off"), list);
    }
    // The table above has been printed by now, so all that is left is to save the report.
    if (floorOnly) {
        if (!outPath.isEmpty()) {
            QFile out(outPath);
            if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                out.write(report.toUtf8());
        }
        return 0;
    }
    frameTable(QStringLiteral("Frame, 4000² ARGB32 opaque, grid off"),
               [&] {
                   // Built in a lambda called on the spot, so the 3840x2160 cases can be added for
                   // a full run and left out of a quick one.
                   std::vector<Case> list = cases(hd, 4000, PictureKind::Opaque, false, zooms);
                   if (!settings.quick) {
                       const auto more = cases(uhd, 4000, PictureKind::Opaque, false, zooms);
                       list.insert(list.end(), more.begin(), more.end());
                   }
                   return list;
               }());
    {
        // One Case is changed and copied twice: the list keeps the first copy at 1920x1080 while c
        // goes on to 3840x2160. grid is set here because gridTable() relies on it.
        Case c;
        c.zoom = {8, 1};
        c.grid = true;
        c.widget = hd;
        std::vector<Case> list{c};
        c.widget = uhd;
        list.push_back(c);
        gridTable(list);
    }
    {
        std::vector<Case> list;
        // Square, larger square and oblong. The steps are given freely, as zoomOutCases() drops
        // those past the fit: 16000² ends at 1:15, so its step of 16 does not appear.
        for (const QSize &picture : {QSize(4000, 4000), QSize(16000, 16000), QSize(30000, 20000)}) {
            const std::vector<int> steps = settings.quick ? std::vector<int>{2}
                                                          : std::vector<int>{2, 4, 8, 16};
            const auto more = zoomOutCases(hd, picture.width(), picture.height(), steps);
            list.insert(list.end(), more.begin(), more.end());
        }
        bigPictureTable(list);
    }
    sizeTable(cases(hd, 16000, PictureKind::Opaque, false, settings.quick ? someZooms : zooms));
    if (!settings.quick) {
        sizeTable(cases(uhd, 16000, PictureKind::Opaque, false, zooms));
        // A picture smaller than the view: from origin 100 no more than 900 pixels remain per
        // axis, so at 1:1 the frame leaves much of the widget as background.
        std::vector<Case> list = cases(hd, 1000, PictureKind::Opaque, false, zooms);
        for (PictureKind kind : {PictureKind::Rgb32, PictureKind::Transparent}) {
            const auto more = cases(hd, 4000, kind, false, zooms);
            list.insert(list.end(), more.begin(), more.end());
        }
        frameTable(QStringLiteral("Other pictures, grid off"), list);
        frameTable(QStringLiteral("Overlay on (600 x 400 ARGB32, partly transparent)"),
                   cases(hd, 4000, PictureKind::Opaque, true, zooms));
    }
    // Runs this same program again, once for each device pixel ratio.
    screensTable(app.applicationFilePath());
    zoomChangeTable(cases(hd, 4000, PictureKind::Opaque, false, settings.quick ? someZooms : zooms));
    pointerTable();
    sourceTables();

    if (!outPath.isEmpty()) {
        QFile out(outPath);
        // The tables are already on stdout, so a file that cannot be opened loses only the saved
        // copy; exit code 1 tells a calling script.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(outPath));
            return 1;
        }
        out.write(report.toUtf8());
    }
    return 0;
}
