// SPDX-License-Identifier: BSD-3-Clause
// The pixel source and the mapping of its samples to colours: the mapping
// against a small model of its documented arithmetic, buffers and files that
// are shown or refused, and the signals a host's changes send.

#include "klnimagecolormaps_p.h"
#include "klnimagedisplaymap_p.h"
#include "klnimagesource.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <limits>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace DisplayMap = KLNImageDisplay;
using Type = KLNImageSource::SampleType;

// QTest::addColumn() and QFETCH() carry values through QVariant, which needs a metatype for enums
// like these. Sampling and BufferKind are not declared here, so sourceRows_data() passes them as
// int and sourceRows() casts them back.
Q_DECLARE_METATYPE(KLNImageSource::SampleType)
Q_DECLARE_METATYPE(KLNImageDisplay::ColorMap)

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// The model: each step of the documented mapping, written out plainly.
struct Model
{
    // No initial value: a test must fill the entry of each colour channel it uses before calling
    // colour(). With one channel only entry 0 is read, which is why sixteenBitTables() sets no
    // more than that.
    double low[3], high[3];
    double gamma = 1.0;
    // Holds 256 colours indexed by display value. Null means a plain grey ramp, and a non-empty
    // table takes precedence over both.
    const quint32 *map = nullptr;
    QVector<QRgb> table;
    // A colour left invalid switches its mark off. Under and over samples then keep the clamped
    // display value 0 or 255, while NaN falls back to white.
    QColor under, over, nanColour;
    int channels = 1;
    // Used only to scale the alpha channel; levels and gamma do not touch alpha.
    double fullScale = 1.0;

    enum Mark { None, Under, Over, NaN };

    // Display value of v on channel c, and whether it is marked.
    int value(double v, int c, Mark *mark) const
    {
        *mark = None;
        // Only NaN differs from itself. It has to be caught first because each later comparison
        // with NaN is false, so it would pass as a sample between the levels.
        if (v != v) {
            *mark = NaN;
            return 0;
        }
        const double lo = low[c], hi = high[c];
        double p;
        // The levels may run either way. With 500 to -500, a sample of 600 is under and -600 is
        // over. With equal levels of 3, 2.9 is under, 3.1 is over and 3 itself gives display value
        // 0, which also keeps the division below from meeting a zero range.
        const bool below = lo <= hi ? v < lo : v > lo;
        const bool above = lo < hi ? v > hi : lo > hi ? v < hi : v > lo;
        if (below) {
            *mark = Under;
            p = 0.0;
        } else if (above) {
            *mark = Over;
            p = 255.0;
        } else if (lo == hi) {
            p = 0.0;
        } else {
            // With levels 1000 to 3000, a sample of 1500 gives 500 * 0.1275 = 63.75, which rounds
            // to 64. The results are compared for equality with the mapper's, so forming the
            // factor first matters: another order of operations can round differently.
            p = (v - lo) * (255.0 / (hi - lo));
            p = qBound(0.0, p, 255.0);
            // Gamma bends only the inside of the range; 0 and 255 are its fixed points. For
            // example p = 127.5 with gamma 2 becomes 255 * 0.25 = 63.75.
            if (gamma != 1.0 && p > 0.0 && p < 255.0)
                p = 255.0 * std::pow(p / 255.0, gamma);
        }
        // p is never negative here, so adding a half and truncating rounds to the nearest integer.
        return qMin(255, int(p + 0.5));
    }

    // Blends a translucent colour over white in integers, with 127 added so that the division by
    // 255 rounds to nearest. Red at alpha 128 has green (0 * 128 + 255 * 127 + 127) / 255 = 127,
    // which gives 0xffff7f7f. qRgb() sets the alpha of the result to 255.
    static quint32 opaque(QRgb c)
    {
        const int a = qAlpha(c);
        const auto mix = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
        return qRgb(mix(qRed(c)), mix(qGreen(c)), mix(qBlue(c)));
    }

    // Turns one pixel's samples into its final colour. A mark on a single channel decides the
    // whole pixel, and the order is fixed: NaN beats over, and over beats under. A mark whose
    // colour is not valid falls through to the next test and in the end to the ordinary colour. v
    // must hold as many values as there are channels.
    quint32 colour(const double *v) const
    {
        Mark marks[3] = {None, None, None};
        int d[3] = {0, 0, 0};
        // The fourth channel is alpha, so it never goes through value() and cannot mark the pixel,
        // even when it is NaN.
        const int colourChannels = channels == 1 ? 1 : 3;
        for (int c = 0; c < colourChannels; ++c)
            d[c] = value(v[c], c, &marks[c]);
        const auto any = [&](Mark m) {
            return marks[0] == m || marks[1] == m || marks[2] == m;
        };
        if (any(NaN))
            return nanColour.isValid() ? opaque(nanColour.rgba()) : 0xffffffffu;
        if (any(Over) && over.isValid())
            return opaque(over.rgba());
        if (any(Under) && under.isValid())
            return opaque(under.rgba());
        if (channels == 1) {
            // Spreads display values 0 to 255 over the host's table, rounding to the nearest
            // entry. With 7 entries, 128 gives (128 * 6 + 127) / 255 = 3 and 255 gives (1530 +
            // 127) / 255 = 6, so the last entry is reached and never passed.
            if (!table.isEmpty())
                return opaque(table[(d[0] * (table.size() - 1) + 127) / 255]);
            return map ? map[d[0]] : qRgb(d[0], d[0], d[0]);
        }
        int alpha = 255;
        // Alpha is a share of fullScale, clamped to 0 to 1: half of it gives 127.5 + 0.5 = 128. A
        // NaN alpha counts as fully transparent, which opaque() then turns into white.
        if (channels == 4)
            alpha = v[3] != v[3] ? 0 : int(qBound(0.0, v[3] / fullScale, 1.0) * 255.0 + 0.5);
        return opaque(qRgba(d[0], d[1], d[2], alpha));
    }
};

// Random samples of type with the values that matter on top: the type's
// ends, the levels and their neighbours, and for floats NaN and infinities.
QByteArray samplesOf(Type type, int count, double low, double high, QRandomGenerator &random)
{
    // Here count is a number of samples, not of pixels: mapping() passes pixels times channels and
    // reads the result as interleaved.
    const int size = KLNImageSource::sampleSize(type);
    QByteArray bytes(count * size, Qt::Uninitialized);
    const double specials[] = {low, high, low - 1, high + 1, low + 1, high - 1,
                               (low + high) / 2, inf, -inf, notANumber, 0.0};
    for (int i = 0; i < count; ++i) {
        char *at = bytes.data() + qsizetype(i) * size;
        const bool special = random.bounded(4) == 0;
        const double pick = specials[random.bounded(int(std::size(specials)))];
        // Reaches one level range below low and one above high, so about a third of these values
        // falls on each side and a third between the levels. For 1000 to 3000 that is -1000 up to
        // 5000. With equal levels the term is low itself, and only the specials differ from it.
        const double spread = low - (high - low) + random.generateDouble() * 3 * (high - low);
        switch (type) {
        case KLNImageSource::UInt8:
        case KLNImageSource::Int8:
        case KLNImageSource::UInt16:
        case KLNImageSource::Int16:
        case KLNImageSource::UInt32:
        case KLNImageSource::Int32: {
            // Random bytes are a valid sample of any integer type, so the whole range of the type
            // is covered. The float types below draw from the spread instead, since random bits
            // would rarely land near the levels.
            const quint32 raw = random.generate();
            std::memcpy(at, &raw, size_t(size));
            // Infinity and NaN have no integer form, so for those picks the random bytes stay in
            // place.
            if (special && std::isfinite(pick)) {
                const double lowest = type == KLNImageSource::Int8 ? -128.0
                    : type == KLNImageSource::Int16               ? -32768.0
                    : type == KLNImageSource::Int32               ? -2147483648.0
                                                                  : 0.0;
                // Clamped to the type before the narrowing copy. Without it a pick of -1 for an
                // unsigned byte would be stored as 255 and would no longer lie next to the low
                // level.
                const qint64 v = qint64(qBound(lowest, pick, KLNImageSource::fullScale(type)));
                std::memcpy(at, &v, size_t(size)); // little-endian low bytes
            }
            break;
        }
        case KLNImageSource::Float32: {
            const float v = float(special ? pick : spread);
            std::memcpy(at, &v, 4);
            break;
        }
        case KLNImageSource::Float64: {
            const double v = special ? pick : spread;
            std::memcpy(at, &v, 8);
            break;
        }
        }
    }
    return bytes;
}

// A .npy file: the magic, the version, the header padded to 64 bytes, then payload.
QByteArray npy(const QByteArray &dict, const QByteArray &payload, int version = 1,
               qint64 claimedLength = -1)
{
    // The bytes before the header text: 6 of magic, 2 of version, then a length field of 2 bytes
    // in version 1 and of 4 bytes in the others.
    const int lead = version == 1 ? 10 : 12;
    QByteArray header = dict;
    // The one extra byte is the closing newline. A 60-byte dict in version 1 gives 10 + 60 + 1 =
    // 71, so 57 spaces follow and the payload starts at byte 128.
    while ((lead + header.size() + 1) % 64 != 0)
        header.append(' ');
    header.append('\n');
    QByteArray file("\x93NUMPY", 6);
    file.append(char(version)).append(char(0));
    // claimedLength changes only the length field, never the bytes written, so a test can make the
    // header lie about its size. A negative value means the true size. Version 1 keeps just 16
    // bits of it, so a header past 65535 bytes needs version 2.
    const qint64 length = claimedLength >= 0 ? claimedLength : header.size();
    if (version == 1) {
        char two[2];
        qToLittleEndian<quint16>(quint16(length), two);
        file.append(two, 2);
    } else {
        char four[4];
        qToLittleEndian<quint32>(quint32(length), four);
        file.append(four, 4);
    }
    return file + header + payload;
}

// Writes bytes to the file at path.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile out(path);
    // A short write counts as failure. The file object ends with this function, which flushes and
    // closes the file before the caller maps it.
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

// How a buffer source of the row tests holds its samples.
enum class BufferKind { Own, Gathered, Swapped, Unaligned };

// A buffer source of another class, whose rows the frame reads through readRow().
class GatheredBufferSource : public KLNImageBufferSource
{
};

// A source whose samples are x + 100 y (as float32), that holds only the
// even columns of odd rows and nothing of rows at multiples of 5.
class PatchySource : public KLNImageSource
{
public:
    PatchySource(int width, int height) { setFormat(QSize(width, height), Float32, 1); }
    // The arrays samples and ready are indexed by position in columns, not by picture column: for
    // columns {0, 1, 2, 7}, column 7 goes to entry 3.
    RowStatus readRow(int y, const int *columns, int count, void *samples,
                      uchar *ready) const override
    {
        // This test comes before the even and odd rule, so row 10 holds nothing although it is
        // even. Neither output array is touched for such a row.
        if (y % 5 == 0)
            return RowNotReady;
        auto *out = static_cast<float *>(samples);
        for (int i = 0; i < count; ++i) {
            const bool held = y % 2 == 0 || columns[i] % 2 == 0;
            // The flag is written for held and missing columns alike, but a missing column's
            // sample is left as it was; a caller has to look at the flag before it uses the
            // sample.
            ready[i] = held;
            if (held)
                out[i] = float(columns[i] + 100 * y);
        }
        // An odd row reports RowPartial even when each requested column is held, so the flags and
        // not the status tell what is there.
        return y % 2 == 0 ? RowReady : RowPartial;
    }
};

} // namespace

// Qt Test runs a slot once for each row that its partner ending in _data adds. The class has no
// fields, so each test builds its own sources, mappers and files, and none depends on what another
// left behind.
class tst_KLNImageSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mapping_data();
    void mapping();
    void sixteenBitTables_data();
    void sixteenBitTables();
    void colourMapsAreThePublishedOnes();
    void buffersReadAnyStride();
    void badLayoutsAreRefused_data();
    void badLayoutsAreRefused();
    void filesAreMapped_data();
    void filesAreMapped();
    void badFilesAreRefused_data();
    void badFilesAreRefused();
    void badRawFilesAreRefused_data();
    void badRawFilesAreRefused();
    void irregularFilesAreRefused_data();
    void irregularFilesAreRefused();
    void mappedFilesThatShrink_data();
    void mappedFilesThatShrink();
    void setDataSignals();
    void sourceRows_data();
    void sourceRows();
    void rowsNotReady();
};

void tst_KLNImageSource::mapping_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<int>("channels");
    // When this is false the mapper gets no levels and has to take the range of the type, which
    // mapping() works out separately for the model. The low and high of such a row still steer
    // samplesOf().
    QTest::addColumn<bool>("levels");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("gamma");
    QTest::addColumn<DisplayMap::ColorMap>("map");
    QTest::addColumn<bool>("marked");

    using M = DisplayMap::ColorMap;
    QTest::newRow("uint8 grey, type range") << Type::UInt8 << 1 << false << 0.0 << 0.0 << 1.0 << M::Grey << false;
    QTest::newRow("uint8 viridis, levels") << Type::UInt8 << 1 << true << 20.0 << 200.0 << 1.0 << M::Viridis << false;
    QTest::newRow("int8 magma, marked") << Type::Int8 << 1 << true << -50.0 << 60.0 << 1.0 << M::Magma << true;
    QTest::newRow("uint16 viridis, levels") << Type::UInt16 << 1 << true << 1000.0 << 3000.0 << 1.0 << M::Viridis << false;
    QTest::newRow("uint16 turbo, gamma, marked") << Type::UInt16 << 1 << true << 1000.0 << 3000.0 << 0.45 << M::Turbo << true;
    QTest::newRow("int16 inferno, inverted") << Type::Int16 << 1 << true << 500.0 << -500.0 << 1.0 << M::Inferno << true;
    QTest::newRow("uint32 plasma") << Type::UInt32 << 1 << true << 1e6 << 3e9 << 1.0 << M::Plasma << false;
    QTest::newRow("int32 cividis, gamma") << Type::Int32 << 1 << true << -1e5 << 1e5 << 2.2 << M::Cividis << true;
    QTest::newRow("float32 viridis") << Type::Float32 << 1 << true << -0.25 << 1.5 << 1.0 << M::Viridis << false;
    QTest::newRow("float32 viridis, marked") << Type::Float32 << 1 << true << -0.25 << 1.5 << 1.0 << M::Viridis << true;
    QTest::newRow("float32 grey, type range, gamma") << Type::Float32 << 1 << false << 0.0 << 0.0 << 0.5 << M::Grey << false;
    // Levels that are no floats, worked in single precision; narrow ones far
    // from zero, in double.
    QTest::newRow("float32 magma, levels between floats, marked") << Type::Float32 << 1 << true << 0.1 << 0.7 << 1.0 << M::Magma << true;
    // Near one million neighbouring floats lie 0.0625 apart, so a range of 3 spans just 48 float
    // steps.
    QTest::newRow("float32 cividis, narrow levels far from zero") << Type::Float32 << 1 << true << 1e6 << 1e6 + 3 << 1.0 << M::Cividis << true;
    QTest::newRow("float64 turbo, equal levels") << Type::Float64 << 1 << true << 3.0 << 3.0 << 1.0 << M::Turbo << true;
    QTest::newRow("float64 grey, inverted") << Type::Float64 << 1 << true << 10.0 << -10.0 << 1.0 << M::Grey << false;
    QTest::newRow("uint8 rgb") << Type::UInt8 << 3 << true << 10.0 << 240.0 << 1.0 << M::Grey << false;
    QTest::newRow("uint16 rgb, marked") << Type::UInt16 << 3 << true << 100.0 << 40000.0 << 1.0 << M::Grey << true;
    QTest::newRow("uint8 rgba") << Type::UInt8 << 4 << false << 0.0 << 0.0 << 1.0 << M::Grey << false;
    QTest::newRow("uint16 rgba, gamma") << Type::UInt16 << 4 << true << 0.0 << 4095.0 << 1.8 << M::Grey << false;
    QTest::newRow("float32 rgb, marked") << Type::Float32 << 3 << true << 0.0 << 1.0 << 1.0 << M::Grey << true;
    QTest::newRow("float64 rgba") << Type::Float64 << 4 << true << -1.0 << 1.0 << 0.7 << M::Grey << true;
    QTest::newRow("int32 rgb") << Type::Int32 << 3 << true << -100.0 << 100.0 << 1.0 << M::Grey << false;
}

// Runs the same random samples through the mapper and through Model and compares the colours bit
// for bit. Both get their settings in the same statements where they share them, so a setting
// added to one side has to be added to the other too.
void tst_KLNImageSource::mapping()
{
    QFETCH(Type, type);
    QFETCH(int, channels);
    QFETCH(bool, levels);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, gamma);
    QFETCH(DisplayMap::ColorMap, map);
    QFETCH(bool, marked);

    QRandomGenerator random(quint32(qHash(QTest::currentDataTag())));
    DisplayMap::Settings settings;
    settings.gamma = gamma;
    settings.colorMap = map;
    Model model;
    model.gamma = gamma;
    model.channels = channels;
    model.fullScale = KLNImageSource::fullScale(type);
    // The model has no notion of a type's range, so a row without levels spells it out here: this
    // value as low and fullScale() as high. Float types start at 0 like the unsigned ones.
    const double lowest = type == KLNImageSource::Int8 ? -128.0
        : type == KLNImageSource::Int16               ? -32768.0
        : type == KLNImageSource::Int32               ? -2147483648.0
                                                      : 0.0;
    for (int c = 0; c < 3; ++c) {
        // Per-channel levels: each channel a little apart.
        const double shift = levels ? c * (high - low) / 8 : 0.0;
        // The shift of an eighth of the range per channel makes a mix-up of channels visible. For
        // 10 to 240, channel 1 runs from 38.75 to 268.75 and channel 2 from 67.5 to 297.5.
        settings.hasLevels[c] = levels;
        settings.low[c] = model.low[c] = levels ? low + shift : lowest;
        settings.high[c] = model.high[c] = levels ? high + shift : KLNImageSource::fullScale(type);
    }
    // Indexed by the numeric value of ColorMap, so the order has to follow the enumerators, with
    // null standing for Grey at 0. A new map needs its entry here at the matching place.
    const quint32 *maps[] = {nullptr,
                             KLNImageColorMaps::viridis,
                             KLNImageColorMaps::magma,
                             KLNImageColorMaps::inferno,
                             KLNImageColorMaps::plasma,
                             KLNImageColorMaps::cividis,
                             KLNImageColorMaps::turbo};
    model.map = maps[int(map)];
    // The over colour is translucent on purpose, to check that mark colours are blended over white
    // as well. In the unmarked rows the colours stay invalid, which exercises the clamping and the
    // white used for NaN.
    if (marked) {
        settings.under = model.under = QColor(0, 0, 255);
        settings.over = model.over = QColor(255, 0, 0, 128);
        settings.nan = model.nanColour = QColor(0, 255, 0);
    }

    const int count = 3000;
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass with a host's table of 7 translucent entries.
        if (pass == 1) {
            // The host's table applies to single-channel pictures only, so colour pictures stop
            // after the first pass.
            if (channels != 1)
                break;
            QVector<QRgb> table;
            for (int i = 0; i < 7; ++i)
                table.append(qRgba(i * 40, 255 - i * 30, (i * 97) % 256, 100 + i * 20));
            settings.colorTable = model.table = table;
        }
        // Made afresh for each pass and prepared only once the settings are complete, so that the
        // second pass is prepared with the table in them.
        DisplayMap::Mapper mapper;
        mapper.prepare(settings, type, channels);
        const QByteArray samples = samplesOf(type, count * channels, low, high, random);
        QVector<quint32> out(count);
        mapper.mapRow(samples.constData(), count, out.data());
        for (int i = 0; i < count; ++i) {
            double v[4] = {0, 0, 0, 0};
            for (int c = 0; c < channels; ++c)
                v[c] = DisplayMap::sampleValue(samples.constData(), type, qsizetype(i) * channels + c);
            const quint32 expected = model.colour(v);
            if (out[i] != expected)
                QFAIL(qPrintable(QStringLiteral("sample %1 (%2, %3, %4, %5): %6, the model %7")
                                     .arg(i)
                                     .arg(v[0])
                                     .arg(v[1])
                                     .arg(v[2])
                                     .arg(v[3])
                                     .arg(out[i], 8, 16)
                                     .arg(expected, 8, 16)));
            // mapPixel() has to agree with mapRow() to the bit. sourceRows() relies on this, since
            // it takes mapPixel() as its reference for whole rows.
            QCOMPARE(mapper.mapPixel(v), expected);
        }
    }
}

// Every value of a 16-bit type through the tables, which are filled in runs
// that assume the mapping is monotone.
void tst_KLNImageSource::sixteenBitTables_data()
{
    // The rows cover rising, falling and equal levels, with and without gamma. Fractional levels
    // put the border between two integers: with a low of -1000.5, -1001 is still under and -1000
    // is the first value inside.
    QTest::addColumn<Type>("type");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("gamma");
    QTest::newRow("uint16 linear") << Type::UInt16 << 1000.0 << 3000.0 << 1.0;
    QTest::newRow("uint16 linear, fractional levels") << Type::UInt16 << 17.25 << 40000.5 << 1.0;
    QTest::newRow("uint16 linear, inverted") << Type::UInt16 << 3000.0 << 1000.0 << 1.0;
    QTest::newRow("uint16 gamma 0.37") << Type::UInt16 << 17.0 << 60000.0 << 0.37;
    QTest::newRow("uint16 gamma 2.2, inverted") << Type::UInt16 << 50000.0 << 200.0 << 2.2;
    QTest::newRow("int16 gamma 1.3, fractional levels") << Type::Int16 << -1000.5 << 2500.25 << 1.3;
    QTest::newRow("int16 equal levels") << Type::Int16 << -7.0 << -7.0 << 1.0;
}

void tst_KLNImageSource::sixteenBitTables()
{
    QFETCH(Type, type);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, gamma);
    DisplayMap::Settings settings;
    settings.gamma = gamma;
    settings.colorMap = DisplayMap::ColorMap::Viridis;
    settings.under = QColor(Qt::blue);
    settings.over = QColor(Qt::red);
    Model model;
    model.gamma = gamma;
    model.map = KLNImageColorMaps::viridis;
    model.under = QColor(Qt::blue);
    model.over = QColor(Qt::red);
    // One channel, so only entry 0 of the levels is set on either side.
    settings.hasLevels[0] = true;
    settings.low[0] = model.low[0] = low;
    settings.high[0] = model.high[0] = high;
    DisplayMap::Mapper mapper;
    mapper.prepare(settings, type, 1);
    // Holds each 16-bit pattern once. The same buffer serves both types, because prepare() was
    // told how to read it.
    QVector<quint16> all(65536);
    for (int i = 0; i < 65536; ++i)
        all[i] = quint16(i);
    QVector<quint32> out(65536);
    mapper.mapRow(all.constData(), 65536, out.data());
    for (int i = 0; i < 65536; ++i) {
        // Reads the pattern as the type does: for Int16, index 32768 is -32768 and index 65535 is
        // -1.
        const double v = type == KLNImageSource::Int16 ? double(qint16(quint16(i))) : double(i);
        if (out[i] != model.colour(&v))
            QFAIL(qPrintable(QStringLiteral("value %1").arg(v)));
    }
}

// mapping() cannot notice a changed entry, because its model reads the same tables as the mapper.
// The literals here are the independent check, written as opaque 0xffRRGGBB values.
void tst_KLNImageSource::colourMapsAreThePublishedOnes()
{
    // The ends of each map as its authors published them.
    QCOMPARE(KLNImageColorMaps::viridis[0], 0xff440154u);
    QCOMPARE(KLNImageColorMaps::viridis[255], 0xfffde725u);
    QCOMPARE(KLNImageColorMaps::magma[255], 0xfffcfdbfu);
    QCOMPARE(KLNImageColorMaps::inferno[255], 0xfffcffa4u);
    QCOMPARE(KLNImageColorMaps::plasma[0], 0xff0d0887u);
    QCOMPARE(KLNImageColorMaps::cividis[0], 0xff00224eu);
    QCOMPARE(KLNImageColorMaps::turbo[0], 0xff30123bu);
}

void tst_KLNImageSource::buffersReadAnyStride()
{
    // A 3 x 2 RGB uint16 picture with padded rows, read top down and, with a
    // negative stride from the last row, bottom up.
    QVector<quint16> memory(2 * 16, 0xdead);
    // Each row has 16 samples, of which 9 are used and 7 keep 0xdead, so a wrong stride brings up
    // a value that belongs to no pixel. The digits name the place: 122 is row 1, column 2, channel
    // 2.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                memory[y * 16 + x * 3 + c] = quint16(100 * y + 10 * x + c);
    KLNImageBufferSource down(memory.constData(), 3, 2, 32, KLNImageSource::UInt16, 3);
    QVERIFY2(down.isValid(), qPrintable(down.errorString()));
    QCOMPARE(down.size(), QSize(3, 2));
    QCOMPARE(down.valuesAt(2, 1), QVector<double>({120, 121, 122}));
    // With a negative stride the pointer names the first picture row, which is the last one in
    // memory. Picture row 1 is then memory row 0, so pixel (1, 1) reads 10, 11, 12.
    KLNImageBufferSource up(memory.constData() + 16, 3, 2, -32, KLNImageSource::UInt16, 3);
    QVERIFY(up.isValid());
    QCOMPARE(up.valuesAt(1, 1), QVector<double>({10, 11, 12}));
    // Coordinates just outside the picture give an empty list rather than a neighbouring sample
    // from the padding.
    QVERIFY(up.valuesAt(3, 0).isEmpty());
    QVERIFY(up.valuesAt(0, -1).isEmpty());

    // Gathered columns, a run of them, and the other byte order.
    const int columns[] = {0, 2};
    // Room for two pixels of three channels, packed in the order requested: columns 0 and 2 of row
    // 1 give 100, 101, 102, 120, 121, 122. The flags may be null here, as the whole row is held.
    quint16 gathered[6];
    QCOMPARE(down.readRow(1, columns, 2, gathered, nullptr), KLNImageSource::RowReady);
    QCOMPARE(gathered[2], quint16(102));
    QCOMPARE(gathered[5], quint16(122));
    const int run[] = {1, 2};
    QCOMPARE(down.readRow(1, run, 2, gathered, nullptr), KLNImageSource::RowReady);
    QCOMPARE(gathered[0], quint16(110));
    QCOMPARE(gathered[5], quint16(122));
    // The memory stays as it is and only its reading changes: the stored 0, 1 and 2 become 0, 256
    // and 512 once their two bytes are swapped.
    down.setByteOrder(QSysInfo::ByteOrder == QSysInfo::LittleEndian ? QSysInfo::BigEndian
                                                                    : QSysInfo::LittleEndian);
    QCOMPARE(down.valuesAt(0, 0), QVector<double>({0, 256, 512}));
}

void tst_KLNImageSource::badLayoutsAreRefused_data()
{
    QTest::addColumn<bool>("withData");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<qint64>("bytesPerLine");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("message");
    // A row of 10 uint16 samples takes 20 bytes, so 19 is the largest stride that must fail; with
    // three channels the limit is 60 and 59 fails.
    QTest::newRow("bytesPerLine too small") << true << 10 << 4 << qint64(19) << 1 << "bytesPerLine 19 is smaller than one row of 20 bytes";
    QTest::newRow("row shorter than its pixels") << true << 10 << 4 << qint64(59) << 3 << "smaller than one row of 60 bytes";
    QTest::newRow("65 channels") << true << 10 << 4 << qint64(1300) << 65 << "65 channels are not offered: 1 to 64";
    QTest::newRow("no channel") << true << 10 << 4 << qint64(80) << 0 << "0 channels are not offered";
    QTest::newRow("no pixels") << true << 0 << 4 << qint64(80) << 1 << "has no pixels";
    QTest::newRow("no data") << false << 10 << 4 << qint64(20) << 1 << "no data";
    // Two billion rows at a stride of about 9.2e15 bytes come to some 1.8e25, far beyond qint64,
    // so a plain multiplication would overflow before any comparison.
    QTest::newRow("past the address space") << true << 10 << 2000000000 << std::numeric_limits<qint64>::max() / 1000 << 1 << "address space";
    // Reaching the third row takes two strides, -2^63 - 2 bytes, which lies just below the
    // smallest qint64. A wrapped product would look like a large positive offset.
    QTest::newRow("wraps the address space") << true << 10 << 3 << -qint64(1) - (qint64(1) << 62) << 1 << "address space";
}

void tst_KLNImageSource::badLayoutsAreRefused()
{
    QFETCH(bool, withData);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(qint64, bytesPerLine);
    QFETCH(int, channels);
    QFETCH(QString, message);
    QVector<quint16> memory(1000);
    KLNImageBufferSource source(withData ? memory.constData() : nullptr, width, height,
                                qsizetype(bytesPerLine), KLNImageSource::UInt16, channels);
    QVERIFY(!source.isValid());
    QVERIFY2(source.errorString().contains(message), qPrintable(source.errorString()));
    // A refused layout leaves an empty source, not a half-set one: no size, no values and no row
    // to read, while errorString() keeps the reason.
    QCOMPARE(source.size(), QSize(0, 0));
    QVERIFY(source.valuesAt(0, 0).isEmpty());
    const int column = 0;
    quint16 sample;
    QCOMPARE(source.readRow(0, &column, 1, &sample, nullptr), KLNImageSource::RowNotReady);
}

void tst_KLNImageSource::filesAreMapped_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Type>("type");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QVector<double>>("values");

    QByteArray u16;
    for (int i = 0; i < 6; ++i) {
        char two[2];
        qToLittleEndian<quint16>(quint16(1000 * i), two);
        u16.append(two, 2);
    }
    // The shape lists rows before columns, so (2, 3) is a picture 3 wide and 2 high. Pixel (1, 1)
    // is sample 1 * 3 + 1 = 4, hence 4000.
    QTest::newRow("uint16, little-endian") << npy("{'descr': '<u2', 'fortran_order': False, 'shape': (2, 3), }", u16)
                                           << QSize(3, 2) << Type::UInt16 << 1 << QPoint(1, 1) << QVector<double>{4000};
    QByteArray f4;
    // Pixel (1, 0) of the 2 x 2 x 3 picture starts at sample 3, so its channels are 3/4, 4/4 and
    // 5/4. Quarters are exact in float32, which allows a comparison for equality.
    for (int i = 0; i < 2 * 2 * 3; ++i) {
        char four[4];
        qToBigEndian<float>(float(i) / 4, four);
        f4.append(four, 4);
    }
    QTest::newRow("float32 rgb, big-endian, version 2") << npy("{\"descr\":\">f4\",\"fortran_order\":False,\"shape\":(2,2,3)}", f4, 2)
                                                        << QSize(2, 2) << Type::Float32 << 3 << QPoint(1, 0) << QVector<double>{0.75, 1.0, 1.25};
    QTest::newRow("uint8, one channel axis") << npy("{'descr': '|u1', 'fortran_order': False, 'shape': (1, 4, 1), }", QByteArray("\x01\x02\x03\x04", 4))
                                             << QSize(4, 1) << Type::UInt8 << 1 << QPoint(3, 0) << QVector<double>{4};
    // Python reads these as NumPy writes them, and so does the source.
    QTest::newRow("shape over two lines") << npy("{'descr': '|u1',\n 'fortran_order': False,\n 'shape': (1,\n 4), }", QByteArray("\x01\x02\x03\x04", 4))
                                          << QSize(4, 1) << Type::UInt8 << 1 << QPoint(2, 0) << QVector<double>{3};
    QTest::newRow("Python 2 long sizes") << npy("{'descr': '<u2', 'fortran_order': False, 'shape': (2L, 3L), }", u16)
                                         << QSize(3, 2) << Type::UInt16 << 1 << QPoint(2, 1) << QVector<double>{5000};
}

void tst_KLNImageSource::filesAreMapped()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    QFETCH(Type, type);
    QFETCH(int, channels);
    QFETCH(QPoint, pixel);
    QFETCH(QVector<double>, values);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.npy"));
    {
        // The inner scope closes the file, and so flushes it, before it is mapped below.
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    // Starts with a leftover text so that the check further down proves a successful call clears
    // it.
    QString error = QStringLiteral("stale");
    const auto source = KLNImageBufferSource::mapFile(path, &error);
    QVERIFY2(source, qPrintable(error));
    QVERIFY(error.isEmpty());
    QVERIFY(source->isMapped());
    QCOMPARE(source->size(), size);
    QCOMPARE(source->sampleType(), type);
    QCOMPARE(source->channelCount(), channels);
    QCOMPARE(source->valuesAt(pixel.x(), pixel.y()), values);
    // The new-frame call with the mapped data keeps the file mapped.
    QVERIFY2(source->setData(source->data()), qPrintable(source->errorString()));
    QVERIFY(source->isMapped());
    QCOMPARE(source->valuesAt(pixel.x(), pixel.y()), values);
    // A buffer that starts in the file but runs past it is refused.
    QVERIFY(!source->setData(source->data(), size.width(), size.height() + 1,
                             source->bytesPerLine(), type, channels));
    QVERIFY2(source->errorString().contains(QLatin1String("past the mapped file")),
             qPrintable(source->errorString()));
    // The refused call has also let go of the mapping, so the code below maps the file anew and
    // uses source only for its byte order.
    QVERIFY(!source->isMapped());

    // The same bytes as a raw file with its layout: the payload after the header.
    const qint64 offset = file.size() - qint64(size.width()) * size.height() * channels
        * KLNImageSource::sampleSize(type);
    KLNImageBufferSource::RawLayout layout;
    layout.width = size.width();
    layout.height = size.height();
    layout.sampleType = type;
    layout.channels = channels;
    layout.offset = offset;
    // Read after the refused setData() above, so this relies on the byte order surviving a
    // refusal. The big-endian row would come out with wrong values otherwise.
    layout.byteOrder = source->byteOrder();
    const auto raw = KLNImageBufferSource::mapFile(path, layout, &error);
    QVERIFY2(raw, qPrintable(error));
    QCOMPARE(raw->valuesAt(pixel.x(), pixel.y()), values);
    // One byte further on, the last sample would end one byte past the file.
    layout.offset = offset + 1;
    QVERIFY(!KLNImageBufferSource::mapFile(path, layout, &error));
    QVERIFY2(error.contains(QLatin1String("shorter")), qPrintable(error));
}

void tst_KLNImageSource::badFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    // Exactly the payload of a 2 x 2 uint16 picture, so rows with that shape fail for the defect
    // they name and not for a missing byte.
    const QByteArray eight(8, '\0');
    const auto dict = [](const char *descr, const char *order, const char *shape) {
        return QByteArray("{'descr': '") + descr + "', 'fortran_order': " + order
            + ", 'shape': " + shape + ", }";
    };
    QTest::newRow("wrong magic") << QByteArray("\x93NUMPX\x01\x00\x10\x00{}") << "wrong magic";
    QTest::newRow("empty file") << QByteArray() << "wrong magic";
    QTest::newRow("fortran order") << npy(dict("<u2", "True", "(2, 2)"), eight) << "Fortran order";
    QTest::newRow("shorter than its header says") << npy(dict("<u2", "False", "(2, 3)"), eight) << "shorter";
    QTest::newRow("header longer than the file") << npy(dict("<u2", "False", "(2, 2)"), eight, 1, 5000) << "runs past the file";
    // The 2 MiB of spaces need version 2, whose length field has 4 bytes; version 1 could not
    // state such a length.
    QTest::newRow("header past the limit") << npy(dict("<u2", "False", "(2, 2)") + QByteArray(2 << 20, ' '), eight, 2) << "longer than the 1 MiB";
    QTest::newRow("header that is no dict") << npy("['descr', '<u2']", eight) << "no dict";
    QTest::newRow("header without a shape") << npy("{'descr': '<u2', 'fortran_order': False}", eight) << "lacks";
    QTest::newRow("complex dtype") << npy(dict("<c8", "False", "(1, 1)"), eight) << "dtype '<c8'";
    QTest::newRow("structured dtype") << npy("{'descr': [('a', '<u2')], 'fortran_order': False, 'shape': (2, 2), }", eight) << "not a simple one";
    QTest::newRow("one dimension") << npy(dict("<u2", "False", "(4,)"), eight) << "1 dimensions";
    QTest::newRow("65 channels") << npy(dict("|u1", "False", "(1, 1, 65)"), QByteArray(65, 'x')) << "65 channels are not offered: 1 to 64";
    // 2^62 still fits qint64, so the number parses and it is the channel limit that has to refuse
    // it.
    QTest::newRow("2^62 channels") << npy(dict("|u1", "False", "(1, 1, 4611686018427387904)"), eight) << "4611686018427387904 channels";
    QTest::newRow("duplicate shape") << npy("{'descr': '<u2', 'fortran_order': False, 'shape': (2, 2), 'shape': (2, 2), }", eight) << "duplicate key 'shape'";
    QTest::newRow("no pixels") << npy(dict("<u2", "False", "(0, 4)"), eight) << "no pixels";
    // 2^32 would become 0 if it were narrowed to int, so the width has to be checked before any
    // conversion.
    QTest::newRow("wider than int") << npy(dict("<u2", "False", "(1, 4294967296)"), eight) << "larger than the widget";
    // Each side fits int, but the product with 4 channels of 8 bytes is about 2^67 bytes.
    QTest::newRow("past the address space") << npy(dict("<f8", "False", "(2147483647, 2147483647, 4)"), eight) << "address space";
    QTest::newRow("size past qint64") << npy(dict("<f8", "False", "(99999999999999999999, 2)"), eight) << "no tuple of sizes";
    QTest::newRow("version 4") << npy(dict("<u2", "False", "(2, 2)"), eight, 4) << "version 4";
}

void tst_KLNImageSource::badFilesAreRefused()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.npy"));
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    QString error;
    QVERIFY(!KLNImageBufferSource::mapFile(path, &error));
    // The message has to name the file as well as the reason, so that a host can show it
    // unchanged.
    QVERIFY2(error.startsWith(path) && error.contains(message), qPrintable(error));

    QVERIFY(!KLNImageBufferSource::mapFile(dir.filePath(QStringLiteral("missing.npy")), &error));
    QVERIFY(!error.isEmpty());
}

void tst_KLNImageSource::badRawFilesAreRefused_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("bytesPerLine");
    QTest::addColumn<QString>("message");
    QTest::newRow("negative offset") << qint64(-1) << qint64(0) << "offset -1 is negative";
    QTest::newRow("negative bytesPerLine") << qint64(0) << qint64(-4) << "bytesPerLine -4";
    // The 4 x 2 picture takes 8 bytes, with bytesPerLine 0 standing for packed rows. Starting at
    // byte 9 it would need 9 + 8 = 17 bytes, and the file has 16.
    QTest::newRow("offset past the file") << qint64(9) << qint64(0) << "the 17 bytes";
    // The bytes the layout needs, 2^63 + 7, lie past qint64.
    QTest::newRow("offset at qint64's end") << std::numeric_limits<qint64>::max() << qint64(0) << "the 9223372036854775815 bytes";
}

void tst_KLNImageSource::badRawFilesAreRefused()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, bytesPerLine);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.raw"));
    QVERIFY(writeFile(path, QByteArray(16, '\x01')));
    // Sample type and channels keep their defaults; the byte counts expected in the messages
    // depend on these being one byte per pixel.
    KLNImageBufferSource::RawLayout layout;
    layout.width = 4;
    layout.height = 2;
    layout.offset = offset;
    layout.bytesPerLine = qsizetype(bytesPerLine);
    QString error;
    QVERIFY(!KLNImageBufferSource::mapFile(path, layout, &error));
    QVERIFY2(error.startsWith(path) && error.contains(message), qPrintable(error));
}

// A pipe blocks its reader until a writer comes, a device may never end:
// both are refused at once by both calls, without a read.
void tst_KLNImageSource::irregularFilesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("pipe") << "pipe";
    QTest::newRow("folder") << "folder";
    QTest::newRow("device") << "device";
}

void tst_KLNImageSource::irregularFilesAreRefused()
{
#ifndef Q_OS_UNIX
    QSKIP("pipes and devices as files are a Unix matter");
#else
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("picture.npy"));
    if (kind == QLatin1String("pipe"))
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("picture.npy")));
    else
        path = QStringLiteral("/dev/zero");
    KLNImageBufferSource::RawLayout layout;
    layout.width = layout.height = 4;
    QString error;
    // No writer ever opens the pipe, so a call that opened it for a blocking read would hang the
    // test instead of failing it.
    QVERIFY(!KLNImageBufferSource::mapFile(path, &error));
    QVERIFY2(error.contains(QLatin1String("no regular file")), qPrintable(error));
    // Emptied so that the message checked next can only come from the second call.
    error.clear();
    QVERIFY(!KLNImageBufferSource::mapFile(path, layout, &error));
    QVERIFY2(error.contains(QLatin1String("no regular file")), qPrintable(error));
#endif
}

// A mapped file cut short while it is shown: what it still holds reads as
// before, the rest (whole rows, the end of a row) is not ready, and nothing
// past its end is read, by valuesAt(), readRow() or a frame's rows.
void tst_KLNImageSource::mappedFilesThatShrink_data()
{
    QTest::addColumn<bool>("swapped");
    // The file is cut after this many whole rows plus keptColumns samples of the next one. Sample
    // (keptColumns, keptRows) is therefore the first one lost in each row of the table.
    QTest::addColumn<int>("keptRows");
    QTest::addColumn<int>("keptColumns");
    QTest::addColumn<bool>("keepsHeader");
    QTest::newRow("cut to its header") << false << 0 << 0 << true;
    QTest::newRow("cut within a row") << false << 100 << 15 << true;
    QTest::newRow("cut by one row") << false << 255 << 0 << true;
    QTest::newRow("cut to nothing") << false << 0 << 0 << false;
    QTest::newRow("cut within a row, other byte order") << true << 37 << 60 << true;
}

void tst_KLNImageSource::mappedFilesThatShrink()
{
    QFETCH(bool, swapped);
    QFETCH(int, keptRows);
    QFETCH(int, keptColumns);
    QFETCH(bool, keepsHeader);
    // 256 rows of 64 uint16 samples x + 64 y: 32 KiB, pages enough that a
    // cut leaves whole pages past the file's end.
    const int width = 64, height = 256;
    // True when the file is little-endian: the host's own order, or the opposite one if swapped is
    // set. This way the swapped row differs from the host on any machine.
    const bool little = (QSysInfo::ByteOrder == QSysInfo::LittleEndian) != swapped;
    QByteArray payload;
    for (int i = 0; i < width * height; ++i) {
        char two[2];
        if (little)
            qToLittleEndian<quint16>(quint16(i), two);
        else
            qToBigEndian<quint16>(quint16(i), two);
        payload.append(two, 2);
    }
    const QByteArray file = npy(little ? "{'descr': '<u2', 'fortran_order': False, 'shape': (256, 64), }"
                                       : "{'descr': '>u2', 'fortran_order': False, 'shape': (256, 64), }",
                                payload);
    const qint64 headerBytes = file.size() - payload.size();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.npy"));
    QVERIFY(writeFile(path, file));
    QString error;
    const auto source = KLNImageBufferSource::mapFile(path, &error);
    QVERIFY2(source, qPrintable(error));
    QCOMPARE(source->valuesAt(5, 200), QVector<double>{5 + 64 * 200});

    // For 100 rows and 15 columns this keeps the header plus 100 * 128 + 30 = 12830 bytes. Without
    // the header the file shrinks to nothing.
    const qint64 kept = keepsHeader ? headerBytes + qint64(keptRows) * width * 2 + keptColumns * 2 : 0;
    // The mapping stays alive across the cut. On Unix, touching a mapped page that lies wholly
    // past the end of its file raises SIGBUS, so a read without a length check would end the whole
    // test program rather than fail one comparison.
    QVERIFY(QFile::resize(path, kept));

    const auto value = [&](int x, int y) { return QVector<double>{double(x + width * y)}; };
    if (keptRows > 0)
        QCOMPARE(source->valuesAt(width - 1, keptRows - 1), value(width - 1, keptRows - 1));
    if (keptColumns > 0)
        QCOMPARE(source->valuesAt(keptColumns - 1, keptRows), value(keptColumns - 1, keptRows));
    // Checks both the very first lost sample and the last one of the picture, which lies in a page
    // far from the cut in most rows of the table.
    QVERIFY(source->valuesAt(keptColumns, keptRows).isEmpty());
    QVERIFY(source->valuesAt(width - 1, height - 1).isEmpty());

    // The cut row: its held columns and flags, or not ready without flags.
    std::vector<int> columns(width);
    std::iota(columns.begin(), columns.end(), 0);
    std::vector<quint16> samples(width);
    // Filled with 7, which is neither of the flag values, so a flag that readRow() forgets to
    // write shows up in the count or in the check for 0.
    std::vector<uchar> ready(width, 7);
    const KLNImageSource::RowStatus cut = source->readRow(keptRows, columns.data(), width,
                                                          samples.data(), ready.data());
    QCOMPARE(cut, keptColumns > 0 ? KLNImageSource::RowPartial : KLNImageSource::RowNotReady);
    if (keptColumns > 0) {
        QCOMPARE(int(std::count(ready.begin(), ready.end(), uchar(1))), keptColumns);
        QCOMPARE(int(ready[size_t(keptColumns)]), 0);
        // The samples arrive in the host's byte order even when the file has the other one.
        QCOMPARE(int(samples[size_t(keptColumns - 1)]), keptColumns - 1 + width * keptRows);
    }
    // Without a flag array there is no way to say which columns are held, so a cut row has to
    // count as not ready as a whole.
    QCOMPARE(source->readRow(keptRows, columns.data(), width, samples.data(), nullptr),
             KLNImageSource::RowNotReady);

    // A frame's rows, read in place at 1:1 and reduced at 1:4: the first
    // pixel of each crop row, whose block is whole, cut or gone.
    DisplayMap::Settings settings;
    settings.hasLevels[0] = true;
    settings.high[0] = 2 * width * height; // every colour darker than the placeholder
    DisplayMap::Mapper mapper;
    mapper.prepare(settings, KLNImageSource::UInt16, 1);
    std::vector<quint32> out(width);
    for (const auto sampling : {DisplayMap::Sampling::Nearest, DisplayMap::Sampling::Mean}) {
        // The crop covers the whole picture; dividing the frame size by 4 makes each frame pixel
        // stand for a block of 4 x 4 picture pixels.
        const int zoomOut = sampling == DisplayMap::Sampling::Nearest ? 1 : 4;
        DisplayMap::SourceRows rows(*source, mapper, sampling, width, height, width / zoomOut,
                                    height / zoomOut, 0, 0);
        for (int y = 0; y < height; ++y) {
            rows.row(y, columns.data(), width, out.data());
            // First picture row of the block that crop row y falls into: at 1:4, row 102 belongs
            // to the block starting at 100.
            const int blockStart = y / zoomOut * zoomOut;
            // A block that is only partly held satisfies neither condition and its colour is left
            // unchecked. With 255 rows kept, the block of rows 252 to 255 at 1:4 is such a case,
            // while at 1:1 row 255 is simply gone.
            const bool whole = blockStart + zoomOut <= keptRows;
            const bool none = blockStart > keptRows || (blockStart == keptRows && keptColumns == 0);
            if (whole || none)
                QVERIFY2((out[0] == DisplayMap::placeholderColor) == none,
                         qPrintable(QStringLiteral("crop row %1 at 1:%2").arg(y).arg(zoomOut)));
        }
    }
}

void tst_KLNImageSource::setDataSignals()
{
    QVector<quint16> first(12, 1), second(12, 2), larger(20, 3);
    KLNImageBufferSource source;
    QVERIFY(!source.isValid());
    QCOMPARE(source.size(), QSize(0, 0));
    // There is no earlier layout to reuse, so the call that takes only a pointer has to fail.
    QVERIFY(!source.setData(first.constData()));
    // The spies start after the refused call, so the counts below cover only what follows.
    QSignalSpy regions(&source, &KLNImageSource::regionChanged);
    QSignalSpy sizes(&source, &KLNImageSource::sizeChanged);

    QVERIFY(source.setData(first.constData(), 4, 3, 8, KLNImageSource::UInt16, 1));
    QCOMPARE(sizes.count(), 1);
    QCOMPARE(sizes.last().at(0).toSize(), QSize(4, 3));
    QCOMPARE(regions.count(), 1);
    QCOMPARE(regions.last().at(0).toRect(), QRect(0, 0, 4, 3));

    // A streamed frame: the same layout, one region signal, no size signal.
    QVERIFY(source.setData(second.constData()));
    QCOMPARE(source.valuesAt(3, 2), QVector<double>{2});
    QCOMPARE(regions.count(), 2);
    QCOMPARE(sizes.count(), 1);

    // A new layout changes the size, so here both signals are expected, unlike for the streamed
    // frame above.
    QVERIFY(source.setData(larger.constData(), 5, 4, 10, KLNImageSource::UInt16, 1));
    QCOMPARE(sizes.count(), 2);
    QCOMPARE(source.valuesAt(4, 3), QVector<double>{3});

    // A refused layout empties the source and says so.
    QVERIFY(!source.setData(larger.constData(), 5, 4, 9, KLNImageSource::UInt16, 1));
    QCOMPARE(source.size(), QSize(0, 0));
    // Going from 5 x 4 to empty is a change of size too, so listeners are told about a refusal
    // through the same signal.
    QCOMPARE(sizes.count(), 3);
    QVERIFY(source.valuesAt(0, 0).isEmpty());
}

void tst_KLNImageSource::sourceRows_data()
{
    QTest::addColumn<int>("sampling");
    QTest::addColumn<Type>("type");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("buffer");
    const int nearest = int(DisplayMap::Sampling::Nearest);
    const int maximum = int(DisplayMap::Sampling::Maximum);
    const int mean = int(DisplayMap::Sampling::Mean);
    const int own = int(BufferKind::Own), gathered = int(BufferKind::Gathered);
    QTest::newRow("nearest, grey") << nearest << Type::Float32 << 1 << own;
    QTest::newRow("maximum, grey") << maximum << Type::Float32 << 1 << own;
    QTest::newRow("mean, grey") << mean << Type::Float32 << 1 << own;
    QTest::newRow("maximum, rgb") << maximum << Type::Float32 << 3 << own;
    QTest::newRow("mean, rgba") << mean << Type::Float32 << 4 << own;
    // The reductions add the samples of each type in their own loop.
    QTest::newRow("maximum, grey, uint16") << maximum << Type::UInt16 << 1 << own;
    QTest::newRow("mean, grey, int16") << mean << Type::Int16 << 1 << own;
    QTest::newRow("mean, rgb, uint8") << mean << Type::UInt8 << 3 << own;
    QTest::newRow("maximum, rgba, int8") << maximum << Type::Int8 << 4 << own;
    QTest::newRow("mean, grey, int32") << mean << Type::Int32 << 1 << own;
    QTest::newRow("maximum, rgb, float64") << maximum << Type::Float64 << 3 << own;
    // The rows of a buffer source are read where they lie; those of a
    // subclass, of swapped samples or of unaligned ones through readRow().
    QTest::newRow("nearest, grey, subclass") << nearest << Type::Float32 << 1 << gathered;
    QTest::newRow("mean, rgb, subclass") << mean << Type::Float32 << 3 << gathered;
    QTest::newRow("nearest, rgba, swapped") << nearest << Type::Float32 << 4 << int(BufferKind::Swapped);
    QTest::newRow("maximum, grey, swapped") << maximum << Type::Float32 << 1 << int(BufferKind::Swapped);
    QTest::newRow("mean, grey, uint16, swapped") << mean << Type::UInt16 << 1 << int(BufferKind::Swapped);
    QTest::newRow("nearest, grey, unaligned") << nearest << Type::Float32 << 1 << int(BufferKind::Unaligned);
}

// Every crop pixel of random views against a brute-force reduction: the
// pixels whose centres lie under the same frame pixel.
void tst_KLNImageSource::sourceRows()
{
    QFETCH(int, sampling);
    QFETCH(Type, type);
    QFETCH(int, channels);
    QFETCH(int, buffer);
    const auto mode = DisplayMap::Sampling(sampling);
    const auto kind = BufferKind(buffer);
    QRandomGenerator random(quint32(qHash(QTest::currentDataTag())));
    const int width = 37, height = 23;
    const bool isFloat = type == Type::Float32 || type == Type::Float64;
    const bool isSigned = type == Type::Int8 || type == Type::Int16 || type == Type::Int32;
    QVector<double> data(width * height * channels);
    // data keeps the values as double for the brute-force reference. Integer samples run from 0 to
    // 99, or from -5 to 94 for signed types; about one float in twenty is NaN.
    for (double &v : data) {
        v = isFloat ? (random.bounded(20) == 0 ? notANumber : random.bounded(1000) / 10.0)
                    : random.bounded(100) - (isSigned ? 5 : 0);
        // Rounded to what a float32 buffer can really hold. The tenths are mostly not exact in
        // float, and the reference would otherwise work with slightly different numbers than the
        // source.
        if (type == Type::Float32)
            v = double(float(v));
    }
    // The samples as the source holds them: one byte in where unaligned,
    // each swapped where in the other byte order.
    const int size = KLNImageSource::sampleSize(type);
    const int lead = kind == BufferKind::Unaligned ? 1 : 0;
    QByteArray held(lead + data.size() * size, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) {
        uchar bytes[8];
        const double v = data[i];
        const float f = float(v);
        // Left at 0 for the float types, because converting a NaN to an integer is undefined.
        const qint64 whole = isFloat ? 0 : qint64(v);
        if (type == Type::Float32)
            std::memcpy(bytes, &f, 4);
        else if (type == Type::Float64)
            std::memcpy(bytes, &v, 8);
        else
            std::memcpy(bytes, &whole, size_t(size)); // little-endian low bytes
        // Reverses only the bytes that belong to the sample, and setByteOrder() below tells the
        // source to undo it. Both steps are needed for the values to match data again.
        if (kind == BufferKind::Swapped)
            std::reverse(bytes, bytes + size);
        std::memcpy(held.data() + lead + qsizetype(i) * size, bytes, size_t(size));
    }
    std::unique_ptr<KLNImageBufferSource> made(kind == BufferKind::Gathered
                                                   ? new GatheredBufferSource
                                                   : new KLNImageBufferSource);
    KLNImageBufferSource &source = *made;
    QVERIFY(source.setData(held.constData() + lead, width, height,
                           qsizetype(width) * channels * size, type, channels));
    if (kind == BufferKind::Swapped)
        source.setByteOrder(QSysInfo::ByteOrder == QSysInfo::LittleEndian ? QSysInfo::BigEndian
                                                                         : QSysInfo::LittleEndian);
    DisplayMap::Settings settings;
    settings.colorMap = DisplayMap::ColorMap::Turbo;
    // Levels of 10 to 90 lie inside the range of the data, so samples also fall outside them on
    // both sides.
    for (int c = 0; c < 3; ++c) {
        settings.hasLevels[c] = true;
        settings.low[c] = 10;
        settings.high[c] = 90;
    }
    // Keeps a pixel that is NaN apart from the white outside the picture; without it the two would
    // look the same.
    settings.nan = QColor(Qt::magenta);
    DisplayMap::Mapper mapper;
    mapper.prepare(settings, type, channels);

    for (int view = 0; view < 60; ++view) {
        const int zoomIn = random.bounded(1, 3);
        const int zoomOut = random.bounded(1, 9);
        // Origins run from 10 pixels before the picture to one past its far edge, so the views
        // include crops that overlap it partly or not at all.
        const int originX = random.bounded(-10, width + 2);
        const int originY = random.bounded(-10, height + 2);
        const int cw = random.bounded(1, 60), ch = random.bounded(1, 40);
        // The frame shrinks with the zoom but keeps at least one pixel: a crop 59 wide at 1:8
        // gives 7, and one of 3 gives 1 instead of 0.
        const int fw = qMax(1, cw * zoomIn / zoomOut), fh = qMax(1, ch * zoomIn / zoomOut);
        DisplayMap::SourceRows rows(source, mapper, mode, cw, ch, fw, fh, originX, originY);
        QVector<int> all(cw);
        std::iota(all.begin(), all.end(), 0);
        QVector<quint32> out(cw);
        // Gives the frame pixel under the centre of crop pixel c, or c itself where the axis is
        // not reduced. With a crop of 10 and a frame of 4, pixels 0 and 1 fall in block 0, 2 to 4
        // in block 1, 5 and 6 in block 2 and 7 to 9 in block 3, so block sizes may differ by one.
        const auto block = [](int c, int crop, int frame) {
            return frame < crop ? int((2 * qint64(c) + 1) * frame / (2 * qint64(crop))) : c;
        };
        for (int r = 0; r < ch; ++r) {
            rows.row(r, all.constData(), cw, out.data());
            for (int c = 0; c < cw; ++c) {
                quint32 expected;
                // One shrinking axis is enough to reduce. On the other axis block() then returns
                // the pixel's own index, so the blocks are one pixel thick there.
                const bool reduces = mode != DisplayMap::Sampling::Nearest && (fw < cw || fh < ch);
                QVector<double> sum(channels, 0.0), best(channels, -inf);
                QVector<int> n(channels, 0);
                int onPicture = 0;
                for (int rr = 0; rr < ch; ++rr) {
                    for (int cc = 0; cc < cw; ++cc) {
                        const bool member = reduces
                            ? block(rr, ch, fh) == block(r, ch, fh) && block(cc, cw, fw) == block(c, cw, fw)
                            : rr == r && cc == c;
                        const int x = originX + cc, y = originY + rr;
                        // Only pixels on the picture count, so a block that straddles the edge is
                        // reduced from the part that lies on it and is not mixed with white.
                        if (!member || x < 0 || y < 0 || x >= width || y >= height)
                            continue;
                        ++onPicture;
                        for (int k = 0; k < channels; ++k) {
                            const double v = data[(y * width + x) * channels + k];
                            // A reduction skips NaN for each channel on its own. Without reduction
                            // the NaN is added to the sum and so reaches the mapper as it is.
                            if (v != v && reduces)
                                continue;
                            sum[k] += v;
                            best[k] = qMax(best[k], v);
                            ++n[k];
                        }
                    }
                }
                // A block with no picture pixel at all shows the white margin.
                if (onPicture == 0) {
                    expected = 0xffffffffu;
                } else {
                    double values[4];
                    // A channel whose samples in the block are all NaN stays NaN and takes the NaN
                    // colour. Without reduction n is 1, so the last branch returns the sample
                    // itself in each mode.
                    for (int k = 0; k < channels; ++k)
                        values[k] = n[k] == 0 ? notANumber
                            : mode == DisplayMap::Sampling::Maximum && reduces ? best[k]
                            : sum[k] / n[k];
                    // Uses the mapper under test for the colour, so a failure here points to the
                    // choice or reduction of samples; mapping() checks the colours themselves.
                    expected = mapper.mapPixel(values);
                }
                if (out[c] != expected)
                    QFAIL(qPrintable(QStringLiteral("view %1 (%2:%3, origin %4, %5, crop %6 x %7): "
                                                    "crop pixel %8, %9")
                                         .arg(view).arg(zoomIn).arg(zoomOut).arg(originX)
                                         .arg(originY).arg(cw).arg(ch).arg(c).arg(r)));
            }
        }
    }
}

void tst_KLNImageSource::rowsNotReady()
{
    // The picture is 8 x 12 with rows 0, 5 and 10 empty and the other odd rows holding their even
    // columns only.
    PatchySource source(8, 12);
    DisplayMap::Settings settings;
    settings.hasLevels[0] = true;
    settings.high[0] = 2000;
    DisplayMap::Mapper mapper;
    mapper.prepare(settings, KLNImageSource::Float32, 1);
    const int columns[] = {0, 1, 2, 7};
    quint32 out[4];
    // Nearest: row 5 holds nothing, row 3 its even columns, row 4 all.
    DisplayMap::SourceRows nearest(source, mapper, DisplayMap::Sampling::Nearest, 8, 12, 8, 12, 0, 0);
    nearest.row(5, columns, 4, out);
    QCOMPARE(out[0], DisplayMap::placeholderColor);
    QCOMPARE(out[3], DisplayMap::placeholderColor);
    nearest.row(3, columns, 4, out);
    // Column 2 of row 3 holds 2 + 100 * 3 = 302. Column 1 of the same row is missing and has to
    // become a placeholder without spoiling its neighbour.
    const double v = 302;
    QCOMPARE(out[2], mapper.mapPixel(&v));
    QCOMPARE(out[1], DisplayMap::placeholderColor);
    nearest.row(4, columns, 4, out);
    QVERIFY(out[1] != DisplayMap::placeholderColor);
    // Maximum at 1:2: a block with a pixel not yet there is a placeholder.
    DisplayMap::SourceRows reduced(source, mapper, DisplayMap::Sampling::Maximum, 8, 12, 4, 6, 0, 0);
    // Blocks are 2 x 2 here, and each one contains an odd row, so none of them is ever whole. Rows
    // 4 and 5 fail because row 5 is empty.
    reduced.row(4, columns, 4, out);
    QCOMPARE(out[0], DisplayMap::placeholderColor);
    // Rows 6 and 7: only column 1 of row 7 is missing from the first block, and that single pixel
    // is enough to make it a placeholder.
    reduced.row(6, columns, 4, out);
    QCOMPARE(out[0], DisplayMap::placeholderColor);
    reduced.row(2, columns, 4, out); // rows 2 and 3
    QCOMPARE(out[0], DisplayMap::placeholderColor);
    reduced.row(0, columns, 4, out); // rows 0 and 1: row 0 holds nothing
    QCOMPARE(out[0], DisplayMap::placeholderColor);
}

// Runs with a QCoreApplication only, so the test needs no display; it works on colours in memory
// and opens no widget.
QTEST_GUILESS_MAIN(tst_KLNImageSource)
#include "tst_klnimagesource.moc"
