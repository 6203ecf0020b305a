#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "pictureloader.h"
#include "viewnavigator.h"

#include <QImage>
#include <QMainWindow>
#include <QPointF>
#include <QStringList>

#include <memory>

class KLNImage;
class QLabel;
class QWheelEvent;

namespace Ui {
class MainWindow;
}

/*
 * The viewer's main window: a KLNImage from the form, the menus and keys that
 * drive it, and a status bar that reads the picture under the pointer. Zoom
 * and origin are kept by a ViewNavigator and handed to the widget after each
 * change; the pointer arrives through the widget's signals, in image
 * coordinates.
 */
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(double maxMegapixels = PictureLoader::defaultMaxMegapixels,
                        QWidget *parent = nullptr);
    ~MainWindow() override;

    KLNImage *view() const;
    /// The file shown, empty while the demo picture is shown.
    QString currentFile() const { return m_currentFile; }
    ZoomRatio zoom() const { return m_navigator.ratio(); }
    QPoint origin() const { return m_navigator.origin(); }

    /// Reads path and shows it at the ratio that fits. On failure the shown
    /// picture stays and error says why; nothing is shown to the user.
    bool loadPicture(const QString &path, QString *error);
    /// Makes paths the list that Previous and Next go through and shows its
    /// first picture; a file that cannot be read is reported in a message box.
    void openFiles(const QStringList &paths);
    void showDemoPicture();
    /// Shows picture, fitted, under the name of file (empty for a generated one).
    void showPicture(const QImage &picture, const QString &file = QString());

    /// Zooms about the middle of the view.
    void setZoom(ZoomRatio ratio);
    /// Clamped to the pan range.
    void setOrigin(QPoint origin);
    void setGridShown(bool shown);
    /// The largest ladder ratio at which the whole picture fits, from 0, 0.
    void fitPicture();

protected:
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setupActions();
    void setupStatusBar();
    void connectView();

    void setOverlay(const QImage &overlay);
    void showFileAt(int index);
    void reportError(const QString &message);
    void reload();
    void openFromDialog();
    void openOverlayFromDialog();
    void showGridSettings();
    void showKeys();
    void showAbout();

    void pan(int dx, int dy);
    void setCentred(bool centred);
    void setOverlayShown(bool shown);
    void setOverlayCentred(bool centred);

    void onMousePressed(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    void onMouseMoved(Qt::MouseButtons buttons);
    void onMouseReleased(Qt::MouseButton button);
    void onWheel(QWheelEvent *event);

    /// Hands zoom and origin to the widget and schedules a repaint.
    void applyView();
    void updatePictureStatus();
    void updatePointerStatus();
    QPointF pointerPosition() const;

    std::unique_ptr<Ui::MainWindow> m_ui;
    ViewNavigator m_navigator;
    PictureLoader m_loader;
    QStringList m_files;
    int m_fileIndex = -1;
    QString m_currentFile;
    bool m_fitPending = false;
    bool m_dragging = false;
    QPoint m_grabbedPixel;
    bool m_pointerInside = false;
    int m_wheelAngle = 0;
    QLabel *m_positionLabel = nullptr;
    QLabel *m_pixelLabel = nullptr;
    QLabel *m_zoomLabel = nullptr;
    QLabel *m_sizeLabel = nullptr;
};

#endif // MAINWINDOW_H
