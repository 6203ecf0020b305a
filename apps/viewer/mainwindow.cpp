// SPDX-License-Identifier: BSD-3-Clause
#include "mainwindow.h"

#include "comparisonpanes.h"
#include "contrastcontrols.h"
#include "demopicture.h"
#include "gridsettingsdialog.h"
#include "laterfree.h"
#include "levelsdialog.h"
#include "klnimage.h"
#include "ui_mainwindow.h"
#include "viewersettings.h"
#include "viewerstatusbar.h"
#include "vipspicture.h"
#include "vipstilesource.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QMetaProperty>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QStatusBar>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Where the built-in target mark is anchored on the demo picture.
const QPoint demoOverlayAnchor(160, 92);

// One wheel notch, in eighths of a degree.
constexpr int wheelNotch = 120;

QStringList localFiles(const QMimeData *mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    const QList<QUrl> urls = mime->urls();
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            files << url.toLocalFile();
    }
    return files;
}

// A mouse event's position in widget pixels, in a form Qt 5 and Qt 6 share.
QPointF eventPosition(const QMouseEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->position();
#else
    return event->localPos();
#endif
}

// A second view is made like the first: the properties the form sets
// (grid, its colours and gaps, centring) are read from it.
void copyViewSettings(const KLNImage &from, KLNImage &to)
{
    const QMetaObject &meta = KLNImage::staticMetaObject;
    for (int i = KLImage::staticMetaObject.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        if (property.isWritable())
            property.write(&to, property.read(&from));
    }
}

QString depthText(const QImage &picture)
{
    const bool grey = DisplayPicture::isGrey(picture);
    const int bits = DisplayPicture::isDeep(picture) ? 16 : 8;
    if (grey)
        return MainWindow::tr("grey, %1-bit").arg(bits);
    return picture.hasAlphaChannel() ? MainWindow::tr("colour with alpha, %1-bit").arg(bits)
                                     : MainWindow::tr("colour, %1-bit").arg(bits);
}

} // namespace

MainWindow::MainWindow(double maxMegapixels, QWidget *parent)
    : QMainWindow(parent)
    , m_ui(new Ui::MainWindow)
    , m_loader(maxMegapixels)
    , m_session(maxMegapixels)
{
    m_ui->setupUi(this);
    m_settings = new ViewerSettings(this);
    connect(m_settings, &ViewerSettings::recentFilesChanged, this, &MainWindow::updateRecentMenu);
    // The view goes into panes that can put a second one beside it.
    m_panes = new ComparisonPanes(m_ui->centralWidget);
    delete m_ui->centralLayout->replaceWidget(view(), m_panes);
    m_panes->setFirst(view());
    m_links.setCentringAsked(view()->centerCoordinate());
    m_links.applyTo(m_navigator);
    setupActions();
    connect(viewerStatusBar(), &ViewerStatusBar::cancelRequested, this, &MainWindow::cancelLoad);
    showLoading(false);
    setupInfoPanel();
    connectView(view());
    connectSession();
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

KLNImage *MainWindow::view() const
{
    return m_ui->view;
}

ViewerStatusBar *MainWindow::viewerStatusBar() const
{
    return m_ui->statusBar;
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

    connect(m_ui->actionOpen, &QAction::triggered, this, &MainWindow::openFromDialog);
    connect(m_ui->actionReload, &QAction::triggered, this, &MainWindow::reload);
    connect(m_ui->actionPreviousPicture, &QAction::triggered, this,
            [this] { m_session.step(-1); });
    connect(m_ui->actionNextPicture, &QAction::triggered, this, [this] { m_session.step(1); });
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
        m_session.togglePlaying();
        m_playAction->setChecked(isPlaying());
    });
    connect(m_cancelAction, &QAction::triggered, this, [this] {
        if (isLoading())
            cancelLoad();
        else if (isFullScreen())
            toggleFullScreen();
    });

    connect(m_ui->actionZoomIn, &QAction::triggered, this, [this] { setZoom(steppedRatio(1)); });
    connect(m_ui->actionZoomOut, &QAction::triggered, this,
            [this] { setZoom(steppedRatio(-1)); });
    connect(m_ui->actionActualSize, &QAction::triggered, this,
            [this] { setZoom(ZoomRatio{1, 1}); });
    connect(m_ui->actionFit, &QAction::triggered, this, &MainWindow::fitPicture);
    connect(m_ui->actionPanLeft, &QAction::triggered, this, [this] { pan(-1, 0); });
    connect(m_ui->actionPanRight, &QAction::triggered, this, [this] { pan(1, 0); });
    connect(m_ui->actionPanUp, &QAction::triggered, this, [this] { pan(0, -1); });
    connect(m_ui->actionPanDown, &QAction::triggered, this, [this] { pan(0, 1); });
    connect(m_ui->actionCentrePicture, &QAction::toggled, this, &MainWindow::setCentred);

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
        action->setChecked(entry.background == m_session.background());
        action->setData(int(entry.background));
        m_backgroundGroup->addAction(action);
        const DisplayPicture::Background background = entry.background;
        connect(action, &QAction::triggered, this, [this, background] { setBackground(background); });
    }
    m_contrast = new ContrastControls(this, view(), &m_session, m_ui->menuView,
                                      m_session.maxMegapixels());
    connect(m_contrast, &ContrastControls::settingsChanged, this, [this] {
        if (m_secondContrast)
            m_secondContrast->follow(*m_contrast);
    });
    connect(m_contrast, &ContrastControls::noted, this,
            [this](const QString &text) { viewerStatusBar()->showNote(text, 3000); });
    QAction *cycleBackground = new QAction(this);
    cycleBackground->setShortcut(QKeySequence(Qt::Key_B));
    addAction(cycleBackground);
    connect(cycleBackground, &QAction::triggered, this,
            [this] {
                setBackground(DisplayPicture::Background((int(m_session.background()) + 1) % 3));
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
    connect(m_ui->actionCentreOverlay, &QAction::toggled, this,
            &MainWindow::setOverlayCentred);

    connect(m_ui->actionKeys, &QAction::triggered, this, &MainWindow::showKeys);
    connect(m_ui->actionAbout, &QAction::triggered, this, &MainWindow::showAbout);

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

void MainWindow::connectView(KLNImage *v)
{
    // The pointer's widget position, so that the readout can be worked out
    // again whenever the view changes under a resting pointer.
    v->installEventFilter(this);
    connect(v, &KLNImage::mousePressed, this,
            [this, v](Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
                onMousePressed(v, buttons, modifiers);
            });
    connect(v, &KLNImage::mouseMoved, this,
            [this, v](Qt::MouseButtons buttons) { onMouseMoved(v, buttons); });
    connect(v, &KLNImage::mouseReleased, this,
            [this, v](Qt::MouseButton button) { onMouseReleased(v, button); });
    connect(v, &KLNImage::wheeled, this, &MainWindow::onWheel);
    connect(v, &KLNImage::leaved, this, [this, v] {
        if (m_pointerView == v)
            m_pointerView = nullptr;
        updatePointerStatus();
    });
    // The panes give both views one size: the first one's stands for both.
    if (v != view())
        return;
    connect(v, &KLNImage::resized, this, [this] {
        m_navigator.setViewSize(view()->size());
        if (m_fitting && !m_fitPending)
            fitPicture();
        else
            applyView();
    });
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == view() || (m_secondView && watched == m_secondView))
        && event->type() == QEvent::MouseMove) {
        m_pointer = eventPosition(static_cast<QMouseEvent *>(event));
        m_pointerView = static_cast<KLNImage *>(watched);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::connectSession()
{
    connect(&m_session, &PictureSession::progress, viewerStatusBar(),
            &ViewerStatusBar::setProgress);
    connect(&m_session, &PictureSession::loadingChanged, this, &MainWindow::showLoading);
    connect(&m_session, &PictureSession::pictureChanged, this, &MainWindow::onPictureChanged);
    connect(&m_session, &PictureSession::shownChanged, this, [this] {
        showSession(view(), m_session);
        updatePictureStatus();
    });
    connect(&m_session, &PictureSession::loadFinished, this, [this](const QString &error) {
        if (!error.isEmpty()) {
            // The picture shown stays, and so does its title.
            setWindowTitle(tr("%1 – KLNImage Viewer")
                               .arg(currentFile().isEmpty() ? tr("Test card")
                                                            : QFileInfo(currentFile()).fileName()));
            reportError(error);
        }
        emit loadFinished(error);
    });
    connect(&m_session, &PictureSession::cancelled, this,
            [this] { viewerStatusBar()->showCancelled(); });
    connect(&m_session, &PictureSession::note, this,
            [this](const QString &message) { statusBar()->showMessage(message, 10000); });
    connect(&m_session, &PictureSession::playingChanged, m_playAction, &QAction::setChecked);
}

bool MainWindow::loadPicture(const QString &path, QString *error, int page)
{
    return m_session.loadNow(path, error, page);
}

void MainWindow::openFiles(const QStringList &paths)
{
    // The title names the file being read, not the picture it replaces.
    if (!paths.isEmpty())
        setWindowTitle(tr("%1 – KLNImage Viewer").arg(QFileInfo(paths.first()).fileName()));
    m_session.openFiles(paths);
}

void MainWindow::showPage(int page)
{
    m_session.showPage(page);
}

void MainWindow::cancelLoad()
{
    m_session.cancelLoad();
    if (m_secondSession)
        m_secondSession->cancelLoad();
}

void MainWindow::showLoading(bool)
{
    const bool loading = isLoading() || (m_secondSession && m_secondSession->isLoading());
    viewerStatusBar()->setLoading(loading);
    m_cancelAction->setEnabled(loading || isFullScreen());
}

void MainWindow::onPictureChanged(bool keepView, bool newFile)
{
    // A new file drops the levels by hand of the one before; the compared
    // picture follows.
    if (m_secondSession && m_secondSession->levelsChoice() != m_session.levelsChoice())
        m_secondSession->setLevelsChoice(m_session.levelsChoice());
    showSession(view(), m_session);
    const QString path = currentFile();
    m_links.setFirstSize(m_session.pictureSize());
    m_links.applyTo(m_navigator);
    setWindowTitle(tr("%1 – KLNImage Viewer")
                       .arg(path.isEmpty() ? tr("Test card") : QFileInfo(path).fileName()));
    m_ui->actionPreviousPicture->setEnabled(files().size() > 1);
    m_ui->actionNextPicture->setEnabled(files().size() > 1);
    m_playAction->setEnabled(pictureInfo().animated);
    m_previousPageAction->setEnabled(pictureInfo().page > 0);
    m_nextPageAction->setEnabled(pictureInfo().page + 1 < pictureInfo().pageCount);
    if (!path.isEmpty() && newFile)
        m_settings->addRecentFile(path);
    if (keepView && !m_fitting) {
        applyView();
    } else if (view()->isVisible()) {
        // A window not shown yet has no view size to fit to: the fit waits
        // for the window to be shown.
        fitPicture();
    } else {
        m_fitPending = true;
        m_fitting = true;
    }
    updatePictureStatus();
}

void MainWindow::showSession(KLNImage *target, const PictureSession &session)
{
    // Each view has contrast controls of its own: the second one's follow
    // the first one's, which the keys and menus set.
    ContrastControls *contrast = target == view() ? m_contrast : m_secondContrast;
    setShownImage(target, session.isShownFromSamples() ? QImage() : session.shown());
    if (contrast)
        contrast->showPicture();
    // The readout of a picture read tile by tile waits for the tile under
    // the pointer, which comes on the source's worker.
    if (const auto *tiles = qobject_cast<const VipsTileSource *>(session.source()))
        connect(tiles, &KLNImageSource::regionChanged, this, &MainWindow::updatePointerStatus,
                Qt::UniqueConnection);
}

void MainWindow::setShownImage(KLNImage *target, const QImage &shown)
{
    // The widget owns the picture its pointer holds; the old one goes here,
    // and where it was the last reference to a large picture its memory is
    // freed off the GUI thread.
    QImage *old = std::exchange(target->image, new QImage(shown));
    if (old)
        LaterFree::freeElsewhere(*old, old->sizeInBytes());
    delete old;
    target->update();
}

const PictureSession &MainWindow::sessionOf(const KLNImage *v) const
{
    return m_secondSession && v == m_secondView ? *m_secondSession : m_session;
}

PictureSession &MainWindow::startSecondSession()
{
    if (m_secondSession)
        return *m_secondSession;
    m_secondSession = std::make_unique<PictureSession>(m_session.maxMegapixels());
    PictureSession *second = m_secondSession.get();
    // The compared picture follows the first's levels, those by hand too.
    second->setHandSetLevelsPerPicture(false);
    second->setLevelsChoice(m_session.levelsChoice());
    second->setBackground(m_session.background());
    connect(second, &PictureSession::progress, viewerStatusBar(), &ViewerStatusBar::setProgress);
    connect(second, &PictureSession::loadingChanged, this, &MainWindow::showLoading);
    connect(second, &PictureSession::pictureChanged, this, &MainWindow::onSecondPictureChanged);
    connect(second, &PictureSession::shownChanged, this, [this] {
        if (m_secondView)
            showSession(m_secondView, *m_secondSession);
        updatePictureStatus();
    });
    connect(second, &PictureSession::loadFinished, this, [this](const QString &error) {
        if (!error.isEmpty())
            reportError(error);
    });
    connect(second, &PictureSession::cancelled, viewerStatusBar(),
            &ViewerStatusBar::showCancelled);
    connect(second, &PictureSession::note, this,
            [this](const QString &message) { statusBar()->showMessage(message, 10000); });
    return *second;
}

void MainWindow::onSecondPictureChanged()
{
    if (!m_secondView) {
        m_secondView = new KLNImage;
        m_secondView->setObjectName(QStringLiteral("secondView"));
        copyViewSettings(*view(), *m_secondView);
        connectView(m_secondView);
        m_secondContrast = new ContrastControls(this, m_secondView, m_secondSession.get(),
                                                nullptr, m_session.maxMegapixels());
        m_secondContrast->follow(*m_contrast);
        m_closeComparisonAction->setEnabled(true);
    }
    showSession(m_secondView, *m_secondSession);
    m_links.setSecondSize(m_secondSession->pictureSize());
    m_links.applyTo(m_navigator);
    m_panes->setSecond(m_secondView);
    m_navigator.setViewSize(view()->size());
    if (m_fitting)
        fitPicture();
    else
        applyView();
    updatePictureStatus();
}

void MainWindow::compareWith(const QString &path)
{
    if (!path.isEmpty())
        startSecondSession().openFiles({path});
}

bool MainWindow::loadComparison(const QString &path, QString *error)
{
    const bool wasComparing = isComparing();
    if (startSecondSession().loadNow(path, error))
        return true;
    if (!wasComparing)
        m_secondSession.reset();
    return false;
}

void MainWindow::closeComparison()
{
    if (m_pointerView == m_secondView)
        m_pointerView = nullptr;
    m_panes->setSecond(nullptr);
    // The controls hand the view a source of their own: they go first.
    delete m_secondContrast;
    m_secondContrast = nullptr;
    if (m_secondView) {
        // Let go later: a key may close the comparison while the view
        // handles it.
        m_secondView->disconnect(this);
        // Its source goes with the session, before the view itself.
        m_secondView->setSource(nullptr);
        m_secondView->removeEventFilter(this);
        m_secondView->hide();
        m_secondView->deleteLater();
        m_secondView = nullptr;
    }
    m_secondSession.reset();
    m_closeComparisonAction->setEnabled(false);
    m_links.closeSecond();
    m_links.applyTo(m_navigator);
    m_navigator.setViewSize(view()->size());
    showLoading(isLoading());
    if (m_fitting)
        fitPicture();
    else
        applyView();
    updatePictureStatus();
}

void MainWindow::openComparisonFromDialog()
{
    const QString folder = !currentFile().isEmpty()
        ? QFileInfo(currentFile()).absolutePath()
        : m_settings->lastFolder();
    compareWith(QFileDialog::getOpenFileName(
        this, tr("Compare With"), folder,
        PictureLoader::nameFilter() + QStringLiteral(";;") + tr("All files (*)")));
}

void MainWindow::setLevelsMode(LevelsMode mode)
{
    DisplayPicture::LevelsChoice choice = m_session.levelsChoice();
    choice.mode = mode;
    setLevelsChoice(choice);
}

void MainWindow::setManualLevels(const DisplayPicture::Levels &levels)
{
    setLevelsChoice({levels.isValid() ? LevelsMode::Manual : LevelsMode::None, levels});
}

void MainWindow::setLevelsChoice(const DisplayPicture::LevelsChoice &choice)
{
    m_session.setLevelsChoice(choice);
    // Each picture takes the levels rule; auto levels are each its own.
    if (m_secondSession)
        m_secondSession->setLevelsChoice(choice);
    updatePictureStatus();
    m_settings->keepLevelsChoice(choice);
}

void MainWindow::setChannelLevels(int channel, const DisplayPicture::Levels &levels)
{
    if (channel < 0)
        return;
    DisplayPicture::LevelsChoice choice = m_session.levelsChoice();
    if (choice.mode != LevelsMode::Manual) {
        // The other channels keep what they show now.
        choice.manual = m_session.levels();
        choice.channels.clear();
        choice.mode = LevelsMode::Manual;
    }
    if (choice.channels.size() <= channel)
        choice.channels.resize(channel + 1);
    choice.channels[channel] = levels;
    setLevelsChoice(choice);
}

void MainWindow::setBackground(DisplayPicture::Background background)
{
    for (QAction *action : m_backgroundGroup->actions())
        action->setChecked(action->data().toInt() == int(background));
    m_session.setBackground(background);
    if (m_secondSession)
        m_secondSession->setBackground(background);
}

void MainWindow::showDemoPicture()
{
    showPicture(DemoPicture::testCard(), QString());
}

void MainWindow::showPicture(const QImage &picture, const QString &file)
{
    m_session.showPicture(picture, file);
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
    if (m_session.levelsChoice().mode == LevelsMode::ByDepth && m_settings->keptLevelsMode(&mode)) {
        m_session.setLevelsChoice({mode, {}});
        updatePictureStatus();
    }
    return restored;
}

QStringList MainWindow::recentFiles() const
{
    return m_settings->recentFiles();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    m_settings->windowClosing();
    QMainWindow::closeEvent(event);
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    m_settings->windowGeometryChanged();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    m_settings->windowGeometryChanged();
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
    delete view()->overlayImage;
    view()->overlayImage = new QImage(overlay);
    view()->overlayEnabled = true;
    view()->overlayRect.setSize(overlay.size());
    view()->update();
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
        m_session.reload();
        return;
    }
    // The test card is generated: showing it again is its reload.
    const ZoomRatio ratio = zoom();
    const QPoint keptOrigin = origin();
    const bool fitting = m_fitting;
    showDemoPicture();
    if (!fitting) {
        m_navigator.setRatio(ratio);
        m_fitting = false;
        setOrigin(keptOrigin);
    }
}

void MainWindow::openFromDialog()
{
    const QString folder = !currentFile().isEmpty()
        ? QFileInfo(currentFile()).absolutePath()
        : m_settings->lastFolder();
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, tr("Open Pictures"), folder,
        PictureLoader::nameFilter() + QStringLiteral(";;") + tr("All files (*)"));
    openFiles(paths);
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
    if (m_secondView)
        dialog.applyTo(*m_secondView);
    setGridShown(true);
}

void MainWindow::showLevelsDialog()
{
    if (m_session.isShownFromSamples()) {
        // In the samples' own values, for the channel shown alone if any.
        const int channel = m_contrast->levelledChannel();
        LevelsDialog dialog(m_session.sampleType(), m_session.autoLevels(channel),
                            channel >= 0 ? m_session.channelLevels(channel, true) : levels(),
                            this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        if (channel >= 0)
            setChannelLevels(channel, dialog.levels());
        else
            setManualLevels(dialog.levels());
        return;
    }
    LevelsDialog dialog(picture(), levels(), this);
    if (dialog.exec() == QDialog::Accepted)
        setManualLevels(dialog.levels());
}

void MainWindow::showKeys()
{
    QMessageBox::information(
        this, tr("Keys and Mouse"),
        tr("<table cellspacing='4'>"
           "<tr><td><b>Wheel</b></td><td>zoom about the pointer</td></tr>"
           "<tr><td><b>+ / -</b></td><td>zoom in / out along the ladder 1:64 … 64:1</td></tr>"
           "<tr><td><b>0</b></td><td>actual size (1:1)</td></tr>"
           "<tr><td><b>F</b></td><td>fit the whole picture, and keep fitting it as the "
           "window changes until the next zoom</td></tr>"
           "<tr><td><b>Drag, arrows</b></td><td>pan (Shift+arrow: one image pixel)</td></tr>"
           "<tr><td><b>G</b></td><td>grid on / off (Ctrl+G: grid settings)</td></tr>"
           "<tr><td><b>C</b></td><td>centre the picture in the view</td></tr>"
           "<tr><td><b>L</b></td><td>auto levels on / off (Ctrl+L: levels by hand)</td></tr>"
           "<tr><td><b>M</b></td><td>next colour map: grey, viridis, magma, inferno, plasma, "
           "cividis, turbo</td></tr>"
           "<tr><td><b>Y / Shift+Y</b></td><td>gamma up / down (0.5 … 2)</td></tr>"
           "<tr><td><b>Shift+L</b></td><td>logarithmic stretch on / off</td></tr>"
           "<tr><td><b>K</b></td><td>next channel: all, each alone, composite</td></tr>"
           "<tr><td><b>Z</b></td><td>zoomed-out pixels: nearest, maximum, mean</td></tr>"
           "<tr><td><b>B</b></td><td>background under transparent pixels: white, black, "
           "checkerboard</td></tr>"
           "<tr><td><b>O</b></td><td>overlay on / off</td></tr>"
           "<tr><td><b>Shift+click</b></td><td>anchor the overlay at the pixel clicked</td></tr>"
           "<tr><td><b>A</b></td><td>centre the overlay on its anchor</td></tr>"
           "<tr><td><b>Ctrl+O, F5</b></td><td>open, reload; PgUp / PgDown: previous / "
           "next picture of the folder or list; or drop files on the window</td></tr>"
           "<tr><td><b>[ / ]</b></td><td>previous / next page or frame; Space: play / "
           "pause an animation</td></tr>"
           "<tr><td><b>Ctrl+K</b></td><td>compare with another picture, side by side "
           "with zoom and position linked (Ctrl+Shift+K: back to one view)</td></tr>"
           "<tr><td><b>I, F11, Esc</b></td><td>picture info; full screen; cancel a load "
           "or leave full screen</td></tr>"
           "</table>"));
}

void MainWindow::showAbout()
{
    QMessageBox::about(this, tr("About KLNImage Viewer"),
                       tr("<b>klnimage-view</b> %1<br>The demo viewer of the KLNImage widget "
                          "library: pixel-exact zoom, grid, overlay and pointer mapping.")
                           .arg(QCoreApplication::applicationVersion()));
}

ZoomRatio MainWindow::steppedRatio(int steps) const
{
    const ZoomRatio ratio = zoom();
    const ZoomRatio stepped = ViewNavigator::ladderStep(ratio, steps);
    // Below the ladder's end, zooming out goes on to the ratio that fits.
    if (steps < 0 && stepped == ratio) {
        const ZoomRatio fitting =
            ViewNavigator::fittingRatio(m_navigator.pictureSize(), view()->size());
        if (fitting.value() < ratio.value())
            return fitting;
    }
    return stepped;
}

void MainWindow::setZoom(ZoomRatio ratio)
{
    m_fitting = false;
    m_navigator.zoomAboutCentre(ratio);
    applyView();
}

void MainWindow::setOrigin(QPoint origin)
{
    m_navigator.setOrigin(origin);
    applyView();
}

void MainWindow::fitPicture()
{
    m_fitting = true;
    m_navigator.setViewSize(view()->size());
    m_navigator.setRatio(ViewNavigator::fittingRatio(m_navigator.pictureSize(), view()->size()));
    m_navigator.setOrigin(QPoint(0, 0));
    applyView();
}

void MainWindow::setGridShown(bool shown)
{
    view()->setGrid(shown);
    if (m_secondView)
        m_secondView->setGrid(shown);
    m_ui->actionShowGrid->setChecked(shown);
    updateGridNote();
}

void MainWindow::pan(int dx, int dy)
{
    // An arrow moves an eighth of what the view shows; with Shift one pixel.
    const QRect shown = m_navigator.shownRect();
    const bool fine = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
    const int stepX = fine ? 1 : std::max(1, shown.width() / 8);
    const int stepY = fine ? 1 : std::max(1, shown.height() / 8);
    m_navigator.panBy(QPoint(dx * stepX, dy * stepY));
    applyView();
}

void MainWindow::setCentred(bool centred)
{
    m_links.setCentringAsked(centred);
    m_links.applyTo(m_navigator);
    applyView();
}

void MainWindow::setOverlayShown(bool shown)
{
    view()->overlayVisible = shown;
    m_ui->actionShowOverlay->setChecked(shown);
    view()->update();
}

void MainWindow::setOverlayCentred(bool centred)
{
    view()->setCenterBase(centred);
    view()->update();
}

void MainWindow::onMousePressed(KLNImage *v, Qt::MouseButtons buttons,
                                Qt::KeyboardModifiers modifiers)
{
    if (!(buttons & Qt::LeftButton))
        return;
    if (modifiers & Qt::ShiftModifier) {
        const QPoint anchor = ViewNavigator::pixelAt(pointerPosition(v));
        view()->overlayRect.moveTopLeft(anchor);
        setOverlayShown(true);
        viewerStatusBar()->showOverlayAnchored(anchor);
        return;
    }
    m_dragging = true;
    m_grabbedPixel = ViewNavigator::pixelAt(pointerPosition(v));
    v->setCursor(Qt::ClosedHandCursor);
}

void MainWindow::onMouseMoved(KLNImage *v, Qt::MouseButtons buttons)
{
    if (m_dragging && (buttons & Qt::LeftButton)) {
        // The grabbed pixel follows the pointer: the origin moves by whole
        // pixels, as many as lie between it and the pixel now under the pointer.
        const QPoint step = m_grabbedPixel - ViewNavigator::pixelAt(pointerPosition(v));
        if (!step.isNull()) {
            m_navigator.panBy(step);
            applyView();
        }
    }
    updatePointerStatus();
}

void MainWindow::onMouseReleased(KLNImage *v, Qt::MouseButton button)
{
    if (button != Qt::LeftButton || !m_dragging)
        return;
    m_dragging = false;
    v->unsetCursor();
}

void MainWindow::onWheel(QWheelEvent *event)
{
    // Wheels with finer steps than a notch add up to one before zooming.
    m_wheelAngle += event->angleDelta().y();
    const int steps = m_wheelAngle / wheelNotch;
    m_wheelAngle -= steps * wheelNotch;
    if (steps != 0) {
        m_fitting = false;
        m_navigator.zoomAbout(steppedRatio(steps), event->position());
        applyView();
    }
    event->accept();
}

void MainWindow::applyView()
{
    const ZoomRatio ratio = m_navigator.ratio();
    for (KLNImage *v : {view(), m_secondView}) {
        if (!v)
            continue;
        v->setZoomIn(ratio.in);
        v->setZoomOut(ratio.out);
        v->originX = m_navigator.origin().x();
        v->originY = m_navigator.origin().y();
        // The widget's centring setter only stores: the repaint follows.
        v->setCenterCoordinate(m_navigator.isCentred());
        v->update();
    }
    m_contrast->viewChanged();
    if (m_secondContrast)
        m_secondContrast->viewChanged();
    viewerStatusBar()->setZoom(ratio, m_fitting);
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
    viewerStatusBar()->setPictureSize(m_links.firstSize(), m_links.secondSize());
    const PictureInfo info = pictureInfo();
    viewerStatusBar()->setPage(info.page, info.pageCount, info.animated);
    viewerStatusBar()->setLevels(levels(), m_session.levelsMode());
    m_autoLevelsAction->setChecked(m_session.levelsMode() == LevelsMode::Auto);
    m_infoLabel->setText(infoText());
    updatePointerStatus();
}

QString MainWindow::infoText() const
{
    QStringList lines;
    const QImage shownPicture = picture();
    const QSize size = m_session.pictureSize();
    const PictureInfo info = pictureInfo();
    lines << tr("File: %1").arg(currentFile().isEmpty() ? tr("built-in test card")
                                                        : QFileInfo(currentFile()).fileName());
    if (!info.format.isEmpty())
        lines << tr("Format: %1").arg(info.format);
    lines << tr("Size: %1 × %2 px").arg(size.width()).arg(size.height());
    if (info.tiles) {
        lines << tr("Samples: %1, %2 channel(s), shown as they are, read tile by tile "
                    "(%3 pyramid level(s))")
                     .arg(SampleValue::typeName(info.tiles->info().sampleType))
                     .arg(info.tiles->info().channels)
                     .arg(info.tiles->info().levels.size());
    } else if (m_session.isShownFromSamples()) {
        lines << tr("Samples: %1, %2 channel(s), shown as they are")
                     .arg(SampleValue::typeName(info.samples->type))
                     .arg(info.samples->channels);
    } else if (info.samples) {
        lines << tr("Samples: %1, %2 channel(s), shown mapped from %3..%4 onto 0..65535 "
                    "(the levels apply to the mapped values)")
                     .arg(SampleValue::typeName(info.samples->type))
                     .arg(info.samples->channels)
                     .arg(SampleValue::text(info.mappedLow, info.samples->type),
                          SampleValue::text(info.mappedHigh, info.samples->type));
    } else {
        lines << tr("Depth: %1").arg(depthText(shownPicture));
    }
    if (!info.reader.isEmpty())
        lines << tr("Read by: %1").arg(info.reader);
    if (isComparing()) {
        const QString compared = m_secondSession->currentFile();
        lines << tr("Compared with: %1 (right)").arg(QFileInfo(compared).fileName());
    }
    lines << (info.animated ? tr("Frames: %1 (frame %2 shown)")
                              : tr("Pages: %1 (page %2 shown)"))
                 .arg(info.pageCount)
                 .arg(info.page + 1);
    lines << tr("Colour space: %1")
                 .arg(info.colorSpace.isEmpty() ? tr("not given") : info.colorSpace);
    lines << tr("Values are read as the file holds them; grey pictures keep their one "
                "value and no colour is converted to grey.");
    return lines.join(QLatin1Char('\n'));
}

void MainWindow::updatePointerStatus()
{
    if (!m_pointerView) {
        viewerStatusBar()->clearPointer();
        return;
    }
    QPoint pixel;
    const QString value = valueUnderPointer(&pixel);
    // While comparing, the readout says which view it reads.
    const QString viewName = !isComparing() ? QString()
                             : m_pointerView == m_secondView ? tr("right")
                                                             : tr("left");
    if (value.isEmpty())
        viewerStatusBar()->showPointerOutside(pixel, viewName);
    else
        viewerStatusBar()->showPointer(pixel, value, viewName);
}

QString MainWindow::valueUnderPointer(QPoint *pixel) const
{
    // Worked out for the view's state as it is now, which the next frame
    // shows, rather than taken from the last pointer event.
    const PictureSession &session = sessionOf(m_pointerView);
    *pixel = ViewNavigator::pixelAt(m_pointerView->mapToImage(m_pointer));
    if (!m_pointerView->shownImageRect().contains(*pixel)
        || !QRect(QPoint(0, 0), session.pictureSize()).contains(*pixel))
        return QString();
    return pixelText(session, *pixel);
}

bool MainWindow::secondValueUnderPointer(QPoint *pixel, QString *value) const
{
    if (!m_secondView || m_pointerView != m_secondView)
        return false;
    *value = valueUnderPointer(pixel);
    return true;
}

bool MainWindow::readoutPixel(QPoint *pixel) const
{
    return m_pointerView && !valueUnderPointer(pixel).isEmpty();
}

QString MainWindow::pixelText(const PictureSession &session, QPoint pixel)
{
    // Samples the picture cannot hold (signed, 32-bit, float) are read from
    // the file's own values, not from the picture that shows them mapped.
    // A picture read tile by tile: from the tile cached, or else read.
    const PictureInfo info = session.info();
    // Never decoded on the GUI thread: the tile comes from the source's
    // worker, and one that failed is not read again.
    if (const std::shared_ptr<VipsPicture> tiles = info.tiles) {
        const auto *source = qobject_cast<const VipsTileSource *>(session.source());
        if (!source)
            return SampleValue::pixelText(tiles->sampleAt(pixel), tiles->info().sampleType);
        bool failed = false;
        const QVector<double> values = source->heldValuesAt(pixel, &failed);
        if (failed)
            return tr("unreadable");
        if (values.isEmpty())
            return tr("reading…");
        return SampleValue::pixelText(values, tiles->info().sampleType);
    }
    const std::shared_ptr<const SamplePlane> samples = info.samples;
    if (samples && pixel.x() < samples->width && pixel.y() < samples->height) {
        QVector<double> values;
        for (int c = 0; c < samples->channels; ++c)
            values << samples->value(pixel.x(), pixel.y(), c);
        return SampleValue::pixelText(values, samples->type);
    }
    return DisplayPicture::pixelText(session.picture(), pixel);
}

void MainWindow::restPointerOn(QPoint pixel)
{
    m_pointer = view()->mapFromImage(QPointF(pixel) + QPointF(0.5, 0.5));
    m_pointerView = view();
    updatePointerStatus();
}

QPointF MainWindow::pointerPosition(const KLNImage *v)
{
    return QPointF(v->realPosX(), v->realPosY());
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_fitPending)
        return;
    m_fitPending = false;
    fitPicture();
}

// Drops are taken as copies: a drag source that honours a move would
// otherwise delete the file it dropped.
void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (localFiles(event->mimeData()).isEmpty() || !(event->possibleActions() & Qt::CopyAction))
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QStringList files = localFiles(event->mimeData());
    if (files.isEmpty() || !(event->possibleActions() & Qt::CopyAction))
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    openFiles(files);
}
