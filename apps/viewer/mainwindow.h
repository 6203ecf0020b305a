// SPDX-License-Identifier: BSD-3-Clause
#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "displaypicture.h"
#include "panenavigation.h"
#include "pictureloader.h"
#include "picturepane.h"
#include "picturesession.h"
#include "viewersettings.h"
#include "viewnavigator.h"

#include <QImage>
#include <QMainWindow>
#include <QStringList>

#include <memory>

class ComparisonPanes;
class ContrastControls;
class KLNImage;
class QActionGroup;
class PictureInfoDock;
class QMenu;
class ViewerStatusBar;

namespace Ui {
class MainWindow;
}

/*
 * The viewer's main window: wires a PicturePane per view (the form's
 * KLNImage, and a second one while comparing) to the menus, the keys, the
 * docks and the status bar, which reads the picture under the pointer.
 * Zoom and origin are kept by a PaneNavigation that every pane takes them
 * from, so that views compared side by side stay linked (see LinkedViews),
 * whichever view the wheel, keys or a drag act on. What is kept between
 * runs is kept by ViewerSettings.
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

    KLNImage *view() const { return m_view; }
    /// The status bar, which reads the picture under the pointer.
    ViewerStatusBar *viewerStatusBar() const { return m_statusBar; }
    /// The view on the right while comparing, nullptr otherwise.
    KLNImage *secondView() const { return m_comparing ? m_second->view() : nullptr; }
    /// The picture compared with the first and how it got there; nullptr
    /// while not comparing.
    PictureSession *secondSession() const { return m_second ? &m_second->session() : nullptr; }
    bool isComparing() const { return m_comparing; }
    /// The pane of the view on the left (or alone), and of the one on the
    /// right while comparing (nullptr otherwise).
    PicturePane &firstPane() { return *m_first; }
    PicturePane *secondPane() const { return m_second.get(); }
    /// Both panes, the first first; the second also while its picture is read.
    QList<PicturePane *> panes() const
    {
        return m_second ? QList<PicturePane *>{m_first.get(), m_second.get()}
                        : QList<PicturePane *>{m_first.get()};
    }
    /// The picture shown and how it got there.
    PictureSession &session() { return m_first->session(); }
    const PictureSession &session() const { return m_first->session(); }
    /// The file shown, empty while the demo picture is shown.
    QString currentFile() const { return session().currentFile(); }
    /// The files Previous and Next go through.
    QStringList files() const { return session().files(); }
    /// The picture shown, as decoded; the widget holds it as displayed.
    QImage picture() const { return session().picture(); }
    PictureInfo pictureInfo() const { return session().info(); }
    ZoomRatio zoom() const { return m_navigation->ratio(); }
    QPoint origin() const { return m_navigation->origin(); }
    /// Whether the zoom follows the window's size: from a fit until the
    /// next zoom.
    bool isFitting() const { return m_navigation->isFitting(); }
    /// The levels in effect, in the picture's own values; invalid for none.
    DisplayPicture::Levels levels() const { return session().levels(); }
    /// What the info panel lists about the picture.
    QString infoText() const { return m_first->infoText(isComparing() ? m_second.get() : nullptr); }

    /// Reads page of path on the calling thread and shows it at the ratio
    /// that fits. On failure the shown picture stays and error says why.
    bool loadPicture(const QString &path, QString *error, int page = 0)
    {
        return session().loadNow(path, error, page);
    }
    /// Opens paths on the worker thread: one file brings the pictures of its
    /// folder into the list that Previous and Next go through, several files
    /// are the list. The list changes only once its first picture is read;
    /// a failure keeps list and picture, and is reported.
    void openFiles(const QStringList &paths);
    /// Reads another page or frame of the file shown, keeping the view.
    void showPage(int page) { session().showPage(page); }
    bool isLoading() const { return session().isLoading(); }
    /// Whether an animation, or the pages of a stack, play (Space).
    bool isPlaying() const { return session().isPlaying(); }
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
    bool readoutPixel(QPoint *pixel) const
    {
        return m_pointerPane && !m_pointerPane->valueUnderPointer(pixel).isEmpty();
    }
    void showDemoPicture();
    /// Shows picture, fitted, under the name of file (empty for a generated one).
    void showPicture(const QImage &picture, const QString &file = QString())
    {
        session().showPicture(picture, file);
    }

    /// Zooms about the middle of the view.
    void setZoom(ZoomRatio ratio) { m_navigation->setZoom(ratio); }
    /// Clamped to the pan range.
    void setOrigin(QPoint origin) { m_navigation->setOrigin(origin); }
    void setGridShown(bool shown);
    /// The largest ratio at which the whole picture fits, from 0, 0; the
    /// zoom then follows the window's size until it is changed.
    void fitPicture() { m_navigation->fit(); }
    void setLevelsMode(LevelsMode mode);
    /// Sets manual levels and switches to them.
    void setManualLevels(const DisplayPicture::Levels &levels)
    {
        setLevelsChoice({levels.isValid() ? LevelsMode::Manual : LevelsMode::None, levels});
    }
    /// Sets the levels mode and the levels by hand together.
    void setLevelsChoice(const DisplayPicture::LevelsChoice &choice);
    /// Sets levels by hand for one channel (from 0) of a picture shown
    /// from its samples, the other channels keeping the levels they show;
    /// invalid levels give the channel back to the others' levels.
    void setChannelLevels(int channel, const DisplayPicture::Levels &levels);
    /// Colour map, gamma, log stretch, channel and zoomed-out sampling.
    ContrastControls *contrast() const { return m_first->contrast(); }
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
    QStringList recentFiles() const { return m_settings->recentFiles(); }

Q_SIGNALS:
    /// A load from openFiles(), showPage() or Reload ended; error is empty
    /// on success. Not emitted for a cancelled load.
    void loadFinished(const QString &error);

protected:
    void showEvent(QShowEvent *event) override
    {
        QMainWindow::showEvent(event);
        m_navigation->shown();
    }

private:
    void setupActions();
    /// Shows pane's pictures and loads in the window, the same way for
    /// either pane.
    void connectPane(PicturePane *pane);
    void showLoading();
    /// Shows the first session's new picture, fitted unless keepView.
    void onPictureChanged(bool keepView, bool newFile);
    /// The second pane, made with the first one's levels and background.
    PicturePane &startComparison();
    void onSecondPictureChanged();
    void openComparisonFromDialog();
    /// Hands the navigator's zoom and origin to the panes, and tells.
    void applyView();
    void setTitle(const QString &path);

    void reportError(const QString &message);
    void reload();
    /// Where the file dialogs open: the folder of the file shown, else of
    /// the one opened last.
    QString dialogFolder() const;
    void openOverlayFromDialog();
    void showGridSettings();
    void showLevelsDialog();
    void toggleFullScreen();
    void updateRecentMenu();
    void anchorOverlay(QPoint pixel);

    void updatePictureStatus();
    void updatePointerStatus();
    void updateGridNote();

    std::unique_ptr<Ui::MainWindow> m_ui;
    KLNImage *m_view;
    ViewerStatusBar *m_statusBar;
    ViewerSettings *m_settings;
    std::unique_ptr<PicturePane> m_first;
    // Made when a comparison is asked for; shown (m_comparing) once its
    // picture is read.
    std::unique_ptr<PicturePane> m_second;
    bool m_comparing = false;
    PaneNavigation *m_navigation;
    // The pane the pointer rests on, nullptr while it is over neither.
    PicturePane *m_pointerPane = nullptr;
    ComparisonPanes *m_panes = nullptr;
    QAction *m_previousPageAction = nullptr;
    QAction *m_nextPageAction = nullptr;
    QAction *m_firstPageAction = nullptr;
    QAction *m_lastPageAction = nullptr;
    QAction *m_playAction = nullptr;
    QAction *m_autoLevelsAction = nullptr;
    QAction *m_cancelAction = nullptr;
    QAction *m_closeComparisonAction = nullptr;
    QActionGroup *m_backgroundGroup = nullptr;
    QMenu *m_recentMenu = nullptr;
    PictureInfoDock *m_infoDock = nullptr;
};

#endif // MAINWINDOW_H
