// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEREGION_P_H
#define KLNIMAGEREGION_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the
// reading of a region's samples in bands and the statistics of a band, which
// the region's own calls run in a loop and KLNImageRegionStatisticsJob runs on
// the thread pool.
//

#include "klnimageregion.h"
#include "klnimagesource.h"

#include <QImage>

#include <memory>
#include <vector>

class KLNImageBufferSource;

namespace KLNImageRegionStats {

// The pixels of a region on one row: columns [begin, end) of row y, or, for
// a path's pixels, the entries [begin, end) of Plan::columns.
struct Span
{
    int y;
    int begin;
    int end;
};

// Which pixels of a picture a region covers, row by row, rows ascending.
struct Plan
{
    std::vector<Span> spans;
    // The columns of a path's pixels, ascending on each row; empty for an
    // area, whose spans are runs of columns.
    std::vector<int> columns;
    bool explicitColumns = false;
    qint64 pixels = 0;
};

Plan planOf(const KLNImageRegion &region, QSize pictureSize);

// A run of a plan's pixels: from column offset `offset` of span `span`,
// `pixels` pixels in order.
struct BandRange
{
    size_t span = 0;
    qint64 offset = 0;
    qint64 pixels = 0;
};

// The plan cut into runs of at most bandPixels pixels each.
std::vector<BandRange> bandsOf(const Plan &plan, qint64 bandPixels);

// The samples of one band, as readRow() gave them; the pixels a source had
// not got are left out.
struct Band
{
    KLNImageSource::SampleType type = KLNImageSource::UInt8;
    int channels = 1;
    std::vector<uchar> samples;
    qint64 pixels = 0;
};

// Reads the band's pixels of source, on the calling thread (the source's).
Band readBand(const KLNImageSource &source, const Plan &plan, const BandRange &range);

// The running figures of one channel; merge() joins two parts exactly as if
// their values had been counted together (the pairwise update of the mean
// and the sum of squared deviations).
struct Partial
{
    qint64 count = 0;
    qint64 nanCount = 0;
    double min = 0.0;
    double max = 0.0;
    double sum = 0.0;
    double mean = 0.0;
    double m2 = 0.0;

    void merge(const Partial &other);
    KLNImageRegion::Statistics result() const;
};

// The figures of each of the first `channels` channels of band, found in
// two passes over it (the mean first, then the squared deviations from it).
std::vector<Partial> accumulate(const Band &band, int channels);

// A source over image's own samples, channels as KLNImageRegion says: the
// picture is converted into `converted` where its format is not one the
// source reads; reportedChannels is how many of the source's channels count.
std::unique_ptr<KLNImageBufferSource> imageSource(const QImage &image, QImage &converted,
                                                  int *reportedChannels);

// The pixels a band holds at most: with every channel of Float64, 8 MiB
// of samples.
constexpr qint64 bandPixels = qint64(1) << 18;

} // namespace KLNImageRegionStats

#endif // KLNIMAGEREGION_P_H
