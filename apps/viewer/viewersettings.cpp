// SPDX-License-Identifier: BSD-3-Clause
#include "viewersettings.h"

#include "picturesession.h"

#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>
#include <QTimer>

namespace {

// These names are what stored settings are found by: after renaming one, the value kept under the
// old name is no longer read.
const QString geometryKey = QStringLiteral("window/geometry");
const QString recentKey = QStringLiteral("recentFiles");
const QString folderKey = QStringLiteral("lastFolder");
const QString modeKey = QStringLiteral("levels/mode");
// Nothing is stored under this name here; keepLevelsChoice() only removes it.
const QString manualKey = QStringLiteral("levels/manual");

void warnAboutSetting(const QString &key, const QString &why)
{
    qWarning("klnimage-view: ignoring the setting %s: %s", qPrintable(key), qPrintable(why));
}

} // namespace

ViewerSettings::ViewerSettings(QMainWindow *window)
    : QObject(window)
    , m_window(window)
{
    // The filter is in place from the start, but eventFilter() only passes events on until
    // remember() has been called.
    window->installEventFilter(this);
}

ViewerSettings::~ViewerSettings() = default;

// Takes size first, then position. On an available area of 1920 × 1040 at 0, 0, a window of 2000 ×
// 900 at 1500, 100 becomes 1920 × 900 and moves to 0, 100.
QRect ViewerSettings::fittedGeometry(const QRect &restored, const QRect &available)
{
    // One side too short is enough: 300 × 900 is refused as well.
    if (restored.width() < minimumRestoredSize.width()
        || restored.height() < minimumRestoredSize.height())
        return QRect();
    // Without a known screen there is nothing to fit to, and only the minimum size has been
    // checked.
    if (!available.isValid())
        return restored;
    // The size must be cut before the moves: only a window no larger than the area leaves qBound()
    // a lower limit that is not above its upper one.
    QRect fitted(restored.topLeft(), restored.size().boundedTo(available.size()));
    // Moved in where it sticks out, so that all of it is on the screen.
    fitted.moveLeft(qBound(available.left(), fitted.left(), available.right() - fitted.width() + 1));
    // QRect's bottom() is top + height - 1, hence the + 1: with an area of 1040 rows from 0, a
    // window 900 high may start at 140 at most.
    fitted.moveTop(qBound(available.top(), fitted.top(), available.bottom() - fitted.height() + 1));
    return fitted;
}

bool ViewerSettings::remember(PictureSession *session)
{
    // Set before anything is read, because keptLevelsMode() gives nothing while it is false. From
    // here on eventFilter() uses the timer, so that must exist before the window's geometry is
    // touched.
    m_remembering = true;
    // A second call keeps the existing timer instead of connecting another.
    if (!m_geometryTimer) {
        m_geometryTimer = new QTimer(this);
        m_geometryTimer->setSingleShot(true);
        m_geometryTimer->setInterval(500);
        connect(m_geometryTimer, &QTimer::timeout, this,
                [this] { QSettings().setValue(geometryKey, m_window->saveGeometry()); });
    }
    QSettings settings;
    if (!m_recent.restore(settings.value(recentKey)))
        warnAboutSetting(recentKey, tr("it is no list of file names"));
    const QVariant folder = settings.value(folderKey);
    // A folder that was never stored gives an invalid variant and is passed over without a
    // warning.
    if (folder.userType() == QMetaType::QString)
        m_lastFolder = folder.toString();
    else if (folder.isValid())
        warnAboutSetting(folderKey, tr("it is no folder name"));
    emit recentFilesChanged();
    DisplayPicture::LevelsMode mode;
    // ByDepth counts as no choice made yet, so any other mode already set wins over the kept one.
    // The mode variable is filled only if keptLevelsMode() returns true.
    if (session->levelsChoice().mode == DisplayPicture::LevelsMode::ByDepth
        && keptLevelsMode(&mode))
        session->setLevelsChoice({mode});
    return restoreGeometry();
}

bool ViewerSettings::restoreGeometry()
{
    const QVariant geometry = QSettings().value(geometryKey);
    if (!geometry.isValid())
        return false;
    // Kept to undo a restore that fails or gives a window too small to use.
    const QRect before = m_window->geometry();
    if (geometry.userType() != QMetaType::QByteArray
        || !m_window->restoreGeometry(geometry.toByteArray())) {
        warnAboutSetting(geometryKey, tr("it is no saved window geometry"));
        m_window->setGeometry(before);
        return false;
    }
    // A maximized or full-screen window takes its size from the screen, so it needs no fitting.
    if (m_window->isMaximized() || m_window->isFullScreen())
        return true;
    // Kept to the screen it lands on: a window larger than every screen
    // would take a backing store of gigabytes.
    const QRect restored = m_window->geometry();
    // The window's centre decides which screen it belongs to. If the centre lies on none, as after
    // a monitor was unplugged, the primary screen is used.
    QScreen *target = QGuiApplication::screenAt(restored.center());
    if (!target)
        target = QGuiApplication::primaryScreen();
    const QRect fitted = fittedGeometry(restored, target ? target->availableGeometry() : QRect());
    if (!fitted.isValid()) {
        warnAboutSetting(geometryKey, tr("a window of %1 × %2 is too small to use")
                                          .arg(restored.width())
                                          .arg(restored.height()));
        m_window->setGeometry(before);
        return false;
    }
    m_window->setGeometry(fitted);
    return true;
}

bool ViewerSettings::keptLevelsMode(DisplayPicture::LevelsMode *mode) const
{
    if (!m_remembering)
        return false;
    const QVariant modeSetting = QSettings().value(modeKey);
    if (!modeSetting.isValid())
        return false;
    DisplayPicture::LevelsMode kept;
    // The stored text is parsed into a local variable, so the caller's mode stays untouched on
    // each path that returns false.
    if (!DisplayPicture::parseLevelsMode(modeSetting.toString(), &kept)) {
        warnAboutSetting(modeKey, tr("it is no levels mode (none, auto or manual)"));
        return false;
    }
    // Levels by hand, which earlier versions kept, are not imposed on the
    // pictures of a later run.
    if (kept == DisplayPicture::LevelsMode::Manual)
        return false;
    *mode = kept;
    return true;
}

void ViewerSettings::keepLevelsChoice(const DisplayPicture::LevelsChoice &choice)
{
    // The mode is kept between runs; levels by hand belong to the picture
    // they were set on, and are not.
    if (!m_remembering || choice.mode == DisplayPicture::LevelsMode::ByDepth
        || choice.mode == DisplayPicture::LevelsMode::Manual)
        return;
    QSettings settings;
    // Stored by name, which keptLevelsMode() parses back in the next run.
    settings.setValue(modeKey, DisplayPicture::levelsModeName(choice.mode));
    settings.remove(manualKey);
}

void ViewerSettings::addRecentFile(const QString &path)
{
    m_recent.add(path);
    // The absolute path makes the folder independent of the directory the viewer was started in.
    // List and folder are updated even when nothing is being remembered, so they serve the current
    // run too.
    m_lastFolder = QFileInfo(path).absolutePath();
    if (m_remembering) {
        QSettings settings;
        settings.setValue(recentKey, m_recent.toSetting());
        settings.setValue(folderKey, m_lastFolder);
    }
    emit recentFilesChanged();
}

bool ViewerSettings::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_remembering || watched != m_window)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        // Each move or resize starts the 500 ms again, so dragging the window leads to one write
        // after it has come to rest.
        m_geometryTimer->start();
    } else if (event->type() == QEvent::Close) {
        // Written at once, since the program may end before a running timer fires.
        QSettings settings;
        settings.setValue(geometryKey, m_window->saveGeometry());
        settings.setValue(recentKey, m_recent.toSetting());
        settings.setValue(folderKey, m_lastFolder);
    }
    // The event is passed on, so that watching the window does not keep it from handling its own
    // moves and closing.
    return QObject::eventFilter(watched, event);
}
