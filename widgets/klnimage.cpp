#include "klnimage.h"

#include "klnimagegeometry_p.h"
#include "klnimageraster_p.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTransform>

#include <limits>
#include <optional>

namespace Geometry = KLNImageGeometry;
namespace Raster = KLNImageRaster;

namespace {
// True while a frame is being built. One flag for the whole process: a frame
// started from inside another one (a paint-signal receiver grabbing any
// KLNImage) draws nothing, whichever widget it belongs to.
bool paintBusy = false;

// The event's position in widget pixels, as QMouseEvent::pos() gives it for
// every position inside int's range.
QPoint widgetPosition(const QMouseEvent *event)
{
    return QPoint(Geometry::roundToInt(event->localPos().x()),
                  Geometry::roundToInt(event->localPos().y()));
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
    paintBusy = true;

    const Geometry::FrameGeometry g =
        Geometry::frameGeometry(width(), height(), image->width(), image->height(), originX,
                                originY, zoomIn(), zoomOut());
    if (!g.isDrawable()
        || !Geometry::isCropAffordable(g.cropWidth, g.cropHeight, image->width(),
                                       image->height())) {
        paintBusy = false;
        return;
    }

    QPixmap frame;
    {
        // Where pixmaps are RGB32 rasters, the crop and the frame are built as
        // images that become the pixmaps without a copy, so that the crop can
        // be composed without a blend wherever its rows are opaque.
        const bool ownMemory = Raster::pixmapsAreRgb32();
        QPixmap crop;
        if (!ownMemory) {
            crop = QPixmap(g.cropWidth, g.cropHeight);
            crop.fill(Qt::white);
            if (crop.isNull()) {
                paintBusy = false;
                return;
            }
            QPainter cropPainter(&crop);
            Raster::drawPicture(cropPainter, QRect(0, 0, g.cropWidth, g.cropHeight), *image,
                                QRect(originX, originY, g.cropWidth, g.cropHeight));
        } else {
            QImage cropImage =
                Raster::pixmapImage(g.cropWidth, g.cropHeight, Raster::PixmapRole::Crop);
            if (cropImage.isNull()) {
                paintBusy = false;
                return;
            }
            Raster::composeCrop(cropImage, *image, originX, originY);
            crop = QPixmap::fromImage(std::move(cropImage));
        }
        if (overlayEnabled && overlayVisible) {
            QPainter cropPainter(&crop);
            drawOverlay(cropPainter, originX, originY);
        }

        Raster::FramePixels pixels;
        if (ownMemory) {
            QImage frameBuffer =
                Raster::pixmapImage(g.frameWidth, g.frameHeight, Raster::PixmapRole::Frame);
            pixels = {&frame, frameBuffer.bits(), frameBuffer.bytesPerLine(), g.frameWidth,
                      g.frameHeight, {}};
            frame = QPixmap::fromImage(std::move(frameBuffer));
            // The pixels are the frame's own only where the pixmap kept the image.
            if (frame.isNull() || frame.toImage().constBits() != pixels.bits)
                pixels = Raster::FramePixels();
        } else {
            frame = QPixmap(g.frameWidth, g.frameHeight);
        }
        if (frame.isNull()) {
            paintBusy = false;
            return;
        }
        QPainter framePainter(&frame);
        // Without SmoothPixmapTransform each frame pixel takes one crop pixel.
        const QRect frameRect(0, 0, g.frameWidth, g.frameHeight);
        const QRect cropRect(0, 0, g.cropWidth, g.cropHeight);
        if (grid())
            Raster::gridTarget = pixels;
        if (grid() && Raster::drawsIntoGridTarget(framePainter)) {
            // drawGrid blends the lines straight into the frame's pixels, and
            // the scaled picture is drawn band by band just before them, so
            // that the frame is not read back from memory for the grid. A
            // painter of their own, clipped to each band, draws the bands and
            // leaves the frame painter's state as it is; a clipped scaling
            // gives the same pixels as the whole one.
            QImage frameImage(pixels.bits, pixels.width, pixels.height, pixels.stride,
                              QImage::Format_RGB32);
            QPainter bandPainter(&frameImage);
            bool scaled = false;
            Raster::gridTarget.drawRows = [&](int top, int bottom) {
                bandPainter.setClipRect(QRect(0, top, g.frameWidth, bottom - top));
                bandPainter.drawPixmap(frameRect, crop, cropRect);
                scaled = true;
            };
            drawGrid(framePainter, double(originX), double(originY), g.frameWidth,
                     g.frameHeight);
            // Where no line is visible, drawGrid drew nothing.
            if (!scaled) {
                bandPainter.setClipping(false);
                bandPainter.drawPixmap(frameRect, crop, cropRect);
            }
        } else {
            framePainter.drawPixmap(frameRect, crop, cropRect);
            if (grid())
                drawGrid(framePainter, double(originX), double(originY), g.frameWidth,
                         g.frameHeight);
        }
        Raster::gridTarget = Raster::FramePixels();
        crop = QPixmap();
        emit vectorPainted(framePainter, 0, 0, 0, 0);
        emit directlyPainted(framePainter, 0, 0, g.frameWidth, g.frameHeight);
    }

    if (m_centerCoordinate) {
        drawOffsetX = Geometry::centredOffset(width(), g.frameWidth);
        drawOffsetY = Geometry::centredOffset(height(), g.frameHeight);
    } else {
        drawOffsetX = 0.0;
        drawOffsetY = 0.0;
    }
    painter.drawPixmap(int(drawOffsetX), int(drawOffsetY), frame);
    paintBusy = false;
}

void KLNImage::drawGrid(QPainter &painter, double originX, double originY, int fw, int fh)
{
    painter.setPen(gridColor());
    // A host may call this while the widget holds a zoom value below 1; such
    // a ratio maps no image position to the frame, so there is no grid.
    if (!Geometry::isValidZoom(zoomIn(), zoomOut()))
        return;
    const double spacingX = Geometry::gridSpacing(gridGapX(), zoomIn(), zoomOut());
    const double spacingY = Geometry::gridSpacing(gridGapY(), zoomIn(), zoomOut());
    if (!Geometry::isGridVisible(spacingX, spacingY))
        return;

    if (Raster::drawsIntoGridTarget(painter)) {
        // renderFrame's own frame: the lines are blended straight into its pixels.
        Raster::GridLineSet sets[2] = {
            {Raster::gridLines(originX, gridGapX(), zoomIn(), zoomOut(), fw),
             Raster::gridLines(originY, gridGapY(), zoomIn(), zoomOut(), fh),
             Raster::fillColor(painter.pen().color())},
            {},
        };
        int count = 1;
        if (gridMark() > 0) {
            painter.setPen(gridMarkColor());
            const double markGapX = gridMark() * gridGapX();
            const double markGapY = gridMark() * gridGapY();
            sets[1] = {Raster::gridLines(originX, markGapX, zoomIn(), zoomOut(), fw),
                       Raster::gridLines(originY, markGapY, zoomIn(), zoomOut(), fh),
                       Raster::fillColor(painter.pen().color())};
            count = 2;
        }
        Raster::blendGridLines(Raster::gridTarget, fw, fh, sets, count);
        return;
    }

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
        Geometry::forEachGridLine(Geometry::firstGridLine(originX, gapX, zoomIn(), zoomOut()),
                                  Geometry::gridSpacing(gapX, zoomIn(), zoomOut()), reach.columns,
                                  [&](int x) {
                                      if (asRectangles)
                                          painter.fillRect(x, 0, 1, fh + 1, color);
                                      else
                                          painter.drawLine(x, 0, x, fh);
                                  });
        Geometry::forEachGridLine(Geometry::firstGridLine(originY, gapY, zoomIn(), zoomOut()),
                                  Geometry::gridSpacing(gapY, zoomIn(), zoomOut()), reach.rows,
                                  [&](int y) {
                                      if (asRectangles)
                                          painter.fillRect(0, y, fw + 1, 1, color);
                                      else
                                          painter.drawLine(0, y, fw, y);
                                  });
    };

    drawLineSet(gridGapX(), gridGapY());
    if (gridMark() <= 0)
        return;

    // Mark lines lie on every gridMark-th grid line. Their spacing is at least
    // the grid's, so it needs no second test.
    painter.setPen(gridMarkColor());
    drawLineSet(gridMark() * gridGapX(), gridMark() * gridGapY());
}

void KLNImage::drawOverlay(QPainter &painter, int originX, int originY)
{
    // The copy is limited by the main picture's size and the painter's
    // device, so without them there is nothing to draw (only hosts call this
    // without a picture or with an inactive painter).
    const QPaintDevice *crop = painter.device();
    if (!overlayImage || !image || !crop)
        return;
    const Geometry::OverlayAxis x =
        Geometry::overlayAxis(originX, overlayRect.left(), overlayImage->width(),
                              image->width(), m_centerBase, crop->width());
    const Geometry::OverlayAxis y =
        Geometry::overlayAxis(originY, overlayRect.top(), overlayImage->height(),
                              image->height(), m_centerBase, crop->height());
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
KLNIMAGE_FORWARD_EVENT(enterEvent, QEvent, entered)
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
