// SPDX-License-Identifier: BSD-3-Clause
#include "linkedviews.h"

#include "viewnavigator.h"

// Keeps the sizes of two pictures and the wish for centring, and derives from them what the shared
// navigator needs. The setters only store: a change reaches the navigator with the next applyTo().
void LinkedViews::setFirstSize(QSize size)
{
    m_first = size;
}

void LinkedViews::setSecondSize(QSize size)
{
    m_second = size;
}

void LinkedViews::closeSecond()
{
    m_second = QSize();
}

void LinkedViews::setCentringAsked(bool centred)
{
    m_centringAsked = centred;
}

QSize LinkedViews::pictureSize() const
{
    return isComparing() ? m_first.expandedTo(m_second) : m_first;
}

bool LinkedViews::centresFrames() const
{
    return m_centringAsked && (!isComparing() || m_first == m_second);
}

void LinkedViews::applyTo(ViewNavigator &navigator) const
{
    navigator.setCentred(centresFrames());
    navigator.setPictureSize(pictureSize());
}
