// SPDX-License-Identifier: BSD-3-Clause
#include "animationplayer.h"

#include "picturefiles.h"
#include "pictureloader.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QScopeGuard>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>

namespace {

// Frames that give no delay are shown for a tenth of a second, as browsers do.
constexpr int defaultDelayMs = 100;

} // namespace

/// What the window and a worker share: whether to go on, whether the
/// window took the last frame, and how to prepare the next ones.
struct AnimationPlayer::State
{
    // Guards taken, released, levels and background. stopped is atomic besides, so that the worker
    // can poll it between steps without the lock.
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> stopped{false};
    bool taken = true;
    /// Frames the window is done with, freed here: freeing a frame of
    /// hundreds of megabytes takes the system a good part of a second.
    QList<QImage> released;
    DisplayPicture::LevelsChoice levels;
    DisplayPicture::Background background = DisplayPicture::Background::White;
};

AnimationPlayer::AnimationPlayer(double maxMegapixels, QObject *parent)
    : QObject(parent)
    , m_maxMegapixels(maxMegapixels)
    , m_jobs(WorkerJobs::Policy::Overlapping)
{
    qRegisterMetaType<LoadResult>();
}

AnimationPlayer::~AnimationPlayer()
{
    stop();
}

void AnimationPlayer::play(const QString &path, int first,
                           const DisplayPicture::LevelsChoice &levels,
                           DisplayPicture::Background background)
{
    stop();
    auto state = std::make_shared<State>();
    state->levels = levels;
    state->background = background;
    m_state = state;
    const double budget = m_maxMegapixels;
    m_jobs.start([this, state, path, first, budget](WorkerJobs::Job &job) {
        // Frames given back after the last look are freed here too, not
        // where the thread object is deleted.
        const auto freeReleased = qScopeGuard([&state] {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->released.clear();
        });
        const auto fail = [this, &job, path](const QString &reason) {
            const QString error = PictureLoader::tr("Cannot play “%1”: %2.").arg(path, reason);
            job.finish([this, error] {
                m_state.reset();
                emit failed(error);
            });
        };
        QString problem;
        const int fd = PictureFiles::openRegularFile(path, &problem);
        if (fd < 0)
            return fail(problem);
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return fail(file.errorString());
        }
        // Animations carry a signature: the contents name the decoder.
        const QByteArray format = QImageReader::imageFormat(&file);
        PictureLoader loader(budget);
        std::unique_ptr<QImageReader> reader;
        const auto open = [&] {
            file.seek(0);
            reader = std::make_unique<QImageReader>(&file, format);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
            reader->setAllocationLimit(int(qMin<qint64>(std::numeric_limits<int>::max(),
                                                        (loader.maxBytes() >> 20) + 1)));
#endif
        };
        try {
            open();
            const int count = qMax(1, reader->imageCount());
            // Every frame held counts: the size the header claims is checked
            // before anything is decoded, each frame's own once it is.
            const auto framesProblem = [&loader](QSize size, QImage::Format frameFormat) {
                QString why = loader.budgetProblem(size, frameFormat);
                const qint64 bytes = PictureLoader::decodedBytes(size, frameFormat) * framesHeld;
                if (why.isEmpty() && bytes > loader.maxBytes())
                    why = PictureLoader::tr("playing it holds %1 frames of %2 × %3 pixels, "
                                            "%4 MB, beyond the budget of %5 MB")
                              .arg(framesHeld)
                              .arg(size.width())
                              .arg(size.height())
                              .arg(QString::number(double(bytes) / 1e6, 'f', 1),
                                   QString::number(double(loader.maxBytes()) / 1e6, 'f', 1));
                return why;
            };
            if (reader->size().isValid()) {
                problem = framesProblem(reader->size(), QImage::Format_ARGB32);
                if (!problem.isEmpty())
                    return fail(problem);
            }
            int index = 0;
            for (; index < first && !reader->read().isNull(); ++index) {
            }
            auto due = std::chrono::steady_clock::now();
            while (!state->stopped.load()) {
                {
                    // The next frame is decoded once the window took the
                    // last one and gave back the one before: two are held.
                    QList<QImage> done;
                    std::unique_lock<std::mutex> lock(state->mutex);
                    state->wake.wait(lock, [&] { return state->stopped.load() || state->taken; });
                    done.swap(state->released);
                    lock.unlock();
                }
                if (state->stopped.load())
                    return;
                QImage frame = reader->read();
                if (frame.isNull()) {
                    if (index == 0)
                        return fail(reader->errorString());
                    // A file of one frame (replaced by a still picture) has
                    // nothing more to play.
                    if (index == 1)
                        return;
                    // Past the last frame: from the first again.
                    open();
                    index = 0;
                    continue;
                }
                problem = framesProblem(frame.size(), frame.format());
                if (!problem.isEmpty())
                    return fail(problem);
                const int delay = reader->nextImageDelay() > 0 ? reader->nextImageDelay()
                                                               : defaultDelayMs;
                DisplayPicture::LevelsChoice levelsNow;
                DisplayPicture::Background backgroundNow;
                {
                    std::lock_guard<std::mutex> lock(state->mutex);
                    levelsNow = state->levels;
                    backgroundNow = state->background;
                }
                LoadResult result;
                result.picture = frame;
                result.levels = levelsNow.resolve(frame, &state->stopped);
                result.shown =
                    DisplayPicture::render(frame, result.levels, backgroundNow, &state->stopped);
                if (state->stopped.load())
                    return;
                if (result.shown.isNull())
                    return fail(PictureLoader::tr("there is not enough memory to show it"));
                result.info.format = QString::fromLatin1(format);
                result.info.pageCount = count;
                result.info.page = index;
                result.info.animated = true;
                result.info.colorSpace = PictureLoader::colorSpaceName(frame.colorSpace());
                frame = QImage();
                {
                    // Handed over at its time.
                    std::unique_lock<std::mutex> lock(state->mutex);
                    state->wake.wait_until(lock, due, [&] { return state->stopped.load(); });
                    if (state->stopped.load())
                        return;
                    state->taken = false;
                }
                due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
                job.post([this, state, result] { onFrame(state, result); });
                ++index;
            }
        } catch (const std::bad_alloc &) {
            fail(PictureLoader::tr("there is not enough memory to decode it"));
        }
    });
}

void AnimationPlayer::onFrame(const std::shared_ptr<State> &state, const LoadResult &frame)
{
    if (state != m_state)
        return;
    // Emitted without the lock, which giveBack() takes in the slots, and before taken is set, so
    // that the frames given back are there when the worker wakes. A slot may also stop the player,
    // hence state and not m_state below.
    emit frameReady(frame);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->taken = true;
    state->wake.notify_all();
}

void AnimationPlayer::giveBack(const QList<QImage> &frames)
{
    if (!m_state)
        return;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->released += frames;
}

void AnimationPlayer::stop()
{
    if (!m_state)
        return;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopped = true;
        m_state->wake.notify_all();
    }
    m_state.reset();
    m_jobs.cancel();
}

void AnimationPlayer::setPreparation(const DisplayPicture::LevelsChoice &levels,
                                     DisplayPicture::Background background)
{
    if (!m_state)
        return;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->levels = levels;
    m_state->background = background;
}
