// SPDX-License-Identifier: BSD-3-Clause
#include "picturesession.h"

#include "displaysource.h"
#include "vipspicture.h"
#include "vipstilesource.h"

#include <klnimagesource.h>

#include <QFileInfo>

#include <algorithm>

// Keeps the picture on show and decides how a file, page or frame replaces it. Requests from
// openFiles(), step(), showPage() and reload() go through startLoad() to a background loader;
// onLoadFinished() then either walks on past a failure or hands the result to adopt(), which sets
// the shared state and emits pictureChanged(). loadNow() and showPicture() reach adopt() directly,
// while onFrame() swaps in animation frames on its own. Changes of levels or background end in
// refreshShown(). m_pending describes one load at a time, so a new request takes the place of the
// one before.
PictureSession::PictureSession(double maxMegapixels, QObject *parent)
    : QObject(parent)
    , m_maxMegapixels(maxMegapixels)
    , m_loader(maxMegapixels)
    , m_player(maxMegapixels)
{
    connect(&m_loader, &BackgroundLoader::progress, this, &PictureSession::progress);
    connect(&m_loader, &BackgroundLoader::finished, this, &PictureSession::onLoadFinished);
    connect(&m_loader, &BackgroundLoader::cancelled, this, [this] {
        stopPlaying();
        emit loadingChanged(false);
        emit cancelled();
    });
    connect(&m_player, &AnimationPlayer::frameReady, this, &PictureSession::onFrame);
    // Single shot: onLoadFinished() starts it again once a page is in, so slow pages lengthen the
    // interval instead of piling up requests.
    m_pageTimer.setSingleShot(true);
    m_pageTimer.setInterval(int(1000.0 / m_pageRate));
    connect(&m_pageTimer, &QTimer::timeout, this, [this] {
        PendingLoad pending;
        pending.request = requestFor(m_currentFile, (m_info.page + 1) % m_info.pageCount);
        pending.keepView = true;
        pending.playing = true;
        startLoad(pending);
    });
    connect(&m_player, &AnimationPlayer::failed, this, [this](const QString &error) {
        emit note(error);
        emit playingChanged(false);
    });
}

PictureSession::~PictureSession() = default;

namespace {

// A source over the samples as read, which the picture's info keeps alive,
// or over the tiles of a picture libvips reads tile by tile from path.
std::unique_ptr<KLNImageSource> sourceOver(const PictureInfo &info, const QString &path)
{
    if (!showsSamples(info))
        return nullptr;
    if (info.tiles)
        return std::make_unique<VipsTileSource>(info.tiles, path);
    const SamplePlane &plane = *info.samples;
    if (plane.channels != 1 && plane.channels != 3 && plane.channels != 4)
        return nullptr;
    auto source = std::make_unique<KLNImageBufferSource>(
        plane.samples.constData(), plane.width, plane.height, plane.bytesPerLine(),
        plane.type, plane.channels);
    if (!source->isValid())
        return nullptr;
    return source;
}

} // namespace

KLNImageSource *PictureSession::source() const
{
    return m_source.get();
}

QSize PictureSession::pictureSize() const
{
    if (m_source)
        return m_source->size();
    if (m_fromSamples)
        return QSize(m_info.samples->width, m_info.samples->height);
    return m_picture.size();
}

SampleType PictureSession::sampleType() const
{
    if (m_source)
        return m_source->sampleType();
    return m_fromSamples ? m_info.samples->type : SampleType::UInt8;
}

int PictureSession::pictureChannels() const
{
    if (m_info.tiles)
        return m_info.tiles->info().channels;
    return m_fromSamples ? m_info.samples->channels : 0;
}

bool PictureSession::isDeep() const
{
    return m_fromSamples ? DisplayPicture::isDeep(sampleType())
                         : DisplayPicture::isDeep(m_picture);
}

DisplayPicture::LevelsMode PictureSession::levelsMode() const
{
    return m_levelsChoice.modeFor(isDeep());
}

DisplayPicture::Levels PictureSession::channelLevels(int channel, bool alone) const
{
    // A channel shown alone is resolved against its own auto levels, otherwise against those of
    // the whole picture, which the channels then share.
    return m_levelsChoice.resolveChannel(channel, alone ? autoLevels(channel) : m_autoLevels,
                                         isDeep());
}

DisplayPicture::Levels PictureSession::autoLevels(int channel) const
{
    if (channel < 0)
        return m_autoLevels;
    return m_channelAutoLevels.value(channel);
}

LoadRequest PictureSession::requestFor(const QString &path, int page) const
{
    LoadRequest request;
    request.path = path;
    request.page = page;
    request.levels = choiceFor(path);
    request.background = m_background;
    // Another page of the file on show is handed the auto levels held for that file, so that its
    // pages can share them. A different file starts without them.
    if (path == m_currentFile && !path.isEmpty()) {
        request.heldAutoLevels = m_heldAutoLevels;
        request.heldChannelAutoLevels = m_heldChannelAutoLevels;
    }
    return request;
}

DisplayPicture::LevelsChoice PictureSession::choiceFor(const QString &path) const
{
    // Levels set by hand belong to the file they were set on. With Auto chosen before, levels set
    // on a.tif give Manual for a.tif and Auto for b.tif. They go to every path while
    // m_handSetPerPicture is off or while no file has claimed them yet.
    if (!m_handSetPerPicture || m_levelsChoice.mode != DisplayPicture::LevelsMode::Manual
        || m_handSetFile.isEmpty() || path == m_handSetFile)
        return m_levelsChoice;
    return DisplayPicture::LevelsChoice(m_modeBeforeHand);
}

bool PictureSession::loadNow(const QString &path, QString *error, int page)
{
    // Reads in the calling thread. On failure the picture on show, and any playing, stay as they
    // are.
    const LoadResult result = BackgroundLoader::read(requestFor(path, page), m_maxMegapixels);
    if (!result.error.isEmpty()) {
        if (error)
            *error = result.error;
        return false;
    }
    stopPlaying();
    adopt(result, path, false);
    return true;
}

void PictureSession::openFiles(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    PendingLoad pending;
    // One path brings its neighbours along, so that step() can walk through them; several paths
    // are the list themselves, in the order given.
    if (paths.size() == 1) {
        pending.files = PictureLoader::picturesBeside(paths.first());
        pending.index =
            std::max(0, int(pending.files.indexOf(QFileInfo(paths.first()).absoluteFilePath())));
        // The name as given, so that the title and currentFile() read as typed.
        pending.files[pending.index] = paths.first();
    } else {
        pending.files = paths;
        pending.index = 0;
    }
    pending.request = requestFor(pending.files.at(pending.index), 0);
    startLoad(pending);
}

void PictureSession::step(int steps)
{
    // A load under way through the list is where the next press counts from.
    const bool walking = isLoading() && !m_pending.files.isEmpty();
    const QStringList files = walking ? m_pending.files : m_files;
    if (files.isEmpty())
        return;
    const int from = walking ? m_pending.index : m_fileIndex;
    PendingLoad pending;
    pending.files = files;
    // The second modulo makes steps below zero wrap: from 0 by -1 in 5 files, -1 % 5 is -1, then
    // (-1 + 5) % 5 = 4.
    pending.index = ((from + steps) % files.size() + files.size()) % files.size();
    pending.walkDirection = steps < 0 ? -1 : 1;
    // Presses during a walk keep its first starting point, where onLoadFinished() gives up passing
    // over files.
    pending.walkStart = walking ? m_pending.walkStart : m_fileIndex;
    pending.request = requestFor(files.at(pending.index), 0);
    startLoad(pending);
}

void PictureSession::showPage(int page)
{
    if (m_currentFile.isEmpty() || page < 0 || page >= m_info.pageCount || page == m_info.page)
        return;
    PendingLoad pending;
    pending.request = requestFor(m_currentFile, page);
    pending.keepView = true;
    startLoad(pending);
}

void PictureSession::reload()
{
    if (m_currentFile.isEmpty())
        return;
    PendingLoad pending;
    pending.request = requestFor(m_currentFile, m_info.page);
    pending.keepView = true;
    startLoad(pending);
}

void PictureSession::cancelLoad()
{
    // The picture on show stays; playing and the loading state are dealt with when the loader
    // emits cancelled().
    m_loader.cancel();
}

void PictureSession::startLoad(PendingLoad pending)
{
    // Neither a page that playing itself asked for nor a new preparation of the picture on show
    // ends the playing.
    if (!pending.prepareOnly && !pending.playing)
        stopPlaying();
    m_pending = pending;
    m_loader.start(m_pending.request);
    emit progress(0);
    emit loadingChanged(true);
}

void PictureSession::onLoadFinished(const LoadResult &result)
{
    if (!result.error.isEmpty()) {
        // A walk through the list passes over what fails, until it comes
        // back to where it started.
        if (m_pending.walkDirection != 0) {
            const int count = int(m_pending.files.size());
            const int next =
                ((m_pending.index + m_pending.walkDirection) % count + count) % count;
            // In 4 files, a step from 0 that fails at 1, 2 and 3 arrives at 0 again, the start,
            // and the error is reported. The second test ends the walk in a list of one.
            if (next != m_pending.walkStart && next != m_pending.index) {
                emit note(tr("Passed over %1").arg(result.error));
                PendingLoad pending = m_pending;
                pending.index = next;
                pending.request = requestFor(pending.files.at(next), 0);
                startLoad(pending);
                return;
            }
        }
        stopPlaying();
        emit loadingChanged(false);
        emit loadFinished(result.error);
        return;
    }
    emit loadingChanged(false);
    // The list and position move only with a success, so a failed load leaves step() counting from
    // where it was. Page loads and reloads carry no files and leave both alone.
    if (!m_pending.files.isEmpty()) {
        m_files = m_pending.files;
        m_fileIndex = m_pending.index;
    }
    adopt(result, m_pending.request.path, m_pending.keepView);
    // Levels or background changed while the file was read.
    if (m_pending.request.levels != m_levelsChoice
        || m_pending.request.background != m_background)
        refreshShown();
    if (m_playingPages)
        m_pageTimer.start();
    emit loadFinished(QString());
}

// The state is in place before pictureChanged() is emitted, so its receivers can ask for the
// source, size and levels of the new picture. m_currentFile changes last, as the steps before it
// compare path with the previous file.
void PictureSession::adopt(const LoadResult &result, const QString &path, bool keepView)
{
    // The picture was prepared with choiceFor(path): levels set by hand on
    // another file are dropped, those set before any file go to this one.
    const DisplayPicture::LevelsChoice choice = choiceFor(path);
    if (choice != m_levelsChoice)
        m_levelsChoice = choice;
    else if (m_levelsChoice.mode == DisplayPicture::LevelsMode::Manual && m_handSetFile.isEmpty())
        m_handSetFile = path;
    m_picture = result.picture;
    m_shown = result.shown;
    m_info = result.info;
    m_levels = result.levels;
    m_autoLevels = result.autoLevels;
    m_channelAutoLevels = result.channelAutoLevels;
    m_fromSamples = showsSamples(m_info);
    // Held levels stay as they are while further pages of the same file come in; they are taken
    // anew for another file, or where none valid were held.
    if (path != m_currentFile || !m_heldAutoLevels.isValid()) {
        // A picture shown as a QImage has auto levels only where they are
        // in effect.
        const bool autoShown = m_levelsChoice.mode == DisplayPicture::LevelsMode::Auto;
        m_heldAutoLevels = m_fromSamples ? m_autoLevels
                           : autoShown   ? m_levels
                                         : DisplayPicture::Levels();
        m_heldChannelAutoLevels = m_fromSamples ? m_channelAutoLevels
                                                : QVector<DisplayPicture::Levels>();
    }
    m_source = sourceOver(m_info, path);
    // A tile that cannot be decoded stays blank in the view; this says why.
    if (const auto *tiles = qobject_cast<const VipsTileSource *>(m_source.get()))
        connect(tiles, &VipsTileSource::readFailed, this, &PictureSession::note);
    const bool newFile = path != m_currentFile;
    m_currentFile = path;
    emit pictureChanged(keepView, newFile);
}

void PictureSession::onFrame(const LoadResult &frame)
{
    const bool resized = frame.picture.size() != m_picture.size();
    // Freed by the worker once the window shows the new frame.
    m_player.giveBack({m_picture, m_shown});
    m_picture = frame.picture;
    m_shown = frame.shown;
    m_info = frame.info;
    m_levels = frame.levels;
    m_source.reset();
    m_fromSamples = false;
    // The file may have changed under the animation: its frames say so.
    if (resized)
        emit pictureChanged(true, false);
    else
        emit shownChanged();
}

void PictureSession::refreshShown()
{
    // The widget maps the samples through the levels: nothing to prepare.
    if (m_fromSamples) {
        m_levels = m_levelsChoice.resolve(m_autoLevels, isDeep());
        emit shownChanged();
        return;
    }
    if (isPlaying()) {
        // The next frame comes prepared as now asked.
        m_player.setPreparation(m_levelsChoice, m_background);
        return;
    }
    // A file being read is prepared with what is asked for once it is in.
    if (isLoading() && !m_pending.prepareOnly)
        return;
    // Large pictures are prepared on the worker from the image already decoded. The cast widens
    // the product: 50000 x 50000 is 2.5 billion, past a 32-bit int.
    if (qint64(m_picture.width()) * m_picture.height() > prepareOnWorkerPixels) {
        PendingLoad pending;
        pending.request = requestFor(m_currentFile, m_info.page);
        pending.request.decoded = m_picture;
        pending.request.info = m_info;
        pending.keepView = true;
        pending.prepareOnly = true;
        startLoad(pending);
        return;
    }
    const bool held =
        m_levelsChoice.mode == DisplayPicture::LevelsMode::Auto && m_heldAutoLevels.isValid();
    // Auto levels once found for the file are used again; otherwise they are worked out from this
    // picture and held for its other pages.
    m_levels = held ? m_heldAutoLevels : m_levelsChoice.resolve(m_picture);
    if (m_levelsChoice.mode == DisplayPicture::LevelsMode::Auto)
        m_heldAutoLevels = m_levels;
    m_shown = DisplayPicture::render(m_picture, m_levels, m_background);
    emit shownChanged();
}

void PictureSession::setLevelsChoice(const DisplayPicture::LevelsChoice &choice)
{
    // The last choice not made by hand is remembered for choiceFor() to return to. Sending the
    // same hand-set levels again does not move them to the current file, which is why the
    // comparison comes before m_levelsChoice changes.
    if (choice.mode != DisplayPicture::LevelsMode::Manual)
        m_modeBeforeHand = choice.mode;
    else if (choice != m_levelsChoice)
        m_handSetFile = m_currentFile;
    m_levelsChoice = choice;
    refreshShown();
}

void PictureSession::setBackground(DisplayPicture::Background background)
{
    m_background = background;
    refreshShown();
}

void PictureSession::showPicture(const QImage &picture, const QString &file)
{
    stopPlaying();
    LoadResult result;
    result.picture = picture;
    result.levels = choiceFor(file).resolve(picture);
    result.shown = DisplayPicture::render(picture, result.levels, m_background);
    adopt(result, file, false);
}

void PictureSession::togglePlaying()
{
    if (isPlaying()) {
        stopPlaying();
        return;
    }
    if (m_currentFile.isEmpty())
        return;
    // An animation is driven by the player; a file with several pages that is not animated, by
    // m_pageTimer and ordinary page loads. A single page cannot play, and nothing is emitted.
    if (m_info.animated) {
        m_player.play(m_currentFile, m_info.page, m_levelsChoice, m_background);
    } else if (m_info.pageCount > 1) {
        m_playingPages = true;
        // A page being read goes first: the next follows once it is shown.
        if (!isLoading())
            m_pageTimer.start();
    } else {
        return;
    }
    emit playingChanged(true);
}

void PictureSession::stopPlaying()
{
    // Returning early keeps playingChanged(false) from going out when nothing played, so callers
    // need not ask first.
    if (!isPlaying())
        return;
    m_player.stop();
    // A page still being read is not cancelled; with this cleared, onLoadFinished() shows it and
    // starts no timer.
    m_playingPages = false;
    m_pageTimer.stop();
    emit playingChanged(false);
}

void PictureSession::setPageRate(double pagesPerSecond)
{
    // The bounds keep the interval between 10 ms and 10 s; a rate of 30 gives int(33.3) = 33 ms.
    m_pageRate = qBound(0.1, pagesPerSecond, 100.0);
    m_pageTimer.setInterval(int(1000.0 / m_pageRate));
}
