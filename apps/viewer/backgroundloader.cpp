// SPDX-License-Identifier: BSD-3-Clause
#include "backgroundloader.h"

#include "measurement.h"
#include "picturevalues.h"
#include "vipspicture.h"

#include <new>

// Turns a load request into a LoadResult on a worker job and hands it back as a signal. start()
// copies the request and the pixel budget into the job, the job runs the static read(), and
// job.finish() emits finished(). read() uses no member of the object, only its arguments, so a
// caller may also run it directly on its own thread.
BackgroundLoader::BackgroundLoader(double maxMegapixels, QObject *parent)
    : QObject(parent)
    , m_maxMegapixels(maxMegapixels)
    , m_jobs(WorkerJobs::Policy::OneAtATime)
{
    // Lets Qt carry a LoadResult through queued signals and QVariant.
    qRegisterMetaType<LoadResult>();
    connect(&m_jobs, &WorkerJobs::progressed, this, &BackgroundLoader::progress);
}

BackgroundLoader::~BackgroundLoader() = default;

bool showsSamples(const PictureInfo &info)
{
    if (info.tiles)
        return true;
    return info.samples && !info.samples->isNull();
}

LoadResult BackgroundLoader::read(const LoadRequest &request, double maxMegapixels,
                                  LoadControl *control)
{
    // Without a control nothing can be cancelled, so this stays false.
    const auto dropped = [control] { return control && control->cancelled.load(); };
    const auto droppedResult = [&request] {
        LoadResult nothing;
        nothing.error = PictureLoader::tr("Cannot open “%1”: cancelled.").arg(request.path);
        return nothing;
    };
    LoadResult result;
    try {
        if (!request.decoded.isNull()) {
            result.picture = request.decoded;
            result.info = request.info;
        } else {
            PictureLoader loader(maxMegapixels);
            result.picture = loader.loadPage(request.path, request.page, &result.info, control);
            // A tiled picture has no QImage, so a null picture is an error only when there are no
            // tiles either.
            if (result.picture.isNull() && !result.info.tiles) {
                result.error = loader.errorString();
                return result;
            }
        }
        // A load dropped after its read lets the picture go before the
        // levels are worked out.
        if (dropped())
            return droppedResult();
        // This branch leaves shown null and must return by itself: falling through to the null
        // check at the end would report a failure.
        if (showsSamples(result.info)) {
            const PictureValues values = result.info.tiles
                ? PictureValues::of(result.info.tiles)
                : PictureValues::of(result.info.samples);
            // Held from a page of another kind, they would not fit.
            if (request.heldAutoLevels.isValid()
                && request.heldChannelAutoLevels.size() == values.channels) {
                result.autoLevels = request.heldAutoLevels;
                result.channelAutoLevels = request.heldChannelAutoLevels;
                result.levels =
                    request.levels.resolve(result.autoLevels, DisplayPicture::isDeep(values.type));
                return result;
            }
            // One bounded sample for every channel's percentiles; a picture
            // read tile by tile decodes tiles for it, which a cancel stops.
            if (result.info.tiles && control)
                result.info.tiles->setCancelFlag(&control->cancelled);
            // The sample limit is shared among the channels: with three channels each gets a third
            // of defaultMaxSamples.
            const SamplePlane sample = values.subsampled(Measurement::sampleStep(
                values.size, Measurement::defaultMaxSamples / std::max(1, values.channels)));
            if (result.info.tiles && control)
                result.info.tiles->setCancelFlag(nullptr);
            if (dropped())
                return droppedResult();
            result.autoLevels = DisplayPicture::sampleLevels(sample);
            for (int c = 0; c < values.channels; ++c)
                result.channelAutoLevels << DisplayPicture::sampleLevels(sample, c);
            result.levels =
                request.levels.resolve(result.autoLevels, DisplayPicture::isDeep(values.type));
            return result;
        }
        const std::atomic<bool> *cancelled = control ? &control->cancelled : nullptr;
        // Held levels replace only automatic ones; levels set by hand still go through resolve().
        const bool held = request.levels.mode == DisplayPicture::LevelsMode::Auto
            && request.heldAutoLevels.isValid();
        result.levels = held ? request.heldAutoLevels
                             : request.levels.resolve(result.picture, cancelled);
        result.shown = DisplayPicture::render(result.picture, result.levels, request.background,
                                              cancelled);
    } catch (const std::bad_alloc &) {
        // Running out of memory anywhere above, in the samples branch too, ends in the error
        // below.
        result.shown = QImage();
    }
    if (result.shown.isNull()) {
        // Drops the decoded picture too, so a failed result carries no pixels.
        result.picture = QImage();
        result.error = PictureLoader::tr("Cannot show “%1”: not enough memory.").arg(request.path);
    }
    return result;
}

void BackgroundLoader::start(const LoadRequest &request)
{
    const double budget = m_maxMegapixels;
    m_jobs.start([this, request, budget](WorkerJobs::Job &job) {
        const LoadResult result = read(request, budget, &job.control());
        // A dropped load's pictures go with the worker, not to the window.
        job.finish([this, result] { emit finished(result); });
    });
}

void BackgroundLoader::cancel()
{
    // The signal is sent only if there was a load to drop.
    if (m_jobs.cancel())
        emit cancelled();
}
