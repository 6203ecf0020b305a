// SPDX-License-Identifier: BSD-3-Clause
#ifndef PICTUREVALUES_H
#define PICTUREVALUES_H

#include "samplevalue.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class VipsPicture;

/// A picture's own values, as the measurements read them, whichever reader
/// decoded it.
struct PictureValues
{
    QSize size;
    SampleType type = SampleType::UInt8;
    int channels = 1;
    /// The samples of a rectangle inside the picture.
    std::function<SamplePlane(const QRect &rect)> region;
    /// Every step-th pixel of the whole picture (a bounded sample).
    std::function<SamplePlane(int step)> subsampled;
    /// The same where it is quick enough for the GUI thread (the overview),
    /// a null plane where it is not; subsampled() where unset.
    std::function<SamplePlane(int step)> thumbnail;
    /// The samples, where they are held in memory: the statistics read them
    /// where they lie, with no copy. Null otherwise.
    std::shared_ptr<const SamplePlane> held;
    /// As region(), filling no cache: for a measurement that streams over
    /// the whole picture. region() where unset.
    std::function<SamplePlane(const QRect &rect)> streamed;
    /// Why the last read failed, where the reader says.
    std::function<QString()> readError;
    /// Whether region() gains from being called from several threads at
    /// once (reads that are not serialised).
    bool concurrentReads = false;
    /// The size of a pixel in micrometres; 0 where it is not known.
    double pixelWidthMicrons = 0.0;
    double pixelHeightMicrons = 0.0;

    bool isNull() const { return size.isEmpty() || !region; }
    /// The values of a picture Qt decoded.
    static PictureValues of(const QImage &picture);
    /// The values of samples held in memory, which the reads share.
    static PictureValues of(const std::shared_ptr<const SamplePlane> &samples);
    /// The values of a picture libvips reads, which the reads share.
    static PictureValues of(const std::shared_ptr<VipsPicture> &picture);
};

#endif // PICTUREVALUES_H
