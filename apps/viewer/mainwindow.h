// SPDX-License-Identifier: BSD-3-Clause
#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "displaypicture.h"
#include "pictureloader.h"
#include "picturesession.h"
#include "recentfiles.h"
#include "viewnavigator.h"

#include <QImage>
#include <QMainWindow>
#include <QPointF>
#include <QStringList>

#include <memory>

class ContrastControls;
class KLNImage;
class QActionGroup;
class QDockWidget;
class QLabel;
class QMenu;
class QSettings;
class QTimer;
class QWheelEvent;
class ViewerStatusBar;

namespace Ui {
class MainWindow;
}

/*
 * The viewer's main window: a KLNImage from the form, the menus and keys that
 * drive it, and a status bar that reads the picture under the pointer. Zoom
 * and origin are kept by a ViewNavigator and handed to the widget after each
 * change. The picture, its loading, levels, background and animation are
 * kept by a PictureSession; the window hands the widget the picture as the
 * session prepared it and reads the readout from the picture as decoded.
 */
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    using LevelsMode = DisplayPicture::LevelsMode;

    explicit MainWindow(double maxMegapixels = PictureLoader::defaultMaxMegapixels,
                        QWidget *parent = nullptr);
    ~MainWindow() override;

    /// The size of a first window: wanted, made smaller where it would not
    /// fit the available screen area (nine tenths of it at most).
    static QSize initialWindowSize(QSize wanted, const QRect &available);
    /// Makes the window initialWindowSize() of its size on its screen: for a
    /// first window, whatever the screen's size and scale factor.
    void fitToScreen();
    /// Where a window restored at restored goes on a screen whose available
    /// area is available: made to fit it, and moved in where it sticks out.
    /// Invalid where restored is too small to use (a damaged entry).
    static QRect fittedGeometry(const QRect &restored, const QRect &available);

    KLNImage *view() const;
    /// The status bar, which reads the picture under the pointer.
    ViewerStatusBar *viewerStatusBar() const;
    /// The picture shown and how it got there.
    PictureSession &session() { return m_session; }
    /// The file shown, empty while the demo picture is shown.
    QString currentFile() const { return m_session.currentFile(); }
    /// The files Previous and Next go through.
    QStringList files() const { return m_session.files(); }
    /// The picture shown, as decoded; the widget holds it as displayed.
    QImage picture() const { return m_session.picture(); }
    PictureInfo pictureInfo() const { return m_session.info(); }
    ZoomRatio zoom() const { return m_navigator.ratio(); }
    QPoint origin() const { return m_navigator.origin(); }
    /// Whether the zoom follows the window's size: from a fit until the
    /// next zoom.
    bool isFitting() const { return m_fitting; }
    /// The levels in effect, in the picture's own values; invalid for none.
    DisplayPicture::Levels levels() const { return m_session.levels(); }
    /// What the info panel lists about the picture.
    QString infoText() const;

    /// Reads page of path on the calling thread and shows it at the ratio
    /// that fits. On failure the shown picture stays and error says why.
    bool loadPicture(const QString &path, QString *error, int page = 0);
    /// Opens paths on the worker thread: one file brings the pictures of its
    /// folder into the list that Previous and Next go through, several files
    /// are the list. The list changes only once its first picture is read;
    /// a failure keeps list and picture, and is reported.
    void openFiles(const QStringList &paths);
    /// Reads another page or frame of the file shown, keeping the view.
    void showPage(int page);
    bool isLoading() const { return m_session.isLoading(); }
    /// Whether an animation plays (Space).
    bool isPlaying() const { return m_session.isPlaying(); }
    /// Drops the running load; the picture shown stays.
    void cancelLoad();
    void showDemoPicture();
    /// Shows picture, fitted, under the name of file (empty for a generated one).
    void showPicture(const QImage &picture, const QString &file = QString());

    /// Zooms about the middle of the view.
    void setZoom(ZoomRatio ratio);
    /// Clamped to the pan range.
    void setOrigin(QPoint origin);
    void setGridShown(bool shown);
    /// The largest ratio at which the whole picture fits, from 0, 0; the
    /// zoom then follows the window's size until it is changed.
    void fitPicture();
    void setLevelsMode(LevelsMode mode);
    /// Sets manual levels and switches to them.
    void setManualLevels(const DisplayPicture::Levels &levels);
    /// Sets the levels mode and the levels by hand together.
    void setLevelsChoice(const DisplayPicture::LevelsChoice &choice);
    /// Sets levels by hand for one channel (from 0) of a picture shown
    /// from its samples, the other channels keeping the levels they show;
    /// invalid levels give the channel back to the others' levels.
    void setChannelLevels(int channel, const DisplayPicture::Levels &levels);
    /// Colour map, gamma, log stretch, channel and zoomed-out sampling.
    ContrastControls *contrast() const { return m_contrast; }
    void setBackground(DisplayPicture::Background background);
    /// Puts the readout on the image pixel as if the pointer rested on it,
    /// until the pointer moves: for the headless mode's --pointer.
    void restPointerOn(QPoint pixel);
    /// Restores the window, the recent files and the levels mode chosen
    /// last (unless one was set before) from the user's settings, and
    /// writes them back as they change and when the window closes. Returns whether a
    /// window geometry was restored. Values that cannot be used (a window
    /// too small or no geometry at all, recent files that are no list) are
    /// left out with a warning on stderr; a window larger than its screen
    /// is made to fit it.
    bool rememberSession();
    /// Files opened lately, the latest first; File > Open Recent lists them.
    QStringList recentFiles() const { return m_recent.files(); }

Q_SIGNALS:
    /// A load from openFiles(), showPage() or Reload ended; error is empty
    /// on success. Not emitted for a cancelled load.
    void loadFinished(const QString &error);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setupActions();
    void setupInfoPanel();
    void connectView();

    void connectSession();
    void showLoading(bool loading);
    /// Shows the session's new picture, fitted unless keepView.
    void onPictureChanged(bool keepView, bool newFile);
    /// Hands the widget the session's picture: its source with the levels
    /// in effect, or the picture as prepared.
    void showSessionPicture();
    void setShownImage(const QImage &shown);

    void setOverlay(const QImage &overlay);
    void reportError(const QString &message);
    void reload();
    void openFromDialog();
    void openOverlayFromDialog();
    void showGridSettings();
    void showLevelsDialog();
    void showKeys();
    void showAbout();
    void toggleFullScreen();
    void addRecentFile(const QString &path);
    void restoreLevelsMode(const QSettings &settings);
    void updateRecentMenu();

    ZoomRatio steppedRatio(int steps) const;
    void pan(int dx, int dy);
    void setCentred(bool centred);
    void setOverlayShown(bool shown);
    void setOverlayCentred(bool centred);

    void onMousePressed(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    void onMouseMoved(Qt::MouseButtons buttons);
    void onMouseReleased(Qt::MouseButton button);
    void onWheel(QWheelEvent *event);

    /// Hands zoom and origin to the widget, schedules a repaint and reads
    /// the pixel under the pointer again.
    void applyView();
    void updatePictureStatus();
    void updatePointerStatus();
    /// What the readout says the picture holds at pixel, which lies inside it.
    QString pixelText(QPoint pixel) const;
    void updateGridNote();
    QPointF pointerPosition() const;

    std::unique_ptr<Ui::MainWindow> m_ui;
    ViewNavigator m_navigator;
    PictureLoader m_loader;
    PictureSession m_session;
    bool m_fitPending = false;
    bool m_fitting = true;
    bool m_dragging = false;
    QPoint m_grabbedPixel;
    bool m_pointerInside = false;
    QPointF m_pointer;
    int m_wheelAngle = 0;
    bool m_remembersSession = false;
    RecentFiles m_recent;
    QString m_lastFolder;
    // Writes the window's place and size a moment after they last changed,
    // so that they are kept whatever way the viewer ends.
    QTimer *m_geometryTimer = nullptr;
    ContrastControls *m_contrast = nullptr;
    QAction *m_previousPageAction = nullptr;
    QAction *m_nextPageAction = nullptr;
    QAction *m_playAction = nullptr;
    QAction *m_autoLevelsAction = nullptr;
    QAction *m_cancelAction = nullptr;
    QActionGroup *m_backgroundGroup = nullptr;
    QMenu *m_recentMenu = nullptr;
    QDockWidget *m_infoDock = nullptr;
    QLabel *m_infoLabel = nullptr;
};

#endif // MAINWINDOW_H
