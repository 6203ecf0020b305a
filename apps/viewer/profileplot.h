// SPDX-License-Identifier: BSD-3-Clause
#ifndef PROFILEPLOT_H
#define PROFILEPLOT_H

#include "measurement.h"

#include <QWidget>

/*
 * Plots a line profile: the values along the line against the distance
 * from its start, one curve per channel (grey, or red, green and blue;
 * alpha and further channels in the text colour), between the smallest
 * and the largest finite value. NaN values leave a gap in their curve.
 */
class ProfilePlot : public QWidget
{
    Q_OBJECT

public:
    explicit ProfilePlot(QWidget *parent = nullptr);

    void setProfile(const QVector<Measurement::ProfilePoint> &profile, SampleType type,
                    int channels);
    const QVector<Measurement::ProfilePoint> &profile() const { return m_profile; }
    SampleType sampleType() const { return m_type; }
    int channels() const { return m_channels; }
    /// The smallest and largest finite value plotted; equal when none is.
    double lowest() const { return m_lowest; }
    double highest() const { return m_highest; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVector<Measurement::ProfilePoint> m_profile;
    SampleType m_type = SampleType::UInt8;
    int m_channels = 1;
    double m_lowest = 0.0;
    double m_highest = 0.0;
};

#endif // PROFILEPLOT_H
