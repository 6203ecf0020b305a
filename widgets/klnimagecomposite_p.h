// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGECOMPOSITE_P_H
#define KLNIMAGECOMPOSITE_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the
// mapping of a source's channels to the additive composite a frame shows.
//

#include "klnimagedisplaymap_p.h"

#include <array>
#include <vector>

namespace KLNImageDisplay {

/*
 * The additive composite of a source's channels. Each shown channel c, with
 * its levels, gamma and colour:
 *
 * 1. maps its sample to the display value d_c in [0, 255] exactly as one
 *    channel does (displayCode(): levels, then gamma, then int(p + 0.5));
 * 2. contributes d_c * C_c,k to component k (red, green, blue) of the
 *    pixel, with C_c its colour's components in [0, 255] (alpha unused), or
 *    255 * M_c[d_c],k where the channel has a colour map M_c;
 * 3. component k of the pixel is min(255, (S_k + 127) / 255) in integers,
 *    S_k the sum over the shown channels: the channels' values in [0, 1]
 *    times their colours, summed, rounded to the nearest and clamped.
 *
 * A NaN sample contributes nothing. Where the NaN colour is set, a pixel with
 * a NaN in a shown channel takes it; else where the over colour is set and a
 * shown channel is over its levels, the over colour; else the under colour
 * likewise. Hidden channels are not read into the sum; a pixel of no shown
 * channel is black. The result is opaque.
 */
class CompositeMapper
{
public:
    void prepare(const Settings &settings, KLNImageSource::SampleType type, int channels);

    // Maps count pixels (count * channels samples of the prepared type).
    void mapRow(const void *samples, int count, quint32 *out) const;
    // Maps count pixels whose samples of channel c start at rows[c], step
    // bytes from one pixel to the next: mapRow() of interleaved samples, or
    // of planes read where they lie.
    void mapChannels(const uchar *const *rows, qsizetype step, int count, quint32 *out) const;
    // The colour of one pixel's samples as doubles: the rule above, which
    // mapRow's tables follow.
    quint32 mapPixel(const double *values) const;

private:
    struct Channel
    {
        int index = 0;
        double low = 0.0;
        double high = 0.0;
        double scale = 0.0;
        double gamma = 1.0;
        // The contribution of each display value, three lanes of 21 bits
        // (blue, green, red from the lowest).
        std::array<quint64, 256> contribution{};
        // The colour's components; a channel with a colour map adds its
        // contributions one by one instead.
        bool mapped = false;
        int red = 0;
        int green = 0;
        int blue = 0;
        // 8- and 16-bit types: the display value of every raw value, and
        // where markers are set its display code.
        std::vector<uchar> values;
        std::vector<quint16> codes;
    };
    // The display values of count samples of channel from first, step bytes
    // apart, into values; with the codes or-ed into codes where markers are
    // set. A channel with a colour map adds its contributions to sums here.
    void channelValues(const Channel &channel, const uchar *first, qsizetype step, int count,
                       uchar *values, int *codes, quint32 *const *sums) const;
    // The colour of a pixel from its component sums (red, green, blue) and
    // the codes of its shown channels, or-ed together.
    quint32 colourOf(const quint32 *sums, int codes) const;

    KLNImageSource::SampleType m_type = KLNImageSource::UInt8;
    int m_channels = 1;
    std::vector<Channel> m_shown;
    // Whether any marker colour is set, so that codes are kept.
    bool m_marks = false;
    bool m_hasUnder = false;
    bool m_hasOver = false;
    bool m_hasNan = false;
    quint32 m_underColour = 0;
    quint32 m_overColour = 0;
    quint32 m_nanColour = 0;
};

// Copies the count samples of size bytes of row at the ascending columns to
// out, adjacent.
void gatherSamples(uchar *out, const uchar *row, const int *columns, int count, int size);

} // namespace KLNImageDisplay

#endif // KLNIMAGECOMPOSITE_P_H
