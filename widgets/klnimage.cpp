// SPDX-License-Identifier: BSD-3-Clause
#include "klnimage.h"

#include "klnimage_p.h"
#include "klnimagecompat_p.h"
#include "klnimageframe_p.h"
#include "klnimagegeometry_p.h"
#include "klnimagegrid_p.h"
#include "klnimageraster_p.h"

#include <QGuiApplication>
#include <QImage>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScopedValueRollback>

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

} // namespace

bool KLNImagePrivate::hasPaintReceivers() const
{
    return q->isSignalConnected(QMetaMethod::fromSignal(&KLImage::vectorPainted))
        || q->isSignalConnected(QMetaMethod::fromSignal(&KLImage::directlyPainted));
}

bool KLNImagePrivate::pixmapsAreRgb32() const
{
    if (!rgb32Pixmaps)
        rgb32Pixmaps = QPixmap(1, 1).toImage().format() == QImage::Format_RGB32;
    return *rgb32Pixmaps;
}

KLNImagePrivate::OverlayPlacement KLNImagePrivate::overlayPlacement(int originX, int originY,
                                                                    int cropWidth,
                                                                    int cropHeight) const
{
    const QImage &overlay = *q->overlayImage;
    const QImage &image = *q->image;
    return {KLNImageGeometry::overlayAxis(originX, q->overlayRect.left(), overlay.width(),
                                          image.width(), centerBase, cropWidth),
            KLNImageGeometry::overlayAxis(originY, q->overlayRect.top(), overlay.height(),
                                          image.height(), centerBase, cropHeight)};
}

void KLNImagePrivate::releaseFrameState()
{
    // The screen, and with it the pixmap format, may differ when shown again.
    rgb32Pixmaps.reset();
    framePixmap = QPixmap();
}

KLNImage::KLNImage(QWidget *parent)
    : KLImage(parent)
    , drawOffsetX(0.0)
    , drawOffsetY(0.0)
    , d(new KLNImagePrivate(this))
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

double KLNImage::realPosX() const
{
    return d->realPosX;
}

double KLNImage::realPosY() const
{
    return d->realPosY;
}

bool KLNImage::centerBase() const
{
    return d->centerBase;
}

bool KLNImage::centerCoordinate() const
{
    return d->centerCoordinate;
}

void KLNImage::setCenterBase(bool centred)
{
    d->centerBase = centred;
}

void KLNImage::setCenterCoordinate(bool centred)
{
    d->centerCoordinate = centred;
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
    const auto g = Geometry::plannedFrame(size(), image->size(), QPoint(originX, originY),
                                          zoomIn(), zoomOut());
    if (!g)
        return;
    KLNImageFrame frame(*this, painter, *g);

    // The crop, with the overlay composed into it.
    if (!frame.composeCrop())
        return;
    if (overlayEnabled && overlayVisible)
        frame.composeOverlay();

    // The scaled crop, and the grid over it.
    if (!frame.scale())
        return;
    if (grid())
        frame.drawGrid();
    if (!frame.finishPixels())
        return;

    // What the host draws on the frame; a frame without receivers has no
    // painter for them.
    if (QPainter *framePainter = frame.hostPainter()) {
        emit vectorPainted(*framePainter, 0, 0, 0, 0);
        emit directlyPainted(*framePainter, 0, 0, g->frameWidth, g->frameHeight);
    }

    // The frame in its place.
    if (d->centerCoordinate) {
        drawOffsetX = Geometry::centredOffset(width(), g->frameWidth);
        drawOffsetY = Geometry::centredOffset(height(), g->frameHeight);
    } else {
        drawOffsetX = 0.0;
        drawOffsetY = 0.0;
    }
    frame.drawInto(painter, int(drawOffsetX), int(drawOffsetY));
}

void KLNImage::drawGrid(QPainter &painter, double cropX, double cropY, int fw, int fh)
{
    KLNImageGrid::draw(painter, *this, cropX, cropY, fw, fh);
}

void KLNImage::drawOverlay(QPainter &painter, int cropX, int cropY)
{
    // The copy is limited by the main picture's size and the painter's
    // device, so without them there is nothing to draw (only hosts call this
    // without a picture or with an inactive painter).
    const QPaintDevice *crop = painter.device();
    if (!overlayImage || !image || !crop)
        return;
    const KLNImagePrivate::OverlayPlacement at =
        d->overlayPlacement(cropX, cropY, crop->width(), crop->height());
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

QRect KLNImage::frameRectFor(const QSize &widgetSize, const QSize &imageSize,
                             const QPoint &origin, int zoomIn, int zoomOut, bool centred)
{
    const auto g = Geometry::plannedFrame(widgetSize, imageSize, origin, zoomIn, zoomOut);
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
    const auto g = Geometry::plannedFrame(widgetSize, imageSize, origin, zoomIn, zoomOut);
    return g ? QRect(origin.x(), origin.y(), g->cropWidth, g->cropHeight) : QRect();
}

QRect KLNImage::frameRect() const
{
    if (!image)
        return QRect();
    return frameRectFor(size(), image->size(), QPoint(originX, originY), zoomIn(), zoomOut(),
                        d->centerCoordinate);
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

QPointF KLNImage::mapToImageFor(const QPointF &widgetPosition, const QPoint &origin,
                                const QPointF &frameOffset, int zoomIn, int zoomOut)
{
    if (zoomIn < 1)
        return widgetPosition;
    return QPointF(Geometry::realPosition(widgetPosition.x(), origin.x(), frameOffset.x(), zoomIn,
                                          zoomOut),
                   Geometry::realPosition(widgetPosition.y(), origin.y(), frameOffset.y(), zoomIn,
                                          zoomOut));
}

QPointF KLNImage::mapToImage(const QPointF &widgetPosition) const
{
    if (!image || image->isNull())
        return widgetPosition;
    return mapToImageFor(widgetPosition, QPoint(originX, originY),
                         nextDrawOffset(frameRect(), drawOffsetX, drawOffsetY), zoomIn(),
                         zoomOut());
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
    d->realPosX = x.real;
    d->realPosY = y.real;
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

void KLNImage::hideEvent(QHideEvent *event)
{
    d->releaseFrameState();
    emit hided(event);
    KLImage::hideEvent(event);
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
KLNIMAGE_FORWARD_EVENT(inputMethodEvent, QInputMethodEvent, inputMethod)
KLNIMAGE_FORWARD_EVENT(keyPressEvent, QKeyEvent, keyPressed)
KLNIMAGE_FORWARD_EVENT(keyReleaseEvent, QKeyEvent, keyReleased)
KLNIMAGE_FORWARD_EVENT(leaveEvent, QEvent, leaved)
KLNIMAGE_FORWARD_EVENT(moveEvent, QMoveEvent, moved)
KLNIMAGE_FORWARD_EVENT(resizeEvent, QResizeEvent, resized)
KLNIMAGE_FORWARD_EVENT(showEvent, QShowEvent, showed)
KLNIMAGE_FORWARD_EVENT(wheelEvent, QWheelEvent, wheeled)

#undef KLNIMAGE_FORWARD_EVENT
