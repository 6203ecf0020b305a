// SPDX-License-Identifier: BSD-3-Clause
#include "filedrops.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {

// Filters a widget's drag enter and drop events for local files. Both events pass the same test,
// so a drag is accepted on entering just where its drop would be, and only the drop emits the
// signal.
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

FileDrops::FileDrops(QWidget *target)
    : QObject(target)
{
    target->installEventFilter(this);
}

bool FileDrops::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    // A drag enter is a drop event too.
    auto *drop = static_cast<QDropEvent *>(event);
    const QStringList files = localFiles(drop->mimeData());
    if (files.isEmpty() || !(drop->possibleActions() & Qt::CopyAction))
        return QObject::eventFilter(watched, event);
    // Set before accepting, since the action proposed may be a move.
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop)
        emit dropped(files);
    // Stops the event here, so the widget's own handler does not run.
    return true;
}
