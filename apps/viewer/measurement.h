// SPDX-License-Identifier: BSD-3-Clause
#ifndef MEASUREMENT_H
#define MEASUREMENT_H

#include "samplevalue.h"

#include <QMetaType>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

/*
 * Measurements on a picture's own values: no value is rounded to a display
 * depth, and NaN samples are counted apart, never mixed into a result.
 */
namespace Measurement {

/// Statistics of one channel over a rectangle. std is the sample standard
/// deviation (divided by count - 1, as ImageJ gives it; 0 for one value).
/// NaN samples are left out of every figure and counted in nanCount; with
/// no value left, min, max, mean and std are NaN and sum is 0.
struct Statistics
{
    qint64 count = 0;
    qint64 nanCount = 0;
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    double std = 0.0;
    double sum = 0.0;
};

/// Statistics of channel over the part of rect that lies on plane.
Statistics rectangleStatistics(const SamplePlane &plane, const QRect &rect, int channel);

/*
 * The partial sums of statistics over part of a picture, which combine: the
 * sums of the parts of a rectangle, added in any grouping, give its
 * statistics. Count, NaN count, min, max and sum combine exactly; the mean
 * and the sum of squared deviations from it by the pairwise update of Chan,
 * Golub and LeVeque, which keeps their precision where a sum of squares
 * would not.
 */
struct StatisticsSum
{
    qint64 count = 0;
    qint64 nanCount = 0;
    double min = 0.0;
    double max = 0.0;
    double sum = 0.0;
    double mean = 0.0;
    /// The sum of the squared deviations from mean.
    double squares = 0.0;

    /// Adds the values other summed.
    void add(const StatisticsSum &other);
    /// The statistics of every value summed.
    Statistics statistics() const;
};

/// The sums of channel over the part of rect that lies on plane.
StatisticsSum sumOf(const SamplePlane &plane, const QRect &rect, int channel);

/// The sums of channel (of channels, interleaved) over height rows of width
/// pixels of type, the first at data and each lineBytes after the one
/// before: samples read where they lie, with no copy.
StatisticsSum sumOf(const char *data, qsizetype lineBytes, int width, int height, SampleType type,
                    int channels, int channel);

/// The pixels a line from one pixel to another passes, one per step along
/// its longer axis, both ends included: the pixels a profile reads, with no
/// interpolation between them.
QVector<QPoint> linePixels(QPoint from, QPoint to);
/// The steps of that line: its pixels less one.
qint64 lineSteps(QPoint from, QPoint to);
/// Pixel step (0..lineSteps()) of that line.
QPoint linePixel(QPoint from, QPoint to, qint64 step);

/// One point of a line profile: the pixel, its distance from the line's
/// start in pixels, and its values (one per channel).
struct ProfilePoint
{
    QPoint pixel;
    double distance = 0.0;
    QVector<double> values;
};

/// The profile along the line, the plane's own pixels (0, 0 at its top-left
/// corner); pixels off the plane are left out.
QVector<ProfilePoint> lineProfile(const SamplePlane &plane, QPoint from, QPoint to);

/// The profile as CSV: a header line, then one line per point with the
/// distance in pixels (and in micrometres where pixelMicrons is above 0),
/// the pixel, and every channel's value written as the readout writes it.
QString profileCsv(const QVector<ProfilePoint> &profile, SampleType type, int channels,
                   double pixelMicrons = 0.0);

/// A distance between two image points and its direction.
struct Span
{
    /// In pixels, or in the unit of the pixel size given.
    double length = 0.0;
    /// Degrees counter-clockwise from the picture's x axis, as on a plot
    /// with y upwards (the picture's y runs downwards): -180 < angle <= 180.
    double angle = 0.0;
};

/// The span from a to b, pixels pixelWidth by pixelHeight in size.
Span span(QPointF a, QPointF b, double pixelWidth = 1.0, double pixelHeight = 1.0);

/// A scale bar: a round length (1, 2 or 5 times a power of ten) in the
/// unit that writes it between 1 and 1000, and its length on screen.
struct ScaleBar
{
    double length = 0.0;
    QString unit;
    /// Screen pixels the bar spans; 0 when no bar fits.
    int pixels = 0;

    /// "50 µm", "2 mm".
    QString label() const;
};

/// The longest round bar of at most widest screen pixels, where one screen
/// pixel spans micronsPerPixel micrometres.
ScaleBar scaleBar(double micronsPerPixel, int widest);

/*
 * The distribution of a picture's values, for the histogram and for auto
 * levels. Built from every sample given: the caller gives the whole
 * picture where it is small, so that the result is exact, and a sample of
 * every step-th pixel (sampleStep) where it is large.
 */
struct Histogram
{
    /// The range the bins cover: the smallest and largest finite value.
    double low = 0.0;
    double high = 0.0;
    QVector<qint64> counts;
    /// Finite values counted, and NaN and infinite ones left out.
    qint64 total = 0;
    qint64 nanCount = 0;
    qint64 infiniteCount = 0;
    /// Whether every pixel of the picture was counted.
    bool exact = true;

    bool isEmpty() const { return total == 0; }
    /// The nearest-rank percentile (0..100) of the values counted; NaN when
    /// none was.
    double percentile(double percent) const;

    // For the percentiles: every value's count for 8- and 16-bit integers,
    // the sorted values for other types.
    QVector<qint64> valueCounts;
    double valueOffset = 0.0;
    QVector<double> sorted;
};

/// The samples a histogram takes from a large picture: at most maxSamples.
constexpr qint64 defaultMaxSamples = qint64(1) << 21;

/// The step between the pixels sampled so that at most maxSamples of a
/// picture of size are counted; 1 (every pixel, exact) for small pictures.
int sampleStep(QSize size, qint64 maxSamples = defaultMaxSamples);

/// The histogram of channel of plane, or of every colour channel pooled
/// (red, green and blue; never alpha) where channel is -1, in binCount bins
/// (one per value for integers whose range is narrower). exact says
/// whether plane is the whole picture.
Histogram histogram(const SamplePlane &plane, int channel, int binCount = 256, bool exact = true);

} // namespace Measurement

Q_DECLARE_METATYPE(Measurement::Histogram)
Q_DECLARE_METATYPE(Measurement::Statistics)
Q_DECLARE_METATYPE(Measurement::ProfilePoint)

#endif // MEASUREMENT_H
