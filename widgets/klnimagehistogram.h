// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEHISTOGRAM_H
#define KLNIMAGEHISTOGRAM_H

#include "klnimage_export.h"

#include <QVector>
#include <QWidget>

#include <memory>

class KLNImage;
class KLNImageHistogramPrivate;

/**
 * @brief The histogram of a KLNImage's source with its levels as two
 * draggable markers, and the colour map between them.
 *
 * Bound to a view with setView(), the widget counts one channel of the
 * view's source in the samples' own values: on a horizontal axis from the
 * smallest to the largest finite value counted, in binCount() bins (one per
 * value for integers of a narrower range), the counts drawn on a
 * logarithmic scale (so that a few bright pixels beside a dark background
 * show) or a linear one. A picture of more than maximumSamples() pixels is
 * counted from a regular grid of them.
 *
 * The view's levels of that channel are the two markers. A press takes the
 * nearer marker to the pointer and a drag moves it: the view's levels
 * follow at every move (KLNImage::setLevels(), so that the view repaints
 * with them), and levelsChanged() reports them. Levels set on the view in
 * other ways show at the view's next frame. Below the plot a strip shows
 * the view's colour map (or, for RGB sources, the channel's ramp) as the
 * levels, the gamma and the under and over colours map the axis.
 *
 * The histogram is counted when the view, its source, the channel or the
 * source's samples change (a burst of changes is counted once), and when
 * recount() is called. Without a view, or while the view shows a QImage
 * rather than a source, the widget shows no histogram. The widget does not
 * own the view and forgets it when it is destroyed.
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImageHistogram : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int channel READ channel WRITE setChannel)
    Q_PROPERTY(bool logarithmic READ isLogarithmic WRITE setLogarithmic)
    Q_PROPERTY(int binCount READ binCount WRITE setBinCount)
    Q_PROPERTY(qint64 maximumSamples READ maximumSamples WRITE setMaximumSamples)

public:
    /// A histogram without a view.
    explicit KLNImageHistogram(QWidget *parent = nullptr);
    ~KLNImageHistogram() override;

    /// Binds the widget to view (nullptr: none) and counts its source.
    void setView(KLNImage *view);
    /// The view the widget is bound to; nullptr by default.
    KLNImage *view() const;

    /// The channel counted and whose levels the markers set: 0 (red, or
    /// the one channel) to 2; default 0. Counts anew when it changes.
    int channel() const;
    /// Sets channel(); values outside 0 to 2 are ignored.
    void setChannel(int channel);
    /// Whether counts are drawn on a logarithmic scale; default true.
    bool isLogarithmic() const;
    /// Sets isLogarithmic(); repaints.
    void setLogarithmic(bool logarithmic);
    /// The bins of the histogram; default 256, at least 1. Counts anew
    /// when it changes.
    int binCount() const;
    /// Sets binCount().
    void setBinCount(int bins);
    /// The most pixels counted; default 2^18. Counts anew when it changes.
    qint64 maximumSamples() const;
    /// Sets maximumSamples() (at least 1).
    void setMaximumSamples(qint64 samples);

    /// The counts of the bins; empty without a histogram.
    QVector<qint64> counts() const;
    /// The value at the left end of the axis (the smallest finite value
    /// counted); 0 without a histogram.
    double minimum() const;
    /// The value at the right end of the axis (the largest finite value
    /// counted); 0 without a histogram.
    double maximum() const;
    /// The low level the low marker shows: the view's, or the sample type's
    /// lowest value while the view has no levels of its own.
    double lowLevel() const;
    /// The high level the high marker shows, likewise.
    double highLevel() const;

    /// The value at widget x on the axis (whole numbers for integer
    /// sources), clamped to the axis.
    double valueAt(int x) const;
    /// The widget x of value on the axis, clamped to the axis.
    int positionOf(double value) const;

    /// 320 x 140.
    QSize sizeHint() const override;
    /// 64 x 48.
    QSize minimumSizeHint() const override;

public Q_SLOTS:
    /// Counts the view's source anew, at once.
    void recount();

Q_SIGNALS:
    /// A drag of a marker set the view's levels of channel() to low, high:
    /// at every move of the drag.
    void levelsChanged(double low, double high);
    /// The histogram was counted anew.
    void countsChanged();

protected:
    /// Draws the histogram, the markers and the colour strip.
    void paintEvent(QPaintEvent *event) override;
    /// Takes the nearer marker to the pointer (left button).
    void mousePressEvent(QMouseEvent *event) override;
    /// Moves the marker taken, and the view's levels with it.
    void mouseMoveEvent(QMouseEvent *event) override;
    /// Lets the marker go.
    void mouseReleaseEvent(QMouseEvent *event) override;
    /// Follows the view's frames (new levels, a new source).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class KLNImageHistogramPrivate;
    std::unique_ptr<KLNImageHistogramPrivate> const d;

    Q_DISABLE_COPY(KLNImageHistogram)
};

#endif // KLNIMAGEHISTOGRAM_H
