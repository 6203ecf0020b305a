// SPDX-License-Identifier: BSD-3-Clause
#include "histogramview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
// Paints a histogram with two level markers and turns mouse drags into new levels. valueAt() and
// positionOf() convert between pixels and values over the same plot rectangle, so painting,
// picking a marker and moving it agree. A press chooses the marker, moves shift it through
// moveMarker(), and the release ends the drag and reports the final levels.
constexpr int margin = 4;
} // namespace

HistogramView::HistogramView(QWidget *parent)
    : QWidget(parent)
{
    // Without tracking, move events arrive only while a button is held down.
    setMouseTracking(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void HistogramView::setHistogram(const Measurement::Histogram &histogram)
{
    m_histogram = histogram;
    update();
}

void HistogramView::setLevels(double low, double high)
{
    // No signal is emitted here, so a receiver of levelsDragged() can hand levels back without
    // starting a loop.
    m_low = low;
    m_high = high;
    update();
}

void HistogramView::setLogarithmic(bool logarithmic)
{
    m_logarithmic = logarithmic;
    update();
}

QRect HistogramView::plotRect() const
{
    return rect().adjusted(margin, margin, -margin, -margin);
}

double HistogramView::valueAt(int x) const
{
    const QRect plot = plotRect();
    // A plot one pixel wide would make the division below divide by zero.
    if (plot.width() <= 1 || m_histogram.isEmpty())
        return m_histogram.low;
    // Dividing by the width less one puts the high end exactly on the last pixel. In a plot 101
    // pixels wide over 0 to 200, the pixel 25 to the right of the left edge gives 0.25 and so the
    // value 50.
    const double share = qBound(0.0, double(x - plot.left()) / double(plot.width() - 1), 1.0);
    const double value = m_histogram.low + share * (m_histogram.high - m_histogram.low);
    return m_wholeValues ? std::round(value) : value;
}

int HistogramView::positionOf(double value) const
{
    const QRect plot = plotRect();
    const double range = m_histogram.high - m_histogram.low;
    // When all values counted are equal the axis has no length, and both markers sit at the left
    // edge.
    if (range <= 0.0 || m_histogram.isEmpty())
        return plot.left();
    const double share = qBound(0.0, (value - m_histogram.low) / range, 1.0);
    return plot.left() + int(std::lround(share * double(plot.width() - 1)));
}

QSize HistogramView::sizeHint() const
{
    return QSize(256 + 2 * margin, 120);
}

QSize HistogramView::minimumSizeHint() const
{
    return QSize(64, 48);
}

void HistogramView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QRect plot = plotRect();
    if (m_histogram.isEmpty() || m_histogram.counts.isEmpty()) {
        painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        painter.drawText(rect(), Qt::AlignCenter, tr("No histogram"));
        return;
    }
    const qint64 peak = *std::max_element(m_histogram.counts.cbegin(), m_histogram.counts.cend());
    const auto heightOf = [this, peak, &plot](qint64 count) {
        if (count <= 0 || peak <= 0)
            return 0.0;
        // The logarithm of 1 + count keeps single pixels visible: next to a peak of 1,000,000, a
        // count of 1 reaches about 5% of the height, where the linear scale gives a millionth.
        const double share = m_logarithmic ? std::log1p(double(count)) / std::log1p(double(peak))
                                           : double(count) / double(peak);
        return share * plot.height();
    };
    // One column per bin, or several bins to a column where they are more.
    const int bins = m_histogram.counts.size();
    QPainterPath outline;
    outline.moveTo(plot.left(), plot.bottom() + 1);
    for (int column = 0; column < plot.width(); ++column) {
        const int first = int(qint64(column) * bins / plot.width());
        // With 256 bins on 100 columns, column 0 takes bins 0 to 1 and column 1 bins 2 to 4. With
        // fewer bins than columns the max() keeps one bin per column, so neighbouring columns
        // repeat it.
        const int last = std::max(first, int(qint64(column + 1) * bins / plot.width()) - 1);
        qint64 count = 0;
        for (int bin = first; bin <= last && bin < bins; ++bin)
            count = std::max(count, m_histogram.counts.at(bin));
        const double top = plot.bottom() + 1 - heightOf(count);
        outline.lineTo(plot.left() + column, top);
        outline.lineTo(plot.left() + column + 1, top);
    }
    outline.lineTo(plot.right() + 1, plot.bottom() + 1);
    outline.closeSubpath();
    painter.fillPath(outline, palette().color(QPalette::Text));

    // Outside the levels, shaded; the markers on top.
    const int lowX = positionOf(m_low);
    const int highX = positionOf(m_high);
    QColor shade = palette().color(QPalette::Base);
    shade.setAlpha(150);
    // With the marker at the left edge this rectangle has no width and nothing is shaded.
    painter.fillRect(QRect(QPoint(plot.left(), plot.top()), QPoint(lowX - 1, plot.bottom())), shade);
    painter.fillRect(QRect(QPoint(highX + 1, plot.top()), QPoint(plot.right(), plot.bottom())), shade);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawLine(lowX, rect().top(), lowX, rect().bottom());
    painter.drawLine(highX, rect().top(), highX, rect().bottom());
}

void HistogramView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_histogram.isEmpty()) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int x = event->pos().x();
    const int lowDistance = std::abs(x - positionOf(m_low));
    const int highDistance = std::abs(x - positionOf(m_high));
    // A press takes the nearer marker, so that one click anywhere sets a
    // level; left of both markers where they meet, the black one.
    m_dragged = lowDistance < highDistance || (lowDistance == highDistance && x < positionOf(m_low))
        ? Marker::Low
        : Marker::High;
    // The marker jumps to the pointer at once, and m_dragged stays fixed until the release, even
    // if the pointer crosses the other marker.
    moveMarker(x);
    event->accept();
}

void HistogramView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragged == Marker::None) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    moveMarker(event->pos().x());
    event->accept();
}

void HistogramView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_dragged == Marker::None || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The last position is applied first, so a final levelsDragged() precedes levelsChosen(). The
    // drag is cleared before that signal, so a slot that runs its own event loop does not find it
    // still going on.
    moveMarker(event->pos().x());
    m_dragged = Marker::None;
    emit levelsChosen(m_low, m_high);
    event->accept();
}

void HistogramView::moveMarker(int x)
{
    // The white point stays above the black one by the smallest step.
    const double step = m_wholeValues ? 1.0 : (m_histogram.high - m_histogram.low) / 1e6;
    const double value = valueAt(x);
    // Only the dragged marker moves and stops at the other: with whole values and white at 200,
    // dragging black to 230 leaves it at 199.
    if (m_dragged == Marker::Low)
        m_low = std::min(value, m_high - step);
    else
        m_high = std::max(value, m_low + step);
    update();
    emit levelsDragged(m_low, m_high);
}
