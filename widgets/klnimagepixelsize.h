// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEPIXELSIZE_H
#define KLNIMAGEPIXELSIZE_H

#include "klnimage_export.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QPointF>
#include <QSharedDataPointer>
#include <QString>

class KLNImagePixelSizeData;

/**
 * @brief The physical size of a picture's pixel along each axis: a length
 * and its unit for x and y, the step between slices for z and between
 * frames for t.
 *
 * A size that is not known is NaN and its unit empty; isValid() says
 * whether x and y are both known, which lengths and the scale bar need.
 * Units are kept as the metadata names them, in a normal spelling:
 * "micron", "um" and ImageJ's escaped micro sign all become micrometres
 * spelt with the micro sign (U+00B5). metresPerUnit() converts the lengths
 * the library knows, so that lengths along x and y in different units still
 * add up.
 *
 * The parsers read the metadata that microscopy and astronomy files carry,
 * from the strings and values a reader (libtiff, libvips, a FITS reader)
 * hands over: OME-XML, ImageJ's ImageDescription with the TIFF resolution
 * tags, the TIFF resolution tags alone and FITS header cards. A parser that
 * finds nothing gives a size that is not valid.
 *
 * @code
 * const KLNImagePixelSize size = KLNImagePixelSize::fromOmeXml(omeXml);
 * source->setPixelSize(size);
 * qDebug() << size.length(QPointF(0, 0), QPointF(100, 0)) << size.unit();
 * @endcode
 *
 * Pixel sizes are values: copies share their data until one is changed.
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImagePixelSize
{
    Q_GADGET

public:
    /// The axes a pixel size knows.
    enum Axis {
        X, ///< along a row
        Y, ///< down a column
        Z, ///< from one slice of a stack to the next
        T  ///< from one frame of a time series to the next
    };
    Q_ENUM(Axis)

    /// A size of nothing known (not valid).
    KLNImagePixelSize();
    /// Pixels width x height in unit; z and t unknown.
    KLNImagePixelSize(double width, double height, const QString &unit);
    /// Copies share the data until one is changed.
    KLNImagePixelSize(const KLNImagePixelSize &other);
    /// Shares other's data.
    KLNImagePixelSize &operator=(const KLNImagePixelSize &other);
    ~KLNImagePixelSize();

    /// Whether x and y are both known: finite and above 0.
    bool isValid() const;
    /// The size along axis; NaN while it is not known.
    double size(Axis axis) const;
    /// The unit of axis, normalised (see normalizedUnit()); empty while not known.
    QString unit(Axis axis) const;
    /// The unit of x, which lengths and areas are given in.
    QString unit() const { return unit(X); }
    /// The size along x, size(X).
    double width() const { return size(X); }
    /// The size along y, size(Y).
    double height() const { return size(Y); }
    /// Sets the size along axis and its unit; a size that is not finite and
    /// above 0 makes the axis unknown.
    void setSize(Axis axis, double size, const QString &unit);

    /// The size along y in x's unit: size(Y) where the units agree or one
    /// of them is unknown, converted where both are lengths the library
    /// knows; NaN while y is not known.
    double heightInUnit() const;
    /// The physical distance from picture position from to to, in unit();
    /// NaN while the size is not valid.
    double length(const QPointF &from, const QPointF &to) const;
    /// The physical area of pixels pixels, in unit() squared; NaN while the
    /// size is not valid.
    double area(double pixels) const;
    /// How many picture pixels along x a physical length in unit() spans;
    /// NaN while the size is not valid.
    double pixelsForLength(double length) const;

    /// The unit as the library spells it: micrometres (the micro sign U+00B5
    /// and m) for "um", "micron", "microns", "micrometer" and ImageJ's
    /// escaped micro sign; "nm", "mm", "cm", "m", "km", "in" and the
    /// angstrom sign (U+00C5) for their long names; "s", "ms",
    /// "min", "h" for times; "deg", "arcmin", "arcsec" for angles; any other
    /// name trimmed as it is. "pixel" and "pixels" (ImageJ's "no unit")
    /// become empty.
    static QString normalizedUnit(const QString &unit);
    /// Metres in one unit for the lengths normalizedUnit() knows; NaN for
    /// other units (angles, times, names it does not know).
    static double metresPerUnit(const QString &unit);
    /// value in unit with digits significant digits, in the nearest unit of
    /// length that gives it a number from 1 to 1000 where the unit is a
    /// length ("1.25 mm" for 1250 micrometres), else as it is.
    static QString formatLength(double value, const QString &unit, int digits = 4);

    /**
     * The pixel size in OME-XML (the ImageDescription of an OME-TIFF, or a
     * companion .ome.xml file): the Pixels element of the first Image, its
     * PhysicalSizeX, PhysicalSizeY and PhysicalSizeZ with their units
     * (micrometres where the unit attribute is missing, as the schema says)
     * and its TimeIncrement (seconds by default).
     */
    static KLNImagePixelSize fromOmeXml(const QString &xml);
    /**
     * The pixel size of an ImageJ TIFF: its ImageDescription ("ImageJ=...",
     * one key=value a line) gives the unit (unit=, and yunit= or zunit=
     * where they differ), the slice spacing (spacing=) and the frame
     * interval (finterval=, in seconds unless tunit= says otherwise); the
     * TIFF tags give x and y as pixels per unit (xResolution and
     * yResolution; NaN or 0 where the file has none). A description
     * without a unit gives a size that is not valid along x and y.
     */
    static KLNImagePixelSize fromImageJDescription(const QString &description,
                                                   double xResolution, double yResolution);
    /**
     * The pixel size of the TIFF resolution tags: xResolution and
     * yResolution pixels per resolutionUnit (2 inches, 3 centimetres, as
     * TIFF numbers them), given in micrometres. resolutionUnit 1 (no
     * absolute unit, an aspect ratio alone) and resolutions that are not
     * above 0 give a size that is not valid.
     */
    static KLNImagePixelSize fromTiffResolution(double xResolution, double yResolution,
                                                int resolutionUnit);
    /**
     * The pixel size of a FITS header: the increments CDELT1, CDELT2 and
     * CDELT3 (or the diagonal CD1_1, CD2_2 where CDELT is missing), as
     * magnitudes, with CUNIT1 to CUNIT3 (degrees where CUNIT is missing
     * but CTYPE names a celestial axis: RA, DEC, GLON, GLAT...). header is
     * the header as it is on disk (80-character cards one after the other)
     * or one card a line.
     */
    static KLNImagePixelSize fromFitsHeader(const QByteArray &header);

    /// Whether both have the same sizes and units.
    bool operator==(const KLNImagePixelSize &other) const;
    /// Whether they differ.
    bool operator!=(const KLNImagePixelSize &other) const { return !(*this == other); }

private:
    QSharedDataPointer<KLNImagePixelSizeData> d;
};

Q_DECLARE_METATYPE(KLNImagePixelSize)

/**
 * @brief Positions on a picture in the coordinates FITS and NumPy give the
 * same pixel.
 *
 * A picture position has its origin at the picture's top-left corner,
 * whole numbers at pixel corners and y going down. A FITS image's first
 * row is the bottom one: readers that show it upright (flipped) put array
 * row 0 at the picture's last row. FITS pixel coordinates are 1-based at
 * pixel centres, with y going up along the array's rows; NumPy's index
 * (row, column) is 0-based along the array as stored.
 *
 * Each function takes whether the picture shows the array flipped (the
 * first row at the bottom, as FITS viewers show it) or as stored.
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImageFitsCoordinates
{
public:
    /// The FITS pixel coordinates (1-based, at pixel centres, y up the
    /// array's rows) of picturePosition on a picture of height rows.
    static QPointF fromPicture(const QPointF &picturePosition, int height, bool flipped = true);
    /// The picture position of FITS pixel coordinates fitsPosition: the
    /// inverse of fromPicture().
    static QPointF toPicture(const QPointF &fitsPosition, int height, bool flipped = true);
    /// The array's index of the picture pixel at picturePixel, as NumPy
    /// writes it (row, column): x() is the column, y() the row as stored.
    static QPoint arrayIndex(const QPoint &picturePixel, int height, bool flipped = true);
};

#endif // KLNIMAGEPIXELSIZE_H
