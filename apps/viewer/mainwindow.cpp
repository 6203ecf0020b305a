// SPDX-License-Identifier: BSD-3-Clause
#include "mainwindow.h"

#include "comparisonpanes.h"
#include "contrastcontrols.h"
#include "demopicture.h"
#include "filedrops.h"
#include "gridsettingsdialog.h"
#include "pictureinfodock.h"
#include "klnimage.h"
#include "ui_mainwindow.h"
#include "viewernames.h"
#include "viewerstatusbar.h"

#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>

namespace {

// Where the built-in target mark is anchored on the demo picture.
const QPoint demoOverlayAnchor(160, 92);

} // namespace

// Builds the window in dependency order. The settings, the first pane and the navigation must
// exist before setupActions(), which connects to all three, and showLoading() and the session
// handlers use actions that setupActions() creates. Moving one of these steps up leaves a later
// one with a null pointer.
MainWindow::MainWindow(double maxMegapixels, QWidget *parent)
    : QMainWindow(parent)
    , m_ui(new Ui::MainWindow)
{
    m_ui->setupUi(this);
    m_view = m_ui->view;
    m_statusBar = m_ui->statusBar;
    m_settings = new ViewerSettings(this);
    // Drops are taken as copies: a drag source that honours a move would
    // otherwise delete the file it dropped.
    connect(new FileDrops(this), &FileDrops::dropped, this, &MainWindow::openFiles);
    connect(m_settings, &ViewerSettings::recentFilesChanged, this, &MainWindow::updateRecentMenu);
    m_first = std::make_unique<PicturePane>(view(), this, maxMegapixels);
    // The view goes into panes that can put a second one beside it.
    m_panes = new ComparisonPanes(m_ui->centralWidget);
    // replaceWidget() hands back the layout item that held the view, and the caller owns it. The
    // delete frees that item only; the view itself lives on and goes into the panes on the next
    // line.
    delete m_ui->centralLayout->replaceWidget(view(), m_panes);
    m_panes->setFirst(view());
    m_navigation = new PaneNavigation(view(), this);
    connect(m_navigation, &PaneNavigation::viewChanged, this, &MainWindow::applyView);
    connect(m_navigation, &PaneNavigation::anchorClicked, this, &MainWindow::anchorOverlay);
    setupActions();
    connect(viewerStatusBar(), &ViewerStatusBar::cancelRequested, this, &MainWindow::cancelLoad);
    showLoading();
    m_infoDock = new PictureInfoDock(this);
    addDockWidget(Qt::RightDockWidgetArea, m_infoDock);
    m_ui->menuView->addAction(m_infoDock->toggleViewAction());
    addAction(m_infoDock->toggleViewAction());
    // Connected before the window's own loadFinished handler below, and direct slots run in the
    // order of connection. After a failed load the error is therefore reported first, then the
    // title is put back, and only then is loadFinished passed on to listeners outside.
    connectPane(m_first.get());
    connect(&session(), &PictureSession::pictureChanged, this, &MainWindow::onPictureChanged);
    connect(&session(), &PictureSession::loadFinished, this, [this](const QString &error) {
        // On failure the picture shown stays, and so does its title.
        if (!error.isEmpty())
            setTitle(currentFile());
        emit loadFinished(error);
    });
    connect(&session(), &PictureSession::playingChanged, m_playAction, &QAction::setChecked);
    m_first->setOverlay(DemoPicture::overlayMark());
    m_first->setOverlayAnchor(demoOverlayAnchor);
    // Comes last because a picture change runs onPictureChanged(), which touches the navigation,
    // the page actions and the info dock, all of which have to be in place by then.
    showDemoPicture();
}

MainWindow::~MainWindow() = default;

// Limits width and height separately to nine tenths of the available area and never enlarges. On
// 1920x1080 the limit is 1728x972, so a wanted 2000x800 becomes 1728x800, while 800x600 stays as
// it is. An invalid area, as when nothing is known of the screen, leaves the wanted size alone.
QSize MainWindow::initialWindowSize(QSize wanted, const QRect &available)
{
    if (!available.isValid())
        return wanted;
    return wanted.boundedTo(available.size() * 9 / 10);
}

void MainWindow::fitToScreen()
{
    // Available geometry is in device-independent pixels, the unit of
    // resize(), so a scale factor of 2 halves it.
    if (screen())
        resize(initialWindowSize(size(), screen()->availableGeometry()));
}

// The current file is empty while the test card is shown, and then the folder kept in the settings
// is the starting point.
QString MainWindow::dialogFolder() const
{
    return !currentFile().isEmpty() ? QFileInfo(currentFile()).absolutePath()
                                    : m_settings->lastFolder();
}

void MainWindow::setupActions()
{
    // Keys that the form cannot list: the second spelling of each zoom key
    // and Shift+arrow for single-pixel pans.
    m_ui->actionZoomIn->setShortcuts({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal),
                                      QKeySequence::ZoomIn});
    m_ui->actionZoomOut->setShortcuts({QKeySequence(Qt::Key_Minus), QKeySequence::ZoomOut});
    // Both key spellings trigger the same action, and the handlers connected further down pass
    // only a direction to pan(). Telling a Shift step from a plain one is thus left to the
    // navigation.
    const auto setPanShortcuts = [](QAction *action, Qt::Key key) {
        action->setShortcuts({QKeySequence(key), QKeySequence(Qt::SHIFT | key)});
    };
    setPanShortcuts(m_ui->actionPanLeft, Qt::Key_Left);
    setPanShortcuts(m_ui->actionPanRight, Qt::Key_Right);
    setPanShortcuts(m_ui->actionPanUp, Qt::Key_Up);
    setPanShortcuts(m_ui->actionPanDown, Qt::Key_Down);
    m_ui->actionReload->setShortcuts(
        {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)});

    connect(m_ui->actionOpen, &QAction::triggered, this, [this] {
        openFiles(QFileDialog::getOpenFileNames(this, tr("Open Pictures"), dialogFolder(),
                                                PictureLoader::nameFilter() + QStringLiteral(";;")
                                                    + tr("All files (*)")));
    });
    connect(m_ui->actionReload, &QAction::triggered, this, &MainWindow::reload);
    connect(m_ui->actionPreviousPicture, &QAction::triggered, this,
            [this] { session().step(-1); });
    connect(m_ui->actionNextPicture, &QAction::triggered, this, [this] { session().step(1); });
    connect(m_ui->actionDemoPicture, &QAction::triggered, this, &MainWindow::showDemoPicture);
    connect(m_ui->actionQuit, &QAction::triggered, this, &QWidget::close);

    // Added in code: the form keeps the actions it has always had.
    const auto addMenuAction = [this](QMenu *menu, const QString &text, const QKeySequence &key) {
        QAction *action = menu->addAction(text);
        action->setShortcut(key);
        // Registered on the window as well as in the menu, so that the shortcut does not depend on
        // the menu alone.
        addAction(action);
        return action;
    };
    m_recentMenu = new QMenu(tr("Open &Recent"), this);
    m_ui->menuFile->insertMenu(m_ui->actionReload, m_recentMenu);
    // Every new entry is inserted in front of this same action, so the entries end up in the menu
    // in the order of the calls below, with the separator after the last of them.
    QAction *before = m_ui->actionDemoPicture;
    const auto addFileAction = [this, before](const QString &text, Qt::Key key) {
        QAction *action = new QAction(text, this);
        action->setShortcut(QKeySequence(key));
        m_ui->menuFile->insertAction(before, action);
        addAction(action);
        return action;
    };
    m_previousPageAction = addFileAction(tr("Previous Pa&ge"), Qt::Key_BracketLeft);
    m_nextPageAction = addFileAction(tr("Next P&age"), Qt::Key_BracketRight);
    m_firstPageAction = addFileAction(tr("&First Page"), Qt::Key_Home);
    m_lastPageAction = addFileAction(tr("&Last Page"), Qt::Key_End);
    m_playAction = addFileAction(tr("&Play"), Qt::Key_Space);
    m_playAction->setCheckable(true);
    m_cancelAction = addFileAction(tr("&Cancel Loading"), Qt::Key_Escape);
    m_ui->menuFile->insertSeparator(before);
    // Pages count from 0, so the last one is pageCount - 1. These handlers do no range check of
    // their own; onPictureChanged() disables the actions that would step past either end.
    connect(m_previousPageAction, &QAction::triggered, this,
            [this] { showPage(pictureInfo().page - 1); });
    connect(m_nextPageAction, &QAction::triggered, this,
            [this] { showPage(pictureInfo().page + 1); });
    connect(m_firstPageAction, &QAction::triggered, this, [this] { showPage(0); });
    connect(m_lastPageAction, &QAction::triggered, this,
            [this] { showPage(pictureInfo().pageCount - 1); });
    // A checkable action has already flipped its check mark when triggered arrives. Setting it
    // again from isPlaying() makes the mark show what the session really does, also when the
    // toggle did not change anything.
    connect(m_playAction, &QAction::triggered, this, [this] {
        session().togglePlaying();
        m_playAction->setChecked(isPlaying());
    });
    // One key serves two purposes, with loading taking precedence: the first press stops a load
    // and leaves the window full screen, and a further press then ends full screen.
    connect(m_cancelAction, &QAction::triggered, this, [this] {
        if (isLoading())
            cancelLoad();
        else if (isFullScreen())
            toggleFullScreen();
    });

    connect(m_ui->actionZoomIn, &QAction::triggered, this,
            [this] { setZoom(m_navigation->steppedRatio(1)); });
    connect(m_ui->actionZoomOut, &QAction::triggered, this,
            [this] { setZoom(m_navigation->steppedRatio(-1)); });
    connect(m_ui->actionActualSize, &QAction::triggered, this,
            [this] { setZoom(ZoomRatio{1, 1}); });
    connect(m_ui->actionFit, &QAction::triggered, this, &MainWindow::fitPicture);
    connect(m_ui->actionPanLeft, &QAction::triggered, this, [this] { m_navigation->pan(-1, 0); });
    connect(m_ui->actionPanRight, &QAction::triggered, this, [this] { m_navigation->pan(1, 0); });
    connect(m_ui->actionPanUp, &QAction::triggered, this, [this] { m_navigation->pan(0, -1); });
    connect(m_ui->actionPanDown, &QAction::triggered, this, [this] { m_navigation->pan(0, 1); });
    connect(m_ui->actionCentrePicture, &QAction::toggled, m_navigation,
            &PaneNavigation::setCentred);

    m_ui->menuView->addSeparator();
    m_autoLevelsAction = addMenuAction(m_ui->menuView, tr("&Auto Levels"), QKeySequence(Qt::Key_L));
    m_autoLevelsAction->setCheckable(true);
    // Listens to triggered, not toggled, because updatePictureStatus() sets the check mark from
    // code. setChecked() does not emit triggered, so showing the mode never sets it again. The
    // background entries below rely on the same difference.
    connect(m_autoLevelsAction, &QAction::triggered, this, [this](bool on) {
        setLevelsMode(on ? LevelsMode::Auto : LevelsMode::None);
    });
    connect(addMenuAction(m_ui->menuView, tr("&Levels…"), QKeySequence(Qt::CTRL | Qt::Key_L)),
            &QAction::triggered, this, &MainWindow::showLevelsDialog);
    QMenu *backgroundMenu = m_ui->menuView->addMenu(tr("&Background"));
    m_backgroundGroup = new QActionGroup(this);
    for (const ViewerNames::BackgroundName &entry : ViewerNames::backgrounds()) {
        QAction *action = backgroundMenu->addAction(ViewerNames::tr(entry.menuName));
        action->setCheckable(true);
        action->setChecked(entry.value == session().background());
        // The value is stored on the action so that setBackground() can find the entry to check,
        // whichever way the background was changed: menu, key or command line.
        action->setData(int(entry.value));
        m_backgroundGroup->addAction(action);
        const DisplayPicture::Background background = entry.value;
        connect(action, &QAction::triggered, this, [this, background] { setBackground(background); });
    }
    contrast()->addMenus(m_ui->menuView);
    // The contrast settings flow one way, from the first pane to the second. The second pane may
    // not exist, hence the test at the time of the signal.
    connect(contrast(), &ContrastControls::settingsChanged, this, [this] {
        if (m_second)
            m_second->contrast()->follow(*contrast());
    });
    connect(contrast(), &ContrastControls::noted, this,
            [this](const QString &text) { viewerStatusBar()->showNote(text, 3000); });
    QAction *cycleBackground = new QAction(this);
    cycleBackground->setShortcut(QKeySequence(Qt::Key_B));
    addAction(cycleBackground);
    connect(cycleBackground, &QAction::triggered, this,
            [this] {
                // Steps through the values 0, 1, 2 and back to 0: from 2, (2 + 1) % 3 gives 0. The
                // 3 has to match the number of backgrounds, and their values have to run from 0
                // without gaps.
                setBackground(DisplayPicture::Background((int(session().background()) + 1) % 3));
            });
    m_ui->menuView->addSeparator();
    connect(addMenuAction(m_ui->menuView, tr("Co&mpare With…"),
                          QKeySequence(Qt::CTRL | Qt::Key_K)),
            &QAction::triggered, this, &MainWindow::openComparisonFromDialog);
    m_closeComparisonAction = addMenuAction(m_ui->menuView, tr("Close Compa&rison"),
                                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    m_closeComparisonAction->setEnabled(false);
    connect(m_closeComparisonAction, &QAction::triggered, this, &MainWindow::closeComparison);
    m_ui->menuView->addSeparator();
    connect(addMenuAction(m_ui->menuView, tr("&Full Screen"), QKeySequence(Qt::Key_F11)),
            &QAction::triggered, this, &MainWindow::toggleFullScreen);

    connect(m_ui->actionShowGrid, &QAction::toggled, this, &MainWindow::setGridShown);
    connect(m_ui->actionGridSettings, &QAction::triggered, this,
            &MainWindow::showGridSettings);

    connect(m_ui->actionLoadOverlay, &QAction::triggered, this,
            &MainWindow::openOverlayFromDialog);
    connect(m_ui->actionTargetMark, &QAction::triggered, this, [this] {
        m_first->setOverlay(DemoPicture::overlayMark());
        m_first->setOverlayShown(true);
    });
    connect(m_ui->actionShowOverlay, &QAction::toggled, m_first.get(),
            &PicturePane::setOverlayShown);
    // Together with the connection above this ties the menu entry and the pane both ways. It does
    // not go round in circles, since setChecked() emits toggled only when the state really
    // changes.
    connect(m_first.get(), &PicturePane::overlayShownChanged, m_ui->actionShowOverlay,
            &QAction::setChecked);
    connect(m_ui->actionCentreOverlay, &QAction::toggled, m_first.get(),
            &PicturePane::setOverlayCentred);

    connect(m_ui->actionKeys, &QAction::triggered, this, [this] {
        QMessageBox::information(this, tr("Keys and Mouse"), ViewerNames::keysTable());
    });
    connect(m_ui->actionAbout, &QAction::triggered, this, [this] {
        QMessageBox::about(this, tr("About KLNImage Viewer"),
                           tr("<b>klnimage-view</b> %1<br>The demo viewer of the KLNImage widget "
                              "library: pixel-exact zoom, grid, overlay and pointer mapping.")
                               .arg(QCoreApplication::applicationVersion()));
    });

    // The toggled connections are already made, so a state that differs from the form's runs
    // through its handler here, setGridShown() for instance. That is one more reason why the pane
    // and the navigation must exist before this method is called.
    m_ui->actionShowGrid->setChecked(view()->grid());
    m_ui->actionCentrePicture->setChecked(view()->centerCoordinate());
    m_ui->actionCentreOverlay->setChecked(view()->centerBase());
    updateRecentMenu();
}

// Wires up whatever both panes have in common; the constructor calls it for the first pane and
// startComparison() for the second. The lambdas hold a bare pane pointer, which is sound because
// the pane or its session is the sender, and a connection ends with its sender.
void MainWindow::connectPane(PicturePane *pane)
{
    m_navigation->attach(pane->view());
    connect(pane, &PicturePane::pointerMoved, this, [this, pane] {
        m_pointerPane = pane;
        updatePointerStatus();
    });
    connect(pane, &PicturePane::readoutChanged, this, [this, pane] {
        // Only the pane that holds the pointer may give it up. Without the comparison, a readout
        // change in the other pane, which has no pointer, would blank the status bar.
        if (m_pointerPane == pane && !pane->hasPointer())
            m_pointerPane = nullptr;
        updatePointerStatus();
    });
    PictureSession *shown = &pane->session();
    connect(shown, &PictureSession::progress, viewerStatusBar(), &ViewerStatusBar::setProgress);
    connect(shown, &PictureSession::loadingChanged, this, &MainWindow::showLoading);
    connect(shown, &PictureSession::shownChanged, this, [this, pane] {
        pane->showSession();
        updatePictureStatus();
    });
    connect(shown, &PictureSession::loadFinished, this, [this](const QString &error) {
        if (!error.isEmpty())
            reportError(error);
    });
    connect(shown, &PictureSession::cancelled, viewerStatusBar(), &ViewerStatusBar::showCancelled);
    connect(shown, &PictureSession::note, this,
            [this](const QString &message) { statusBar()->showMessage(message, 10000); });
}

// An empty list, as a cancelled file dialog returns, leaves the title alone. If the load fails,
// the loadFinished handler from the constructor puts back the title of the picture still shown.
void MainWindow::openFiles(const QStringList &paths)
{
    // The title names the file being read, not the picture it replaces.
    if (!paths.isEmpty())
        setTitle(paths.first());
    session().openFiles(paths);
}

void MainWindow::cancelLoad()
{
    for (PicturePane *pane : panes())
        pane->session().cancelLoad();
}

void MainWindow::showLoading()
{
    // Tests m_second rather than isComparing(), because the second pane exists and loads before
    // its first picture arrives and the comparison counts as open.
    const bool loading = isLoading() || (m_second && m_second->session().isLoading());
    viewerStatusBar()->setLoading(loading);
    m_cancelAction->setEnabled(loading || isFullScreen());
}

// An empty path stands for the generated test card. Otherwise only the file name is shown:
// /data/a.png gives "a.png – KLNImage Viewer".
void MainWindow::setTitle(const QString &path)
{
    setWindowTitle(tr("%1 – KLNImage Viewer")
                       .arg(path.isEmpty() ? tr("Test card") : QFileInfo(path).fileName()));
}

void MainWindow::onPictureChanged(bool keepView, bool newFile)
{
    // A new file drops the levels by hand of the one before; the compared
    // picture follows.
    if (m_second && m_second->session().levelsChoice() != session().levelsChoice())
        m_second->session().setLevelsChoice(session().levelsChoice());
    m_first->showSession();
    const QString path = currentFile();
    // The navigation needs the new size before pictureChanged() further down, which works out the
    // view for it, keeping the present one if keepView is set.
    m_navigation->setFirstSize(session().pictureSize());
    setTitle(path);
    m_ui->actionPreviousPicture->setEnabled(files().size() > 1);
    m_ui->actionNextPicture->setEnabled(files().size() > 1);
    const PictureInfo info = pictureInfo();
    m_playAction->setEnabled(info.animated || info.pageCount > 1);
    m_previousPageAction->setEnabled(info.page > 0);
    m_firstPageAction->setEnabled(info.page > 0);
    // With three pages, page 1 still has a next one as 1 + 1 < 3, while page 2 is the last as 2 +
    // 1 is not below 3. A picture with a single page disables all four page actions.
    m_nextPageAction->setEnabled(info.page + 1 < info.pageCount);
    m_lastPageAction->setEnabled(info.page + 1 < info.pageCount);
    // The test card has no path and never enters the recent files. A change that is not a new file
    // does not enter the list again either.
    if (!path.isEmpty() && newFile)
        m_settings->addRecentFile(path);
    m_navigation->pictureChanged(keepView);
    updatePictureStatus();
}

// Returns the second pane, creating it on the first call. Its view is not put beside the first
// here; onSecondPictureChanged() does so once a picture has arrived, so a load that fails does not
// open an empty half.
PicturePane &MainWindow::startComparison()
{
    if (m_second)
        return *m_second;
    m_second = PicturePane::besides(*m_first, this);
    connectPane(m_second.get());
    connect(&m_second->session(), &PictureSession::pictureChanged, this,
            &MainWindow::onSecondPictureChanged);
    return *m_second;
}

void MainWindow::onSecondPictureChanged()
{
    m_second->showSession();
    m_comparing = true;
    m_closeComparisonAction->setEnabled(true);
    m_panes->setSecond(m_second->view());
    // The size must be known before the view is worked out below: fitting has to take both
    // pictures into account, and applyView() hands the shared navigator to both panes.
    m_navigation->setSecondSize(m_second->session().pictureSize());
    if (isFitting())
        m_navigation->fit();
    else
        applyView();
    updatePictureStatus();
}

// Starts the load and returns at once, unlike loadComparison(), which reports the result to its
// caller. An empty path, as from a cancelled dialog, does nothing.
void MainWindow::compareWith(const QString &path)
{
    if (!path.isEmpty())
        startComparison().session().openFiles({path});
}

bool MainWindow::loadComparison(const QString &path, QString *error)
{
    // Taken before startComparison() may create the pane. After a failure, a pane that was not yet
    // comparing is dropped again, while a comparison already open keeps its pane.
    const bool wasComparing = isComparing();
    if (startComparison().session().loadNow(path, error))
        return true;
    if (!wasComparing)
        m_second.reset();
    return false;
}

// Undoes the comparison in an order that matters: the bare m_pointerPane is cleared and the view
// taken out of the panes before the pane they belong to is destroyed. showLoading() follows the
// reset, so that a load still running in the closed pane no longer counts.
void MainWindow::closeComparison()
{
    if (m_pointerPane == m_second.get())
        m_pointerPane = nullptr;
    m_panes->setSecond(nullptr);
    m_second.reset();
    m_comparing = false;
    m_closeComparisonAction->setEnabled(false);
    m_navigation->setSecondSize(QSize());
    showLoading();
    if (isFitting())
        m_navigation->fit();
    else
        applyView();
    updatePictureStatus();
}

void MainWindow::openComparisonFromDialog()
{
    compareWith(QFileDialog::getOpenFileName(
        this, tr("Compare With"), dialogFolder(),
        PictureLoader::nameFilter() + QStringLiteral(";;") + tr("All files (*)")));
}

// Changes the mode only; the rest of the present choice, such as levels set by hand, is carried
// along.
void MainWindow::setLevelsMode(LevelsMode mode)
{
    DisplayPicture::LevelsChoice choice = session().levelsChoice();
    choice.mode = mode;
    setLevelsChoice(choice);
}

void MainWindow::setLevelsChoice(const DisplayPicture::LevelsChoice &choice)
{
    // Each picture takes the levels rule; auto levels are each its own.
    for (PicturePane *pane : panes())
        pane->session().setLevelsChoice(choice);
    updatePictureStatus();
    m_settings->keepLevelsChoice(choice);
}

void MainWindow::setChannelLevels(int channel, const DisplayPicture::Levels &levels)
{
    if (channel >= 0)
        setLevelsChoice(m_first->channelLevelsChoice(channel, levels));
}

void MainWindow::setBackground(DisplayPicture::Background background)
{
    for (QAction *action : m_backgroundGroup->actions())
        action->setChecked(action->data().toInt() == int(background));
    for (PicturePane *pane : panes())
        pane->session().setBackground(background);
}

void MainWindow::showDemoPicture()
{
    showPicture(DemoPicture::testCard(), QString());
}

void MainWindow::toggleFullScreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
    m_cancelAction->setEnabled(isLoading() || isFullScreen());
}

// Returns whether a stored state was restored, from which main() decides on the window size. The
// status is refreshed because the settings may have changed the session's levels.
bool MainWindow::rememberSession()
{
    const bool restored = m_settings->remember(&session());
    updatePictureStatus();
    return restored;
}

void MainWindow::updateRecentMenu()
{
    m_recentMenu->clear();
    const QStringList recent = m_settings->recentFiles();
    for (const QString &path : recent) {
        QAction *action = m_recentMenu->addAction(QFileInfo(path).fileName());
        action->setToolTip(path);
        // The path is captured by value, since the list it comes from is gone when the entry is
        // chosen and a later rebuild clears the entries themselves.
        connect(action, &QAction::triggered, this, [this, path] { openFiles({path}); });
    }
    m_recentMenu->setEnabled(!recent.isEmpty());
}

void MainWindow::anchorOverlay(QPoint pixel)
{
    m_first->setOverlayAnchor(pixel);
    m_first->setOverlayShown(true);
    viewerStatusBar()->showOverlayAnchored(pixel);
}

void MainWindow::reportError(const QString &message)
{
    // Not modal: a load ends while the user may be doing something else.
    statusBar()->showMessage(message, 10000);
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Cannot Open Picture"), message,
                                QMessageBox::Ok, this);
    // open() returns while the box is still on screen, so the box cannot live on the stack and
    // deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindow::reload()
{
    if (!currentFile().isEmpty()) {
        // A reload keeps the view where it is, as far as the new size allows.
        session().reload();
        return;
    }
    // The test card is generated: showing it again is its reload.
    const ZoomRatio ratio = zoom();
    const QPoint keptOrigin = origin();
    const bool fitting = isFitting();
    showDemoPicture();
    if (!fitting) {
        // Zoom goes first and origin last, so that the kept origin is applied at the kept zoom. A
        // fitted view needs neither, as it is fitted afresh.
        m_navigation->setZoom(ratio);
        setOrigin(keptOrigin);
    }
}

void MainWindow::openOverlayFromDialog()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open Overlay Picture"), QString(),
        PictureLoader::nameFilter() + QStringLiteral(";;") + tr("All files (*)"));
    QString error;
    if (path.isEmpty())
        return;
    if (m_first->loadOverlay(path, &error))
        m_first->setOverlayShown(true);
    else
        reportError(error);
}

void MainWindow::showGridSettings()
{
    GridSettingsDialog dialog(*view(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (PicturePane *pane : panes())
        dialog.applyTo(*pane->view());
    // Accepting the dialog also switches the grid on, so that the new settings can be seen at
    // once.
    setGridShown(true);
}

void MainWindow::showLevelsDialog()
{
    DisplayPicture::LevelsChoice choice;
    if (m_first->askLevels(this, &choice))
        setLevelsChoice(choice);
}

void MainWindow::setGridShown(bool shown)
{
    for (PicturePane *pane : panes())
        pane->view()->setGrid(shown);
    // When called from code this emits toggled and enters the method once more; the second call
    // finds the mark already set and goes no further.
    m_ui->actionShowGrid->setChecked(shown);
    updateGridNote();
}

// Gives every pane the same navigator, which keeps both views in step. The grid note and the
// pointer readout depend on zoom and origin, so they are refreshed here too.
void MainWindow::applyView()
{
    for (PicturePane *pane : panes())
        pane->applyView(m_navigation->navigator());
    viewerStatusBar()->setZoom(zoom(), isFitting());
    updateGridNote();
    updatePointerStatus();
}

void MainWindow::updateGridNote()
{
    // The grid can be switched on and still not be drawn at the present zoom; only that case is
    // noted in the status bar.
    const bool dense = view()->grid() && !view()->isGridDrawable();
    viewerStatusBar()->setGridTooDense(dense, zoom());
}

void MainWindow::updatePictureStatus()
{
    viewerStatusBar()->setPictureSize(m_navigation->firstSize(), m_navigation->secondSize());
    const PictureInfo info = pictureInfo();
    viewerStatusBar()->setPage(info.page, info.pageCount, info.animated);
    viewerStatusBar()->setLevels(levels(), session().levelsMode());
    m_autoLevelsAction->setChecked(session().levelsMode() == LevelsMode::Auto);
    m_infoDock->setText(infoText());
    updatePointerStatus();
}

void MainWindow::updatePointerStatus()
{
    if (!m_pointerPane) {
        viewerStatusBar()->clearPointer();
        return;
    }
    QPoint pixel;
    // The pixel is handed on in both cases below; an empty value is what marks the pointer as
    // outside the picture.
    const QString value = m_pointerPane->valueUnderPointer(&pixel);
    // While comparing, the readout says which view it reads.
    const QString viewName = !isComparing()                    ? QString()
                             : m_pointerPane == m_second.get() ? tr("right")
                                                               : tr("left");
    if (value.isEmpty())
        viewerStatusBar()->showPointerOutside(pixel, viewName);
    else
        viewerStatusBar()->showPointer(pixel, value, viewName);
}

// On false neither output is touched. True means only that the pointer belongs to the second pane;
// the value can still be empty.
bool MainWindow::secondValueUnderPointer(QPoint *pixel, QString *value) const
{
    if (!m_second || m_pointerPane != m_second.get())
        return false;
    *value = m_second->valueUnderPointer(pixel);
    return true;
}

void MainWindow::restPointerOn(QPoint pixel)
{
    // Set before the pane is given the pointer, so that the signals it sends in return are read
    // from the right pane.
    m_pointerPane = m_first.get();
    m_first->restPointerOn(pixel);
}
