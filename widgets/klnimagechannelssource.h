// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGECHANNELSSOURCE_H
#define KLNIMAGECHANNELSSOURCE_H

#include "klnimagesource.h"

#include <QVector>

#include <memory>

class KLNImageChannelsSourcePrivate;

/**
 * @brief A KLNImageSource whose channels come from other sources: one source
 * per channel (or per group of channels), or one plane per channel of a
 * buffer.
 *
 * Fluorescence pictures often hold each channel on its own: a page or plane
 * per channel, a file per channel. This source shows them as the channels of
 * one picture, the first source's channels first, so that a KLNImage shows
 * them as an additive composite (KLNImage::setChannelColor() and its
 * neighbours). The sources must have the same size and sample type, and at
 * most maxChannels channels together.
 *
 * @code
 * KLNImageBufferSource dapi(dapiData, width, height, width * 2, KLNImageSource::UInt16, 1);
 * KLNImageBufferSource gfp(gfpData, width, height, width * 2, KLNImageSource::UInt16, 1);
 * KLNImageChannelsSource channels;
 * channels.setChannels({&dapi, &gfp});
 * view->setSource(&channels);
 * view->setChannelColor(0, Qt::blue);
 * view->setChannelColor(1, Qt::green);
 * @endcode
 *
 * The source does not own the sources set with setChannels(); it forgets
 * them (and becomes empty) when one is destroyed. It passes on their
 * regionChanged() and follows their size: a source whose size or format no
 * longer fits the others leaves this one empty until setChannels() is called
 * again. readRow() reads the row of every source once and interleaves their
 * samples; a pixel is ready where every source has it.
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImageChannelsSource : public KLNImageSource
{
    Q_OBJECT

public:
    /// An empty source (0 x 0, not valid).
    explicit KLNImageChannelsSource(QObject *parent = nullptr);
    ~KLNImageChannelsSource() override;

    /**
     * Shows the channels of sources, in their order, as this source's from
     * now on; emits regionChanged() for the whole picture, and sizeChanged()
     * when the size differs. Returns false, and leaves the source empty with
     * errorString() saying why, where the list is empty, holds a null or
     * empty source, sources of different sizes or sample types, or more than
     * maxChannels channels in all.
     */
    bool setChannels(const QVector<KLNImageSource *> &sources);
    /// The sources set with setChannels() (or the planes of setPlanes());
    /// empty while the source is.
    QVector<KLNImageSource *> channelSources() const;

    /**
     * Shows channels planes of a buffer, one per channel, without a copy:
     * plane c starts bytesPerPlane bytes after plane c - 1 at data, and
     * holds height rows of width samples of type, rows bytesPerLine bytes
     * apart, as a one-channel KLNImageBufferSource reads them (which this
     * source makes and owns, one per plane). The host keeps the buffer alive
     * and unchanged while it is shown, as for KLNImageBufferSource. Returns
     * false and leaves the source empty where a plane's layout is refused
     * or channels lies outside 1 to maxChannels.
     */
    bool setPlanes(const void *data, int width, int height, qsizetype bytesPerLine,
                   qsizetype bytesPerPlane, KLNImageSource::SampleType type, int channels);

    /// Whether the source shows channels.
    bool isValid() const;
    /// Why the last setChannels() or setPlanes() was refused, or why the
    /// source became empty; empty while valid.
    QString errorString() const;

    RowStatus readRow(int y, const int *columns, int count, void *samples,
                      uchar *ready) const override;
    /// Passed on to every source of the channels.
    void beginFrame(const QRect &region, double scale) override;
    /// Passed on to every source of the channels.
    void endFrame() override;
    /// True where every source of the channels allows concurrent reads.
    bool supportsConcurrentReads() const override;

private:
    friend class KLNImageChannelsSourcePrivate;
    std::unique_ptr<KLNImageChannelsSourcePrivate> const d;

    Q_DISABLE_COPY(KLNImageChannelsSource)
};

#endif // KLNIMAGECHANNELSSOURCE_H
