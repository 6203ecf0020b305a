// SPDX-License-Identifier: BSD-3-Clause
#ifndef OVERVIEWMAP_H
#define OVERVIEWMAP_H

#include <QImage>
#include <QRect>
#include <QWidget>

/*
 * A small picture of the whole picture with the part the view shows
 * outlined. Pressing or dragging on it moves the view there: it asks for
 * the view's rectangle to be centred on the picture point under the mouse.
 */
class OverviewMap : public QWidget
{
    Q_OBJECT

public:
    explicit OverviewMap(QWidget *parent = nullptr);

    /// The whole picture, reduced (at most a few hundred pixels a side).
    void setThumbnail(const QImage &thumbnail, QSize pictureSize);
    /// The part of the picture the view shows, in image pixels.
    void setShownRect(const QRect &shown);
    QRect shownRect() const { return m_shown; }

    /// Where the thumbnail is drawn in this widget.
    QRect thumbnailRect() const;
    /// The picture point under a point of this widget.
    QPoint pictureAt(QPoint position) const;

    QSize sizeHint() const override;

Q_SIGNALS:
    /// The view is to centre on this picture point.
    void centreRequested(QPoint picturePoint);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QImage m_thumbnail;
    QSize m_pictureSize;
    QRect m_shown;
};

#endif // OVERVIEWMAP_H
