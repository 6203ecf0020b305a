// SPDX-License-Identifier: BSD-3-Clause
#include "displaysource.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

using DisplayPicture::Levels;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// One row of pixels of type, channels interleaved, from their values.
SamplePlane rowOf(SampleType type, int channels, const QVector<double> &values)
{
    // Everything rowOf() returns is held by plane itself, so a caller may wrap the samples in a
    // source without keeping values alive.
    SamplePlane plane;
    plane.type = type;
    plane.channels = channels;
    // The count of values has to be a multiple of channels, or the integer division drops the
    // last, incomplete pixel from the width. Eight values in four channels make two pixels.
    plane.width = int(values.size()) / channels;
    plane.height = 1;
    const int size = KLNImageSource::sampleSize(type);
    plane.samples.resize(values.size() * size);
    for (int i = 0; i < values.size(); ++i) {
        // The samples are written through memcpy because at points into a plain byte buffer. Each
        // value is narrowed to the sample type first, so the bytes are in the machine's own order.
        char *at = plane.samples.data() + i * size;
        const double v = values.at(i);
        switch (type) {
        case SampleType::UInt8: { const quint8 s = quint8(v); std::memcpy(at, &s, 1); break; }
        case SampleType::Int16: { const qint16 s = qint16(v); std::memcpy(at, &s, 2); break; }
        case SampleType::UInt16: { const quint16 s = quint16(v); std::memcpy(at, &s, 2); break; }
        case SampleType::Float32: { const float s = float(v); std::memcpy(at, &s, 4); break; }
        default: QTest::qFail("type not used here", __FILE__, __LINE__);
        }
    }
    return plane;
}

// The stretch as the README states it.
double logModel(double value, const Levels &levels)
{
    // A NaN needs its own return: the comparisons inside qBound() are false for it, so the clamp
    // could turn it into an ordinary number.
    if (std::isnan(value))
        return notANumber;
    // With levels 10 to 1000, the value 505 gives t = 495 / 990 = 0.5 and a result of log10(501) /
    // log10(1001), about 0.9. Values at or below low give 0, those at or above high give 1.
    const double t = qBound(0.0, (value - levels.low) / (levels.high - levels.low), 1.0);
    return std::log10(1 + 1000 * t) / std::log10(1001.0);
}

// A source that holds only the even columns of its one row.
class HalfReadySource : public KLNImageSource
{
public:
    explicit HalfReadySource(const SamplePlane &plane)
        : m_plane(plane)
    {
        // The format is announced once, here, and must match the plane that readRow() copies from.
        setFormat(QSize(plane.width, 1), plane.type, plane.channels);
    }
    RowStatus readRow(int, const int *columns, int count, void *samples,
                      uchar *ready) const override
    {
        const qsizetype pixel = m_plane.bytesPerPixel();
        for (int i = 0; i < count; ++i) {
            // The slot of an odd column in samples is left as the caller had it; only its ready
            // flag is set to 0. The result is RowPartial whatever columns were asked for.
            ready[i] = columns[i] % 2 == 0;
            if (ready[i])
                std::memcpy(static_cast<char *>(samples) + i * pixel,
                            m_plane.samples.constData() + columns[i] * pixel, size_t(pixel));
        }
        return RowPartial;
    }

private:
    // A copy, so that the source does not depend on the lifetime of the plane it was made from.
    SamplePlane m_plane;
};

} // namespace

class tst_DisplaySource : public QObject
{
    Q_OBJECT

private slots:
    void shownSamples_data();
    void shownSamples();
    void pixelsNotReadyStayNotReady();
};

// The values streamed into a row follow the order of the columns, and shownSamples() fetches them
// by name, so a new column has to be added in both places and in each row.
void tst_DisplaySource::shownSamples_data()
{
    QTest::addColumn<bool>("fromSource");
    QTest::addColumn<SampleType>("type");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("log");
    QTest::addColumn<SampleType>("shownType");
    QTest::addColumn<QVector<int>>("shownChannels");

    // QTest checks that each value streamed in has its column's type, and the channel column is
    // int, hence the int copies.
    const int all = DisplaySource::allChannels;
    const int composite = DisplaySource::composite;
    const QVector<double> grey16{0, 10, 100, 999, 1000, 65535};
    const QVector<double> rgbFloat{0.5, -1, 2, notANumber, 0.25, 7};
    // Under this test's levels for the first channel, 10 to 1000, the values 0 and 10 come out as
    // 0, 1000 and 65535 as 1, and 999 just below 1, so both ends of the clamp are met.
    QTest::newRow("uint16 grey, log") << true << SampleType::UInt16 << 1 << grey16 << all << true
                                      << SampleType::Float32 << QVector<int>{0};
    QTest::newRow("uint16 grey, linear, as it is")
        << true << SampleType::UInt16 << 1 << grey16 << all << false << SampleType::UInt16
        << QVector<int>{0};
    QTest::newRow("float RGB, green alone")
        << true << SampleType::Float32 << 3 << rgbFloat << 1 << false << SampleType::Float32
        << QVector<int>{1};
    QTest::newRow("float RGB, green alone, log, NaN stays")
        << true << SampleType::Float32 << 3 << rgbFloat << 1 << true << SampleType::Float32
        << QVector<int>{1};
    // The alphas are 51 and 255, which shown linearly are 51 / 255 = 0.2 and 1.
    QTest::newRow("uint8 RGBA, log, alpha linear")
        << true << SampleType::UInt8 << 4 << QVector<double>{10, 200, 255, 51, 0, 0, 0, 255}
        << all << true << SampleType::Float32 << QVector<int>{0, 1, 2, 3};
    // Grey is repeated for red, green and blue, and the picture's second channel becomes the
    // alpha.
    QTest::newRow("int16 grey and alpha as RGBA")
        << false << SampleType::Int16 << 2 << QVector<double>{-300, 32767, 5, 0} << all << false
        << SampleType::Int16 << QVector<int>{0, 0, 0, 1};
    // The -1 stands for a shown channel that no channel of the picture fills.
    QTest::newRow("two channels composite, blue empty")
        << false << SampleType::UInt16 << 2 << QVector<double>{7, 9, 70, 90} << composite
        << false << SampleType::UInt16 << QVector<int>{0, 1, -1};
    // The fourth channel has the levels 40 to 4000, so 400 gives t = 360 / 3960, about 0.09, and a
    // stretched value of about 0.65.
    QTest::newRow("five channels, fourth alone, log")
        << false << SampleType::UInt16 << 5 << QVector<double>{1, 2, 3, 400, 5, 6, 7, 8, 900, 10}
        << 3 << true << SampleType::Float32 << QVector<int>{3};
    QTest::newRow("five channels, first three as RGB")
        << false << SampleType::UInt16 << 5 << QVector<double>{1, 2, 3, 400, 5, 6, 7, 8, 900, 10}
        << all << false << SampleType::UInt16 << QVector<int>{0, 1, 2};
}

// Each sample shown is the picture's own (linear) or the stretch of it
// (log), for the channels the view picks; the model computes every one.
void tst_DisplaySource::shownSamples()
{
    QFETCH(bool, fromSource);
    QFETCH(SampleType, type);
    QFETCH(int, channels);
    QFETCH(QVector<double>, values);
    QFETCH(int, channel);
    QFETCH(bool, log);
    QFETCH(SampleType, shownType);
    QFETCH(QVector<int>, shownChannels);

    // The order of declaration matters: base gets a raw pointer into plane's samples and shown may
    // get a pointer to base, so each has to be destroyed before what it points to.
    const auto plane = std::make_shared<const SamplePlane>(rowOf(type, channels, values));
    KLNImageBufferSource base(plane->samples.constData(), plane->width, 1, plane->bytesPerLine(),
                              type, channels);
    DisplaySource shown;
    if (fromSource)
        shown.setBase(&base);
    else
        shown.setBase(plane);
    // Each channel its own levels: 10 * (c + 1) .. 1000 * (c + 1).
    QVector<Levels> levels;
    for (int c = 0; c < channels; ++c)
        levels << Levels{10.0 * (c + 1), 1000.0 * (c + 1)};
    // As the levels differ from channel to channel, a stretch that used another channel's levels
    // would give a different number.
    shown.setLevels(levels);
    shown.setChannel(channel);
    shown.setLogStretch(log);

    QCOMPARE(shown.size(), QSize(plane->width, 1));
    QCOMPARE(shown.sampleType(), shownType);
    QCOMPARE(shown.shownChannels(), shownChannels);
    QCOMPARE(shown.channelCount(), int(shownChannels.size()));
    // Pass-through is expected only for a base given as a source, shown unstretched and with no
    // channel picked.
    QCOMPARE(shown.isPassThrough(), fromSource && !log && channel == DisplaySource::allChannels);
    for (int x = 0; x < plane->width; ++x) {
        const QVector<double> got = shown.valuesAt(x, 0);
        QCOMPARE(got.size(), shownChannels.size());
        for (int j = 0; j < shownChannels.size(); ++j) {
            const int c = shownChannels.at(j);
            // The values are interleaved: with five channels, channel 3 of pixel 1 is at 1 * 5 + 3
            // = 8, the value 900.
            double expected = c < 0 ? SampleValue::lowest(type) : values.at(x * channels + c);
            // With four shown channels the last is alpha, which is divided by full scale even when
            // the others are stretched.
            if (log && shownChannels.size() == 4 && j == 3)
                expected /= KLNImageSource::fullScale(type);
            else if (log)
                expected = c < 0 ? 0.0 : logModel(expected, levels.at(c));
            const QByteArray where = QByteArray::number(x) + "/" + QByteArray::number(j);
            // NaN equals nothing, itself included, so it is asked for first. Stretched values are
            // float results held against a double model and need a tolerance; unstretched ones
            // must match exactly.
            if (std::isnan(expected))
                QVERIFY2(std::isnan(got.at(j)), where);
            else if (log)
                QVERIFY2(std::abs(got.at(j) - expected) < 1e-6, where);
            else
                QVERIFY2(got.at(j) == expected, where);
        }
    }
}

// A lazy source's missing pixels are not made up: they stay not ready.
void tst_DisplaySource::pixelsNotReadyStayNotReady()
{
    const SamplePlane plane = rowOf(SampleType::UInt16, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    HalfReadySource base(plane);
    DisplaySource shown;
    shown.setBase(&base);
    // The third channel of the three pixels holds 3, 6 and 9.
    shown.setChannel(2);
    shown.setLogStretch(true);
    const int columns[] = {0, 1, 2};
    // The initial values show what was written: -1 lies outside the stretch's range of 0 to 1, and
    // 9 is neither value a ready flag takes.
    float samples[3] = {-1, -1, -1};
    uchar ready[3] = {9, 9, 9};
    QCOMPARE(shown.readRow(0, columns, 3, samples, ready), KLNImageSource::RowPartial);
    QCOMPARE(ready[0], uchar(1));
    QCOMPARE(ready[1], uchar(0));
    QCOMPARE(ready[2], uchar(1));
    QCOMPARE(samples[1], -1.0f);
    // For a pixel that is not ready valuesAt() gives an empty list instead of a placeholder value.
    QVERIFY(shown.valuesAt(1, 0).isEmpty());
    QCOMPARE(shown.valuesAt(2, 0).size(), 1);
}

// The moc output is included below because the class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(tst_DisplaySource)
#include "tst_displaysource.moc"
