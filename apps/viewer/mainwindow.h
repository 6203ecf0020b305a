// SPDX-License-Identifier: BSD-3-Clause
#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "displaypicture.h"
#include "linkedviews.h"
#include "pictureloader.h"
#include "picturesession.h"
#include "viewnavigator.h"

#include <QImage>
#include <QMainWindow>
#include <QPointF>
#include <QStringList>

#include <memory>

class ComparisonPanes;
class ContrastControls;
class KLNImage;
class QActionGroup;
class QDockWidget;
class QLabel;
class QMenu;
class QWheelEvent;
class ViewerSettings;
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
 *
 * A second picture can be compared with the first: it gets a session of its
 * own and a second KLNImage on the right, and both views take the one
 * navigator's zoom and origin (see LinkedViews), whichever view the wheel,
 * keys or a drag act on.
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

    KLNImage *view() const;
    /// The status bar, which reads the picture under the pointer.
    ViewerStatusBar *viewerStatusBar() const;
    /// The view on the right while comparing, nullptr otherwise.
    KLNImage *secondView() const { return m_secondView; }
    /// The picture compared with the first and how it got there; nullptr
    /// while not comparing.
    PictureSession *secondSession() const { return m_secondSession.get(); }
    bool isComparing() const { return m_secondView != nullptr; }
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
    /// Drops the running loads; the pictures shown stay.
    void cancelLoad();
    /// Reads path on the worker to compare it with the picture shown: once
    /// read, it shows in a second view beside the first, the view's zoom and
    /// origin kept. A failure is reported, and a comparison shown stays.
    void compareWith(const QString &path);
    /// Reads path on the calling thread and compares it with the picture
    /// shown. On failure nothing changes and error says why.
    bool loadComparison(const QString &path, QString *error);
    /// Back to one view; the second picture is let go.
    void closeComparison();
    /// Whether the pointer rests on the second view; if so, pixel is the
    /// image pixel under it and value what the readout says of it (empty
    /// outside the compared picture).
    bool secondValueUnderPointer(QPoint *pixel, QString *value) const;
    /// Whether the readout reads a pixel of a picture: the pointer rests on
    /// a view, over its picture. If so, pixel is the image pixel the readout
    /// shows, worked out for the view as it is now (after a zoom, a pan or
    /// a page change under a resting pointer too).
    bool readoutPixel(QPoint *pixel) const;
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
    QStringList recentFiles() const;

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
    void connectView(KLNImage *v);

    void connectSession();
    void showLoading(bool loading);
    /// Shows the session's new picture, fitted unless keepView.
    void onPictureChanged(bool keepView, bool newFile);
    /// Shows what session holds in target, the same way for either view:
    /// its source with the levels in effect, or the picture as prepared.
    void showSession(KLNImage *target, const PictureSession &session);
    void setShownImage(KLNImage *target, const QImage &shown);
    /// The second session, made with the first one's levels and background.
    PictureSession &startSecondSession();
    void onSecondPictureChanged();
    void openComparisonFromDialog();
    /// The session whose picture v shows.
    const PictureSession &sessionOf(const KLNImage *v) const;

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
    void updateRecentMenu();

    ZoomRatio steppedRatio(int steps) const;
    void pan(int dx, int dy);
    void setCentred(bool centred);
    void setOverlayShown(bool shown);
    void setOverlayCentred(bool centred);

    void onMousePressed(KLNImage *v, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    void onMouseMoved(KLNImage *v, Qt::MouseButtons buttons);
    void onMouseReleased(KLNImage *v, Qt::MouseButton button);
    void onWheel(QWheelEvent *event);

    /// Hands zoom, origin and centring to the views, schedules a repaint
    /// and reads the pixel under the pointer again.
    void applyView();
    void updatePictureStatus();
    void updatePointerStatus();
    /// What the readout says of the pixel under the pointer in the view it
    /// rests on, which pixel receives; empty outside that view's picture.
    QString valueUnderPointer(QPoint *pixel) const;
    /// What the readout says the picture of session holds at pixel, which
    /// lies inside it.
    static QString pixelText(const PictureSession &session, QPoint pixel);
    void updateGridNote();
    /// The image position of the pointer's last event in v.
    static QPointF pointerPosition(const KLNImage *v);

    std::unique_ptr<Ui::MainWindow> m_ui;
    ViewNavigator m_navigator;
    LinkedViews m_links;
    PictureLoader m_loader;
    PictureSession m_session;
    bool m_fitPending = false;
    bool m_fitting = true;
    bool m_dragging = false;
    QPoint m_grabbedPixel;
    // The view the pointer is over, nullptr while it is over neither.
    KLNImage *m_pointerView = nullptr;
    QPointF m_pointer;
    int m_wheelAngle = 0;
    ViewerSettings *m_settings = nullptr;
    ContrastControls *m_contrast = nullptr;
    ContrastControls *m_secondContrast = nullptr;
    QAction *m_previousPageAction = nullptr;
    QAction *m_nextPageAction = nullptr;
    QAction *m_playAction = nullptr;
    QAction *m_autoLevelsAction = nullptr;
    QAction *m_cancelAction = nullptr;
    QAction *m_closeComparisonAction = nullptr;
    ComparisonPanes *m_panes = nullptr;
    KLNImage *m_secondView = nullptr;
    std::unique_ptr<PictureSession> m_secondSession;
    QActionGroup *m_backgroundGroup = nullptr;
    QMenu *m_recentMenu = nullptr;
    QDockWidget *m_infoDock = nullptr;
    QLabel *m_infoLabel = nullptr;
};

#endif // MAINWINDOW_H
