// SPDX-License-Identifier: BSD-3-Clause
#include "klnimageregiontool.h"

#include "klnimage.h"
#include "klnimagecompat_p.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace {

// How near, in widget pixels, a press must be to a region's point to take it.
constexpr double grabDistance = 4.0;

} // namespace

// Lets the user draw, move, reshape and delete regions on a view with mouse and keyboard, and
// paints their outlines over the picture. The view's events arrive through eventFilter(), which
// hands them to press(), move(), release() and doubleClick(); true from these keeps the event from
// the view. They share the region list, the current index and the drag state, and pass their edits
// to changed(). Points are held in image coordinates and mapped to the frame at each paint.
// setView() installs the event filter and the paint connection, so it has to come before any
// interaction.
class KLNImageRegionToolPrivate
{
public:
    // The gesture between a press and its release. Polyline and Points drawing stay at None: they
    // go click by click, with buildingPolyline marking a polyline under way.
    enum class Drag { None, Drawing, Point, Region };

    explicit KLNImageRegionToolPrivate(KLNImageRegionTool *tool) : q(tool) {}

    QPointF imagePosition(const QMouseEvent *event) const
    {
        return view->mapToImage(KLNImageCompat::widgetPosition(event));
    }
    void setCurrent(int index);
    void changed();
    void paint(QPainter &painter, int width);
    bool press(QMouseEvent *event);
    bool move(QMouseEvent *event);
    bool release(QMouseEvent *event);
    bool doubleClick(QMouseEvent *event);

    KLNImageRegionTool *const q;
    QPointer<KLNImage> view;
    QMetaObject::Connection paintConnection;
    // The view's focus policy before the tool gave it the keyboard focus.
    Qt::FocusPolicy focusPolicy = Qt::NoFocus;
    QVector<KLNImageRegion> regions;
    // An int, as it holds either a KLNImageRegion::Shape or the tool's own NoShape, which means
    // editing.
    int drawingShape = KLNImageRegionTool::NoShape;
    // Index into regions, or -1 for none; code that changes the list has to adjust it as well.
    int current = -1;
    QColor color = Qt::yellow;
    Drag drag = Drag::None;
    // The polyline being drawn, vertex by vertex, until a double click.
    bool buildingPolyline = false;
    // Index into the current region's points, meaningful while drag is Point.
    int draggedPoint = -1;
    // The image position the dragged region has been moved to so far.
    QPointF grabbed;
};

void KLNImageRegionToolPrivate::setCurrent(int index)
{
    if (index == current)
        return;
    // Stored before the signal, so that a slot asking for currentIndex() gets the new value.
    current = index;
    Q_EMIT q->currentChanged(index);
}

// Runs on every step of a drag, so regionsChanged() comes many times per gesture, whereas
// regionFinished() marks its end.
void KLNImageRegionToolPrivate::changed()
{
    if (view)
        view->update();
    Q_EMIT q->regionsChanged();
}

void KLNImageRegionToolPrivate::paint(QPainter &painter, int width)
{
    if (!view || regions.isEmpty())
        return;
    const QRect frame = view->frameRect();
    if (frame.isEmpty() || width <= 0)
        return;
    // Image points to the frame's own pixels, through the widget's mapping:
    // the frame lies at frameRect() in the widget, width pixels wide.
    const double scale = double(width) / double(frame.width());
    const auto toFrame = [this, &frame, scale](QPointF p) {
        // With a frame 200 wide in the widget and painted 400 pixels wide, scale is 2, and a point
        // 10 widget pixels right of the frame's left edge lands at x = 20.
        return (view->mapFromImage(p) - QPointF(frame.topLeft())) * scale;
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < regions.size(); ++i) {
        const KLNImageRegion &region = regions.at(i);
        QPen pen(color, i == current ? 2 : 1);
        pen.setCosmetic(true);
        painter.setPen(pen);
        const QVector<QPointF> points = region.points();
        QVector<QPointF> onFrame;
        for (const QPointF &p : points)
            onFrame << toFrame(p);
        switch (region.shape()) {
        case KLNImageRegion::Rectangle:
            // The two points are opposite corners in the order they were dragged; normalized()
            // turns a drag up or to the left into a rectangle of positive size.
            if (onFrame.size() == 2)
                painter.drawRect(QRectF(onFrame.at(0), onFrame.at(1)).normalized());
            break;
        case KLNImageRegion::Ellipse:
            if (onFrame.size() == 2)
                painter.drawEllipse(QRectF(onFrame.at(0), onFrame.at(1)).normalized());
            break;
        case KLNImageRegion::Line:
        case KLNImageRegion::Polyline:
            painter.drawPolyline(onFrame.constData(), onFrame.size());
            break;
        case KLNImageRegion::Points:
            for (const QPointF &p : onFrame) {
                // The arms are added after the mapping, so a cross keeps its size whatever the
                // zoom.
                painter.drawLine(p - QPointF(3, 0), p + QPointF(3, 0));
                painter.drawLine(p - QPointF(0, 3), p + QPointF(0, 3));
            }
            break;
        }
    }
    painter.restore();
}

bool KLNImageRegionToolPrivate::press(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || event->modifiers() != Qt::NoModifier)
        return false;
    const QPointF p = imagePosition(event);
    if (drawingShape == KLNImageRegion::Polyline) {
        if (buildingPolyline && current >= 0) {
            // The rubber band's end becomes a vertex; a new band follows.
            QVector<QPointF> points = regions[current].points();
            points.last() = p;
            points << p;
            regions[current].setPoints(points);
        } else {
            // The first point is the fixed vertex, the second the loose end that move() drags
            // along. Clicking A and then B gives {A, A}, then {A, B, B}.
            regions << KLNImageRegion(KLNImageRegion::Polyline, {p, p});
            buildingPolyline = true;
            setCurrent(regions.size() - 1);
        }
        changed();
        return true;
    }
    if (drawingShape == KLNImageRegion::Points) {
        // Further clicks add to the same region as long as it is current and last in the list;
        // otherwise a click starts a new one.
        if (current >= 0 && current == regions.size() - 1
            && regions.at(current).shape() == KLNImageRegion::Points) {
            QVector<QPointF> points = regions[current].points();
            points << p;
            regions[current].setPoints(points);
        } else {
            regions << KLNImageRegion(KLNImageRegion::Points, {p});
            setCurrent(regions.size() - 1);
        }
        changed();
        // Each click counts as finished, since a set of points has no closing gesture.
        Q_EMIT q->regionFinished(current);
        return true;
    }
    if (drawingShape != KLNImageRegionTool::NoShape) {
        regions << KLNImageRegion(KLNImageRegion::Shape(drawingShape), {p, p});
        setCurrent(regions.size() - 1);
        drag = Drag::Drawing;
        changed();
        return true;
    }
    // Editing: a region's point near the pointer, else a region under it,
    // the ones drawn last first.
    const QPointF widgetPosition = KLNImageCompat::widgetPosition(event);
    // Points of all regions are tried before any region's body, so a corner can be taken even
    // where another region lies over it. The distance is measured in widget pixels and so does not
    // depend on the zoom.
    for (int i = regions.size() - 1; i >= 0; --i) {
        const QVector<QPointF> points = regions.at(i).points();
        for (int k = 0; k < points.size(); ++k) {
            const QPointF at = view->mapFromImage(points.at(k));
            if (std::hypot(at.x() - widgetPosition.x(), at.y() - widgetPosition.y())
                <= grabDistance) {
                setCurrent(i);
                drag = Drag::Point;
                draggedPoint = k;
                return true;
            }
        }
    }
    // The same reach expressed in image pixels, as contains() works on image positions: zoomIn 4
    // and zoomOut 1 give 1.0, zoomIn 1 and zoomOut 2 give 8.0. The max() guards the division
    // against zero.
    const double tolerance =
        grabDistance * double(view->zoomOut()) / double(std::max(1, view->zoomIn()));
    for (int i = regions.size() - 1; i >= 0; --i) {
        if (regions.at(i).contains(p, tolerance)) {
            setCurrent(i);
            drag = Drag::Region;
            grabbed = p;
            return true;
        }
    }
    // Nothing was hit, so the press goes on to the view.
    return false;
}

bool KLNImageRegionToolPrivate::move(QMouseEvent *event)
{
    if (current < 0 || current >= regions.size())
        return false;
    const QPointF p = imagePosition(event);
    KLNImageRegion &region = regions[current];
    // A copy of the points; the edit takes effect through setPoints() below.
    QVector<QPointF> points = region.points();
    switch (drag) {
    case Drag::None:
        // No button needs to be held here: the loose end of a polyline follows the pointer between
        // clicks.
        if (!buildingPolyline)
            return false;
        points.last() = p;
        break;
    case Drag::Drawing:
        points.last() = p;
        break;
    case Drag::Point:
        points[draggedPoint] = p;
        break;
    case Drag::Region:
        // Moves by the step since the last event, so grabbed has to follow. Grabbed at x = 10, a
        // move to 13 shifts by 3 and the next one to 14 by 1.
        region = region.translated(p - grabbed);
        grabbed = p;
        changed();
        return true;
    }
    region.setPoints(points);
    changed();
    return true;
}

bool KLNImageRegionToolPrivate::release(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    // press() has already done the work for these shapes, so the release is just kept from the
    // view.
    if (drawingShape == KLNImageRegion::Polyline || drawingShape == KLNImageRegion::Points)
        return true;
    if (drag == Drag::None)
        return false;
    // Takes in the final position; it has to run before drag is reset, as move() chooses its
    // action by it.
    move(event);
    drag = Drag::None;
    Q_EMIT q->regionFinished(current);
    return true;
}

bool KLNImageRegionToolPrivate::doubleClick(QMouseEvent *event)
{
    // While another shape is being drawn, a left double click is swallowed; in editing it reaches
    // the view.
    if (drawingShape != KLNImageRegion::Polyline || !buildingPolyline || current < 0)
        return drawingShape != KLNImageRegionTool::NoShape && event->button() == Qt::LeftButton;
    // The press before the double click put a vertex where it is; the
    // band that followed it goes.
    buildingPolyline = false;
    QVector<QPointF> points = regions[current].points();
    points.removeLast();
    // {A, B, B} becomes {A, B} and is kept. A double click on the very first vertex leaves {A},
    // which is no line, so the region is dropped.
    if (points.size() >= 2) {
        regions[current].setPoints(points);
        changed();
        Q_EMIT q->regionFinished(current);
    } else {
        regions.remove(current);
        setCurrent(-1);
        changed();
    }
    return true;
}

KLNImageRegionTool::KLNImageRegionTool(QObject *parent)
    : QObject(parent), d(std::make_unique<KLNImageRegionToolPrivate>(this))
{
}

KLNImageRegionTool::~KLNImageRegionTool()
{
    // Gives the view its focus policy back while d still exists.
    setView(nullptr);
}

void KLNImageRegionTool::setView(KLNImage *view)
{
    if (d->view == view)
        return;
    if (d->view) {
        d->view->removeEventFilter(this);
        // Any other policy means the tool did not set it or someone has changed it since, and it
        // is left alone.
        if (d->view->focusPolicy() == Qt::StrongFocus)
            d->view->setFocusPolicy(d->focusPolicy);
        disconnect(d->paintConnection);
        d->view->update();
    }
    d->view = view;
    d->drag = KLNImageRegionToolPrivate::Drag::None;
    d->buildingPolyline = false;
    if (view) {
        view->installEventFilter(this);
        // Delete needs the keyboard focus, which a click then gives.
        d->focusPolicy = view->focusPolicy();
        if (d->focusPolicy == Qt::NoFocus)
            view->setFocusPolicy(Qt::StrongFocus);
        d->paintConnection = connect(view, &KLImage::directlyPainted, this,
                                     [this](QPainter &painter, int, int, int width, int) {
                                         d->paint(painter, width);
                                     });
        view->update();
    }
}

KLNImage *KLNImageRegionTool::view() const
{
    return d->view;
}

int KLNImageRegionTool::drawingShape() const
{
    return d->drawingShape;
}

void KLNImageRegionTool::setDrawingShape(int shape)
{
    // The range check relies on Rectangle being the first and Points the last value of the enum.
    d->drawingShape =
        shape >= KLNImageRegion::Rectangle && shape <= KLNImageRegion::Points ? shape : NoShape;
    d->buildingPolyline = false;
    d->drag = KLNImageRegionToolPrivate::Drag::None;
}

QVector<KLNImageRegion> KLNImageRegionTool::regions() const
{
    return d->regions;
}

void KLNImageRegionTool::setRegions(const QVector<KLNImageRegion> &regions)
{
    d->regions = regions;
    d->buildingPolyline = false;
    d->drag = KLNImageRegionToolPrivate::Drag::None;
    // The last region becomes current. When its index equals the old one, no currentChanged() is
    // emitted, but regionsChanged() still follows.
    d->setCurrent(regions.isEmpty() ? -1 : regions.size() - 1);
    d->changed();
}

void KLNImageRegionTool::addRegion(const KLNImageRegion &region)
{
    d->regions << region;
    d->setCurrent(d->regions.size() - 1);
    d->changed();
}

void KLNImageRegionTool::removeRegion(int index)
{
    if (index < 0 || index >= d->regions.size())
        return;
    d->regions.remove(index);
    d->buildingPolyline = false;
    d->drag = KLNImageRegionToolPrivate::Drag::None;
    // The size is already the reduced one. Removing the current region makes the last one current,
    // or gives -1 when the list is empty; removing one before it shifts the index, so with current
    // 2, removing 1 gives 1 and the same region stays current.
    if (d->current >= d->regions.size() || d->current == index)
        d->setCurrent(d->regions.size() - 1);
    else if (d->current > index)
        d->setCurrent(d->current - 1);
    d->changed();
}

int KLNImageRegionTool::currentIndex() const
{
    return d->current;
}

QColor KLNImageRegionTool::color() const
{
    return d->color;
}

void KLNImageRegionTool::setColor(const QColor &color)
{
    d->color = color;
    if (d->view)
        d->view->update();
}

bool KLNImageRegionTool::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != static_cast<QObject *>(d->view.data()))
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return d->press(static_cast<QMouseEvent *>(event));
    case QEvent::MouseMove:
        return d->move(static_cast<QMouseEvent *>(event));
    case QEvent::MouseButtonRelease:
        return d->release(static_cast<QMouseEvent *>(event));
    case QEvent::MouseButtonDblClick:
        return d->doubleClick(static_cast<QMouseEvent *>(event));
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        // Delete (or Backspace) removes the current region; the override
        // keeps a window's shortcut on the same key from taking it first.
        const auto *key = static_cast<QKeyEvent *>(event);
        // With a modifier, without a current region or in the middle of a drag, the key is left to
        // the view.
        if ((key->key() != Qt::Key_Delete && key->key() != Qt::Key_Backspace)
            || key->modifiers() != Qt::NoModifier || d->current < 0 || d->drag != KLNImageRegionToolPrivate::Drag::None)
            return QObject::eventFilter(watched, event);
        event->accept();
        if (event->type() == QEvent::KeyPress) {
            // Copied first, as removeRegion() changes d->current. regionRemoved() reports removal
            // by key; a direct call of removeRegion() does not emit it.
            const int index = d->current;
            removeRegion(index);
            Q_EMIT regionRemoved(index);
        }
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
