// SPDX-License-Identifier: BSD-3-Clause
// The frame's pixel kernels: each SIMD kernel (SSE2, and AVX2 where the
// processor has it) gives exactly the pixels of its scalar twin, at lengths
// around every width the kernels step by. A build without SIMD has the
// scalar twins alone; the frame tests run there too.

#include "klnimagesimd_p.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#if KLNIMAGE_HAVE_SSE2
namespace Scalar = KLNImageSimd::Scalar;

namespace {

// The eight spare pixels let callers start one pixel in and still stay inside the buffer, with
// seven left behind the run. They also keep data() usable at length 0.
std::vector<quint32> noise(QRandomGenerator &random, int length)
{
    std::vector<quint32> pixels(size_t(length) + 8);
    for (quint32 &pixel : pixels) {
        pixel = random.generate();
        // Opaque pixels often, so that the copies' alpha test meets both answers.
        if (random.bounded(2))
            pixel |= 0xff000000u;
    }
    return pixels;
}

} // namespace
#endif

// The scalar kernels supply the expected values, and each SIMD kernel gets the same input. AVX2
// kernels are called only after hasAvx2() says yes, as the build alone does not tell what the
// processor can run. Without SSE2 the first test is skipped, while the second still checks the
// scalar kernels against each other.
class tst_KLNImageKernels : public QObject
{
    Q_OBJECT

private slots:
    void matchScalarTwins_data();
    void matchScalarTwins();
    void floatCodesMatchScalarTwin_data();
    void floatCodesMatchScalarTwin();
};

void tst_KLNImageKernels::matchScalarTwins_data()
{
    QTest::addColumn<int>("length");
    // One below, at and one above 4, 16 and 32 give whole steps with and without leftovers. 0 is
    // the empty run, and 1921 is a long one with a single pixel left after 120 steps of 16.
    for (int length : {0, 1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 63, 100, 1921})
        QTest::addRow("%d pixels", length) << length;
}

void tst_KLNImageKernels::matchScalarTwins()
{
#if KLNIMAGE_HAVE_SSE2
    namespace Sse2 = KLNImageSimd::Sse2;
    QFETCH(int, length);
    // The seed depends on the length alone, so a failing row fails again with the same pixels.
    QRandomGenerator random(quint32(length) + 1);
    const std::vector<quint32> row = noise(random, length);
    // The kernels read and write at any alignment: one pixel in.
    const quint32 *from = row.data() + 1;
    std::vector<quint32> expected(row.size());
    std::vector<quint32> got(row.size());

    // Both buffers are cleared first and compared whole, so a pixel left unwritten by one side
    // only, or a write into the spare pixels around the run, shows as a difference. A failing
    // QCOMPARE returns from the lambda only; the test goes on but is still reported as failed.
    const auto compareCopies = [&](auto scalar, auto simd) {
        std::fill(expected.begin(), expected.end(), 0u);
        std::fill(got.begin(), got.end(), 0u);
        scalar(expected.data() + 1, from, length);
        simd(got.data() + 1, from, length);
        QCOMPARE(got, expected);
    };
    compareCopies(Scalar::copyOpaquePixels, Sse2::copyOpaquePixels128);
    if (Sse2::hasAvx2())
        compareCopies(Scalar::copyOpaquePixels, Sse2::copyOpaquePixelsAvx2);
    // The copy's return value is compared with the scalar twin's. The destination starts at the
    // buffer's first pixel and the source one pixel in, so the two are aligned differently.
    const quint32 all = Scalar::copyPixels(expected.data(), from, length);
    QCOMPARE(Sse2::copyPixels128(got.data(), from, length), all);
    if (Sse2::hasAvx2())
        QCOMPARE(Sse2::copyPixelsAvx2(got.data(), from, length), all);

    QCOMPARE(Sse2::andPixels128(from, length), Scalar::andPixels(from, length));
    if (Sse2::hasAvx2())
        QCOMPARE(Sse2::andPixelsAvx2(from, length), Scalar::andPixels(from, length));

    // Gathers at steps and at columns (ascending, some repeated), with and
    // without the alpha byte set; the pixels read end at the row's end.
    std::vector<int> gatherColumns;
    // The distances alternate between 1 and 2, giving the columns 0, 1, 3, 4, 6, 7 and so on, all
    // below length.
    for (int x = 0; x < length; x += 1 + (x * 7) % 3)
        gatherColumns.push_back(x);
    for (const quint32 set : {0u, 0xff000000u}) {
        for (int step = 1; step <= 5; ++step) {
            for (const bool byColumns : {false, true}) {
                // Rounding up keeps the last pixel in reach without passing it: length 5 at step 2
                // gives 3 pixels, at 0, 2 and 4. Length 0 gives 0.
                const int count = byColumns ? int(gatherColumns.size()) : (length + step - 1) / step;
                // A null column list is what makes the gather go by step.
                const int *columns = byColumns ? gatherColumns.data() : nullptr;
                std::fill(expected.begin(), expected.end(), 0u);
                std::fill(got.begin(), got.end(), 0u);
                const quint32 gathered =
                    Scalar::gatherPixels(expected.data(), from, columns, count, step, set);
                QCOMPARE(Sse2::gatherPixels128(got.data(), from, columns, count, step, set),
                         gathered);
                QCOMPARE(got, expected);
                if (Sse2::hasAvx2()) {
                    std::fill(got.begin(), got.end(), 0u);
                    QCOMPARE(Sse2::gatherPixelsAvx2(got.data(), from, columns, count, step, set),
                             gathered);
                    QCOMPARE(got, expected);
                }
            }
        }
    }

    // The largest numbers of blocks of floats: the noise's bits as floats
    // (NaNs, infinities and zeros of both signs among them), and more NaNs.
    std::vector<float> floats(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
        // 0x7fc00000 is a quiet NaN. One in every fifth place means that at width 1 some blocks
        // hold nothing but a NaN. The == check below then also demands that the largest value
        // reported for such a block is not itself a NaN.
        const quint32 bits = i % 5 == 0 ? 0x7fc00000u : row[i];
        std::memcpy(&floats[i], &bits, sizeof bits);
    }
    for (int width : {1, 2, 3, 4, 5, 8, 16, 24}) {
        // An incomplete last block is left out: 17 floats at width 4 make 4 blocks. The extra
        // element in each result vector keeps it from being empty and catches a count written one
        // block too far.
        const int blocks = length / width;
        std::vector<float> expectedBest(size_t(blocks) + 1), gotBest(size_t(blocks) + 1);
        std::vector<int> expectedNumbers(size_t(blocks) + 1), gotNumbers(size_t(blocks) + 1);
        Scalar::largestInBlocks(floats.data() + 1, blocks, width, expectedBest.data(),
                                expectedNumbers.data());
        Sse2::largestInBlocks(floats.data() + 1, blocks, width, gotBest.data(), gotNumbers.data());
        QCOMPARE(gotNumbers, expectedNumbers);
        // Zeros of either sign may come first: they are the same number.
        for (int b = 0; b < blocks; ++b)
            QVERIFY2(gotBest[size_t(b)] == expectedBest[size_t(b)],
                     qPrintable(QStringLiteral("block %1 of width %2").arg(b).arg(width)));
        // The sums, bit for bit, from sums that are already under way.
        std::vector<double> expectedSums(size_t(blocks) + 1), gotSums(size_t(blocks) + 1);
        // The starting sums run 0, -5.5, -4, 0 and so on, so that zero and nonzero starts both
        // occur.
        for (int b = 0; b < blocks; ++b)
            expectedSums[size_t(b)] = b % 3 == 0 ? 0.0 : double(b) * 1.5 - 7.0;
        gotSums = expectedSums;
        // Counts start at 2 on both sides, so a kernel that overwrote them where its twin adds to
        // them would differ.
        std::fill(expectedNumbers.begin(), expectedNumbers.end(), 2);
        std::fill(gotNumbers.begin(), gotNumbers.end(), 2);
        Scalar::addNumbersInBlocks(floats.data() + 1, blocks, width, expectedSums.data(),
                                   expectedNumbers.data());
        Sse2::addNumbersInBlocks(floats.data() + 1, blocks, width, gotSums.data(),
                                 gotNumbers.data());
        QCOMPARE(gotNumbers, expectedNumbers);
        // Floating-point addition depends on its order, so equal bytes mean that the kernel adds
        // in an order that rounds like the twin's. Comparing bytes also tells the two zeros apart
        // and lets equal NaNs match, which == would not.
        QVERIFY(std::memcmp(gotSums.data(), expectedSums.data(),
                            gotSums.size() * sizeof(double)) == 0);
    }

    const quint32 colour = 0x80402010u; // premultiplied, alpha 0x80
    expected.assign(row.begin(), row.end());
    got.assign(row.begin(), row.end());
    // The last argument is the weight left to the pixels underneath, 255 - 128 = 127. Both buffers
    // start as the same noise and are compared whole, so the pixels next to the span must keep
    // their values.
    Scalar::blendSpan(expected.data() + 1, length, colour, 255 - 0x80);
    Sse2::blendSpan(got.data() + 1, length, colour, 255 - 0x80);
    QCOMPARE(got, expected);
    Scalar::fillSpan(expected.data() + 1, length, colour);
    Sse2::fillSpan(got.data() + 1, length, colour);
    QCOMPARE(got, expected);

    // Every other pixel, from the last one down: columns in any order.
    std::vector<int> columns;
    // Length 5 gives the columns 4, 2, 0 and length 4 gives 3, 1. Lengths 0 and 1 give no column
    // and one column.
    for (int x = length - 1; x >= 0; x -= 2)
        columns.push_back(x);
    expected.assign(row.begin(), row.end());
    got.assign(row.begin(), row.end());
    Scalar::blendColumns(expected.data(), columns.data(), int(columns.size()), colour, 255 - 0x80);
    Sse2::blendColumns(got.data(), columns.data(), int(columns.size()), colour, 255 - 0x80);
    QCOMPARE(got, expected);

    // Widening: blocks of every step pattern, and whole repeats.
    std::vector<quint32> blocks;
    // Each block covers four source pixels, so first + 4 may not pass the length; below 4 there
    // are no blocks at all. Stepping by 3 takes first % 8 through 0, 3, 6, 1, 4, 7, 2, 5, so all
    // eight patterns occur from length 25 on.
    for (int first = 0; first + 4 <= length; first += 3)
        blocks.push_back(KLNImageSimd::blockOf(first, quint32(first % 8)));
    expected.assign(blocks.size() * 4, 0u);
    got.assign(blocks.size() * 4, 0u);
    Scalar::widenBlocks(from, blocks.data(), int(blocks.size()), expected.data());
    Sse2::widenBlocks(from, blocks.data(), int(blocks.size()), got.data());
    QCOMPARE(got, expected);
    for (int repeats : {2, 3, 4, 5, 8}) {
        // The SSE2 twin may write up to three pixels past the last repeats.
        const size_t exact = size_t(length) * size_t(repeats);
        expected.assign(exact + 4, 0u);
        got.assign(exact + 4, 0u);
        Scalar::widenRepeated(from, length, repeats, expected.data());
        Sse2::widenRepeated(from, length, repeats, got.data());
        // Only the exact repeats are compared, because the spare pixels behind them may differ
        // between the twins.
        QVERIFY(std::equal(got.begin(), got.begin() + qsizetype(exact), expected.begin()));
    }
#else
    QSKIP("This build has the scalar kernels alone.");
#endif
}

void tst_KLNImageKernels::floatCodesMatchScalarTwin_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    // Whether the levels take the single-precision route.
    QTest::addColumn<bool>("single");
    QTest::newRow("levels that are floats") << 0.25 << 0.75 << true;
    // Neither 0.1 nor 0.7 has an exact float, so the levels' own floats lie slightly beside the
    // levels.
    QTest::newRow("levels between floats") << 0.1 << 0.7 << true;
    QTest::newRow("the float range") << 0.0 << 1.0 << true;
    QTest::newRow("negative levels") << -5.5 << -0.125 << true;
    QTest::newRow("wide levels across zero") << -1e6 << 3e6 << true;
    QTest::newRow("tiny levels") << 1e-30 << 3e-30 << true;
    // 1024 floats apart: the ends' clamped samples lie 1/4 from the codes.
    QTest::newRow("levels 1024 floats apart") << 1.0 << 1.0 + 1024 * 0x1p-23 << true;
    // Just below the 1024 of the row above, where the single-precision route is no longer
    // expected.
    QTest::newRow("levels 1000 floats apart") << 1.0 << 1.0 + 1000 * 0x1p-23 << false;
    QTest::newRow("levels 255 floats apart") << 1.0 << 1.0 + 255 * 0x1p-23 << false;
    // Near 1e6 floats are 1/16 apart, so only 8 steps span the levels, far too few for 255 codes.
    QTest::newRow("narrow levels far from zero") << 1e6 << 1e6 + 0.5 << false;
    // Each level fits a float, but their distance of 6e38 does not; in the next row the low level
    // itself does not.
    QTest::newRow("levels wider than a float") << -3e38 << 3e38 << false;
    QTest::newRow("levels past the floats") << -1e39 << 1.0 << false;
}

// The float code and colour kernels against their scalar twins: random
// samples around the levels, the levels' own floats and their neighbours,
// NaN, infinities, and the floats nearest to every boundary between two
// codes, where the single-precision route hands its answer to the double
// one.
void tst_KLNImageKernels::floatCodesMatchScalarTwin()
{
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(bool, single);
    namespace Simd = KLNImageSimd;
    // The scale maps low to code 0 and high to code 255.
    const Simd::LinearLevels levels = Simd::linearLevels(low, high, 255.0 / (high - low));
    QCOMPARE(levels.single, single);

    QRandomGenerator random(quint32(qHash(QTest::currentDataTag())));
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values;
    // Adds v twice and then its two nearest floats on each side, six samples in all. The
    // infinities are floats, which selects the float form of nextafter; a double argument would
    // step by doubles, too finely to change the float.
    const auto around = [&](float v) {
        float below = v, above = v;
        for (int k = 0; k < 3; ++k) {
            values.push_back(below);
            values.push_back(above);
            below = std::nextafter(below, -inf);
            above = std::nextafter(above, inf);
        }
    };
    around(float(low));
    around(float(high));
    // Codes round to nearest, so code k begins half a code below its centre. For levels 0 and 1
    // the first boundary is 0.5 / 255, about 0.00196.
    for (int k = 1; k <= 255; ++k)
        around(float(low + (k - 0.5) / levels.scale));
    for (float v : {inf, -inf, std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.0f,
                    std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::denorm_min()})
        values.push_back(v);
    // Random samples run from one width below low to two widths above it, so about a third falls
    // on each side of ordinary levels: -1 to 2 for levels 0 and 1. The caps at 1e38 keep them
    // within the float range when the levels are not.
    const double width = std::min(high - low, 1e38);
    while (values.size() < 4000)
        values.push_back(float(std::max(low, -1e38) - width + random.generateDouble() * 3 * width));
    // Shuffling puts boundary values, NaNs and plain samples next to each other, so one register
    // holds samples that need different treatment. Unshuffled, the special values would sit
    // together at the front.
    std::shuffle(values.begin(), values.end(), std::mt19937(random.generate()));

    std::vector<int> expected(values.size());
    Simd::Scalar::linearChannelCodes(values.data(), int(values.size()), levels, expected.data());
    // The array form must agree with the single-sample form before its codes serve as the
    // expectation for everything below.
    for (size_t i = 0; i < values.size(); ++i)
        QCOMPARE(expected[i], Simd::Scalar::linearChannelCode(values[i], levels));
#if KLNIMAGE_HAVE_SSE2
    namespace Sse2 = KLNImageSimd::Sse2;
    using Kernel = void (*)(const float *, int, const Simd::LinearLevels &, int *);
    // The double route runs for every row, including those whose levels choose the single one, so
    // both routes must give the same codes.
    std::vector<std::pair<const char *, Kernel>> kernels{
        {"SSE2", Sse2::linearChannelCodes128}, {"SSE2 in double", Sse2::linearChannelCodesDouble}};
    if (Sse2::hasAvx2())
        kernels.push_back({"AVX2", Sse2::linearChannelCodesAvx2});
    for (const auto &kernel : kernels) {
        // From one sample in, and every length up to 40 at the end: the tails.
        for (int from : {0, 1}) {
            // -1 cannot be an expected code, as the codes index a table of 0x800 colours further
            // down; a sample the kernel skipped therefore shows.
            std::vector<int> got(values.size(), -1);
            kernel.second(values.data() + from, int(values.size()) - from, levels, got.data() + from);
            for (size_t i = size_t(from); i < values.size(); ++i)
                if (got[i] != expected[i])
                    QFAIL(qPrintable(QStringLiteral("%1: sample %2 (%3): code %4, the twin's %5")
                                         .arg(QLatin1String(kernel.first))
                                         .arg(i)
                                         .arg(double(values[i]), 0, 'g', 10)
                                         .arg(got[i], 0, 16)
                                         .arg(expected[i], 0, 16)));
        }
        for (int length = 0; length <= 40; ++length) {
            std::vector<int> got(size_t(length) + 1, -1);
            kernel.second(values.data(), length, levels, got.data());
            QVERIFY(std::equal(got.begin(), got.begin() + length, expected.begin()));
            // The one element past the end must still hold its -1, which catches a tail written in
            // whole registers.
            QCOMPARE(got[size_t(length)], -1);
        }
    }
#endif

    // The colours of the codes, with the marks' colours and without.
    for (bool marked : {false, true}) {
        Simd::CodeColours colours;
        quint32 value[256];
        // Opaque, because the planes below carry only blue, green and red and could not pass on
        // another alpha.
        for (quint32 &c : value)
            c = random.generate() | 0xff000000u;
        // The low eight bits of a code choose the value's colour and the bits above flag the
        // special cases. 0x400 wins over the marks; 0x200 and 0x100 count only when marked. Code
        // 0x2ff, for example, is red with marks and value[255] without.
        for (int code = 0; code < 0x800; ++code)
            colours.ofCode[code] = code & 0x400 ? 0xff00ff00u
                : marked && (code & 0x200)     ? 0xffff0000u
                : marked && (code & 0x100)     ? 0xff0000ffu
                                               : value[code & 0xff];
        colours.planes = true;
        // The planes must hold the same 256 colours as the table, split by channel: a kernel may
        // take its colour from either, and the results are compared with the table.
        for (int d = 0; d < 256; ++d) {
            colours.blue[d] = uchar(qBlue(value[d]));
            colours.green[d] = uchar(qGreen(value[d]));
            colours.red[d] = uchar(qRed(value[d]));
        }
        // The separate mark and NaN colours repeat the ones placed in the table above; a
        // difference between them would make kernels disagree that are in fact equal.
        colours.marksUnder = colours.marksOver = marked;
        colours.under = 0xff0000ffu;
        colours.over = 0xffff0000u;
        colours.nan = 0xff00ff00u;
        // Looked up from the scalar codes checked above, so a difference below points to the
        // colour step or to a kernel's own codes.
        std::vector<quint32> expectedColours(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            expectedColours[i] = colours.ofCode[expected[i]];
        using ColourKernel = void (*)(const float *, int, const Simd::LinearLevels &,
                                      const Simd::CodeColours &, quint32 *);
        // The scalar colour kernel is under test here as well, which leaves it covered in a build
        // without SSE2.
        std::vector<std::pair<const char *, ColourKernel>> colourKernels{
            {"scalar", Simd::Scalar::linearChannelColours}};
#if KLNIMAGE_HAVE_SSE2
        // Dispatched: in blocks of 64 in registers where the processor has AVX-512.
        colourKernels.push_back({"by codes", Sse2::linearChannelColoursByCodes});
        colourKernels.push_back({"dispatched", Sse2::linearChannelColours});
#endif
        for (const auto &kernel : colourKernels) {
            for (int from : {0, 1}) {
                std::vector<quint32> got(values.size(), 0);
                kernel.second(values.data() + from, int(values.size()) - from, levels, colours,
                              got.data() + from);
                for (size_t i = size_t(from); i < values.size(); ++i)
                    if (got[i] != expectedColours[i])
                        QFAIL(qPrintable(QStringLiteral("%1 colours: sample %2 (%3): %4, the twin's %5")
                                             .arg(QLatin1String(kernel.first))
                                             .arg(i)
                                             .arg(double(values[i]), 0, 'g', 10)
                                             .arg(got[i], 8, 16)
                                             .arg(expectedColours[i], 8, 16)));
            }
            // One below, at and one above 16, 64 and 128 surround the block of 64, with 0 and 1 as
            // the shortest runs and 200 as three blocks and 8 samples.
            for (int length : {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 200}) {
                std::vector<quint32> got(size_t(length) + 1, 0);
                kernel.second(values.data(), length, levels, colours, got.data());
                QVERIFY(std::equal(got.begin(), got.begin() + length, expectedColours.begin()));
                // All expected colours are opaque, so 0 can only mean an untouched pixel: required
                // here past the end, and a failure anywhere before it.
                QCOMPARE(got[size_t(length)], 0u);
            }
        }
    }
}

QTEST_MAIN(tst_KLNImageKernels)
#include "tst_klnimage_kernels.moc"
