// SPDX-License-Identifier: BSD-3-Clause
#include "klnimageraster_p.h"

#include "klnimagegeometry_p.h"

#include <QVector>

namespace Geometry = KLNImageGeometry;

namespace KLNImageRaster {

// Draws source of picture onto target, of the same size. Qt's raster engine
// looks an indexed pixel's colour up without a bound check, so an index past
// the end of a short colour table reads past the end of it (Qt leaves the
// result undefined; an empty table crashes). For such a picture the visible
// part is copied and its table filled up with transparent entries: those
// pixels leave the white crop underneath, all others draw as they would.
void drawPicture(QPainter &painter, const QRect &target, const QImage &picture,
                 const QRect &source)
{
    int tableLength = 0;
    switch (picture.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        tableLength = 2;
        break;
    case QImage::Format_Indexed8:
        tableLength = 256;
        break;
    default:
        break;
    }
    if (picture.colorCount() >= tableLength) {
        painter.drawImage(target, picture, source, Qt::AutoColor);
        return;
    }
    const QRect part = Geometry::intersected(source, picture.rect());
    if (part.isEmpty())
        return;
    QImage copy = picture.copy(part);
    // setColorTable, unlike setColorCount, tells the copy it has transparent colours.
    QVector<QRgb> table = copy.colorTable();
    table.resize(tableLength);
    copy.setColorTable(table);
    // part lies within source, so these offsets stay inside target.
    painter.drawImage(QRect(target.x() + (part.x() - source.x()),
                            target.y() + (part.y() - source.y()), part.width(), part.height()),
                      copy, copy.rect(), Qt::AutoColor);
}

} // namespace KLNImageRaster
