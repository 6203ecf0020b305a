// SPDX-License-Identifier: BSD-3-Clause
#include "overviewmap.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

// Shows a small image of a whole picture with the visible part outlined, and turns left clicks and
// drags into picture points sent through centreRequested(). The setters store their values and
// schedule a repaint. Painting and pointer mapping share thumbnailRect(), so a click lands on what
// is drawn there. That rectangle follows the picture's size, not the thumbnail's, so a reduced or
// null image leaves the mapping unchanged.
OverviewMap::OverviewMap(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void OverviewMap::setThumbnail(const QImage &thumbnail, QSize pictureSize)
{
    m_thumbnail = thumbnail;
    m_pictureSize = pictureSize;
    update();
}

void OverviewMap::setShownRect(const QRect &shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    update();
}

QRect OverviewMap::thumbnailRect() const
{
    if (m_pictureSize.isEmpty())
        return QRect();
    // A picture of 1000 by 500 in a widget of 200 by 150 is fitted to 200 by 100 and centred at 0,
    // 25.
    const QSize fitted = m_pictureSize.scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                 fitted);
}

QPoint OverviewMap::pictureAt(QPoint position) const
{
    const QRect shown = thumbnailRect();
    if (shown.isEmpty())
        return QPoint();
    const double scale = double(m_pictureSize.width()) / double(shown.width());
    // Measured from the widget pixel's centre: at scale 5, offset 10 gives 10.5 * 5 = 52.5, so
    // pixel 52. A drag beyond the image is held at the picture's edge by the bounds below.
    const int x = int(std::floor((position.x() - shown.left() + 0.5) * scale));
    const int y = int(std::floor((position.y() - shown.top() + 0.5) * scale));
    return QPoint(qBound(0, x, m_pictureSize.width() - 1), qBound(0, y, m_pictureSize.height() - 1));
}

QSize OverviewMap::sizeHint() const
{
    return QSize(200, 150);
}

void OverviewMap::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QRect target = thumbnailRect();
    if (target.isEmpty())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_thumbnail);
    if (m_shown.isEmpty())
        return;
    const double scale = double(target.width()) / double(m_pictureSize.width());
    const QRectF outline(target.left() + m_shown.left() * scale,
                         target.top() + m_shown.top() * scale, m_shown.width() * scale,
                         m_shown.height() * scale);
    painter.setPen(QPen(QColor(255, 200, 0), 2));
    painter.drawRect(outline.adjusted(0, 0, -1, -1));
}

void OverviewMap::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || thumbnailRect().isEmpty()) {
        QWidget::mousePressEvent(event);
        return;
    }
    emit centreRequested(pictureAt(event->pos()));
    event->accept();
}

void OverviewMap::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || thumbnailRect().isEmpty()) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    emit centreRequested(pictureAt(event->pos()));
    event->accept();
}
