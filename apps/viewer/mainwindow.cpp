// SPDX-License-Identifier: BSD-3-Clause
#include "mainwindow.h"

#include "comparisonpanes.h"
#include "contrastcontrols.h"
#include "demopicture.h"
#include "filedrops.h"
#include "gridsettingsdialog.h"
#include "klnimage.h"
#include "ui_mainwindow.h"
#include "viewernames.h"
#include "viewerstatusbar.h"

#include <QActionGroup>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>

namespace {

// Where the built-in target mark is anchored on the demo picture.
const QPoint demoOverlayAnchor(160, 92);

} // namespace

MainWindow::MainWindow(double maxMegapixels, QWidget *parent)
    : QMainWindow(parent)
    , m_ui(new Ui::MainWindow)
    , m_loader(maxMegapixels)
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
    delete m_ui->centralLayout->replaceWidget(view(), m_panes);
    m_panes->setFirst(view());
    m_navigation = new PaneNavigation(view(), this);
    connect(m_navigation, &PaneNavigation::viewChanged, this, &MainWindow::applyView);
    connect(m_navigation, &PaneNavigation::anchorClicked, this, &MainWindow::anchorOverlay);
    setupActions();
    connect(viewerStatusBar(), &ViewerStatusBar::cancelRequested, this, &MainWindow::cancelLoad);
    showLoading();
    setupInfoPanel();
    connectPane(m_first.get());
    connect(&session(), &PictureSession::pictureChanged, this, &MainWindow::onPictureChanged);
    connect(&session(), &PictureSession::loadFinished, this, [this](const QString &error) {
        // On failure the picture shown stays, and so does its title.
        if (!error.isEmpty())
            setTitle(currentFile());
        emit loadFinished(error);
    });
    connect(&session(), &PictureSession::playingChanged, m_playAction, &QAction::setChecked);
    setOverlay(DemoPicture::overlayMark());
    view()->overlayRect.moveTopLeft(demoOverlayAnchor);
    showDemoPicture();
}

MainWindow::~MainWindow() = default;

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
        addAction(action);
        return action;
    };
    m_recentMenu = new QMenu(tr("Open &Recent"), this);
    m_ui->menuFile->insertMenu(m_ui->actionReload, m_recentMenu);
    QAction *before = m_ui->actionDemoPicture;
    QAction *previousPage = m_previousPageAction = new QAction(tr("Previous Pa&ge"), this);
    previousPage->setShortcut(QKeySequence(Qt::Key_BracketLeft));
    QAction *nextPage = m_nextPageAction = new QAction(tr("Next P&age"), this);
    nextPage->setShortcut(QKeySequence(Qt::Key_BracketRight));
    m_playAction = new QAction(tr("&Play Animation"), this);
    m_playAction->setShortcut(QKeySequence(Qt::Key_Space));
    m_playAction->setCheckable(true);
    m_cancelAction = new QAction(tr("&Cancel Loading"), this);
    m_cancelAction->setShortcut(QKeySequence(Qt::Key_Escape));
    for (QAction *action : {previousPage, nextPage, m_playAction, m_cancelAction}) {
        m_ui->menuFile->insertAction(before, action);
        addAction(action);
    }
    m_ui->menuFile->insertSeparator(before);
    connect(previousPage, &QAction::triggered, this,
            [this] { showPage(pictureInfo().page - 1); });
    connect(nextPage, &QAction::triggered, this, [this] { showPage(pictureInfo().page + 1); });
    connect(m_playAction, &QAction::triggered, this, [this] {
        session().togglePlaying();
        m_playAction->setChecked(isPlaying());
    });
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
    connect(m_autoLevelsAction, &QAction::triggered, this, [this](bool on) {
        setLevelsMode(on ? LevelsMode::Auto : LevelsMode::None);
    });
    connect(addMenuAction(m_ui->menuView, tr("&Levels…"), QKeySequence(Qt::CTRL | Qt::Key_L)),
            &QAction::triggered, this, &MainWindow::showLevelsDialog);
    QMenu *backgroundMenu = m_ui->menuView->addMenu(tr("&Background"));
    m_backgroundGroup = new QActionGroup(this);
    const struct
    {
        DisplayPicture::Background background;
        QString text;
    } backgrounds[] = {{DisplayPicture::Background::White, tr("&White")},
                       {DisplayPicture::Background::Black, tr("&Black")},
                       {DisplayPicture::Background::Checker, tr("&Checkerboard")}};
    for (const auto &entry : backgrounds) {
        QAction *action = backgroundMenu->addAction(entry.text);
        action->setCheckable(true);
        action->setChecked(entry.background == session().background());
        action->setData(int(entry.background));
        m_backgroundGroup->addAction(action);
        const DisplayPicture::Background background = entry.background;
        connect(action, &QAction::triggered, this, [this, background] { setBackground(background); });
    }
    contrast()->addMenus(m_ui->menuView);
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
        setOverlay(DemoPicture::overlayMark());
        setOverlayShown(true);
    });
    connect(m_ui->actionShowOverlay, &QAction::toggled, this, &MainWindow::setOverlayShown);
    connect(m_ui->actionCentreOverlay, &QAction::toggled, this, [this](bool centred) {
        view()->setCenterBase(centred);
        view()->update();
    });

    connect(m_ui->actionKeys, &QAction::triggered, this, &MainWindow::showKeys);
    connect(m_ui->actionAbout, &QAction::triggered, this, [this] {
        QMessageBox::about(this, tr("About KLNImage Viewer"),
                           tr("<b>klnimage-view</b> %1<br>The demo viewer of the KLNImage widget "
                              "library: pixel-exact zoom, grid, overlay and pointer mapping.")
                               .arg(QCoreApplication::applicationVersion()));
    });

    m_ui->actionShowGrid->setChecked(view()->grid());
    m_ui->actionCentrePicture->setChecked(view()->centerCoordinate());
    m_ui->actionCentreOverlay->setChecked(view()->centerBase());
    updateRecentMenu();
}

void MainWindow::setupInfoPanel()
{
    m_infoDock = new QDockWidget(tr("Picture Info"), this);
    m_infoDock->setObjectName(QStringLiteral("infoDock"));
    m_infoLabel = new QLabel(m_infoDock);
    m_infoLabel->setContentsMargins(8, 8, 8, 8);
    m_infoLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_infoLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Long lines wrap at the dock's width rather than widening the dock
    // over the picture.
    m_infoLabel->setWordWrap(true);
    m_infoDock->setWidget(m_infoLabel);
    addDockWidget(Qt::RightDockWidgetArea, m_infoDock);
    m_infoDock->hide();
    QAction *toggle = m_infoDock->toggleViewAction();
    toggle->setShortcut(QKeySequence(Qt::Key_I));
    m_ui->menuView->addAction(toggle);
    addAction(toggle);
}

void MainWindow::connectPane(PicturePane *pane)
{
    m_navigation->attach(pane->view());
    connect(pane, &PicturePane::pointerMoved, this, [this, pane] {
        m_pointerPane = pane;
        updatePointerStatus();
    });
    connect(pane, &PicturePane::readoutChanged, this, [this, pane] {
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

void MainWindow::openFiles(const QStringList &paths)
{
    // The title names the file being read, not the picture it replaces.
    if (!paths.isEmpty())
        setTitle(paths.first());
    session().openFiles(paths);
}

void MainWindow::cancelLoad()
{
    session().cancelLoad();
    if (m_second)
        m_second->session().cancelLoad();
}

void MainWindow::showLoading()
{
    const bool loading = isLoading() || (m_second && m_second->session().isLoading());
    viewerStatusBar()->setLoading(loading);
    m_cancelAction->setEnabled(loading || isFullScreen());
}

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
    m_navigation->setFirstSize(session().pictureSize());
    setTitle(path);
    m_ui->actionPreviousPicture->setEnabled(files().size() > 1);
    m_ui->actionNextPicture->setEnabled(files().size() > 1);
    m_playAction->setEnabled(pictureInfo().animated);
    m_previousPageAction->setEnabled(pictureInfo().page > 0);
    m_nextPageAction->setEnabled(pictureInfo().page + 1 < pictureInfo().pageCount);
    if (!path.isEmpty() && newFile)
        m_settings->addRecentFile(path);
    m_navigation->pictureChanged(keepView);
    updatePictureStatus();
}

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
    m_navigation->setSecondSize(m_second->session().pictureSize());
    if (isFitting())
        m_navigation->fit();
    else
        applyView();
    updatePictureStatus();
}

void MainWindow::compareWith(const QString &path)
{
    if (!path.isEmpty())
        startComparison().session().openFiles({path});
}

bool MainWindow::loadComparison(const QString &path, QString *error)
{
    const bool wasComparing = isComparing();
    if (startComparison().session().loadNow(path, error))
        return true;
    if (!wasComparing)
        m_second.reset();
    return false;
}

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

void MainWindow::setLevelsMode(LevelsMode mode)
{
    DisplayPicture::LevelsChoice choice = session().levelsChoice();
    choice.mode = mode;
    setLevelsChoice(choice);
}

void MainWindow::setManualLevels(const DisplayPicture::Levels &levels)
{
    setLevelsChoice({levels.isValid() ? LevelsMode::Manual : LevelsMode::None, levels});
}

void MainWindow::setLevelsChoice(const DisplayPicture::LevelsChoice &choice)
{
    session().setLevelsChoice(choice);
    // Each picture takes the levels rule; auto levels are each its own.
    if (m_second)
        m_second->session().setLevelsChoice(choice);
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
    session().setBackground(background);
    if (m_second)
        m_second->session().setBackground(background);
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

bool MainWindow::rememberSession()
{
    const bool restored = m_settings->remember();
    // A mode set before (on the command line) is not overridden.
    DisplayPicture::LevelsMode mode;
    if (session().levelsChoice().mode == LevelsMode::ByDepth && m_settings->keptLevelsMode(&mode)) {
        session().setLevelsChoice({mode});
        updatePictureStatus();
    }
    return restored;
}

void MainWindow::updateRecentMenu()
{
    m_recentMenu->clear();
    const QStringList recent = m_settings->recentFiles();
    for (const QString &path : recent) {
        QAction *action = m_recentMenu->addAction(QFileInfo(path).fileName());
        action->setToolTip(path);
        connect(action, &QAction::triggered, this, [this, path] { openFiles({path}); });
    }
    m_recentMenu->setEnabled(!recent.isEmpty());
}

void MainWindow::setOverlay(const QImage &overlay)
{
    view()->setOverlayImage(overlay);
    view()->overlayEnabled = true;
    view()->overlayRect.setSize(overlay.size());
    view()->update();
}

void MainWindow::setOverlayShown(bool shown)
{
    view()->overlayVisible = shown;
    m_ui->actionShowOverlay->setChecked(shown);
    view()->update();
}

void MainWindow::anchorOverlay(QPoint pixel)
{
    view()->overlayRect.moveTopLeft(pixel);
    setOverlayShown(true);
    viewerStatusBar()->showOverlayAnchored(pixel);
}

void MainWindow::reportError(const QString &message)
{
    // Not modal: a load ends while the user may be doing something else.
    statusBar()->showMessage(message, 10000);
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Cannot Open Picture"), message,
                                QMessageBox::Ok, this);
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
        m_navigation->setZoom(ratio);
        setOrigin(keptOrigin);
    }
}

void MainWindow::openOverlayFromDialog()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open Overlay Picture"), QString(),
        PictureLoader::nameFilter() + QStringLiteral(";;") + tr("All files (*)"));
    if (path.isEmpty())
        return;
    const QImage overlay = m_loader.load(path);
    if (overlay.isNull()) {
        reportError(m_loader.errorString());
        return;
    }
    setOverlay(overlay);
    setOverlayShown(true);
}

void MainWindow::showGridSettings()
{
    GridSettingsDialog dialog(*view(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    dialog.applyTo(*view());
    if (m_second)
        dialog.applyTo(*m_second->view());
    setGridShown(true);
}

void MainWindow::showLevelsDialog()
{
    DisplayPicture::LevelsChoice choice;
    if (m_first->askLevels(this, &choice))
        setLevelsChoice(choice);
}

void MainWindow::showKeys()
{
    QMessageBox::information(this, tr("Keys and Mouse"), ViewerNames::keysTable());
}

void MainWindow::setGridShown(bool shown)
{
    view()->setGrid(shown);
    if (m_second)
        m_second->view()->setGrid(shown);
    m_ui->actionShowGrid->setChecked(shown);
    updateGridNote();
}

void MainWindow::applyView()
{
    m_first->applyView(m_navigation->navigator());
    if (m_second)
        m_second->applyView(m_navigation->navigator());
    viewerStatusBar()->setZoom(zoom(), isFitting());
    updateGridNote();
    updatePointerStatus();
}

void MainWindow::updateGridNote()
{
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
    m_infoLabel->setText(infoText());
    updatePointerStatus();
}

void MainWindow::updatePointerStatus()
{
    if (!m_pointerPane) {
        viewerStatusBar()->clearPointer();
        return;
    }
    QPoint pixel;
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

bool MainWindow::secondValueUnderPointer(QPoint *pixel, QString *value) const
{
    if (!m_second || m_pointerPane != m_second.get())
        return false;
    *value = m_second->valueUnderPointer(pixel);
    return true;
}

void MainWindow::restPointerOn(QPoint pixel)
{
    m_pointerPane = m_first.get();
    m_first->restPointerOn(pixel);
}
