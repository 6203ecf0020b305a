// SPDX-License-Identifier: BSD-3-Clause
#ifndef LINKEDVIEWS_H
#define LINKEDVIEWS_H

#include <QSize>

class ViewNavigator;

/*
 * What two views side by side share while they compare two pictures: one
 * ViewNavigator, whose zoom and origin both views take, so that image pixel
 * (x, y) of each picture lies at the same place in its view, the pictures
 * aligned at their top-left corners. The two views are always of one size,
 * so one navigator's arithmetic serves a pointer over either.
 *
 * The navigator pans over the larger picture along each axis, so that all
 * of both can be reached. Frames are centred, where centring is asked for,
 * only while both pictures have one size: two frames of different sizes
 * centred each in its view would no longer be aligned.
 */
class LinkedViews
{
public:
    /// The size of the first view's picture.
    QSize firstSize() const { return m_first; }
    /// The size of the second view's picture; empty while not comparing.
    QSize secondSize() const { return m_second; }
    bool isComparing() const { return !m_second.isEmpty(); }
    /// Whether centring is asked for (the window's Centre Picture).
    bool isCentringAsked() const { return m_centringAsked; }

    void setFirstSize(QSize size);
    /// Starts comparing with a picture of size, or follows a new one.
    void setSecondSize(QSize size);
    /// Back to one view.
    void closeSecond();
    void setCentringAsked(bool centred);

    /// The size the navigator pans over: the first picture's alone, or the
    /// larger of the two along each axis while comparing.
    QSize pictureSize() const;
    /// Whether the views centre their frames (centerCoordinate).
    bool centresFrames() const;
    /// Hands pictureSize() and centresFrames() to navigator, which keeps
    /// zoom and origin as far as the new pan range allows.
    void applyTo(ViewNavigator &navigator) const;

private:
    QSize m_first;
    QSize m_second;
    bool m_centringAsked = true;
};

#endif // LINKEDVIEWS_H
