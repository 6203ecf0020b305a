// SPDX-License-Identifier: BSD-3-Clause
#ifndef VIEWNAVIGATOR_H
#define VIEWNAVIGATOR_H

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

/*
 * An integer zoom ratio in : out, the pair the widget's zoomIn and zoomOut
 * properties hold. Valid while both are at least 1.
 */
struct ZoomRatio
{
    int in = 1;
    int out = 1;

    bool isValid() const { return in >= 1 && out >= 1; }
    double value() const { return double(in) / double(out); }
    /// "8:1", the form --zoom takes and the status bar shows.
    QString toString() const;
    /// Reads "N:M" with N and M from 1 to maxTerm; an invalid ratio otherwise.
    static ZoomRatio fromString(const QString &text);

    static constexpr int maxTerm = 256;

    friend bool operator==(ZoomRatio a, ZoomRatio b) { return a.in == b.in && a.out == b.out; }
    friend bool operator!=(ZoomRatio a, ZoomRatio b) { return !(a == b); }
};

/*
 * ViewNavigator keeps the zoom ratio and the crop origin of one view and
 * knows the viewer's rules for changing them: zoom steps along a fixed
 * ladder, zooming about a point of the view, fitting the picture, and pans
 * that keep the view on the picture. It knows the widget's placement rules
 * too (through the frame placement the widget plans for hosts), so that it can say
 * which image point lies under a view position before a frame is drawn.
 *
 * Positions "in the view" are widget pixels of the image widget.
 */
class ViewNavigator
{
public:
    /// The ratios the zoom steps go through, from 1:64 to 64:1.
    static const QVector<ZoomRatio> &ladder();
    /// The ladder ratio steps places above (steps > 0) or below from ratio,
    /// which need not lie on the ladder; stops at the ladder's ends.
    static ZoomRatio ladderStep(ZoomRatio ratio, int steps);
    /// The largest ratio at which the whole picture fits the view: a ladder
    /// ratio where the picture fits at 1:1, else the largest 1:N that fits,
    /// on the ladder or not (1:40, 1:125, ...).
    static ZoomRatio fittingRatio(QSize picture, QSize view);
    /// The pixel an image position lies in: both coordinates rounded down.
    static QPoint pixelAt(QPointF imagePosition);

    QSize pictureSize() const { return m_picture; }
    QSize viewSize() const { return m_view; }
    ZoomRatio ratio() const { return m_ratio; }
    QPoint origin() const { return m_origin; }
    bool isCentred() const { return m_centred; }

    /// Each setter re-clamps the origin to the new pan range.
    void setPictureSize(QSize size);
    void setViewSize(QSize size);
    /// Whether the widget centres its frame in the view (centerCoordinate).
    void setCentred(bool centred);
    /// Keeps the origin where it is, as far as the pan range allows.
    void setRatio(ZoomRatio ratio);
    void setOrigin(QPoint origin);
    void panBy(QPoint imageDelta);

    /// Changes the ratio so that the image pixel under viewPosition stays
    /// under it, as far as the pan range allows.
    void zoomAbout(ZoomRatio ratio, QPointF viewPosition);
    void stepAbout(int steps, QPointF viewPosition);
    /// Zooms about the middle of the view.
    void zoomAboutCentre(ZoomRatio ratio);

    /// Largest origin of the pan range; the range starts at 0, 0. Along an
    /// axis on which the whole picture fits the view the range is just 0.
    QPoint maxOrigin() const;
    /// The part of the picture the widget shows for the current state, in
    /// image coordinates; empty when it draws no frame.
    QRect shownRect() const;
    /// Where in the view the widget draws its frame for the current state.
    QPointF frameOffset() const;
    /// The image position, with its fraction, under a view position.
    QPointF imagePosition(QPointF viewPosition) const;

private:
    QSize m_picture;
    QSize m_view;
    ZoomRatio m_ratio;
    QPoint m_origin;
    bool m_centred = true;
};

#endif // VIEWNAVIGATOR_H
