// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagescalebar.h"

#include "klnimage.h"
#include "klnimagesource.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPointer>

#include <cmath>
#include <limits>

namespace {

// Draws a scale bar and its label over the frames of a view. setView() connects the view's
// directlyPainted() to the private paint(), which works out the pixel size, the length and the
// bar's place afresh at each painting, so a change of zoom or source needs no state here. The
// setters store their value and ask the view for an update, and the painting that follows picks
// the value up.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

class KLNImageScaleBarPrivate
{
public:
    void paint(QPainter &painter, int width, int height);
    void repaint() const
    {
        if (view)
            view->update();
    }

    // Turns null when the view is deleted, so repaint() and paint() then do nothing.
    QPointer<KLNImage> view;
    QMetaObject::Connection paintConnection;
    bool visible = true;
    bool labelVisible = true;
    KLNImagePixelSize pixelSize;
    Qt::Corner corner = Qt::BottomRightCorner;
    QColor color = Qt::white;
    double length = 0.0;
    int thickness = 4;
    int margin = 12;
    KLNImageScaleBar *q = nullptr;
};

void KLNImageScaleBarPrivate::paint(QPainter &painter, int width, int height)
{
    if (!visible || !view || width <= 0 || height <= 0)
        return;
    const KLNImagePixelSize size = q->effectivePixelSize();
    const double shown = q->shownLength();
    const QRect frame = view->frameRect();
    // shown is NaN where there is no length to draw, and the empty test keeps the division by
    // frame.width() below from being by zero.
    if (!size.isValid() || !std::isfinite(shown) || frame.isEmpty())
        return;
    // Frame pixels per image pixel: the zoom ratio, times the frame's
    // pixels per widget pixel (more than 1 on high-density screens).
    const double scale = double(width) / double(frame.width());
    // Converted to double first, as an int division would turn a 1:2 zoom into 0. A frame 1600
    // wide over 800 widget pixels at 3:1 gives 6 frame pixels per image pixel.
    const double perPixel = double(view->zoomIn()) / double(view->zoomOut()) * scale;
    // A length of 10 at 0.5 per image pixel spans 20 image pixels, which at 6 frame pixels each
    // make a bar of 120.
    const int bar = int(std::lround(shown / size.width() * perPixel));
    if (bar < 1)
        return;
    const bool right = corner == Qt::BottomRightCorner || corner == Qt::TopRightCorner;
    const bool bottom = corner == Qt::BottomRightCorner || corner == Qt::BottomLeftCorner;
    const QFontMetrics metrics(painter.font());
    const int labelHeight = labelVisible ? metrics.height() : 0;
    const int x = right ? width - margin - bar : margin;
    // At the top the bar moves down by the label's height, since the label is drawn above it there
    // too.
    const int y = bottom ? height - margin - thickness : margin + labelHeight;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRect(x, y, bar, thickness), color);
    if (labelVisible) {
        painter.setPen(color);
        const QString text = q->label();
        const int textWidth = metrics.horizontalAdvance(text);
        painter.drawText(QRect(x + bar / 2 - textWidth / 2 - 2, y - labelHeight - 1,
                               textWidth + 4, labelHeight),
                         Qt::AlignCenter, text);
    }
    painter.restore();
}

KLNImageScaleBar::KLNImageScaleBar(QObject *parent)
    : QObject(parent)
    , d(new KLNImageScaleBarPrivate)
{
    d->q = this;
}

KLNImageScaleBar::~KLNImageScaleBar()
{
    // Has to happen while d still exists: setView() uses it to cut the connection and has the old
    // view repaint without the bar.
    setView(nullptr);
}

void KLNImageScaleBar::setView(KLNImage *view)
{
    if (d->view == view)
        return;
    if (d->view) {
        disconnect(d->paintConnection);
        d->view->update();
    }
    d->view = view;
    if (view) {
        d->paintConnection = connect(view, &KLImage::directlyPainted, this,
                                     [this](QPainter &painter, int, int, int width, int height) {
                                         d->paint(painter, width, height);
                                     });
        view->update();
    }
}

KLNImage *KLNImageScaleBar::view() const
{
    return d->view;
}

bool KLNImageScaleBar::isVisible() const
{
    return d->visible;
}

void KLNImageScaleBar::setVisible(bool visible)
{
    d->visible = visible;
    d->repaint();
}

KLNImagePixelSize KLNImageScaleBar::pixelSize() const
{
    return d->pixelSize;
}

void KLNImageScaleBar::setPixelSize(const KLNImagePixelSize &size)
{
    d->pixelSize = size;
    d->repaint();
}

KLNImagePixelSize KLNImageScaleBar::effectivePixelSize() const
{
    if (d->pixelSize.isValid())
        return d->pixelSize;
    if (d->view && d->view->source())
        return d->view->source()->pixelSize();
    return KLNImagePixelSize();
}

Qt::Corner KLNImageScaleBar::corner() const
{
    return d->corner;
}

void KLNImageScaleBar::setCorner(Qt::Corner corner)
{
    d->corner = corner;
    d->repaint();
}

QColor KLNImageScaleBar::color() const
{
    return d->color;
}

void KLNImageScaleBar::setColor(const QColor &color)
{
    d->color = color;
    d->repaint();
}

double KLNImageScaleBar::length() const
{
    return d->length;
}

void KLNImageScaleBar::setLength(double length)
{
    d->length = std::isfinite(length) && length > 0.0 ? length : 0.0;
    d->repaint();
}

int KLNImageScaleBar::thickness() const
{
    return d->thickness;
}

void KLNImageScaleBar::setThickness(int pixels)
{
    d->thickness = qMax(1, pixels);
    d->repaint();
}

int KLNImageScaleBar::margin() const
{
    return d->margin;
}

void KLNImageScaleBar::setMargin(int pixels)
{
    d->margin = qMax(0, pixels);
    d->repaint();
}

bool KLNImageScaleBar::isLabelVisible() const
{
    return d->labelVisible;
}

void KLNImageScaleBar::setLabelVisible(bool visible)
{
    d->labelVisible = visible;
    d->repaint();
}

double KLNImageScaleBar::shownLength() const
{
    const KLNImagePixelSize size = effectivePixelSize();
    if (!d->view || !size.isValid())
        return notANumber;
    if (d->length > 0.0)
        return d->length;
    const QRect shown = d->view->shownImageRect();
    if (shown.isEmpty())
        return notANumber;
    // With 1200 image pixels shown at 0.5 each, a fifth of the width is 120, rounded down to 100.
    return roundLength(shown.width() * size.width() / 5.0);
}

QString KLNImageScaleBar::label() const
{
    const double shown = shownLength();
    if (!std::isfinite(shown))
        return QString();
    return KLNImagePixelSize::formatLength(shown, effectivePixelSize().unit(), 3);
}

double KLNImageScaleBar::roundLength(double length)
{
    if (!std::isfinite(length) || length <= 0.0)
        return notANumber;
    // The power of ten at or below length: 0.07 gives 0.01, and the loop then takes 5 times that,
    // 0.05.
    const double power = std::pow(10.0, std::floor(std::log10(length)));
    // Largest step first, as the first one that fits is returned.
    for (const double step : {5.0, 2.0, 1.0}) {
        // A little leeway, so that 0.3 / 0.1 counts as the 3 it stands for.
        if (step * power <= length * (1.0 + 1e-9))
            return step * power;
    }
    // Reached when rounding leaves even 1 times power above length by more than the leeway.
    return power;
}
