// SPDX-License-Identifier: BSD-3-Clause
#ifndef STATISTICSPANEL_H
#define STATISTICSPANEL_H

#include "measurement.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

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
    /// rect is being measured, permille (0..1000) of it so far: the
    /// progress and a Cancel button show.
    void setProgress(const QRect &rect, int permille);
    /// rect could not be measured (or the measurement was cancelled):
    /// reason says why.
    void showProblem(const QRect &rect, const QString &reason);
    /// Whether the progress of a measurement shows.
    bool showsProgress() const;
    /// The figures as shown, one "name: value" per line.
    QString text() const;

Q_SIGNALS:
    /// The Cancel button beside the progress was clicked.
    void cancelRequested();

private:
    void hideProgress();

    QLabel *m_figures;
    QProgressBar *m_progress;
    QPushButton *m_cancel;
};

#endif // STATISTICSPANEL_H
