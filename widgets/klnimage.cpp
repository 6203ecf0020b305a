// SPDX-License-Identifier: BSD-3-Clause
#include "klnimage.h"

#include "klnimagecompat_p.h"
#include "klnimageframe_p.h"
#include "klnimagegeometry_p.h"
#include "klnimageraster_p.h"

#include <QGuiApplication>
#include <QImage>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QScopedValueRollback>
#include <QTransform>

#include <limits>
#include <optional>

namespace Compat = KLNImageCompat;
namespace Geometry = KLNImageGeometry;
namespace Raster = KLNImageRaster;

namespace {
// True while a frame is being built. One flag for the whole process: a frame
// started from inside another one (a paint-signal receiver grabbing any
// KLNImage) draws nothing, whichever widget it belongs to. renderFrame holds
// it in a scoped guard, so that every return clears it.
bool paintBusy = false;

// The event's position in widget pixels, as QMouseEvent::pos() gives it for
// every position inside int's range.
QPoint widgetPosition(const QMouseEvent *event)
{
    const QPointF position = Compat::widgetPosition(event);
    return QPoint(Geometry::roundToInt(position.x()), Geometry::roundToInt(position.y()));
}

// The line sets that drawGrid draws with view's settings, in its order, and
// the pen that it leaves on the painter.
struct GridPlan
{
    int count = 0;
    double gapX[2] = {0.0, 0.0};
    double gapY[2] = {0.0, 0.0};
    QColor colour[2];
    QColor pen;
};

GridPlan gridPlan(const KLImage &view)
{
    GridPlan plan;
    plan.pen = view.gridColor();
    // A host may call drawGrid while the widget holds a zoom value below 1;
    // such a ratio maps no image position to the frame, so there is no grid.
    if (!Geometry::isValidZoom(view.zoomIn(), view.zoomOut()))
        return plan;
    const double spacingX = Geometry::gridSpacing(view.gridGapX(), view.zoomIn(), view.zoomOut());
    const double spacingY = Geometry::gridSpacing(view.gridGapY(), view.zoomIn(), view.zoomOut());
    if (!Geometry::isGridVisible(spacingX, spacingY))
        return plan;
    plan.count = 1;
    plan.gapX[0] = view.gridGapX();
    plan.gapY[0] = view.gridGapY();
    plan.colour[0] = view.gridColor();
    if (view.gridMark() <= 0)
        return plan;
    // Mark lines lie on every gridMark-th grid line. Their spacing is at
    // least the grid's, so it needs no second test.
    plan.count = 2;
    plan.gapX[1] = view.gridMark() * view.gridGapX();
    plan.gapY[1] = view.gridMark() * view.gridGapY();
    plan.colour[1] = view.gridMarkColor();
    plan.pen = view.gridMarkColor();
    return plan;
}

// Where drawOverlay copies the overlay into a crop of cropWidth x cropHeight
// pixels that starts at the image point (originX, originY); both pictures
// are there.
struct OverlayPlacement
{
    Geometry::OverlayAxis x;
    Geometry::OverlayAxis y;
};

OverlayPlacement overlayPlacement(const KLNImage &view, int originX, int originY, int cropWidth,
                                  int cropHeight)
{
    const QImage &overlay = *view.overlayImage;
    const QImage &image = *view.image;
    return {Geometry::overlayAxis(originX, view.overlayRect.left(), overlay.width(),
                                  image.width(), view.centerBase(), cropWidth),
            Geometry::overlayAxis(originY, view.overlayRect.top(), overlay.height(),
                                  image.height(), view.centerBase(), cropHeight)};
}

// The frame positions, per axis, at which a grid line can reach the
// painter's device. Only devices with a fixed pixel size bound them, and only
// through a transform that keeps the axes apart; a QPicture, a printer or a
// device of a host's own records every line, as does a rotated painter.
struct ReachableLines
{
    Geometry::LineRange columns;
    Geometry::LineRange rows;
};

ReachableLines reachableLines(const QPainter &painter, int fw, int fh)
{
    ReachableLines lines{{0.0, double(fw)}, {0.0, double(fh)}};
    const QPaintDevice *device = painter.device();
    if (!device)
        return ReachableLines();
    switch (device->devType()) {
    case QInternal::Widget:
    case QInternal::Pixmap:
    case QInternal::Image:
    case QInternal::OpenGL:
    case QInternal::FramebufferObject:
        break;
    default:
        return lines;
    }
    const QTransform transform = painter.combinedTransform();
    if (transform.type() > QTransform::TxScale)
        return lines;
    lines.columns =
        Geometry::visibleLineRange(fw, device->width(), transform.m11(), transform.dx());
    lines.rows =
        Geometry::visibleLineRange(fh, device->height(), transform.m22(), transform.dy());
    return lines;
}
} // namespace

KLNImage::KLNImage(QWidget *parent)
    : KLImage(parent)
    , drawOffsetX(0.0)
    , drawOffsetY(0.0)
    , m_realPosX(0.0)
    , m_realPosY(0.0)
    , m_centerBase(false)
    , m_centerCoordinate(true)
{
    image = new QImage(500, 500, QImage::Format_ARGB32);
    image->fill(Qt::white);
    setMouseTracking(true);
}

KLNImage::~KLNImage()
{
    // The widget's picture goes first; a picture that is also stored in
    // another pointer is deleted only once.
    releaseImages();
}

void KLNImage::setCenterBase(bool centred)
{
    m_centerBase = centred;
}

void KLNImage::setCenterCoordinate(bool centred)
{
    m_centerCoordinate = centred;
}

QSize KLNImage::sizeHint() const
{
    if (!image)
        return QSize(500, 500);
    const QSize sixteenth(int(image->width() * 0.0625), int(image->height() * 0.0625));
    if (width() < sixteenth.width() || height() < sixteenth.height())
        return sixteenth;
    return QSize(500, 500);
}

void KLNImage::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::TextAntialiasing | Raster::highQualityAntialiasing, true);
    if (width() > 0 && height() > 0) {
        if (image)
            renderFrame(painter);
        emit painted(event);
    }
}

void KLNImage::renderFrame(QPainter &painter)
{
    // A host may call this while image is null: no frame, as in a paint
    // event without a picture.
    if (!image || paintBusy)
        return;
    const QScopedValueRollback<bool> busy(paintBusy, true);

    const Geometry::FrameGeometry g =
        Geometry::frameGeometry(width(), height(), image->width(), image->height(), originX,
                                originY, zoomIn(), zoomOut());
    if (!g.isDrawable()
        || !Geometry::isCropAffordable(g.cropWidth, g.cropHeight, image->width(),
                                       image->height()))
        return;
    const bool overlaid = overlayEnabled && overlayVisible;
    const bool hostDraws = isSignalConnected(QMetaMethod::fromSignal(&KLImage::vectorPainted))
        || isSignalConnected(QMetaMethod::fromSignal(&KLImage::directlyPainted));
    KLNImageFrame frame(KLNImageFrame::routeFor(*this, painter, hostDraws, *image,
                                                overlaid ? overlayImage : nullptr),
                        g, originX, originY);

    // The crop, with the overlay composed into it.
    if (!frame.composeCrop(*image))
        return;
    if (overlaid) {
        if (QPainter *cropPainter = frame.cropPainter()) {
            drawOverlay(*cropPainter, originX, originY);
        } else if (overlayImage) {
            const OverlayPlacement at =
                overlayPlacement(*this, originX, originY, g.cropWidth, g.cropHeight);
            frame.sampleOverlay(*overlayImage, at.x, at.y);
        }
    }

    // The scaled crop, and the grid over it.
    if (!frame.scale())
        return;
    if (grid()) {
        if (QPainter *framePainter = frame.framePainter()) {
            drawGrid(*framePainter, double(originX), double(originY), g.frameWidth,
                     g.frameHeight);
        } else {
            const GridPlan plan = gridPlan(*this);
            Raster::GridLineSet sets[2];
            for (int s = 0; s < plan.count; ++s) {
                sets[s] = {Raster::gridLines(originX, plan.gapX[s], zoomIn(), zoomOut(),
                                             g.frameWidth),
                           Raster::gridLines(originY, plan.gapY[s], zoomIn(), zoomOut(),
                                             g.frameHeight),
                           Raster::fillColor(QPen(plan.colour[s]).color())};
            }
            frame.setGrid(sets, plan.count, plan.pen);
        }
    }
    if (!frame.finishPixels())
        return;

    // What the host draws on the frame.
    if (QPainter *framePainter = frame.framePainter()) {
        emit vectorPainted(*framePainter, 0, 0, 0, 0);
        emit directlyPainted(*framePainter, 0, 0, g.frameWidth, g.frameHeight);
    }

    // The frame in its place.
    if (m_centerCoordinate) {
        drawOffsetX = Geometry::centredOffset(width(), g.frameWidth);
        drawOffsetY = Geometry::centredOffset(height(), g.frameHeight);
    } else {
        drawOffsetX = 0.0;
        drawOffsetY = 0.0;
    }
    frame.drawInto(painter, int(drawOffsetX), int(drawOffsetY));
}

void KLNImage::drawGrid(QPainter &painter, double cropX, double cropY, int fw, int fh)
{
    painter.setPen(gridColor());
    const GridPlan plan = gridPlan(*this);

    // A one-pixel line costs Qt's line rasteriser far more than filling the
    // same pixels as a rectangle; where both give the same pixels, the grid
    // is filled. The rectangles include the end points, as the lines do.
    const bool asRectangles = Raster::drawsLinesAsRectangles(painter) && fw >= 0 && fh >= 0
        && fw < std::numeric_limits<int>::max() && fh < std::numeric_limits<int>::max();
    // However wide the frame claims to be, only lines that can reach the
    // device are visited.
    const ReachableLines reach = reachableLines(painter, fw, fh);
    const auto drawLineSet = [&](double gapX, double gapY) {
        const QColor color = painter.pen().color();
        Geometry::forEachGridLine(Geometry::firstGridLine(cropX, gapX, zoomIn(), zoomOut()),
                                  Geometry::gridSpacing(gapX, zoomIn(), zoomOut()), reach.columns,
                                  [&](int x) {
                                      if (asRectangles)
                                          painter.fillRect(x, 0, 1, fh + 1, color);
                                      else
                                          painter.drawLine(x, 0, x, fh);
                                  });
        Geometry::forEachGridLine(Geometry::firstGridLine(cropY, gapY, zoomIn(), zoomOut()),
                                  Geometry::gridSpacing(gapY, zoomIn(), zoomOut()), reach.rows,
                                  [&](int y) {
                                      if (asRectangles)
                                          painter.fillRect(0, y, fw + 1, 1, color);
                                      else
                                          painter.drawLine(0, y, fw, y);
                                  });
    };

    for (int s = 0; s < plan.count; ++s) {
        if (s > 0)
            painter.setPen(plan.colour[s]);
        drawLineSet(plan.gapX[s], plan.gapY[s]);
    }
}

void KLNImage::drawOverlay(QPainter &painter, int cropX, int cropY)
{
    // The copy is limited by the main picture's size and the painter's
    // device, so without them there is nothing to draw (only hosts call this
    // without a picture or with an inactive painter).
    const QPaintDevice *crop = painter.device();
    if (!overlayImage || !image || !crop)
        return;
    const OverlayPlacement at =
        overlayPlacement(*this, cropX, cropY, crop->width(), crop->height());
    const Geometry::OverlayAxis &x = at.x;
    const Geometry::OverlayAxis &y = at.y;
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // QPainter reads a source width or height of 0 or less as "up to the
    // overlay's edge", which would draw the overlay exactly where the size
    // limit has cut it away; an empty copy draws nothing.
    if (x.size == 0 || y.size == 0)
        return;
    Raster::drawPicture(painter, QRect(x.target, y.target, x.size, y.size), *overlayImage,
                        QRect(x.source, y.source, x.size, y.size));
}

namespace {
// The crop and frame sizes of a planned view, or nothing where its paint
// would draw no frame: the same tests renderFrame makes before it allocates.
std::optional<Geometry::FrameGeometry> plannedFrame(const QSize &widgetSize,
                                                    const QSize &imageSize,
                                                    const QPoint &origin, int zoomIn,
                                                    int zoomOut)
{
    const Geometry::FrameGeometry g =
        Geometry::frameGeometry(widgetSize.width(), widgetSize.height(), imageSize.width(),
                                imageSize.height(), origin.x(), origin.y(), zoomIn, zoomOut);
    if (widgetSize.isEmpty() || !g.isDrawable()
        || !Geometry::isCropAffordable(g.cropWidth, g.cropHeight, imageSize.width(),
                                       imageSize.height()))
        return std::nullopt;
    return g;
}
} // namespace

QRect KLNImage::frameRectFor(const QSize &widgetSize, const QSize &imageSize,
                             const QPoint &origin, int zoomIn, int zoomOut, bool centred)
{
    const auto g = plannedFrame(widgetSize, imageSize, origin, zoomIn, zoomOut);
    if (!g)
        return QRect();
    if (!centred)
        return QRect(0, 0, g->frameWidth, g->frameHeight);
    // The frame is drawn at the offsets truncated to whole pixels.
    return QRect(int(Geometry::centredOffset(widgetSize.width(), g->frameWidth)),
                 int(Geometry::centredOffset(widgetSize.height(), g->frameHeight)),
                 g->frameWidth, g->frameHeight);
}

QRect KLNImage::shownImageRectFor(const QSize &widgetSize, const QSize &imageSize,
                                  const QPoint &origin, int zoomIn, int zoomOut)
{
    const auto g = plannedFrame(widgetSize, imageSize, origin, zoomIn, zoomOut);
    return g ? QRect(origin.x(), origin.y(), g->cropWidth, g->cropHeight) : QRect();
}

QRect KLNImage::frameRect() const
{
    if (!image)
        return QRect();
    return frameRectFor(size(), image->size(), QPoint(originX, originY), zoomIn(), zoomOut(),
                        m_centerCoordinate);
}

QRect KLNImage::shownImageRect() const
{
    if (!image)
        return QRect();
    return shownImageRectFor(size(), image->size(), QPoint(originX, originY), zoomIn(),
                             zoomOut());
}

namespace {
// The frame offset the pointer mapping will use once the frame for the
// current state is drawn: its own place, or the last frame's without one.
QPointF nextDrawOffset(const QRect &frame, double lastX, double lastY)
{
    return frame.isEmpty() ? QPointF(lastX, lastY) : QPointF(frame.topLeft());
}
} // namespace

QPointF KLNImage::mapToImage(const QPointF &widgetPosition) const
{
    if (!image || image->isNull() || zoomIn() < 1)
        return widgetPosition;
    const QPointF offset = nextDrawOffset(frameRect(), drawOffsetX, drawOffsetY);
    // The same terms, in the same order, as the real position of a pointer
    // event, so that a whole-pixel position maps to exactly realPosX/Y.
    const auto axis = [this](double p, int origin, double drawOffset) {
        return (p * double(zoomOut()) / double(zoomIn()) + double(origin))
            - double(zoomOut()) * drawOffset / double(zoomIn());
    };
    return QPointF(axis(widgetPosition.x(), originX, offset.x()),
                   axis(widgetPosition.y(), originY, offset.y()));
}

QPointF KLNImage::mapFromImage(const QPointF &imagePosition) const
{
    if (!image || image->isNull() || !Geometry::isValidZoom(zoomIn(), zoomOut()))
        return imagePosition;
    const QPointF offset = nextDrawOffset(frameRect(), drawOffsetX, drawOffsetY);
    const double scale = double(zoomIn()) / double(zoomOut());
    return QPointF(offset.x() + (imagePosition.x() - originX) * scale,
                   offset.y() + (imagePosition.y() - originY) * scale);
}

bool KLNImage::isGridDrawable() const
{
    return Geometry::isValidZoom(zoomIn(), zoomOut())
        && Geometry::isGridVisible(Geometry::gridSpacing(gridGapX(), zoomIn(), zoomOut()),
                                   Geometry::gridSpacing(gridGapY(), zoomIn(), zoomOut()));
}

QPoint KLNImage::reportedPosition(const QMouseEvent *event)
{
    const QPoint pointer = widgetPosition(event);
    // zoomIn is a divisor here; below 1 the event is reported unmapped.
    const bool mapped = coordinationTransfer() && image && !image->isNull() && zoomIn() >= 1;
    if (!mapped)
        return pointer;
    const Geometry::MappedAxis x =
        Geometry::mapPointerAxis(pointer.x(), originX, drawOffsetX, zoomIn(), zoomOut());
    const Geometry::MappedAxis y =
        Geometry::mapPointerAxis(pointer.y(), originY, drawOffsetY, zoomIn(), zoomOut());
    m_realPosX = x.real;
    m_realPosY = y.real;
    return QPoint(x.position, y.position);
}

void KLNImage::mousePressEvent(QMouseEvent *event)
{
    const QPoint position = reportedPosition(event);
    emit mousePressed(event->buttons(), QGuiApplication::keyboardModifiers(), position.x(),
                      position.y());
    KLImage::mousePressEvent(event);
}

void KLNImage::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint position = reportedPosition(event);
    emit mouseReleased(event->button(), QGuiApplication::keyboardModifiers(), position.x(),
                       position.y());
    KLImage::mouseReleaseEvent(event);
}

void KLNImage::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint position = reportedPosition(event);
    emit mouseMoved(event->buttons(), QGuiApplication::keyboardModifiers(), position.x(),
                    position.y());
    KLImage::mouseMoveEvent(event);
}

void KLNImage::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pointer = widgetPosition(event);
    emit mouseDoubleClicked(event->buttons(), QGuiApplication::keyboardModifiers(), pointer.x(),
                            pointer.y());
    // QWidget hands a double click on to mousePressEvent(), which reports it
    // once more as a (mapped) press.
    KLImage::mouseDoubleClickEvent(event);
}

// The plain forwarding handlers: the signal first, with the very event that
// Qt delivered, then QWidget's own handling of it.
#define KLNIMAGE_FORWARD_EVENT(Handler, EventType, Signal) \
    void KLNImage::Handler(EventType *event)               \
    {                                                      \
        emit Signal(event);                                \
        KLImage::Handler(event);                           \
    }

KLNIMAGE_FORWARD_EVENT(actionEvent, QActionEvent, action)
KLNIMAGE_FORWARD_EVENT(changeEvent, QEvent, changed)
KLNIMAGE_FORWARD_EVENT(dragEnterEvent, QDragEnterEvent, dragEntered)
KLNIMAGE_FORWARD_EVENT(dragLeaveEvent, QDragLeaveEvent, dragLeaved)
KLNIMAGE_FORWARD_EVENT(dragMoveEvent, QDragMoveEvent, dragMoved)
KLNIMAGE_FORWARD_EVENT(dropEvent, QDropEvent, dropped)
KLNIMAGE_FORWARD_EVENT(enterEvent, Compat::EnterEvent, entered)
KLNIMAGE_FORWARD_EVENT(focusInEvent, QFocusEvent, focusIn)
KLNIMAGE_FORWARD_EVENT(focusOutEvent, QFocusEvent, focusOut)
KLNIMAGE_FORWARD_EVENT(hideEvent, QHideEvent, hided)
KLNIMAGE_FORWARD_EVENT(inputMethodEvent, QInputMethodEvent, inputMethod)
KLNIMAGE_FORWARD_EVENT(keyPressEvent, QKeyEvent, keyPressed)
KLNIMAGE_FORWARD_EVENT(keyReleaseEvent, QKeyEvent, keyReleased)
KLNIMAGE_FORWARD_EVENT(leaveEvent, QEvent, leaved)
KLNIMAGE_FORWARD_EVENT(moveEvent, QMoveEvent, moved)
KLNIMAGE_FORWARD_EVENT(resizeEvent, QResizeEvent, resized)
KLNIMAGE_FORWARD_EVENT(showEvent, QShowEvent, showed)
KLNIMAGE_FORWARD_EVENT(wheelEvent, QWheelEvent, wheeled)

#undef KLNIMAGE_FORWARD_EVENT
