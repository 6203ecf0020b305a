// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGESIMD_P_H
#define KLNIMAGESIMD_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the
// pixel kernels of the frame's pass and grid: each one in plain C++ (the
// namespace Scalar, built everywhere) and, beside it, its SSE2 twin, which
// gives the same pixels four at a time. KLNImageSimd::Kernels names the set
// the build uses; configured with KLNIMAGE_SIMD=OFF (KLNIMAGE_NO_SIMD), or on
// a processor without SSE2, that is the scalar set alone.
//

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__) && !defined(KLNIMAGE_NO_SIMD)
#define KLNIMAGE_HAVE_SSE2 1
#include <immintrin.h>
#else
#define KLNIMAGE_HAVE_SSE2 0
#endif

namespace KLNImageSimd {

// Zoomed in at a ratio that is not a whole number, four frame columns in a
// row show at most four sampled pixels from the first one's on, each the
// same as the one before it or the next. A block is the first one's index
// times 8 plus three bits telling whether the second, third and fourth step
// to the next sampled pixel.
inline quint32 blockOf(int first, quint32 steps)
{
    return quint32(first) << 3 | steps;
}

// Linear levels low < high (scale 255 / (high - low)) of float samples, as
// the code kernels take them: the doubles that define the codes and, where
// single precision can tell them, the floats of a faster route.
//
// That route works x = (v - low) * scale + 0.5 in floats, with low split
// into its nearest float and the rest (folded into the constant added):
// each float operation errs by at most 2^-24 of a value below 256 and the
// split by 2^-48 of |low| * scale, so where the levels are finite floats at
// most 2^127 apart and |low| * scale <= 2^32, it gives x - nearEdge and x + nearEdge within
// 2^-13 of the double ones. Where both truncate to the same whole number,
// that is the code the double x truncates to; a sample where they differ
// is worked in double. Samples at or past a level are clamped to the
// nearest float between the levels, whose x lies within 1/4 of the end's
// (which the levels must leave room for), and flagged by comparisons with
// the floats around the levels, which decide every float sample as the
// comparisons with the doubles do.
struct LinearLevels
{
    double low = 0.0, high = 1.0, scale = 255.0;
    bool single = false;
    // The smallest float at or above low and above low; the largest at or
    // below high and below high.
    float lowOrAbove = 0.0f, aboveLow = 0.0f, highOrBelow = 0.0f, belowHigh = 0.0f;
    // low and scale as their nearest floats, and what x adds to
    // (v - lowNear) * scaleNear less and plus nearEdge.
    float lowNear = 0.0f, scaleNear = 0.0f, addLess = 0.0f, addMore = 0.0f;
};

constexpr float nearEdge = 1.0f / 1024.0f;

inline LinearLevels linearLevels(double low, double high, double scale)
{
    LinearLevels levels;
    levels.low = low;
    levels.high = high;
    levels.scale = scale;
    const double largest = double(std::numeric_limits<float>::max());
    // The difference of any two floats between the levels must stay finite.
    if (!(low < high) || !(std::fabs(low) <= largest) || !(std::fabs(high) <= largest)
        || !(high - low <= 0x1p127) || !(scale > 0.0) || !(scale <= largest)
        || !(std::fabs(low) * scale <= 0x1p32))
        return levels;
    const float up = std::numeric_limits<float>::infinity();
    const auto atOrAbove = [up](double v) {
        const float f = float(v);
        return double(f) < v ? std::nextafter(f, up) : f;
    };
    const auto atOrBelow = [up](double v) {
        const float f = float(v);
        return double(f) > v ? std::nextafter(f, -up) : f;
    };
    levels.lowOrAbove = atOrAbove(low);
    levels.aboveLow = double(levels.lowOrAbove) > low ? levels.lowOrAbove
                                                      : std::nextafter(levels.lowOrAbove, up);
    levels.highOrBelow = atOrBelow(high);
    levels.belowHigh = double(levels.highOrBelow) < high
        ? levels.highOrBelow
        : std::nextafter(levels.highOrBelow, -up);
    if ((double(levels.aboveLow) - low) * scale > 0.25
        || (high - double(levels.belowHigh)) * scale > 0.25)
        return levels;
    levels.lowNear = float(low);
    levels.scaleNear = float(scale);
    const double rest = (low - double(levels.lowNear)) * scale;
    levels.addLess = float(0.5 - double(nearEdge) - rest);
    levels.addMore = float(0.5 + double(nearEdge) - rest);
    levels.single = true;
    return levels;
}

// The colours of one channel's display codes, as the colour kernels take
// them: the colour of every code (0x800 of them) and, for the kernels that
// look colours up in registers, the blue, green and red bytes of codes 0 to
// 255 where all their colours are opaque (planes), with the colours that
// flagged codes take instead of their value's: NaN always, under and over
// where marked. Both must tell the same colours.
struct CodeColours
{
    quint32 ofCode[0x800] = {};
    bool planes = false;
    alignas(64) uchar blue[256] = {};
    alignas(64) uchar green[256] = {};
    alignas(64) uchar red[256] = {};
    bool marksUnder = false, marksOver = false;
    quint32 under = 0, over = 0, nan = 0;
};

namespace Scalar {

// x * a / 255 on each byte of x, rounded as Qt's raster engine rounds it.
inline quint32 byteMultiply(quint32 x, quint32 a)
{
    quint32 t = (x & 0x00ff00ffu) * a;
    t = ((t + ((t >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
    x = ((x >> 8) & 0x00ff00ffu) * a;
    x = (x + ((x >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
    return x | t;
}

// Copies count pixels from row to out and returns the bitwise AND of all of
// them (its alpha byte tells whether all are opaque).
inline quint32 copyPixels(quint32 *out, const quint32 *row, int count)
{
    quint32 all = ~0u;
    for (int i = 0; i < count; ++i) {
        out[i] = row[i];
        all &= row[i];
    }
    return all;
}

// Copies count pixels from row to out with their alpha byte set: RGB32
// pixels are opaque whatever their unused byte holds.
inline void copyOpaquePixels(quint32 *out, const quint32 *row, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = row[i] | 0xff000000u;
}

// Sets each of the length pixels to color.
inline void fillSpan(quint32 *pixels, int length, quint32 color)
{
    std::fill(pixels, pixels + length, color);
}

// The bitwise AND of count pixels: its alpha byte is 0xff where all of them
// are opaque.
inline quint32 andPixels(const quint32 *row, int count)
{
    quint32 all = ~0u;
    for (int i = 0; i < count; ++i)
        all &= row[i];
    return all;
}

// The largest of the count floats at values that are numbers (-inf where
// none is), and how many are.
inline float largestNumber(const float *values, int count, int *numbers)
{
    float best = -std::numeric_limits<float>::infinity();
    int n = 0;
    for (int i = 0; i < count; ++i) {
        float v;
        std::memcpy(&v, values + i, sizeof v);
        if (std::isnan(v))
            continue;
        best = std::max(best, v);
        ++n;
    }
    *numbers = n;
    return best;
}

// largestNumber of each of the blocks of width floats from values on, into
// best and numbers.
inline void largestInBlocks(const float *values, int blocks, int width, float *best, int *numbers)
{
    for (int b = 0; b < blocks; ++b)
        best[b] = largestNumber(values + qsizetype(b) * width, width, numbers + b);
}

// Adds the numbers of each of the blocks of width floats from values on, in
// their order and in double, to the block's sum in sums, and counts them in
// numbers.
inline void addNumbersInBlocks(const float *values, int blocks, int width, double *sums,
                               int *numbers)
{
    for (int b = 0; b < blocks; ++b) {
        double sum = sums[b];
        int n = numbers[b];
        for (int i = 0; i < width; ++i) {
            float v;
            std::memcpy(&v, values + qsizetype(b) * width + i, sizeof v);
            if (std::isnan(v))
                continue;
            sum += double(v);
            ++n;
        }
        sums[b] = sum;
        numbers[b] = n;
    }
}

// Copies the count pixels row[0], row[step], row[2 step], ... (step at least
// 1) or, where columns is not null, row[columns[0]], row[columns[1]], ...
// to out, each with the bits of set added, and returns the bitwise AND of
// the pixels read.
inline quint32 gatherPixels(quint32 *out, const quint32 *row, const int *columns, int count,
                            int step, quint32 set)
{
    quint32 all = ~0u;
    for (int i = 0; i < count; ++i) {
        const quint32 pixel = columns ? row[columns[i]] : row[qsizetype(i) * step];
        out[i] = pixel | set;
        all &= pixel;
    }
    return all;
}

// Blends color (premultiplied) over each of the length pixels with
// byteMultiply's rounding; inverseAlpha is 255 less color's alpha.
inline void blendSpan(quint32 *pixels, int length, quint32 color, quint32 inverseAlpha)
{
    for (int x = 0; x < length; ++x)
        pixels[x] = color + byteMultiply(pixels[x], inverseAlpha);
}

// blendSpan for the pixels of row at the count positions in columns, which
// are all different.
inline void blendColumns(quint32 *row, const int *columns, int count, quint32 color,
                         quint32 inverseAlpha)
{
    for (int i = 0; i < count; ++i)
        row[columns[i]] = color + byteMultiply(row[columns[i]], inverseAlpha);
}

// Writes the four frame pixels of each block to out, four after four.
inline void widenBlocks(const quint32 *sampled, const quint32 *blocks, int count, quint32 *out)
{
    for (int b = 0; b < count; ++b, out += 4) {
        const quint32 *from = sampled + (blocks[b] >> 3);
        int at = 0;
        out[0] = from[0];
        for (int k = 1; k < 4; ++k) {
            at += int((blocks[b] >> (k - 1)) & 1u);
            out[k] = from[at];
        }
    }
}

// Repeats each of the count sampled pixels repeats times. The SSE2 twin may
// write up to three pixels past the last one's repeats, unless repeats is 2
// or a multiple of 4.
inline void widenRepeated(const quint32 *sampled, int count, int repeats, quint32 *out)
{
    for (int i = 0; i < count; ++i, out += repeats)
        std::fill(out, out + repeats, sampled[i]);
}

// The display code of float sample v under linear levels low < high: between
// the levels the display value min(255, int((v - low) * scale + 0.5)) worked
// in double; at and below low 0, with 0x100 where below; at and above high
// 255, with 0x200 where above; 0x400 for NaN.
inline int linearChannelCode(float sample, const LinearLevels &levels)
{
    const double v = double(sample);
    if (v > levels.low && v < levels.high)
        return std::min(255, int((v - levels.low) * levels.scale + 0.5));
    if (v <= levels.low)
        return v < levels.low ? 0x100 : 0;
    if (v >= levels.high)
        return v > levels.high ? 0x2ff : 0xff;
    return 0x400;
}

// The display codes of count float samples under linear levels.
inline void linearChannelCodes(const float *values, int count, const LinearLevels &levels,
                               int *out)
{
    for (int i = 0; i < count; ++i)
        out[i] = linearChannelCode(values[i], levels);
}

// The colours of the display codes of count float samples.
inline void linearChannelColours(const float *values, int count, const LinearLevels &levels,
                                 const CodeColours &colours, quint32 *out)
{
    for (int i = 0; i < count; ++i)
        out[i] = colours.ofCode[linearChannelCode(values[i], levels)];
}

// The scalar set maps no blocks of 16-bit samples: the mapping's table does.
inline int linearColourBlocks(const quint16 *, int, const LinearLevels &, const CodeColours &,
                              quint32 *)
{
    return 0;
}

} // namespace Scalar

#if KLNIMAGE_HAVE_SSE2
namespace Sse2 {

using Scalar::byteMultiply;

// The copies of whole rows run at memcpy's speed only with the widest loads
// the processor has: where it has AVX2 (asked once), 64 bytes a step.
inline bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

__attribute__((target("avx2"))) inline quint32 copyPixelsAvx2(quint32 *out, const quint32 *row,
                                                               int count)
{
    __m256i lanes = _mm256_set1_epi32(-1);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i + 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 8), b);
        lanes = _mm256_and_si256(lanes, _mm256_and_si256(a, b));
    }
    alignas(32) quint32 lane[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lane), lanes);
    quint32 all = Scalar::copyPixels(out + i, row + i, count - i);
    for (quint32 l : lane)
        all &= l;
    return all;
}

__attribute__((target("avx2"))) inline void copyOpaquePixelsAvx2(quint32 *out, const quint32 *row,
                                                                  int count)
{
    const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i + 8));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i + 16));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i + 24));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_or_si256(a, alpha));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 8), _mm256_or_si256(b, alpha));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 16), _mm256_or_si256(c, alpha));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 24), _mm256_or_si256(d, alpha));
    }
    Scalar::copyOpaquePixels(out + i, row + i, count - i);
}

inline quint32 copyPixels128(quint32 *out, const quint32 *row, int count)
{
    __m128i lanes = _mm_set1_epi32(-1);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), pixels);
        lanes = _mm_and_si128(lanes, pixels);
    }
    alignas(16) quint32 lane[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lane), lanes);
    return lane[0] & lane[1] & lane[2] & lane[3] & Scalar::copyPixels(out + i, row + i, count - i);
}

inline void copyOpaquePixels128(quint32 *out, const quint32 *row, int count)
{
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_or_si128(pixels, alpha));
    }
    Scalar::copyOpaquePixels(out + i, row + i, count - i);
}

inline quint32 copyPixels(quint32 *out, const quint32 *row, int count)
{
    return hasAvx2() ? copyPixelsAvx2(out, row, count) : copyPixels128(out, row, count);
}

__attribute__((target("avx2"))) inline quint32 andPixelsAvx2(const quint32 *row, int count)
{
    __m256i a = _mm256_set1_epi32(-1);
    __m256i b = a;
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        a = _mm256_and_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i)));
        b = _mm256_and_si256(b,
                             _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i + 8)));
    }
    alignas(32) quint32 lane[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lane), _mm256_and_si256(a, b));
    quint32 all = Scalar::andPixels(row + i, count - i);
    for (quint32 l : lane)
        all &= l;
    return all;
}

inline quint32 andPixels128(const quint32 *row, int count)
{
    __m128i lanes = _mm_set1_epi32(-1);
    int i = 0;
    for (; i + 4 <= count; i += 4)
        lanes = _mm_and_si128(lanes, _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i)));
    alignas(16) quint32 lane[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lane), lanes);
    return lane[0] & lane[1] & lane[2] & lane[3] & Scalar::andPixels(row + i, count - i);
}

inline quint32 andPixels(const quint32 *row, int count)
{
    return hasAvx2() ? andPixelsAvx2(row, count) : andPixels128(row, count);
}

// largestNumber eight at a time: maxps answers its second operand where
// either is NaN, so NaNs leave the largest as it was.
__attribute__((target("avx2"))) inline float largestNumberAvx2(const float *values, int count,
                                                                int *numbers)
{
    const __m256 none = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    __m256 best = none;
    int nans = 0;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 v = _mm256_loadu_ps(values + i);
        best = _mm256_max_ps(v, best);
        nans += __builtin_popcount(unsigned(_mm256_movemask_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q))));
    }
    __m128 four = _mm_max_ps(_mm256_castps256_ps128(best), _mm256_extractf128_ps(best, 1));
    four = _mm_max_ps(four, _mm_movehl_ps(four, four));
    four = _mm_max_ss(four, _mm_shuffle_ps(four, four, 1));
    int rest = 0;
    const float tail = Scalar::largestNumber(values + i, count - i, &rest);
    *numbers = i - nans + rest;
    return std::max(_mm_cvtss_f32(four), tail);
}

inline float largestNumber(const float *values, int count, int *numbers)
{
    return hasAvx2() ? largestNumberAvx2(values, count, numbers)
                     : Scalar::largestNumber(values, count, numbers);
}

// largestInBlocks eight floats at a time: NaNs made -inf, then the largest
// of each block of two or four lanes by shuffles, or of each block of a
// multiple of eight by maxps down the block and across its lanes.
__attribute__((target("avx2"))) inline void largestInBlocksAvx2(const float *values, int blocks,
                                                                 int width, float *best,
                                                                 int *numbers)
{
    const __m256 none = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    int b = 0;
    if (width == 2 || width == 4) {
        const int perVector = 8 / width;
        const unsigned blockBits = width == 2 ? 0x3u : 0xfu;
        for (; b + perVector <= blocks; b += perVector) {
            const __m256 raw = _mm256_loadu_ps(values + qsizetype(b) * width);
            const __m256 nan = _mm256_cmp_ps(raw, raw, _CMP_UNORD_Q);
            const __m256 v = _mm256_blendv_ps(raw, none, nan);
            __m256 m = _mm256_max_ps(v, _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1)));
            if (width == 4)
                m = _mm256_max_ps(m, _mm256_permute_ps(m, _MM_SHUFFLE(1, 0, 3, 2)));
            alignas(32) float lane[8];
            _mm256_store_ps(lane, m);
            const unsigned numbersMask = ~unsigned(_mm256_movemask_ps(nan)) & 0xffu;
            for (int k = 0; k < perVector; ++k) {
                best[b + k] = lane[k * width];
                numbers[b + k] = __builtin_popcount((numbersMask >> (k * width)) & blockBits);
            }
        }
    } else if (width % 8 == 0) {
        for (; b < blocks; ++b) {
            const float *from = values + qsizetype(b) * width;
            __m256 m = none;
            int nans = 0;
            for (int i = 0; i < width; i += 8) {
                const __m256 v = _mm256_loadu_ps(from + i);
                m = _mm256_max_ps(v, m);
                nans += __builtin_popcount(
                    unsigned(_mm256_movemask_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q))));
            }
            __m128 four = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
            four = _mm_max_ps(four, _mm_movehl_ps(four, four));
            four = _mm_max_ss(four, _mm_shuffle_ps(four, four, 1));
            best[b] = _mm_cvtss_f32(four);
            numbers[b] = width - nans;
        }
    }
    Scalar::largestInBlocks(values + qsizetype(b) * width, blocks - b, width, best + b,
                            numbers + b);
}

// Adds the four floats that are numbers to the four sums, and counts them.
__attribute__((target("avx2"))) inline void addFourNumbers(__m128 v, __m256d &sum, __m128i &n)
{
    const __m128 number = _mm_cmpord_ps(v, v);
    sum = _mm256_add_pd(sum, _mm256_cvtps_pd(_mm_and_ps(v, number)));
    n = _mm_sub_epi32(n, _mm_castps_si128(number));
}

// addNumbersInBlocks four blocks at a time, a double lane each: the four
// blocks' samples loaded side by side and transposed, so that each step
// adds every block's next sample. A NaN adds +0.0, which leaves every sum as
// it was (a sum that starts at +0.0 is never -0.0). Blocks of 2 or of a
// multiple of 4 samples.
__attribute__((target("avx2"))) inline void addNumbersInBlocksAvx2(const float *values,
                                                                    int blocks, int width,
                                                                    double *sums, int *numbers)
{
    int b = 0;
    if (width == 2 || width % 4 == 0) {
        for (; b + 4 <= blocks; b += 4) {
            const float *from = values + qsizetype(b) * width;
            __m256d sum = _mm256_loadu_pd(sums + b);
            __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i *>(numbers + b));
            if (width == 2) {
                const __m128 low = _mm_loadu_ps(from);
                const __m128 high = _mm_loadu_ps(from + 4);
                addFourNumbers(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)), sum, n);
                addFourNumbers(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)), sum, n);
            } else {
                for (int i = 0; i < width; i += 4) {
                    __m128 r0 = _mm_loadu_ps(from + i);
                    __m128 r1 = _mm_loadu_ps(from + width + i);
                    __m128 r2 = _mm_loadu_ps(from + 2 * width + i);
                    __m128 r3 = _mm_loadu_ps(from + 3 * width + i);
                    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                    addFourNumbers(r0, sum, n);
                    addFourNumbers(r1, sum, n);
                    addFourNumbers(r2, sum, n);
                    addFourNumbers(r3, sum, n);
                }
            }
            _mm256_storeu_pd(sums + b, sum);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(numbers + b), n);
        }
    }
    Scalar::addNumbersInBlocks(values + qsizetype(b) * width, blocks - b, width, sums + b,
                               numbers + b);
}

inline void addNumbersInBlocks(const float *values, int blocks, int width, double *sums,
                               int *numbers)
{
    if (hasAvx2())
        addNumbersInBlocksAvx2(values, blocks, width, sums, numbers);
    else
        Scalar::addNumbersInBlocks(values, blocks, width, sums, numbers);
}

inline void largestInBlocks(const float *values, int blocks, int width, float *best, int *numbers)
{
    if (hasAvx2())
        largestInBlocksAvx2(values, blocks, width, best, numbers);
    else
        Scalar::largestInBlocks(values, blocks, width, best, numbers);
}

// gatherPixels eight at a time: every other pixel by two loads and a
// shuffle, other steps and columns by the processor's gather.
__attribute__((target("avx2"))) inline quint32 gatherPixelsAvx2(quint32 *out, const quint32 *row,
                                                                 const int *columns, int count,
                                                                 int step, quint32 set)
{
    const __m256i bits = _mm256_set1_epi32(int(set));
    __m256i lanes = _mm256_set1_epi32(-1);
    int i = 0;
    if (!columns && step == 2) {
        // Eight pixels from the sixteen at row + 2i on; only while pixel
        // 2 (i + 8), which a later step reads, is one of the row's, so that
        // no load reaches past the last pixel read.
        for (; i + 8 < count; i += 8) {
            const __m256 a =
                _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 2 * i)));
            const __m256 b = _mm256_castsi256_ps(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 2 * i + 8)));
            const __m256i even = _mm256_permute4x64_epi64(
                _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                _MM_SHUFFLE(3, 1, 2, 0));
            lanes = _mm256_and_si256(lanes, even);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_or_si256(even, bits));
        }
    } else {
        const __m256i first = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                 _mm256_set1_epi32(step));
        for (; i + 8 <= count; i += 8) {
            const __m256i index = columns
                ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(columns + i))
                : _mm256_add_epi32(first, _mm256_set1_epi32(i * step));
            const __m256i pixels =
                _mm256_i32gather_epi32(reinterpret_cast<const int *>(row), index, 4);
            lanes = _mm256_and_si256(lanes, pixels);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_or_si256(pixels, bits));
        }
    }
    alignas(32) quint32 lane[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lane), lanes);
    quint32 all = Scalar::gatherPixels(out + i, columns ? row : row + qsizetype(i) * step,
                                       columns ? columns + i : nullptr, count - i, step, set);
    for (quint32 l : lane)
        all &= l;
    return all;
}

inline quint32 gatherPixels128(quint32 *out, const quint32 *row, const int *columns, int count,
                               int step, quint32 set)
{
    const __m128i bits = _mm_set1_epi32(int(set));
    __m128i lanes = _mm_set1_epi32(-1);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i pixels = columns
            ? _mm_setr_epi32(int(row[columns[i]]), int(row[columns[i + 1]]),
                             int(row[columns[i + 2]]), int(row[columns[i + 3]]))
            : _mm_setr_epi32(int(row[qsizetype(i) * step]), int(row[qsizetype(i + 1) * step]),
                             int(row[qsizetype(i + 2) * step]), int(row[qsizetype(i + 3) * step]));
        lanes = _mm_and_si128(lanes, pixels);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_or_si128(pixels, bits));
    }
    alignas(16) quint32 lane[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lane), lanes);
    return lane[0] & lane[1] & lane[2] & lane[3]
        & Scalar::gatherPixels(out + i, columns ? row : row + qsizetype(i) * step,
                               columns ? columns + i : nullptr, count - i, step, set);
}

inline quint32 gatherPixels(quint32 *out, const quint32 *row, const int *columns, int count,
                            int step, quint32 set)
{
    return hasAvx2() ? gatherPixelsAvx2(out, row, columns, count, step, set)
                     : gatherPixels128(out, row, columns, count, step, set);
}

inline void copyOpaquePixels(quint32 *out, const quint32 *row, int count)
{
    if (hasAvx2())
        copyOpaquePixelsAvx2(out, row, count);
    else
        copyOpaquePixels128(out, row, count);
}

inline void fillSpan(quint32 *pixels, int length, quint32 color)
{
    const __m128i colors = _mm_set1_epi32(int(color));
    int x = 0;
    for (; x + 4 <= length; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + x), colors);
    Scalar::fillSpan(pixels + x, length - x, color);
}

// byteMultiply of four pixels by alpha, plus colors: two channels per 16-bit
// lane, the same products, halves and shifts.
inline __m128i blendFour(__m128i pixels, __m128i colors, __m128i alpha)
{
    const __m128i lowBytes = _mm_set1_epi32(0x00ff00ff);
    const __m128i half = _mm_set1_epi16(0x80);
    __m128i redBlue = _mm_mullo_epi16(_mm_and_si128(pixels, lowBytes), alpha);
    __m128i alphaGreen = _mm_mullo_epi16(_mm_srli_epi16(pixels, 8), alpha);
    redBlue = _mm_add_epi16(_mm_add_epi16(redBlue, _mm_srli_epi16(redBlue, 8)), half);
    alphaGreen = _mm_add_epi16(_mm_add_epi16(alphaGreen, _mm_srli_epi16(alphaGreen, 8)), half);
    const __m128i product =
        _mm_or_si128(_mm_srli_epi16(redBlue, 8), _mm_andnot_si128(lowBytes, alphaGreen));
    return _mm_add_epi32(product, colors);
}

inline void blendSpan(quint32 *pixels, int length, quint32 color, quint32 inverseAlpha)
{
    const __m128i colors = _mm_set1_epi32(int(color));
    const __m128i alpha = _mm_set1_epi16(short(inverseAlpha));
    int x = 0;
    for (; x + 4 <= length; x += 4) {
        auto *four = reinterpret_cast<__m128i *>(pixels + x);
        _mm_storeu_si128(four, blendFour(_mm_loadu_si128(four), colors, alpha));
    }
    Scalar::blendSpan(pixels + x, length - x, color, inverseAlpha);
}

inline void blendColumns(quint32 *row, const int *columns, int count, quint32 color,
                         quint32 inverseAlpha)
{
    // Four columns at a time, gathered into one register and put back.
    const __m128i colors = _mm_set1_epi32(int(color));
    const __m128i alpha = _mm_set1_epi16(short(inverseAlpha));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const int *c = columns + i;
        const __m128i four = _mm_set_epi32(int(row[c[3]]), int(row[c[2]]), int(row[c[1]]),
                                           int(row[c[0]]));
        alignas(16) quint32 blended[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(blended), blendFour(four, colors, alpha));
        for (int k = 0; k < 4; ++k)
            row[c[k]] = blended[k];
    }
    Scalar::blendColumns(row, columns + i, count - i, color, inverseAlpha);
}

// The four frame pixels of a block from its four sampled pixels: lane k of
// the result takes lane (number of steps up to k) of four.
inline __m128i spread(__m128i four, quint32 steps)
{
    switch (steps) {
    case 0:
        return _mm_shuffle_epi32(four, _MM_SHUFFLE(0, 0, 0, 0));
    case 1:
        return _mm_shuffle_epi32(four, _MM_SHUFFLE(1, 1, 1, 0));
    case 2:
        return _mm_shuffle_epi32(four, _MM_SHUFFLE(1, 1, 0, 0));
    case 3:
        return _mm_shuffle_epi32(four, _MM_SHUFFLE(2, 2, 1, 0));
    case 4:
        return _mm_shuffle_epi32(four, _MM_SHUFFLE(1, 0, 0, 0));
    case 5:
        return _mm_shuffle_epi32(four, _MM_SHUFFLE(2, 1, 1, 0));
    case 6:
        return _mm_shuffle_epi32(four, _MM_SHUFFLE(2, 1, 0, 0));
    default:
        return _mm_shuffle_epi32(four, _MM_SHUFFLE(3, 2, 1, 0));
    }
}

// One load of the four sampled pixels and one shuffle per block; a block is
// listed only where all four of them lie in the row.
inline void widenBlocks(const quint32 *sampled, const quint32 *blocks, int count, quint32 *out)
{
    for (int b = 0; b < count; ++b, out += 4) {
        const __m128i four =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(sampled + (blocks[b] >> 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), spread(four, blocks[b] & 7));
    }
}

inline void widenRepeated(const quint32 *sampled, int count, int repeats, quint32 *out)
{
    int i = 0;
    if (repeats == 2) {
        for (; i + 4 <= count; i += 4, out += 8) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sampled + i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi32(four, four));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_unpackhi_epi32(four, four));
        }
    } else {
        // Four pixels at a time; the next pixel's stores cover what one
        // writes past its own repeats.
        for (; i < count; ++i, out += repeats) {
            const __m128i pixel = _mm_set1_epi32(int(sampled[i]));
            for (int k = 0; k < repeats; k += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), pixel);
        }
    }
    Scalar::widenRepeated(sampled + i, count - i, repeats, out);
}

// linearChannelCodes four at a time, in the same double arithmetic: each
// pair of floats widened to doubles and clamped to the levels, which gives
// the ends their 0 and 255 through the same formula, and the comparisons as
// masks for the flags (NaN: unordered, its value bits cleared).
inline void linearChannelCodesDouble(const float *values, int count, const LinearLevels &levels,
                                     int *out)
{
    const __m128d lows = _mm_set1_pd(levels.low);
    const __m128d highs = _mm_set1_pd(levels.high);
    const __m128d scales = _mm_set1_pd(levels.scale);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128i top = _mm_set1_epi32(255);
    const __m128i underFlag = _mm_set1_epi32(0x100);
    const __m128i overFlag = _mm_set1_epi32(0x200);
    const __m128i nanFlag = _mm_set1_epi32(0x400);
    // The 32-bit lanes 0 and 1 of a mask of two doubles.
    const auto narrow = [](__m128d mask) {
        return _mm_shuffle_epi32(_mm_castpd_si128(mask), _MM_SHUFFLE(3, 1, 2, 0));
    };
    const auto two = [&](__m128d v, __m128i *flags) {
        const __m128d clamped = _mm_min_pd(_mm_max_pd(v, lows), highs);
        const __m128d p = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(clamped, lows), scales), half);
        const __m128i nan = narrow(_mm_cmpunord_pd(v, v));
        *flags = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(narrow(_mm_cmplt_pd(v, lows)), underFlag),
                         _mm_and_si128(narrow(_mm_cmpgt_pd(v, highs)), overFlag)),
            _mm_and_si128(nan, nanFlag));
        // A NaN's clamped value is one of the levels; its value is cleared.
        return _mm_andnot_si128(nan, _mm_cvttpd_epi32(p));
    };
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 four = _mm_loadu_ps(values + i);
        __m128i flagsLow, flagsHigh;
        const __m128i dLow = two(_mm_cvtps_pd(four), &flagsLow);
        const __m128i dHigh = two(_mm_cvtps_pd(_mm_movehl_ps(four, four)), &flagsHigh);
        __m128i d = _mm_unpacklo_epi64(dLow, dHigh);
        const __m128i capped = _mm_cmpgt_epi32(d, top);
        d = _mm_or_si128(_mm_and_si128(capped, top), _mm_andnot_si128(capped, d));
        d = _mm_or_si128(d, _mm_unpacklo_epi64(flagsLow, flagsHigh));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), d);
    }
    Scalar::linearChannelCodes(values + i, count - i, levels, out + i);
}

// Works again in double the codes of the lanes of mask (bit k: sample k).
inline void redoNearEdge(const float *values, int mask, const LinearLevels &levels, int *out)
{
    for (; mask; mask &= mask - 1) {
        const int k = __builtin_ctz(unsigned(mask));
        out[k] = Scalar::linearChannelCode(values[k], levels);
    }
}

// linearChannelCodes four at a time in single precision where the levels
// allow it (LinearLevels), else in double.
inline void linearChannelCodes128(const float *values, int count, const LinearLevels &levels,
                                  int *out)
{
    if (!levels.single) {
        linearChannelCodesDouble(values, count, levels, out);
        return;
    }
    const __m128 lowOrAbove = _mm_set1_ps(levels.lowOrAbove);
    const __m128 aboveLow = _mm_set1_ps(levels.aboveLow);
    const __m128 highOrBelow = _mm_set1_ps(levels.highOrBelow);
    const __m128 belowHigh = _mm_set1_ps(levels.belowHigh);
    const __m128 lowNear = _mm_set1_ps(levels.lowNear);
    const __m128 scale = _mm_set1_ps(levels.scaleNear);
    const __m128 addLess = _mm_set1_ps(levels.addLess);
    const __m128 addMore = _mm_set1_ps(levels.addMore);
    const __m128i underFlag = _mm_set1_epi32(0x100);
    const __m128i overFlag = _mm_set1_epi32(0x200);
    const __m128i nanFlag = _mm_set1_epi32(0x400);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 v = _mm_loadu_ps(values + i);
        // maxps answers its second operand for a NaN: NaN works on aboveLow.
        const __m128 clamped = _mm_min_ps(_mm_max_ps(v, aboveLow), belowHigh);
        const __m128 y = _mm_mul_ps(_mm_sub_ps(clamped, lowNear), scale);
        __m128i d = _mm_cvttps_epi32(_mm_add_ps(y, addLess));
        const __m128i same = _mm_cmpeq_epi32(d, _mm_cvttps_epi32(_mm_add_ps(y, addMore)));
        d = _mm_or_si128(d, _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(v, lowOrAbove)), underFlag));
        d = _mm_or_si128(d, _mm_and_si128(_mm_castps_si128(_mm_cmpgt_ps(v, highOrBelow)), overFlag));
        d = _mm_or_si128(d, _mm_and_si128(_mm_castps_si128(_mm_cmpunord_ps(v, v)), nanFlag));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), d);
        if (const int differ = _mm_movemask_ps(_mm_castsi128_ps(same)) ^ 0xf)
            redoNearEdge(values + i, differ, levels, out + i);
    }
    Scalar::linearChannelCodes(values + i, count - i, levels, out + i);
}

// The same eight at a time, where the processor has AVX2.
__attribute__((target("avx2"))) inline void linearChannelCodesAvx2(const float *values, int count,
                                                                    const LinearLevels &levels,
                                                                    int *out)
{
    if (!levels.single) {
        linearChannelCodesDouble(values, count, levels, out);
        return;
    }
    const __m256 lowOrAbove = _mm256_set1_ps(levels.lowOrAbove);
    const __m256 aboveLow = _mm256_set1_ps(levels.aboveLow);
    const __m256 highOrBelow = _mm256_set1_ps(levels.highOrBelow);
    const __m256 belowHigh = _mm256_set1_ps(levels.belowHigh);
    const __m256 lowNear = _mm256_set1_ps(levels.lowNear);
    const __m256 scale = _mm256_set1_ps(levels.scaleNear);
    const __m256 addLess = _mm256_set1_ps(levels.addLess);
    const __m256 addMore = _mm256_set1_ps(levels.addMore);
    // The codes of the flagged samples whole: their value is 0 or 255.
    const __m256 under = _mm256_castsi256_ps(_mm256_set1_epi32(0x100));
    const __m256 over = _mm256_castsi256_ps(_mm256_set1_epi32(0x2ff));
    const __m256 nan = _mm256_castsi256_ps(_mm256_set1_epi32(0x400));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 v = _mm256_loadu_ps(values + i);
        const __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, aboveLow), belowHigh);
        const __m256 y = _mm256_mul_ps(_mm256_sub_ps(clamped, lowNear), scale);
        const __m256i less = _mm256_cvttps_epi32(_mm256_add_ps(y, addLess));
        const __m256i same = _mm256_cmpeq_epi32(less, _mm256_cvttps_epi32(_mm256_add_ps(y, addMore)));
        __m256 d = _mm256_castsi256_ps(less);
        d = _mm256_blendv_ps(d, under, _mm256_cmp_ps(v, lowOrAbove, _CMP_LT_OQ));
        d = _mm256_blendv_ps(d, over, _mm256_cmp_ps(v, highOrBelow, _CMP_GT_OQ));
        d = _mm256_blendv_ps(d, nan, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
        _mm256_storeu_ps(reinterpret_cast<float *>(out + i), d);
        if (const int differ = _mm256_movemask_ps(_mm256_castsi256_ps(same)) ^ 0xff)
            redoNearEdge(values + i, differ, levels, out + i);
    }
    linearChannelCodes128(values + i, count - i, levels, out + i);
}

inline void linearChannelCodes(const float *values, int count, const LinearLevels &levels,
                               int *out)
{
    if (hasAvx2())
        linearChannelCodesAvx2(values, count, levels, out);
    else
        linearChannelCodes128(values, count, levels, out);
}

// linearChannelColours by the codes, a row at a time.
inline void linearChannelColoursByCodes(const float *values, int count,
                                        const LinearLevels &levels, const CodeColours &colours,
                                        quint32 *out)
{
    constexpr int chunk = 256;
    int codes[chunk];
    for (int from = 0; from < count; from += chunk) {
        const int n = std::min(chunk, count - from);
        linearChannelCodes(values + from, n, levels, codes);
        for (int i = 0; i < n; ++i)
            out[from + i] = colours.ofCode[codes[i]];
    }
}

// Whether the processor has AVX-512 with its byte and byte-permute parts
// (asked once).
inline bool hasAvx512Vbmi()
{
    static const bool has = __builtin_cpu_supports("avx512f")
        && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return has;
}

// GCC 12 takes the undefined operands of its own AVX-512 intrinsics for
// uninitialised variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The parts of linearColourBlocksAvx512 below.
#define KLNIMAGE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline))

// The levels that linearColourBlocksAvx512 keeps in registers.
struct Avx512Levels
{
    __m512 lowOrAbove, aboveLow, highOrBelow, belowHigh, lowNear, scale, addLess, addMore;
};

// The codes of sixteen samples without their flags (those at or past the
// levels take 0 or 255), with where they are NaN, marked under or over (as
// far as colours marks them), and where x less and plus nearEdge truncate
// to different codes.
KLNIMAGE_AVX512 inline __m512i codesAvx512(__m512 v, const Avx512Levels &l,
                                           const CodeColours &colours, __mmask16 *nan,
                                           __mmask16 *under, __mmask16 *over, __mmask16 *differ)
{
    const __m512 clamped = _mm512_min_ps(_mm512_max_ps(v, l.aboveLow), l.belowHigh);
    const __m512 y = _mm512_mul_ps(_mm512_sub_ps(clamped, l.lowNear), l.scale);
    const __m512i less = _mm512_cvttps_epi32(_mm512_add_ps(y, l.addLess));
    *differ = _mm512_cmpneq_epi32_mask(less, _mm512_cvttps_epi32(_mm512_add_ps(y, l.addMore)));
    *nan = _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q);
    *under = colours.marksUnder ? _mm512_cmp_ps_mask(v, l.lowOrAbove, _CMP_LT_OQ) : 0;
    *over = colours.marksOver ? _mm512_cmp_ps_mask(v, l.highOrBelow, _CMP_GT_OQ) : 0;
    return less;
}

// Sixteen samples as floats (16-bit ones exactly).
KLNIMAGE_AVX512 inline __m512 samplesAvx512(const float *values)
{
    return _mm512_loadu_ps(values);
}

KLNIMAGE_AVX512 inline __m512 samplesAvx512(const quint16 *values)
{
    return _mm512_cvtepi32_ps(
        _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(values))));
}

// The bytes of a plane of 256 (four registers) at the 64 indices.
KLNIMAGE_AVX512 inline __m512i lookUpAvx512(__m512i index, __mmask64 upper, __m512i q0,
                                            __m512i q1, __m512i q2, __m512i q3)
{
    // Bits 0 to 6 pick a byte of two registers, bit 7 the pair.
    return _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(q0, index, q1),
                                  _mm512_permutex2var_epi8(q2, index, q3));
}

// Stores sixteen pixels, the flagged ones in their colours.
KLNIMAGE_AVX512 inline void storeAvx512(quint32 *out, __m512i pixels, __mmask16 nan,
                                        __mmask16 under, __mmask16 over,
                                        const CodeColours &colours)
{
    if (nan | under | over) {
        pixels = _mm512_mask_mov_epi32(pixels, nan, _mm512_set1_epi32(int(colours.nan)));
        pixels = _mm512_mask_mov_epi32(pixels, under, _mm512_set1_epi32(int(colours.under)));
        pixels = _mm512_mask_mov_epi32(pixels, over, _mm512_set1_epi32(int(colours.over)));
    }
    _mm512_storeu_si512(out, pixels);
}

// linearChannelColours of float or 16-bit samples 64 at a time with
// AVX-512, for levels that take the single-precision route and colour
// planes: the codes sixteen at a time as in linearChannelCodes128, their low
// bytes looked up in the planes, which the registers hold, by byte
// permutes, and the bytes interleaved into pixels; flagged samples take
// their colours by masks and samples near a code boundary are worked again
// in double. Returns how many samples it mapped: the whole blocks of 64.
template<typename Sample>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline int
linearColourBlocksAvx512(const Sample *values, int count, const LinearLevels &levels,
                         const CodeColours &colours, quint32 *out)
{
    const Avx512Levels l{_mm512_set1_ps(levels.lowOrAbove), _mm512_set1_ps(levels.aboveLow),
                         _mm512_set1_ps(levels.highOrBelow), _mm512_set1_ps(levels.belowHigh),
                         _mm512_set1_ps(levels.lowNear),     _mm512_set1_ps(levels.scaleNear),
                         _mm512_set1_ps(levels.addLess),     _mm512_set1_ps(levels.addMore)};
    const __m512i alpha = _mm512_set1_epi8(char(0xff));
    const __m512i b0 = _mm512_load_si512(colours.blue), b1 = _mm512_load_si512(colours.blue + 64),
                  b2 = _mm512_load_si512(colours.blue + 128),
                  b3 = _mm512_load_si512(colours.blue + 192);
    const __m512i g0 = _mm512_load_si512(colours.green),
                  g1 = _mm512_load_si512(colours.green + 64),
                  g2 = _mm512_load_si512(colours.green + 128),
                  g3 = _mm512_load_si512(colours.green + 192);
    const __m512i r0 = _mm512_load_si512(colours.red), r1 = _mm512_load_si512(colours.red + 64),
                  r2 = _mm512_load_si512(colours.red + 128),
                  r3 = _mm512_load_si512(colours.red + 192);
    // Byte 16 L + j of the indices holds pixel 16 (j / 4) + 4 L + j % 4, so
    // that the unpacking within 128-bit lanes below gives the pixels in
    // order: the low byte of code (pixel mod 32) of two registers of codes,
    // those of the pixels from 32 on (bytes 8 to 15 of each lane) from the
    // second pair.
    alignas(64) char order[64];
    for (int b = 0; b < 64; ++b) {
        const int lane = b / 16, j = b % 16;
        order[b] = char(4 * ((16 * (j / 4) + 4 * lane + j % 4) % 32));
    }
    const __m512i select = _mm512_load_si512(order);
    const __mmask64 secondPair = 0xff00ff00ff00ff00ull;
    int i = 0;
    for (; i + 64 <= count; i += 64) {
        __mmask16 nan0, nan1, nan2, nan3, under0, under1, under2, under3;
        __mmask16 over0, over1, over2, over3, differ0, differ1, differ2, differ3;
        const Sample *from = values + i;
        const __m512i c0 =
            codesAvx512(samplesAvx512(from), l, colours, &nan0, &under0, &over0, &differ0);
        const __m512i c1 =
            codesAvx512(samplesAvx512(from + 16), l, colours, &nan1, &under1, &over1, &differ1);
        const __m512i c2 =
            codesAvx512(samplesAvx512(from + 32), l, colours, &nan2, &under2, &over2, &differ2);
        const __m512i c3 =
            codesAvx512(samplesAvx512(from + 48), l, colours, &nan3, &under3, &over3, &differ3);
        const __m512i index =
            _mm512_mask_blend_epi8(secondPair, _mm512_permutex2var_epi8(c0, select, c1),
                                   _mm512_permutex2var_epi8(c2, select, c3));
        const __mmask64 upper = _mm512_movepi8_mask(index);
        const __m512i blue = lookUpAvx512(index, upper, b0, b1, b2, b3);
        const __m512i green = lookUpAvx512(index, upper, g0, g1, g2, g3);
        const __m512i red = lookUpAvx512(index, upper, r0, r1, r2, r3);
        const __m512i blueGreenLow = _mm512_unpacklo_epi8(blue, green);
        const __m512i blueGreenHigh = _mm512_unpackhi_epi8(blue, green);
        const __m512i redAlphaLow = _mm512_unpacklo_epi8(red, alpha);
        const __m512i redAlphaHigh = _mm512_unpackhi_epi8(red, alpha);
        quint32 *to = out + i;
        storeAvx512(to, _mm512_unpacklo_epi16(blueGreenLow, redAlphaLow), nan0, under0, over0,
                    colours);
        storeAvx512(to + 16, _mm512_unpackhi_epi16(blueGreenLow, redAlphaLow), nan1, under1,
                    over1, colours);
        storeAvx512(to + 32, _mm512_unpacklo_epi16(blueGreenHigh, redAlphaHigh), nan2, under2,
                    over2, colours);
        storeAvx512(to + 48, _mm512_unpackhi_epi16(blueGreenHigh, redAlphaHigh), nan3, under3,
                    over3, colours);
        const quint64 differ = quint64(differ0) | quint64(differ1) << 16
            | quint64(differ2) << 32 | quint64(differ3) << 48;
        for (quint64 mask = differ; mask; mask &= mask - 1) {
            const int at = __builtin_ctzll(mask);
            to[at] = colours.ofCode[Scalar::linearChannelCode(float(from[at]), levels)];
        }
    }
    return i;
}
#undef KLNIMAGE_AVX512
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
// The whole blocks of 64 samples that the processor maps in registers
// (none without AVX-512): how many samples they hold.
template<typename Sample>
inline int linearColourBlocks(const Sample *values, int count, const LinearLevels &levels,
                              const CodeColours &colours, quint32 *out)
{
    if (!levels.single || !colours.planes || !hasAvx512Vbmi())
        return 0;
    return linearColourBlocksAvx512(values, count, levels, colours, out);
}

inline void linearChannelColours(const float *values, int count, const LinearLevels &levels,
                                 const CodeColours &colours, quint32 *out)
{
    const int done = linearColourBlocks(values, count, levels, colours, out);
    linearChannelColoursByCodes(values + done, count - done, levels, colours, out + done);
}

} // namespace Sse2

namespace Kernels = Sse2;
#else
namespace Kernels = Scalar;
#endif

} // namespace KLNImageSimd

#endif // KLNIMAGESIMD_P_H
