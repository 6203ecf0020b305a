// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagedisplaymap_p.h"

#include "klnimagechannelssource.h"
#include "klnimagecolormaps_p.h"
#include "klnimagecomposite_p.h"
#include "klnimagereduced_p.h"
#include "klnimagesimd_p.h"
#include "klnimagesource_p.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <typeinfo>

namespace KLNImageDisplay {

namespace Kernels = KLNImageSimd::Kernels;

namespace {

// The smallest and largest value of an integer type; [0, 1] for floats.
void typeRange(KLNImageSource::SampleType type, double *low, double *high)
{
    // Only the low end is chosen here: UInt8, UInt16, UInt32 and both float types fall to 0
    // through the default, and the high end comes from fullScale() for every type. The Int32
    // minimum is written as a double because it's exact there.
    switch (type) {
    case KLNImageSource::Int8:
        *low = -128.0;
        break;
    case KLNImageSource::Int16:
        *low = -32768.0;
        break;
    case KLNImageSource::Int32:
        *low = -2147483648.0;
        break;
    default:
        *low = 0.0;
        break;
    }
    *high = KLNImageSource::fullScale(type);
}

} // namespace

// Returns the 256 packed colours of a map, or null for Grey. Null isn't an error: prepare() takes
// it as the sign to work out a grey ramp itself.
const quint32 *builtInColorMap(ColorMap map)
{
    switch (map) {
    case ColorMap::Viridis:
        return KLNImageColorMaps::viridis;
    case ColorMap::Magma:
        return KLNImageColorMaps::magma;
    case ColorMap::Inferno:
        return KLNImageColorMaps::inferno;
    case ColorMap::Plasma:
        return KLNImageColorMaps::plasma;
    case ColorMap::Cividis:
        return KLNImageColorMaps::cividis;
    case ColorMap::Turbo:
        return KLNImageColorMaps::turbo;
    case ColorMap::Grey:
        break;
    }
    return nullptr;
}

// For UInt8 this gives 0, 255 and mask 255; for Int16 it gives -32768, 32767 and mask 65535. The
// type must be one of the 8- or 16-bit ones, since shifting 1 by 32 bits would be undefined;
// buildTable() asks isTabled() first.
void tabledRange(KLNImageSource::SampleType type, int *first, int *last, int *mask)
{
    const bool isSigned = type == KLNImageSource::Int8 || type == KLNImageSource::Int16;
    const int bits = KLNImageSource::sampleSize(type) * 8;
    *first = isSigned ? -(1 << (bits - 1)) : 0;
    *last = isSigned ? (1 << (bits - 1)) - 1 : (1 << bits) - 1;
    *mask = (1 << bits) - 1;
}

// The seven colours repeat, so channel 7 is red again like channel 0. A negative channel is taken
// as 0, which keeps the index inside the array.
QColor defaultChannelColor(int c)
{
    static constexpr QRgb cycle[] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu,
                                     0xff00ffffu, 0xffff00ffu, 0xffffff00u};
    return QColor::fromRgb(cycle[qMax(c, 0) % 7]);
}

// The result holds the display value 0 to 255 in its low byte and, above it, a bit for a value
// outside the levels. With low 0, high 510 and scale 0.5, the value 101 gives p = 50.5 and so code
// 51, while 600 gives 255 with the over bit. The scale must be 255 / (high - low), as prepare()
// works it out.
int displayCode(double v, double low, double high, double scale, double gamma)
{
    // NaN has to leave first: every comparison below is false for it, so it could reach the
    // conversion to int, which is undefined for NaN.
    if (std::isnan(v))
        return nanDisplayCode;
    double p;
    if (low < high) {
        if (v <= low)
            return v < low ? underDisplayBit : 0;
        if (v >= high)
            return v > high ? 255 | overDisplayBit : 255;
        p = (v - low) * scale;
    } else if (low > high) {
        // Levels the other way round invert the picture, and "under" then means above low. The
        // scale is negative too, so p stays positive: low 200, high 100 and scale -2.55 turn the
        // value 180 into -20 * -2.55, which is 51.
        if (v >= low)
            return v > low ? underDisplayBit : 0;
        if (v <= high)
            return v < high ? 255 | overDisplayBit : 255;
        p = (v - low) * scale;
    } else {
        // Equal levels are a threshold: the level itself gives a plain 0, anything below it 0 with
        // the under bit, and anything above it 255 with the over bit. The scale isn't used.
        if (v <= low)
            return v < low ? underDisplayBit : 0;
        return 255 | overDisplayBit;
    }
    // Gamma bends the values between the ends and leaves 0 and 255 where they are. With gamma 2, p
    // = 127.5 becomes 255 * 0.25 = 63.75, which rounds to 64.
    if (gamma != 1.0 && p > 0.0 && p < 255.0)
        p = 255.0 * std::pow(p / 255.0, gamma);
    // p isn't negative here, so adding a half and cutting off the fraction rounds to the nearest
    // whole number. The cap keeps the value within eight bits, as the bits above them are flags.
    return std::min(255, int(p + 0.5));
}

void levelsFor(const Settings &settings, int channel, KLNImageSource::SampleType type,
               double *low, double *high)
{
    // The channel is checked against the arrays' size before it indexes them. Levels that were set
    // are passed on as they are, low above high included, because displayCode() gives that order a
    // meaning.
    if (channel >= 0 && channel < Settings::channels && settings.hasLevels[channel]) {
        *low = settings.low[channel];
        *high = settings.high[channel];
        return;
    }
    typeRange(type, low, high);
}

// The result is opaque for every input, so colours with alpha can be tabled and written out like
// the others.
quint32 overWhite(QRgb c)
{
    const int a = qAlpha(c);
    if (a == 255)
        return c | 0xff000000u;
    // Adding 127 before the division rounds to the nearest value. Black at alpha 128 gives (0 +
    // 255 * 127 + 127) / 255 = 127.
    const auto blend = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
    return qRgb(blend(qRed(c)), blend(qGreen(c)), blend(qBlue(c)));
}

Mapper::Mapper() = default;

// Defined here, where CompositeMapper is a complete type, which deleting the object held by
// m_composite needs.
Mapper::~Mapper() = default;

// Works out everything that mapping a pixel needs, so it has to run before the map functions and
// again after a change of settings, sample type or channel count. The steps build on each other:
// levels give scales, the colours and marks give the colour of each code, and buildTable() comes
// last because it uses them all.
void Mapper::prepare(const Settings &settings, KLNImageSource::SampleType type, int channels)
{
    m_type = type;
    if (channels >= 1 && channels <= KLNImageSource::maxChannels
        && settings.isComposite(channels)) {
        m_channels = channels;
        // A composite mapper from an earlier call is kept and prepared again. The members for one,
        // three and four channels aren't touched on this path, which is why mapPixel() and
        // mapRow() look at m_composite first.
        if (!m_composite)
            m_composite = std::make_unique<CompositeMapper>();
        m_composite->prepare(settings, type, channels);
        return;
    }
    // mapPixel() and mapRow() hand over to the composite mapper whenever there is one, so an
    // earlier one must go before the settings below can take effect.
    m_composite.reset();
    m_channels = channels == 3 || channels == 4 ? channels : 1;
    // Levels for three channels are worked out even when there is only one, which then uses index
    // 0. Alpha, the fourth channel, has no levels: colourOfCodes() divides it by m_fullScale.
    for (int c = 0; c < 3; ++c) {
        levelsFor(settings, c, type, &m_low[c], &m_high[c]);
        // Equal levels are a threshold and need no scale.
        m_scale[c] = m_high[c] != m_low[c] ? 255.0 / (m_high[c] - m_low[c]) : 0.0;
    }
    m_gamma = settings.gamma;
    m_fullScale = KLNImageSource::fullScale(type);
    m_linear = KLNImageSimd::linearLevels(m_low[0], m_high[0], m_scale[0]);

    const quint32 *map = builtInColorMap(settings.colorMap);
    const QVector<QRgb> &table = settings.colorTable;
    // A colour table of the settings goes before the built-in map and is stretched over the 256
    // display values, with its ends kept. In a table of three entries, 0 gives entry 0, 128 gives
    // (256 + 127) / 255 = 1 and 255 gives (510 + 127) / 255 = 2. A table of one entry gives that
    // colour throughout.
    for (int d = 0; d < 256; ++d) {
        if (!table.isEmpty())
            m_colours[d] = overWhite(table[int((qint64(d) * (table.size() - 1) + 127) / 255)]);
        else if (map)
            m_colours[d] = map[d];
        else
            m_colours[d] = qRgb(d, d, d);
    }
    // Whether a mark is set is kept apart from its colour, because without one the value takes the
    // colour of the nearer end of the map. NaN has no such end, so it falls back to the background
    // colour.
    m_hasUnder = settings.under.isValid();
    m_hasOver = settings.over.isValid();
    m_underColour = m_hasUnder ? overWhite(settings.under.rgba()) : 0;
    m_overColour = m_hasOver ? overWhite(settings.over.rgba()) : 0;
    m_nanColour = settings.nan.isValid() ? overWhite(settings.nan.rgba()) : backgroundColor;
    // The 0x800 codes are the 256 display values with each mix of the three bits above them.
    // colourOfCode() reads the colours and marks set just before, so this loop can't move up.
    for (int code = 0; code < 0x800; ++code)
        m_codeColours.ofCode[code] = colourOfCode(code);
    // The colours are also split into one array of bytes per component. These leave out alpha, so
    // planes stays true only if all 256 colours are opaque; built-in maps are checked too, as
    // their entries are taken without overWhite().
    m_codeColours.planes = true;
    for (int d = 0; d < 256; ++d) {
        const quint32 colour = m_colours[d];
        m_codeColours.planes = m_codeColours.planes && qAlpha(colour) == 255;
        m_codeColours.blue[d] = uchar(qBlue(colour));
        m_codeColours.green[d] = uchar(qGreen(colour));
        m_codeColours.red[d] = uchar(qRed(colour));
    }
    m_codeColours.marksUnder = m_hasUnder;
    m_codeColours.marksOver = m_hasOver;
    m_codeColours.under = m_underColour;
    m_codeColours.over = m_overColour;
    m_codeColours.nan = m_nanColour;
    buildTable();
}

int Mapper::channelCode(double v, int c) const
{
    return displayCode(v, m_low[c], m_high[c], m_scale[c], m_gamma);
}

// The tests are in order of priority: NaN, then over, then under. A code marked as over with no
// over colour set goes on to its low byte, 255, and gets the last colour of the map.
quint32 Mapper::colourOfCode(int code) const
{
    if (code & nanCode)
        return m_nanColour;
    if ((code & overBit) && m_hasOver)
        return m_overColour;
    if ((code & underBit) && m_hasUnder)
        return m_underColour;
    return m_colours[code & 0xff];
}

quint32 Mapper::colourOfCodes(const int *codes, double alpha) const
{
    // Joining the codes with OR lets a single channel mark the whole pixel. If red is over its
    // levels and green under, the over colour wins where one is set, since it's tested first.
    const int all = codes[0] | codes[1] | codes[2];
    if (all & nanCode)
        return m_nanColour;
    if ((all & overBit) && m_hasOver)
        return m_overColour;
    if ((all & underBit) && m_hasUnder)
        return m_underColour;
    const QRgb rgb = qRgb(codes[0] & 0xff, codes[1] & 0xff, codes[2] & 0xff);
    if (m_channels == 3)
        return rgb | 0xff000000u;
    // Alpha is taken as a share of the type's full scale and held within 0 to 1; NaN counts as
    // transparent and so ends up white. Half of the full scale gives int(127.5 + 0.5) = 128.
    const double a = std::isnan(alpha) ? 0.0 : std::clamp(alpha / m_fullScale, 0.0, 1.0);
    return overWhite((rgb & 0x00ffffffu) | (quint32(int(a * 255.0 + 0.5)) << 24));
}

// Maps values that needn't be samples: reduceRow() comes here with the means of blocks, which a
// table indexed by raw samples can't hold. values needs one number for each channel.
quint32 Mapper::mapPixel(const double *values) const
{
    if (m_composite)
        return m_composite->mapPixel(values);
    if (m_channels == 1)
        return colourOfCode(channelCode(values[0], 0));
    const int codes[3] = {channelCode(values[0], 0), channelCode(values[1], 1),
                          channelCode(values[2], 2)};
    return colourOfCodes(codes, m_channels == 4 ? values[3] : 0.0);
}

void Mapper::buildTable()
{
    // mapRow() picks its way by which tables are filled, so tables of an earlier type or channel
    // count must be emptied even when no new ones are built.
    m_table.clear();
    for (auto &codes : m_codes)
        codes.clear();
    if (!isTabled(m_type))
        return;
    int first = 0;
    int last = 0;
    int mask = 0;
    tabledRange(m_type, &first, &last, &mask);
    // One channel can go straight from sample to colour. With three or four, the colour depends on
    // all of them together, so each colour channel tables its codes and mapRow() joins them for
    // each pixel.
    const int colourChannels = m_channels == 1 ? 1 : 3;
    if (m_channels == 1)
        m_table.resize(size_t(mask) + 1);
    else
        for (int c = 0; c < colourChannels; ++c)
            m_codes[c].resize(size_t(mask) + 1);
    // Raw values are the table's indices: a signed value's two's complement bits.
    for (int c = 0; c < colourChannels; ++c) {
        const auto code = [this, c](int v) { return channelCode(double(v), c); };
        // Each call gets a run of values that share one code, so the colour is looked up once for
        // the run. Masking turns a signed value into its raw bits: -1 lands at index 255 for Int8
        // and at 65535 for Int16.
        fillRuns(first, last, code(first), code(last), code, [&](int from, int to, int value) {
            if (m_channels == 1) {
                const quint32 colour = colourOfCode(value);
                for (int v = from; v <= to; ++v)
                    m_table[size_t(v & mask)] = colour;
            } else {
                for (int v = from; v <= to; ++v)
                    m_codes[c][size_t(v & mask)] = quint16(value);
            }
        });
    }
}

// There must be a composite mapper, as nothing is tested here. SourceRows keeps to this by looking
// for planes only when the mapper is composite.
void Mapper::mapChannels(const uchar *const *rows, qsizetype step, int count,
                         quint32 *out) const
{
    m_composite->mapChannels(rows, step, count, out);
}

// The ways are tried from the most special to the most general, and each returns when it has
// written count colours. Samples are in the machine's byte order with the channels of a pixel side
// by side.
void Mapper::mapRow(const void *samples, int count, quint32 *out) const
{
    if (m_composite) {
        m_composite->mapRow(samples, count, out);
        return;
    }
    const auto *bytes = static_cast<const uchar *>(samples);
    if (m_channels == 1 && !m_table.empty()) {
        const quint32 *table = m_table.data();
        if (KLNImageSource::sampleSize(m_type) == 1) {
            for (int i = 0; i < count; ++i)
                out[i] = table[bytes[i]];
        } else {
            // Linear levels of unsigned samples map as floats do where the
            // processor works them in registers; the table maps the rest.
            int i = 0;
            // The kernel reads the samples through a quint16 pointer, so they must lie at an even
            // address; the loop after it copies bytes and takes any address. The return value is
            // the number of pixels done, and the table goes on from there, or from 0 if none were.
            if (m_type == KLNImageSource::UInt16 && m_gamma == 1.0
                && quintptr(samples) % 2 == 0)
                i = Kernels::linearColourBlocks(static_cast<const quint16 *>(samples), count,
                                                m_linear, m_codeColours, out);
            for (; i < count; ++i) {
                quint16 raw;
                std::memcpy(&raw, bytes + qsizetype(i) * 2, 2);
                out[i] = table[raw];
            }
        }
        return;
    }
    if (!m_codes[0].empty()) {
        const int size = KLNImageSource::sampleSize(m_type);
        const auto raw = [&](qsizetype index) -> int {
            if (size == 1)
                return bytes[index];
            quint16 v;
            std::memcpy(&v, bytes + index * 2, 2);
            return v;
        };
        // Raw bits index the tables directly, matching the masked indices that buildTable()
        // filled. Alpha has no table, so it's read as a number from the pixel's fourth sample.
        for (int i = 0; i < count; ++i) {
            const qsizetype at = qsizetype(i) * m_channels;
            const int codes[3] = {m_codes[0][size_t(raw(at))], m_codes[1][size_t(raw(at + 1))],
                                  m_codes[2][size_t(raw(at + 2))]};
            out[i] = colourOfCodes(codes,
                                   m_channels == 4 ? sampleValue(bytes, m_type, at + 3) : 0.0);
        }
        return;
    }
    // The fast way for floats tests for values strictly between low and high, so it needs low <
    // high. Inverted or equal levels and a gamma other than 1 go through mapPixel() below.
    if (m_channels == 1 && m_gamma == 1.0 && m_low[0] < m_high[0]
        && (m_type == KLNImageSource::Float32 || m_type == KLNImageSource::Float64)) {
        mapFloatRow(samples, count, out);
        return;
    }
    // Four values are enough: without a composite mapper, prepare() leaves m_channels at 1, 3 or
    // 4.
    double values[4];
    for (int i = 0; i < count; ++i) {
        const qsizetype at = qsizetype(i) * m_channels;
        for (int c = 0; c < m_channels; ++c)
            values[c] = sampleValue(bytes, m_type, at + c);
        out[i] = mapPixel(values);
    }
}

// One channel of floats, linear levels with low < high: the codes of the
// samples (channelCode's, four at a time for float32), then their colours.
void Mapper::mapFloatRow(const void *samples, int count, quint32 *out) const
{
    const double low = m_low[0];
    const double high = m_high[0];
    const double scale = m_scale[0];
    if (m_type == KLNImageSource::Float32) {
        Kernels::linearChannelColours(static_cast<const float *>(samples), count, m_linear,
                                      m_codeColours, out);
        return;
    }
    const auto *values = static_cast<const uchar *>(samples);
    for (int i = 0; i < count; ++i) {
        double v;
        std::memcpy(&v, values + qsizetype(i) * 8, 8);
        // Inside the levels this is the arithmetic of displayCode() without gamma. NaN fails both
        // comparisons, so it goes to channelCode() with the values on or outside the levels and
        // gets its own colour there.
        out[i] = v > low && v < high ? m_colours[std::min(255, int((v - low) * scale + 0.5))]
                                     : colourOfCode(channelCode(v, 0));
    }
}

SourceRows::SourceRows(const KLNImageSource &source, const Mapper &mapper, Sampling sampling,
                       int cropWidth, int cropHeight, int frameWidth, int frameHeight,
                       int originX, int originY)
    : m_source(source)
    , m_mapper(mapper)
    , m_reduces(sampling != Sampling::Nearest && frameWidth > 0 && frameHeight > 0
                && (frameWidth < cropWidth || frameHeight < cropHeight))
    , m_maximum(sampling == Sampling::Maximum)
    , m_cropWidth(cropWidth)
    , m_cropHeight(cropHeight)
    , m_frameWidth(frameWidth)
    , m_frameHeight(frameHeight)
    , m_originX(originX)
    , m_originY(originY)
    , m_channels(mapper.channels())
    , m_sampleBytes(KLNImageSource::sampleSize(mapper.sampleType()))
{
    // The exact type is asked for because a subclass could deliver its rows in another way. When
    // every condition below holds, read() can point into the buffer instead of copying from it.
    if (typeid(source) == typeid(KLNImageBufferSource)) {
        const auto &buffer = static_cast<const KLNImageBufferSource &>(source);
        const auto *data = static_cast<const uchar *>(buffer.data());
        const qsizetype stride = buffer.bytesPerLine();
        // Each row's first sample aligned to the sample's size: the mapping
        // reads floats as floats.
        const bool aligned = quintptr(data) % quintptr(m_sampleBytes) == 0
            && stride % m_sampleBytes == 0;
        // A mapped file cut short since it was mapped is read through
        // readRow(), which reads only what the file still holds.
        if (data && aligned && buffer.byteOrder() == QSysInfo::ByteOrder
            && buffer.sampleType() == mapper.sampleType()
            && buffer.channelCount() == mapper.channels()
            && KLNImageSourceAccess::holdsWholeBuffer(buffer)) {
            m_buffer = data;
            m_bufferStride = stride;
        }
    }
    findPlanes(source);
    if (!m_reduces)
        return;
    // Only the reduction asks for rows ahead, so a mapped buffer is remembered just for that case;
    // m_mapped also tells reduceRow() whether to call adviseAhead().
    if (typeid(source) == typeid(KLNImageBufferSource)
        && static_cast<const KLNImageBufferSource &>(source).isMapped())
        m_mapped = static_cast<const KLNImageBufferSource *>(&source);
    // Crop columns on the picture, and the frame column whose block holds each.
    m_firstColumn = int(qBound(qint64(0), -qint64(originX), qint64(cropWidth)));
    // With an origin of -10, a crop 100 wide and a picture 50 wide, the crop columns on the
    // picture are 10 to 59, so the bounds are 10 and 60. A crop that misses the picture gives two
    // equal bounds. The sums are in 64 bits so that far origins don't overflow.
    m_endColumn = int(qBound(qint64(m_firstColumn), qint64(source.width()) - originX,
                             qint64(cropWidth)));
    if (m_endColumn > m_firstColumn) {
        m_firstFrame = frameColumnOf(m_firstColumn);
        m_endFrame = frameColumnOf(m_endColumn - 1) + 1;
    }
    // If only the height is reduced, the frame can be wider than the crop. The row then holds one
    // entry per crop column, and row() repeats entries as the frame's columns ask for them.
    const int frameColumns = qMin(frameWidth, cropWidth);
    m_reduced.resize(size_t(frameColumns));
    m_accumulated.resize(size_t(frameColumns) * size_t(m_channels));
    m_counts.resize(size_t(frameColumns) * size_t(m_channels));
    m_missing.resize(size_t(frameColumns));
}

// Returns either a pointer into the source's buffer or m_samples, which the next call overwrites.
// The row and columns must lie on the picture. m_ready is filled only on the second way, so
// callers look at it only when the status is RowPartial.
const uchar *SourceRows::read(qint64 pictureRow, const int *pictureColumns, int count,
                             KLNImageSource::RowStatus *status)
{
    const size_t pixelBytes = size_t(m_channels) * size_t(m_sampleBytes);
    // Columns that ascend without repeats are one run when last minus first is count - 1: 5, 6, 7
    // pass with a difference of 2, while 5, 7, 9 have 4 and must be gathered.
    if (m_buffer && count > 0 && pictureColumns[count - 1] - pictureColumns[0] == count - 1) {
        *status = KLNImageSource::RowReady;
        return m_buffer + pictureRow * m_bufferStride
            + qsizetype(pictureColumns[0]) * qsizetype(pixelBytes);
    }
    const size_t bytes = size_t(count) * pixelBytes;
    if (m_samples.size() < bytes)
        m_samples.resize(bytes);
    if (m_ready.size() < size_t(count))
        m_ready.resize(size_t(count));
    *status = m_source.readRow(int(pictureRow), pictureColumns, count, m_samples.data(),
                               m_ready.data());
    if (*status == KLNImageSource::RowPartial) {
        // The samples a source did not write are zeroed, so that nothing
        // unwritten is mapped.
        for (int i = 0; i < count; ++i)
            if (!m_ready[size_t(i)])
                std::memset(m_samples.data() + size_t(i) * pixelBytes, 0, pixelBytes);
    }
    return m_samples.data();
}

// Without a reduction each row is read and mapped on its own. With one, the crop row is turned
// into its frame row, whose colours are kept in m_reduced, so that asking again for the same block
// of rows costs no reading.
void SourceRows::row(int cropRow, const int *cropColumns, int count, quint32 *out)
{
    if (!m_reduces) {
        nearestRow(qint64(m_originY) + cropRow, cropColumns, count, out);
        return;
    }
    const int frameRow = m_frameHeight < m_cropHeight
        ? reducedPosition(cropRow, m_cropHeight, m_frameHeight)
        : cropRow;
    if (frameRow != m_reducedRow) {
        reduceRow(frameRow);
        m_reducedRow = frameRow;
    }
    // A frame asks with one array of columns throughout: their frame
    // columns are worked out once.
    if (cropColumns != m_askedColumns || count != m_askedCount) {
        // The array is recognised by its address and length, not its contents, so its columns must
        // stay the same for as long as it's passed in.
        m_askedFrameColumns.resize(size_t(qMax(count, 0)));
        for (int k = 0; k < count; ++k)
            m_askedFrameColumns[size_t(k)] = frameColumnOf(cropColumns[k]);
        m_askedColumns = cropColumns;
        m_askedCount = count;
    }
    for (int k = 0; k < count; ++k)
        out[k] = m_reduced[size_t(m_askedFrameColumns[size_t(k)])];
}

int SourceRows::frameColumnOf(int c) const
{
    return m_frameWidth < m_cropWidth ? reducedPosition(c, m_cropWidth, m_frameWidth) : c;
}

void SourceRows::prepareRun(int begin, int count)
{
    // When the crop's columns fit into one run, every row asks for the same one and the work is
    // done once. In a wider crop the runs take turns and are worked out again for each row.
    if (begin == m_readBegin && count == int(m_pictureColumns.size()))
        return;
    m_readBegin = begin;
    m_pictureColumns.resize(size_t(count));
    m_runFrameColumns.resize(size_t(count));
    // Walked along the blocks' boundaries: crop column c lies in block f
    // while reducedStart(f) <= c < reducedStart(f + 1), as frameColumnOf()
    // says, with one division per block instead of one per column.
    const bool reducesColumns = m_frameWidth < m_cropWidth;
    int f = frameColumnOf(begin);
    const auto nextStart = [&](int block) {
        // The last block has no successor to ask for its start, so it ends with the crop.
        return block + 1 < m_frameWidth ? reducedStart(block + 1, m_cropWidth, m_frameWidth)
                                        : m_cropWidth;
    };
    int next = reducesColumns ? nextStart(f) : 0;
    for (int k = 0; k < count; ++k) {
        const int c = begin + k;
        m_pictureColumns[size_t(k)] = int(qint64(m_originX) + c);
        if (!reducesColumns) {
            m_runFrameColumns[size_t(k)] = c;
            continue;
        }
        while (c >= next)
            next = nextStart(++f);
        m_runFrameColumns[size_t(k)] = f;
    }
}

// Planes are used all together or not at all: the first channel that can't be read in place ends
// the loop, and the incomplete lists are emptied below. nearestRow() is their only user;
// reductions read through read().
void SourceRows::findPlanes(const KLNImageSource &source)
{
    if (!m_mapper.isComposite() || typeid(source) != typeid(KLNImageChannelsSource))
        return;
    const QVector<KLNImageSource *> channels =
        static_cast<const KLNImageChannelsSource &>(source).channelSources();
    if (channels.size() != m_channels)
        return;
    for (const KLNImageSource *channel : channels) {
        if (!channel || typeid(*channel) != typeid(KLNImageBufferSource))
            break;
        const auto &buffer = static_cast<const KLNImageBufferSource &>(*channel);
        const auto *data = static_cast<const uchar *>(buffer.data());
        const qsizetype stride = buffer.bytesPerLine();
        // As for a buffer source read where it lies.
        if (!data || quintptr(data) % quintptr(m_sampleBytes) != 0 || stride % m_sampleBytes != 0
            || buffer.byteOrder() != QSysInfo::ByteOrder
            || buffer.sampleType() != m_mapper.sampleType() || buffer.channelCount() != 1
            || !KLNImageSourceAccess::holdsWholeBuffer(buffer))
            break;
        m_planes.push_back(data);
        m_planeStrides.push_back(stride);
    }
    if (int(m_planes.size()) != m_channels) {
        m_planes.clear();
        m_planeStrides.clear();
    }
}

void SourceRows::mapPlanes(qint64 pictureRow, const int *pictureColumns, int count,
                           quint32 *out)
{
    const uchar *rows[KLNImageSource::maxChannels];
    const bool run = pictureColumns[count - 1] - pictureColumns[0] == count - 1;
    // The room for all channels is made before the loop, because rows[] keeps pointers into
    // m_samples that growing it later would leave dangling. For 100 columns of 2-byte samples,
    // channel 2 starts at byte 400. count must be at least 1, which nearestRow() makes sure of.
    if (!run && m_samples.size() < size_t(count) * size_t(m_channels) * size_t(m_sampleBytes))
        m_samples.resize(size_t(count) * size_t(m_channels) * size_t(m_sampleBytes));
    for (int c = 0; c < m_channels; ++c) {
        const uchar *row = m_planes[size_t(c)] + pictureRow * m_planeStrides[size_t(c)];
        if (run) {
            rows[c] = row + qsizetype(pictureColumns[0]) * m_sampleBytes;
            continue;
        }
        // Each plane's samples of the columns, gathered plane by plane.
        uchar *gathered = m_samples.data() + size_t(c) * size_t(count) * size_t(m_sampleBytes);
        gatherSamples(gathered, row, pictureColumns, count, m_sampleBytes);
        rows[c] = gathered;
    }
    m_mapper.mapChannels(rows, m_sampleBytes, count, out);
}

void SourceRows::nearestRow(qint64 pictureRow, const int *cropColumns, int count, quint32 *out)
{
    if (pictureRow < 0 || pictureRow >= m_source.height()) {
        std::fill(out, out + count, backgroundColor);
        return;
    }
    // The columns on the picture are one run, as the columns ascend; the
    // pass asks with the same columns for every row, so the run and its
    // picture columns are worked out once.
    if (cropColumns != m_askedColumns || count != m_askedCount) {
        // With an origin of -2, a picture 3 wide and crop columns 0 to 4, the picture columns are
        // -2 to 2. The run is then [2, 5) with picture columns 0, 1 and 2, and the two pixels
        // before it become background.
        const qint64 width = m_source.width();
        int begin = 0;
        while (begin < count && qint64(m_originX) + cropColumns[begin] < 0)
            ++begin;
        int end = begin;
        m_pictureColumns.clear();
        while (end < count && qint64(m_originX) + cropColumns[end] < width)
            m_pictureColumns.push_back(int(qint64(m_originX) + cropColumns[end++]));
        m_askedColumns = cropColumns;
        m_askedCount = count;
        m_runBegin = begin;
        m_runEnd = end;
    }
    const int begin = m_runBegin;
    const int end = m_runEnd;
    std::fill(out, out + begin, backgroundColor);
    std::fill(out + end, out + count, backgroundColor);
    if (end == begin)
        return;
    if (!m_planes.empty()) {
        mapPlanes(pictureRow, m_pictureColumns.data(), end - begin, out + begin);
        return;
    }
    KLNImageSource::RowStatus status;
    const uchar *samples = read(pictureRow, m_pictureColumns.data(), end - begin, &status);
    if (status == KLNImageSource::RowNotReady) {
        std::fill(out + begin, out + end, placeholderColor);
        return;
    }
    m_mapper.mapRow(samples, end - begin, out + begin);
    // The pixels that weren't ready were mapped from zeros, so their colours are replaced here.
    // m_ready counts from the start of the run, not from the start of the row.
    if (status == KLNImageSource::RowPartial)
        for (int i = begin; i < end; ++i)
            if (!m_ready[size_t(i - begin)])
                out[i] = placeholderColor;
}

namespace {

// Adds the count pixels of samples (channels each, of type T, all ready) to
// the blocks of their frame columns: per channel the largest or the sum of
// those that are numbers, and their counts; reduceRow's loop over ready
// pixels for one type, with each block's run of pixels added in a register
// (in the same order, so the same sums).
template<typename T, bool maximum, bool grey>
void accumulateSamples(const uchar *samples, int count, int channels, const int *frameColumnOf,
                       double *accumulated, int *counts)
{
    // The most blocks of one width that float samples reduce at once.
    constexpr int maxBlocks = 256;
    // For grey the channel count becomes a constant known when compiling, which lets the index
    // sums below fold away.
    if (grey)
        channels = 1;
    // Each turn takes the pixels from k to end that share a frame column. Pixels of one block must
    // therefore lie side by side, as they do in the ascending columns of prepareRun().
    int k = 0;
    while (k < count) {
        const int column = frameColumnOf[k];
        int end = k + 1;
        while (end < count && frameColumnOf[end] == column)
            ++end;
        const size_t at = size_t(column) * size_t(channels);
        for (int c = 0; c < channels; ++c) {
            const auto sample = [&](int j) {
                T raw;
                std::memcpy(&raw,
                            samples + (size_t(j) * size_t(channels) + size_t(c)) * sizeof(T),
                            sizeof(T));
                return raw;
            };
            if constexpr (std::is_same<T, float>::value && grey) {
                // The blocks of the same width as this one that follow it
                // are reduced with it, a row of blocks at a time (a block
                // that goes on past the width is finished as another one).
                const int width = end - k;
                // Testing the first and last pixel of the next block is enough, since the columns
                // ascend. With blocks of 4 and 18 pixels left, four blocks are taken at once and
                // the last two pixels become a run of their own.
                int blocks = 1;
                while (blocks < maxBlocks && k + (blocks + 1) * width <= count
                       && frameColumnOf[k + blocks * width] == column + blocks
                       && frameColumnOf[k + (blocks + 1) * width - 1] == column + blocks)
                    ++blocks;
                // The samples are read as floats where they lie, so they must be aligned; the
                // constructor takes a buffer in place only if it is.
                const auto *values = reinterpret_cast<const float *>(samples) + k;
                if (maximum) {
                    // The largest of a block's numbers as a float is the
                    // largest as a double: the conversion keeps their order.
                    float best[maxBlocks];
                    int numbers[maxBlocks];
                    Kernels::largestInBlocks(values, blocks, width, best, numbers);
                    for (int b = 0; b < blocks; ++b) {
                        // A block of nothing but NaN has no largest number, so its entry in best
                        // is left alone and its count doesn't grow.
                        if (numbers[b] > 0)
                            accumulated[at + size_t(b)] =
                                std::max(accumulated[at + size_t(b)], double(best[b]));
                        counts[at + size_t(b)] += numbers[b];
                    }
                } else {
                    // Each block's sum goes on in the order of its samples.
                    Kernels::addNumbersInBlocks(values, blocks, width, accumulated + at,
                                                counts + at);
                }
                // Moves past all the blocks just added, so that the outer loop goes on behind
                // them. There is only one channel on this way, so no other channel misses its
                // turn.
                end = k + blocks * width;
                continue;
            }
            if (std::is_integral<T>::value && sizeof(T) <= 2) {
                // 8- and 16-bit samples are whole numbers far below 2^53, so
                // their sums in double are exact in any grouping, and the
                // largest is the largest raw value.
                if (maximum) {
                    T best = sample(k);
                    for (int j = k + 1; j < end; ++j)
                        best = std::max(best, sample(j));
                    accumulated[at + size_t(c)] =
                        std::max(accumulated[at + size_t(c)], double(best));
                } else {
                    // 64 bits can't overflow here: even 2^31 samples of 16 bits add up to less
                    // than 2^47.
                    qint64 sum = 0;
                    for (int j = k; j < end; ++j)
                        sum += sample(j);
                    accumulated[at + size_t(c)] += double(sum);
                }
                counts[at + size_t(c)] += end - k;
                continue;
            }
            // 32-bit integers, doubles and floats of several channels come this way. The sum goes
            // on from the value the block already has, so adding a row in several runs gives the
            // same result as adding it in one.
            double sum = accumulated[at + size_t(c)];
            int n = counts[at + size_t(c)];
            for (int j = k; j < end; ++j) {
                const double v = double(sample(j));
                // A NaN is neither added nor counted, so the mean is later taken over the numbers
                // alone.
                if (std::is_floating_point<T>::value && std::isnan(v))
                    continue;
                sum = maximum ? std::max(sum, v) : sum + v;
                ++n;
            }
            accumulated[at + size_t(c)] = sum;
            counts[at + size_t(c)] = n;
        }
        k = end;
    }
}

// Turns the choice of maximum or mean and of one or more channels into template arguments once per
// run, so that the inner loops don't test them for each sample.
template<typename T>
void accumulateTyped(bool maximum, const uchar *samples, int count, int channels,
                     const int *frameColumnOf, double *accumulated, int *counts)
{
    if (maximum && channels == 1)
        accumulateSamples<T, true, true>(samples, count, 1, frameColumnOf, accumulated, counts);
    else if (maximum)
        accumulateSamples<T, true, false>(samples, count, channels, frameColumnOf, accumulated,
                                          counts);
    else if (channels == 1)
        accumulateSamples<T, false, true>(samples, count, 1, frameColumnOf, accumulated, counts);
    else
        accumulateSamples<T, false, false>(samples, count, channels, frameColumnOf, accumulated,
                                           counts);
}

} // namespace

void SourceRows::accumulateRow(const uchar *samples, int columns, const int *frameColumnOf)
{
    double *accumulated = m_accumulated.data();
    int *counts = m_counts.data();
    // The argument of add only carries a type; its value is never read. All the pixels passed in
    // must be ready, since m_ready isn't looked at here.
    const auto add = [&](auto sample) {
        accumulateTyped<decltype(sample)>(m_maximum, samples, columns, m_channels, frameColumnOf,
                                          accumulated, counts);
    };
    switch (m_mapper.sampleType()) {
    case KLNImageSource::UInt8:
        add(quint8());
        break;
    case KLNImageSource::Int8:
        add(qint8());
        break;
    case KLNImageSource::UInt16:
        add(quint16());
        break;
    case KLNImageSource::Int16:
        add(qint16());
        break;
    case KLNImageSource::UInt32:
        add(quint32());
        break;
    case KLNImageSource::Int32:
        add(qint32());
        break;
    case KLNImageSource::Float32:
        add(float());
        break;
    case KLNImageSource::Float64:
        add(double());
        break;
    }
}

void SourceRows::adviseAhead(qint64 firstRow, qint64 endRow)
{
    // The block's rows are read through; the kernel is asked for the next
    // few megabytes of rows while they are, so that reading goes on at the
    // disk's pace instead of one page per sample.
    const qint64 windowBytes = qint64(16) << 20;
    // At least 1, so that the division below can't be by zero.
    const qint64 rowBytes = qMax(qint64(1), qint64(m_mapped->bytesPerLine()));
    const qint64 window = qMax(endRow - firstRow, windowBytes / rowBytes);
    // Asking again only when less than half a window is left keeps the calls few. With rows of
    // 4096 bytes the window is 4096 rows: after advice up to row 4096, a block ending at row 2048
    // returns here, and one ending at 2049 asks for rows 4096 to 8191.
    if (endRow <= m_advisedThrough - window / 2)
        return;
    const qint64 from = qMax(firstRow, m_advisedThrough);
    const qint64 to = qMin(qint64(m_source.height()), qMax(from, firstRow) + window);
    if (from < to)
        KLNImageSourceAccess::willNeedRows(*m_mapped, int(from), int(to),
                                           m_originX + m_firstColumn, m_originX + m_endColumn);
    // The mark never goes back, so rows above it aren't asked for a second time.
    m_advisedThrough = qMax(m_advisedThrough, to);
}

// Fills m_reduced with the colours of one frame row in three stages: gather sums and counts per
// block, turn them into values, and map those to colours. Averaging comes before mapping, so
// levels and gamma act on the mean of the samples and not on their colours.
void SourceRows::reduceRow(int frameRow)
{
    const int frameColumns = int(m_reduced.size());
    const int channels = m_channels;
    // The crop rows of the block, on the picture.
    int firstRow = frameRow;
    int endRow = frameRow + 1;
    if (m_frameHeight < m_cropHeight) {
        firstRow = reducedStart(frameRow, m_cropHeight, m_frameHeight);
        endRow = frameRow + 1 < m_frameHeight
            ? reducedStart(frameRow + 1, m_cropHeight, m_frameHeight)
            : m_cropHeight;
    }
    const qint64 height = m_source.height();
    // With an origin of -5 on a tall picture, the block of rows 4 to 7 is cut to 5 to 7. The block
    // 0 to 3 becomes the empty range [4, 4), which the loops below turn into background.
    firstRow = int(qBound(qint64(firstRow), -qint64(m_originY), qint64(endRow)));
    endRow = int(qBound(qint64(firstRow), height - m_originY, qint64(endRow)));

    const int columns = m_endColumn - m_firstColumn;
    // Frame columns whose blocks hold picture columns; the others are white.
    const int firstFrame = columns > 0 ? m_firstFrame : 0;
    const int endFrame = columns > 0 ? m_endFrame : 0;
    // Values recorded earlier only need mapping again, so no sample is read. The shifts lead from
    // this frame's blocks to their place among the recorded ones.
    if (m_blocks && !m_recordsBlocks) {
        for (int i = 0; i < frameColumns; ++i)
            m_reduced[size_t(i)] = i < firstFrame || i >= endFrame || endRow <= firstRow
                ? backgroundColor
                : m_mapper.mapPixel(m_blocks->at(i + m_blockShiftX, frameRow + m_blockShiftY));
        return;
    }

    // Minus infinity gives way to the first number of a block. A block without numbers is told by
    // its count of 0, not by this start value.
    const double start = m_maximum ? -std::numeric_limits<double>::infinity() : 0.0;
    std::fill(m_accumulated.begin(), m_accumulated.end(), start);
    std::fill(m_counts.begin(), m_counts.end(), 0);
    std::fill(m_missing.begin(), m_missing.end(), uchar(0));
    if (m_mapped && columns > 0)
        adviseAhead(qint64(m_originY) + firstRow, qint64(m_originY) + endRow);
    // Row by row, each in runs of at most readColumns columns: every block
    // adds its samples in the order of a whole row's, so the sums are the
    // same whatever the runs.
    for (int r = firstRow; r < endRow && columns > 0; ++r) {
        const qint64 pictureRow = qint64(m_originY) + r;
        for (int run = m_firstColumn; run < m_endColumn;) {
            const int count = qMin(readColumns, m_endColumn - run);
            prepareRun(run, count);
            run += count;
            const int *runFrames = m_runFrameColumns.data();
            KLNImageSource::RowStatus status;
            const uchar *samples = read(pictureRow, m_pictureColumns.data(), count, &status);
            // Only runs that are ready as a whole may take the fast way. The loop below looks at
            // each pixel and adds by the same rules.
            if (status == KLNImageSource::RowReady) {
                accumulateRow(samples, count, runFrames);
                continue;
            }
            for (int k = 0; k < count; ++k) {
                const size_t i = size_t(runFrames[k]);
                if (status == KLNImageSource::RowNotReady
                    || (status == KLNImageSource::RowPartial && !m_ready[size_t(k)])) {
                    // One pixel that isn't ready marks its whole block, which then shows the
                    // placeholder instead of a value worked out from some of its samples.
                    m_missing[i] = 1;
                    continue;
                }
                for (int c = 0; c < channels; ++c) {
                    const double v = sampleValue(samples, m_mapper.sampleType(),
                                                 qsizetype(k) * channels + c);
                    if (std::isnan(v))
                        continue;
                    double &sum = m_accumulated[i * size_t(channels) + size_t(c)];
                    sum = m_maximum ? std::max(sum, v) : sum + v;
                    ++m_counts[i * size_t(channels) + size_t(c)];
                }
            }
        }
    }

    // Block values are recorded by one reduction of the row.
    KLNImageReduced::BlockValues *const record =
        m_blocks && endRow > firstRow && endFrame > firstFrame && m_blocks->claimRow(frameRow)
        ? m_blocks
        : nullptr;
    double values[KLNImageSource::maxChannels];
    for (int i = 0; i < frameColumns; ++i) {
        if (i < firstFrame || i >= endFrame || endRow <= firstRow) {
            m_reduced[size_t(i)] = backgroundColor;
            continue;
        }
        // Nothing is recorded for such a block, and the recorded values are marked incomplete, so
        // that their user can tell a gap from a value.
        if (m_missing[size_t(i)]) {
            m_reduced[size_t(i)] = placeholderColor;
            if (m_blocks)
                m_blocks->markIncomplete();
            continue;
        }
        for (int c = 0; c < channels; ++c) {
            const size_t at = size_t(i) * size_t(channels) + size_t(c);
            const int n = m_counts[at];
            // A block of 2, NaN and 4 has the sum 6 and the count 2, so its mean is 3 and its
            // maximum 4. A block without numbers becomes NaN and gets the NaN colour, and the
            // division by zero is avoided.
            values[c] = n == 0 ? std::numeric_limits<double>::quiet_NaN()
                : m_maximum    ? m_accumulated[at]
                               : m_accumulated[at] / n;
        }
        // The values are stored before they're mapped, so they can be shown later with other
        // levels or colours.
        if (record)
            std::copy(values, values + channels, record->at(i, frameRow));
        m_reduced[size_t(i)] = m_mapper.mapPixel(values);
    }
    // The row is finished only after its last column has been written. claimRow() decided above
    // whether this reduction is the one to record it.
    if (record)
        record->finishRow(frameRow);
}

// Must be called before the rows it's meant for: a frame row already in m_reduced isn't thrown
// away. Only a plain pointer is kept, so the owner of use.values has to keep them alive while rows
// are asked for. Without a reduction there are no blocks, and the pointer stays null.
void SourceRows::useBlocks(const KLNImageReduced::BlockUse &use)
{
    m_blocks = m_reduces ? use.values.get() : nullptr;
    m_recordsBlocks = use.record;
    m_blockShiftX = use.shiftX;
    m_blockShiftY = use.shiftY;
}

} // namespace KLNImageDisplay
