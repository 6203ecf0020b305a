// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEREGION_H
#define KLNIMAGEREGION_H

#include "klnimage_export.h"

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSharedDataPointer>
#include <QSize>
#include <QString>
#include <QVector>

#include <limits>

class KLNImagePixelSize;
class KLNImageSource;
class KLNImageRegionData;

/**
 * @brief A region of interest on a picture: a rectangle, an ellipse, a
 * line, a polyline or a set of points, in image coordinates, with its
 * statistics and line profile in the picture's own values.
 *
 * A rectangle and an ellipse are given by two opposite corners of their
 * bounding box, a line by its two ends, a polyline by its vertices, points
 * by themselves; whole numbers are pixel corners, so (2.5, 3.5) is the
 * middle of pixel (2, 3). The pixels of a rectangle or an ellipse are those
 * whose middles lie inside it; those of a line or a polyline are the pixels
 * that it passes, one per step along its longer axis on each segment, both
 * ends included and shared vertices once; those of points are the pixels
 * they lie in. Pixels off the picture are left out.
 *
 * Statistics and profiles are in the picture's own values: the samples of a
 * KLNImageSource as readRow() gives them, converted as the library converts
 * every sample (integers and floats exactly), or those of a QImage (one
 * channel for the grey formats, else red, green and blue, in 16 bits for
 * the 16-bit formats). The functions here compute on the calling thread,
 * which for a source must be its own; KLNImageRegionStatisticsJob computes
 * large regions on the library's pool of background threads.
 *
 * Regions are values: copies share their data until one is changed. They
 * are saved as JSON ({"shape": "rectangle", "points": [[x, y], ...]}),
 * their statistics and profiles exported as CSV.
 *
 * @code
 * KLNImageRegion box(KLNImageRegion::Rectangle, {QPointF(10, 10), QPointF(50, 40)});
 * const QVector<KLNImageRegion::Statistics> perChannel = box.statistics(*view->source());
 * qDebug() << perChannel.at(0).mean << perChannel.at(0).std;
 * @endcode
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImageRegion
{
    Q_GADGET

public:
    /// The kinds of region.
    enum Shape {
        Rectangle, ///< two opposite corners
        Ellipse,   ///< the two opposite corners of its bounding box
        Line,      ///< two ends
        Polyline,  ///< two vertices or more
        Points     ///< one point or more
    };
    Q_ENUM(Shape)

    /// The statistics of one channel over a region's pixels. NaN samples are
    /// left out of every figure and counted in nanCount; std is the sample
    /// standard deviation (divided by count - 1; 0 for one value). With no
    /// value counted, min, max, mean and std are NaN and sum is 0.
    struct Statistics
    {
        /// Samples counted, NaN left out.
        qint64 count = 0;
        /// NaN samples.
        qint64 nanCount = 0;
        /// The smallest value.
        double min = 0.0;
        /// The largest value.
        double max = 0.0;
        /// The mean.
        double mean = 0.0;
        /// The sample standard deviation.
        double std = 0.0;
        /// The sum.
        double sum = 0.0;
    };

    /// One point of a line profile: the pixel, its distance in pixels from
    /// the line's start along the line (its middle's), and its values, one
    /// per channel.
    struct ProfilePoint
    {
        /// The pixel.
        QPoint pixel;
        /// Its distance from the first pixel of the profile, along the line.
        double distance = 0.0;
        /// The picture's values there, one per channel.
        QVector<double> values;
        /// distance as a physical length, in the source's pixel size's
        /// unit (KLNImageSource::pixelSize()); NaN where the source has no
        /// valid pixel size.
        /// @since 2.0
        double physicalDistance = std::numeric_limits<double>::quiet_NaN();
    };

    /// A rectangle without points (not valid).
    KLNImageRegion();
    /// A region of shape through points.
    KLNImageRegion(Shape shape, const QVector<QPointF> &points);
    /// Copies share the data until one is changed.
    KLNImageRegion(const KLNImageRegion &other);
    /// Shares other's data.
    KLNImageRegion &operator=(const KLNImageRegion &other);
    ~KLNImageRegion();

    /// The kind of region.
    Shape shape() const;
    /// Sets shape().
    void setShape(Shape shape);
    /// The points that define the region, in image coordinates.
    QVector<QPointF> points() const;
    /// Sets points().
    void setPoints(const QVector<QPointF> &points);
    /// The region moved by offset.
    KLNImageRegion translated(const QPointF &offset) const;
    /// Whether the region has the points its shape needs: two for a
    /// rectangle, an ellipse and a line, two or more for a polyline, one or
    /// more for points.
    bool isValid() const;
    /// The smallest rectangle that holds the points.
    QRectF boundingRect() const;
    /// Whether the image position lies in the region: inside a rectangle or
    /// an ellipse, within tolerance image pixels of a line, a polyline or a
    /// point.
    bool contains(const QPointF &position, double tolerance = 0.5) const;
    /// The region's pixels within a picture of pictureSize, as the class
    /// says; empty for a region that is not valid.
    QVector<QPoint> pixels(const QSize &pictureSize) const;

    /// The region as a JSON object.
    QJsonObject toJson() const;
    /// The region of a JSON object of toJson()'s form. Anything else (an
    /// unknown shape, points that are not pairs of finite numbers, too few
    /// points for the shape) gives a region that is not valid, and says why
    /// in *errorString where it is not null (cleared on success).
    static KLNImageRegion fromJson(const QJsonObject &object, QString *errorString = nullptr);
    /// regions as a JSON document: an array of their objects.
    static QByteArray toJsonDocument(const QVector<KLNImageRegion> &regions);
    /// The regions of a document of toJsonDocument()'s form. A document
    /// that is not JSON, not an array, or holds one region fromJson()
    /// refuses gives no regions at all, and says why (with the position of
    /// a syntax error, or the index of the refused region) in *errorString
    /// where it is not null; it is cleared on success.
    static QVector<KLNImageRegion> fromJsonDocument(const QByteArray &json,
                                                    QString *errorString = nullptr);

    /// How many pixels of a picture of pictureSize the region covers, as
    /// pixels() gives them, without listing them.
    qint64 pixelCount(const QSize &pictureSize) const;

    /// The statistics of every channel of source over the region's pixels,
    /// one entry per channel, read on the calling thread (the source's own);
    /// pixels the source has not got yet are left out. Empty for a region
    /// that is not valid.
    QVector<Statistics> statistics(const KLNImageSource &source) const;
    /// The same of one channel; the empty figures (count 0) for a channel
    /// the source has not got.
    Statistics statistics(const KLNImageSource &source, int channel) const;
    /// The statistics of every channel of image (channels as the class says).
    QVector<Statistics> statistics(const QImage &image) const;
    /// The profile of source along a line or a polyline: its pixels in
    /// order, one per pixel step along each segment's longer axis, with
    /// every channel's values (NaN where the source has not got the pixel);
    /// empty for other shapes.
    QVector<ProfilePoint> profile(const KLNImageSource &source) const;
    /// The profile of image likewise.
    QVector<ProfilePoint> profile(const QImage &image) const;
    /// The length of a line or a polyline along its points: physical, in
    /// pixelSize's unit, where pixelSize is valid, else in picture pixels;
    /// NaN for other shapes and regions that are not valid.
    /// @since 2.0
    double length(const KLNImagePixelSize &pixelSize) const;
    /// The area of the region's pixels within a picture of pictureSize
    /// (pixelCount()): in pixelSize's unit squared where pixelSize is
    /// valid, else in pixels.
    /// @since 2.0
    double area(const QSize &pictureSize, const KLNImagePixelSize &pixelSize) const;
    /// statistics as CSV: a header line and one line of figures per entry,
    /// the values with 17 significant digits.
    static QString statisticsCsv(const QVector<Statistics> &statistics);
    /// profile as CSV: a header line (distance, x, y, value or value0...)
    /// and one line per point; with a column distance_physical after
    /// distance where the points have physical distances.
    static QString profileCsv(const QVector<ProfilePoint> &profile);

    /// Whether two regions have the same shape and points.
    bool operator==(const KLNImageRegion &other) const;
    /// Whether two regions differ.
    bool operator!=(const KLNImageRegion &other) const { return !(*this == other); }

private:
    friend struct KLNImageRegionPlanner;
    QSharedDataPointer<KLNImageRegionData> d;
};

Q_DECLARE_METATYPE(KLNImageRegion)

#endif // KLNIMAGEREGION_H
