// SPDX-License-Identifier: BSD-3-Clause
#ifndef VIEWERSTATUSBAR_H
#define VIEWERSTATUSBAR_H

#include "displaypicture.h"
#include "viewnavigator.h"

#include <QPoint>
#include <QSize>
#include <QStatusBar>
#include <QString>

class QLabel;
class QProgressBar;
class QTimer;
class QToolButton;

/*
 * The viewer's status bar: where the pointer is and what the picture holds
 * there on the left, then a note that comes and goes (a grid too dense to
 * draw), and on the right the load's progress with its Cancel button, the
 * levels, the page, the zoom and the picture's size. The window tells it
 * what changed; the words are chosen here. Fields that say something only
 * now and then take no room while empty.
 */
class ViewerStatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit ViewerStatusBar(QWidget *parent = nullptr);

    /// The pointer rests on pixel, which reads value (as the readout words
    /// it); viewName, where given, says which of two views it rests on.
    void showPointer(QPoint pixel, const QString &value, const QString &viewName = QString());
    /// The pointer rests on pixel, which lies outside the picture.
    void showPointerOutside(QPoint pixel, const QString &viewName = QString());
    /// The pointer is not over the view.
    void clearPointer();

    /// The levels in effect; none are shown for invalid levels.
    void setLevels(const DisplayPicture::Levels &levels, DisplayPicture::LevelsMode mode);
    /// Page (or frame, for an animation) page of count, counted from 0;
    /// nothing is shown for a picture of one page.
    void setPage(int page, int count, bool animated);
    /// The zoom, marked as following the window's size while fitting.
    void setZoom(ZoomRatio ratio, bool fitting);
    /// The picture's size, and the compared one's where it is valid.
    void setPictureSize(QSize size, QSize comparedSize = QSize());
    /// Whether the grid is on but too dense to draw at ratio.
    void setGridTooDense(bool dense, ZoomRatio ratio);

    /// Shows or hides the progress bar and its Cancel button.
    void setLoading(bool loading);
    /// The load's progress, 0..1000.
    void setProgress(int permille);
    /// A load was dropped by the user.
    void showCancelled();
    /// The overlay was anchored at pixel by a Shift+click.
    void showOverlayAnchored(QPoint pixel);
    /// Shows text beside the readout for timeout milliseconds; unlike
    /// showMessage() it leaves the readout in view.
    void showNote(const QString &text, int timeout);
    /// The note showNote() shows, empty once it has gone.
    QString note() const;

Q_SIGNALS:
    /// The Cancel button beside the progress bar was clicked.
    void cancelRequested();

private:
    QLabel *m_positionLabel = nullptr;
    QLabel *m_pixelLabel = nullptr;
    QLabel *m_noteLabel = nullptr;
    QLabel *m_shortNoteLabel = nullptr;
    QTimer *m_shortNoteTimer = nullptr;
    QLabel *m_levelsLabel = nullptr;
    QLabel *m_pageLabel = nullptr;
    QLabel *m_zoomLabel = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QToolButton *m_cancelButton = nullptr;
};

#endif // VIEWERSTATUSBAR_H
