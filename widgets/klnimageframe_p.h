// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEFRAME_P_H
#define KLNIMAGEFRAME_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the frame
// that KLNImage::renderFrame builds for one paint: its memory, the route it
// takes to the painter's pixels, and what each step of the frame needs.
//

#include "klnimage_export.h"
#include "klnimagegeometry_p.h"
#include "klnimageraster_p.h"

#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPixmap>
#include <QVariant>

#include <memory>

class KLNImageFramePass;

/*
 * One frame of KLNImage, made by renderFrame on the stack and gone when it
 * returns. It takes one of three routes to the same pixels:
 *
 * - Plain: the QPainter calls that define the frame. A white crop pixmap
 *   with the picture drawn over it, the overlay drawn into the crop, one
 *   unsmoothed drawPixmap into the frame pixmap, the grid's lines, the paint
 *   signals on the frame painter, the frame drawn into the target. Every
 *   target that is not a raster image takes it, and so does every picture or
 *   overlay of fewer than 8 bits per pixel.
 * - Pixmap: one pass computes each frame pixel once, from the picture pixel
 *   that the unsmoothed scaling picks, composed over white and with the
 *   overlay as the plain calls compose them, with the grid's lines written as
 *   the rows are written; it fills the frame pixmap, on which the paint
 *   signals' receivers draw, and the frame is drawn into the target. Raster
 *   targets take it while the paint signals have receivers, or while the
 *   target painter is not in the plain state below.
 * - Direct: the same pass writes straight into the target painter's image,
 *   inside its clip, with no frame pixmap at all: for a raster image of 32
 *   bits per pixel painted without transform, device pixel ratio, opacity or
 *   composition other than source-over, and with nobody connected to the
 *   paint signals.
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

    // The route for a frame of picture (and overlay, when it is drawn)
    // painted with target; hostDraws tells whether vectorPainted or
    // directlyPainted has a receiver. A widget can be held to the plain
    // route with forcePlainRoute, which the tests and the fuzzer use to
    // compare the routes on the same paint. Exported for the tests.
    KLNIMAGE_EXPORT static Route routeFor(const QObject &widget, const QPainter &target, bool hostDraws,
                          const QImage &picture, const QImage *overlay);
    static void forcePlainRoute(QObject &widget, bool plain)
    {
        widget.setProperty(plainRouteProperty, plain ? QVariant(true) : QVariant());
    }

    KLNImageFrame(Route route, const KLNImageGeometry::FrameGeometry &geometry, int originX,
                  int originY);
    ~KLNImageFrame();

    // The crop: on the plain route the white crop pixmap with the picture
    // drawn over it, false when the pixmap cannot be had; the pass only
    // notes the picture.
    bool composeCrop(const QImage &picture);
    // The painter on the crop pixmap, for drawOverlay; null on the pass's routes.
    QPainter *cropPainter() { return m_cropPainter.get(); }
    // The pass's overlay: the overlay's pixels at the placement drawOverlay
    // computes for the crop.
    void sampleOverlay(const QImage &overlay, const KLNImageGeometry::OverlayAxis &x,
                       const KLNImageGeometry::OverlayAxis &y);

    // The scaling: on the plain route the frame pixmap and its drawPixmap
    // from the crop, which is released; false when the frame pixmap cannot be
    // had. The pass does nothing here.
    bool scale();
    // The painter on the frame pixmap, for drawGrid and the paint signals:
    // on the plain route from scale() on, on the pixmap route from
    // finishPixels() on; null on the direct route.
    QPainter *framePainter() { return m_framePainter.get(); }
    // The pass's grid: its line sets, and the pen drawGrid leaves on the
    // frame painter.
    void setGrid(const KLNImageRaster::GridLineSet *sets, int count, const QColor &pen);

    // On the pixmap route, runs the pass into the frame pixmap and opens the
    // frame painter on it; false when the pixmap cannot be had.
    bool finishPixels();
    // Puts the frame into target at (x, y): drawPixmap of the frame pixmap,
    // or on the direct route the pass into target's pixels.
    void drawInto(QPainter &target, int x, int y);

private:
    static constexpr const char *plainRouteProperty = "_klnimage_plainRoute";

    Route m_route;
    KLNImageGeometry::FrameGeometry m_geometry;
    int m_originX;
    int m_originY;
    QPixmap m_crop;
    std::unique_ptr<QPainter> m_cropPainter;
    QPixmap m_frame;
    std::unique_ptr<QPainter> m_framePainter;
    std::unique_ptr<KLNImageFramePass> m_pass;
    QColor m_pen;
    bool m_hasPen = false;

    Q_DISABLE_COPY(KLNImageFrame)
};

#endif // KLNIMAGEFRAME_P_H
