// SPDX-License-Identifier: BSD-3-Clause
#ifndef BACKGROUNDLOADER_H
#define BACKGROUNDLOADER_H

#include "displaypicture.h"
#include "pictureloader.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QThread;

/// One picture to read and prepare for the widget.
struct LoadRequest
{
    QString path;
    int page = 0;
    /// A picture read before, to prepare again (other levels, another
    /// background) without reading the file; info goes with it.
    QImage decoded;
    PictureInfo info;
    /// Auto levels are worked out from the picture once it is read;
    /// otherwise levels apply as they are (invalid: none).
    bool autoLevels = false;
    DisplayPicture::Levels levels;
    DisplayPicture::Background background = DisplayPicture::Background::White;
};

/// A read picture, as decoded, and as the widget is to show it.
struct LoadResult
{
    QImage picture;
    QImage shown;
    PictureInfo info;
    DisplayPicture::Levels levels;
    /// Empty on success.
    QString error;
};

/*
 * Reads pictures on a worker thread, one at a time: the decoding and the
 * levels run there, so that the window stays responsive however large the
 * picture. A new start() or cancel() drops the load that runs (its result
 * is never delivered); the destructor stops every worker and waits for it.
 */
class BackgroundLoader : public QObject
{
    Q_OBJECT

public:
    explicit BackgroundLoader(double maxMegapixels, QObject *parent = nullptr);
    ~BackgroundLoader() override;

    /// Reads and prepares request on the calling thread: what a worker does.
    static LoadResult read(const LoadRequest &request, double maxMegapixels,
                           LoadControl *control = nullptr);

    void start(const LoadRequest &request);
    /// Drops the running load, if any, and emits cancelled().
    void cancel();
    bool isBusy() const { return m_control != nullptr; }

Q_SIGNALS:
    /// The share of the file read so far, 0..1000.
    void progress(int permille);
    void finished(const LoadResult &result);
    void cancelled();

private:
    void stopRunning();

    double m_maxMegapixels;
    quint64 m_lastId = 0;
    std::shared_ptr<LoadControl> m_control;
    QList<QPointer<QThread>> m_threads;
};

#endif // BACKGROUNDLOADER_H
