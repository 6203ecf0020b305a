// SPDX-License-Identifier: BSD-3-Clause
#ifndef WINDOWTESTSUPPORT_H
#define WINDOWTESTSUPPORT_H

#include "mainwindow.h"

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

#endif // WINDOWTESTSUPPORT_H
