// SPDX-License-Identifier: BSD-3-Clause
#include "samplevalue.h"

#include "colortext.h"

#include <QCoreApplication>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Reads numbers out of a plane of interleaved raw samples of one type, and turns them into text or
// an 8-bit image. SamplePlane::value() finds the bytes of one sample and read() converts them to a
// double, the common form the rest works in. pixelText() formats each of a pixel's values through
// text(), while render() fetches samples through value() and maps a low..high range to 0..255.
// Nothing here keeps state between calls.
qsizetype SamplePlane::bytesPerPixel() const
{
    return qsizetype(channels) * KLNImageSource::sampleSize(type);
}

// Neither the coordinates nor c are checked, so the caller must keep them inside the plane. Each
// factor is widened to qsizetype before multiplying, so the offset of a large plane does not
// overflow int. With three uint16 channels, x = 2 and c = 1 lie 2 * 6 + 1 * 2 = 14 bytes into the
// line.
double SamplePlane::value(int x, int y, int c) const
{
    const qsizetype offset =
        qsizetype(y) * bytesPerLine() + qsizetype(x) * bytesPerPixel()
        + qsizetype(c) * KLNImageSource::sampleSize(type);
    return SampleValue::read(samples.constData() + offset, type);
}

namespace SampleValue {

namespace {

template <typename T>
double load(const void *data)
{
    T value;
    // Copied rather than read through a cast pointer, since the bytes need not be aligned for T. A
    // double holds integers of up to 32 bits exactly.
    std::memcpy(&value, data, sizeof value);
    return double(value);
}

// The fewest significant digits that read back as the same value of the
// type: what Python and NumPy print, so 0.1f shows as 0.1, not 0.100000001.
QString shortestFloat(double value, bool single)
{
    const int most = single ? 9 : 17;
    for (int digits = 1; digits < most; ++digits) {
        const QString candidate = QString::number(value, 'g', digits);
        const double back = candidate.toDouble();
        // A float32 is compared after narrowing: 0.1 read back as a double differs from the
        // widened 0.1f, yet narrows to the same float, so one digit is enough.
        if (single ? float(back) == float(value) : back == value)
            return candidate;
    }
    // 9 digits for a float and 17 for a double identify any finite value, so this last step needs
    // no check.
    return QString::number(value, 'g', most);
}

} // namespace

QString typeName(SampleType type)
{
    switch (type) {
    case SampleType::UInt8:
        return QStringLiteral("uint8");
    case SampleType::Int8:
        return QStringLiteral("int8");
    case SampleType::UInt16:
        return QStringLiteral("uint16");
    case SampleType::Int16:
        return QStringLiteral("int16");
    case SampleType::UInt32:
        return QStringLiteral("uint32");
    case SampleType::Int32:
        return QStringLiteral("int32");
    case SampleType::Float32:
        return QStringLiteral("float32");
    case SampleType::Float64:
        return QStringLiteral("float64");
    }
    return QString();
}

bool isFloat(SampleType type)
{
    return type == SampleType::Float32 || type == SampleType::Float64;
}

// The floating-point types share the 0 of the unsigned ones, so for them this is not the smallest
// value the type can hold.
double lowest(SampleType type)
{
    switch (type) {
    case SampleType::Int8:
        return std::numeric_limits<std::int8_t>::lowest();
    case SampleType::Int16:
        return std::numeric_limits<std::int16_t>::lowest();
    case SampleType::Int32:
        return std::numeric_limits<std::int32_t>::lowest();
    default:
        return 0.0;
    }
}

double read(const void *data, SampleType type)
{
    switch (type) {
    case SampleType::UInt8:
        return load<std::uint8_t>(data);
    case SampleType::Int8:
        return load<std::int8_t>(data);
    case SampleType::UInt16:
        return load<std::uint16_t>(data);
    case SampleType::Int16:
        return load<std::int16_t>(data);
    case SampleType::UInt32:
        return load<std::uint32_t>(data);
    case SampleType::Int32:
        return load<std::int32_t>(data);
    case SampleType::Float32:
        return load<float>(data);
    case SampleType::Float64:
        return load<double>(data);
    }
    return 0.0;
}

QString text(double value, SampleType type)
{
    // NaN and infinity go first: neither can be converted to qint64 below.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    if (!isFloat(type))
        return QString::number(qint64(value));
    return shortestFloat(value, type == SampleType::Float32);
}

QString pixelText(const QVector<double> &values, SampleType type)
{
    if (values.isEmpty())
        return QString();
    QStringList parts;
    for (double value : values)
        parts << text(value, type);
    const QString joined = parts.join(QStringLiteral(", "));
    const int count = values.size();
    QString kind;
    // The kind follows from the number of values alone, so two are named grey and alpha whatever
    // the file meant by them.
    switch (count) {
    case 1:
        kind = QCoreApplication::translate("SampleValue", "grey");
        break;
    case 2:
        kind = QCoreApplication::translate("SampleValue", "grey, alpha");
        break;
    case 3:
        kind = QCoreApplication::translate("SampleValue", "RGB");
        break;
    case 4:
        kind = QCoreApplication::translate("SampleValue", "RGBA");
        break;
    default:
        kind = QCoreApplication::translate("SampleValue", "channels");
        break;
    }
    if (type == SampleType::UInt8) {
        const auto channel = [&values](int i) { return int(values.at(i)); };
        if (count == 3)
            return kind + QLatin1Char(' ') + joined + QStringLiteral("  ")
                + rgbHex(qRgb(channel(0), channel(1), channel(2)));
        if (count == 4)
            return kind + QLatin1Char(' ') + joined + QStringLiteral("  ")
                + rgbaHex(qRgba(channel(0), channel(1), channel(2), channel(3)));
        return kind + QLatin1Char(' ') + joined;
    }
    // A single uint16 value of 1200 gives "grey 1200 (16-bit)"; other types show their type name,
    // which keeps int16 apart from uint16.
    const QString depth =
        type == SampleType::UInt16 ? QStringLiteral("16-bit") : typeName(type);
    return QStringLiteral("%1 %2 (%3)").arg(kind, joined, depth);
}

QImage render(const SamplePlane &plane, double low, double high)
{
    if (plane.isNull())
        return QImage();
    // One or two channels show the first as grey; from three on, the first three are red, green
    // and blue. Alpha and further channels are not drawn.
    const bool grey = plane.channels < 3;
    QImage shown(plane.width, plane.height, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    // An empty or reversed range gets scale 0, which avoids dividing by zero and draws finite
    // values black.
    const double scale = high > low ? 255.0 / (high - low) : 0.0;
    const auto level = [low, scale](double value) {
        if (std::isnan(value))
            return 0;
        // Adding 0.5 rounds to nearest, and bounding comes before the cast so that int cannot
        // overflow. For 0..510 the scale is 0.5: 101 gives 51, and 600 gives 300.5, held to 255.
        return int(qBound(0.0, (value - low) * scale + 0.5, 255.0));
    };
    for (int y = 0; y < plane.height; ++y) {
        // Lines are fetched one by one because QImage pads each to a multiple of four bytes, so a
        // grey line may be longer than its width.
        uchar *row = shown.scanLine(y);
        for (int x = 0; x < plane.width; ++x) {
            if (grey) {
                row[x] = uchar(level(plane.value(x, y, 0)));
            } else {
                reinterpret_cast<QRgb *>(row)[x] =
                    qRgb(level(plane.value(x, y, 0)), level(plane.value(x, y, 1)),
                         level(plane.value(x, y, 2)));
            }
        }
    }
    return shown;
}

} // namespace SampleValue
