// SPDX-License-Identifier: BSD-3-Clause
#include "pictureinfodock.h"

#include <QAction>
#include <QLabel>

// Wraps a single label in a dock; the label itself stores the text, so text() returns whatever
// setText() last put there.
PictureInfoDock::PictureInfoDock(QWidget *parent)
    : QDockWidget(tr("Picture Info"), parent)
    , m_label(new QLabel(this))
{
    // QMainWindow::saveState() and restoreState() match docks by object name, so renaming it
    // orphans any saved placement.
    setObjectName(QStringLiteral("infoDock"));
    m_label->setContentsMargins(8, 8, 8, 8);
    m_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_label->setWordWrap(true);
    setWidget(m_label);
    hide();
    toggleViewAction()->setShortcut(QKeySequence(Qt::Key_I));
}

QString PictureInfoDock::text() const
{
    return m_label->text();
}

void PictureInfoDock::setText(const QString &text)
{
    m_label->setText(text);
}
