// SPDX-License-Identifier: BSD-3-Clause
#ifndef HISTOGRAMVIEW_H
#define HISTOGRAMVIEW_H

#include "measurement.h"

#include <QWidget>

/*
 * Draws a histogram with the black and white points of the levels as two
 * markers, which the mouse drags: the levels follow live while dragging.
 * The horizontal axis runs over the values counted, from the smallest to
 * the largest; counts are drawn on a logarithmic scale by default, so
 * that a few bright pixels next to a dark background still show.
 */
class HistogramView : public QWidget
{
    Q_OBJECT

public:
    explicit HistogramView(QWidget *parent = nullptr);

    void setHistogram(const Measurement::Histogram &histogram);
    const Measurement::Histogram &histogram() const { return m_histogram; }

    /// The markers, in the picture's own values; shown clamped to the axis.
    void setLevels(double low, double high);
    double low() const { return m_low; }
    double high() const { return m_high; }

    void setLogarithmic(bool logarithmic);
    bool isLogarithmic() const { return m_logarithmic; }

    /// Whether values snap to whole numbers (integer sample types).
    void setWholeValues(bool whole) { m_wholeValues = whole; }

    /// The value under x, and where a value lies, in this widget's pixels.
    double valueAt(int x) const;
    int positionOf(double value) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    /// While a marker is dragged, at every move.
    void levelsDragged(double low, double high);
    /// When the drag ends.
    void levelsChosen(double low, double high);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    enum class Marker { None, Low, High };
    QRect plotRect() const;
    void moveMarker(int x);

    Measurement::Histogram m_histogram;
    double m_low = 0.0;
    double m_high = 0.0;
    bool m_logarithmic = true;
    bool m_wholeValues = true;
    Marker m_dragged = Marker::None;
};

#endif // HISTOGRAMVIEW_H
