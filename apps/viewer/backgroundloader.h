// SPDX-License-Identifier: BSD-3-Clause
#ifndef BACKGROUNDLOADER_H
#define BACKGROUNDLOADER_H

#include "displaypicture.h"
#include "pictureloader.h"

#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

/// One picture to read and prepare for the widget.
struct LoadRequest
{
    QString path;
    int page = 0;
    /// A picture read before, to prepare again (other levels, another
    /// background) without reading the file; info goes with it.
    QImage decoded;
    PictureInfo info;
    /// Auto levels are worked out from the picture once it is read; levels
    /// by hand apply as they are.
    DisplayPicture::LevelsChoice levels;
    DisplayPicture::Background background = DisplayPicture::Background::White;
    /// Auto levels held from another page of the same file, taken in place
    /// of the picture's own (and not worked out) where valid, so that the
    /// pages of a stack show with one contrast; per channel too.
    DisplayPicture::Levels heldAutoLevels;
    QVector<DisplayPicture::Levels> heldChannelAutoLevels;
};

/// Whether the window shows the picture from its own samples rather than
/// as a prepared QImage: every picture libvips reads, whole (info.samples)
/// or tile by tile (info.tiles).
bool showsSamples(const PictureInfo &info);

/// A read picture, as decoded, and as the widget is to show it: prepared
/// as a QImage (shown), or from its samples (info.samples; shown is then
/// null and the widget maps the samples through levels itself).
struct LoadResult
{
    QImage picture;
    QImage shown;
    PictureInfo info;
    DisplayPicture::Levels levels;
    /// The auto levels of a picture shown from its samples, found whatever
    /// the levels mode, so that turning auto levels on costs nothing: of
    /// every colour channel together, and of each channel alone.
    DisplayPicture::Levels autoLevels;
    QVector<DisplayPicture::Levels> channelAutoLevels;
    /// Empty on success.
    QString error;
};

Q_DECLARE_METATYPE(LoadResult)

/*
 * Reads pictures on a worker thread, one worker at a time: the decoding and
 * the levels run there, so that the window stays responsive however large
 * the picture. A new start() or cancel() drops the load that runs (its
 * result is never delivered); the dropped worker stops at its next read or
 * band of rows, and a new request waits for it, so that a burst of requests
 * never has more than one worker and one prepared copy under way. Only the
 * latest request of a burst is carried out. The destructor stops the worker
 * and waits for it.
 */
class BackgroundLoader : public QObject
{
    Q_OBJECT

public:
    explicit BackgroundLoader(double maxMegapixels, QObject *parent = nullptr);
    ~BackgroundLoader() override;

    /// Reads and prepares request on the calling thread: what a worker does.
    /// Memory that runs out is a failure with its reason, never an abort.
    static LoadResult read(const LoadRequest &request, double maxMegapixels,
                           LoadControl *control = nullptr);

    void start(const LoadRequest &request);
    /// Drops the running load, if any, and emits cancelled().
    void cancel();
    /// Whether a load is asked for and not yet delivered or dropped.
    bool isBusy() const { return m_jobs.isBusy(); }
    /// Worker threads alive, a dropped one that is still stopping included:
    /// at most one.
    int workerCount() const { return m_jobs.threadCount(); }

Q_SIGNALS:
    /// The share of the file read so far, 0..1000.
    void progress(int permille);
    void finished(const LoadResult &result);
    void cancelled();

private:
    double m_maxMegapixels;
    WorkerJobs m_jobs;
};

#endif // BACKGROUNDLOADER_H
