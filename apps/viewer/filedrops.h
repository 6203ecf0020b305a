// SPDX-License-Identifier: BSD-3-Clause
#ifndef FILEDROPS_H
#define FILEDROPS_H

#include <QObject>
#include <QStringList>

class QWidget;

/*
 * Takes local files dropped on a widget (which must accept drops), through
 * an event filter. Drops are taken as copies only: a drag source that
 * honours a move would otherwise delete the file it dropped.
 */
class FileDrops : public QObject
{
    Q_OBJECT

public:
    /// Watches target, whose child the object becomes.
    explicit FileDrops(QWidget *target);

Q_SIGNALS:
    /// Local files were dropped, in the order the drag gave them.
    void dropped(const QStringList &files);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

#endif // FILEDROPS_H
