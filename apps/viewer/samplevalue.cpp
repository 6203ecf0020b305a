// SPDX-License-Identifier: BSD-3-Clause
#include "samplevalue.h"

#include "colortext.h"
#include "displaypicture.h"

#include <QCoreApplication>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Turns raw sample bytes into numbers, text and screen pictures. planeOf copies a decoded QImage
// into a SamplePlane; SamplePlane::value works out the byte offset of one sample and hands it to
// SampleValue::read, which loads it in its C++ type; render takes its pixels through value. The
// strides and offsets rest on bytesOf, so its sizes must agree with the types read loads. text and
// pixelText write such numbers out for display.
qsizetype SamplePlane::bytesPerPixel() const
{
    return qsizetype(channels) * SampleValue::bytesOf(type);
}

double SamplePlane::value(int x, int y, int c) const
{
    // Example: uint16, 3 channels, 10 pixels wide gives 6 bytes per pixel and 60 per line, so
    // channel 1 of pixel (2, 1) starts at 60 + 12 + 2 = 74. The factors are widened first so that
    // a large plane does not overflow int.
    const qsizetype offset =
        qsizetype(y) * bytesPerLine() + qsizetype(x) * bytesPerPixel()
        + qsizetype(c) * SampleValue::bytesOf(type);
    return SampleValue::read(samples.constData() + offset, type);
}

namespace SampleValue {

namespace {

template <typename T>
double load(const void *data)
{
    T value;
    // Copied rather than read through a cast pointer, since data need not be aligned for T.
    std::memcpy(&value, data, sizeof value);
    return double(value);
}

// The fewest significant digits that read back as the same value of the
// type: what Python and NumPy print, so 0.1f shows as 0.1, not 0.100000001.
QString shortestFloat(double value, bool single)
{
    // 9 digits bring back any finite float and 17 any finite double, so the last return needs no
    // check of its own.
    const int most = single ? 9 : 17;
    for (int digits = 1; digits < most; ++digits) {
        const QString candidate = QString::number(value, 'g', digits);
        const double back = candidate.toDouble();
        // A float must be compared as a float: 0.1f widened to double differs from the double that
        // "0.1" reads as, and the short form would be turned down.
        if (single ? float(back) == float(value) : back == value)
            return candidate;
    }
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

int bytesOf(SampleType type)
{
    switch (type) {
    case SampleType::UInt8:
    case SampleType::Int8:
        return 1;
    case SampleType::UInt16:
    case SampleType::Int16:
        return 2;
    case SampleType::UInt32:
    case SampleType::Int32:
    case SampleType::Float32:
        return 4;
    case SampleType::Float64:
        return 8;
    }
    return 1;
}

bool isFloat(SampleType type)
{
    return type == SampleType::Float32 || type == SampleType::Float64;
}

double lowest(SampleType type)
{
    switch (type) {
    case SampleType::Int8:
        return std::numeric_limits<std::int8_t>::lowest();
    case SampleType::Int16:
        return std::numeric_limits<std::int16_t>::lowest();
    case SampleType::Int32:
        return std::numeric_limits<std::int32_t>::lowest();
    // The unsigned types and the floats share 0 as their lower end.
    default:
        return 0.0;
    }
}

double highest(SampleType type)
{
    switch (type) {
    case SampleType::UInt8:
        return 255.0;
    case SampleType::Int8:
        return 127.0;
    case SampleType::UInt16:
        return 65535.0;
    case SampleType::Int16:
        return 32767.0;
    case SampleType::UInt32:
        return std::numeric_limits<std::uint32_t>::max();
    case SampleType::Int32:
        return std::numeric_limits<std::int32_t>::max();
    case SampleType::Float32:
    case SampleType::Float64:
        return 1.0;
    }
    return 1.0;
}

// data must point to at least bytesOf(type) readable bytes, in the machine's own byte order; no
// alignment is needed.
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
    if (std::isnan(value))
        return QStringLiteral("NaN");
    // NaN and the infinities are dealt with before the integer branch, because converting them to
    // qint64 is undefined.
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // The conversion cuts off any fraction, so a derived figure such as a mean has to be passed
    // with a float type.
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
    // The hex form is kept to this type because qRgb and qRgba take 8 bits per channel; deeper
    // values would lose their upper bits.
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
    const QString depth =
        type == SampleType::UInt16 ? QStringLiteral("16-bit") : typeName(type);
    return QStringLiteral("%1 %2 (%3)").arg(kind, joined, depth);
}

SamplePlane planeOf(const QImage &picture, int step)
{
    SamplePlane plane;
    if (picture.isNull() || step < 1)
        return plane;
    // Rounded up so that a last partial step still gives a sample: width 10 with step 4 gives 3
    // columns, read at x = 0, 4 and 8. The last one stays inside the picture.
    plane.width = (picture.width() + step - 1) / step;
    plane.height = (picture.height() + step - 1) / step;
    const bool deep = DisplayPicture::isDeep(picture);
    const bool grey = DisplayPicture::isGrey(picture);
    plane.type = deep ? SampleType::UInt16 : SampleType::UInt8;
    plane.channels = grey ? 1 : picture.hasAlphaChannel() ? 4 : 3;
    // Type, channels and size must be set by now, as bytesPerLine is computed from them.
    plane.samples.resize(plane.bytesPerLine() * plane.height);
    // One source row at a time in the format its kind is read in; an
    // indexed grey picture gives its palette's grey values.
    const QImage::Format rowFormat = grey
        ? (deep ? QImage::Format_Grayscale16 : QImage::Format_Invalid)
        : (deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    for (int row = 0; row < plane.height; ++row) {
        const int y = row * step;
        char *out = plane.samples.data() + qsizetype(row) * plane.bytesPerLine();
        // pixel() looks up the colour table for indexed formats. Red alone is enough, as the three
        // components of a grey are equal.
        if (grey && !deep && picture.format() != QImage::Format_Grayscale8) {
            for (int column = 0; column < plane.width; ++column)
                out[column] = char(qRed(picture.pixel(column * step, y)));
            continue;
        }
        // Rows already in the wanted layout are read in place. Grayscale8 needs its own test
        // because rowFormat is Format_Invalid for 8-bit grey.
        const bool direct = picture.format() == rowFormat
            || (grey && picture.format() == QImage::Format_Grayscale8);
        // Holds the converted row for as long as in points into it, so it has to stay in this
        // scope.
        const QImage line = direct ? QImage()
                                   : picture.copy(0, y, picture.width(), 1).convertToFormat(rowFormat);
        const uchar *in = direct ? picture.constScanLine(y) : line.constScanLine(0);
        for (int column = 0; column < plane.width; ++column) {
            const int x = column * step;
            if (grey) {
                const int bytes = deep ? 2 : 1;
                std::memcpy(out + column * bytes, in + x * bytes, size_t(bytes));
            } else if (deep) {
                const QRgba64 value = reinterpret_cast<const QRgba64 *>(in)[x];
                const quint16 channel[4] = {value.red(), value.green(), value.blue(),
                                            value.alpha()};
                // Copies 6 bytes for three channels, which leaves alpha out, and 8 for four.
                std::memcpy(out + column * plane.bytesPerPixel(), channel,
                            size_t(plane.bytesPerPixel()));
            } else {
                const QRgb value = reinterpret_cast<const QRgb *>(in)[x];
                // Taken apart with the accessors because the byte order of a QRgb in memory
                // depends on the machine; channel 0 of the plane is red on all of them.
                const uchar channel[4] = {uchar(qRed(value)), uchar(qGreen(value)),
                                          uchar(qBlue(value)), uchar(qAlpha(value))};
                std::memcpy(out + column * plane.bytesPerPixel(), channel,
                            size_t(plane.bytesPerPixel()));
            }
        }
    }
    return plane;
}

QImage render(const SamplePlane &plane, double low, double high)
{
    if (plane.isNull())
        return QImage();
    const bool grey = plane.channels < 3;
    QImage shown(plane.width, plane.height, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    // With high not above low the scale is 0 and every finite value shows black, without a
    // division by zero.
    const double scale = high > low ? 255.0 / (high - low) : 0.0;
    const auto level = [low, scale](double value) {
        // NaN has to be caught here, as its conversion to int is undefined.
        if (std::isnan(value))
            return 0;
        // Adding 0.5 rounds to the nearest level, and the bounds are applied before the conversion
        // so that it cannot overflow. With low 100 and high 355 the scale is 1: 200.7 gives 101.2
        // and so 101, while 400 is held at 255.
        return int(qBound(0.0, (value - low) * scale + 0.5, 255.0));
    };
    for (int y = 0; y < plane.height; ++y) {
        uchar *row = shown.scanLine(y);
        for (int x = 0; x < plane.width; ++x) {
            if (grey) {
                row[x] = uchar(level(plane.value(x, y, 0)));
            } else {
                // A Format_RGB32 row is an array of QRgb, so it is indexed by pixel, not by byte.
                reinterpret_cast<QRgb *>(row)[x] =
                    qRgb(level(plane.value(x, y, 0)), level(plane.value(x, y, 1)),
                         level(plane.value(x, y, 2)));
            }
        }
    }
    return shown;
}

} // namespace SampleValue
