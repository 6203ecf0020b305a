// SPDX-License-Identifier: BSD-3-Clause
#include "picturevalues.h"

#include "displaypicture.h"
#include "laterfree.h"
#include "vipspicture.h"

namespace {

// The largest pyramid level an overview is read from: 64 tiles.
constexpr qint64 overviewLevelPixels = 2048 * 2048;

} // namespace

PictureValues PictureValues::of(const QImage &picture)
{
    PictureValues values;
    if (picture.isNull())
        return values;
    const SamplePlane corner = DisplayPicture::planeOf(picture.copy(0, 0, 1, 1));
    values.size = picture.size();
    values.type = corner.type;
    values.channels = corner.channels;
    // Whichever copy of the values lets go of the picture last, it is freed
    // off the GUI thread.
    const std::shared_ptr<const QImage> held = LaterFree::shared(picture, picture.sizeInBytes());
    values.region = [held](const QRect &rect) { return DisplayPicture::planeOf(held->copy(rect)); };
    values.subsampled = [held](int step) { return DisplayPicture::planeOf(*held, step); };
    values.concurrentReads = true;
    return values;
}

PictureValues PictureValues::of(const std::shared_ptr<const SamplePlane> &shown)
{
    PictureValues values;
    if (!shown || shown->isNull())
        return values;
    // The reads share samples, freed off the GUI thread by whichever lets go
    // of them last.
    const std::shared_ptr<const std::shared_ptr<const SamplePlane>> held =
        LaterFree::shared(shown, shown->samples.size());
    const SamplePlane *samples = held->get();
    values.held = std::shared_ptr<const SamplePlane>(held, samples);
    values.concurrentReads = true;
    values.size = QSize(samples->width, samples->height);
    values.type = samples->type;
    values.channels = samples->channels;
    values.region = [held, samples](const QRect &rect) {
        SamplePlane part;
        part.width = rect.width();
        part.height = rect.height();
        part.type = samples->type;
        part.channels = samples->channels;
        const qsizetype lineBytes = part.bytesPerLine();
        part.samples.reserve(lineBytes * rect.height());
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            part.samples.append(samples->samples.constData() + y * samples->bytesPerLine()
                                    + rect.left() * samples->bytesPerPixel(),
                                lineBytes);
        return part;
    };
    values.subsampled = [held, samples](int step) {
        SamplePlane part;
        part.type = samples->type;
        part.channels = samples->channels;
        part.width = (samples->width + step - 1) / step;
        part.height = (samples->height + step - 1) / step;
        const qsizetype pixelBytes = samples->bytesPerPixel();
        part.samples.reserve(part.bytesPerLine() * part.height);
        for (int y = 0; y < samples->height; y += step) {
            const char *line = samples->samples.constData() + y * samples->bytesPerLine();
            for (int x = 0; x < samples->width; x += step)
                part.samples.append(line + x * pixelBytes, pixelBytes);
        }
        return part;
    };
    return values;
}

PictureValues PictureValues::of(const std::shared_ptr<VipsPicture> &shown)
{
    PictureValues values;
    if (!shown || !shown->isOpen())
        return values;
    // Its tile cache is freed off the GUI thread by whichever lets go last.
    const std::shared_ptr<const std::shared_ptr<VipsPicture>> held =
        LaterFree::shared(shown, shown->cacheLimit());
    VipsPicture *picture = held->get();
    const VipsPictureInfo &info = picture->info();
    values.size = info.size;
    values.type = info.sampleType;
    values.channels = info.channels;
    values.pixelWidthMicrons = info.pixelWidthMicrons;
    values.pixelHeightMicrons = info.pixelHeightMicrons;
    values.region = [held, picture](const QRect &rect) { return picture->readRegion(rect); };
    values.streamed = [held, picture](const QRect &rect) {
        return picture->readRegion(rect, 0, false);
    };
    values.readError = [held, picture] { return picture->errorString(); };
    values.subsampled = [held, picture](int step) { return picture->readSubsampled(step); };
    // From a small pyramid level only: a large one would be decoded on the
    // GUI thread, at every change of levels.
    values.thumbnail = [held, picture](int step) {
        const QSize level = picture->info().levels.at(picture->levelForStep(step));
        if (qint64(level.width()) * level.height() > overviewLevelPixels)
            return SamplePlane();
        return picture->readSubsampled(step);
    };
    return values;
}
