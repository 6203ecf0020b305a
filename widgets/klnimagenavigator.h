// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGENAVIGATOR_H
#define KLNIMAGENAVIGATOR_H

#include "klnimage_export.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QSize>

#include <memory>

class KLNImage;
class KLNImageNavigatorPrivate;

/**
 * @brief Pan and zoom for one or more KLNImage views: wheel, drag, keys,
 * fit and 1:1, with the views linked.
 *
 * A navigator attaches to views with addView() and watches their events
 * through an event filter; the views stay as they are, report every event as
 * their signals as before, and a host that creates no navigator pays
 * nothing. What the navigator changes is the views' zoom ratio (zoomIn,
 * zoomOut) and crop origin (originX, originY), the same on every view it
 * holds, so that its views pan and zoom together: image pixel (x, y) of
 * each picture lies at the same place in each view while the views have
 * one size and their frames are not centred, or their pictures have one
 * size.
 *
 * - The wheel zooms about the pointer, one step of the zoom ladder per
 *   notch (finer wheels add up to a notch): the image pixel under the
 *   pointer stays under it, as far as the pan range allows.
 * - A drag with panButton() (no keyboard modifier held) pans: the pixel
 *   grabbed follows the pointer by whole image pixels.
 * - Keys, while a view has the focus: + or = (and the platform's zoom-in
 *   key) zoom in, - zooms out, 0 shows 1:1, F fits the picture, the arrows
 *   pan by an eighth of what the view shows, Shift+arrow by one image pixel.
 *   Keys, zoom in and zoom out go about the middle of the view.
 *
 * The zoom ladder holds the ratios 1:64, 1:48, 1:32, 1:24, 1:16, 1:12,
 * 1:10, 1:8, 1:6, 1:5, 1:4, 1:3, 1:2, 1:1, 2:1, 3:1, 4:1, 6:1, 8:1, 12:1,
 * 16:1, 24:1, 32:1 and 64:1, cut to the zoom limits; zooming out past its
 * end goes on to the ratio that fits the whole picture where that is
 * smaller. The origin always stays in the pan range: from (0, 0) to where
 * the last column and row of the largest picture reach the view's edges,
 * just (0, 0) along an axis on which the picture fits.
 *
 * fit() shows the whole picture and keeps it fitted as the views or their
 * pictures change size, until the next zoom or pan. The views are never
 * owned; a view that is destroyed leaves the navigator by itself.
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImageNavigator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int zoomIn READ zoomIn NOTIFY viewChanged)
    Q_PROPERTY(int zoomOut READ zoomOut NOTIFY viewChanged)
    Q_PROPERTY(QPoint origin READ origin WRITE setOrigin NOTIFY viewChanged)
    Q_PROPERTY(bool fitting READ isFitting NOTIFY viewChanged)
    Q_PROPERTY(int maximumZoomIn READ maximumZoomIn WRITE setMaximumZoomIn)
    Q_PROPERTY(int maximumZoomOut READ maximumZoomOut WRITE setMaximumZoomOut)
    Q_PROPERTY(Qt::MouseButton panButton READ panButton WRITE setPanButton)
    Q_PROPERTY(Interactions interactions READ interactions WRITE setInteractions)

public:
    /// The inputs the navigator answers.
    enum Interaction {
        NoInteraction = 0x0, ///< none: the navigator moves the views only when called
        WheelZoom = 0x1,     ///< the wheel zooms about the pointer
        DragPan = 0x2,       ///< a drag with panButton() pans
        KeyNavigation = 0x4, ///< the keys zoom, fit and pan
        AllInteractions = WheelZoom | DragPan | KeyNavigation ///< all three, the default
    };
    /// A set of Interaction values.
    Q_DECLARE_FLAGS(Interactions, Interaction)
    Q_FLAG(Interactions)

    /// A navigator without views, at 1:1 from (0, 0).
    explicit KLNImageNavigator(QObject *parent = nullptr);
    /// Detaches from every view (removeView()).
    ~KLNImageNavigator() override;

    /// Attaches view, which then pans and zooms with the others. The first
    /// view keeps its zoom ratio and origin (within the pan range); a
    /// further view takes the navigator's. A view without a focus policy
    /// gets Qt::StrongFocus, so that it can take the keys; removeView() gives
    /// the old policy back. Does nothing for null and for a view already
    /// attached.
    void addView(KLNImage *view);
    /// Detaches view: its events no longer move anything, and its zoom and
    /// origin stay as they are.
    void removeView(KLNImage *view);
    /// The attached views, in the order they were added.
    QList<KLNImage *> views() const;

    /// The zoom ratio's numerator, as every view holds it; 1 by default.
    int zoomIn() const;
    /// The zoom ratio's denominator; 1 by default.
    int zoomOut() const;
    /// The crop origin of every view (originX, originY); (0, 0) by default.
    QPoint origin() const;
    /// Whether the views keep fitting the whole picture (fit()) as they
    /// change size; false by default, and again after any zoom or pan.
    bool isFitting() const;
    /// The size the navigator pans over: the largest width and height of the
    /// views' pictures (a source's, or image's).
    QSize pictureSize() const;

    /// The largest magnification N of N:1 that the navigator zooms to;
    /// default 64, at least 1.
    int maximumZoomIn() const;
    /// Sets maximumZoomIn(); the views zoom out to it at once where they are
    /// above it. Values below 1 count as 1.
    void setMaximumZoomIn(int factor);
    /// The largest reduction N of 1:N that the navigator zooms to, fit()
    /// included; default 65536, at least 1.
    int maximumZoomOut() const;
    /// Sets maximumZoomOut(); the views zoom in to it at once where they are
    /// below it. Values below 1 count as 1.
    void setMaximumZoomOut(int factor);
    /// The button whose drag pans; Qt::LeftButton by default.
    Qt::MouseButton panButton() const;
    /// Sets panButton(); takes effect at the next press.
    void setPanButton(Qt::MouseButton button);
    /// The inputs the navigator answers; AllInteractions by default.
    Interactions interactions() const;
    /// Sets interactions(); takes effect at the next event.
    void setInteractions(Interactions interactions);

    /// The zoom ratio steps places up (steps > 0) or down the zoom ladder
    /// from zoomIn : zoomOut, which need not lie on it; stops at the
    /// ladder's ends (the ladder cut to zoom limits of maxZoomIn : 1 and
    /// 1 : maxZoomOut). Returned as (zoomIn, zoomOut).
    static QPoint ladderStep(int zoomIn, int zoomOut, int steps, int maxZoomIn = 64,
                             int maxZoomOut = 65536);
    /// The largest zoom ratio at which a picture of pictureSize fits a view
    /// of viewSize: a ladder ratio where it fits at 1:1, else the largest 1:N
    /// that fits. Returned as (zoomIn, zoomOut); 1:64 for a view without an area.
    static QPoint fittingRatio(const QSize &pictureSize, const QSize &viewSize);

public Q_SLOTS:
    /// Shows zoomIn : zoomOut (cut to the zoom limits) about the middle of
    /// the first view: the image pixel there stays there. Ratios with a
    /// term below 1 are ignored.
    void setZoom(int zoomIn, int zoomOut);
    /// Shows zoomIn : zoomOut (cut to the zoom limits) with the image pixel
    /// under widgetPosition of view kept under it, as far as the pan range
    /// allows. view must be attached; otherwise nothing happens.
    void zoomAbout(KLNImage *view, const QPointF &widgetPosition, int zoomIn, int zoomOut);
    /// Goes steps places up (or down, for negative steps) the zoom ladder,
    /// about the middle of the first view.
    void stepZoom(int steps);
    /// One step up the zoom ladder, stepZoom(1).
    void zoomInStep();
    /// One step down the zoom ladder, stepZoom(-1).
    void zoomOutStep();
    /// Shows the whole picture at the largest ratio at which it fits every
    /// view (see fittingRatio()), from (0, 0), and keeps it fitted until the
    /// next zoom or pan.
    void fit();
    /// Shows 1:1 about the middle of the first view.
    void actualSize();
    /// Moves the crop origin to origin, kept in the pan range.
    void setOrigin(const QPoint &origin);
    /// Moves the crop origin by (dx, dy) image pixels, kept in the pan range.
    void panBy(int dx, int dy);

Q_SIGNALS:
    /// The zoom ratio, the origin or isFitting() changed, by an input or a
    /// call; the views have been given the new values and will repaint.
    void viewChanged();

protected:
    /// Answers the wheel, drag, key, resize and paint events of the views;
    /// lets every event through to the view.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class KLNImageNavigatorPrivate;
    std::unique_ptr<KLNImageNavigatorPrivate> const d;

    Q_DISABLE_COPY(KLNImageNavigator)
};

Q_DECLARE_OPERATORS_FOR_FLAGS(KLNImageNavigator::Interactions)

#endif // KLNIMAGENAVIGATOR_H
