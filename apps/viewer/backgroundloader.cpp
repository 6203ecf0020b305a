// SPDX-License-Identifier: BSD-3-Clause
#include "backgroundloader.h"

#include "measuretools.h"
#include "vipspicture.h"

#include <QThread>

#include <new>

BackgroundLoader::BackgroundLoader(double maxMegapixels, QObject *parent)
    : QObject(parent)
    , m_maxMegapixels(maxMegapixels)
{
    qRegisterMetaType<LoadResult>();
}

BackgroundLoader::~BackgroundLoader()
{
    m_queued.reset();
    stopRunning();
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

bool showsSamples(const PictureInfo &info)
{
    if (info.tiles)
        return true;
    return info.samples && !info.samples->isNull();
}

LoadResult BackgroundLoader::read(const LoadRequest &request, double maxMegapixels,
                                  LoadControl *control)
{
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
            if (result.picture.isNull() && !result.info.tiles) {
                result.error = loader.errorString();
                return result;
            }
        }
        // A load dropped after its read lets the picture go before the
        // levels are worked out.
        if (dropped())
            return droppedResult();
        if (showsSamples(result.info)) {
            const PictureValues values = result.info.tiles
                ? PictureValues::of(result.info.tiles)
                : PictureValues::of(result.info.samples);
            // One bounded sample for every channel's percentiles; a picture
            // read tile by tile decodes tiles for it, which a cancel stops.
            if (result.info.tiles && control)
                result.info.tiles->setCancelFlag(&control->cancelled);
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
        result.levels = request.levels.resolve(result.picture, cancelled);
        result.shown = DisplayPicture::render(result.picture, result.levels, request.background,
                                              cancelled);
    } catch (const std::bad_alloc &) {
        result.shown = QImage();
    }
    if (result.shown.isNull()) {
        result.picture = QImage();
        result.error = PictureLoader::tr("Cannot show “%1”: not enough memory.").arg(request.path);
    }
    return result;
}

void BackgroundLoader::start(const LoadRequest &request)
{
    stopRunning();
    // A dropped worker still stopping: the request waits for it.
    if (m_thread)
        m_queued = request;
    else
        launch(request);
}

void BackgroundLoader::launch(const LoadRequest &request)
{
    const quint64 id = ++m_lastId;
    auto control = std::make_shared<LoadControl>();
    // Progress and the result come back as queued calls; one that arrives
    // after its load was dropped finds another id and is ignored.
    control->progress = [this, id](int permille) {
        QMetaObject::invokeMethod(
            this,
            [this, id, permille] {
                if (id == m_lastId && m_control)
                    emit progress(permille);
            },
            Qt::QueuedConnection);
    };
    const double budget = m_maxMegapixels;
    m_thread = QThread::create([this, id, control, request, budget] {
        LoadResult result = read(request, budget, control.get());
        // A dropped load's pictures go with the worker, not to the window.
        if (control->cancelled.load())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, id, result] {
                if (id != m_lastId || !m_control)
                    return;
                m_control.reset();
                emit finished(result);
            },
            Qt::QueuedConnection);
    });
    // The worker's end is handled on this object's thread: the next request
    // starts from there.
    connect(m_thread, &QThread::finished, this, &BackgroundLoader::onWorkerDone,
            Qt::QueuedConnection);
    m_control = control;
    m_thread->start();
}

void BackgroundLoader::onWorkerDone()
{
    if (!m_thread || !m_thread->isFinished())
        return;
    delete m_thread;
    m_thread = nullptr;
    if (m_queued) {
        const LoadRequest request = *m_queued;
        m_queued.reset();
        launch(request);
    }
}

void BackgroundLoader::cancel()
{
    if (!isBusy())
        return;
    m_queued.reset();
    stopRunning();
    emit cancelled();
}

void BackgroundLoader::stopRunning()
{
    if (!m_control)
        return;
    m_control->cancelled = true;
    m_control.reset();
    ++m_lastId;
}
