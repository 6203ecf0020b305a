// SPDX-License-Identifier: BSD-3-Clause
#include "displaypicture.h"

#include "colortext.h"
#include "measurement.h"

#include <QColor>
#include <QCoreApplication>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace DisplayPicture {

namespace {

// Turns a decoded picture into the 8-bit RGB image to show, and reads its own values back as text,
// as percentile levels or as a plane of samples. A picture is first sorted into one of four kinds,
// which decides how its rows are read and how large its values can be. Rendering and percentile
// counting then work on a copy in the kind's one format, while the text and the sample plane read
// the picture directly or row by row. Levels come from a mode, levels set by hand and counted
// percentiles, and an invalid pair stands for the whole range. The two long loops look at an
// optional cancel flag; when it is set, they give up their partial result and return an invalid or
// null one.
enum class Kind { Grey8, Grey16, Colour8, Colour16 };

// Sorts by storage format, not by content: an RGB32 picture with nothing but grey pixels is still
// Colour8. Formats not named here, and a null picture, also come out as Colour8.
Kind kindOf(const QImage &picture)
{
    switch (picture.format()) {
    case QImage::Format_Grayscale8:
        return Kind::Grey8;
    case QImage::Format_Grayscale16:
        return Kind::Grey16;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        return Kind::Colour16;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
        // An opaque palette of greys holds one value per pixel.
        return picture.allGray() && !picture.hasAlphaChannel() ? Kind::Grey8 : Kind::Colour8;
    default:
        return Kind::Colour8;
    }
}

// The picture in the one format its kind is worked in: Grayscale8,
// Grayscale16, ARGB32 or RGBA64, the colour ones unpremultiplied. An indexed
// grey picture takes its palette's grey values as they are.
QImage workingCopy(const QImage &picture, Kind kind)
{
    switch (kind) {
    case Kind::Grey8: {
        if (picture.format() == QImage::Format_Grayscale8)
            return picture;
        // Mono pictures pack eight pixels into a byte; as Indexed8 they have one index per byte,
        // so the loop below serves both.
        const QImage indexed = picture.convertToFormat(QImage::Format_Indexed8);
        const QVector<QRgb> table = indexed.colorTable();
        QImage grey(indexed.size(), QImage::Format_Grayscale8);
        for (int y = 0; y < indexed.height(); ++y) {
            const uchar *in = indexed.constScanLine(y);
            uchar *out = grey.scanLine(y);
            // The palette is all grey here, so red stands for the three channels. An index past
            // the end of the palette becomes 0 instead of reading outside the table.
            for (int x = 0; x < indexed.width(); ++x)
                out[x] = in[x] < table.size() ? uchar(qRed(table.at(in[x]))) : 0;
        }
        return grey;
    }
    // kindOf() gives Grey16 for Grayscale16 alone, so there is nothing to convert.
    case Kind::Grey16:
        return picture;
    case Kind::Colour8:
        // RGB32 reads as ARGB32 with its alpha always 255: no copy needed.
        if (picture.format() == QImage::Format_RGB32)
            return picture;
        return picture.convertToFormat(QImage::Format_ARGB32);
    case Kind::Colour16:
        if (picture.format() == QImage::Format_RGBX64)
            return picture;
        return picture.convertToFormat(QImage::Format_RGBA64);
    }
    return picture;
}

// Rows between two looks at a cancel flag: a few milliseconds of work.
constexpr int bandRows = 64;

// True at rows 0, 64, 128 and so on once the flag is set, so a flag set beforehand stops the work
// before the first row. A null pointer means the work can't be cancelled. Relaxed order is enough,
// as no other data is read on the strength of the flag.
bool cancelledAt(int y, const std::atomic<bool> *cancelled)
{
    return cancelled && y % bandRows == 0 && cancelled->load(std::memory_order_relaxed);
}

// Calls visit(value, alpha) for every channel value of the working copy,
// alpha in the same depth; colour pixels give red, green and blue. Returns
// false where cancelled turned true first.
template <typename Visit>
bool forEachValue(const QImage &work, Kind kind, Visit visit, const std::atomic<bool> *cancelled)
{
    for (int y = 0; y < work.height(); ++y) {
        if (cancelledAt(y, cancelled))
            return false;
        // The casts below rely on work having the format workingCopy() gives for this same kind;
        // passing the original picture or another kind would misread the rows.
        switch (kind) {
        case Kind::Grey8: {
            const uchar *row = work.constScanLine(y);
            for (int x = 0; x < work.width(); ++x)
                visit(row[x], 255);
            break;
        }
        case Kind::Grey16: {
            const auto *row = reinterpret_cast<const quint16 *>(work.constScanLine(y));
            for (int x = 0; x < work.width(); ++x)
                visit(row[x], 65535);
            break;
        }
        case Kind::Colour8: {
            const auto *row = reinterpret_cast<const QRgb *>(work.constScanLine(y));
            for (int x = 0; x < work.width(); ++x) {
                visit(qRed(row[x]), qAlpha(row[x]));
                visit(qGreen(row[x]), qAlpha(row[x]));
                visit(qBlue(row[x]), qAlpha(row[x]));
            }
            break;
        }
        case Kind::Colour16: {
            const auto *row = reinterpret_cast<const QRgba64 *>(work.constScanLine(y));
            for (int x = 0; x < work.width(); ++x) {
                visit(row[x].red(), row[x].alpha());
                visit(row[x].green(), row[x].alpha());
                visit(row[x].blue(), row[x].alpha());
            }
            break;
        }
        }
    }
    return true;
}

// Squares of 8 x 8 pixels: (0, 0) is light, (8, 0) dark and (8, 8) light again. The pattern is
// tied to picture pixels, so it scales with the picture when zoomed.
int checkerValue(int x, int y)
{
    return ((x / 8 + y / 8) & 1) ? 0x99 : 0xcc;
}

int backgroundValue(Background background, int x, int y)
{
    switch (background) {
    case Background::White:
        return 255;
    case Background::Black:
        return 0;
    case Background::Checker:
        return checkerValue(x, y);
    }
    return 255;
}

// Composes value over backdrop with alpha, all 0..255, rounded.
inline int over(int value, int alpha, int backdrop)
{
    // Adding 127 before the division rounds to nearest: value 0 with alpha 128 over 255 gives
    // (32385 + 127) / 255 = 127. Alpha 255 returns value and alpha 0 returns backdrop, both
    // exactly.
    return (value * alpha + backdrop * (255 - alpha) + 127) / 255;
}

} // namespace

bool isGrey(const QImage &picture)
{
    const Kind kind = kindOf(picture);
    return kind == Kind::Grey8 || kind == Kind::Grey16;
}

bool isDeep(const QImage &picture)
{
    const Kind kind = kindOf(picture);
    return kind == Kind::Grey16 || kind == Kind::Colour16;
}

int maxValue(const QImage &picture)
{
    return isDeep(picture) ? 65535 : 255;
}

QString pixelText(const QImage &picture, QPoint pixel)
{
    // A point outside the picture, or a null picture, gives an empty text, so the row reads below
    // stay in bounds.
    if (!picture.valid(pixel))
        return QString();
    const int x = pixel.x();
    const int y = pixel.y();
    switch (kindOf(picture)) {
    case Kind::Grey8:
        return QCoreApplication::translate("DisplayPicture", "grey %1")
            .arg(picture.format() == QImage::Format_Grayscale8 ? picture.constScanLine(y)[x]
                                                               : qRed(picture.pixel(x, y)));
    case Kind::Grey16:
        return QCoreApplication::translate("DisplayPicture", "grey %1 (16-bit)")
            .arg(reinterpret_cast<const quint16 *>(picture.constScanLine(y))[x]);
    case Kind::Colour16: {
        // pixelColor() keeps all 16 bits of a channel, where pixel() would cut them to 8.
        const QRgba64 value = picture.pixelColor(x, y).rgba64();
        if (!picture.hasAlphaChannel())
            return QCoreApplication::translate("DisplayPicture", "RGB %1, %2, %3 (16-bit)")
                .arg(value.red())
                .arg(value.green())
                .arg(value.blue());
        return QCoreApplication::translate("DisplayPicture", "RGBA %1, %2, %3, %4 (16-bit)")
            .arg(value.red())
            .arg(value.green())
            .arg(value.blue())
            .arg(value.alpha());
    }
    case Kind::Colour8: {
        const QRgb value = picture.pixelColor(x, y).rgba();
        if (!picture.hasAlphaChannel())
            return QCoreApplication::translate("DisplayPicture", "RGB %1, %2, %3  %4")
                .arg(qRed(value))
                .arg(qGreen(value))
                .arg(qBlue(value))
                .arg(rgbHex(value));
        return QCoreApplication::translate("DisplayPicture", "RGBA %1, %2, %3, %4  %5")
            .arg(qRed(value))
            .arg(qGreen(value))
            .arg(qBlue(value))
            .arg(qAlpha(value))
            .arg(rgbaHex(value));
    }
    }
    return QString();
}

Levels percentileLevels(const QImage &picture, double lowPercent, double highPercent,
                        const std::atomic<bool> *cancelled)
{
    const Kind kind = kindOf(picture);
    const QImage work = workingCopy(picture, kind);
    // One counter per possible value, 256 or 65536, so the values kept by the working copy index
    // it directly.
    QVector<qint64> histogram(maxValue(picture) + 1, 0);
    qint64 total = 0;
    const bool whole = forEachValue(
        work, kind,
        [&](int value, int alpha) {
            // The colour stored under a fully transparent pixel is never seen, so it must not
            // stretch the range. Partly transparent pixels count in full.
            if (alpha == 0)
                return;
            ++histogram[value];
            ++total;
        },
        cancelled);
    // A cancelled count covers only the first rows and would give misleading levels, so it is
    // dropped. A total of 0 means a null or fully transparent picture.
    if (!whole || total == 0)
        return Levels();
    // Nearest rank: the smallest value with at least that share of the
    // values at or below it. The small allowance keeps an exact product such
    // as 1000 * 0.5 / 100 from rounding up to the next rank.
    const auto valueAtPercent = [&](double percent) {
        // For the three values 10, 20 and 30, 0.5 percent gives rank 1 and 99.5 percent gives
        // ceil(2.985) = 3, so the levels are 10 to 30. The floor of 1 lets 0 percent find the
        // smallest value present, not an empty counter at 0.
        const qint64 rank =
            std::max<qint64>(1, qint64(std::ceil(double(total) * percent / 100.0 - 1e-9)));
        qint64 seen = 0;
        for (int value = 0; value < histogram.size(); ++value) {
            seen += histogram.at(value);
            if (seen >= rank)
                return value;
        }
        // Reached only where the rank exceeds the total, as with a percentage above 100.
        return int(histogram.size()) - 1;
    };
    const Levels levels{double(valueAtPercent(lowPercent)), double(valueAtPercent(highPercent))};
    return levels.isValid() ? levels : Levels();
}

// Settles ByDepth into Auto or None, so callers that switch on the result never meet ByDepth.
LevelsMode LevelsChoice::modeFor(bool deep) const
{
    if (mode != LevelsMode::ByDepth)
        return mode;
    return deep ? LevelsMode::Auto : LevelsMode::None;
}

Levels LevelsChoice::resolve(const QImage &picture, const std::atomic<bool> *cancelled) const
{
    // An invalid result can mean no levels, a flat picture or a cancelled count; a caller that has
    // to tell these apart must look at the flag itself.
    const bool deep = isDeep(picture);
    // The percentiles are counted only where they are used.
    return resolve(modeFor(deep) == LevelsMode::Auto
                       ? percentileLevels(picture, 0.5, 99.5, cancelled)
                       : Levels(),
                   deep);
}

Levels LevelsChoice::resolveChannel(int channel, const Levels &autoLevels, bool deep) const
{
    // Channel -1, a channel past the end of the list and an invalid entry all fall through to the
    // shared levels. In manual mode those are manual, not autoLevels.
    if (mode == LevelsMode::Manual && channel >= 0 && channel < channels.size()
        && channels.at(channel).isValid())
        return channels.at(channel);
    return resolve(autoLevels, deep);
}

Levels LevelsChoice::resolve(const Levels &autoLevels, bool deep) const
{
    switch (modeFor(deep)) {
    case LevelsMode::ByDepth:
    case LevelsMode::None:
        return Levels();
    case LevelsMode::Auto:
        return autoLevels;
    case LevelsMode::Manual:
        return manual;
    }
    return Levels();
}

bool isDeep(SampleType type)
{
    // Anything but the two 8-bit types counts as deep, so a type added to SampleType gets auto
    // levels under ByDepth unless it is listed here.
    return type != SampleType::UInt8 && type != SampleType::Int8;
}

// These names are left untranslated because parseLevelsMode() compares against them; changing one
// makes settings saved with the old name unreadable.
QString levelsModeName(LevelsMode mode)
{
    switch (mode) {
    case LevelsMode::None:
        return QStringLiteral("none");
    case LevelsMode::Auto:
        return QStringLiteral("auto");
    case LevelsMode::Manual:
        return QStringLiteral("manual");
    case LevelsMode::ByDepth:
        return QStringLiteral("by depth");
    }
    return QString();
}

bool parseLevelsMode(const QString &text, LevelsMode *mode)
{
    // The list must hold each mode that levelsModeName() names, or that name could be written but
    // not read back. The match is exact, including case, and *mode is left untouched when nothing
    // matches.
    for (LevelsMode m : {LevelsMode::None, LevelsMode::Auto, LevelsMode::Manual,
                         LevelsMode::ByDepth}) {
        if (text == levelsModeName(m)) {
            *mode = m;
            return true;
        }
    }
    return false;
}

Levels sampleLevels(const SamplePlane &sample, int channel)
{
    const Measurement::Histogram counted = Measurement::histogram(sample, channel, 256, false);
    const Levels levels{counted.percentile(0.5), counted.percentile(99.5)};
    // Comparisons with NaN are false, so a NaN percentile also ends up as the plain invalid
    // default.
    return levels.isValid() ? levels : Levels();
}

QImage render(const QImage &picture, const Levels &levels, Background background,
              const std::atomic<bool> *cancelled)
{
    const Kind kind = kindOf(picture);
    // Returning early here shares the pixels and saves a full conversion. Grey and 16-bit pictures
    // go on even without levels, since they still have to become 8-bit RGB.
    if (picture.isNull()
        || (kind == Kind::Colour8 && !levels.isValid()
            && (background == Background::White || !picture.hasAlphaChannel())))
        return picture;

    const int top = maxValue(picture);
    const double low = levels.isValid() ? levels.low : 0.0;
    const double high = levels.isValid() ? levels.high : double(top);
    // The mapping is worked out once per possible value, so a pixel costs just lookups. With
    // levels 50 to 150, value 100 gives 127.5, rounded to 128, while 40 and 200 are clipped to 0
    // and 255. The divisor can't be 0: valid levels have high above low, and the whole range is at
    // least 255 wide.
    QVector<uchar> map(top + 1);
    for (int value = 0; value <= top; ++value)
        map[value] =
            uchar(qBound(0.0, std::round((value - low) * 255.0 / (high - low)), 255.0));

    const QImage work = workingCopy(picture, kind);
    QImage shown(work.size(), QImage::Format_RGB32);
    // Covers a failed conversion too: a null working copy has no size, so shown is null as well.
    if (shown.isNull())
        return QImage();
    for (int y = 0; y < work.height(); ++y) {
        if (cancelledAt(y, cancelled))
            return QImage();
        auto *out = reinterpret_cast<QRgb *>(shown.scanLine(y));
        switch (kind) {
        case Kind::Grey8: {
            const uchar *row = work.constScanLine(y);
            for (int x = 0; x < work.width(); ++x) {
                const int g = map.at(row[x]);
                out[x] = qRgb(g, g, g);
            }
            break;
        }
        case Kind::Grey16: {
            const auto *row = reinterpret_cast<const quint16 *>(work.constScanLine(y));
            for (int x = 0; x < work.width(); ++x) {
                const int g = map.at(row[x]);
                out[x] = qRgb(g, g, g);
            }
            break;
        }
        case Kind::Colour8: {
            const auto *row = reinterpret_cast<const QRgb *>(work.constScanLine(y));
            for (int x = 0; x < work.width(); ++x) {
                const int a = qAlpha(row[x]);
                const int b = backgroundValue(background, x, y);
                // Levels are applied before composing, so the background keeps its own colours
                // whatever the levels are.
                out[x] = qRgb(over(map.at(qRed(row[x])), a, b),
                              over(map.at(qGreen(row[x])), a, b),
                              over(map.at(qBlue(row[x])), a, b));
            }
            break;
        }
        case Kind::Colour16: {
            const auto *row = reinterpret_cast<const QRgba64 *>(work.constScanLine(y));
            for (int x = 0; x < work.width(); ++x) {
                // Colours reach 8 bits through the map, but alpha has to be scaled here for
                // over(). Half of 65535 rounds it to nearest: 32768 becomes 128 and 65535 becomes
                // 255.
                const int a = (row[x].alpha() * 255 + 32767) / 65535;
                const int b = backgroundValue(background, x, y);
                out[x] = qRgb(over(map.at(row[x].red()), a, b),
                              over(map.at(row[x].green()), a, b),
                              over(map.at(row[x].blue()), a, b));
            }
            break;
        }
        }
    }
    return shown;
}

SamplePlane planeOf(const QImage &picture, int step)
{
    SamplePlane plane;
    if (picture.isNull() || step < 1)
        return plane;
    // Rounds up so that the last partial step still gives a sample: 10 pixels with step 4 give 3
    // columns, read at x = 0, 4 and 8. The last position therefore stays inside the picture.
    plane.width = (picture.width() + step - 1) / step;
    plane.height = (picture.height() + step - 1) / step;
    const bool deep = isDeep(picture);
    const bool grey = isGrey(picture);
    plane.type = deep ? SampleType::UInt16 : SampleType::UInt8;
    plane.channels = grey ? 1 : picture.hasAlphaChannel() ? 4 : 3;
    // The size, type and channel count must be set before this, as the buffer is sized from them.
    plane.samples.resize(plane.bytesPerLine() * plane.height);
    // One source row at a time in the format its kind is read in; an
    // indexed grey picture gives its palette's grey values.
    const QImage::Format rowFormat = grey
        ? (deep ? QImage::Format_Grayscale16 : QImage::Format_Invalid)
        : (deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    for (int row = 0; row < plane.height; ++row) {
        const int y = row * step;
        char *out = plane.samples.data() + qsizetype(row) * plane.bytesPerLine();
        // Indexed and mono pictures go through pixel(), which looks up the palette; their raw
        // bytes are indices or packed bits, not grey values.
        if (grey && !deep && picture.format() != QImage::Format_Grayscale8) {
            for (int column = 0; column < plane.width; ++column)
                out[column] = char(qRed(picture.pixel(column * step, y)));
            continue;
        }
        // 8-bit grey has no rowFormat to match, so Grayscale8 is named separately. Without that it
        // would be converted to Format_Invalid.
        const bool direct = picture.format() == rowFormat
            || (grey && picture.format() == QImage::Format_Grayscale8);
        const QImage line = direct ? QImage()
                                   : picture.copy(0, y, picture.width(), 1).convertToFormat(rowFormat);
        // Where a row was converted, in points into line, so line has to live as long as in is
        // read.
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
                // Alpha comes last in the array, so a three-channel plane's shorter pixel size
                // leaves it out of the copy.
                std::memcpy(out + column * plane.bytesPerPixel(), channel,
                            size_t(plane.bytesPerPixel()));
            } else {
                const QRgb value = reinterpret_cast<const QRgb *>(in)[x];
                const uchar channel[4] = {uchar(qRed(value)), uchar(qGreen(value)),
                                          uchar(qBlue(value)), uchar(qAlpha(value))};
                std::memcpy(out + column * plane.bytesPerPixel(), channel,
                            size_t(plane.bytesPerPixel()));
            }
        }
    }
    return plane;
}

} // namespace DisplayPicture
