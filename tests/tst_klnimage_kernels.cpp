// SPDX-License-Identifier: BSD-3-Clause
// The frame's pixel kernels: each SIMD kernel (SSE2, and AVX2 where the
// processor has it) gives exactly the pixels of its scalar twin, at lengths
// around every width the kernels step by. A build without SIMD has the
// scalar twins alone; the frame tests run there too.

#include "klnimagesimd_p.h"

#include <QRandomGenerator>
#include <QtTest>

#include <vector>

#if KLNIMAGE_HAVE_SSE2
namespace Scalar = KLNImageSimd::Scalar;

namespace {

// Gives length random pixels plus 8 to spare, about half or more of them opaque. The spare ones
// keep a start one pixel in inside the buffer, even at length 0, and let a comparison of whole
// buffers notice writes past the end.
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

class tst_KLNImageKernels : public QObject
{
    Q_OBJECT

private slots:
    void matchScalarTwins_data();
    void matchScalarTwins();
};

void tst_KLNImageKernels::matchScalarTwins_data()
{
    QTest::addColumn<int>("length");
    // Four pixels fill a 128-bit register and eight a 256-bit one, so the lengths sit on and
    // beside multiples of these. 0 checks that an empty row writes nothing.
    for (int length : {0, 1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 63, 100, 1921})
        QTest::addRow("%d pixels", length) << length;
}

void tst_KLNImageKernels::matchScalarTwins()
{
#if KLNIMAGE_HAVE_SSE2
    namespace Sse2 = KLNImageSimd::Sse2;
    QFETCH(int, length);
    // The seed depends on the length alone, so a failing row meets the same pixels again on the
    // next run.
    QRandomGenerator random(quint32(length) + 1);
    const std::vector<quint32> row = noise(random, length);
    // The kernels read and write at any alignment: one pixel in.
    const quint32 *from = row.data() + 1;
    std::vector<quint32> expected(row.size());
    std::vector<quint32> got(row.size());

    // Both buffers are cleared first and compared whole, so a skipped pixel shows up, and so does
    // a stray non-zero one before or after the span. A failed QCOMPARE leaves only the lambda; the
    // rest of the test still runs.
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
    // Here the return values are compared. The destination starts at the buffer's first pixel
    // while the source stays one pixel in, so the two have different offsets. What this leaves in
    // the buffers doesn't matter: both are refilled from the row before the blends.
    const quint32 all = Scalar::copyPixels(expected.data(), from, length);
    QCOMPARE(Sse2::copyPixels128(got.data(), from, length), all);
    if (Sse2::hasAvx2())
        QCOMPARE(Sse2::copyPixelsAvx2(got.data(), from, length), all);

    const quint32 colour = 0x80402010u; // premultiplied, alpha 0x80
    // Blending reads the destination, so both twins must start from the same pixels. The pixels
    // outside the span keep their noise and are compared too.
    expected.assign(row.begin(), row.end());
    got.assign(row.begin(), row.end());
    // The last argument is the complement of the colour's alpha, 255 - 128 = 127, worked out by
    // the caller.
    Scalar::blendSpan(expected.data() + 1, length, colour, 255 - 0x80);
    Sse2::blendSpan(got.data() + 1, length, colour, 255 - 0x80);
    QCOMPARE(got, expected);
    Scalar::fillSpan(expected.data() + 1, length, colour);
    Sse2::fillSpan(got.data() + 1, length, colour);
    QCOMPARE(got, expected);

    // Every other pixel, from the last one down: columns in any order.
    std::vector<int> columns;
    // Length 5 gives columns 4, 2, 0 and length 4 gives 3, 1; length 0 gives an empty list. The
    // columns count from the start of the buffer, not from one pixel in.
    for (int x = length - 1; x >= 0; x -= 2)
        columns.push_back(x);
    expected.assign(row.begin(), row.end());
    got.assign(row.begin(), row.end());
    Scalar::blendColumns(expected.data(), columns.data(), int(columns.size()), colour, 255 - 0x80);
    Sse2::blendColumns(got.data(), columns.data(), int(columns.size()), colour, 255 - 0x80);
    QCOMPARE(got, expected);

    // Widening: blocks of every step pattern, and whole repeats.
    std::vector<quint32> blocks;
    // A block starts only where four source pixels remain, so lengths below 4 have none. Starts go
    // up by 3, which shares no factor with 8, so first % 8 runs through 0, 3, 6, 1, 4, 7, 2, 5;
    // all eight patterns occur from length 25 on. Each block widens to four pixels.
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
        // Three pixels repeated 5 times make 15, in a buffer of 19: the four extra hold what may
        // be written past the end.
        expected.assign(exact + 4, 0u);
        got.assign(exact + 4, 0u);
        Scalar::widenRepeated(from, length, repeats, expected.data());
        Sse2::widenRepeated(from, length, repeats, got.data());
        // Only the exact part is compared, as the twins may differ in the surplus.
        QVERIFY(std::equal(got.begin(), got.begin() + qsizetype(exact), expected.begin()));
    }
#else
    QSKIP("This build has the scalar kernels alone.");
#endif
}

QTEST_MAIN(tst_KLNImageKernels)
#include "tst_klnimage_kernels.moc"
