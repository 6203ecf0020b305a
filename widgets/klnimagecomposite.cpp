// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagecomposite_p.h"

#include <algorithm>

namespace KLNImageDisplay {

namespace {

constexpr int laneBits = 21;
constexpr quint64 laneMask = (quint64(1) << laneBits) - 1;
// Channels whose contributions a lane sums before it could overflow.
constexpr int channelsPerLane = 32;
// Pixels mapped at once, so that each channel's table stays at hand while
// it goes through them, with no memory beyond the stack.
constexpr int chunkPixels = 256;

quint64 packed(int red, int green, int blue)
{
    return quint64(blue) | (quint64(green) << laneBits) | (quint64(red) << (2 * laneBits));
}

// Adds the lanes of count packed sums to sums (three per pixel: red,
// green, blue) and clears them.
void flush(quint64 *lanes, quint32 *sums, int count)
{
    for (int i = 0; i < count; ++i) {
        sums[3 * i] += quint32((lanes[i] >> (2 * laneBits)) & laneMask);
        sums[3 * i + 1] += quint32((lanes[i] >> laneBits) & laneMask);
        sums[3 * i + 2] += quint32(lanes[i] & laneMask);
        lanes[i] = 0;
    }
}

} // namespace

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
        channel.index = c;
        levelsFor(settings, c, type, &channel.low, &channel.high);
        channel.scale = channel.high != channel.low ? 255.0 / (channel.high - channel.low) : 0.0;
        channel.gamma = std::isfinite(look.gamma) && look.gamma > 0.0 ? look.gamma : settings.gamma;
        const quint32 *map = look.hasColorMap ? builtInColorMap(look.colorMap) : nullptr;
        const QColor colour = look.color.isValid() ? look.color : defaultChannelColor(c);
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
        if (isTabled(type)) {
            int first = 0;
            int last = 0;
            int mask = 0;
            tabledRange(type, &first, &last, &mask);
            channel.codes.resize(size_t(mask) + 1);
            const auto code = [&channel](int v) {
                return displayCode(double(v), channel.low, channel.high, channel.scale,
                                   channel.gamma);
            };
            fillRuns(first, last, code(first), code(last), code,
                     [&](int from, int to, int value) {
                         for (int v = from; v <= to; ++v)
                             channel.codes[size_t(v & mask)] = quint16(value);
                     });
        }
        m_shown.push_back(std::move(channel));
    }
    m_hasUnder = settings.under.isValid();
    m_hasOver = settings.over.isValid();
    m_hasNan = settings.nan.isValid();
    m_underColour = m_hasUnder ? overWhite(settings.under.rgba()) : 0;
    m_overColour = m_hasOver ? overWhite(settings.over.rgba()) : 0;
    m_nanColour = m_hasNan ? overWhite(settings.nan.rgba()) : 0;
}

quint32 CompositeMapper::colourOf(const quint32 *sums, int codes) const
{
    if ((codes & nanDisplayCode) && m_hasNan)
        return m_nanColour;
    if ((codes & overDisplayBit) && m_hasOver)
        return m_overColour;
    if ((codes & underDisplayBit) && m_hasUnder)
        return m_underColour;
    const auto component = [](quint32 sum) { return int(std::min(quint32(255), (sum + 127) / 255)); };
    return qRgb(component(sums[0]), component(sums[1]), component(sums[2]));
}

void CompositeMapper::mapRow(const void *samples, int count, quint32 *out) const
{
    const auto *bytes = static_cast<const uchar *>(samples);
    const int size = KLNImageSource::sampleSize(m_type);
    const qsizetype step = qsizetype(m_channels) * size;
    quint64 lanes[chunkPixels];
    quint32 sums[3 * chunkPixels];
    int codes[chunkPixels];
    for (int from = 0; from < count; from += chunkPixels) {
        const int n = std::min(chunkPixels, count - from);
        std::fill(lanes, lanes + n, quint64(0));
        std::fill(sums, sums + 3 * n, quint32(0));
        std::fill(codes, codes + n, 0);
        int inLanes = 0;
        for (const Channel &channel : m_shown) {
            const uchar *first = bytes + qsizetype(from) * step + qsizetype(channel.index) * size;
            const quint64 *contribution = channel.contribution.data();
            if (!channel.codes.empty() && size == 1) {
                const quint16 *table = channel.codes.data();
                for (int i = 0; i < n; ++i) {
                    const int code = table[first[i * step]];
                    codes[i] |= code;
                    lanes[i] += contribution[code & 0xff];
                }
            } else if (!channel.codes.empty()) {
                const quint16 *table = channel.codes.data();
                for (int i = 0; i < n; ++i) {
                    quint16 raw;
                    std::memcpy(&raw, first + i * step, 2);
                    const int code = table[raw];
                    codes[i] |= code;
                    lanes[i] += contribution[code & 0xff];
                }
            } else {
                for (int i = 0; i < n; ++i) {
                    const int code =
                        displayCode(sampleValue(first + i * step, m_type, 0), channel.low,
                                    channel.high, channel.scale, channel.gamma);
                    codes[i] |= code;
                    // A NaN contributes nothing.
                    if (!(code & nanDisplayCode))
                        lanes[i] += contribution[code & 0xff];
                }
            }
            if (++inLanes == channelsPerLane) {
                flush(lanes, sums, n);
                inLanes = 0;
            }
        }
        flush(lanes, sums, n);
        for (int i = 0; i < n; ++i)
            out[from + i] = colourOf(sums + 3 * i, codes[i]);
    }
}

quint32 CompositeMapper::mapPixel(const double *values) const
{
    quint32 sums[3] = {0, 0, 0};
    int codes = 0;
    for (const Channel &channel : m_shown) {
        const int code = displayCode(values[channel.index], channel.low, channel.high,
                                     channel.scale, channel.gamma);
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
