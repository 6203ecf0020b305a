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
#include <QPaintEvent>
#include <QPointer>
#include <QWindow>
#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>
#include <limits>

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

/*
 * Qt fills a window's background (and that of a widget that fills its own)
 * before its paint event, under a frame that then covers it. Where the frame
 * will cover the whole widget the widget is marked as painting all of its
 * pixels (Qt::WA_OpaquePaintEvent) for the paint that follows, so that Qt
 * neither fills it nor paints what lies under it: the backdrop watches the
 * widget's window for the update request that starts that paint, and tells
 * whether the frame covers the widget then. The mark is taken off again after
 * the widget's paint and when the window is exposed (which paints without
 * such a request), so that paints outside (render() and grab()) find it off;
 * a paint that finds it on and draws no covering frame fills the widget's
 * background itself, as Qt fills a window's.
 */
class KLNImageBackdrop : public QObject
{
public:
    explicit KLNImageBackdrop(KLNImage &view)
        : m_view(view)
    {
    }

    // Watches window, and the window system's window under it, where its
    // expose events arrive.
    void watch(QWidget *window)
    {
        if (m_window != window) {
            if (m_window)
                m_window->removeEventFilter(this);
            m_window = window;
            if (window)
                window->installEventFilter(this);
        }
        QWindow *handle = window ? window->windowHandle() : nullptr;
        if (m_handle != handle) {
            if (m_handle)
                m_handle->removeEventFilter(this);
            m_handle = handle;
            if (handle)
                handle->installEventFilter(this);
        }
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::UpdateRequest)
            setMarked(covers());
        else if (watched == m_handle && event->type() == QEvent::Expose)
            setMarked(false);
        return false;
    }

    // Sets or takes off the mark; a widget that the host marked itself is
    // left as it is.
    void setMarked(bool marked)
    {
        if (marked == m_marked || (marked && m_view.testAttribute(Qt::WA_OpaquePaintEvent)))
            return;
        m_marked = marked;
        m_view.setAttribute(Qt::WA_OpaquePaintEvent, marked);
    }
    bool isMarked() const { return m_marked && m_view.testAttribute(Qt::WA_OpaquePaintEvent); }

    // Whether the next frame covers the whole widget, and Qt's background of
    // it is one the widget can fill itself where it does not.
    bool covers() const
    {
        const QRect frame = m_view.frameRect();
        return m_view.isVisible() && !paintsItsBackgroundItself() && fillsLikeQt()
            && frame.contains(m_view.rect());
    }

    // Fills the region with the background Qt gives a window (or a widget
    // that fills its own): the window brush copied in, then the widget's own.
    void fill(QPainter &painter, const QRegion &region) const
    {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &rect : region)
            painter.fillRect(rect, m_view.palette().brush(QPalette::Window));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (m_view.autoFillBackground()) {
            for (const QRect &rect : region)
                painter.fillRect(rect, m_view.palette().brush(m_view.backgroundRole()));
        }
        painter.restore();
    }

private:
    bool paintsItsBackgroundItself() const
    {
        return m_view.testAttribute(Qt::WA_NoSystemBackground)
            || m_view.testAttribute(Qt::WA_StyledBackground)
            || m_view.testAttribute(Qt::WA_TranslucentBackground)
            || m_view.testAttribute(Qt::WA_PaintOnScreen);
    }

    // Plain colours, which fill() gives as Qt does.
    bool fillsLikeQt() const
    {
        const QPalette &palette = m_view.palette();
        return palette.brush(QPalette::Window).style() == Qt::SolidPattern
            && (!m_view.autoFillBackground()
                || palette.brush(m_view.backgroundRole()).style() == Qt::SolidPattern);
    }

    KLNImage &m_view;
    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    bool m_marked = false;
};

// The paint signals are declared in KLImage, so the method pointers name the base class. One
// connected receiver of either signal is enough for true.
bool KLNImagePrivate::hasPaintReceivers() const
{
    return q->isSignalConnected(QMetaMethod::fromSignal(&KLImage::vectorPainted))
        || q->isSignalConnected(QMetaMethod::fromSignal(&KLImage::directlyPainted));
}

bool KLNImagePrivate::pixmapsAreRgb32() const
{
    // The format is found by converting a one-pixel pixmap to an image, and the answer is kept in
    // rgb32Pixmaps, so that later frames skip the conversion. releaseFrameState() empties it, and
    // the next call probes again.
    if (!rgb32Pixmaps)
        rgb32Pixmaps = QPixmap(1, 1).toImage().format() == QImage::Format_RGB32;
    return *rgb32Pixmaps;
}

// Works out both axes independently, each from the crop origin, the overlay's anchor and the sizes
// along that axis. The overlay is dereferenced without a test, so callers must have checked that
// overlayImage is not null.
KLNImagePrivate::OverlayPlacement KLNImagePrivate::overlayPlacement(int originX, int originY,
                                                                    int cropWidth,
                                                                    int cropHeight) const
{
    const QImage &overlay = *q->overlayImage;
    const QSize picture = pictureSize();
    return {KLNImageGeometry::overlayAxis(originX, q->overlayRect.left(), overlay.width(),
                                          picture.width(), centerBase, cropWidth),
            KLNImageGeometry::overlayAxis(originY, q->overlayRect.top(), overlay.height(),
                                          picture.height(), centerBase, cropHeight)};
}

// A source takes precedence over image, even when its own size is empty. With neither, the result
// is the invalid QSize(), whose width and height are -1, not 0.
QSize KLNImagePrivate::pictureSize() const
{
    if (source)
        return source->size();
    return q->image ? q->image->size() : QSize();
}

// Pointer positions can be mapped only when there is something to map onto: a source with a
// non-empty size or, without a source, an image that is not null. A source of empty size does not
// fall back to image.
bool KLNImagePrivate::mapsPointer() const
{
    if (source)
        return !source->size().isEmpty();
    return q->image && !q->image->isNull();
}

// Returns the prepared mapper and prepares it again only when a setting has cleared mapperReady or
// the source has changed its sample type or channel count since the last call. There must be a
// source, as it is dereferenced without a test. The reference is to a member that a later call may
// prepare anew, so use it before calling again.
const KLNImageDisplay::Mapper &KLNImagePrivate::mapper()
{
    if (!mapperReady || source->sampleType() != mappedType
        || source->channelCount() != mappedChannels) {
        mappedType = source->sampleType();
        mappedChannels = source->channelCount();
        preparedMapper.prepare(display, mappedType, mappedChannels);
        mapperReady = true;
    }
    return preparedMapper;
}

void KLNImagePrivate::releaseFrameState()
{
    // The screen, and with it the pixmap format, may differ when shown again.
    rgb32Pixmaps.reset();
    framePixmap = QPixmap();
    reduced.drop();
    ++frameStateReleases;
}

KLNImage::KLNImage(QWidget *parent)
    : KLImage(parent)
    , drawOffsetX(0.0)
    , drawOffsetY(0.0)
    , d(new KLNImagePrivate(this))
{
    // KLImage leaves image null, so the derived class supplies the first picture. It belongs to
    // the widget from here on and is deleted by releaseImages(). QImage does not initialise its
    // pixels, which is why the fill has to follow.
    image = new QImage(500, 500, QImage::Format_ARGB32);
    image->fill(Qt::white);
    // Without mouse tracking, Qt sends move events only while a button is held, and mouseMoved
    // would stay silent for a plain hover.
    setMouseTracking(true);
}

KLNImage::~KLNImage()
{
    // A source that reads ahead for its widgets learns that this one is gone.
    for (QMetaObject::Connection &connection : d->sourceConnections)
        disconnect(connection);
    // The widget's picture goes first; a picture that is also stored in
    // another pointer is deleted only once.
    releaseImages();
}

// The unrounded image column of the last mouse event that reportedPosition() mapped. Events
// reported unmapped leave it as it was, so it can be older than the last pointer signal.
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

// Stores the choice without scheduling a repaint. It takes effect wherever overlayPlacement() is
// next asked, usually in the next frame.
void KLNImage::setCenterBase(bool centred)
{
    d->centerBase = centred;
}

// Schedules no repaint either. frameRect() follows the new value at once, while drawOffsetX and
// drawOffsetY keep the last frame's place until renderFrame() runs again.
void KLNImage::setCenterCoordinate(bool centred)
{
    d->centerCoordinate = centred;
}

// The hint depends on the widget's present size: it is 500 x 500 unless the widget is narrower or
// lower than a sixteenth of the picture. For a picture of 16000 x 8000 the sixteenth is 1000 x
// 500, so a widget 800 wide gets 1000 x 500 as its hint, and one of 1200 x 600 gets 500 x 500.
QSize KLNImage::sizeHint() const
{
    if (!d->hasPicture())
        return QSize(500, 500);
    const QSize picture = d->pictureSize();
    const QSize sixteenth(int(picture.width() * 0.0625), int(picture.height() * 0.0625));
    if (width() < sixteenth.width() || height() < sixteenth.height())
        return sixteenth;
    return QSize(500, 500);
}

void KLNImage::paintEvent(QPaintEvent *event)
{
    if (!d->backdrop)
        d->backdrop = std::make_shared<KLNImageBackdrop>(*this);
    KLNImageBackdrop &backdrop = *d->backdrop;
    backdrop.watch(window());
    const bool marked = backdrop.isMarked();
    QPainter painter(this);
    painter.setRenderHints(QPainter::TextAntialiasing | Raster::highQualityAntialiasing, true);
    // Where Qt was told the frame covers the widget and it does not, the
    // background Qt left out is filled here, before the frame.
    const QRect frame = frameRect();
    if (marked && !frame.contains(rect()))
        backdrop.fill(painter, event->region() - frame);
    d->frameDrawn = false;
    if (width() > 0 && height() > 0 && d->hasPicture())
        renderFrame(painter);
    if (marked && !d->frameDrawn && frame.contains(rect()))
        backdrop.fill(painter, event->region());
    backdrop.setMarked(false);
    if (width() > 0 && height() > 0)
        emit painted(event);
}

void KLNImage::renderFrame(QPainter &painter)
{
    // A host may call this while image is null: no frame, as in a paint
    // event without a picture.
    if (!d->hasPicture() || paintBusy)
        return;
    const QScopedValueRollback<bool> busy(paintBusy, true);
    const auto g = Geometry::plannedFrame(size(), d->pictureSize(), QPoint(originX, originY),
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
    d->frameDrawn = true;
}

void KLNImage::setSource(KLNImageSource *source)
{
    if (d->source == source)
        return;
    for (QMetaObject::Connection &connection : d->sourceConnections)
        disconnect(connection);
    d->source = source;
    d->mapperReady = false;
    d->sourceChanged();
    if (source) {
        // Any change of the source's samples or size shows at the next frame.
        const auto repaint = [this] {
            d->sourceChanged();
            update();
        };
        d->sourceConnections[0] = connect(source, &KLNImageSource::regionChanged, this, repaint);
        d->sourceConnections[1] = connect(source, &KLNImageSource::sizeChanged, this, repaint);
        d->sourceConnections[2] = connect(source, &QObject::destroyed, this, repaint);
    }
    update();
}

KLNImageSource *KLNImage::source() const
{
    return d->source;
}

void KLNImage::setLevels(double low, double high)
{
    for (int channel = 0; channel < KLNImageDisplay::Settings::channels; ++channel)
        setLevels(channel, low, high);
}

void KLNImage::setLevels(int channel, double low, double high)
{
    if (channel < 0 || channel >= KLNImageDisplay::Settings::channels || !std::isfinite(low)
        || !std::isfinite(high)
        || !std::isfinite(high - low))
        return;
    KLNImageDisplay::Settings &s = d->display;
    if (s.hasLevels[channel] && s.low[channel] == low && s.high[channel] == high)
        return;
    s.hasLevels[channel] = true;
    s.low[channel] = low;
    s.high[channel] = high;
    d->mapperReady = false;
    update();
}

void KLNImage::resetLevels()
{
    KLNImageDisplay::Settings &s = d->display;
    if (std::none_of(std::begin(s.hasLevels), std::end(s.hasLevels), [](bool has) { return has; }))
        return;
    std::fill(std::begin(s.hasLevels), std::end(s.hasLevels), false);
    d->mapperReady = false;
    update();
}

double KLNImage::lowLevel(int channel) const
{
    const KLNImageDisplay::Settings &s = d->display;
    return channel >= 0 && channel < KLNImageDisplay::Settings::channels && s.hasLevels[channel]
        ? s.low[channel]
        : std::numeric_limits<double>::quiet_NaN();
}

double KLNImage::highLevel(int channel) const
{
    const KLNImageDisplay::Settings &s = d->display;
    return channel >= 0 && channel < KLNImageDisplay::Settings::channels && s.hasLevels[channel]
        ? s.high[channel]
        : std::numeric_limits<double>::quiet_NaN();
}

void KLNImage::setGamma(double gamma)
{
    // NaN, infinities, zero and negative values are ignored, and the previous gamma stays.
    if (std::isfinite(gamma) && gamma > 0.0)
        d->change(d->display.gamma, gamma);
}

double KLNImage::gamma() const
{
    return d->display.gamma;
}

void KLNImage::setColorMap(ColorMap map)
{
    // The range test catches numbers cast to the enum from outside. The public and the internal
    // enum are converted by value here and in colorMap(), so their enumerators must keep matching
    // numbers.
    if (map >= Grey && map <= Turbo)
        d->change(d->display.colorMap, KLNImageDisplay::ColorMap(map));
}

KLNImage::ColorMap KLNImage::colorMap() const
{
    return ColorMap(d->display.colorMap);
}

void KLNImage::setColorTable(const QVector<QRgb> &table)
{
    d->change(d->display.colorTable, table);
}

QVector<QRgb> KLNImage::colorTable() const
{
    return d->display.colorTable;
}

void KLNImage::setUnderColor(const QColor &color)
{
    d->change(d->display.under, color);
}

QColor KLNImage::underColor() const
{
    return d->display.under;
}

void KLNImage::setOverColor(const QColor &color)
{
    d->change(d->display.over, color);
}

QColor KLNImage::overColor() const
{
    return d->display.over;
}

void KLNImage::setNanColor(const QColor &color)
{
    d->change(d->display.nan, color);
}

QColor KLNImage::nanColor() const
{
    return d->display.nan;
}

void KLNImage::setCompositeChannels(bool composite)
{
    d->change(d->display.composite, composite);
}

bool KLNImage::compositeChannels() const
{
    return d->display.composite;
}

bool KLNImage::showsComposite() const
{
    return d->source && d->display.isComposite(d->source->channelCount());
}

namespace {

bool isChannel(int channel)
{
    return channel >= 0 && channel < KLNImageDisplay::Settings::channels;
}

} // namespace

void KLNImage::setChannelColor(int channel, const QColor &color)
{
    if (!isChannel(channel))
        return;
    KLNImageDisplay::ChannelLook look = d->display.looks[channel];
    look.color = color.isValid() ? color.toRgb() : QColor();
    look.hasColorMap = false;
    look.colorMap = KLNImageDisplay::ColorMap::Grey;
    d->change(d->display.looks[channel], look);
}

QColor KLNImage::channelColor(int channel) const
{
    if (!isChannel(channel) || d->display.looks[channel].hasColorMap)
        return QColor();
    const QColor &own = d->display.looks[channel].color;
    return own.isValid() ? own : KLNImageDisplay::defaultChannelColor(channel);
}

void KLNImage::setChannelColorMap(int channel, ColorMap map)
{
    if (!isChannel(channel) || map < Grey || map > Turbo)
        return;
    KLNImageDisplay::ChannelLook look = d->display.looks[channel];
    look.color = QColor();
    look.hasColorMap = true;
    look.colorMap = KLNImageDisplay::ColorMap(map);
    d->change(d->display.looks[channel], look);
}

KLNImage::ColorMap KLNImage::channelColorMap(int channel) const
{
    return isChannel(channel) && d->display.looks[channel].hasColorMap
        ? ColorMap(d->display.looks[channel].colorMap)
        : Grey;
}

bool KLNImage::hasChannelColorMap(int channel) const
{
    return isChannel(channel) && d->display.looks[channel].hasColorMap;
}

void KLNImage::setChannelVisible(int channel, bool visible)
{
    if (isChannel(channel))
        d->change(d->display.looks[channel].visible, visible);
}

bool KLNImage::isChannelVisible(int channel) const
{
    return isChannel(channel) && d->display.looks[channel].visible;
}

void KLNImage::setChannelGamma(int channel, double gamma)
{
    if (!isChannel(channel))
        return;
    KLNImageDisplay::ChannelLook look = d->display.looks[channel];
    look.gamma = std::isfinite(gamma) && gamma > 0.0 ? gamma
                                                      : std::numeric_limits<double>::quiet_NaN();
    d->change(d->display.looks[channel], look);
}

double KLNImage::channelGamma(int channel) const
{
    if (!isChannel(channel))
        return d->display.gamma;
    const double own = d->display.looks[channel].gamma;
    return std::isnan(own) ? d->display.gamma : own;
}

void KLNImage::setZoomOutSampling(ZoomOutSampling sampling)
{
    // As in setColorMap(), values outside the enum are ignored, and both enums must number their
    // entries alike.
    if (sampling >= Nearest && sampling <= Mean)
        d->change(d->sampling, KLNImageDisplay::Sampling(sampling));
}

KLNImage::ZoomOutSampling KLNImage::zoomOutSampling() const
{
    return ZoomOutSampling(d->sampling);
}

// Returns one value per channel, read from the source if there is one and otherwise from image.
// The list is empty without an image or for a position outside it. The range depends on the
// format: a white pixel gives {255} in Grayscale8, {65535} in Grayscale16 and {255, 255, 255} in
// RGB32.
QVector<double> KLNImage::sampleAt(int x, int y) const
{
    if (d->source)
        return d->source->valuesAt(x, y);
    if (!image || !image->valid(x, y))
        return {};
    switch (image->format()) {
    case QImage::Format_Grayscale8:
        return {double(image->constScanLine(y)[x])};
    case QImage::Format_Grayscale16:
        // Read straight from the scan line, because QImage::pixel() would reduce the sample to 8
        // bits.
        return {double(reinterpret_cast<const quint16 *>(image->constScanLine(y))[x])};
    default:
        break;
    }
    // Formats of 64 bits per pixel go through QRgba64, which keeps 16 bits per channel, so values
    // run from 0 to 65535.
    if (image->depth() == 64) {
        const QRgba64 c = image->pixelColor(x, y).rgba64();
        if (image->hasAlphaChannel())
            return {double(c.red()), double(c.green()), double(c.blue()), double(c.alpha())};
        return {double(c.red()), double(c.green()), double(c.blue())};
    }
    // The remaining formats are read as 8-bit colour, 0 to 255 per channel. An indexed image
    // therefore gives the colours from its table, not the indices.
    const QRgb c = image->pixel(x, y);
    if (image->hasAlphaChannel())
        return {double(qRed(c)), double(qGreen(c)), double(qBlue(c)), double(qAlpha(c))};
    return {double(qRed(c)), double(qGreen(c)), double(qBlue(c))};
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
    if (!overlayImage || !d->hasPicture() || !crop)
        return;
    const KLNImagePrivate::OverlayPlacement at =
        d->overlayPlacement(cropX, cropY, crop->width(), crop->height());
    const Geometry::OverlayAxis &x = at.x;
    const Geometry::OverlayAxis &y = at.y;
    // The mode is set before the empty-copy test and is not restored, so the painter comes back in
    // SourceOver mode either way once this point is reached.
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
    // The same plan that renderFrame() draws from, so the rectangle agrees with the frame for the
    // same inputs. Where no frame can be planned, the result is an empty QRect.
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

bool KLNImagePrivate::drawsFrame() const
{
    if (!hasPicture())
        return false;
    const auto g = Geometry::plannedFrame(q->size(), pictureSize(), QPoint(q->originX, q->originY),
                                          q->zoomIn(), q->zoomOut());
    return g && !KLNImageFrame::isRefused(*q, *g);
}

QRect KLNImage::frameRect() const
{
    if (!d->drawsFrame())
        return QRect();
    return frameRectFor(size(), d->pictureSize(), QPoint(originX, originY), zoomIn(), zoomOut(),
                        d->centerCoordinate);
}

QRect KLNImage::shownImageRect() const
{
    if (!d->drawsFrame())
        return QRect();
    return shownImageRectFor(size(), d->pictureSize(), QPoint(originX, originY), zoomIn(),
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
    // Going from widget to image divides by zoomIn, so only that value is tested here. A zoomIn
    // below 1 returns the position unchanged.
    if (zoomIn < 1)
        return widgetPosition;
    return QPointF(Geometry::realPosition(widgetPosition.x(), origin.x(), frameOffset.x(), zoomIn,
                                          zoomOut),
                   Geometry::realPosition(widgetPosition.y(), origin.y(), frameOffset.y(), zoomIn,
                                          zoomOut));
}

// Uses the offset of the frame that the present state will give, whereas reportedPosition() uses
// the one last drawn. The two can differ between a change of state and the repaint.
QPointF KLNImage::mapToImage(const QPointF &widgetPosition) const
{
    if (!d->mapsPointer())
        return widgetPosition;
    return mapToImageFor(widgetPosition, QPoint(originX, originY),
                         nextDrawOffset(frameRect(), drawOffsetX, drawOffsetY), zoomIn(),
                         zoomOut());
}

QPointF KLNImage::mapFromImage(const QPointF &imagePosition) const
{
    if (!d->mapsPointer() || !Geometry::isValidZoom(zoomIn(), zoomOut()))
        return imagePosition;
    const QPointF offset = nextDrawOffset(frameRect(), drawOffsetX, drawOffsetY);
    // Both operands are converted first, as integer division would turn a ratio of 1 : 4 into 0
    // instead of 0.25. With 2 : 1, originX 10 and an offset of 0, image column 15 lands at 0 + (15
    // - 10) * 2 = 10.
    const double scale = double(zoomIn()) / double(zoomOut());
    return QPointF(offset.x() + (imagePosition.x() - originX) * scale,
                   offset.y() + (imagePosition.y() - originY) * scale);
}

// Judges the zoom and the two gaps alone. It does not look at grid() or at whether there is a
// picture, so it can be true while no grid is shown.
bool KLNImage::isGridDrawable() const
{
    return Geometry::isValidZoom(zoomIn(), zoomOut())
        && Geometry::isGridVisible(Geometry::gridSpacing(gridGapX(), zoomIn(), zoomOut()),
                                   Geometry::gridSpacing(gridGapY(), zoomIn(), zoomOut()));
}

// Gives the position that the press, release and move signals carry. When mapping applies, it also
// stores the unrounded result for realPosX() and realPosY(), so it must run before the signal for
// receivers to read matching values. It maps with the offsets of the last drawn frame, which is
// the one the user is pointing at.
QPoint KLNImage::reportedPosition(const QMouseEvent *event)
{
    const QPoint pointer = widgetPosition(event);
    // zoomIn is a divisor here; below 1 the event is reported unmapped.
    const bool mapped = coordinationTransfer() && d->mapsPointer() && zoomIn() >= 1;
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
    // QWidget's handler ignores the event, so a parent widget gets to see it too.
    KLImage::mousePressEvent(event);
}

void KLNImage::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint position = reportedPosition(event);
    // A release passes button(), not buttons(): the released button is no longer part of
    // buttons(), and receivers could not tell which one it was.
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

// The position goes out in widget pixels even while coordinationTransfer() is on. As Qt sends a
// press and a release before the double click, receivers see mousePressed, mouseReleased,
// mouseDoubleClicked, mousePressed and mouseReleased.
void KLNImage::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pointer = widgetPosition(event);
    emit mouseDoubleClicked(event->buttons(), QGuiApplication::keyboardModifiers(), pointer.x(),
                            pointer.y());
    // QWidget hands a double click on to mousePressEvent(), which reports it
    // once more as a (mapped) press.
    KLImage::mouseDoubleClickEvent(event);
}

// Written out instead of using the forwarding macro below, because the cached frame state has to
// be dropped as well.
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

// Since QWidget's handler runs after the signal, it has the last word on whether the event is
// accepted: for key and wheel events it calls ignore(), which undoes an accept() made by a
// receiver. The event pointer is valid only during the emission, so receivers need direct
// connections. enterEvent takes its type from Compat because Qt 5 and Qt 6 declare that handler
// with different event classes.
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
