// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEDISPLAYMAP_P_H
#define KLNIMAGEDISPLAYMAP_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the
// mapping of a source's samples to the colours a frame shows: levels, gamma,
// colour map, marker colours.
//

#include "klnimagesimd_p.h"
#include "klnimagesource.h"

#include <QColor>
#include <QVector>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace KLNImageReduced {
class BlockValues;
struct BlockUse;
} // namespace KLNImageReduced

namespace KLNImageDisplay {

class CompositeMapper;

// The built-in colour maps of one-channel sources.
enum class ColorMap { Grey, Viridis, Magma, Inferno, Plasma, Cividis, Turbo };

// The colour a frame shows where a source has not got its samples yet.
constexpr quint32 placeholderColor = 0xff808080u;
// Where a sample is not a number and no NaN colour is set: the frame's white
// background, as for transparent picture pixels.
constexpr quint32 backgroundColor = 0xffffffffu;

// The sample at index (counted in samples) of data, of type, as a double:
// exact for every type.
inline double sampleValue(const void *data, KLNImageSource::SampleType type, qsizetype index)
{
    const auto *bytes = static_cast<const uchar *>(data);
    switch (type) {
    case KLNImageSource::UInt8:
        return bytes[index];
    case KLNImageSource::Int8:
        return qint8(bytes[index]);
    case KLNImageSource::UInt16: {
        quint16 v;
        std::memcpy(&v, bytes + index * 2, 2);
        return v;
    }
    case KLNImageSource::Int16: {
        qint16 v;
        std::memcpy(&v, bytes + index * 2, 2);
        return v;
    }
    case KLNImageSource::UInt32: {
        quint32 v;
        std::memcpy(&v, bytes + index * 4, 4);
        return v;
    }
    case KLNImageSource::Int32: {
        qint32 v;
        std::memcpy(&v, bytes + index * 4, 4);
        return v;
    }
    case KLNImageSource::Float32: {
        float v;
        std::memcpy(&v, bytes + index * 4, 4);
        return double(v);
    }
    case KLNImageSource::Float64: {
        double v;
        std::memcpy(&v, bytes + index * 8, 8);
        return v;
    }
    }
    return 0.0;
}

// How one channel of a composite looks: its colour (or a colour map, used
// instead while set), its gamma (NaN: the settings' gamma) and whether it
// is shown. A channel without a colour of its own takes defaultChannelColor().
struct ChannelLook
{
    QColor color;
    bool hasColorMap = false;
    ColorMap colorMap = ColorMap::Grey;
    double gamma = std::numeric_limits<double>::quiet_NaN();
    bool visible = true;

    bool operator==(const ChannelLook &other) const
    {
        return color == other.color && hasColorMap == other.hasColorMap
            && colorMap == other.colorMap && visible == other.visible
            && (gamma == other.gamma || (std::isnan(gamma) && std::isnan(other.gamma)));
    }
    bool operator!=(const ChannelLook &other) const { return !(*this == other); }
};

// The colour of channel c of a composite that has none of its own: red,
// green, blue, grey (white), cyan, magenta, yellow, and again.
QColor defaultChannelColor(int c);

// What the host chose for the mapping. Levels are per channel (the first
// three colour channels of RGB sources, every channel of a composite); a
// channel without levels of its own takes the sample type's range: [0, max]
// for unsigned, [min, max] for signed integer types, [0, 1] for floats.
struct Settings
{
    static constexpr int channels = KLNImageSource::maxChannels;
    bool hasLevels[channels] = {};
    double low[channels] = {};
    double high[channels] = {};
    double gamma = 1.0;
    ColorMap colorMap = ColorMap::Grey;
    // A host's table replaces the colour map while it is not empty.
    QVector<QRgb> colorTable;
    // Invalid colours mark nothing.
    QColor under;
    QColor over;
    QColor nan;
    // Sources of 1, 3 or 4 channels are shown as a composite too while set;
    // those of other counts always are.
    bool composite = false;
    ChannelLook looks[channels];

    // Whether a source of channels is shown as a composite.
    bool isComposite(int sourceChannels) const
    {
        return composite || (sourceChannels != 1 && sourceChannels != 3 && sourceChannels != 4);
    }
};

// The display code of sample v under the levels (low, high), with scale
// 255 / (high - low) (0 for equal levels), and gamma: the display value d
// of the mapping described at Mapper, with underDisplayBit where v lies
// below the levels and overDisplayBit above; NaN gives nanDisplayCode.
constexpr int underDisplayBit = 0x100;
constexpr int overDisplayBit = 0x200;
constexpr int nanDisplayCode = 0x400;
int displayCode(double v, double low, double high, double scale, double gamma);

// The 256 entries of a built-in colour map; null for Grey (d, d, d).
const quint32 *builtInColorMap(ColorMap map);

// Whether raw values of type index a table: the 8- and 16-bit types.
inline bool isTabled(KLNImageSource::SampleType type)
{
    return KLNImageSource::sampleSize(type) <= 2;
}

// The smallest and largest raw value of a tabled type, and the mask that
// turns a raw value (a signed value's two's complement bits) into its index.
void tabledRange(KLNImageSource::SampleType type, int *first, int *last, int *mask);

// Calls fill(first, last, code) for runs of the integers [first, last] on
// which code(v) is the same, with as few calls of code as the runs allow:
// code is monotone in v (each value forms one run), so where both ends of
// an interval have the same code, all of it has.
template<typename Code, typename Fill>
void fillRuns(int first, int last, int firstCode, int lastCode, const Code &code,
              const Fill &fill)
{
    while (true) {
        if (firstCode == lastCode) {
            fill(first, last, firstCode);
            return;
        }
        if (last - first == 1) {
            fill(first, first, firstCode);
            fill(last, last, lastCode);
            return;
        }
        const int middle = first + (last - first) / 2;
        const int middleCode = code(middle);
        fillRuns(first, middle, firstCode, middleCode, code, fill);
        first = middle + 1;
        firstCode = code(first);
    }
}

// The levels a channel of type uses under settings.
void levelsFor(const Settings &settings, int channel,
                               KLNImageSource::SampleType type, double *low, double *high);

// c composed over opaque white, as an opaque colour: each channel
// (c * a + 255 * (255 - a) + 127) / 255 in integers.
quint32 overWhite(QRgb c);

/*
 * The mapping of samples to colours. For each colour channel, with its
 * levels (low, high) and the gamma g:
 *
 * 1. v is the sample as a double (exact for every type).
 * 2. A NaN makes the pixel a NaN pixel.
 * 3. The display position p in [0, 255], with s = 255 / (high - low)
 *    worked once in double:
 *    - low < high: v <= low gives p = 0, and the pixel is under where
 *      v < low; v >= high gives p = 255, and over where v > high;
 *      otherwise p = (v - low) * s.
 *    - low > high (inverted): v >= low gives 0, under where v > low;
 *      v <= high gives 255, over where v < high; otherwise (v - low) * s.
 *    - low == high: v <= low gives 0 (under where v < low), v > low gives
 *      255 and over.
 *    -inf and +inf follow the comparisons: they land on the ends and are
 *    under or over.
 * 4. With g != 1 and 0 < p < 255: p = 255 * pow(p / 255, g).
 * 5. The display value d = int(p + 0.5), at most 255.
 *
 * One channel: the colour is entry d of the colour map's 256 entries (Grey:
 * d, d, d), or of a host table of n entries entry (d * (n - 1) + 127) / 255.
 * Three or four channels: the colour is (d_red, d_green, d_blue); the alpha
 * of a fourth channel is int(clamp(v / fullScale, 0, 1) * 255 + 0.5) (NaN
 * gives 0), without levels or gamma. A pixel with a NaN in a colour channel
 * is a NaN pixel; else it is over where a channel is over, else under where
 * one is under. A NaN pixel takes the NaN colour, white where none is set;
 * over and under pixels take the over and under colours where those are
 * set, their mapped colour otherwise.
 *
 * Every colour with alpha (table entries, marker colours, RGBA pixels) is
 * composed over white with overWhite(), so that the result is opaque.
 */
class Mapper
{
public:
    Mapper();
    ~Mapper();
    Mapper(const Mapper &) = delete;
    Mapper &operator=(const Mapper &) = delete;

    // Prepares the mapping of samples of type with channels (1 to
    // maxChannels) under settings: the tables of 8- and 16-bit types are
    // built here. Composites are mapped by a CompositeMapper
    // (klnimagecomposite_p.h), which the other members hand on to.
    void prepare(const Settings &settings, KLNImageSource::SampleType type, int channels);

    KLNImageSource::SampleType sampleType() const { return m_type; }
    // The channels of each pixel that mapRow() and mapPixel() take.
    int channels() const { return m_channels; }

    // Maps count pixels (count * channels() samples of sampleType()) to
    // opaque ARGB32.
    void mapRow(const void *samples, int count, quint32 *out) const;
    // The colour of one pixel's samples, as doubles: the definition above,
    // which mapRow's tables and loops follow.
    quint32 mapPixel(const double *values) const;
    // Whether the channels are shown as a composite.
    bool isComposite() const { return m_composite != nullptr; }
    // A composite's mapRow() of samples that lie apart: channel c's from
    // rows[c] on, step bytes from one pixel to the next.
    void mapChannels(const uchar *const *rows, qsizetype step, int count, quint32 *out) const;

private:
    // The display value of v on channel c, with bit 8 set for under and bit
    // 9 for over; NaN gives nanCode.
    static constexpr int underBit = underDisplayBit;
    static constexpr int overBit = overDisplayBit;
    static constexpr int nanCode = nanDisplayCode;
    int channelCode(double v, int c) const;
    quint32 colourOfCode(int code) const;
    quint32 colourOfCodes(const int *codes, double alpha) const;

    void buildTable();
    void mapFloatRow(const void *samples, int count, quint32 *out) const;

    KLNImageSource::SampleType m_type = KLNImageSource::UInt8;
    int m_channels = 1;
    double m_low[3] = {};
    double m_high[3] = {};
    double m_scale[3] = {};
    double m_gamma = 1.0;
    double m_fullScale = 1.0;
    // The first channel's levels for the float kernels.
    KLNImageSimd::LinearLevels m_linear;
    // The colour of each display value of one channel (host table resolved).
    quint32 m_colours[256] = {};
    bool m_hasUnder = false;
    bool m_hasOver = false;
    quint32 m_underColour = 0;
    quint32 m_overColour = 0;
    quint32 m_nanColour = backgroundColor;
    // The colour of every code, with what the float kernels need besides.
    KLNImageSimd::CodeColours m_codeColours;
    // 8- and 16-bit types: one channel, the colour of every raw value;
    // several, each channel's code of every raw value.
    std::vector<quint32> m_table;
    std::vector<quint16> m_codes[3];
    // Set while the channels are shown as a composite.
    std::unique_ptr<CompositeMapper> m_composite;
};

// How a zoomed-out frame pixel takes its value from the picture pixels
// under it.
enum class Sampling {
    // The one pixel the unsmoothed scaling picks, as for pictures.
    Nearest,
    // Per channel, the largest of the pixels whose centres lie under the
    // frame pixel, NaN left out (NaN only where all are NaN).
    Maximum,
    // Per channel, their mean: the sum in double divided by the count, NaN
    // left out (a block with both infinities gives NaN).
    Mean
};

// The first crop position whose centre lies under frame position i when a
// crop of cropLength pixels is shown on frameLength < cropLength frame
// pixels: the smallest c with (2c + 1) * frameLength >= 2i * cropLength.
// Frame position i reduces the crop positions from reducedStart(i) up to
// reducedStart(i + 1); the pixel the unsmoothed scaling picks is one of them.
inline int reducedStart(int i, int cropLength, int frameLength)
{
    const qint64 numerator = 2 * qint64(i) * cropLength - frameLength;
    if (numerator <= 0)
        return 0;
    const qint64 denominator = 2 * qint64(frameLength);
    return int((numerator + denominator - 1) / denominator);
}

// The frame position whose block holds crop position c.
inline int reducedPosition(int c, int cropLength, int frameLength)
{
    return int((2 * qint64(c) + 1) * frameLength / (2 * qint64(cropLength)));
}

/*
 * The mapped pixels of a source's crop rows, for both routes of a frame: the
 * pass asks for the sampled crop columns of each crop row it shows, the
 * plain route for every crop column of every crop row, and both get the
 * colours mapper gives the samples. Crop pixels off the picture are white,
 * pixels the source has not got yet take the placeholder colour.
 *
 * Zoomed out with Maximum or Mean, crop pixel (c, r) takes the colour of the
 * reduced block of the frame pixel whose block holds it, so that whichever
 * crop pixel of a block the unsmoothed scaling picks, it shows the block.
 * Blocks reduce only their pixels on the picture; a block without any is
 * white. A block row is read one picture row at a time, each row in runs of
 * at most readColumns columns, so that the memory a frame holds follows the
 * frame's width, not the crop's (a far zoomed-out view of a picture 2^31
 * pixels wide holds the same as one of a small picture).
 */
class SourceRows
{
public:
    // The most columns one readRow() call of a reduced frame asks for.
    static constexpr int readColumns = 16384;

    SourceRows(const KLNImageSource &source, const Mapper &mapper, Sampling sampling,
               int cropWidth, int cropHeight, int frameWidth, int frameHeight, int originX,
               int originY);

    // Writes the colours of crop row cropRow at the count ascending crop
    // columns to out. A frame asks with one array of columns throughout;
    // what of it lies on the picture is worked out again only for another
    // array or count.
    void row(int cropRow, const int *cropColumns, int count, quint32 *out);
    // Whether frame pixels reduce blocks of picture pixels (Maximum or Mean
    // zoomed out): a frame then reads every crop pixel on the picture.
    bool reduces() const { return m_reduces; }

    // Whether a reduced frame's blocks take the values kept from an earlier
    // frame (useBlocks()), reading no picture pixel.
    bool readsKeptBlocks() const { return m_blocks && !m_recordsBlocks; }

    // A reduced frame's blocks take their values from use's (KLNImageReduced)
    // instead of the picture's pixels, or record the values they reduce into
    // them; nothing changes where use holds none.
    void useBlocks(const KLNImageReduced::BlockUse &use);

private:
    void nearestRow(qint64 pictureRow, const int *cropColumns, int count, quint32 *out);
    // Fills m_planes where source is such a composite.
    void findPlanes(const KLNImageSource &source);
    // Maps the planes' samples of count picture columns of pictureRow.
    void mapPlanes(qint64 pictureRow, const int *pictureColumns, int count, quint32 *out);
    void reduceRow(int frameRow);
    // Asks a mapped file for the rows from firstRow on, ahead of reading.
    void adviseAhead(qint64 firstRow, qint64 endRow);
    // Adds count ready pixels of samples to their blocks, frameColumnOf[k]
    // being the frame column of pixel k.
    void accumulateRow(const uchar *samples, int count, const int *frameColumnOf);
    // The frame column whose block holds crop column c.
    int frameColumnOf(int c) const;
    // Fills m_pictureColumns and m_runFrameColumns for the run of crop
    // columns from begin, of count columns.
    void prepareRun(int begin, int count);
    // The samples of count picture columns of pictureRow, and in *status
    // whether they are ready (m_ready telling which after a partial
    // answer). Where the columns are one run of a buffer source's row they
    // are read where they lie; otherwise readRow() gathers them into
    // m_samples.
    const uchar *read(qint64 pictureRow, const int *pictureColumns, int count,
                      KLNImageSource::RowStatus *status);

    const KLNImageSource &m_source;
    const Mapper &m_mapper;
    bool m_reduces;
    bool m_maximum;
    int m_cropWidth, m_cropHeight, m_frameWidth, m_frameHeight, m_originX, m_originY;
    int m_channels;
    int m_sampleBytes;
    // A KLNImageBufferSource's own buffer (its class exactly, so that no
    // subclass's readRow is passed by) with samples in the machine's byte
    // order, aligned to their size: its first row and the bytes from one
    // row to the next. Null for every other source.
    const uchar *m_buffer = nullptr;
    qsizetype m_bufferStride = 0;
    // A composite of a KLNImageChannelsSource over one-channel buffer
    // sources alone (planes), each as m_buffer would be: the first row of
    // each and the bytes from one row to the next. Empty for other sources.
    std::vector<const uchar *> m_planes;
    std::vector<qsizetype> m_planeStrides;
    // Reduced reads of a mapped file: the buffer source, and the picture
    // row up to which its rows have been asked of the kernel ahead.
    const KLNImageBufferSource *m_mapped = nullptr;
    qint64 m_advisedThrough = 0;
    std::vector<int> m_pictureColumns;
    // Nearest: the columns last asked for, and the run of them on the picture.
    const int *m_askedColumns = nullptr;
    int m_askedCount = -1;
    int m_runBegin = 0, m_runEnd = 0;
    std::vector<uchar> m_samples;
    std::vector<uchar> m_ready;
    // Reduced: the crop columns on the picture and the frame columns whose
    // blocks hold them; the run of them read at once (from m_readBegin, in
    // m_pictureColumns), their frame columns; the frame columns of the crop
    // columns last asked for; and the colours of the frame row last reduced.
    int m_firstColumn = 0, m_endColumn = 0;
    int m_firstFrame = 0, m_endFrame = 0;
    int m_readBegin = -1;
    std::vector<int> m_runFrameColumns;
    std::vector<int> m_askedFrameColumns;
    int m_reducedRow = -1;
    std::vector<quint32> m_reduced;
    std::vector<double> m_accumulated;
    std::vector<int> m_counts;
    std::vector<uchar> m_missing;
    // Block values kept from frame to frame: read, shifted to the frame that
    // recorded them, or recorded.
    KLNImageReduced::BlockValues *m_blocks = nullptr;
    bool m_recordsBlocks = false;
    int m_blockShiftX = 0, m_blockShiftY = 0;
};

} // namespace KLNImageDisplay

#endif // KLNIMAGEDISPLAYMAP_P_H
