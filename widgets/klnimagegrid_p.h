// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEGRID_P_H
#define KLNIMAGEGRID_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the grid
// of a frame: which line sets the view draws, where their lines lie, and the
// two ways of drawing them, with a painter (drawGrid) and into the rows of
// an RGB32 frame as the pass writes them.
//

#include <QColor>
#include <QVarLengthArray>

class KLImage;
class QPainter;

namespace KLNImageGrid {

// The line sets that drawGrid draws with a view's settings, in its order,
// and the pen that it leaves on the painter: none while the grid is too
// dense to draw, the grid lines, then the mark lines while gridMark > 0.
struct Plan
{
    int count = 0;
    double gapX[2] = {0.0, 0.0};
    double gapY[2] = {0.0, 0.0};
    QColor colour[2];
    QColor pen;
};

Plan planFor(const KLImage &view);

// drawGrid: the plan's lines for the crop origin (cropX, cropY) drawn with
// painter into a frame of fw x fh pixels, and the plan's pen left on it.
void draw(QPainter &painter, const KLImage &view, double cropX, double cropY, int fw, int fh);

using Lines = QVarLengthArray<int, 1024>;

struct LineSet
{
    Lines columns;
    Lines rows;
    quint32 color; // premultiplied, as the raster engine fills with it
};

// The plan's line sets for a frame of fw x fh pixels whose pixel (0, 0)
// shows the image point (originX, originY); returns how many there are.
int lineSets(const Plan &plan, int originX, int originY, int zoomIn, int zoomOut, int fw,
             int fh, LineSet (&sets)[2]);

// Writes grid lines into the rows of an RGB32 frame as one-pixel drawLine
// calls, each set's columns then its rows, set after set, would blend them;
// the frame's rows come in ascending order, any of them may be left out.
class Rows
{
public:
    // count line sets (at most two) over a frame width pixels wide; the
    // positions of each set ascend.
    Rows(const LineSet *sets, int count, int width);

    bool isEmpty() const { return m_sets.isEmpty(); }
    // Whether a row line lies on frame row y; rows are asked in ascending order.
    bool hasRowLines(int y);
    // Writes the lines that cross row y into row, after hasRowLines(y).
    void write(quint32 *row, int y);
    // Writes the columns alone, as on every row without row lines.
    void writeColumns(quint32 *row);

private:
    void writeColumns(quint32 *row, int set);

    QVarLengthArray<LineSet, 2> m_sets;
    // Per set, the columns inside the frame that no later opaque column covers.
    QVarLengthArray<Lines, 2> m_columns;
    QVarLengthArray<int, 2> m_nextRow;
    int m_width;
};

} // namespace KLNImageGrid

#endif // KLNIMAGEGRID_P_H
