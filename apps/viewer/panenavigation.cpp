// SPDX-License-Identifier: BSD-3-Clause
#include "panenavigation.h"

#include <klnimage.h>

#include <QGuiApplication>
#include <QWheelEvent>

#include <algorithm>

namespace {

// One wheel notch, in eighths of a degree.
constexpr int wheelNotch = 120;

// The image position of the pointer's last event in view.
QPointF pointerPosition(const KLNImage *view)
{
    return QPointF(view->realPosX(), view->realPosY());
}

} // namespace

PaneNavigation::PaneNavigation(KLNImage *first, QObject *parent)
    : QObject(parent)
    , m_first(first)
{
    // m_links holds the sizes and the wish for centring, m_navigator the zoom and origin. A change
    // to m_links takes effect only once applyTo() has passed it on, so the two calls go together
    // throughout.
    m_links.setCentringAsked(first->centerCoordinate());
    m_links.applyTo(m_navigator);
    // The panes give every view one size: the first one's stands for all.
    connect(first, &KLNImage::resized, this, &PaneNavigation::onResized);
}

PaneNavigation::~PaneNavigation() = default;

// Call this once for a view: a second call would connect the handlers again, and one wheel turn
// would count twice. The lambdas add the view, which the signals do not carry.
void PaneNavigation::attach(KLNImage *view)
{
    connect(view, &KLNImage::mousePressed, this,
            [this, view](Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
                onPressed(view, buttons, modifiers);
            });
    connect(view, &KLNImage::mouseMoved, this,
            [this, view](Qt::MouseButtons buttons) { onMoved(view, buttons); });
    connect(view, &KLNImage::mouseReleased, this,
            [this, view](Qt::MouseButton button) { onReleased(view, button); });
    connect(view, &KLNImage::wheeled, this, &PaneNavigation::onWheel);
}

void PaneNavigation::setFirstSize(QSize size)
{
    m_links.setFirstSize(size);
    m_links.applyTo(m_navigator);
}

void PaneNavigation::setSecondSize(QSize size)
{
    // An empty size means that no second picture is shown. No viewChanged() is emitted here.
    if (size.isEmpty())
        m_links.closeSecond();
    else
        m_links.setSecondSize(size);
    m_links.applyTo(m_navigator);
    m_navigator.setViewSize(m_first->size());
}

void PaneNavigation::setCentred(bool centred)
{
    m_links.setCentringAsked(centred);
    m_links.applyTo(m_navigator);
    emit viewChanged();
}

void PaneNavigation::setZoom(ZoomRatio ratio)
{
    m_fitting = false;
    m_navigator.zoomAboutCentre(ratio);
    emit viewChanged();
}

void PaneNavigation::setOrigin(QPoint origin)
{
    m_navigator.setOrigin(origin);
    emit viewChanged();
}

void PaneNavigation::fit()
{
    // The view's size and the ratio come before the origin, so that the origin is set against the
    // new pan range and not the old one.
    m_fitting = true;
    m_navigator.setViewSize(m_first->size());
    m_navigator.setRatio(ViewNavigator::fittingRatio(m_navigator.pictureSize(), m_first->size()));
    m_navigator.setOrigin(QPoint(0, 0));
    emit viewChanged();
}

ZoomRatio PaneNavigation::steppedRatio(int steps) const
{
    const ZoomRatio ratio = m_navigator.ratio();
    const ZoomRatio stepped = ViewNavigator::ladderStep(ratio, steps);
    // An unchanged ratio means the ladder has no smaller step. The fitting ratio is taken only
    // where it is smaller still, so zooming out never enlarges the picture.
    if (steps < 0 && stepped == ratio) {
        const ZoomRatio fitting =
            ViewNavigator::fittingRatio(m_navigator.pictureSize(), m_first->size());
        if (fitting.value() < ratio.value())
            return fitting;
    }
    return stepped;
}

void PaneNavigation::pan(int dx, int dy)
{
    const QRect shown = m_navigator.shownRect();
    const bool fine = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
    // With 1000 × 600 pixels shown, a key moves by 125 or 75. Fewer than 8 pixels would give 0, so
    // the step is at least 1.
    const int stepX = fine ? 1 : std::max(1, shown.width() / 8);
    const int stepY = fine ? 1 : std::max(1, shown.height() / 8);
    m_navigator.panBy(QPoint(dx * stepX, dy * stepY));
    emit viewChanged();
}

void PaneNavigation::pictureChanged(bool keepView)
{
    // A view that was fitting is fitted anew even with keepView, since the ratio that fitted the
    // last picture need not fit this one.
    if (keepView && !m_fitting) {
        emit viewChanged();
    } else if (m_first->isVisible()) {
        fit();
    } else {
        // A window not shown yet has no view size to fit to.
        m_fitPending = true;
        m_fitting = true;
    }
}

void PaneNavigation::shown()
{
    if (!m_fitPending)
        return;
    m_fitPending = false;
    fit();
}

void PaneNavigation::onResized()
{
    m_navigator.setViewSize(m_first->size());
    // While a fit is pending the resize makes none: shown() makes it and clears the flag.
    if (m_fitting && !m_fitPending)
        fit();
    else
        emit viewChanged();
}

void PaneNavigation::onPressed(KLNImage *view, Qt::MouseButtons buttons,
                               Qt::KeyboardModifiers modifiers)
{
    if (!(buttons & Qt::LeftButton))
        return;
    // Shift+click only reports the pixel; no drag begins, so the moves that follow do not pan.
    if (modifiers & Qt::ShiftModifier) {
        emit anchorClicked(ViewNavigator::pixelAt(pointerPosition(view)));
        return;
    }
    m_dragging = true;
    m_grabbedPixel = ViewNavigator::pixelAt(pointerPosition(view));
    view->setCursor(Qt::ClosedHandCursor);
}

void PaneNavigation::onMoved(KLNImage *view, Qt::MouseButtons buttons)
{
    if (!m_dragging || !(buttons & Qt::LeftButton))
        return;
    // The grabbed pixel follows the pointer: the origin moves by whole
    // pixels, as many as lie between it and the pixel now under the pointer.
    const QPoint step = m_grabbedPixel - ViewNavigator::pixelAt(pointerPosition(view));
    // With pixel 100 grabbed and 97 now under the pointer, the step is 3: the origin moves on by 3
    // and brings 100 back there. m_grabbedPixel stays the same for the whole drag.
    if (!step.isNull()) {
        m_navigator.panBy(step);
        emit viewChanged();
    }
}

void PaneNavigation::onReleased(KLNImage *view, Qt::MouseButton button)
{
    // button is the one let go, so releasing another button leaves the drag going.
    if (button != Qt::LeftButton || !m_dragging)
        return;
    m_dragging = false;
    view->unsetCursor();
}

void PaneNavigation::onWheel(QWheelEvent *event)
{
    // Wheels with finer steps than a notch add up to one before zooming.
    m_wheelAngle += event->angleDelta().y();
    // The division rounds towards 0 and the rest keeps its sign: three turns of 50 add up to 150,
    // which makes one step and leaves 30; -130 makes -1 and leaves -10.
    const int steps = m_wheelAngle / wheelNotch;
    m_wheelAngle -= steps * wheelNotch;
    if (steps != 0) {
        m_fitting = false;
        m_navigator.zoomAbout(steppedRatio(steps), event->position());
        emit viewChanged();
    }
    // Accepted even where no full notch was reached, so that the turn is not passed on to a parent
    // widget.
    event->accept();
}
