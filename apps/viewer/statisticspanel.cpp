// SPDX-License-Identifier: BSD-3-Clause
#include "statisticspanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <cmath>

// Shows the figures of one measured rectangle as a single block of selectable text, with a
// progress bar and a Cancel button for a running measurement. The panel measures nothing itself:
// its caller hands it progress, a result or a problem, and each of these calls replaces the whole
// text. setProgress() brings up the bar and the button; setStatistics(), showProblem() and clear()
// hide them again. A click on Cancel just emits cancelRequested(), so the progress stays up until
// one of those three is called.
StatisticsPanel::StatisticsPanel(QWidget *parent)
    : QWidget(parent)
    , m_figures(new QLabel(this))
    , m_progress(new QProgressBar(this))
    , m_cancel(new QPushButton(tr("Cancel"), this))
{
    auto *layout = new QVBoxLayout(this);
    m_figures->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_figures->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_figures->setWordWrap(true);
    layout->addWidget(m_figures);
    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(m_progress, 1);
    progressRow->addWidget(m_cancel);
    layout->addLayout(progressRow);
    layout->addStretch(1);
    m_progress->setRange(0, 1000);
    connect(m_cancel, &QPushButton::clicked, this, &StatisticsPanel::cancelRequested);
    clear();
}

namespace {

QString rectangleText(const QRect &rect)
{
    // Called through the class so that this free function's text shares the panel's translation
    // context.
    return StatisticsPanel::tr("rectangle: %1,%2 %3 x %4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// A figure worked out from the samples (mean, std, sum): six significant
// digits, which is all a reader takes in, but whole numbers in full, so
// that the sum of integer samples reads exactly.
QString figureText(double value)
{
    // NaN and the infinities get the same spelling here as in the min and max lines.
    if (!std::isfinite(value))
        return SampleValue::text(value, SampleType::Float64);
    // Below 2^53 a double holds whole numbers exactly and the cast fits: 12345678.0 reads
    // "12345678", while 12345678.5 falls through to "1.23457e+07".
    if (value == std::round(value) && std::abs(value) < 9007199254740992.0)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 6);
}

} // namespace

void StatisticsPanel::setProgress(const QRect &rect, int permille)
{
    // The integer division cuts the percentage, so 999 permille reads "99 %"; the bar takes the
    // permille itself.
    m_figures->setText(rectangleText(rect) + QLatin1Char('\n')
                       + tr("measuring: %1 %").arg(permille / 10));
    m_progress->setValue(permille);
    m_progress->show();
    m_cancel->show();
}

void StatisticsPanel::showProblem(const QRect &rect, const QString &reason)
{
    hideProgress();
    m_figures->setText(rectangleText(rect) + QLatin1Char('\n')
                       + tr("not measured: %1").arg(reason));
}

bool StatisticsPanel::showsProgress() const
{
    // isHidden() tells the bar's own state, so this holds even while the panel is out of sight,
    // where isVisible() would be false.
    return !m_progress->isHidden();
}

void StatisticsPanel::hideProgress()
{
    m_progress->hide();
    m_cancel->hide();
}

void StatisticsPanel::setStatistics(const Measurement::Statistics &statistics, SampleType type,
                                    const QRect &rect, const QString &channel)
{
    hideProgress();
    QStringList lines;
    lines << rectangleText(rect);
    if (!channel.isEmpty())
        lines << tr("channel: %1").arg(channel);
    lines << tr("count: %1").arg(statistics.count);
    if (statistics.nanCount > 0)
        lines << tr("NaN: %1").arg(statistics.nanCount);
    lines << tr("min: %1").arg(SampleValue::text(statistics.min, type))
          << tr("max: %1").arg(SampleValue::text(statistics.max, type))
          << tr("mean: %1").arg(figureText(statistics.mean))
          << tr("std: %1").arg(figureText(statistics.std))
          << tr("sum: %1").arg(figureText(statistics.sum));
    m_figures->setText(lines.join(QLatin1Char('\n')));
}

void StatisticsPanel::clear()
{
    hideProgress();
    m_figures->setText(tr("Shift+drag with the right mouse button on the picture to measure a "
                          "rectangle."));
}

QString StatisticsPanel::text() const
{
    return m_figures->text();
}
