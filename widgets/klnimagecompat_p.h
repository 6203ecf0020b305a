// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGECOMPAT_P_H
#define KLNIMAGECOMPAT_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It names the few
// places where Qt 5 and Qt 6 differ for the library, so that the code that
// uses them reads the same under both.
//

#include <QMouseEvent>
#include <QPainter>
#include <QtGlobal>

namespace KLNImageCompat {

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// The event that QWidget::enterEvent() takes: QEnterEvent under Qt 6.
using EnterEvent = QEnterEvent;

// A mouse event's position in the receiving widget's coordinates.
inline QPointF widgetPosition(const QMouseEvent *event)
{
    return event->position();
}

// Qt 5's HighQualityAntialiasing was flag 0x08; Qt 6 has no such hint and
// gives the bit to VerticalSubpixelPositioning, a text layout hint that the
// widget does not ask for. Under Qt 6 this is no hint at all: setting it sets
// nothing, testing it finds nothing.
constexpr QPainter::RenderHint highQualityAntialiasing = QPainter::RenderHint(0);
#else
using EnterEvent = QEvent;

inline QPointF widgetPosition(const QMouseEvent *event)
{
    return event->localPos();
}

// QPainter::HighQualityAntialiasing, whose name Qt 5.15 deprecates but whose
// flag it still honours on the painters that know it.
constexpr QPainter::RenderHint highQualityAntialiasing = QPainter::RenderHint(0x08);
#endif

} // namespace KLNImageCompat

#endif // KLNIMAGECOMPAT_P_H
