// SPDX-License-Identifier: BSD-3-Clause
#include <klnimage.h>
#include <klnimagepixelsize.h>
#include <klnimageprojection.h>
#include <klnimagesource.h>
#include <klnimagestacklevels.h>
#include <klnimagestacksource.h>

#include <QByteArray>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using Type = KLNImageSource::SampleType;
// NaN compares unequal even to itself, so code that uses this as a "nothing yet" or "no value"
// mark has to ask std::isnan() and never ==.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// Sample c of pixel (x, y) of slice s of the fixtures: distinct in every
// slice, pixel and channel, with a NaN at one pixel of slice 6 in the float
// types, and negative values in the signed ones.
double fixtureValue(Type type, int s, int x, int y, int c)
{
    // The remainder keeps base within 0 to 22, which bounds the values of the types below: -1000
    // to 1200 for Int16, at most 22000 + s for UInt16, and -2 to 3.5 for Float32. New factors are
    // free as long as the results still fit the sample type.
    const double base = (s * 7 + x * 3 + y * 11 + c * 5) % 23;
    switch (type) {
    case KLNImageSource::Int16:
        return base * 100 - 1000;
    case KLNImageSource::UInt16:
        return base * 1000 + s;
    case KLNImageSource::Float32:
        // Multiples of 0.25 in this range are exact in a float, so the way through float and back
        // loses nothing, and sums of them come out the same in whatever order they are added.
        return s == 6 && x == 2 && y == 1 ? notANumber : double(float(base * 0.25 - 2));
    default:
        return base;
    }
}

template<typename T>
void put(uchar *at, double value)
{
    // The value has to lie in T's range, since converting a double outside an integer type's range
    // is undefined. The copy by memcpy asks nothing of the alignment of at.
    const T sample = T(value);
    std::memcpy(at, &sample, sizeof(T));
}

// slices slices of width x height pixels of channels samples, one after the other.
QByteArray stackFixture(Type type, int slices, int width, int height, int channels)
{
    const int bytes = KLNImageSource::sampleSize(type);
    // Rows and slices carry no padding, so a row takes width * channels * bytes and slice s starts
    // s * height such rows in. Callers rely on this for their line strides and for offsets to
    // single slices.
    QByteArray data(slices * width * height * channels * bytes, '\0');
    auto *at = reinterpret_cast<uchar *>(data.data());
    for (int s = 0; s < slices; ++s)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c, at += bytes) {
                    // The pointer moves on by one sample for each turn of the innermost loop, so
                    // the channels of a pixel lie side by side, then come the pixels of a row, the
                    // rows and the slices. Swapping loops would change the layout without changing
                    // the size.
                    const double v = fixtureValue(type, s, x, y, c);
                    switch (type) {
                    case KLNImageSource::UInt8: put<quint8>(at, v); break;
                    case KLNImageSource::Int16: put<qint16>(at, v); break;
                    case KLNImageSource::UInt16: put<quint16>(at, v); break;
                    case KLNImageSource::Float32: put<float>(at, v); break;
                    default: Q_UNREACHABLE();
                    }
                }
    return data;
}

// A buffer source that answers on its own thread alone, as a source reading
// a file might: projections read it on the object's thread.
class OwnThreadSource : public KLNImageBufferSource
{
public:
    using KLNImageBufferSource::KLNImageBufferSource;
    // The concurrent case is covered by projects(), which uses a stack over memory; this override
    // is what sends projectsOnItsOwnThreadAndCancels() down the other path.
    bool supportsConcurrentReads() const override { return false; }
};

// A stack of planes whose slice s holds the value values[s] at every pixel.
QByteArray flatStack(const QVector<QVector<quint16>> &slices, int width, int height)
{
    // Two bytes for each quint16 sample, one channel, no padding: a row is width * 2 bytes.
    QByteArray data(slices.size() * width * height * 2, '\0');
    auto *at = reinterpret_cast<quint16 *>(data.data());
    // The values of an inner list repeat over its plane: {1, 5} on 2 x 2 pixels gives the rows 1 5
    // and 1 5. A list needs at least one value, as the index is taken modulo its size.
    for (const QVector<quint16> &slice : slices)
        for (int i = 0; i < width * height; ++i)
            *at++ = slice.at(i % slice.size());
    return data;
}

} // namespace

// Tests KLNImageStackSource and what is built on it: pinned sources, contrast levels and
// projections. Qt Test runs a slot named with _data first and then calls the slot of the same name
// once for each row; the columns fetched must match those added in name and type. Fixtures are
// computed from formulas or short lists, so expected values can be worked out again in the test
// instead of being stored.
class tst_KLNImageStack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stepsAlongItsAxes_data();
    void stepsAlongItsAxes();
    void refusesWhatDoesNotFit_data();
    void refusesWhatDoesNotFit();
    void hostSlicesAndTheirChanges();
    void pinnedSourcesFollowTheOtherAxes();
    void holdsContrastAcrossTheStack();
    void wholeStackLevelsKeepToTheChannel();
    void projects_data();
    void projects();
    void projectsOnItsOwnThreadAndCancels();
};

// The last axis runs fastest, so with sizes {2, 3} the indexes (1, 2) are slice 1 * 3 + 2 = 5. The
// column announced counts the steps that really change an index, and is at least 1 in these rows
// because the test reads the last signal.
void tst_KLNImageStack::stepsAlongItsAxes_data()
{
    QTest::addColumn<QStringList>("axes");
    QTest::addColumn<QVector<int>>("sizes");
    QTest::addColumn<QVector<int>>("steps"); // pairs of axis, index
    QTest::addColumn<int>("slice");
    QTest::addColumn<int>("announced");

    QTest::newRow("z to the last slice")
        << QStringList{"z"} << QVector<int>{6} << QVector<int>{0, 5} << 5 << 1;
    QTest::newRow("t and z, z fastest")
        << QStringList{"t", "z"} << QVector<int>{2, 3} << QVector<int>{0, 1, 1, 2} << 5 << 2;
    // Index 3 is one past the end of z and leaves it at 0; the step to t 1 after it still works
    // and gives slice 1 * 3 + 0 = 3, with one announcement.
    QTest::newRow("an index past the axis is ignored")
        << QStringList{"t", "z"} << QVector<int>{2, 3} << QVector<int>{1, 3, 0, 1} << 3 << 1;
    QTest::newRow("the same index again is no step")
        << QStringList{"z"} << QVector<int>{6} << QVector<int>{0, 2, 0, 2} << 2 << 1;
    // Axis 2 does not exist with two axes, so just the second pair counts: c 1 at z 0 is slice 0 *
    // 2 + 1 = 1.
    QTest::newRow("no such axis")
        << QStringList{"z", "c"} << QVector<int>{3, 2} << QVector<int>{2, 1, 1, 1} << 1 << 1;
}

void tst_KLNImageStack::stepsAlongItsAxes()
{
    QFETCH(QStringList, axes);
    QFETCH(QVector<int>, sizes);
    QFETCH(QVector<int>, steps);
    QFETCH(int, slice);
    QFETCH(int, announced);
    int count = 1;
    for (int size : sizes)
        count *= size;
    // Declared before the stack and so destroyed after it, which keeps the pointer given to
    // setData() valid for as long as the stack lives. The stride of 10 there is 5 pixels of 2
    // bytes.
    const QByteArray data = stackFixture(KLNImageSource::UInt16, count, 5, 4, 1);
    KLNImageStackSource stack;
    QVERIFY2(stack.setData(data.constData(), 5, 4, 10, KLNImageSource::UInt16, 1, axes, sizes),
             qPrintable(stack.errorString()));
    QCOMPARE(stack.sliceCount(), count);
    QCOMPARE(stack.axisNames(), axes);
    QCOMPARE(stack.size(), QSize(5, 4));
    QCOMPARE(stack.currentSliceNumber(), 0);

    KLNImage view;
    // The widget has the picture's size so that frame pixel (3, 2), checked at the end, is picture
    // pixel (3, 2).
    view.resize(5, 4);
    view.setSource(&stack);
    // The spies come after setData() and setSource(), so the counts hold nothing but what the
    // steps below announce.
    QSignalSpy stepped(&stack, &KLNImageStackSource::indexChanged);
    QSignalSpy changed(&stack, &KLNImageSource::regionChanged);
    for (int i = 0; i + 1 < steps.size(); i += 2)
        stack.setIndex(steps.at(i), steps.at(i + 1));
    QCOMPARE(stepped.count(), announced);
    QCOMPARE(changed.count(), announced);
    QCOMPARE(changed.last().at(0).toRect(), QRect(0, 0, 5, 4));
    QCOMPARE(stack.currentSliceNumber(), slice);
    // sliceNumber() must undo the split into indexes: the indexes of the current position lead
    // back to the same slice number.
    QCOMPARE(stack.sliceNumber(stack.indexes()), slice);
    QCOMPARE(stack.currentSlice(), stack.slice(slice));
    // The widget reads the slice stepped to.
    for (const QPoint p : {QPoint(0, 0), QPoint(4, 3), QPoint(2, 1)})
        QCOMPARE(view.sampleAt(p.x(), p.y()),
                 QVector<double>{fixtureValue(KLNImageSource::UInt16, slice, p.x(), p.y(), 0)});
    // And draws it: with levels over the slice's range the frame's greys
    // follow the samples.
    view.setLevels(0, 23000 + count);
    const QImage frame = view.grab().toImage();
    const double v = fixtureValue(KLNImageSource::UInt16, slice, 3, 2, 0);
    // The grey is the sample scaled to 0 to 255 and rounded to nearest. For slice 5 of 6, the base
    // is (35 + 9 + 22) % 23 = 20, the sample 20005, and 20005 * 255 / 23006 = 221.7 shows as 222.
    QCOMPARE(qRed(frame.pixel(3, 2)), int(v * (255.0 / (23000 + count)) + 0.5));
}

// The column slices is how many sources are handed over, and why is a part of the error text
// expected, not the whole of it.
void tst_KLNImageStack::refusesWhatDoesNotFit_data()
{
    QTest::addColumn<QStringList>("axes");
    QTest::addColumn<QVector<int>>("sizes");
    QTest::addColumn<int>("slices");
    QTest::addColumn<QString>("why");

    QTest::newRow("no axes") << QStringList{} << QVector<int>{} << 2 << "one axis or more";
    QTest::newRow("a repeated name")
        << QStringList{"z", "z"} << QVector<int>{1, 2} << 2 << "repeats";
    QTest::newRow("an empty axis") << QStringList{"z"} << QVector<int>{0} << 0 << "needs one";
    QTest::newRow("too few slices") << QStringList{"t", "z"} << QVector<int>{2, 2} << 3
                                    << "3 slices for axes of 4";
    QTest::newRow("names and sizes apart")
        << QStringList{"t", "z"} << QVector<int>{2} << 2 << "2 axis names for 1";
}

void tst_KLNImageStack::refusesWhatDoesNotFit()
{
    QFETCH(QStringList, axes);
    QFETCH(QVector<int>, sizes);
    QFETCH(int, slices);
    QFETCH(QString, why);
    const QByteArray data = stackFixture(KLNImageSource::UInt8, 4, 3, 2, 1);
    // The pointers in given do not own; the sources live here. Both are declared before the stack,
    // so the stack is destroyed while its slices still exist.
    std::vector<std::unique_ptr<KLNImageBufferSource>> owned;
    QVector<KLNImageSource *> given;
    // At least one source is made even for the row with 0 slices, because the test first needs a
    // stack that is accepted. Each slice is 3 x 2 bytes, hence the offset of s * 6.
    for (int s = 0; s < qMax(1, slices); ++s) {
        owned.push_back(std::make_unique<KLNImageBufferSource>(data.constData() + s * 6, 3, 2, 3,
                                                               KLNImageSource::UInt8, 1));
        given << owned.back().get();
    }
    KLNImageStackSource stack;
    // A valid stack comes first so that the refusal below has something to clear: a failed
    // setSlices() must leave an empty stack, not the slices it had before.
    QVERIFY(stack.setSlices(given.mid(0, 1)));
    QVERIFY(!stack.setSlices(given.mid(0, slices), axes, sizes));
    QVERIFY2(stack.errorString().contains(why), qPrintable(stack.errorString()));
    QVERIFY(!stack.isValid());
    QCOMPARE(stack.size(), QSize(0, 0));
    QCOMPARE(stack.currentSlice(), nullptr);
    int column = 0;
    uchar sample = 0;
    // A read from the refused stack has to answer RowNotReady, since a widget may still ask for
    // rows when there is no slice.
    QCOMPARE(stack.readRow(0, &column, 1, &sample, nullptr), KLNImageSource::RowNotReady);
    // A null slice and a stack in itself are refused too.
    QVERIFY(!stack.setSlices({nullptr}));
    QVERIFY(!stack.setSlices({&stack}));
}

void tst_KLNImageStack::hostSlicesAndTheirChanges()
{
    // Slices of different sizes: the stack takes the current one's.
    const QByteArray data = stackFixture(KLNImageSource::UInt8, 2, 4, 4, 1);
    // A 2 x 2 window on the first 4 x 4 plane: the stride stays 4, so the second row starts at
    // byte 4. The large source begins at byte 16, where the second plane starts.
    auto *small = new KLNImageBufferSource(data.constData(), 2, 2, 4, KLNImageSource::UInt8, 1);
    auto *large = new KLNImageBufferSource(data.constData() + 16, 4, 4, 4, KLNImageSource::UInt8, 1);
    KLNImageStackSource stack;
    // As children of the stack the two sources are deleted with it. Deleting one earlier, as done
    // below, is sound because a QObject takes itself off its parent's list of children.
    small->setParent(&stack);
    large->setParent(&stack);
    QVERIFY(stack.setSlices({small, large}, {"page"}, {2}));
    QCOMPARE(stack.size(), QSize(2, 2));
    QSignalSpy resized(&stack, &KLNImageSource::sizeChanged);
    QSignalSpy changed(&stack, &KLNImageSource::regionChanged);
    stack.setIndex(0, 1);
    QCOMPARE(resized.count(), 1);
    QCOMPARE(stack.size(), QSize(4, 4));
    QCOMPARE(stack.valuesAt(3, 3), large->valuesAt(3, 3));

    // Only the current slice's changes reach the widget.
    changed.clear();
    Q_EMIT small->regionChanged(QRect(0, 0, 1, 1));
    QCOMPARE(changed.count(), 0);
    Q_EMIT large->regionChanged(QRect(1, 1, 2, 2));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toRect(), QRect(1, 1, 2, 2));

    // A slice that goes reads as not ready, and the stack says so.
    delete large;
    // One signal from the change above and one for the deletion, as the spy was cleared before
    // both.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(stack.currentSlice(), nullptr);
    QVERIFY(stack.valuesAt(0, 0).isEmpty());
    // The remaining slice keeps its place: index 0 still finds the small source after the one at
    // index 1 has gone.
    stack.setIndex(0, 0);
    QCOMPARE(stack.size(), QSize(2, 2));
    QCOMPARE(stack.valuesAt(1, 1), small->valuesAt(1, 1));
}

void tst_KLNImageStack::pinnedSourcesFollowTheOtherAxes()
{
    // z of 3, two channel planes: slice s holds 100 s + pixel.
    QVector<QVector<quint16>> planes;
    // With axes z of 3 and c of 2, plane s is z * 2 + c, so the hundreds of a value tell which
    // slice it was read from.
    for (quint16 s = 0; s < 6; ++s)
        planes << QVector<quint16>{quint16(100 * s), quint16(100 * s + 1)};
    const QByteArray data = flatStack(planes, 2, 1);
    KLNImageStackSource stack;
    QVERIFY(stack.setData(data.constData(), 2, 1, 4, KLNImageSource::UInt16, 1, {"z", "c"}, {3, 2}));
    stack.setPixelSize(KLNImagePixelSize(0.5, 0.5, "um"));
    KLNImageSource *first = stack.pinnedSource(1, 0);
    KLNImageSource *second = stack.pinnedSource(1, 1);
    QVERIFY(first && second && first != second);
    // Asking again for the same axis and index gives the same object, so callers may ask
    // repeatedly without making a new source.
    QCOMPARE(stack.pinnedSource(1, 1), second);
    QCOMPARE(second->pixelSize(), stack.pixelSize());
    // The source holds c at 1 while z is 0, which is slice 1, and its pixel 1 reads 101.
    QCOMPARE(second->valuesAt(1, 0), QVector<double>{101});

    // A step along z reaches both channels, and shows on their widgets.
    KLNImage view;
    view.setSource(second);
    QSignalSpy changed(second, &KLNImageSource::regionChanged);
    stack.setIndex(0, 2);
    QCOMPARE(changed.count(), 1);
    // At z 2 the channels are slices 2 * 2 + 0 = 4 and 2 * 2 + 1 = 5, hence 400 here and 501 in
    // the widget.
    QCOMPARE(first->valuesAt(0, 0), QVector<double>{400});
    QCOMPARE(view.sampleAt(1, 0), QVector<double>{501});
    // A step along the held axis changes neither.
    stack.setIndex(1, 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(first->valuesAt(0, 0), QVector<double>{400});

    // An index the axes have not got shows nothing, until they have it.
    KLNImageSource *third = stack.pinnedSource(1, 2);
    QCOMPARE(third->size(), QSize(0, 0));
    // The same six planes are now read as z of 2 and c of 3, so the source held at c 2 gets a
    // slice. The value 200 is slice 0 * 3 + 2, which also shows that z is back at 0 though it
    // stood at 2 before.
    QVERIFY(stack.setData(data.constData(), 2, 1, 4, KLNImageSource::UInt16, 1, {"z", "c"}, {2, 3}));
    QCOMPARE(third->size(), QSize(2, 1));
    QCOMPARE(third->valuesAt(0, 0), QVector<double>{200});
    stack.clear();
    // The pinned source outlives the content of its stack: the pointer stays usable after clear()
    // and reads as an empty picture.
    QCOMPARE(first->size(), QSize(0, 0));
    QVERIFY(first->valuesAt(0, 0).isEmpty());
}

// Percentiles 0 and 100 are the plain minimum and maximum, so the expected levels can be read off
// the lists. Each list of 4 fills its 8 pixels twice, which gives 24 samples; sorted, those at
// ranks 11 and 12 are 12 and 13, so the median is 12.5. The three modes are then taken in turn on
// the same stack, and each part starts from the slice the part before left current.
void tst_KLNImageStack::holdsContrastAcrossTheStack()
{
    // Noise-only slices around an in-focus one, as a z-stack has them.
    const QByteArray data =
        flatStack({{10, 12, 11, 13}, {100, 2000, 500, 40}, {9, 14, 10, 12}}, 4, 2);
    KLNImageStackSource stack;
    QVERIFY(stack.setData(data.constData(), 4, 2, 8, KLNImageSource::UInt16, 1, {"z"}, {3}));
    KLNImage view;
    view.setSource(&stack);
    KLNImageStackLevels levels;
    levels.setLowPercent(0);
    levels.setHighPercent(100);
    // The spy watches for levels found anew; the held mode below is checked by this count not
    // moving.
    QSignalSpy found(&levels, &KLNImageStackLevels::levelsChanged);
    levels.setStack(&stack);
    levels.setView(&view);

    // The whole stack: from the darkest noise to the brightest in-focus pixel.
    QCOMPARE(view.lowLevel(), 9.0);
    QCOMPARE(view.highLevel(), 2000.0);
    stack.setIndex(0, 2);
    QCOMPARE(view.lowLevel(), 9.0);
    QCOMPARE(view.highLevel(), 2000.0);
    // NumPy's median of the 24 samples: numpy.percentile(all, 50) == 12.5.
    QCOMPARE(KLNImageStackLevels::stackPercentiles(stack, 0, {50}).value(0), 12.5);
    QCOMPARE(levels.channelCount(), 1);

    // Held: the slice shown, kept as the stack steps.
    levels.setMode(KLNImageStackLevels::Held);
    // Slice 2 is current here, and its list {9, 14, 10, 12} gives 9 and 14.
    QCOMPARE(view.lowLevel(), 9.0);
    QCOMPARE(view.highLevel(), 14.0);
    // The count is taken after the change of mode, so whatever that change announced does not
    // disturb the comparison after the step.
    const int before = found.count();
    stack.setIndex(0, 1);
    QCOMPARE(found.count(), before);
    QCOMPARE(view.highLevel(), 14.0);

    // Per slice: found anew at each step, as the in-focus slice needs.
    levels.setMode(KLNImageStackLevels::PerSlice);
    // The change of mode alone finds levels for the current slice 1, before any step is made.
    QCOMPARE(view.lowLevel(), 40.0);
    QCOMPARE(view.highLevel(), 2000.0);
    stack.setIndex(0, 0);
    QCOMPARE(view.lowLevel(), 10.0);
    QCOMPARE(view.highLevel(), 13.0);

    // Percentiles between ranks as NumPy interpolates them: the 25th of
    // slice 0's 8 samples (10 12 11 13 twice) is numpy.percentile(..., 25) = 10.75.
    levels.setLowPercent(25);
    levels.update();
    // The sorted samples are 10 10 11 11 12 12 13 13. The 25th percentile lies at rank 0.25 * 7 =
    // 1.75, three quarters of the way from 10 to 11.
    QCOMPARE(view.lowLevel(), 10.75);
}

// The planes come in the order z 0 c 0, z 0 c 1, z 1 c 0, z 1 c 1. Channel 0 therefore spans 1 to
// 4 and channel 1 spans 1000 to 4000; levels pooled over both would be 1 to 4000 whichever channel
// is shown.
void tst_KLNImageStack::wholeStackLevelsKeepToTheChannel()
{
    // z of 2, two channels of very different brightness.
    const QByteArray data = flatStack({{1, 3}, {1000, 3000}, {2, 4}, {2000, 4000}}, 2, 1);
    KLNImageStackSource stack;
    QVERIFY(stack.setData(data.constData(), 2, 1, 4, KLNImageSource::UInt16, 1, {"z", "c"}, {2, 2}));
    // setData() was told just the names, so the stack has found its channel axis from "c".
    QCOMPARE(stack.channelAxis(), 1);
    KLNImage view;
    view.setSource(&stack);
    KLNImageStackLevels levels;
    levels.setLowPercent(0);
    levels.setHighPercent(100);
    levels.setStack(&stack);
    levels.setView(&view);
    QCOMPARE(view.lowLevel(), 1.0);
    QCOMPARE(view.highLevel(), 4.0);
    stack.setIndex(1, 1);
    QCOMPARE(view.lowLevel(), 1000.0);
    QCOMPARE(view.highLevel(), 4000.0);
    // A step along z stays within channel 1, so the levels must not move.
    stack.setIndex(0, 1);
    QCOMPARE(view.highLevel(), 4000.0);
}

void tst_KLNImageStack::projects_data()
{
    // Enum values travel as int, which Qt Test can store without a metatype declared for them;
    // projects() casts them back.
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("first");
    // Both ends are inclusive, and -1 stands for the last slice of the axis.
    QTest::addColumn<int>("last");

    const struct
    {
        const char *name;
        Type type;
    } types[] = {{"uint8", KLNImageSource::UInt8},
                 {"int16", KLNImageSource::Int16},
                 {"uint16", KLNImageSource::UInt16},
                 {"float32 with NaN", KLNImageSource::Float32}};
    const struct
    {
        const char *name;
        KLNImageProjection::Method method;
    } methods[] = {{"max", KLNImageProjection::Maximum},
                   {"mean", KLNImageProjection::Mean},
                   {"sum", KLNImageProjection::Sum}};
    // Four types, three methods and two channel counts make 24 rows, each under a name of its own.
    for (const auto &type : types)
        for (const auto &method : methods)
            for (int channels : {1, 3})
                QTest::addRow("%s %s %d channels", method.name, type.name, channels)
                    << int(type.type) << channels << int(method.method) << 0 << -1;
    QTest::newRow("max uint16 of z 1 to 3") << int(KLNImageSource::UInt16) << 1
                                            << int(KLNImageProjection::Maximum) << 1 << 3;
    // At t 1, z 1 is slice 5 + 1 = 6, the one with the NaN. Pixel (2, 1) then has no sample left
    // to average, and its mean must be NaN.
    QTest::newRow("mean float32 of z 1 alone") << int(KLNImageSource::Float32) << 1
                                               << int(KLNImageProjection::Mean) << 1 << 1;
}

// Runs a projection over z at a fixed t and compares each result sample with one worked out
// directly from fixtureValue(). The fixture holds ten slices, of which 5 to 9 belong to t 1; a
// projection that ignored the stack's t would read 0 to 4 and fail.
void tst_KLNImageStack::projects()
{
    QFETCH(int, type);
    QFETCH(int, channels);
    QFETCH(int, method);
    QFETCH(int, first);
    QFETCH(int, last);
    const Type sampleType = Type(type);
    constexpr int width = 7, height = 40, slices = 5;
    const QByteArray data = stackFixture(sampleType, 2 * slices, width, height, channels);
    const int rowBytes = width * channels * KLNImageSource::sampleSize(sampleType);
    // t of 2, z of 5: the projection takes z at t 1.
    KLNImageStackSource stack;
    QVERIFY(stack.setData(data.constData(), width, height, rowBytes, sampleType, channels,
                          {"t", "z"}, {2, slices}));
    stack.setIndex(0, 1);

    KLNImageProjection projection;
    projection.setMethod(KLNImageProjection::Method(method));
    // Both spies have to exist before start(), or early reports would be missed.
    QSignalSpy finished(&projection, &KLNImageProjection::finished);
    QSignalSpy progress(&projection, &KLNImageProjection::progress);
    QVERIFY2(projection.start(&stack, 1, first, last), qPrintable(projection.errorString()));
    QVERIFY(projection.isRunning());
    // wait() runs the event loop and looks for a signal emitted from now on, so the test depends
    // on finished() not being emitted within start().
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!projection.isRunning());
    const int end = last < 0 ? slices - 1 : last;
    QCOMPARE(projection.resultSliceCount(), end - first + 1);
    // Reports from the threads rise, and end at the total.
    QVERIFY(!progress.isEmpty());
    // The counts must rise strictly but may skip numbers, because several slices can be done by
    // the time of one report.
    for (int i = 1; i < progress.size(); ++i)
        QVERIFY(progress.at(i).at(0).toInt() > progress.at(i - 1).at(0).toInt());
    QCOMPARE(progress.last().at(0).toInt(), end - first + 1);
    QCOMPARE(progress.last().at(1).toInt(), end - first + 1);

    KLNImageBufferSource *result = projection.result();
    QVERIFY(result->isValid());
    QCOMPARE(result->size(), QSize(width, height));
    QCOMPARE(result->channelCount(), channels);
    // A maximum is one of the samples and keeps their type, while means and sums need not fit it
    // and come as Float64.
    QCOMPARE(result->sampleType(),
             method == KLNImageProjection::Maximum ? sampleType : KLNImageSource::Float64);
    // Against the projection worked out here, NaN left out as numpy.nanmax,
    // nanmean and nansum leave it.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QVector<double> values = result->valuesAt(x, y);
            for (int c = 0; c < channels; ++c) {
                // Starting from NaN lets the first counted sample become the maximum even when it
                // is negative; starting from 0 would give wrong results for Int16 and Float32. The
                // sum starts from 0, so a pixel without samples sums to 0 but has no mean.
                double maximum = notANumber, sum = 0;
                int counted = 0;
                for (int z = first; z <= end; ++z) {
                    const double v = fixtureValue(sampleType, slices + z, x, y, c);
                    if (std::isnan(v))
                        continue;
                    maximum = std::isnan(maximum) ? v : std::max(maximum, v);
                    sum += v;
                    ++counted;
                }
                const double expected = method == KLNImageProjection::Maximum ? maximum
                    : method == KLNImageProjection::Sum                       ? sum
                    : counted                                                 ? sum / counted
                                                                              : notANumber;
                // Exact comparison is possible because the fixture's values and their sums are
                // exact in a double. NaN needs its own test, as it is not equal to itself.
                QVERIFY2(values.at(c) == expected || (std::isnan(expected) && std::isnan(values.at(c))),
                         qPrintable(QStringLiteral("(%1, %2) channel %3: %4, not %5")
                                        .arg(x).arg(y).arg(c).arg(values.at(c)).arg(expected)));
            }
        }
}

// The slices are 2 x 2 pixels of 2 bytes, so slice s starts at byte s * 8. The same projection
// object is taken through a cancelled run, a full run, a second run with another method and two
// refused starts, to show that none of these leaves it unusable or changes its result object.
void tst_KLNImageStack::projectsOnItsOwnThreadAndCancels()
{
    const QByteArray data = flatStack({{1, 5}, {7, 2}, {3, 3}}, 2, 2);
    std::vector<std::unique_ptr<OwnThreadSource>> owned;
    QVector<KLNImageSource *> slices;
    for (int s = 0; s < 3; ++s) {
        owned.push_back(std::make_unique<OwnThreadSource>(data.constData() + s * 8, 2, 2, 4,
                                                          KLNImageSource::UInt16, 1));
        slices << owned.back().get();
    }
    KLNImageProjection projection;
    QSignalSpy finished(&projection, &KLNImageProjection::finished);
    QSignalSpy progress(&projection, &KLNImageProjection::progress);
    // Fetched before any run: the result source exists from the beginning, merely invalid, so a
    // widget can be given it early and the pointer compared later.
    KLNImageBufferSource *result = projection.result();
    QVERIFY(!result->isValid());

    // Read on this thread, one slice a pass: a cancel before the passes run
    // leaves no result.
    QVERIFY(projection.start(slices));
    projection.cancel();
    QVERIFY(!projection.isRunning());
    // Passes queued before the cancel would get their chance to run here, and none of them may
    // finish the projection.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QVERIFY(!result->isValid());

    QVERIFY(projection.start(slices));
    QVERIFY(finished.wait(5000));
    // One report for each of the three slices. The spy has been counting since before the
    // cancelled run, so this also shows that run reported nothing.
    QCOMPARE(progress.count(), 3);
    QCOMPARE(projection.result(), result);
    // Pixel (0, 0) is 1, 7 and 3 in the three slices and pixel (1, 0) is 5, 2 and 3, so the maxima
    // are 7 and 5.
    QCOMPARE(result->valuesAt(0, 0), QVector<double>{7});
    QCOMPARE(result->valuesAt(1, 0), QVector<double>{5});

    // A new start replaces the result in the same source.
    projection.setMethod(KLNImageProjection::Sum);
    // Slices 1 and 2 alone: 7 + 3 = 10 at pixel (0, 0), where a result left over from the maximum
    // would still read 7.
    QVERIFY(projection.start(slices.mid(1)));
    QVERIFY(finished.wait(5000));
    QCOMPARE(projection.result(), result);
    QCOMPARE(result->valuesAt(0, 0), QVector<double>{10});

    // Slices that do not match are refused at once.
    const QByteArray other(8 * 3, '\0');
    // Three pixels wide against two, with the same height, type and channel count, so the width is
    // the one thing that can cause the refusal. The error counts slices from 0.
    KLNImageBufferSource wide(other.constData(), 3, 2, 6, KLNImageSource::UInt16, 1);
    QVERIFY(!projection.start({slices.at(0), &wide}));
    QVERIFY(projection.errorString().contains("slice 1"));
    QVERIFY(!projection.start(QVector<KLNImageSource *>{}));
}

// Makes the application object, without which no widget can be created, and runs the slots. The
// .moc file has to be included after the class because a Q_OBJECT class declared in a .cpp file
// has its meta-object code compiled in the same place.
QTEST_MAIN(tst_KLNImageStack)
#include "tst_klnimagestack.moc"
