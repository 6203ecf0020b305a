// SPDX-License-Identifier: BSD-3-Clause
#include "klnimageframe_p.h"

#include "klnimage.h"
#include "klnimage_p.h"
#include "klnimagedevice_p.h"
#include "klnimagegrid_p.h"
#include "klnimagepass_p.h"
#include "klnimagereduced_p.h"
#include "klnimageraster_p.h"
#include "klnimagethreads_p.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QVector>

#include <cmath>
#include <numeric>
#include <typeinfo>
#include <vector>

namespace Geometry = KLNImageGeometry;

namespace {

// The image a raster painter draws into, or null.
QImage *rasterImage(const QPainter &painter)
{
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return nullptr;
    QPaintDevice *device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    return static_cast<QImage *>(device);
}

// Whether the target's own pixels are those of the frame drawn with
// drawPixmap: a raw copy of the RGB32 frame, or at a device pixel ratio other
// than 1 the frame's pixels scaled without smoothing. Qt copies an RGB32
// pixmap's pixels as they are into RGB32 and premultiplied ARGB32 images
// (stray alpha bytes included), but not always into other formats.
bool takesFramePixelsAsTheyAre(const QPainter &painter, const QImage &image)
{
    const QImage::Format format = image.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied)
        return false;
    if (image.devicePixelRatio() != 1.0)
        return KLNImageDevice::scalingOf(painter, image).has_value();
    if (!painter.device() || painter.device()->devicePixelRatioF() != 1.0)
        return false;
    if (painter.opacity() != 1.0
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || painter.hasClipping() || painter.combinedTransform().type() != QTransform::TxNone)
        return false;
    // The widget's painter is moved to its place in the window's backing
    // store (or in a render() target) by whole pixels.
    const QTransform device = painter.deviceTransform();
    return device.type() <= QTransform::TxTranslate && device.dx() == std::floor(device.dx())
        && device.dy() == std::floor(device.dy()) && std::fabs(device.dx()) < 1e9
        && std::fabs(device.dy()) < 1e9;
}

// Where the frame of geometry g is drawn with painter into image at a device
// pixel ratio other than 1 and its device pixels can be written here as
// drawPixmap writes them: nothing where the ratio is 1, and where Qt draws
// the frame otherwise (a single pixel as a fill, frames past its precision).
std::optional<KLNImageDevice::Scaling> deviceScaling(const QPainter &painter, const QImage &image,
                                                     const Geometry::FrameGeometry &g)
{
    if (image.devicePixelRatio() == 1.0 || !takesFramePixelsAsTheyAre(painter, image))
        return std::nullopt;
    if (g.frameWidth == 1 && g.frameHeight == 1)
        return std::nullopt;
    const std::optional<KLNImageDevice::Scaling> scaling =
        KLNImageDevice::scalingOf(painter, image);
    const double limit = 0x7fff;
    if (!scaling || g.frameWidth > limit || g.frameHeight > limit
        || g.frameWidth * scaling->scale > limit || g.frameHeight * scaling->scale > limit)
        return std::nullopt;
    return scaling;
}

// What the route choice looks at for a source: its mapped pixels are opaque
// 32-bit ones.
const QImage &mappedSourceFormat()
{
    static const QImage rgb32(1, 1, QImage::Format_RGB32);
    return rgb32;
}

// Whether two images' pixels lie in the same memory, in part or whole.
bool sharesPixels(const QImage &a, const QImage &b)
{
    const uchar *aBegin = a.constBits();
    const uchar *bBegin = b.constBits();
    if (!aBegin || !bBegin)
        return false;
    return aBegin < bBegin + b.sizeInBytes() && bBegin < aBegin + a.sizeInBytes();
}

// Whether a frame of the picture (and overlay, when it is drawn) takes the
// plain route whatever its target.
bool isPlainOnEveryTarget(const KLNImagePrivate &d, const QImage &picture, const QImage *overlay)
{
    return d.plainRouteForced || picture.depth() < 8 || (overlay && overlay->depth() < 8)
        || !d.pixmapsAreRgb32();
}

// The picture and the overlay a frame of view draws, as the route choice
// sees them.
const QImage &framePicture(const KLNImage &view)
{
    return KLNImagePrivate::get(view)->source ? mappedSourceFormat() : *view.image;
}

const QImage *frameOverlay(const KLNImage &view)
{
    return view.overlayEnabled && view.overlayVisible ? view.overlayImage : nullptr;
}

} // namespace

KLNImageFrame::Route KLNImageFrame::routeFor(const KLNImage &view, const QPainter &target,
                                             bool hostDraws, const QImage &picture,
                                             const QImage *overlay)
{
    const KLNImagePrivate *d = KLNImagePrivate::get(view);
    const QImage *image = rasterImage(target);
    if (!image || isPlainOnEveryTarget(*d, picture, overlay))
        return Route::Plain;
    // Rendering into the picture itself (or the overlay) would overwrite
    // pixels before they are read.
    if (hostDraws || !takesFramePixelsAsTheyAre(target, *image) || sharesPixels(*image, picture)
        || (overlay && sharesPixels(*image, *overlay)))
        return Route::Pixmap;
    return Route::Direct;
}

bool KLNImageFrame::isRefused(const KLNImage &view, const Geometry::FrameGeometry &geometry)
{
    const KLNImagePrivate *d = KLNImagePrivate::get(view);
    if (!isPlainOnEveryTarget(*d, framePicture(view), frameOverlay(view)))
        return false;
    const QSize picture = d->pictureSize();
    return !Geometry::isCropAffordable(geometry.cropWidth, geometry.cropHeight, picture.width(),
                                       picture.height());
}

KLNImageFrame::KLNImageFrame(KLNImage &view, const QPainter &target,
                             const Geometry::FrameGeometry &geometry)
    : m_view(view)
    , m_route(routeFor(view, target, KLNImagePrivate::get(view)->hasPaintReceivers(),
                       framePicture(view), frameOverlay(view)))
    , m_geometry(geometry)
    , m_originX(view.originX)
    , m_originY(view.originY)
{
    // At a device pixel ratio other than 1 the pass writes device pixels
    // where they are drawPixmap's; elsewhere Qt scales the frame pixmap.
    if (m_route == Route::Direct && rasterImage(target)->devicePixelRatio() != 1.0
        && !deviceScaling(target, *rasterImage(target), geometry))
        m_route = Route::Pixmap;
    // The frame pixmap is kept only for frames with receivers.
    if (m_route != Route::Pixmap)
        KLNImagePrivate::get(view)->framePixmap = QPixmap();
}

KLNImageFrame::~KLNImageFrame()
{
    endSourceFrame();
}

void KLNImageFrame::beginSourceFrame(KLNImageSource &source)
{
    // The part of the picture the crop covers; the frame reads nothing
    // outside it.
    const QRect region = QRect(m_originX, m_originY, m_geometry.cropWidth, m_geometry.cropHeight)
        & QRect(QPoint(0, 0), source.size());
    if (region.isEmpty())
        return;
    m_framedSource = &source;
    source.beginFrame(region, double(m_geometry.cropWidth) / double(m_geometry.frameWidth));
}

KLNImageReduced::View KLNImageFrame::reducedView() const
{
    KLNImageReduced::View view;
    view.zoomIn = m_view.zoomIn();
    view.zoomOut = m_view.zoomOut();
    view.originX = m_originX;
    view.originY = m_originY;
    view.geometry = m_geometry;
    return view;
}

void KLNImageFrame::endSourceFrame()
{
    if (KLNImageSource *source = m_framedSource) {
        m_framedSource.clear();
        source->endFrame();
    }
}

bool KLNImageFrame::composeCrop()
{
    KLNImagePrivate *d = KLNImagePrivate::get(m_view);
    const int cw = m_geometry.cropWidth;
    const int ch = m_geometry.cropHeight;
    if (d->source)
        return composeSourceCrop(*d);
    const QImage &picture = *m_view.image;
    if (m_route != Route::Plain) {
        // Far zoomed out, a reduced copy may stand for the picture.
        const QImage *read = &picture;
        Geometry::FrameGeometry g = m_geometry;
        int originX = m_originX;
        int originY = m_originY;
        if (!frameOverlay(m_view)) {
            if (const auto served = d->reduced.nearestPicture(
                    picture, KLNImageReduced::keyOf(m_view.image), reducedView(), d->forcedBands)) {
                m_reducedCopy = served->copy;
                read = &served->copy->image;
                g = served->geometry;
                originX = served->originX;
                originY = served->originY;
            }
        }
        m_pass.reset(new KLNImageFramePass(g, originX, originY, *read));
        m_pass->setForcedBands(d->forcedBands);
        if (!d->opacity)
            d->opacity = std::make_shared<KLNImageOpacity>();
        d->opacity->follow(picture);
        m_pass->setOpacity(d->opacity.get());
        return m_pass->isValid();
    }
    if (!Geometry::isCropAffordable(cw, ch, picture.width(), picture.height()))
        return false;
    m_crop = QPixmap(cw, ch);
    m_crop.fill(Qt::white);
    if (m_crop.isNull())
        return false;
    m_cropPainter.reset(new QPainter(&m_crop));
    KLNImageRaster::drawPicture(*m_cropPainter, QRect(0, 0, cw, ch), picture,
                                QRect(m_originX, m_originY, cw, ch));
    return true;
}

// A source's crop: the pass reads its mapped rows at the sampled columns;
// the plain route maps every crop pixel into an image by the same rows and
// draws that image over the white crop, as it draws a picture.
bool KLNImageFrame::composeSourceCrop(KLNImagePrivate &d)
{
    const int cw = m_geometry.cropWidth;
    const int ch = m_geometry.cropHeight;
    KLNImageSource &source = *d.source;
    // Far zoomed out, a reduced copy may stand for a mapped file's samples,
    // or for the values of its blocks. A buffer in memory is read anew at
    // every frame: a host may write into it and only repaint.
    const KLNImageSource *read = &source;
    Geometry::FrameGeometry g = m_geometry;
    int originX = m_originX;
    int originY = m_originY;
    KLNImageReduced::BlockUse blocks;
    if (typeid(source) == typeid(KLNImageBufferSource)
        && static_cast<const KLNImageBufferSource &>(source).isMapped()) {
        const auto &buffer = static_cast<const KLNImageBufferSource &>(source);
        const KLNImageReduced::PictureKey key = KLNImageReduced::keyOf(buffer, d.sourceGeneration);
        if (d.sampling != KLNImageDisplay::Sampling::Nearest) {
            blocks = d.reduced.blocks(key, reducedView(), d.sampling, source.channelCount(),
                                      source.size());
        } else if (m_route != Route::Plain && !frameOverlay(m_view)) {
            if (const auto served = d.reduced.nearestSource(
                    buffer, key, reducedView(), d.forcedBands, [&] { beginSourceFrame(source); },
                    [&] { endSourceFrame(); })) {
                m_reducedCopy = served->copy;
                read = served->copy->source.get();
                g = served->geometry;
                originX = served->originX;
                originY = served->originY;
            }
        }
        if (blocks.values)
            m_reducedCopy = blocks.values;
    }
    if (read == &source && !(blocks.values && !blocks.record))
        beginSourceFrame(source);
    m_sourceRows.reset(new KLNImageDisplay::SourceRows(*read, d.mapper(), d.sampling,
                                                        g.cropWidth, g.cropHeight, g.frameWidth,
                                                        g.frameHeight, originX, originY));
    m_sourceRows->useBlocks(blocks);
    if (m_route != Route::Plain) {
        m_pass.reset(new KLNImageFramePass(g, originX, originY, *m_sourceRows, read->size()));
        m_pass->setForcedBands(d.forcedBands);
        if (read->supportsConcurrentReads()) {
            const KLNImageDisplay::Mapper &mapper = d.mapper();
            const KLNImageDisplay::Sampling sampling = d.sampling;
            m_pass->setBandRows([read, &mapper, sampling, g, originX, originY, blocks] {
                auto rows = std::make_unique<KLNImageDisplay::SourceRows>(
                    *read, mapper, sampling, g.cropWidth, g.cropHeight, g.frameWidth,
                    g.frameHeight, originX, originY);
                rows->useBlocks(blocks);
                return rows;
            });
        }
        return m_pass->isValid();
    }
    if (!Geometry::isCropAffordable(cw, ch, source.width(), source.height()))
        return false;
    QImage mapped(cw, ch, QImage::Format_RGB32);
    if (mapped.isNull())
        return false;
    std::vector<int> columns(static_cast<size_t>(cw));
    std::iota(columns.begin(), columns.end(), 0);
    for (int y = 0; y < ch; ++y)
        m_sourceRows->row(y, columns.data(), cw, reinterpret_cast<quint32 *>(mapped.scanLine(y)));
    m_sourceRows.reset();
    endSourceFrame();
    m_crop = QPixmap(cw, ch);
    m_crop.fill(Qt::white);
    if (m_crop.isNull())
        return false;
    m_cropPainter.reset(new QPainter(&m_crop));
    m_cropPainter->drawImage(QRect(0, 0, cw, ch), mapped, QRect(0, 0, cw, ch), Qt::AutoColor);
    return true;
}

void KLNImageFrame::composeOverlay()
{
    if (m_cropPainter) {
        m_view.drawOverlay(*m_cropPainter, m_originX, m_originY);
        return;
    }
    if (!m_view.overlayImage)
        return;
    const KLNImagePrivate::OverlayPlacement at = KLNImagePrivate::get(m_view)->overlayPlacement(
        m_originX, m_originY, m_geometry.cropWidth, m_geometry.cropHeight);
    if (at.x.size > 0 && at.y.size > 0)
        m_pass->setOverlay(*m_view.overlayImage, at.x, at.y);
}

bool KLNImageFrame::scale()
{
    if (m_route != Route::Plain)
        return true;
    m_cropPainter.reset();
    m_frame = QPixmap(m_geometry.frameWidth, m_geometry.frameHeight);
    if (m_frame.isNull())
        return false;
    m_framePainter.reset(new QPainter(&m_frame));
    // Without SmoothPixmapTransform each frame pixel takes one crop pixel.
    m_framePainter->drawPixmap(QRect(0, 0, m_geometry.frameWidth, m_geometry.frameHeight),
                               m_crop, QRect(0, 0, m_geometry.cropWidth, m_geometry.cropHeight));
    m_crop = QPixmap();
    return true;
}

void KLNImageFrame::drawGrid()
{
    if (m_framePainter) {
        m_view.drawGrid(*m_framePainter, double(m_originX), double(m_originY),
                        m_geometry.frameWidth, m_geometry.frameHeight);
        return;
    }
    const KLNImageGrid::Plan plan = KLNImageGrid::planFor(m_view);
    KLNImageGrid::LineSet sets[2];
    const int count =
        KLNImageGrid::lineSets(plan, m_originX, m_originY, m_view.zoomIn(), m_view.zoomOut(),
                               m_geometry.frameWidth, m_geometry.frameHeight, sets);
    m_pass->setGrid(sets, count);
    m_pen = plan.pen;
    m_hasPen = true;
}

bool KLNImageFrame::finishPixels()
{
    if (m_route != Route::Pixmap)
        return true;
    const QSize size(m_geometry.frameWidth, m_geometry.frameHeight);
    // The widget keeps its frame pixmap from frame to frame while it has
    // receivers; the pass writes into the pixmap's own image. A pixmap that a
    // receiver kept a copy of is detached by the painter, and one whose image
    // is shared or not an RGB32 image of the frame's size is made anew. The
    // frame holds the pixmap until it is drawn, so that it outlives whatever
    // the receivers do to the widget (hide it, which releases what it keeps).
    KLNImagePrivate *d = KLNImagePrivate::get(m_view);
    QPixmap &frame = m_frame;
    frame.swap(d->framePixmap);
    m_releasesBefore = d->frameStateReleases;
    const auto pixelsOf = [&]() -> QImage * {
        if (frame.size() != size)
            frame = QPixmap(size);
        if (frame.isNull())
            return nullptr;
        m_framePainter.reset(new QPainter(&frame));
        QImage *pixels = rasterImage(*m_framePainter);
        if (!pixels || pixels->format() != QImage::Format_RGB32 || pixels->size() != size
            || pixels->devicePixelRatio() != 1.0 || !pixels->isDetached())
            return nullptr;
        return pixels;
    };
    QImage *pixels = pixelsOf();
    if (!pixels && !frame.isNull()) {
        m_framePainter.reset();
        frame = QPixmap();
        pixels = pixelsOf();
    }
    if (pixels) {
        // Through constBits(), as in the direct route: the engine draws into
        // this very buffer.
        m_pass->run(const_cast<uchar *>(pixels->constBits()), pixels->bytesPerLine(), 0, 0,
                    {QRect(QPoint(0, 0), size)});
    } else {
        // Pixmaps are no longer RGB32 images (the screen changed since the
        // widget learned their format): the pass fills an image of its own,
        // drawn into the pixmap, and the format is learned anew.
        d->rgb32Pixmaps.reset();
        QImage own(size, QImage::Format_RGB32);
        if (frame.isNull() || !m_framePainter || own.isNull()) {
            m_framePainter.reset();
            frame = QPixmap();
            return false;
        }
        m_pass->run(own.bits(), own.bytesPerLine(), 0, 0, {QRect(QPoint(0, 0), size)});
        m_framePainter->drawImage(0, 0, own);
    }
    m_pass.reset();
    endSourceFrame();
    if (m_hasPen)
        m_framePainter->setPen(m_pen);
    return true;
}

void KLNImageFrame::drawInto(QPainter &target, int x, int y)
{
    if (m_route == Route::Plain) {
        m_framePainter.reset();
        target.drawPixmap(x, y, m_frame);
        return;
    }
    QImage *image = rasterImage(target);
    const std::optional<KLNImageDevice::Scaling> scaling =
        image ? deviceScaling(target, *image, m_geometry) : std::nullopt;
    if (m_route == Route::Pixmap) {
        m_framePainter.reset();
        {
            const QPixmap &frame = m_frame;
            // With no painter open on it, the pixmap's image shares its pixels.
            const QImage pixels = scaling ? frame.toImage() : QImage();
            if (pixels.format() != QImage::Format_RGB32 || pixels.size() != frame.size()) {
                target.drawPixmap(x, y, frame);
            } else {
                const KLNImageDevice::Rows device(*scaling, x, y, m_geometry.frameWidth,
                                                  m_geometry.frameHeight);
                const KLNImageDevice::Axis &rows = device.rows();
                const int bands = KLNImageThreads::bandsFor(
                    qint64(rows.size()) * device.columns().size(), rows.size(),
                    KLNImagePrivate::get(m_view)->forcedBands);
                KLNImageThreads::runBands(bands, [&](int band) {
                    device.write(const_cast<uchar *>(image->constBits()), image->bytesPerLine(),
                                 KLNImageThreads::bandStart(rows.first, rows.end, band, bands),
                                 KLNImageThreads::bandStart(rows.first, rows.end, band + 1, bands),
                                 [&](int row) {
                                     return reinterpret_cast<const quint32 *>(
                                         pixels.constScanLine(row));
                                 });
                });
            }
        }
        // Kept for the next frame, unless the widget was hidden meanwhile.
        KLNImagePrivate *d = KLNImagePrivate::get(m_view);
        if (d->frameStateReleases == m_releasesBefore)
            d->framePixmap.swap(m_frame);
        return;
    }
    if (scaling) {
        const KLNImageDevice::Rows device(*scaling, x, y, m_geometry.frameWidth,
                                          m_geometry.frameHeight);
        m_pass->runScaled(const_cast<uchar *>(image->constBits()), image->bytesPerLine(), device);
        endSourceFrame();
        return;
    }
    const QTransform device = target.deviceTransform();
    const qint64 left = qint64(device.dx()) + x;
    const qint64 top = qint64(device.dy()) + y;
    const qint64 right = left + m_geometry.frameWidth;
    const qint64 bottom = top + m_geometry.frameHeight;
    // The system clip (the paint event's region less the children and
    // overlapping widgets) is in the image's coordinates; none means the
    // whole image. Cut to the frame in 64 bits, then put in the frame's own.
    QRegion clip = target.paintEngine()->systemClip();
    if (clip.isEmpty())
        clip = QRegion(image->rect());
    QVector<QRect> rects;
    for (const QRect &rect : clip) {
        const qint64 l = qMax(qMax(qint64(rect.left()), left), qint64(0));
        const qint64 t = qMax(qMax(qint64(rect.top()), top), qint64(0));
        const qint64 r = qMin(qMin(qint64(rect.left()) + rect.width(), right),
                              qint64(image->width()));
        const qint64 b = qMin(qMin(qint64(rect.top()) + rect.height(), bottom),
                              qint64(image->height()));
        if (l < r && t < b)
            rects.append(QRect(int(l - left), int(t - top), int(r - l), int(b - t)));
    }
    // The engine's image is drawn through constBits(): bits() could detach
    // it from the buffer the engine draws into.
    m_pass->run(const_cast<uchar *>(image->constBits()), image->bytesPerLine(), left, top, rects);
    endSourceFrame();
}
