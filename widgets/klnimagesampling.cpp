// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagesampling_p.h"

#include "klnimage.h"
#include "klnimagedisplaymap_p.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace KLNImageSampling {

// Takes a bounded grid sample of a picture's channel values, from a source's rows or from a
// QImage, and turns it into percentiles and display levels. gridStep() picks one spacing for both
// directions; SourceSampler or readImage() then walks the grid and passes values to Sample::add(),
// which keeps the finite ones. setChannels() must run before add(), because it makes the
// per-channel lists that add() indexes. percentilesOf() reorders those lists in place, and
// applyLevels() hands lows and highs to a view.
void Sample::setChannels(int count)
{
    channels = count;
    values.assign(size_t(count), {});
}

void Sample::add(int channel, double value)
{
    // Leaving out NaN and infinities keeps the ordering that percentile() relies on; a channel's
    // list can thus be shorter than pixels.
    if (std::isfinite(value))
        values[size_t(channel)].push_back(value);
}

int gridStep(QSize size, qint64 maxSamples)
{
    const double pixels = double(size.width()) * double(size.height());
    if (pixels <= double(maxSamples))
        return 1;
    const auto sampled = [&size](double s) {
        return std::ceil(size.width() / s) * std::ceil(size.height() / s);
    };
    // The square root is right for square pictures; long thin ones need a
    // larger step, since their short side yields one sample at least.
    double step = std::ceil(std::sqrt(pixels / double(maxSamples)));
    // A 1000 by 1 picture with maxSamples 10 starts at step 10, which would take 100 samples; the
    // step then grows by an eighth, or by 1 at least, until it reaches 100 or more.
    while (sampled(step) > double(maxSamples))
        step += std::max(1.0, std::floor(step / 8));
    return int(std::min(step, double(std::numeric_limits<int>::max())));
}

SourceSampler::SourceSampler(const KLNImageSource &source, qint64 maxSamples)
{
    const QSize size = source.size();
    m_sample.type = source.sampleType();
    // An empty source leaves m_height at 0, so atEnd() holds at once and the sample has no
    // channels.
    if (size.isEmpty())
        return;
    m_sample.setChannels(source.channelCount());
    m_step = gridStep(size, maxSamples);
    m_sample.exact = m_step == 1;
    m_height = size.height();
    // x is 64-bit because m_step can be near int's maximum, where an int sum would overflow.
    for (qint64 x = 0; x < size.width(); x += m_step)
        m_columns.push_back(int(x));
    m_samples.resize(m_columns.size() * size_t(m_sample.channels)
                     * size_t(KLNImageSource::sampleSize(m_sample.type)));
    m_ready.resize(m_columns.size());
}

void SourceSampler::readRows(const KLNImageSource &source, qint64 pixels)
{
    const int count = int(m_columns.size());
    const int channels = m_sample.channels;
    const KLNImageSource::SampleType type = m_sample.type;
    // The test for read == 0 gets one row read even for a budget of 0. With 100 columns and a
    // budget of 250, rows start at 0, 100 and 200, so three are read; rows that are not ready
    // count against the budget too.
    for (qint64 read = 0; !atEnd() && (read == 0 || read < pixels); read += count) {
        const int y = int(m_nextRow);
        m_nextRow += m_step;
        const KLNImageSource::RowStatus status =
            source.readRow(y, m_columns.data(), count, m_samples.data(), m_ready.data());
        // m_nextRow has already moved on, so this row is not asked for again and the sample stays
        // inexact.
        if (status == KLNImageSource::RowNotReady) {
            m_sample.exact = false;
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if (status == KLNImageSource::RowPartial && !m_ready[size_t(i)]) {
                m_sample.exact = false;
                continue;
            }
            ++m_sample.pixels;
            for (int c = 0; c < channels; ++c)
                m_sample.add(c, KLNImageDisplay::sampleValue(m_samples.data(), type,
                                                             qsizetype(i) * channels + c));
        }
    }
}

Sample readSource(const KLNImageSource &source, qint64 maxSamples)
{
    SourceSampler sampler(source, maxSamples);
    while (!sampler.atEnd())
        sampler.readRows(source, std::numeric_limits<qint64>::max());
    // sample() gives a reference to the member, so without the move the return would copy all the
    // value lists.
    return std::move(sampler.sample());
}

namespace {

bool isGrey(QImage::Format format)
{
    return format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16;
}

// Format_Grayscale16 counts as deep too, so readImage() has to test for it before it reads a deep
// row as QRgba64.
bool isDeep(QImage::Format format)
{
    return format == QImage::Format_RGBX64 || format == QImage::Format_RGBA64
        || format == QImage::Format_RGBA64_Premultiplied || format == QImage::Format_Grayscale16;
}

} // namespace

Sample readImage(const QImage &image, qint64 maxSamples)
{
    Sample sample;
    if (image.isNull())
        return sample;
    const QImage::Format format = image.format();
    sample.type = isDeep(format) ? KLNImageSource::UInt16 : KLNImageSource::UInt8;
    sample.setChannels(isGrey(format) ? 1 : 3);
    const int step = gridStep(image.size(), maxSamples);
    sample.exact = step == 1;
    // Formats whose scan lines can be read in place as the pixel types below. Premultiplied ones
    // are not among them: the conversion first divides their colours by alpha.
    const bool direct = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
        || isGrey(format) || format == QImage::Format_RGBA64 || format == QImage::Format_RGBX64;
    const QImage::Format readFormat = isDeep(format) ? QImage::Format_RGBA64 : QImage::Format_ARGB32;
    for (qint64 y = 0; y < image.height(); y += step) {
        // Rows of other formats are converted one at a time, so that only
        // what is sampled is converted.
        const QImage row = direct ? QImage() : image.copy(0, int(y), image.width(), 1)
                                                   .convertToFormat(readFormat);
        const uchar *line = direct ? image.constScanLine(int(y)) : row.constScanLine(0);
        for (qint64 x = 0; x < image.width(); x += step) {
            ++sample.pixels;
            if (format == QImage::Format_Grayscale8) {
                sample.add(0, line[x]);
            } else if (format == QImage::Format_Grayscale16) {
                sample.add(0, reinterpret_cast<const quint16 *>(line)[x]);
            } else if (isDeep(format)) {
                const QRgba64 pixel = reinterpret_cast<const QRgba64 *>(line)[x];
                sample.add(0, pixel.red());
                sample.add(1, pixel.green());
                sample.add(2, pixel.blue());
            } else {
                const QRgb pixel = reinterpret_cast<const QRgb *>(line)[x];
                sample.add(0, qRed(pixel));
                sample.add(1, qGreen(pixel));
                sample.add(2, qBlue(pixel));
            }
        }
    }
    return sample;
}

double percentile(std::vector<double> &values, double percent)
{
    const size_t n = values.size();
    if (n == 0 || !std::isfinite(percent))
        return std::numeric_limits<double>::quiet_NaN();
    // The value at the virtual index (n - 1) * q, interpolated between its
    // two neighbours with NumPy's own rounding (its _lerp).
    const double q = std::clamp(percent, 0.0, 100.0) / 100.0;
    const double virtualIndex = double(n - 1) * q;
    const double previous = std::floor(virtualIndex);
    const size_t below = std::min(size_t(previous), n - 1);
    const size_t above = std::min(below + 1, n - 1);
    const double gamma = virtualIndex - previous;
    // A full sort is not needed: after nth_element nothing behind below is smaller than
    // values[below], so the least of the rest is the next in order. For 4, 1, 3, 2 at 50 percent
    // the index is 1.5, a is 2, b is 3 and the result 2.5.
    std::nth_element(values.begin(), values.begin() + qsizetype(below), values.end());
    const double a = values[below];
    const double b =
        above == below ? a : *std::min_element(values.begin() + qsizetype(above), values.end());
    const double difference = b - a;
    return gamma >= 0.5 ? b - difference * (1.0 - gamma) : a + difference * gamma;
}

QVector<double> percentilesOf(Sample &sample, int channel, const QVector<double> &percents)
{
    QVector<double> result(percents.size(), std::numeric_limits<double>::quiet_NaN());
    if (channel < 0 || channel >= sample.channels)
        return result;
    // Each call finds the list as the last one reordered it, which does no harm as the result does
    // not depend on the order.
    for (int i = 0; i < percents.size(); ++i)
        result[i] = percentile(sample.values[size_t(channel)], percents.at(i));
    return result;
}

bool applyLevels(KLNImage *view, int channels, const QVector<double> &lows,
                 const QVector<double> &highs)
{
    if (!view)
        return false;
    bool set = false;
    // Every channel of a composite, the colour channels (never alpha) else.
    const bool composite = view->showsComposite();
    // Four channels give 3 here outside a composite, two give 2, and a composite of five gives 5.
    const int colours = composite ? channels : channels == 1 ? 1 : std::min(3, channels);
    for (int c = 0; c < colours && c < lows.size() && c < highs.size(); ++c) {
        double lowLevel = lows.at(c);
        double highLevel = highs.at(c);
        if (!std::isfinite(lowLevel) || !std::isfinite(highLevel))
            continue;
        // A flat channel still needs two levels apart.
        if (lowLevel == highLevel) {
            lowLevel -= 0.5;
            highLevel += 0.5;
        }
        if (channels == 1 && !composite)
            view->setLevels(lowLevel, highLevel);
        else
            view->setLevels(c, lowLevel, highLevel);
        set = true;
    }
    return set;
}

} // namespace KLNImageSampling
