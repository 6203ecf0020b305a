// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGERASTER_P_H
#define KLNIMAGERASTER_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the
// painter calls that the plain route and the grid share.
//

#include "klnimagecompat_p.h"

#include <QImage>
#include <QPainter>

namespace KLNImageRaster {

// The high-quality antialiasing hint where Qt has one (Qt 5's 0x08), no
// hint under Qt 6.
constexpr auto highQualityAntialiasing = KLNImageCompat::highQualityAntialiasing;

// QPainter::drawImage(target, picture, source, Qt::AutoColor), safe for
// indexed pictures whose colour table lacks some of their indices.
void drawPicture(QPainter &painter, const QRect &target, const QImage &picture,
                 const QRect &source);

} // namespace KLNImageRaster

#endif // KLNIMAGERASTER_P_H
