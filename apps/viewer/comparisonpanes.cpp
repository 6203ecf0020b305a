// SPDX-License-Identifier: BSD-3-Clause
#include "comparisonpanes.h"

#include <QResizeEvent>

#include <algorithm>

// Takes both views in as children and leaves their geometry to place(), which runs after each
// change of view or size and does nothing until there is a first view; the size hints follow that
// first view.
ComparisonPanes::ComparisonPanes(QWidget *parent)
    : QWidget(parent)
{
}

void ComparisonPanes::setFirst(QWidget *view)
{
    adopt(view);
    m_first = view;
    place();
}

void ComparisonPanes::setSecond(QWidget *view)
{
    adopt(view);
    m_second = view;
    place();
}

void ComparisonPanes::adopt(QWidget *view)
{
    if (!view)
        return;
    view->setParent(this);
    view->show();
}

QSize ComparisonPanes::sizeHint() const
{
    return m_first ? m_first->sizeHint() : QWidget::sizeHint();
}

QSize ComparisonPanes::minimumSizeHint() const
{
    return m_first ? m_first->minimumSizeHint() : QWidget::minimumSizeHint();
}

void ComparisonPanes::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void ComparisonPanes::place()
{
    if (!m_first)
        return;
    if (!m_second) {
        m_first->setGeometry(rect());
        return;
    }
    // At width 801 each view gets (801 - 4) / 2 = 398, the second starts at 403 and the gap is 5.
    const int paneWidth = std::max(0, (width() - gap) / 2);
    m_first->setGeometry(0, 0, paneWidth, height());
    m_second->setGeometry(width() - paneWidth, 0, paneWidth, height());
}
