// SPDX-License-Identifier: BSD-3-Clause
#ifndef VIEWERSETTINGS_H
#define VIEWERSETTINGS_H

#include "displaypicture.h"
#include "recentfiles.h"

#include <QObject>
#include <QRect>
#include <QString>

class PictureSession;
class QMainWindow;
class QTimer;

/*
 * What the viewer keeps between runs in the user's settings: the window's
 * place and size, the files opened lately and the folder of the last one,
 * and the levels mode chosen last. Nothing is read or written until
 * remember() is called; from then on each value is written as it changes
 * (the geometry a moment after it last changed, seen through an event
 * filter on the window), so that it is kept whatever way the viewer ends. What the settings hold is checked as it is
 * read: a value that cannot be used is left out with a warning on stderr.
 */
class ViewerSettings : public QObject
{
    Q_OBJECT

public:
    /// What a restored window may be at least: a smaller one comes from a
    /// damaged or hand-made entry.
    static constexpr QSize minimumRestoredSize{320, 200};

    /// Settings of window, which must outlive them.
    explicit ViewerSettings(QMainWindow *window);
    ~ViewerSettings() override;

    /// Where a window restored at restored goes on a screen whose available
    /// area is available: made to fit it, and moved in where it sticks out.
    /// Invalid where restored is too small to use (a damaged entry).
    static QRect fittedGeometry(const QRect &restored, const QRect &available);

    /// Whether remember() was called.
    bool isRemembering() const { return m_remembering; }
    /// Reads the recent files, the last folder and the window's geometry
    /// (made to fit its screen), and writes them back from now on; gives
    /// session the levels mode kept from an earlier run unless one was
    /// set before (levels by hand are never kept: they belong to the
    /// picture they were set on). Returns whether a window geometry was
    /// restored.
    bool remember(PictureSession *session);
    /// Keeps choice's mode for the next run (levels by hand and by depth
    /// leave what is kept as it is).
    void keepLevelsChoice(const DisplayPicture::LevelsChoice &choice);

    /// Files opened lately, the latest first.
    QStringList recentFiles() const { return m_recent.files(); }
    /// Puts path first among the recent files, its folder as the last one;
    /// written at once, so that a viewer that is killed keeps its list.
    void addRecentFile(const QString &path);
    /// The folder of the file opened last, for the file dialogs.
    QString lastFolder() const { return m_lastFolder; }

protected:
    /// The window moved or was resized: its geometry is written a moment
    /// after the last change; it closes: everything is written.
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    /// The recent files changed (remember(), addRecentFile()).
    void recentFilesChanged();

private:
    bool restoreGeometry();
    bool keptLevelsMode(DisplayPicture::LevelsMode *mode) const;

    QMainWindow *m_window;
    bool m_remembering = false;
    RecentFiles m_recent;
    QString m_lastFolder;
    QTimer *m_geometryTimer = nullptr;
};

#endif // VIEWERSETTINGS_H
