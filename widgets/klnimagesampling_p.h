// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGESAMPLING_P_H
#define KLNIMAGESAMPLING_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the
// bounded sample of a picture's own values that auto levels and the
// histogram count, and the percentile arithmetic they share.
//

#include "klnimagesource.h"

class KLNImage;

#include <QImage>
#include <QSize>
#include <QVector>

#include <vector>

namespace KLNImageSampling {

// The finite samples of each channel of a picture's sample, and how many
// pixels it took.
struct Sample
{
    int channels = 0;
    std::vector<std::vector<double>> values;
    qint64 pixels = 0;
    // Whether every pixel of the picture was read.
    bool exact = true;
    // The sample type of a source's values; images give UInt8 or UInt16.
    KLNImageSource::SampleType type = KLNImageSource::UInt8;

    void setChannels(int count);
    void add(int channel, double value);
};

// The grid step that keeps a picture of size within maxSamples pixels: 1
// (every pixel) for small pictures.
int gridStep(QSize size, qint64 maxSamples);

// Reads the grid sample of a source a few rows at a time, so that a reader
// can read it in chunks: between events on the source's own thread, or off
// it through the source's read gate. The format is taken once, where the
// sampler is made (on the source's thread).
class SourceSampler
{
public:
    SourceSampler(const KLNImageSource &source, qint64 maxSamples);

    // Whether every sampled row has been read.
    bool atEnd() const { return m_nextRow >= m_height; }
    // Reads the next sampled rows, as many as hold about pixels pixels and
    // at least one, through readRow() on the calling thread.
    void readRows(const KLNImageSource &source, qint64 pixels);
    // The sample read so far.
    Sample &sample() { return m_sample; }

private:
    Sample m_sample;
    int m_step = 1;
    qint64 m_nextRow = 0;
    qint64 m_height = 0;
    std::vector<int> m_columns;
    std::vector<uchar> m_samples;
    std::vector<uchar> m_ready;
};

// Every step-th pixel of every step-th row of source, read through
// readRow() on the calling thread (the source's own); pixels it has not got
// are left out.
Sample readSource(const KLNImageSource &source, qint64 maxSamples);

// The same of image: one channel for the grey formats, else red, green and
// blue, in 16 bits for the 16-bit formats. Any thread: QImage is shared.
Sample readImage(const QImage &image, qint64 maxSamples);

// NumPy's default ("linear") percentile of values, which it reorders; NaN
// for no values.
double percentile(std::vector<double> &values, double percent);

// The percentiles of channel of sample, whose values it reorders; NaN for
// each where the channel has no values or there is no such channel.
QVector<double> percentilesOf(Sample &sample, int channel, const QVector<double> &percents);

// Sets levels found for channels channels on view: setLevels(low, high)
// for one channel, setLevels(channel, low, high) for each colour channel of
// three or four (never alpha), and for every channel of a source that view
// shows as a composite. Equal levels get half a unit apart, channels
// without finite levels keep theirs. Returns whether any level was set.
bool applyLevels(KLNImage *view, int channels, const QVector<double> &lows,
                 const QVector<double> &highs);

} // namespace KLNImageSampling

#endif // KLNIMAGESAMPLING_P_H
