// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagepixelsize.h"

#include <QHash>
#include <QRegularExpression>
#include <QSharedData>
#include <QStringList>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

namespace {

// Keeps a size and a unit for each of four axes and fills them from OME-XML, ImageJ descriptions,
// TIFF resolution tags or FITS cards. Each parser starts from a value with nothing known and hands
// what it finds to setSize(), which drops unusable numbers and normalises units, so a failed parse
// shows up as NaN and not as an error. Lengths and areas are then computed in x's unit, with y
// converted through metres where the two units differ. The functions at the end convert positions
// between a picture with y down and a FITS array counted from 1, and need no pixel size.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr int axisCount = 4;

// The one test for a known size. NaN, infinities, zero and negative numbers fail it, so whatever
// passes can be divided by.
bool usable(double size)
{
    return std::isfinite(size) && size > 0.0;
}

// name is compared with lower-cased input, so an entry with a capital in it would not match. Each
// normal spelling is itself found by the lookup and maps to itself, which makes normalising twice
// harmless.
struct UnitName
{
    const char *name;
    const char *normal;
};

// Spellings of units in OME, ImageJ, FITS and TIFF metadata, in lower case.
const UnitName unitNames[] = {
    {"um", "\u00b5m"},        {"micron", "\u00b5m"},      {"microns", "\u00b5m"},
    {"micrometer", "\u00b5m"}, {"micrometre", "\u00b5m"},  {"micrometers", "\u00b5m"},
    {"\u00b5m", "\u00b5m"},   {"\u03bcm", "\u00b5m"},     {"\\u00b5m", "\u00b5m"},
    {"nm", "nm"},             {"nanometer", "nm"},        {"nanometre", "nm"},
    {"mm", "mm"},             {"millimeter", "mm"},       {"millimetre", "mm"},
    {"cm", "cm"},             {"centimeter", "cm"},       {"centimetre", "cm"},
    {"m", "m"},               {"meter", "m"},             {"metre", "m"},
    {"km", "km"},             {"in", "in"},               {"inch", "in"},
    {"pm", "pm"},             {"\u00e5", "\u00c5"},       {"angstrom", "\u00c5"},
    {"\\u00c5", "\u00c5"},    {"s", "s"},                 {"sec", "s"},
    {"second", "s"},          {"seconds", "s"},           {"ms", "ms"},
    {"min", "min"},           {"h", "h"},                 {"hr", "h"},
    {"deg", "deg"},           {"degree", "deg"},          {"degrees", "deg"},
    {"arcmin", "arcmin"},     {"arcsec", "arcsec"},       {"pixel", ""},
    {"pixels", ""},           {"px", ""},
};

// unit has to be spelt exactly as the normal spelling in unitNames, because metresPerUnit()
// normalises before it searches here.
struct Length
{
    const char *unit;
    double metres;
};

const Length lengths[] = {
    {"km", 1e3}, {"m", 1.0},   {"cm", 1e-2}, {"mm", 1e-3}, {"\u00b5m", 1e-6},
    {"nm", 1e-9}, {"pm", 1e-12}, {"\u00c5", 1e-10}, {"in", 0.0254},
};

// A number in metadata: a plain decimal, in C's locale.
double numberOf(const QString &text)
{
    // Empty or malformed text gives NaN, which setSize() turns into an unknown axis, so callers
    // need no check of their own.
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? value : notANumber;
}

} // namespace

// The shared part of a pixel size, indexed by Axis. An axis holds either a usable size or NaN with
// an empty unit; a usable size may still have an empty unit, as "pixel" normalises to nothing.
class KLNImagePixelSizeData : public QSharedData
{
public:
    KLNImagePixelSizeData()
    {
        for (double &size : sizes)
            size = notANumber;
    }

    double sizes[axisCount];
    QString units[axisCount];
};

KLNImagePixelSize::KLNImagePixelSize()
    : d(new KLNImagePixelSizeData)
{
}

// Goes through setSize(), so a bad width leaves x unknown without touching y.
KLNImagePixelSize::KLNImagePixelSize(double width, double height, const QString &unit)
    : d(new KLNImagePixelSizeData)
{
    setSize(X, width, unit);
    setSize(Y, height, unit);
}

// Defaulted here and not in the header because QSharedDataPointer needs the complete data class to
// copy or delete it.
KLNImagePixelSize::KLNImagePixelSize(const KLNImagePixelSize &other) = default;
KLNImagePixelSize &KLNImagePixelSize::operator=(const KLNImagePixelSize &other) = default;
KLNImagePixelSize::~KLNImagePixelSize() = default;

bool KLNImagePixelSize::isValid() const
{
    return usable(d->sizes[X]) && usable(d->sizes[Y]);
}

double KLNImagePixelSize::size(Axis axis) const
{
    // The range check covers integers cast to Axis, which would otherwise index past the arrays.
    return axis >= X && axis <= T ? d->sizes[axis] : notANumber;
}

QString KLNImagePixelSize::unit(Axis axis) const
{
    return axis >= X && axis <= T ? d->units[axis] : QString();
}

void KLNImagePixelSize::setSize(Axis axis, double size, const QString &unit)
{
    if (axis < X || axis > T)
        return;
    if (usable(size)) {
        // Writing through d detaches first, so other copies that shared the data keep their old
        // size and unit.
        d->sizes[axis] = size;
        d->units[axis] = normalizedUnit(unit);
    } else {
        d->sizes[axis] = notANumber;
        d->units[axis].clear();
    }
}

double KLNImagePixelSize::heightInUnit() const
{
    const double height = d->sizes[Y];
    // Without two different, named units there is nothing to convert, and an unknown height is
    // passed on as the NaN it is stored as.
    if (!usable(height) || d->units[X] == d->units[Y] || d->units[X].isEmpty()
        || d->units[Y].isEmpty())
        return height;
    const double from = metresPerUnit(d->units[Y]);
    const double to = metresPerUnit(d->units[X]);
    // A height of 2 mm beside a width in micrometres gives 2 * 1e-3 / 1e-6 = 2000. Differing units
    // that are not both in the length table, such as deg and arcsec, give NaN, which length() and
    // area() then return even though isValid() is true.
    return std::isfinite(from) && std::isfinite(to) ? height * from / to : notANumber;
}

double KLNImagePixelSize::length(const QPointF &from, const QPointF &to) const
{
    if (!isValid())
        return notANumber;
    // Each axis is scaled before the distance is taken, so pixels that are not square measure
    // correctly: at 0.5 by 2 per pixel, a step of (6, 2) is (3, 4) and its length 5.
    return std::hypot((to.x() - from.x()) * d->sizes[X], (to.y() - from.y()) * heightInUnit());
}

double KLNImagePixelSize::area(double pixels) const
{
    return isValid() ? pixels * d->sizes[X] * heightInUnit() : notANumber;
}

double KLNImagePixelSize::pixelsForLength(double physicalLength) const
{
    // Uses x's size alone, so the result holds for horizontal lengths; a vertical one differs
    // where pixels are not square.
    return isValid() ? physicalLength / d->sizes[X] : notANumber;
}

QString KLNImagePixelSize::normalizedUnit(const QString &unit)
{
    const QString trimmed = unit.trimmed();
    const QString lower = trimmed.toLower();
    for (const UnitName &entry : unitNames) {
        if (lower == QString::fromUtf8(entry.name))
            return QString::fromUtf8(entry.normal);
    }
    // Unknown names keep their case, since the lower-cased copy serves the comparison alone.
    return trimmed;
}

double KLNImagePixelSize::metresPerUnit(const QString &unit)
{
    const QString normal = normalizedUnit(unit);
    for (const Length &entry : lengths) {
        if (normal == QString::fromUtf8(entry.unit))
            return entry.metres;
    }
    return notANumber;
}

QString KLNImagePixelSize::formatLength(double value, const QString &unit, int digits)
{
    QString shown = normalizedUnit(unit);
    const double metres = metresPerUnit(shown);
    if (std::isfinite(metres) && std::isfinite(value) && value != 0.0) {
        // The metric unit that brings the value into [1, 1000).
        static const char *const metric[] = {"km", "m", "mm", "\u00b5m", "nm", "pm"};
        // The magnitude picks the unit; the sign stays in value and survives the conversion below.
        const double inMetres = std::fabs(value) * metres;
        for (const char *candidate : metric) {
            const QString name = QString::fromUtf8(candidate);
            const double scaled = inMetres / metresPerUnit(name);
            // Units run from large to small, so the first that reaches 1 is the largest that fits:
            // 1250 micrometres are 0.00125 m, then 1.25 mm. The last entry is taken even below 1,
            // so that tiny values still get a unit; at the other end, values of 1000 km and more
            // stay in km.
            if (scaled >= 1.0 || candidate == metric[5]) {
                value = value * metres / metresPerUnit(name);
                shown = name;
                break;
            }
        }
    }
    // 17 significant digits are enough to tell any two doubles apart, so more are not asked for.
    const QString number = QString::number(value, 'g', qBound(1, digits, 17));
    return shown.isEmpty() ? number : number + QLatin1Char(' ') + shown;
}

KLNImagePixelSize KLNImagePixelSize::fromOmeXml(const QString &xml)
{
    KLNImagePixelSize result;
    QXmlStreamReader reader(xml);
    // atEnd() also becomes true on a parse error, so malformed XML ends the loop and leaves all
    // axes unknown if no Pixels element came first.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement
            || reader.name() != QLatin1String("Pixels"))
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        // A missing size leaves the axis unknown; the fallback unit applies just where a size is
        // given without one.
        const auto read = [&attributes, &result](Axis axis, const char *sizeName,
                                                 const char *unitName, const char *fallback) {
            const QString size = attributes.value(QLatin1String(sizeName)).toString();
            if (size.isEmpty())
                return;
            QString unit = attributes.value(QLatin1String(unitName)).toString();
            if (unit.isEmpty())
                unit = QString::fromUtf8(fallback);
            result.setSize(axis, numberOf(size), unit);
        };
        read(X, "PhysicalSizeX", "PhysicalSizeXUnit", "\u00b5m");
        read(Y, "PhysicalSizeY", "PhysicalSizeYUnit", "\u00b5m");
        read(Z, "PhysicalSizeZ", "PhysicalSizeZUnit", "\u00b5m");
        read(T, "TimeIncrement", "TimeIncrementUnit", "s");
        // Later Pixels elements belong to further images and must not overwrite the first one's
        // sizes.
        break;
    }
    return result;
}

KLNImagePixelSize KLNImagePixelSize::fromImageJDescription(const QString &description,
                                                         double xResolution,
                                                         double yResolution)
{
    QHash<QString, QString> entries;
    const QStringList lines = description.split(QRegularExpression(QStringLiteral("[\r\n]+")));
    for (const QString &line : lines) {
        const int equals = line.indexOf(QLatin1Char('='));
        // Splits at the first equals sign, so a value may contain more of them. Lines without a
        // key are skipped, and a repeated key keeps its last value.
        if (equals > 0)
            entries.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    KLNImagePixelSize result;
    if (!entries.contains(QStringLiteral("ImageJ")))
        return result;
    const QString unit = entries.value(QStringLiteral("unit"));
    const QString yUnit = entries.value(QStringLiteral("yunit"), unit);
    const QString zUnit = entries.value(QStringLiteral("zunit"), unit);
    // A missing unit and "pixel" both normalise to empty, and then the resolution says nothing
    // physical, so x and y stay unknown. Spacing and frame interval are still read below.
    if (!normalizedUnit(unit).isEmpty() && usable(xResolution)) {
        result.setSize(X, 1.0 / xResolution, unit);
        // The tags count pixels per unit, hence the reciprocal: 4 pixels per micrometre make 0.25.
        // Without a usable y resolution the pixels are taken as equally high and wide.
        result.setSize(Y, 1.0 / (usable(yResolution) ? yResolution : xResolution), yUnit);
    }
    if (entries.contains(QStringLiteral("spacing")))
        result.setSize(Z, numberOf(entries.value(QStringLiteral("spacing"))), zUnit);
    if (entries.contains(QStringLiteral("finterval")))
        result.setSize(T, numberOf(entries.value(QStringLiteral("finterval"))),
                       entries.value(QStringLiteral("tunit"), QStringLiteral("s")));
    return result;
}

KLNImagePixelSize KLNImagePixelSize::fromTiffResolution(double xResolution, double yResolution,
                                                       int resolutionUnit)
{
    KLNImagePixelSize result;
    // Stays 0 for units without an absolute length, which skips the block below. 300 pixels per
    // inch give 25400 / 300, about 84.67 micrometres.
    double micrometresPerUnit = 0.0;
    if (resolutionUnit == 2)
        micrometresPerUnit = 25400.0;
    else if (resolutionUnit == 3)
        micrometresPerUnit = 10000.0;
    if (micrometresPerUnit > 0.0 && usable(xResolution) && usable(yResolution)) {
        const QString micrometres = QString::fromUtf8("\u00b5m");
        result.setSize(X, micrometresPerUnit / xResolution, micrometres);
        result.setSize(Y, micrometresPerUnit / yResolution, micrometres);
    }
    return result;
}

KLNImagePixelSize KLNImagePixelSize::fromFitsHeader(const QByteArray &header)
{
    // Cards of 80 characters, or one card a line.
    QList<QByteArray> cards;
    // A single newline anywhere switches to one card a line; otherwise cards are cut at fixed
    // offsets, and a short last one is kept as it is.
    if (header.contains('\n')) {
        cards = header.split('\n');
    } else {
        for (int at = 0; at < header.size(); at += 80)
            cards << header.mid(at, 80);
    }
    QHash<QByteArray, QString> values;
    for (const QByteArray &card : cards) {
        const QByteArray keyword = card.left(8).trimmed();
        // A value card has its keyword in the first 8 columns and "= " in the next two. Cards
        // without that mark, such as COMMENT, carry no value to read.
        if (keyword.isEmpty() || card.mid(8, 2) != "= ")
            continue;
        if (keyword == "END")
            break;
        QString value = QString::fromLatin1(card.mid(10));
        const QString trimmed = value.trimmed();
        // Strings are told apart first because a slash inside quotes is text, while in an unquoted
        // value it starts the card's comment.
        if (trimmed.startsWith(QLatin1Char('\''))) {
            // A string: up to the closing quote, '' standing for one quote.
            QString text;
            for (int i = 1; i < trimmed.size(); ++i) {
                if (trimmed.at(i) == QLatin1Char('\'')) {
                    if (i + 1 < trimmed.size() && trimmed.at(i + 1) == QLatin1Char('\'')) {
                        text += QLatin1Char('\'');
                        ++i;
                        continue;
                    }
                    break;
                }
                text += trimmed.at(i);
            }
            value = text.trimmed();
        } else {
            const int slash = trimmed.indexOf(QLatin1Char('/'));
            value = (slash >= 0 ? trimmed.left(slash) : trimmed).trimmed();
            // FITS allows D as the exponent letter of doubles.
            value.replace(QLatin1Char('D'), QLatin1Char('E'));
        }
        // The first card of a keyword wins, unlike in the ImageJ parser, where the last does.
        if (!values.contains(keyword))
            values.insert(keyword, value);
    }
    KLNImagePixelSize result;
    static const QRegularExpression celestial(
        QStringLiteral("^(RA|DEC|GLON|GLAT|ELON|ELAT|SLON|SLAT|HLON|HLAT)(-|$)"));
    for (int axis = 0; axis < 3; ++axis) {
        const QByteArray n = QByteArray::number(axis + 1);
        double increment = notANumber;
        // CDELT takes precedence by being present, even if its number cannot be read. Of a CD
        // matrix just the diagonal is used, so rotation terms do not enter the size.
        if (values.contains("CDELT" + n))
            increment = numberOf(values.value("CDELT" + n));
        else if (values.contains("CD" + n + '_' + n))
            increment = numberOf(values.value("CD" + n + '_' + n));
        QString unit = values.value("CUNIT" + n);
        // The pattern wants a dash or the end after the name: "RA---TAN" matches, "RADIO" does
        // not.
        if (unit.isEmpty() && celestial.match(values.value("CTYPE" + n)).hasMatch())
            unit = QStringLiteral("deg");
        // Increments may be negative, as right ascension often runs against the columns, and
        // setSize() would reject them: -0.001 is stored as 0.001. The cast relies on X, Y and Z
        // being 0, 1 and 2.
        result.setSize(Axis(axis), std::fabs(increment), unit);
    }
    return result;
}

bool KLNImagePixelSize::operator==(const KLNImagePixelSize &other) const
{
    for (int axis = 0; axis < axisCount; ++axis) {
        const double a = d->sizes[axis];
        const double b = other.d->sizes[axis];
        // NaN differs from itself, so two unknown sizes are matched explicitly; otherwise a
        // default value would not equal its own copy. Units are compared as text, which makes 1 mm
        // and 1000 micrometres different.
        if (!(a == b || (std::isnan(a) && std::isnan(b))) || d->units[axis] != other.d->units[axis])
            return false;
    }
    return true;
}

QPointF KLNImageFitsCoordinates::fromPicture(const QPointF &picturePosition, int height,
                                             bool flipped)
{
    // Pixel centres lie at n + 0.5 on the picture and at n + 1 in FITS.
    const double y = flipped ? double(height) - picturePosition.y() : picturePosition.y();
    // On a flipped picture 100 rows high, the centre of the bottom-left pixel (0.5, 99.5) becomes
    // y = 0.5 and then (1, 1).
    return QPointF(picturePosition.x() + 0.5, y + 0.5);
}

QPointF KLNImageFitsCoordinates::toPicture(const QPointF &fitsPosition, int height, bool flipped)
{
    // The half pixel comes off before the flip, undoing fromPicture() in reverse order: y = 1
    // gives 0.5, then 99.5 at height 100.
    const double y = fitsPosition.y() - 0.5;
    return QPointF(fitsPosition.x() - 0.5, flipped ? double(height) - y : y);
}

QPoint KLNImageFitsCoordinates::arrayIndex(const QPoint &picturePixel, int height, bool flipped)
{
    // Whole pixels are mirrored here, not positions, hence the extra 1: at height 100, picture row
    // 99 is array row 0. Pixels outside the picture are not clamped and give indices outside the
    // array.
    return QPoint(picturePixel.x(), flipped ? height - 1 - picturePixel.y() : picturePixel.y());
}
