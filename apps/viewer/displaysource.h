// SPDX-License-Identifier: BSD-3-Clause
#ifndef DISPLAYSOURCE_H
#define DISPLAYSOURCE_H

#include "displaypicture.h"
#include "samplevalue.h"

#include <klnimagesource.h>

#include <QPointer>
#include <QVector>

#include <memory>

/*
 * What the window hands the widget for a picture shown from its samples
 * where the widget cannot show them as they are: one channel alone,
 * channels as red, green and blue (a composite), grey and alpha as RGBA,
 * and a logarithmic stretch.
 *
 * The samples come from the session's source (any KLNImageSource of 1, 3
 * or 4 channels; pixels it cannot deliver yet stay not ready here too) or,
 * for channel counts no source holds (2, 5 or more), from the samples in
 * memory. Linear, they pass in their own type. With the log stretch every
 * channel shown becomes a Float32 in [0, 1],
 *
 *   s = log10(1 + a t) / log10(1 + a),  t = (v - low) / (high - low) in [0, 1],
 *
 * with a = logStretchFactor and the channel's levels low, high; the widget
 * shows it with levels 0..1. The stretch thus comes before the widget
 * quantises to 256 steps, and the faint end keeps its steps. NaN stays
 * NaN; an alpha channel is not stretched.
 */
class DisplaySource : public KLNImageSource
{
    Q_OBJECT

public:
    static constexpr double logStretchFactor = 1000.0;
    /// setChannel(): every channel as the picture has it: grey, RGB, RGBA;
    /// grey and alpha as RGBA; the first three of five or more as RGB.
    static constexpr int allChannels = -1;
    /// setChannel(): the first three channels as red, green and blue
    /// (blue empty for two), alpha left out.
    static constexpr int composite = -2;

    /// The picture channel each shown channel takes (-1: empty), for a
    /// picture of pictureChannels channels and channel as setChannel()
    /// takes it: the one rule for what a picture of any channel count
    /// shows, which a source reading the picture tile by tile follows too.
    static QVector<int> channelsShown(int pictureChannels, int channel = allChannels);

    explicit DisplaySource(QObject *parent = nullptr);
    ~DisplaySource() override;

    /// Reads from source, which the caller keeps alive (it is dropped when
    /// destroyed); nullptr for none.
    void setBase(KLNImageSource *source);
    /// Reads from samples in memory, of any channel count.
    void setBase(const std::shared_ptr<const SamplePlane> &samples);
    /// The picture's channels, as the base holds them; 0 without a base.
    int pictureChannels() const;

    /// allChannels, composite, or a channel of the picture (from 0) shown
    /// alone as grey; other values show every channel.
    void setChannel(int channel);
    int channel() const { return m_channel; }
    void setLogStretch(bool logStretch);
    bool logStretch() const { return m_log; }
    /// The levels of each channel of the picture, for the stretch; an
    /// invalid or missing entry stands for the sample type's range.
    void setLevels(const QVector<DisplayPicture::Levels> &levels);

    /// The picture channel each channel shown reads (-1: none, shown at
    /// the low end).
    QVector<int> shownChannels() const { return m_map; }
    /// Whether the base, shown as it is, would look the same: the window
    /// then hands the widget the base itself.
    bool isPassThrough() const;

    RowStatus readRow(int y, const int *columns, int count, void *samples,
                      uchar *ready) const override;

private:
    void update();
    void connectBase();
    // Writes pixel's shown channels from in (one pixel of the picture).
    void convert(const uchar *in, uchar *out) const;

    QPointer<KLNImageSource> m_source;
    std::shared_ptr<const SamplePlane> m_samples;
    QMetaObject::Connection m_regionConnection;
    QMetaObject::Connection m_sizeConnection;
    int m_channel = allChannels;
    bool m_log = false;
    QVector<DisplayPicture::Levels> m_levels;
    // What update() worked out.
    ::SampleType m_inType = ::SampleType::UInt8;
    int m_inChannels = 0;
    QVector<int> m_map;
    QVector<double> m_low;
    QVector<double> m_scale;
    mutable QByteArray m_row;
};

#endif // DISPLAYSOURCE_H
