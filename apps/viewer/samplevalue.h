// SPDX-License-Identifier: BSD-3-Clause
#ifndef SAMPLEVALUE_H
#define SAMPLEVALUE_H

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>

#include <klnimagesource.h>

#include <cstddef>

/*
 * The sample types a scientific picture holds are the library's, and so
 * are their sizes and full scales (KLNImageSource::sampleSize(),
 * fullScale()). Here is how the viewer writes their values: each in its
 * own type, with no rounding to a display depth. Signed values read as
 * signed, a float as the shortest decimal that reads back as the same
 * float, NaN as "NaN".
 */
using SampleType = KLNImageSource::SampleType;

/*
 * A block of samples in their own type, channels interleaved, rows packed
 * one after the other: what the measurements read, whichever reader
 * decoded the picture. Copies share the samples.
 */
struct SamplePlane
{
    QByteArray samples;
    int width = 0;
    int height = 0;
    SampleType type = SampleType::UInt8;
    int channels = 1;

    bool isNull() const { return width <= 0 || height <= 0; }
    qsizetype bytesPerPixel() const;
    qsizetype bytesPerLine() const { return bytesPerPixel() * width; }
    /// Channel c of pixel (x, y), which must lie inside the plane.
    double value(int x, int y, int c) const;
};

namespace SampleValue {

/// "uint8", "int16", "float32", ...
QString typeName(SampleType type);
bool isFloat(SampleType type);
/// The smallest value the type holds; 0 for floats, whose range auto
/// levels fall back to, when a picture holds no finite value, is
/// 0..KLNImageSource::fullScale(), 1.
double lowest(SampleType type);

/// The sample at data, in its type, as a double (which every type holds
/// exactly).
double read(const void *data, SampleType type);

/// One value as the readout writes it: integers in full, float32 with up to
/// 9 and float64 with up to 17 significant digits, the fewest that give the
/// same value back; "NaN", "inf", "-inf".
QString text(double value, SampleType type);

/// A pixel's values as the readout shows them. 8-bit pictures keep the
/// viewer's photo readout ("grey 84", "RGB 10, 20, 30  #0a141e",
/// "RGBA 255, 0, 128, 64  #ff008040"), 16-bit unsigned ones say
/// "(16-bit)"; every other type names itself: "grey -22704 (int16)",
/// "RGB 0.5, 1, NaN (float32)". Two channels read as grey and alpha, more
/// than four as "channels 1, 2, 3, 4, 5 (uint16)".
QString pixelText(const QVector<double> &values, SampleType type);

/// The plane as 8-bit grey (one or two channels) or RGB (three or more),
/// low shown black, high white and linear between; NaN shows black. Alpha
/// and channels past the third are left out.
QImage render(const SamplePlane &plane, double low, double high);

} // namespace SampleValue

#endif // SAMPLEVALUE_H
