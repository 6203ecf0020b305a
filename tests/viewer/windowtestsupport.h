// SPDX-License-Identifier: BSD-3-Clause
#ifndef WINDOWTESTSUPPORT_H
#define WINDOWTESTSUPPORT_H

#include "mainwindow.h"

#include <QAction>
#include <QLabel>
#include <QList>
#include <QStatusBar>
#include <QString>
#include <QStringList>

// What the viewer's status bar shows: the texts of all its labels, joined
// by '|', so that tests can look for one field without knowing its place.
inline QString statusText(MainWindow &window)
{
    QStringList texts;
    const QList<QLabel *> labels = window.statusBar()->findChildren<QLabel *>();
    for (const QLabel *label : labels)
        texts << label->text();
    return texts.join(QLatin1Char('|'));
}

// The window's action whose text, without its & marks, is text; nullptr
// where there is none.
inline QAction *actionNamed(MainWindow &window, const QString &text)
{
    const QList<QAction *> actions = window.findChildren<QAction *>();
    for (QAction *action : actions) {
        if (action->text().remove(QLatin1Char('&')) == text)
            return action;
    }
    return nullptr;
}

#endif // WINDOWTESTSUPPORT_H
