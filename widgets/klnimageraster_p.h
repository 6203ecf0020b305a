// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGERASTER_P_H
#define KLNIMAGERASTER_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the
// raster routes that build a frame: the same pixels as the plain QPainter
// calls that the widget's drawing rules name, reached faster where the
// target is a raster image in the state those calls assume.
//

#include "klnimagecompat_p.h"

#include <QImage>
#include <QPainter>
#include <QVarLengthArray>

class QColor;

namespace KLNImageRaster {

// The high-quality antialiasing hint where Qt has one (Qt 5's 0x08), no
// hint under Qt 6.
constexpr auto highQualityAntialiasing = KLNImageCompat::highQualityAntialiasing;

// QPainter::drawImage(target, picture, source, Qt::AutoColor), safe for
// indexed pictures whose colour table lacks some of their indices.
void drawPicture(QPainter &painter, const QRect &target, const QImage &picture,
                 const QRect &source);

// Whether QPixmap(w, h) is an RGB32 raster image here, so that a frame
// pixmap can be built as an image and become a pixmap without a copy.
bool pixmapsAreRgb32();

using GridLines = QVarLengthArray<int, 1024>;

// The positions of one line set along one axis, as drawGrid visits them.
GridLines gridLines(double origin, double gap, int zoomIn, int zoomOut, int length);

struct GridLineSet
{
    GridLines columns;
    GridLines rows;
    quint32 color; // premultiplied, as the raster engine fills with it
};

// Writes grid lines into the rows of an RGB32 frame as one-pixel drawLine
// calls, each set's columns then its rows, set after set, would blend them;
// the frame's rows come in ascending order, any of them may be left out.
class GridRows
{
public:
    // count line sets (at most two) over a frame width pixels wide; the
    // positions of each set ascend.
    GridRows(const GridLineSet *sets, int count, int width);

    bool isEmpty() const { return m_sets.isEmpty(); }
    // Whether a row line lies on frame row y; rows are asked in ascending order.
    bool hasRowLines(int y);
    // Writes the lines that cross row y into row, after hasRowLines(y).
    void write(quint32 *row, int y);
    // Writes the columns alone, as on every row without row lines.
    void writeColumns(quint32 *row);

private:
    void writeColumns(quint32 *row, int set);

    QVarLengthArray<GridLineSet, 2> m_sets;
    // Per set, the columns inside the frame that no later opaque column covers.
    QVarLengthArray<GridLines, 2> m_columns;
    QVarLengthArray<int, 2> m_nextRow;
    int m_width;
};

// A colour as the raster engine fills with it: premultiplied ARGB32.
quint32 fillColor(const QColor &color);

// Whether painter draws a one-pixel line as the pixels of fillRect.
bool drawsLinesAsRectangles(const QPainter &painter);

} // namespace KLNImageRaster

#endif // KLNIMAGERASTER_P_H
