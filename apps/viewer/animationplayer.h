// SPDX-License-Identifier: BSD-3-Clause
#ifndef ANIMATIONPLAYER_H
#define ANIMATIONPLAYER_H

#include "backgroundloader.h"
#include "displaypicture.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>


/*
 * Plays an animation (GIF, WebP, ...) from its file: a worker thread decodes
 * each frame and prepares it with the levels and background asked for,
 * while the window shows the one before; each frame is handed over at its
 * time, with what the file says about it (its size, frame count and
 * number), so that what is shown and what the info says come from the same
 * read. At most two frames are held, the one shown and the one being
 * decoded: an animation whose canvas would take more than the budget so is
 * refused, as a picture over the budget is. Stopping never waits for the
 * worker; the destructor does.
 */
class AnimationPlayer : public QObject
{
    Q_OBJECT

public:
    /// The frames held at once: the one shown and the next one.
    static constexpr int framesHeld = 2;

    explicit AnimationPlayer(double maxMegapixels, QObject *parent = nullptr);
    ~AnimationPlayer() override;

    /// Plays path from frame first (counted from 0), preparing the frames
    /// with levels and background; a player that plays stops first.
    void play(const QString &path, int first, const DisplayPicture::LevelsChoice &levels,
              DisplayPicture::Background background);
    void stop();
    /// Hands frames the window no longer shows to the worker, which frees
    /// them: called while frameReady() is handled.
    void giveBack(const QList<QImage> &frames);
    bool isPlaying() const { return m_state != nullptr; }
    /// The levels and background of the frames from the next one on.
    void setPreparation(const DisplayPicture::LevelsChoice &levels,
                        DisplayPicture::Background background);

Q_SIGNALS:
    /// The next frame, due now: its picture, prepared copy and info.
    void frameReady(const LoadResult &frame);
    /// Playing stopped on an error (a refused canvas, a broken frame).
    void failed(const QString &error);

private:
    struct State;
    void onFrame(const std::shared_ptr<State> &state, const LoadResult &frame);

    double m_maxMegapixels;
    std::shared_ptr<State> m_state;
    // A new animation starts at once: the one stopped ends by itself.
    WorkerJobs m_jobs;
};

#endif // ANIMATIONPLAYER_H
