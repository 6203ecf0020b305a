// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagenavigator.h"

#include "klnimage.h"
#include "klnimagecompat_p.h"
#include "klnimagesource.h"

#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPointer>
#include <QVector>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// One wheel notch, in eighths of a degree.
constexpr int wheelNotch = 120;

// The zoom as a quotient: in widget pixels show out picture pixels, so {1, 4} reduces to a
// quarter. Terms are not reduced to lowest form: == tells {2, 2} from {1, 1}, while isAbove()
// ranks neither above the other.
struct Ratio
{
    int in = 1;
    int out = 1;

    bool isValid() const { return in >= 1 && out >= 1; }
    friend bool operator==(Ratio a, Ratio b) { return a.in == b.in && a.out == b.out; }
    friend bool operator!=(Ratio a, Ratio b) { return !(a == b); }
};

// Must stay in ascending order: ladderStepOf() walks it forwards to zoom in and backwards to zoom
// out, and fittingRatioOf() takes the first entry as the smallest and searches from the largest
// down.
const Ratio ladderRatios[] = {
    {1, 64}, {1, 48}, {1, 32}, {1, 24}, {1, 16}, {1, 12}, {1, 10}, {1, 8}, {1, 6}, {1, 5},
    {1, 4},  {1, 3},  {1, 2},  {1, 1},  {2, 1},  {3, 1},  {4, 1},  {6, 1}, {8, 1}, {12, 1},
    {16, 1}, {24, 1}, {32, 1}, {64, 1}};

// Integer divisions rounding down and up, for a positive divisor.
qint64 floorDiv(qint64 a, qint64 b)
{
    // C++ division rounds towards zero, which would be wrong left of or above the frame: -7 / 2
    // gives -3, while this gives -((7 + 1) / 2) = -4.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

qint64 ceilDiv(qint64 a, qint64 b)
{
    // Rounding up is rounding down mirrored: for 7 and 2, floorDiv(-7, 2) is -4, so the result is
    // 4.
    return -floorDiv(-a, b);
}

int clampToInt(qint64 value)
{
    return int(qBound(qint64(std::numeric_limits<int>::min()), value,
                      qint64(std::numeric_limits<int>::max())));
}

// Whether a is a larger ratio than b, without rounding.
bool isAbove(Ratio a, Ratio b)
{
    // Cross-multiplied in 64 bits, so neither a rounded quotient nor an int overflow can change
    // the order.
    return qint64(a.in) * b.out > qint64(b.in) * a.out;
}

// Limits the quotient, not its terms: with maxIn 64, 200:3 becomes 64:1, while 100:2 (50 times)
// passes unchanged.
Ratio limited(Ratio ratio, int maxIn, int maxOut)
{
    if (isAbove(ratio, Ratio{maxIn, 1}))
        return Ratio{maxIn, 1};
    if (isAbove(Ratio{1, maxOut}, ratio))
        return Ratio{1, maxOut};
    return ratio;
}

// Each step goes to the next allowed rung strictly beyond the current result, so a ratio between
// rungs joins the ladder: from 5:1 one step up gives 6:1, one step down 4:1. When the rungs run
// out the last one reached is returned, or the ratio itself if there was none.
Ratio ladderStepOf(Ratio ratio, int steps, int maxIn, int maxOut)
{
    Ratio result = ratio;
    const auto allowed = [maxIn, maxOut](Ratio r) {
        return !isAbove(r, Ratio{maxIn, 1}) && !isAbove(Ratio{1, maxOut}, r);
    };
    if (steps > 0) {
        for (const Ratio r : ladderRatios) {
            if (steps == 0 || !allowed(r) || !isAbove(r, result))
                continue;
            result = r;
            --steps;
        }
    } else if (steps < 0) {
        for (auto it = std::rbegin(ladderRatios); it != std::rend(ladderRatios); ++it) {
            if (steps == 0 || !allowed(*it) || !isAbove(result, *it))
                continue;
            result = *it;
            ++steps;
        }
    }
    return result;
}

// A picture of 100 x 100 in a view of 350 x 250 gets 2:1, as 3:1 would need 300 rows. One of 1000
// x 500 in 300 x 300 gets max(ceil(3.33), ceil(1.67)) = 4, so 1:4. An empty picture fits at every
// rung and gets the largest.
Ratio fittingRatioOf(QSize picture, QSize view)
{
    const auto fits = [picture, view](Ratio r) {
        return qint64(picture.width()) * r.in <= qint64(view.width()) * r.out
            && qint64(picture.height()) * r.in <= qint64(view.height()) * r.out;
    };
    // A view without area fits nothing, and its zero width or height would be a divisor below.
    if (view.width() < 1 || view.height() < 1)
        return ladderRatios[0];
    // Magnified: the largest ladder ratio, so that fitted views keep the
    // ladder's steps.
    if (fits(Ratio{1, 1})) {
        // Returns at 1:1 at the latest, because that ratio is on the ladder and has just been
        // found to fit.
        for (auto it = std::rbegin(ladderRatios); it != std::rend(ladderRatios); ++it) {
            if (fits(*it))
                return *it;
        }
    }
    // Reduced: the smallest reduction 1:N at which the whole picture fits,
    // however large N has to be.
    const qint64 out = std::max(ceilDiv(picture.width(), view.width()),
                                ceilDiv(picture.height(), view.height()));
    return Ratio{1, int(std::min<qint64>(out, std::numeric_limits<int>::max()))};
}

// A source takes precedence over the view's image. With neither, the size is the invalid QSize(),
// which unionPictureSize() absorbs as empty.
QSize pictureSizeOf(const KLNImage *view)
{
    if (const KLNImageSource *source = view->source())
        return source->size();
    return view->image ? view->image->size() : QSize();
}

// The pixel (rounded down) under widget position p along one axis, and the
// origin that puts the same pixel under p again at another ratio with
// another frame offset. Both follow the widget's own pointer mapping:
// image = origin + (p - offset) * out / in.
qint64 pixelUnder(int p, int origin, int offset, Ratio ratio)
{
    // With origin 100, offset 5 and p 25, a ratio of 1:4 gives 100 + 20 * 4 = 180 and a ratio of
    // 4:1 gives 100 + 20 / 4 = 105.
    return origin + floorDiv(qint64(p - offset) * ratio.out, ratio.in);
}

qint64 originPlacing(qint64 pixel, int p, int offset, Ratio ratio)
{
    // Rounding up here is the exact counterpart of rounding down in pixelUnder(). For pixel 105, p
    // - offset = 21 and 4:1, ceil((420 - 21) / 4) = 100, and pixelUnder() leads back to 100 +
    // floor(21 / 4) = 105. Rounding down would give 99 and shift the picture by one pixel.
    return ceilDiv(pixel * ratio.in - qint64(p - offset) * ratio.out, ratio.in);
}

// A plain conversion to int would turn -0.5 into 0, that is, into the neighbouring pixel.
QPoint floorPoint(QPointF p)
{
    return QPoint(int(std::floor(p.x())), int(std::floor(p.y())));
}

} // namespace

// Holds the one zoom, origin and fitting state that the views share. A user input or a call first
// adopts the state of the view it starts from, then works out a new ratio and origin, and ends in
// apply(), which limits them and writes them to every view. Resizes and new pictures come in
// through follow() instead.
class KLNImageNavigatorPrivate
{
public:
    struct View
    {
        // Becomes null when the view is destroyed, so loops over the views have to skip null
        // entries.
        QPointer<KLNImage> widget;
        // The view's identity, compared without a cast: a view's destroyed()
        // arrives from ~QWidget, when it is no longer a KLNImage.
        const QObject *object = nullptr;
        // The policy from before addView(), which removeView() gives back.
        Qt::FocusPolicy focusPolicy = Qt::NoFocus;
        // The size last seen by apply(); the Paint case of eventFilter() compares with it to
        // notice a new picture.
        QSize pictureSize;
    };

    explicit KLNImageNavigatorPrivate(KLNImageNavigator *navigator) : q(navigator) {}

    int indexOf(const QObject *widget) const;
    KLNImage *firstView() const;
    QPointF middleOf(const KLNImage *view) const;
    QSize unionPictureSize() const;
    QPoint clampedOrigin(QPoint wanted, Ratio r) const;
    QPoint frameOffset(const KLNImage *view, Ratio r, QPoint o) const;
    // Takes the zoom and origin from the view an input came from, where a
    // host changed them there, so that what moves starts from what it shows.
    void adopt(const KLNImage *view);
    // Sets the new state on every view; emits viewChanged() once when
    // anything changed.
    void apply(Ratio r, QPoint o, bool fitState);
    void zoomAbout(const KLNImage *view, QPointF position, Ratio r);
    Ratio steppedRatio(const KLNImage *view, int steps) const;
    void refit();
    // Follows a change of the views' sizes or pictures: refits, or keeps the
    // origin in the new pan range.
    void follow();

    bool wheel(KLNImage *view, QWheelEvent *event);
    void mousePress(KLNImage *view, QMouseEvent *event);
    void mouseMove(KLNImage *view, QMouseEvent *event);
    void mouseRelease(KLNImage *view, QMouseEvent *event);
    void key(KLNImage *view, QKeyEvent *event);
    void endDrag();

    KLNImageNavigator *const q;
    QVector<View> views;
    Ratio ratio;
    QPoint origin;
    // True from refit() until an apply() with another state, such as a zoom or a pan. While it is
    // set, follow() fits anew instead of keeping the zoom.
    bool fitting = false;
    int maxIn = 64;
    int maxOut = 65536;
    Qt::MouseButton panButton = Qt::LeftButton;
    KLNImageNavigator::Interactions interactions = KLNImageNavigator::AllInteractions;
    // Wheel travel not yet used for a step, always less than one notch between events and shared
    // by all views.
    int wheelAngle = 0;
    QPointer<KLNImage> dragView;
    // The picture pixel under the pointer at the press. It stays fixed for the whole drag, so
    // rounding errors of single moves do not add up.
    QPoint grabbedPixel;
    // Whether the view had a cursor of its own; if not, endDrag() unsets the cursor so that the
    // view inherits its parent's again.
    bool dragHadCursor = false;
    QCursor dragCursor;
};

// Compares addresses only and never dereferences widget, so it also works for an object that is
// being destroyed.
int KLNImageNavigatorPrivate::indexOf(const QObject *widget) const
{
    for (int i = 0; i < views.size(); ++i) {
        if (views.at(i).object == widget)
            return i;
    }
    return -1;
}

// The earliest added view still alive. Its zoom and origin count as the shared ones wherever no
// particular view is the source of a change.
KLNImage *KLNImageNavigatorPrivate::firstView() const
{
    for (const View &view : views) {
        if (view.widget)
            return view.widget;
    }
    return nullptr;
}

QPointF KLNImageNavigatorPrivate::middleOf(const KLNImage *view) const
{
    return view ? QPointF(view->width() / 2, view->height() / 2) : QPointF();
}

// Takes the largest width and the largest height separately: pictures of 100 x 300 and 200 x 50
// give 200 x 300.
QSize KLNImageNavigatorPrivate::unionPictureSize() const
{
    QSize size(0, 0);
    for (const View &view : views) {
        if (view.widget)
            size = size.expandedTo(pictureSizeOf(view.widget));
    }
    return size;
}

// Without a view the limit stays (0, 0), and so does the origin.
QPoint KLNImageNavigatorPrivate::clampedOrigin(QPoint wanted, Ratio r) const
{
    // The pan range reaches the far edges of the largest picture in every
    // view: the smallest view decides how far that is.
    const QSize picture = unionPictureSize();
    const int unlimited = std::numeric_limits<int>::max();
    QPoint limit(0, 0);
    for (const View &view : views) {
        if (!view.widget)
            continue;
        // Asked with an unlimited picture, so that the answer is what the view has room for and
        // not cut at a picture's edge. For a picture 1000 wide and views with room for 300 and 400
        // pixels, the limit is max(700, 600) = 700.
        const QSize shown = KLNImage::shownImageRectFor(view.widget->size(),
                                                        QSize(unlimited, unlimited),
                                                        QPoint(0, 0), r.in, r.out)
                                .size();
        limit.setX(std::max(limit.x(), picture.width() - shown.width()));
        limit.setY(std::max(limit.y(), picture.height() - shown.height()));
    }
    return QPoint(qBound(0, wanted.x(), limit.x()), qBound(0, wanted.y(), limit.y()));
}

QPoint KLNImageNavigatorPrivate::frameOffset(const KLNImage *view, Ratio r, QPoint o) const
{
    const QRect frame = KLNImage::frameRectFor(view->size(), pictureSizeOf(view), o, r.in,
                                               r.out, view->centerCoordinate());
    // With no frame to measure, the view's own drawing offset stands in for its corner.
    if (frame.isEmpty())
        return QPoint(int(view->drawOffsetX), int(view->drawOffsetY));
    return frame.topLeft();
}

// Changes neither the fitting state nor any view, and does not limit what it takes; the apply()
// that follows does that.
void KLNImageNavigatorPrivate::adopt(const KLNImage *view)
{
    if (!view)
        return;
    const Ratio shown{view->zoomIn(), view->zoomOut()};
    if (shown.isValid())
        ratio = shown;
    origin = QPoint(view->originX, view->originY);
}

// The ratio is limited before the origin is clamped, because the pan range depends on the ratio.
// The members are stored before the views' setters run, so slots called from the setters' signals
// already read the new state.
void KLNImageNavigatorPrivate::apply(Ratio r, QPoint o, bool fitState)
{
    r = limited(r, maxIn, maxOut);
    o = clampedOrigin(o, r);
    bool changed = r != ratio || o != origin || fitState != fitting;
    ratio = r;
    origin = o;
    fitting = fitState;
    for (View &view : views) {
        KLNImage *widget = view.widget;
        if (!widget)
            continue;
        // Recorded before the test below may skip the view. Otherwise a view that already shows
        // the right state would keep its old size here, and each of its paints would call follow()
        // again.
        view.pictureSize = pictureSizeOf(widget);
        if (widget->zoomIn() == r.in && widget->zoomOut() == r.out && widget->originX == o.x()
            && widget->originY == o.y())
            continue;
        // The zoom setters emit their signals on every call: only a real
        // change goes to them.
        if (widget->zoomIn() != r.in)
            widget->setZoomIn(r.in);
        if (widget->zoomOut() != r.out)
            widget->setZoomOut(r.out);
        widget->originX = o.x();
        widget->originY = o.y();
        // The origin is written straight into the view's fields, so the repaint has to be
        // requested here.
        widget->update();
        changed = true;
    }
    if (changed)
        Q_EMIT q->viewChanged();
}

// Expects ratio and origin to be what the view shows, so callers adopt() first. From 1:1 at origin
// 0 and offset 0, the pixel under p = 100 is 100; at 2:1 the new origin is (200 - 100) / 2 = 50,
// which keeps pixel 100 there. Near an edge apply() clamps the origin and the pixel may move.
void KLNImageNavigatorPrivate::zoomAbout(const KLNImage *view, QPointF position, Ratio r)
{
    // Limited here as well as in apply(): the origin must be worked out for the ratio that will
    // really be set.
    r = limited(r, maxIn, maxOut);
    const QPoint p = floorPoint(position);
    const QPoint before = frameOffset(view, ratio, origin);
    const qint64 pixelX = pixelUnder(p.x(), origin.x(), before.x(), ratio);
    const qint64 pixelY = pixelUnder(p.y(), origin.y(), before.y(), ratio);
    // Within the pan range the frame's place does not depend on the origin,
    // so the offset of the clamped state at the new ratio is the one to use.
    const QPoint after = frameOffset(view, r, clampedOrigin(origin, r));
    apply(r,
          QPoint(clampToInt(originPlacing(pixelX, p.x(), after.x(), r)),
                 clampToInt(originPlacing(pixelY, p.y(), after.y(), r))),
          false);
}

Ratio KLNImageNavigatorPrivate::steppedRatio(const KLNImage *view, int steps) const
{
    const Ratio stepped = ladderStepOf(ratio, steps, maxIn, maxOut);
    // Below the ladder's end, zooming out goes on to the ratio that fits.
    if (steps < 0 && stepped == ratio && view) {
        // For a picture that needs 1:100, a step out from 1:64 goes straight to 1:100, however
        // many steps were asked for. The next step in returns to 1:64.
        const Ratio fitted =
            limited(fittingRatioOf(unionPictureSize(), view->size()), maxIn, maxOut);
        if (isAbove(ratio, fitted))
            return fitted;
    }
    return stepped;
}

// The smallest of the views' fitting ratios wins, so that the union of the pictures fits in every
// view, as far as the zoom limits allow. Without views the ratio is 1:1.
void KLNImageNavigatorPrivate::refit()
{
    const QSize picture = unionPictureSize();
    Ratio r{maxIn, 1};
    bool any = false;
    for (const View &view : views) {
        if (!view.widget)
            continue;
        const Ratio fitted = fittingRatioOf(picture, view.widget->size());
        if (!any || isAbove(r, fitted))
            r = fitted;
        any = true;
    }
    apply(any ? r : Ratio{1, 1}, QPoint(0, 0), true);
}

// The first view's state is adopted and then spread, so it prevails over a different zoom or
// origin set on another view.
void KLNImageNavigatorPrivate::follow()
{
    adopt(firstView());
    if (fitting)
        refit();
    else
        apply(ratio, origin, false);
}

bool KLNImageNavigatorPrivate::wheel(KLNImage *view, QWheelEvent *event)
{
    // Wheels with finer steps than a notch add up to one before zooming.
    wheelAngle += event->angleDelta().y();
    // Division towards zero keeps the sign of the rest: 200 gives one step and leaves 80, while
    // -50 gives no step and leaves -50.
    const int steps = wheelAngle / wheelNotch;
    wheelAngle -= steps * wheelNotch;
    if (steps == 0)
        return false;
    adopt(view);
    zoomAbout(view, event->position(), steppedRatio(view, steps));
    return true;
}

void KLNImageNavigatorPrivate::mousePress(KLNImage *view, QMouseEvent *event)
{
    // A press during a drag is ignored, so it cannot replace the grabbed pixel or save the closed
    // hand as the cursor to restore.
    if (event->button() != panButton || event->modifiers() != Qt::NoModifier || dragView)
        return;
    adopt(view);
    dragView = view;
    grabbedPixel = floorPoint(view->mapToImage(KLNImageCompat::widgetPosition(event)));
    // Read before setCursor(), which sets this attribute itself.
    dragHadCursor = view->testAttribute(Qt::WA_SetCursor);
    dragCursor = view->cursor();
    view->setCursor(Qt::ClosedHandCursor);
}

void KLNImageNavigatorPrivate::mouseMove(KLNImage *view, QMouseEvent *event)
{
    if (view != dragView)
        return;
    // The button is no longer held although no release ended the drag, so it ends here.
    if (!(event->buttons() & panButton)) {
        endDrag();
        return;
    }
    // The grabbed pixel follows the pointer: the origin moves by whole
    // pixels, as many as lie between it and the pixel now under the pointer.
    const QPoint step =
        grabbedPixel - floorPoint(view->mapToImage(KLNImageCompat::widgetPosition(event)));
    // A move within the same pixel must not reach apply(), which would end the fitting state
    // without any pan. Otherwise, with pixel 50 grabbed and 47 now under the pointer, the origin
    // grows by 3 and brings 50 back.
    if (!step.isNull()) {
        adopt(view);
        apply(ratio, origin + step, false);
    }
}

void KLNImageNavigatorPrivate::mouseRelease(KLNImage *view, QMouseEvent *event)
{
    if (view == dragView && event->button() == panButton)
        endDrag();
}

// Also called when no drag is running or the dragged view is gone; then there is no cursor to
// restore.
void KLNImageNavigatorPrivate::endDrag()
{
    if (KLNImage *view = dragView) {
        if (dragHadCursor)
            view->setCursor(dragCursor);
        else
            view->unsetCursor();
    }
    dragView = nullptr;
}

void KLNImageNavigatorPrivate::key(KLNImage *view, QKeyEvent *event)
{
    // Keypad and Shift are masked out because plus may come from the keypad or need Shift on the
    // keyboard layout. Shift is looked at separately for 0, F and the arrows.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool plain = modifiers == Qt::NoModifier;
    const int key = event->key();
    adopt(view);
    if ((plain && (key == Qt::Key_Plus || key == Qt::Key_Equal))
        || event->matches(QKeySequence::ZoomIn)) {
        zoomAbout(view, middleOf(view), steppedRatio(view, 1));
    } else if ((plain && key == Qt::Key_Minus) || event->matches(QKeySequence::ZoomOut)) {
        zoomAbout(view, middleOf(view), steppedRatio(view, -1));
    } else if (plain && !shift && key == Qt::Key_0) {
        zoomAbout(view, middleOf(view), Ratio{1, 1});
    } else if (plain && !shift && key == Qt::Key_F) {
        refit();
    } else if (plain
               && (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up
                   || key == Qt::Key_Down)) {
        // An arrow moves an eighth of what the view shows; with Shift one pixel.
        const QRect shown = KLNImage::shownImageRectFor(view->size(), pictureSizeOf(view),
                                                        origin, ratio.in, ratio.out);
        // At least one pixel, or the arrows would stop working at high zoom: 800 shown pixels give
        // a step of 100, but 5 / 8 is 0.
        const int stepX = shift ? 1 : std::max(1, shown.width() / 8);
        const int stepY = shift ? 1 : std::max(1, shown.height() / 8);
        const int dx = key == Qt::Key_Left ? -stepX : key == Qt::Key_Right ? stepX : 0;
        const int dy = key == Qt::Key_Up ? -stepY : key == Qt::Key_Down ? stepY : 0;
        apply(ratio, QPoint(clampToInt(qint64(origin.x()) + dx), clampToInt(qint64(origin.y()) + dy)),
              false);
    }
}

KLNImageNavigator::KLNImageNavigator(QObject *parent)
    : QObject(parent), d(std::make_unique<KLNImageNavigatorPrivate>(this))
{
}

// Each pass drops one entry, so the loop ends. Living views go through removeView() to get their
// focus policy, and the cursor of a running drag, back.
KLNImageNavigator::~KLNImageNavigator()
{
    while (!d->views.isEmpty()) {
        KLNImage *view = d->views.constLast().widget;
        if (view)
            removeView(view);
        else
            d->views.removeLast();
    }
}

void KLNImageNavigator::addView(KLNImage *view)
{
    if (!view || d->indexOf(view) >= 0)
        return;
    // Has to be asked before the entry is appended, after which the new view itself could be the
    // answer.
    const bool first = d->firstView() == nullptr;
    KLNImageNavigatorPrivate::View entry;
    entry.widget = view;
    entry.object = view;
    entry.focusPolicy = view->focusPolicy();
    entry.pictureSize = pictureSizeOf(view);
    d->views.append(entry);
    // A widget without focus gets no key events, so the keys would never reach the filter.
    if (view->focusPolicy() == Qt::NoFocus)
        view->setFocusPolicy(Qt::StrongFocus);
    view->installEventFilter(this);
    connect(view, &QObject::destroyed, this, [this](QObject *gone) {
        for (int i = d->views.size() - 1; i >= 0; --i) {
            if (d->views.at(i).object == gone)
                d->views.remove(i);
        }
    });
    // The first view brings its own zoom and origin; a later one is given the shared state by
    // follow() below.
    if (first)
        d->adopt(view);
    d->follow();
}

// The remaining views keep their zoom and origin; the pan range without this view counts from the
// next apply().
void KLNImageNavigator::removeView(KLNImage *view)
{
    const int index = d->indexOf(view);
    if (index < 0 || !view)
        return;
    // Done while the view is still registered, so that its cursor is restored.
    if (d->dragView == view)
        d->endDrag();
    view->removeEventFilter(this);
    QObject::disconnect(view, nullptr, this, nullptr);
    // A policy other than the one addView() may have set was chosen elsewhere in the meantime and
    // is kept.
    if (view->focusPolicy() == Qt::StrongFocus)
        view->setFocusPolicy(d->views.at(index).focusPolicy);
    d->views.remove(index);
}

QList<KLNImage *> KLNImageNavigator::views() const
{
    QList<KLNImage *> list;
    for (const KLNImageNavigatorPrivate::View &view : d->views) {
        if (view.widget)
            list.append(view.widget);
    }
    return list;
}

// The zoom last adopted or applied. One set directly on a view shows here only after the next
// adopt().
int KLNImageNavigator::zoomIn() const
{
    return d->ratio.in;
}

int KLNImageNavigator::zoomOut() const
{
    return d->ratio.out;
}

QPoint KLNImageNavigator::origin() const
{
    return d->origin;
}

bool KLNImageNavigator::isFitting() const
{
    return d->fitting;
}

QSize KLNImageNavigator::pictureSize() const
{
    return d->unionPictureSize();
}

int KLNImageNavigator::maximumZoomIn() const
{
    return d->maxIn;
}

// follow() brings the current zoom under the new limit at once, or fits anew while fitting.
void KLNImageNavigator::setMaximumZoomIn(int factor)
{
    d->maxIn = std::max(1, factor);
    d->follow();
}

int KLNImageNavigator::maximumZoomOut() const
{
    return d->maxOut;
}

void KLNImageNavigator::setMaximumZoomOut(int factor)
{
    d->maxOut = std::max(1, factor);
    d->follow();
}

Qt::MouseButton KLNImageNavigator::panButton() const
{
    return d->panButton;
}

// A running drag is tested against the new button at its next move and ends there unless that
// button is held.
void KLNImageNavigator::setPanButton(Qt::MouseButton button)
{
    d->panButton = button;
}

KLNImageNavigator::Interactions KLNImageNavigator::interactions() const
{
    return d->interactions;
}

void KLNImageNavigator::setInteractions(Interactions interactions)
{
    d->interactions = interactions;
    // Moves and releases are not filtered by the interactions, so a running drag would otherwise
    // go on.
    if (!(interactions & DragPan))
        d->endDrag();
}

// Returns the ratio as a point, x for the zoom in and y for the zoom out. Arguments below 1 count
// as 1.
QPoint KLNImageNavigator::ladderStep(int zoomIn, int zoomOut, int steps, int maxZoomIn,
                                     int maxZoomOut)
{
    const Ratio ratio{std::max(1, zoomIn), std::max(1, zoomOut)};
    const Ratio r = ladderStepOf(ratio, steps, std::max(1, maxZoomIn), std::max(1, maxZoomOut));
    return QPoint(r.in, r.out);
}

// Applies no zoom limits, unlike fit().
QPoint KLNImageNavigator::fittingRatio(const QSize &pictureSize, const QSize &viewSize)
{
    const Ratio r = fittingRatioOf(pictureSize, viewSize);
    return QPoint(r.in, r.out);
}

void KLNImageNavigator::setZoom(int zoomIn, int zoomOut)
{
    const Ratio r{zoomIn, zoomOut};
    if (!r.isValid())
        return;
    KLNImage *view = d->firstView();
    if (!view) {
        // Without views the ratio is only stored and the origin becomes (0, 0); the first view
        // added then replaces both with its own.
        d->apply(r, d->origin, false);
        return;
    }
    d->adopt(view);
    d->zoomAbout(view, d->middleOf(view), r);
}

void KLNImageNavigator::zoomAbout(KLNImage *view, const QPointF &widgetPosition, int zoomIn,
                                  int zoomOut)
{
    const Ratio r{zoomIn, zoomOut};
    if (!r.isValid() || !view || d->indexOf(view) < 0)
        return;
    d->adopt(view);
    d->zoomAbout(view, widgetPosition, r);
}

// Without a view, adopt() changes nothing and the ladder is climbed from the stored ratio.
void KLNImageNavigator::stepZoom(int steps)
{
    KLNImage *view = d->firstView();
    d->adopt(view);
    const Ratio r = d->steppedRatio(view, steps);
    if (view)
        d->zoomAbout(view, d->middleOf(view), r);
    else
        d->apply(r, d->origin, false);
}

void KLNImageNavigator::zoomInStep()
{
    stepZoom(1);
}

void KLNImageNavigator::zoomOutStep()
{
    stepZoom(-1);
}

void KLNImageNavigator::fit()
{
    d->refit();
}

void KLNImageNavigator::actualSize()
{
    setZoom(1, 1);
}

// Keeps the zoom but ends the fitting state, even when clamping leaves the origin where it was.
void KLNImageNavigator::setOrigin(const QPoint &origin)
{
    d->adopt(d->firstView());
    d->apply(d->ratio, origin, false);
}

void KLNImageNavigator::panBy(int dx, int dy)
{
    d->adopt(d->firstView());
    // Added in 64 bits, as the int sum could overflow before the clamp to the pan range: with a
    // limit of 700, 650 + 100 ends at 700.
    d->apply(d->ratio,
             QPoint(clampToInt(qint64(d->origin.x()) + dx), clampToInt(qint64(d->origin.y()) + dy)),
             false);
}

bool KLNImageNavigator::eventFilter(QObject *watched, QEvent *event)
{
    const int index = d->indexOf(watched);
    if (index < 0)
        return QObject::eventFilter(watched, event);
    KLNImage *view = d->views.at(index).widget;
    switch (event->type()) {
    case QEvent::Wheel:
        if (d->interactions & WheelZoom)
            d->wheel(view, static_cast<QWheelEvent *>(event));
        break;
    case QEvent::MouseButtonPress:
        if (d->interactions & DragPan)
            d->mousePress(view, static_cast<QMouseEvent *>(event));
        break;
    case QEvent::MouseMove:
        // Not tied to the interactions: without a drag of this view it does nothing.
        d->mouseMove(view, static_cast<QMouseEvent *>(event));
        break;
    case QEvent::MouseButtonRelease:
        d->mouseRelease(view, static_cast<QMouseEvent *>(event));
        break;
    case QEvent::KeyPress:
        if (d->interactions & KeyNavigation)
            d->key(view, static_cast<QKeyEvent *>(event));
        break;
    case QEvent::Resize:
        // The widget already has its new size when this event arrives, so fitting and pan range
        // use it.
        d->follow();
        break;
    case QEvent::Paint:
        // A new picture or source of another size comes without a signal:
        // the frame that shows it is the first moment to follow it, before
        // the view builds that frame.
        if (pictureSizeOf(view) != d->views.at(index).pictureSize)
            d->follow();
        break;
    default:
        break;
    }
    // The base class returns false, so the view still receives every event, including those acted
    // on above.
    return QObject::eventFilter(watched, event);
}
