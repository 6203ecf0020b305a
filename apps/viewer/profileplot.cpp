// SPDX-License-Identifier: BSD-3-Clause
#include "profileplot.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>

namespace {
// Draws the curves of a line profile and the labels of their value range. setProfile stores the
// points and finds the range of their finite values, then asks for a repaint; paintEvent draws
// later from that stored state alone. Distance along the line gives the horizontal position, the
// value between the two stored bounds the vertical one.
constexpr int margin = 6;
} // namespace

ProfilePlot::ProfilePlot(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ProfilePlot::setProfile(const QVector<Measurement::ProfilePoint> &profile, SampleType type,
                             int channels)
{
    m_profile = profile;
    m_type = type;
    m_channels = channels;
    // Crossed infinities let the first finite value replace both bounds, whatever its sign.
    m_lowest = std::numeric_limits<double>::infinity();
    m_highest = -std::numeric_limits<double>::infinity();
    for (const Measurement::ProfilePoint &point : profile) {
        for (double value : point.values) {
            if (!std::isfinite(value))
                continue;
            m_lowest = std::min(m_lowest, value);
            m_highest = std::max(m_highest, value);
        }
    }
    // The bounds are still crossed when no finite value came by; zero for both gives the labels
    // and the scaling finite numbers to work with.
    if (m_lowest > m_highest)
        m_lowest = m_highest = 0.0;
    update();
}

QSize ProfilePlot::sizeHint() const
{
    return QSize(300, 140);
}

QSize ProfilePlot::minimumSizeHint() const
{
    return QSize(80, 60);
}

void ProfilePlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    if (m_profile.isEmpty()) {
        painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        painter.drawText(rect(), Qt::AlignCenter,
                         tr("Drag with the right mouse button on the picture for a profile"));
        return;
    }
    const QFontMetrics metrics = fontMetrics();
    const QString top = SampleValue::text(m_highest, m_type);
    const QString bottom = SampleValue::text(m_lowest, m_type);
    // The wider label sets the plot's left edge, so both fit and line up at the right.
    const int labelWidth = std::max(metrics.horizontalAdvance(top), metrics.horizontalAdvance(bottom));
    const QRect plot = rect().adjusted(margin + labelWidth + margin, margin, -margin, -margin);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRect(margin, plot.top(), labelWidth, metrics.height()),
                     Qt::AlignRight | Qt::AlignTop, top);
    painter.drawText(QRect(margin, plot.bottom() - metrics.height(), labelWidth, metrics.height()),
                     Qt::AlignRight | Qt::AlignBottom, bottom);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(plot.adjusted(0, 0, -1, -1));

    // At least 1, so that a single point at distance 0 causes no division by zero.
    const double length = std::max(1.0, m_profile.last().distance);
    // A flat profile has no range to divide by; with 1 each value comes out at 0 and the curve
    // lies on the bottom edge.
    const double range = m_highest > m_lowest ? m_highest - m_lowest : 1.0;
    const QColor colours[] = {Qt::red, QColor(0, 160, 0), Qt::blue};
    painter.setRenderHint(QPainter::Antialiasing);
    for (int c = 0; c < m_channels; ++c) {
        QColor colour = palette().color(QPalette::Text);
        if (m_channels >= 3 && c < 3)
            colour = colours[c];
        painter.setPen(QPen(colour, 1.5));
        QPainterPath path;
        bool drawing = false;
        for (const Measurement::ProfilePoint &point : qAsConst(m_profile)) {
            // A point with fewer values than m_channels counts as NaN for the rest and leaves a
            // gap there.
            const double value = c < point.values.size() ? point.values.at(c) : NAN;
            if (!std::isfinite(value)) {
                drawing = false;
                continue;
            }
            // With bounds 10 and 20 and a plot 101 pixels high, the value 15 lands 0.5 * 100 = 50
            // pixels above the bottom.
            const QPointF at(plot.left() + point.distance / length * (plot.width() - 1),
                             plot.bottom() - (value - m_lowest) / range * (plot.height() - 1));
            if (drawing)
                path.lineTo(at);
            else
                path.moveTo(at);
            drawing = true;
        }
        painter.drawPath(path);
    }
}
