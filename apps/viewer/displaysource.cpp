// SPDX-License-Identifier: BSD-3-Clause
#include "displaysource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Shows the samples of one base, a source or a plane in memory, as the channels a widget is to
// draw. The setters store their value and call update(), which derives the channel map, the low
// ends and scales and the output format. readRow() fetches pixels from the base and passes them to
// convert(), which relies on those derived values, so a changed setting must go through update()
// before the next row is read.
void writeValue(double value, SampleType type, uchar *out)
{
    // An integer cast drops any fraction and is undefined for a value outside the type, so the
    // value must fit; convert() passes minus infinity for floating types alone.
    switch (type) {
    case SampleType::UInt8: {
        const quint8 v = quint8(value);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case SampleType::Int8: {
        const qint8 v = qint8(value);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case SampleType::UInt16: {
        const quint16 v = quint16(value);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case SampleType::Int16: {
        const qint16 v = qint16(value);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case SampleType::UInt32: {
        const quint32 v = quint32(value);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case SampleType::Int32: {
        const qint32 v = qint32(value);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case SampleType::Float32: {
        const float v = float(value);
        std::memcpy(out, &v, sizeof v);
        break;
    }
    case SampleType::Float64:
        std::memcpy(out, &value, sizeof value);
        break;
    }
}

} // namespace

QVector<int> DisplaySource::channelsShown(int pictureChannels, int channel)
{
    const int n = pictureChannels;
    if (n <= 0)
        return {};
    if (channel >= 0 && channel < n)
        return {channel};
    if (n == 1)
        return {0};
    // Two channels give {0, 1, -1} and four give {0, 1, 2}; a single channel has already returned
    // as grey.
    if (channel == composite)
        return {0, 1, n > 2 ? 2 : -1};
    // Grey fills red, green and blue, the second channel alpha. A map of four entries thus has
    // alpha last, which convert() relies on.
    if (n == 2)
        return {0, 0, 0, 1};
    if (n == 4)
        return {0, 1, 2, 3};
    return {0, 1, 2};
}

DisplaySource::DisplaySource(QObject *parent)
    : KLNImageSource(parent)
{
}

DisplaySource::~DisplaySource() = default;

void DisplaySource::setBase(KLNImageSource *source)
{
    m_samples.reset();
    m_source = source;
    connectBase();
    update();
}

void DisplaySource::setBase(const std::shared_ptr<const SamplePlane> &samples)
{
    m_source = nullptr;
    m_samples = samples && !samples->isNull() ? samples : nullptr;
    connectBase();
    update();
}

void DisplaySource::connectBase()
{
    // The old base may live on; left connected, its signals would still reach this object.
    disconnect(m_regionConnection);
    disconnect(m_sizeConnection);
    if (!m_source)
        return;
    m_regionConnection = connect(m_source, &KLNImageSource::regionChanged, this,
                                 &KLNImageSource::regionChanged);
    m_sizeConnection = connect(m_source, &KLNImageSource::sizeChanged, this, [this] { update(); });
}

int DisplaySource::pictureChannels() const
{
    return m_inChannels;
}

void DisplaySource::setChannel(int channel)
{
    m_channel = channel;
    update();
}

void DisplaySource::setLogStretch(bool logStretch)
{
    m_log = logStretch;
    update();
}

void DisplaySource::setLevels(const QVector<DisplayPicture::Levels> &levels)
{
    m_levels = levels;
    update();
}

bool DisplaySource::isPassThrough() const
{
    // Two channels map to four and five to three, so neither passes; samples in memory have no
    // source to hand over.
    return m_source && !m_log && m_map.size() == m_inChannels
        && (m_channel == allChannels || m_inChannels == 1);
}

void DisplaySource::update()
{
    QSize size;
    if (m_source) {
        size = m_source->size();
        m_inType = m_source->sampleType();
        m_inChannels = m_source->channelCount();
    } else if (m_samples) {
        size = QSize(m_samples->width, m_samples->height);
        m_inType = m_samples->type;
        m_inChannels = m_samples->channels;
    } else {
        m_inChannels = 0;
    }
    m_map = channelsShown(m_inChannels, m_channel);

    m_low.clear();
    m_scale.clear();
    for (int c : qAsConst(m_map)) {
        // m_levels goes by picture channel, m_low and m_scale by position shown: {0, 0, 0, 1}
        // takes channel 0's levels three times. An empty channel gets an entry too, which keeps
        // the positions in step.
        DisplayPicture::Levels levels = c >= 0 && c < m_levels.size() ? m_levels.at(c)
                                                                       : DisplayPicture::Levels();
        if (!levels.isValid())
            levels = {SampleValue::lowest(m_inType), KLNImageSource::fullScale(m_inType)};
        m_low << levels.low;
        // Levels 100 to 300 give a scale of 0.005, so convert() turns a value of 150 into t =
        // 0.25.
        m_scale << 1.0 / (levels.high - levels.low);
    }
    setFormat(size, m_log ? KLNImageSource::Float32 : m_inType,
              std::max(1, int(m_map.size())));
    // Going from channel 0 to channel 1 of a colour picture leaves size, type and count alike
    // while the pixels differ, so the whole picture is announced.
    if (!size.isEmpty())
        emit regionChanged(QRect(QPoint(0, 0), size));
}

void DisplaySource::convert(const uchar *in, uchar *out) const
{
    const int inSize = KLNImageSource::sampleSize(m_inType);
    const bool alphaShown = m_map.size() == 4;
    for (int j = 0; j < m_map.size(); ++j) {
        const int c = m_map.at(j);
        if (!m_log) {
            if (c >= 0)
                std::memcpy(out, in + c * inSize, size_t(inSize));
            else
                writeValue(SampleValue::isFloat(m_inType)
                               ? -std::numeric_limits<double>::infinity()
                               : SampleValue::lowest(m_inType),
                           m_inType, out);
            out += inSize;
            continue;
        }
        float shown = 0.0f;
        if (c >= 0) {
            const double value = SampleValue::read(in + c * inSize, m_inType);
            if (alphaShown && j == 3) {
                // Alpha stays linear, read against the type's full scale as
                // the widget reads it.
                shown = float(SampleValue::isFloat(m_inType)
                                  ? value
                                  : value / KLNImageSource::fullScale(m_inType));
            } else if (std::isnan(value)) {
                shown = std::numeric_limits<float>::quiet_NaN();
            } else {
                // Clamped before the logarithm, whose argument would turn negative for t below
                // -0.001.
                const double t = std::clamp((value - m_low.at(j)) * m_scale.at(j), 0.0, 1.0);
                // t = 0.25 gives log10(251) / log10(1001), about 0.80.
                shown = float(std::log10(1.0 + logStretchFactor * t)
                              / std::log10(1.0 + logStretchFactor));
            }
        }
        std::memcpy(out, &shown, sizeof shown);
        out += sizeof shown;
    }
}

KLNImageSource::RowStatus DisplaySource::readRow(int y, const int *columns, int count,
                                                 void *samples, uchar *ready) const
{
    const qsizetype inPixel = qsizetype(KLNImageSource::sampleSize(m_inType)) * m_inChannels;
    const qsizetype outPixel = qsizetype(sampleSize(sampleType())) * channelCount();
    auto *out = static_cast<uchar *>(samples);
    if (m_samples) {
        const auto *line = reinterpret_cast<const uchar *>(m_samples->samples.constData())
            + qsizetype(y) * m_samples->bytesPerLine();
        for (int i = 0; i < count; ++i)
            convert(line + columns[i] * inPixel, out + i * outPixel);
        return RowReady;
    }
    // The guarded pointer clears itself when the source is destroyed, while m_inChannels keeps its
    // last count until update().
    if (!m_source || m_inChannels == 0)
        return RowNotReady;
    // The buffer only grows and is kept for the next call; being a member, it must not serve two
    // calls at once.
    if (m_row.size() < count * inPixel)
        m_row.resize(count * inPixel);
    auto *in = reinterpret_cast<uchar *>(m_row.data());
    const RowStatus status = m_source->readRow(y, columns, count, in, ready);
    if (status == RowNotReady)
        return status;
    for (int i = 0; i < count; ++i) {
        // The base's pixels lie packed in the order asked for, so i indexes both buffers, where
        // the plane in memory needs columns[i]. In a partly ready row, pixels not marked ready are
        // left unwritten in out.
        if (status == RowReady || ready[i])
            convert(in + i * inPixel, out + i * outPixel);
    }
    return status;
}
