// SPDX-License-Identifier: BSD-3-Clause
#ifndef PICTURESESSION_H
#define PICTURESESSION_H

#include "animationplayer.h"
#include "backgroundloader.h"
#include "displaypicture.h"
#include "pictureloader.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class KLNImageBufferSource;
class KLNImageSource;

/*
 * The picture the viewer shows and how it got there, without a window: the
 * file and the list that Previous and Next go through, the page, the
 * picture as decoded and as prepared for the widget (levels, background),
 * loading on the worker, and playing an animation. The window shows what
 * the signals say and asks for changes through the functions; tests drive
 * a session alone.
 *
 * Pictures libvips reads are shown from their own samples through source(),
 * which the widget maps through the levels itself: a change of levels then
 * prepares nothing. Pictures Qt reads are prepared as a QImage (shown()).
 * Files libvips reads region by region (info().tiles) are only opened: a
 * VipsTileSource shows them tile by tile as the view asks, picture() stays
 * null, and they may be of any size, the pixel budget bounding the decoded
 * tiles held.
 *
 * Files are read on one worker; a new request drops the load under way. A
 * preparation (levels, background) of a picture above prepareOnWorkerPixels
 * runs on the same worker, so a burst of requests keeps one worker and one
 * prepared copy under way and carries out the latest.
 */
class PictureSession : public QObject
{
    Q_OBJECT

public:
    /// Pictures larger than this are prepared again on the worker: a
    /// 64-megapixel picture takes about a second.
    static constexpr qint64 prepareOnWorkerPixels = 4000000;

    explicit PictureSession(double maxMegapixels = PictureLoader::defaultMaxMegapixels,
                            QObject *parent = nullptr);
    ~PictureSession() override;

    double maxMegapixels() const { return m_maxMegapixels; }
    /// The file shown, empty for a generated picture.
    QString currentFile() const { return m_currentFile; }
    /// The files Previous and Next go through, and the one shown among them.
    QStringList files() const { return m_files; }
    int fileIndex() const { return m_fileIndex; }
    /// The picture shown, as decoded, and as the widget is to show it.
    QImage picture() const { return m_picture; }
    QImage shown() const { return m_shown; }
    /// The samples of the picture shown, for the widget to show in place of
    /// shown(); nullptr while the picture is shown as a QImage. Owned by the
    /// session and replaced with the picture (pictureChanged() follows).
    /// It need not hold every sample in memory: values are read through
    /// info().samples or the measurements' PictureValues.
    KLNImageSource *source() const;
    /// Whether the picture is shown from its own samples (info().samples),
    /// through source() or, for channel counts no source holds (2, 5 and
    /// more), through the window's own view of them; shown() is then null
    /// and the levels are in the samples' values.
    bool isShownFromSamples() const { return m_fromSamples; }
    /// The size of the picture shown, in pixels.
    QSize pictureSize() const;
    /// The sample type of a picture shown from its samples.
    SampleType sampleType() const;
    /// The channels the file holds, for a picture shown from its samples
    /// (source() may show fewer or more: a file of 2 or 5 channels read
    /// tile by tile shows as RGBA or RGB); 0 otherwise.
    int pictureChannels() const;
    /// Whether the picture shown is deeper than 8 bits.
    bool isDeep() const;
    /// The levels mode in effect for the picture shown (never ByDepth).
    DisplayPicture::LevelsMode levelsMode() const;
    /// The levels of channel of a picture shown from samples; alone: the
    /// channel is shown by itself, and auto levels are its own.
    DisplayPicture::Levels channelLevels(int channel, bool alone) const;
    /// The auto levels of the picture shown from samples: of channel, or
    /// (-1) of every colour channel together.
    DisplayPicture::Levels autoLevels(int channel = -1) const;
    /// What the reader said about the picture shown (its frame, when playing).
    PictureInfo info() const { return m_info; }
    /// The levels in effect, in the picture's own values; invalid for none.
    DisplayPicture::Levels levels() const { return m_levels; }
    DisplayPicture::LevelsChoice levelsChoice() const { return m_levelsChoice; }
    DisplayPicture::Background background() const { return m_background; }
    bool isLoading() const { return m_loader.isBusy(); }
    /// Whether an animation plays, or the pages of a file of several play
    /// one after the other.
    bool isPlaying() const { return m_player.isPlaying() || m_playingPages; }
    /// The pages shown a second while the pages of a stack play, 10 at
    /// first; each page is shown whole before the next is read.
    double pageRate() const { return m_pageRate; }
    void setPageRate(double pagesPerSecond);
    /// Worker threads that load or prepare, alive now: at most one.
    int workerCount() const { return m_loader.workerCount(); }

    /// Reads page of path on the calling thread and shows it. On failure the
    /// picture shown stays and error says why.
    bool loadNow(const QString &path, QString *error, int page = 0);
    /// Opens paths on the worker: one file brings the pictures of its folder
    /// into the list, several files are the list. The list changes only once
    /// its first picture is read; a failure keeps list and picture.
    void openFiles(const QStringList &paths);
    /// Goes steps places through the list (wrapping around), counted from
    /// the picture asked for last, so that presses during a load add up.
    /// Files that fail to load are passed over, each with a note.
    void step(int steps);
    /// Reads another page or frame of the file shown. Auto levels are held
    /// across the pages of a file: each shows with those of the page of
    /// the file that was read first.
    void showPage(int page);
    /// Reads the file shown again, page and view kept.
    void reload();
    /// Drops the running load; the picture shown stays.
    void cancelLoad();
    /// Shows picture, prepared at once, under the name of file (empty for
    /// a generated one).
    void showPicture(const QImage &picture, const QString &file = QString());

    /// Sets the levels rule. Levels set by hand belong to the file shown
    /// when they are set: another file (or a picture handed over) then
    /// opens with the mode chosen before them, by depth if none was;
    /// pages and reloads of that file keep them. Set while no file is
    /// shown (from the command line, or on the test card), they go to the
    /// first file opened.
    void setLevelsChoice(const DisplayPicture::LevelsChoice &choice);
    /// Whether levels set by hand stay with their picture (the default),
    /// or hold for whatever picture this session shows: for a compared
    /// picture, which follows the levels of the first.
    void setHandSetLevelsPerPicture(bool perPicture) { m_handSetPerPicture = perPicture; }
    void setBackground(DisplayPicture::Background background);

    /// Plays the animation shown from its frame, or the pages of a file of
    /// several from the page shown, around from the last to the first; or
    /// stops playing.
    void togglePlaying();
    void stopPlaying();

Q_SIGNALS:
    /// Another picture or page is shown (and source() may be another);
    /// keepView asks the view to stay where it is, newFile says the file is
    /// another one.
    void pictureChanged(bool keepView, bool newFile);
    /// The prepared picture changed (levels, background, an animation's
    /// frame of the same size); so may levels() and info(). For a picture
    /// shown through source(), only the levels changed.
    void shownChanged();
    /// A load from openFiles(), step(), showPage() or reload() ended; error
    /// is empty on success. Not emitted for a dropped load.
    void loadFinished(const QString &error);
    void loadingChanged(bool loading);
    /// The share of the file read so far, 0..1000.
    void progress(int permille);
    void cancelled();
    /// Something to tell in passing: a file passed over, an animation that
    /// cannot play.
    void note(const QString &message);
    void playingChanged(bool playing);

private:
    /// What to do with a picture once the worker has read it.
    struct PendingLoad
    {
        LoadRequest request;
        /// Adopted as the list on success, unless empty.
        QStringList files;
        int index = -1;
        bool keepView = false;
        /// The picture is the one shown, prepared again: no file is read.
        bool prepareOnly = false;
        /// The next page of a stack that plays: playing goes on.
        bool playing = false;
        /// Where a walk through the list goes on to when a file fails
        /// (+1, -1), and the file it started from; 0 for no walk.
        int walkDirection = 0;
        int walkStart = -1;
    };

    LoadRequest requestFor(const QString &path, int page) const;
    // The levels rule a picture of path opens with: without the levels by
    // hand of another file.
    DisplayPicture::LevelsChoice choiceFor(const QString &path) const;
    void startLoad(PendingLoad pending);
    void onLoadFinished(const LoadResult &result);
    void adopt(const LoadResult &result, const QString &path, bool keepView);
    void onFrame(const LoadResult &frame);
    /// Prepares the picture shown again for the levels and background now
    /// asked for: at once, or on the worker for a large one.
    void refreshShown();

    double m_maxMegapixels;
    BackgroundLoader m_loader;
    AnimationPlayer m_player;
    // The pages of a stack play through this timer, which reads the next
    // page once the one before is shown.
    QTimer m_pageTimer;
    bool m_playingPages = false;
    double m_pageRate = 10.0;
    PendingLoad m_pending;
    QStringList m_files;
    int m_fileIndex = -1;
    QString m_currentFile;
    QImage m_picture;
    QImage m_shown;
    std::unique_ptr<KLNImageSource> m_source;
    DisplayPicture::Levels m_autoLevels;
    QVector<DisplayPicture::Levels> m_channelAutoLevels;
    bool m_fromSamples = false;
    PictureInfo m_info;
    DisplayPicture::LevelsChoice m_levelsChoice;
    // The file the levels by hand were set on, empty for the next one
    // opened; the mode chosen before them, which other pictures open with.
    QString m_handSetFile;
    DisplayPicture::LevelsMode m_modeBeforeHand = DisplayPicture::LevelsMode::ByDepth;
    bool m_handSetPerPicture = true;
    DisplayPicture::Levels m_levels;
    // The auto levels of the page of the file shown that was read first,
    // which the other pages of the file show with: one contrast across a
    // stack. Dropped with the file.
    DisplayPicture::Levels m_heldAutoLevels;
    QVector<DisplayPicture::Levels> m_heldChannelAutoLevels;
    DisplayPicture::Background m_background = DisplayPicture::Background::White;
};

#endif // PICTURESESSION_H
