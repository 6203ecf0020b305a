// SPDX-License-Identifier: BSD-3-Clause
#ifndef PANENAVIGATION_H
#define PANENAVIGATION_H

#include "linkedviews.h"
#include "viewnavigator.h"

#include <QObject>
#include <QPointer>

class KLNImage;
class QWheelEvent;

/*
 * Zoom and pan of the viewer's views, one or two side by side: one
 * ViewNavigator whose zoom and origin every attached view takes (see
 * LinkedViews), driven by the wheel (about the pointer, notches added up),
 * a left-button drag that keeps the grabbed pixel under the pointer, and
 * the window's keys. After a fit the zoom follows the first view's size
 * until it is changed; a fit asked for before the views are shown waits
 * for them.
 *
 * The views are not changed here: viewChanged() asks the window to hand
 * navigator() to its panes.
 */
class PaneNavigation : public QObject
{
    Q_OBJECT

public:
    /// Navigation of first, whose size stands for every view's; its input
    /// is taken once it is attached.
    explicit PaneNavigation(KLNImage *first, QObject *parent = nullptr);
    ~PaneNavigation() override;

    const ViewNavigator &navigator() const { return m_navigator; }
    ZoomRatio ratio() const { return m_navigator.ratio(); }
    QPoint origin() const { return m_navigator.origin(); }
    /// Whether the zoom follows the first view's size: from a fit until the
    /// next zoom.
    bool isFitting() const { return m_fitting; }

    /// Takes the pointer's wheel turns and drags in view too.
    void attach(KLNImage *view);
    /// The sizes of the pictures shown, which the pan range covers; zoom
    /// and origin are kept as far as it allows. An empty second size is
    /// back to one view.
    void setFirstSize(QSize size);
    void setSecondSize(QSize size);
    QSize firstSize() const { return m_links.firstSize(); }
    QSize secondSize() const { return m_links.secondSize(); }
    /// Whether frames are centred where the pictures allow it.
    void setCentred(bool centred);

    /// Zooms about the middle of the view.
    void setZoom(ZoomRatio ratio);
    /// Clamped to the pan range.
    void setOrigin(QPoint origin);
    /// The largest ratio at which the whole picture fits, from 0, 0; the
    /// zoom then follows the view's size until it is changed.
    void fit();
    /// The ratio steps places along the ladder from the zoom now; below its
    /// end, zooming out goes on to the ratio that fits.
    ZoomRatio steppedRatio(int steps) const;
    /// An arrow key's pan: an eighth of what the view shows, with Shift one
    /// pixel, dx and dy -1, 0 or 1.
    void pan(int dx, int dy);
    /// Another picture is shown: fitted, unless keepView and not fitting;
    /// a fit waits for the first view to be shown.
    void pictureChanged(bool keepView);
    /// The window was shown: a fit that waited is made.
    void shown();

Q_SIGNALS:
    /// Zoom, origin or centring changed: the views are to take navigator().
    void viewChanged();
    /// A Shift+click in a view, on image pixel.
    void anchorClicked(QPoint pixel);

private:
    void onPressed(KLNImage *view, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    void onMoved(KLNImage *view, Qt::MouseButtons buttons);
    void onReleased(KLNImage *view, Qt::MouseButton button);
    void onWheel(QWheelEvent *event);
    void onResized();

    QPointer<KLNImage> m_first;
    ViewNavigator m_navigator;
    LinkedViews m_links;
    bool m_fitPending = false;
    bool m_fitting = true;
    bool m_dragging = false;
    QPoint m_grabbedPixel;
    int m_wheelAngle = 0;
};

#endif // PANENAVIGATION_H
