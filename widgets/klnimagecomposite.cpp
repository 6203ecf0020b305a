// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagecomposite_p.h"

#include <algorithm>
#include <cstring>

#include "klnimagesimd_p.h"

namespace KLNImageDisplay {

namespace {

// Three lanes of 21 bits take 63 of a quint64's 64 bits. The largest contribution, 255 * 255 =
// 65025, needs 16 bits, so a lane holds it with room to spare.
constexpr int laneBits = 21;
constexpr quint64 laneMask = (quint64(1) << laneBits) - 1;
// Pixels mapped at once, so that each channel's table stays at hand while
// it goes through them, with no memory beyond the stack.
constexpr int chunkPixels = 256;

// min(255, (sum + 127) / 255), worked as (x + 1 + (x >> 8)) >> 8 with x =
// min(sum, 65025) + 127, which is that division for every x below 65535.
inline quint32 componentOf(quint32 sum)
{
    // The clamp comes before the rounding term so that x stays at most 65152, inside the range
    // where the shift form equals the division. A sum of 65025 gives (65152 + 1 + 254) >> 8 = 255;
    // 127 gives 0 and 128 gives 1.
    const quint32 x = std::min(sum, quint32(255 * 255)) + 127;
    return (x + 1 + (x >> 8)) >> 8;
}

// The arguments must be non-negative and below 2^21, since nothing masks them here: a larger one
// would spill into the next lane. The callers pass products of two values up to 255.
quint64 packed(int red, int green, int blue)
{
    // The casts come before the shifts because red moves up by 42 bits, more than an int can hold.
    return quint64(blue) | (quint64(green) << laneBits) | (quint64(red) << (2 * laneBits));
}

} // namespace

// Replaces the whole state of the mapper, so it must run before the mapping methods and again
// after a change of settings, sample type or channel count. Levels, gamma and colours are worked
// out here once, so the mapping methods need no Settings. settings.looks is read at indices 0 to
// channels - 1.
void CompositeMapper::prepare(const Settings &settings, KLNImageSource::SampleType type,
                              int channels)
{
    m_type = type;
    m_channels = channels;
    m_shown.clear();
    for (int c = 0; c < channels; ++c) {
        const ChannelLook &look = settings.looks[c];
        if (!look.visible)
            continue;
        Channel channel;
        // Hidden channels are left out of m_shown, so a channel's position there can differ from
        // its number in the source. The index keeps that number, by which the mapping methods find
        // the samples.
        channel.index = c;
        levelsFor(settings, c, type, &channel.low, &channel.high);
        // Equal levels would divide by zero, so they get a scale of 0. Otherwise the scale
        // stretches the levels over 255: levels of 0 and 510 give 0.5.
        channel.scale = channel.high != channel.low ? 255.0 / (channel.high - channel.low) : 0.0;
        // A channel's own gamma counts when it is finite and above 0; zero, negative, infinite or
        // NaN values fall back to the gamma of the settings.
        channel.gamma = std::isfinite(look.gamma) && look.gamma > 0.0 ? look.gamma : settings.gamma;
        const quint32 *map = look.hasColorMap ? builtInColorMap(look.colorMap) : nullptr;
        const QColor colour = look.color.isValid() ? look.color : defaultChannelColor(c);
        // Set even where builtInColorMap() returned null: such a channel takes the grey ramp built
        // below and still goes through its contribution table.
        channel.mapped = look.hasColorMap;
        channel.red = colour.red();
        channel.green = colour.green();
        channel.blue = colour.blue();
        // A map's components are multiplied by 255 to put them on the same scale as display value
        // times colour: a map red of 200 becomes 51000, which componentOf() turns back into 200.
        // The table is filled for coloured channels too, because mapPixel() reads it for both
        // kinds.
        for (int d = 0; d < 256; ++d) {
            if (look.hasColorMap && map)
                channel.contribution[size_t(d)] =
                    packed(255 * qRed(map[d]), 255 * qGreen(map[d]), 255 * qBlue(map[d]));
            else if (look.hasColorMap)
                channel.contribution[size_t(d)] = packed(255 * d, 255 * d, 255 * d);
            else
                channel.contribution[size_t(d)] =
                    packed(d * colour.red(), d * colour.green(), d * colour.blue());
        }
        // For the tabled types displayCode() is worked out ahead for the raw values, so that
        // mapping a sample is one lookup. Other types leave both tables empty, which is how
        // channelValues() tells them apart.
        if (isTabled(type)) {
            int first = 0;
            int last = 0;
            int mask = 0;
            tabledRange(type, &first, &last, &mask);
            // This is the same condition as m_marks, which is not set for these settings until
            // after the loop.
            const bool marks =
                settings.under.isValid() || settings.over.isValid() || settings.nan.isValid();
            channel.values.resize(size_t(mask) + 1);
            if (marks)
                channel.codes.resize(size_t(mask) + 1);
            const auto code = [&channel](int v) {
                return displayCode(double(v), channel.low, channel.high, channel.scale,
                                   channel.gamma);
            };
            // The callback gets runs of raw values that share one code, with both ends included,
            // and writes that code to the tables for the whole run.
            fillRuns(first, last, code(first), code(last), code,
                     [&](int from, int to, int value) {
                         for (int v = from; v <= to; ++v) {
                             // The mask turns a negative value into the index of its unsigned bit
                             // pattern, which is what channelValues() looks up: with a mask of
                             // 255, -1 goes to entry 255. The low byte of the code is the display
                             // value; the flags above it are kept in codes.
                             channel.values[size_t(v & mask)] = uchar(value & 0xff);
                             if (marks)
                                 channel.codes[size_t(v & mask)] = quint16(value);
                         }
                     });
        }
        m_shown.push_back(std::move(channel));
    }
    m_hasUnder = settings.under.isValid();
    m_hasOver = settings.over.isValid();
    m_hasNan = settings.nan.isValid();
    // When this is false, mapChannels() passes no codes array, and channelValues() can take its
    // shorter path for tabled types.
    m_marks = m_hasUnder || m_hasOver || m_hasNan;
    m_underColour = m_hasUnder ? overWhite(settings.under.rgba()) : 0;
    m_overColour = m_hasOver ? overWhite(settings.over.rgba()) : 0;
    m_nanColour = m_hasNan ? overWhite(settings.nan.rgba()) : 0;
}

// The order of the tests is the precedence of the markers. A flag whose colour is not set falls
// through to the next test: a pixel both over and under in different channels takes the under
// colour if no over colour is set. mapChannels() repeats this order in its own loop, so the two
// must change together.
quint32 CompositeMapper::colourOf(const quint32 *sums, int codes) const
{
    if ((codes & nanDisplayCode) && m_hasNan)
        return m_nanColour;
    if ((codes & overDisplayBit) && m_hasOver)
        return m_overColour;
    if ((codes & underDisplayBit) && m_hasUnder)
        return m_underColour;
    return qRgb(int(componentOf(sums[0])), int(componentOf(sums[1])), int(componentOf(sums[2])));
}

// Works in one of three ways: by the values table when no codes are wanted, by the codes table
// when they are, or by displayCode() per sample for types without tables. It adds to codes and
// sums rather than setting them, so the caller must clear both first. A coloured channel leaves
// sums untouched; combine() weighs its values later.
void CompositeMapper::channelValues(const Channel &channel, const uchar *first, qsizetype step,
                                    int count, uchar *values, int *codes,
                                    quint32 *const *sums) const
{
    const int size = KLNImageSource::sampleSize(m_type);
    // Reads the sample's bits as an unsigned table index. It is called only where a codes table
    // exists, so the size is 1 or 2. The copy by memcpy allows for samples that are not aligned
    // for a quint16.
    const auto raw = [&](int i) -> int {
        if (size == 1)
            return first[i * step];
        quint16 v;
        std::memcpy(&v, first + i * step, 2);
        return v;
    };
    // A mapped channel adds its contributions as it goes; a NaN adds none.
    const auto add = [&](int i, int code) {
        if (channel.mapped && !(code & nanDisplayCode)) {
            // The lanes are taken apart before adding, so the running totals are full 32-bit
            // numbers and not bound by the 21 bits of a lane.
            const quint64 c = channel.contribution[size_t(code & 0xff)];
            sums[0][i] += quint32((c >> (2 * laneBits)) & laneMask);
            sums[1][i] += quint32((c >> laneBits) & laneMask);
            sums[2][i] += quint32(c & laneMask);
        }
    };
    if (!channel.values.empty() && !codes) {
        const uchar *table = channel.values.data();
        if (size == 1) {
            for (int i = 0; i < count; ++i)
                values[i] = table[first[i * step]];
        } else {
            for (int i = 0; i < count; ++i) {
                quint16 v;
                std::memcpy(&v, first + i * step, 2);
                values[i] = table[v];
            }
        }
        // The contributions are added in a second pass, from the display values just written,
        // which keeps the lookup loops above free of the test for a mapped channel.
        if (channel.mapped)
            for (int i = 0; i < count; ++i)
                add(i, values[i]);
        return;
    }
    for (int i = 0; i < count; ++i) {
        // The codes table is filled only when a marker is set. Without it the sample is converted
        // to a double and put through displayCode(), the same function that filled the tables.
        const int code = !channel.codes.empty()
            ? channel.codes[size_t(raw(i))]
            : displayCode(sampleValue(first + i * step, m_type, 0), channel.low, channel.high,
                          channel.scale, channel.gamma);
        // Or-ing keeps the flags of the channels handled before, so one out-of-range or NaN
        // channel is enough to mark the pixel. The low bytes mix as well and mean nothing
        // afterwards; just the flags are tested.
        if (codes)
            codes[i] |= code;
        // A NaN's display code holds 0 as its value, which adds nothing.
        values[i] = uchar(code & 0xff);
        add(i, code);
    }
}

namespace {

#if KLNIMAGE_HAVE_SSE2
// combine() sixteen pixels a step, for processors with AVX2: the pixels of
// count from the first that are a whole number of steps. The same
// arithmetic as combine()'s, so the same pixels.
// componentOf() of eight sums.
__attribute__((target("avx2"))) inline __m256i componentsAvx2(__m256i s)
{
    s = _mm256_min_epu32(s, _mm256_set1_epi32(255 * 255));
    // x + 1 with x = s + 127, and x >> 8.
    const __m256i x = _mm256_add_epi32(s, _mm256_set1_epi32(128));
    return _mm256_srli_epi32(
        _mm256_add_epi32(x, _mm256_srli_epi32(_mm256_sub_epi32(x, _mm256_set1_epi32(1)), 8)), 8);
}

__attribute__((target("avx2"))) inline __m256i pixelsAvx2(__m256i r, __m256i g, __m256i b)
{
    // Builds 0xAARRGGBB pixels. The components are at most 255 after componentsAvx2(), so the
    // shifted parts do not overlap.
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_set1_epi32(int(0xff000000u)), _mm256_slli_epi32(componentsAvx2(r), 16)),
        _mm256_or_si256(_mm256_slli_epi32(componentsAvx2(g), 8), componentsAvx2(b)));
}

// Eight sums of base[k] from pixel i on, in the order of the 128-bit lanes:
// pixels i + at * 4 to i + at * 4 + 3 low, and 8 on from those high.
__attribute__((target("avx2"))) inline __m256i laneSumsAvx2(const quint32 *const *base, int k,
                                                            int i, int at)
{
    // A null base means that no channel has a colour map, so the sums start from 0.
    if (!base)
        return _mm256_setzero_si256();
    const auto *sums = reinterpret_cast<const __m128i *>(base[k] + i);
    // With i = 0 and at = 1 this loads sums 4 to 7 into the low lane and 12 to 15 into the high
    // one, the order in which the unpacked products arrive.
    return _mm256_set_m128i(_mm_loadu_si128(sums + 2 + at), _mm_loadu_si128(sums + at));
}

// Returns how many pixels it wrote, a multiple of 16, and leaves the rest to combine(): a count of
// 40 gives 32. It may run only after a check that the processor has AVX2.
__attribute__((target("avx2"))) int combineAvx2(const uchar *const *values, const int *colours,
                                                int colouredCount, const quint32 *const *base,
                                                int count, quint32 *out)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i pairColours[3 * (KLNImageSource::maxChannels / 2)];
    const int pairs = (colouredCount + 1) / 2;
    for (int p = 0; p < pairs; ++p)
        for (int k = 0; k < 3; ++k) {
            const int second = 2 * p + 1 < colouredCount ? colours[3 * (2 * p + 1) + k] : 0;
            // The first channel's component sits in the low 16 bits and the second's in the high
            // ones, matching the order in which the display values are interleaved below. With
            // values 100 and 50 and components 255 and 128, one madd lane gives 25500 + 6400 =
            // 31900.
            pairColours[3 * p + k] =
                _mm256_set1_epi32(int(quint32(colours[3 * 2 * p + k]) | (quint32(second) << 16)));
        }
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        // Each 128-bit lane works on its own: the low halves hold pixels 0
        // to 3 and 8 to 11, the high ones 4 to 7 and 12 to 15.
        __m256i red0 = laneSumsAvx2(base, 0, i, 0), red1 = laneSumsAvx2(base, 0, i, 1);
        __m256i green0 = laneSumsAvx2(base, 1, i, 0), green1 = laneSumsAvx2(base, 1, i, 1);
        __m256i blue0 = laneSumsAvx2(base, 2, i, 0), blue1 = laneSumsAvx2(base, 2, i, 1);
        for (int p = 0; p < pairs; ++p) {
            // Widening puts pixels 0 to 7 in the low lane and 8 to 15 in the high one. The unpacks
            // then work within each lane, which leads to the split order noted above.
            const __m256i first = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(values[2 * p] + i)));
            const __m256i second = 2 * p + 1 < colouredCount
                ? _mm256_cvtepu8_epi16(
                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(values[2 * p + 1] + i)))
                : zero;
            const __m256i low = _mm256_unpacklo_epi16(first, second);
            const __m256i high = _mm256_unpackhi_epi16(first, second);
            const __m256i *c = pairColours + 3 * p;
            red0 = _mm256_add_epi32(red0, _mm256_madd_epi16(low, c[0]));
            red1 = _mm256_add_epi32(red1, _mm256_madd_epi16(high, c[0]));
            green0 = _mm256_add_epi32(green0, _mm256_madd_epi16(low, c[1]));
            green1 = _mm256_add_epi32(green1, _mm256_madd_epi16(high, c[1]));
            blue0 = _mm256_add_epi32(blue0, _mm256_madd_epi16(low, c[2]));
            blue1 = _mm256_add_epi32(blue1, _mm256_madd_epi16(high, c[2]));
        }
        const __m256i first = pixelsAvx2(red0, green0, blue0);  // 0-3, 8-11
        const __m256i second = pixelsAvx2(red1, green1, blue1); // 4-7, 12-15
        // Restores the pixel order: 0x20 joins the two low lanes into pixels 0 to 7, and 0x31 the
        // two high ones into 8 to 15.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 8),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    return i;
}
#endif

// The opaque pixels of count pixels: for each, the sums of the coloured
// channels' display values (values[j], j < colouredCount) times their
// colour's components (colours[3 j + k]), added to base's sums (three
// arrays, red, green, blue, or null for none), turned into components by
// componentOf().
void combine(const uchar *const *values, const int *colours, int colouredCount,
             const quint32 *const *base, int count, quint32 *out)
{
    // One index runs through the loops, each going on where the one before stopped. With AVX2 and
    // a count of 31, the first does 16 pixels, the SSE2 loop 8 more and the scalar loop the last
    // 7.
    int i = 0;
#if KLNIMAGE_HAVE_SSE2
    if (KLNImageSimd::Sse2::hasAvx2())
        i = combineAvx2(values, colours, colouredCount, base, count, out);
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi32(255 * 255);
    const __m128i half = _mm_set1_epi32(128);
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    // componentOf() of four sums, which lie below 2^31 (the signed
    // comparison holds).
    const auto components = [&](__m128i s) {
        // SSE2 has no 32-bit minimum, so the comparison's mask picks between the sum and the
        // limit.
        const __m128i over = _mm_cmpgt_epi32(s, top);
        s = _mm_or_si128(_mm_andnot_si128(over, s), _mm_and_si128(over, top));
        // x + 1 with x = s + 127, and x >> 8.
        const __m128i x = _mm_add_epi32(s, half);
        return _mm_srli_epi32(
            _mm_add_epi32(x, _mm_srli_epi32(_mm_sub_epi32(x, _mm_set1_epi32(1)), 8)), 8);
    };
    // The colours of channels j and j + 1 side by side, per component, for
    // _mm_madd_epi16: d_j * C_j + d_j+1 * C_j+1 of four pixels at once (a
    // last channel of an odd count pairs with a colour of 0).
    __m128i pairColours[3 * (KLNImageSource::maxChannels / 2)];
    const int pairs = (colouredCount + 1) / 2;
    for (int p = 0; p < pairs; ++p)
        for (int k = 0; k < 3; ++k) {
            const int second = 2 * p + 1 < colouredCount ? colours[3 * (2 * p + 1) + k] : 0;
            pairColours[3 * p + k] =
                _mm_set1_epi32(int(quint32(colours[3 * 2 * p + k]) | (quint32(second) << 16)));
        }
    for (; i + 8 <= count; i += 8) {
        const auto load = [&](int k, int at) {
            return base ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(base[k] + i + at))
                        : zero;
        };
        __m128i red0 = load(0, 0), red1 = load(0, 4);
        __m128i green0 = load(1, 0), green1 = load(1, 4);
        __m128i blue0 = load(2, 0), blue1 = load(2, 4);
        for (int p = 0; p < pairs; ++p) {
            // Loads exactly eight bytes, in keeping with the step of eight pixels, so the read
            // stays within the count values of the row.
            const __m128i first = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(values[2 * p] + i)), zero);
            const __m128i second = 2 * p + 1 < colouredCount
                ? _mm_unpacklo_epi8(
                      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(values[2 * p + 1] + i)),
                      zero)
                : zero;
            // Display values are at most 255 and components at most 255:
            // each product and the pair's sum fit the 32-bit lanes.
            const __m128i low = _mm_unpacklo_epi16(first, second);
            const __m128i high = _mm_unpackhi_epi16(first, second);
            const __m128i *c = pairColours + 3 * p;
            red0 = _mm_add_epi32(red0, _mm_madd_epi16(low, c[0]));
            red1 = _mm_add_epi32(red1, _mm_madd_epi16(high, c[0]));
            green0 = _mm_add_epi32(green0, _mm_madd_epi16(low, c[1]));
            green1 = _mm_add_epi32(green1, _mm_madd_epi16(high, c[1]));
            blue0 = _mm_add_epi32(blue0, _mm_madd_epi16(low, c[2]));
            blue1 = _mm_add_epi32(blue1, _mm_madd_epi16(high, c[2]));
        }
        const auto pixels = [&](__m128i r, __m128i g, __m128i b) {
            return _mm_or_si128(_mm_or_si128(opaque, _mm_slli_epi32(components(r), 16)),
                                _mm_or_si128(_mm_slli_epi32(components(g), 8), components(b)));
        };
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), pixels(red0, green0, blue0));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 4), pixels(red1, green1, blue1));
    }
#endif
    // Handles the tail, or the whole row in builds without SSE2. It must give the same pixels as
    // the vector loops, or colours would depend on a pixel's place in the row.
    for (; i < count; ++i) {
        quint32 sums[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            if (base)
                sums[k] = base[k][i];
            for (int j = 0; j < colouredCount; ++j)
                sums[k] += quint32(values[j][i] * colours[3 * j + k]);
        }
        out[i] = 0xff000000u | (componentOf(sums[0]) << 16) | (componentOf(sums[1]) << 8)
            | componentOf(sums[2]);
    }
}

} // namespace

// Turns interleaved samples into the row form of mapChannels(). Three channels of two bytes start
// at offsets 0, 2 and 4, with a step of 6. Hidden channels get a pointer too, because rows is
// indexed by the source's channel number.
void CompositeMapper::mapRow(const void *samples, int count, quint32 *out) const
{
    const auto *bytes = static_cast<const uchar *>(samples);
    const int size = KLNImageSource::sampleSize(m_type);
    const uchar *rows[KLNImageSource::maxChannels];
    for (int c = 0; c < m_channels; ++c)
        rows[c] = bytes + qsizetype(c) * size;
    mapChannels(rows, qsizetype(m_channels) * size, count, out);
}

// The columns are not checked, so they must lie within the row, and out needs room for count *
// size bytes that do not overlap it. A size other than 1, 2 or 4 is copied as 8 bytes.
void gatherSamples(uchar *out, const uchar *row, const int *columns, int count, int size)
{
    // The argument serves only for its type: it makes the size a compile-time constant in each
    // memcpy.
    const auto gather = [&](auto sample) {
        constexpr size_t bytes = sizeof(sample);
        for (int i = 0; i < count; ++i)
            std::memcpy(out + size_t(i) * bytes, row + size_t(columns[i]) * bytes, bytes);
    };
    switch (size) {
    case 1:
        for (int i = 0; i < count; ++i)
            out[i] = row[columns[i]];
        break;
    case 2:
        gather(quint16());
        break;
    case 4:
        gather(quint32());
        break;
    default:
        gather(quint64());
        break;
    }
}

// Works chunk by chunk: channelValues() fills the display values of the coloured channels and sums
// the mapped ones, combine() turns both into opaque pixels, and the markers are painted over last.
// The colours and row pointers are set up once, since they are the same for each chunk.
void CompositeMapper::mapChannels(const uchar *const *rows, qsizetype step, int count,
                                  quint32 *out) const
{
    // The display values of each coloured channel, and the sums of the
    // channels with colour maps.
    uchar values[KLNImageSource::maxChannels][chunkPixels];
    const uchar *valueRows[KLNImageSource::maxChannels];
    int colours[3 * KLNImageSource::maxChannels];
    uchar mappedValues[chunkPixels];
    quint32 red[chunkPixels];
    quint32 green[chunkPixels];
    quint32 blue[chunkPixels];
    quint32 *const sums[3] = {red, green, blue};
    int codes[chunkPixels];
    int coloured = 0;
    for (const Channel &channel : m_shown) {
        if (channel.mapped)
            continue;
        // Coloured channels take consecutive slots in m_shown's order, skipping mapped ones. The
        // counter j below walks in the same order, so that values and colours stay matched.
        valueRows[coloured] = values[coloured];
        colours[3 * coloured] = channel.red;
        colours[3 * coloured + 1] = channel.green;
        colours[3 * coloured + 2] = channel.blue;
        ++coloured;
    }
    const bool anyMapped = coloured < int(m_shown.size());
    for (int from = 0; from < count; from += chunkPixels) {
        // The last chunk may be shorter: 600 pixels go as 256, 256 and 88.
        const int n = std::min(chunkPixels, count - from);
        if (anyMapped)
            for (quint32 *sum : sums)
                std::fill(sum, sum + n, quint32(0));
        if (m_marks)
            std::fill(codes, codes + n, 0);
        int j = 0;
        for (const Channel &channel : m_shown) {
            const uchar *first = rows[channel.index] + qsizetype(from) * step;
            // Mapped channels can share one scratch row, as their contributions are already in
            // sums when the call returns and combine() does not read their values.
            channelValues(channel, first, step, n, channel.mapped ? mappedValues : values[j++],
                          m_marks ? codes : nullptr, sums);
        }
        // Runs even when no channel is coloured: the pixels then come from the mapped sums alone,
        // or are opaque black when nothing is shown.
        combine(valueRows, colours, coloured, anyMapped ? sums : nullptr, n, out + from);
        if (!m_marks)
            continue;
        // Marked pixels take their marker's colour, as colourOf() says;
        // the others keep the sum's.
        for (int i = 0; i < n; ++i) {
            const int code = codes[i];
            if ((code & nanDisplayCode) && m_hasNan)
                out[from + i] = m_nanColour;
            else if ((code & overDisplayBit) && m_hasOver)
                out[from + i] = m_overColour;
            else if ((code & underDisplayBit) && m_hasUnder)
                out[from + i] = m_underColour;
        }
    }
}

// Expects one value per source channel, hidden ones included, as it is indexed by the channel's
// number. Coloured and mapped channels both go through the contribution table, which holds the
// same products that combine() works out.
quint32 CompositeMapper::mapPixel(const double *values) const
{
    quint32 sums[3] = {0, 0, 0};
    int codes = 0;
    for (const Channel &channel : m_shown) {
        const int code = displayCode(values[channel.index], channel.low, channel.high,
                                     channel.scale, channel.gamma);
        // The code is recorded before a NaN is skipped, so that colourOf() can still give the
        // pixel the NaN colour.
        codes |= code;
        if (code & nanDisplayCode)
            continue;
        const quint64 c = channel.contribution[size_t(code & 0xff)];
        sums[0] += quint32((c >> (2 * laneBits)) & laneMask);
        sums[1] += quint32((c >> laneBits) & laneMask);
        sums[2] += quint32(c & laneMask);
    }
    return colourOf(sums, codes);
}

} // namespace KLNImageDisplay
