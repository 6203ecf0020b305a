// SPDX-License-Identifier: BSD-3-Clause
#ifndef STATISTICSPANEL_H
#define STATISTICSPANEL_H

#include "measurement.h"

#include <QWidget>

class QLabel;

/*
 * The statistics of a rectangle, each figure in the picture's own type
 * where it is one of its values (min, max) and with full precision
 * otherwise; text can be selected and copied.
 */
class StatisticsPanel : public QWidget
{
    Q_OBJECT

public:
    explicit StatisticsPanel(QWidget *parent = nullptr);

    /// rect: the rectangle measured, in image pixels; channel names the
    /// channel, empty for the only one.
    void setStatistics(const Measurement::Statistics &statistics, SampleType type,
                       const QRect &rect, const QString &channel = QString());
    void clear();
    /// The figures as shown, one "name: value" per line.
    QString text() const;

private:
    QLabel *m_figures;
};

#endif // STATISTICSPANEL_H
