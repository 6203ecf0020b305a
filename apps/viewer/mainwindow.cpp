#include "mainwindow.h"

#include "colortext.h"
#include "demopicture.h"
#include "gridsettingsdialog.h"
#include "klnimage.h"
#include "ui_mainwindow.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>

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

} // namespace

MainWindow::MainWindow(double maxMegapixels, QWidget *parent)
    : QMainWindow(parent)
    , m_ui(new Ui::MainWindow)
    , m_loader(maxMegapixels)
{
    m_ui->setupUi(this);
    m_navigator.setCentred(view()->centerCoordinate());
    setupActions();
    setupStatusBar();
    connectView();
    setOverlay(DemoPicture::overlayMark());
    view()->overlayRect.moveTopLeft(demoOverlayAnchor);
    showDemoPicture();
}

MainWindow::~MainWindow() = default;

KLNImage *MainWindow::view() const
{
    return m_ui->view;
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
            [this] { showFileAt(m_fileIndex - 1); });
    connect(m_ui->actionNextPicture, &QAction::triggered, this,
            [this] { showFileAt(m_fileIndex + 1); });
    connect(m_ui->actionDemoPicture, &QAction::triggered, this, &MainWindow::showDemoPicture);
    connect(m_ui->actionQuit, &QAction::triggered, this, &QWidget::close);

    connect(m_ui->actionZoomIn, &QAction::triggered, this,
            [this] { setZoom(ViewNavigator::ladderStep(zoom(), 1)); });
    connect(m_ui->actionZoomOut, &QAction::triggered, this,
            [this] { setZoom(ViewNavigator::ladderStep(zoom(), -1)); });
    connect(m_ui->actionActualSize, &QAction::triggered, this,
            [this] { setZoom(ZoomRatio{1, 1}); });
    connect(m_ui->actionFit, &QAction::triggered, this, &MainWindow::fitPicture);
    connect(m_ui->actionPanLeft, &QAction::triggered, this, [this] { pan(-1, 0); });
    connect(m_ui->actionPanRight, &QAction::triggered, this, [this] { pan(1, 0); });
    connect(m_ui->actionPanUp, &QAction::triggered, this, [this] { pan(0, -1); });
    connect(m_ui->actionPanDown, &QAction::triggered, this, [this] { pan(0, 1); });
    connect(m_ui->actionCentrePicture, &QAction::toggled, this, &MainWindow::setCentred);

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
}

void MainWindow::setupStatusBar()
{
    m_positionLabel = new QLabel(this);
    m_pixelLabel = new QLabel(this);
    m_zoomLabel = new QLabel(this);
    m_sizeLabel = new QLabel(this);
    for (QLabel *label : {m_positionLabel, m_pixelLabel, m_zoomLabel, m_sizeLabel})
        label->setContentsMargins(6, 0, 6, 0);
    statusBar()->addWidget(m_positionLabel);
    statusBar()->addWidget(m_pixelLabel);
    statusBar()->addPermanentWidget(m_zoomLabel);
    statusBar()->addPermanentWidget(m_sizeLabel);
}

void MainWindow::connectView()
{
    KLNImage *v = view();
    connect(v, &KLNImage::mousePressed, this,
            [this](Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
                onMousePressed(buttons, modifiers);
            });
    connect(v, &KLNImage::mouseMoved, this,
            [this](Qt::MouseButtons buttons) { onMouseMoved(buttons); });
    connect(v, &KLNImage::mouseReleased, this,
            [this](Qt::MouseButton button) { onMouseReleased(button); });
    connect(v, &KLNImage::wheeled, this, &MainWindow::onWheel);
    connect(v, &KLNImage::leaved, this, [this] {
        m_pointerInside = false;
        updatePointerStatus();
    });
    connect(v, &KLNImage::resized, this, [this] {
        m_navigator.setViewSize(view()->size());
        applyView();
    });
}

bool MainWindow::loadPicture(const QString &path, QString *error)
{
    const QImage picture = m_loader.load(path);
    if (picture.isNull()) {
        if (error)
            *error = m_loader.errorString();
        return false;
    }
    showPicture(picture, path);
    return true;
}

void MainWindow::openFiles(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    m_files = paths;
    showFileAt(0);
}

void MainWindow::showFileAt(int index)
{
    if (m_files.isEmpty())
        return;
    m_fileIndex = (index % m_files.size() + m_files.size()) % m_files.size();
    QString error;
    if (!loadPicture(m_files.at(m_fileIndex), &error))
        reportError(error);
}

void MainWindow::showDemoPicture()
{
    showPicture(DemoPicture::testCard(), QString());
}

void MainWindow::showPicture(const QImage &picture, const QString &file)
{
    // The widget owns the picture its pointer holds; the old one goes here.
    delete view()->image;
    view()->image = new QImage(picture);
    m_currentFile = file;
    m_navigator.setPictureSize(picture.size());
    setWindowTitle(tr("%1 – KLNImage Viewer")
                       .arg(file.isEmpty() ? tr("Test card") : QFileInfo(file).fileName()));
    m_ui->actionPreviousPicture->setEnabled(m_files.size() > 1);
    m_ui->actionNextPicture->setEnabled(m_files.size() > 1);
    // A window not shown yet has no view size to fit to: the fit waits for
    // the window to be shown.
    if (view()->isVisible())
        fitPicture();
    else
        m_fitPending = true;
    updatePictureStatus();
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
    QMessageBox::warning(this, tr("Cannot Open Picture"), message);
}

void MainWindow::reload()
{
    // A reload keeps the view where it is, as far as the new size allows.
    const ZoomRatio ratio = zoom();
    const QPoint keptOrigin = origin();
    if (m_currentFile.isEmpty()) {
        showDemoPicture();
    } else {
        QString error;
        if (!loadPicture(m_currentFile, &error)) {
            reportError(error);
            return;
        }
    }
    m_navigator.setRatio(ratio);
    setOrigin(keptOrigin);
}

void MainWindow::openFromDialog()
{
    const QString folder =
        m_currentFile.isEmpty() ? QString() : QFileInfo(m_currentFile).absolutePath();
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
    setGridShown(true);
}

void MainWindow::showKeys()
{
    QMessageBox::information(
        this, tr("Keys and Mouse"),
        tr("<table cellspacing='4'>"
           "<tr><td><b>Wheel</b></td><td>zoom about the pointer</td></tr>"
           "<tr><td><b>+ / -</b></td><td>zoom in / out along the ladder 1:8 … 64:1</td></tr>"
           "<tr><td><b>0</b></td><td>actual size (1:1)</td></tr>"
           "<tr><td><b>F</b></td><td>largest ratio at which the picture fits</td></tr>"
           "<tr><td><b>Drag, arrows</b></td><td>pan (Shift+arrow: one image pixel)</td></tr>"
           "<tr><td><b>G</b></td><td>grid on / off (Ctrl+G: grid settings)</td></tr>"
           "<tr><td><b>C</b></td><td>centre the picture in the view</td></tr>"
           "<tr><td><b>O</b></td><td>overlay on / off</td></tr>"
           "<tr><td><b>Shift+click</b></td><td>anchor the overlay at the pixel clicked</td></tr>"
           "<tr><td><b>A</b></td><td>centre the overlay on its anchor</td></tr>"
           "<tr><td><b>Ctrl+O, F5</b></td><td>open, reload; PgUp / PgDown: previous / "
           "next picture; or drop files on the window</td></tr>"
           "</table>"));
}

void MainWindow::showAbout()
{
    QMessageBox::about(this, tr("About KLNImage Viewer"),
                       tr("<b>klnimage-view</b> %1<br>The demo viewer of the KLNImage widget "
                          "library: pixel-exact zoom, grid, overlay and pointer mapping.")
                           .arg(QCoreApplication::applicationVersion()));
}

void MainWindow::setZoom(ZoomRatio ratio)
{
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
    m_navigator.setRatio(ViewNavigator::fittingRatio(m_navigator.pictureSize(), view()->size()));
    m_navigator.setOrigin(QPoint(0, 0));
    applyView();
}

void MainWindow::setGridShown(bool shown)
{
    view()->setGrid(shown);
    m_ui->actionShowGrid->setChecked(shown);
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
    // The widget's centring setter only stores: the repaint is asked for here.
    view()->setCenterCoordinate(centred);
    m_navigator.setCentred(centred);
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

void MainWindow::onMousePressed(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    if (!(buttons & Qt::LeftButton))
        return;
    if (modifiers & Qt::ShiftModifier) {
        const QPoint anchor = ViewNavigator::pixelAt(pointerPosition());
        view()->overlayRect.moveTopLeft(anchor);
        setOverlayShown(true);
        statusBar()->showMessage(
            tr("Overlay anchored at x %1, y %2").arg(anchor.x()).arg(anchor.y()), 3000);
        return;
    }
    m_dragging = true;
    m_grabbedPixel = ViewNavigator::pixelAt(pointerPosition());
    view()->setCursor(Qt::ClosedHandCursor);
}

void MainWindow::onMouseMoved(Qt::MouseButtons buttons)
{
    m_pointerInside = true;
    if (m_dragging && (buttons & Qt::LeftButton)) {
        // The grabbed pixel follows the pointer: the origin moves by whole
        // pixels, as many as lie between it and the pixel now under the pointer.
        const QPoint step = m_grabbedPixel - ViewNavigator::pixelAt(pointerPosition());
        if (!step.isNull()) {
            m_navigator.panBy(step);
            applyView();
        }
    }
    updatePointerStatus();
}

void MainWindow::onMouseReleased(Qt::MouseButton button)
{
    if (button != Qt::LeftButton || !m_dragging)
        return;
    m_dragging = false;
    view()->unsetCursor();
}

void MainWindow::onWheel(QWheelEvent *event)
{
    // Wheels with finer steps than a notch add up to one before zooming.
    m_wheelAngle += event->angleDelta().y();
    const int steps = m_wheelAngle / wheelNotch;
    m_wheelAngle -= steps * wheelNotch;
    if (steps != 0) {
        m_navigator.stepAbout(steps, event->position());
        applyView();
    }
    event->accept();
}

void MainWindow::applyView()
{
    KLNImage *v = view();
    const ZoomRatio ratio = m_navigator.ratio();
    v->setZoomIn(ratio.in);
    v->setZoomOut(ratio.out);
    v->originX = m_navigator.origin().x();
    v->originY = m_navigator.origin().y();
    v->update();
    m_zoomLabel->setText(tr("Zoom %1").arg(ratio.toString()));
}

void MainWindow::updatePictureStatus()
{
    const QSize size = m_navigator.pictureSize();
    m_sizeLabel->setText(tr("%1 × %2 px").arg(size.width()).arg(size.height()));
    updatePointerStatus();
}

void MainWindow::updatePointerStatus()
{
    if (!m_pointerInside) {
        m_positionLabel->clear();
        m_pixelLabel->clear();
        return;
    }
    const QPoint pixel = ViewNavigator::pixelAt(pointerPosition());
    const QImage *picture = view()->image;
    if (!picture || !m_navigator.shownRect().contains(pixel)) {
        m_positionLabel->setText(
            tr("x %1, y %2 (outside the picture)").arg(pixel.x()).arg(pixel.y()));
        m_pixelLabel->clear();
        return;
    }
    const QRgb value = picture->pixel(pixel);
    m_positionLabel->setText(tr("x %1, y %2").arg(pixel.x()).arg(pixel.y()));
    m_pixelLabel->setText(tr("RGBA %1, %2, %3, %4  %5")
                              .arg(qRed(value))
                              .arg(qGreen(value))
                              .arg(qBlue(value))
                              .arg(qAlpha(value))
                              .arg(rgbaHex(value)));
}

QPointF MainWindow::pointerPosition() const
{
    return QPointF(view()->realPosX(), view()->realPosY());
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_fitPending)
        return;
    m_fitPending = false;
    m_navigator.setViewSize(view()->size());
    fitPicture();
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (!localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QStringList files = localFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    openFiles(files);
}
