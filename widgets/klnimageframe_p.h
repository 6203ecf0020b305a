// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEFRAME_P_H
#define KLNIMAGEFRAME_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the frame
// that KLNImage::renderFrame builds for one paint: its memory, the route it
// takes to the painter's pixels, and each step of the frame on that route.
//

#include "klnimagegeometry_p.h"

#include <QColor>
#include <QPixmap>
#include <QPointer>

#include <memory>

class KLNImage;
class KLNImagePrivate;
class KLNImageFramePass;
class KLNImageSource;
namespace KLNImageDisplay {
class SourceRows;
}
namespace KLNImageReduced {
struct View;
}
class QImage;
class QPainter;

/*
 * One frame of KLNImage, made by renderFrame on the stack and gone when it
 * returns. It picks one of three routes to the same pixels when it is made,
 * and each step below does its part of the frame on that route:
 *
 * - Plain: the QPainter calls that define the frame. A white crop pixmap
 *   with the picture drawn over it, the overlay drawn into the crop
 *   (drawOverlay), one unsmoothed drawPixmap into the frame pixmap, the
 *   grid's lines (drawGrid), the paint signals on the frame painter, the
 *   frame drawn into the target. Every target that is not a raster image
 *   takes it, and so does every picture or overlay of fewer than 8 bits per
 *   pixel. Only this route holds a crop, so only it refuses a crop larger
 *   than both the picture and 4096 x 4096 pixels.
 * - Pixmap: the pass (KLNImageFramePass) computes each frame pixel once and
 *   fills the frame pixmap, on which the paint signals' receivers draw, and
 *   the frame is drawn into the target. Raster targets take it while the
 *   paint signals have receivers, while the target painter is not in the
 *   plain state below, or while the target's pixels are the picture's or the
 *   overlay's own (a widget rendered into its picture). The widget keeps
 *   this frame pixmap (KLNImagePrivate::framePixmap) from frame to frame, so
 *   that a frame with receivers costs one copy more than one without, and no
 *   new memory.
 * - Direct: the same pass writes straight into the target painter's image,
 *   inside its clip, with no frame pixmap at all: for a raster image of 32
 *   bits per pixel painted without transform, opacity or composition other
 *   than source-over, and with nobody connected to the paint signals.
 *
 * At a device pixel ratio other than 1 (at least 1, with a clip of one
 * rectangle) the direct route writes device pixels: each frame row once,
 * widened to the device pixels that drawPixmap would give it
 * (KLNImageDevice), and copied to the device rows below that show it; the
 * pixmap route puts its frame pixmap into the target the same way. Where Qt
 * would draw the frame by other means (a clip of several rectangles, a
 * single frame pixel, a ratio below 1) drawPixmap draws the frame pixmap.
 *
 * The pass follows the unsmoothed scaling's rule (each frame pixel takes the
 * crop pixel under its centre, an exact tie taking the lower one) in exact
 * integers, where Qt's scaler works it in 16.16 fixed point: for frames some
 * thousand pixels wide at ratios such as 15:13, and past 65536 source
 * pixels, Qt's scaler strays from its own rule by a pixel or wraps around;
 * the pass does not.
 */
class KLNImageFrame
{
public:
    enum class Route { Plain, Pixmap, Direct };

    // The route for a frame of view's picture (and overlay, when it is
    // drawn) painted with target; hostDraws tells whether vectorPainted or
    // directlyPainted has a receiver.
    static Route routeFor(const KLNImage &view, const QPainter &target, bool hostDraws,
                          const QImage &picture, const QImage *overlay);
    // Whether view's frame of the geometry is refused whatever the target:
    // it takes the plain route on every target (a picture or a shown overlay
    // of fewer than 8 bits per pixel, a null QImage among them, pixmaps that
    // are no RGB32 images, or the plain route held) and its crop is past
    // that route's budget (Geometry::isCropAffordable).
    static bool isRefused(const KLNImage &view, const KLNImageGeometry::FrameGeometry &geometry);

    // The frame of view for the geometry, to be drawn with target.
    KLNImageFrame(KLNImage &view, const QPainter &target,
                  const KLNImageGeometry::FrameGeometry &geometry);
    ~KLNImageFrame();

    Route route() const { return m_route; }

    // The crop of view's picture; false when it cannot be had.
    bool composeCrop();
    // The overlay composed into the crop, as drawOverlay composes it.
    void composeOverlay();
    // The crop scaled to the frame; false when the frame cannot be had.
    bool scale();
    // The grid over the scaled crop, as drawGrid draws it.
    void drawGrid();
    // The frame's pixels done, ready for the paint signals' receivers;
    // false when the frame pixmap cannot be had.
    bool finishPixels();
    // The painter on the frame pixmap for the paint signals' receivers; null
    // where nobody receives them and the frame has no pixmap.
    QPainter *hostPainter() { return m_framePainter.get(); }
    // Puts the frame into target at (x, y).
    void drawInto(QPainter &target, int x, int y);

private:
    bool composeSourceCrop(KLNImagePrivate &d);
    // Tells the source that the frame's rows are read from now on, and
    // that they have been read (once, whichever way the frame ends).
    void beginSourceFrame(KLNImageSource &source);
    void endSourceFrame();
    // The frame's view, as the reduced copies see it.
    KLNImageReduced::View reducedView() const;

    KLNImage &m_view;
    Route m_route;
    KLNImageGeometry::FrameGeometry m_geometry;
    int m_originX;
    int m_originY;
    QPixmap m_crop;
    std::unique_ptr<QPainter> m_cropPainter;
    // The frame pixmap: the plain route's own, or on the pixmap route the
    // widget's kept one, held from finishPixels() until drawInto() hands it
    // back (unless the widget released its frame state in between).
    QPixmap m_frame;
    quint64 m_releasesBefore = 0;
    std::unique_ptr<QPainter> m_framePainter;
    // The reduced copy the frame reads or records, held until it is done.
    std::shared_ptr<const void> m_reducedCopy;
    // A source's mapped crop rows, which the pass or the plain crop reads.
    std::unique_ptr<KLNImageDisplay::SourceRows> m_sourceRows;
    std::unique_ptr<KLNImageFramePass> m_pass;
    // The source between its beginFrame() and endFrame() calls.
    QPointer<KLNImageSource> m_framedSource;
    QColor m_pen;
    bool m_hasPen = false;

    Q_DISABLE_COPY(KLNImageFrame)
};

#endif // KLNIMAGEFRAME_P_H
