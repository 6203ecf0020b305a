// SPDX-License-Identifier: BSD-3-Clause
#include "statisticspanel.h"

#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

// Shows the figures of a measurement as text in one label. The constructor ends with clear, so a
// hint stands there until setStatistics puts figures in its place. Both replace the whole text, so
// nothing of an earlier measurement stays behind, and text returns whatever is shown, the hint
// included.
StatisticsPanel::StatisticsPanel(QWidget *parent)
    : QWidget(parent)
    , m_figures(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    m_figures->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_figures->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_figures->setWordWrap(true);
    layout->addWidget(m_figures);
    clear();
}

void StatisticsPanel::setStatistics(const Measurement::Statistics &statistics, SampleType type,
                                    const QRect &rect, const QString &channel)
{
    // Mean, deviation and sum are written as Float64 whatever the picture's type, since an integer
    // type would cut the fraction: a mean of 2.5 would read 2.
    const auto full = [](double value) { return SampleValue::text(value, SampleType::Float64); };
    QStringList lines;
    lines << tr("rectangle: %1,%2 %3 x %4")
                 .arg(rect.x())
                 .arg(rect.y())
                 .arg(rect.width())
                 .arg(rect.height());
    if (!channel.isEmpty())
        lines << tr("channel: %1").arg(channel);
    lines << tr("count: %1").arg(statistics.count);
    // Left out when zero, so the number of lines varies.
    if (statistics.nanCount > 0)
        lines << tr("NaN: %1").arg(statistics.nanCount);
    lines << tr("min: %1").arg(SampleValue::text(statistics.min, type))
          << tr("max: %1").arg(SampleValue::text(statistics.max, type))
          << tr("mean: %1").arg(full(statistics.mean)) << tr("std: %1").arg(full(statistics.std))
          << tr("sum: %1").arg(full(statistics.sum));
    m_figures->setText(lines.join(QLatin1Char('\n')));
}

void StatisticsPanel::clear()
{
    m_figures->setText(tr("Shift+drag with the right mouse button on the picture to measure a "
                          "rectangle."));
}

QString StatisticsPanel::text() const
{
    return m_figures->text();
}
