// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagegrid_p.h"

#include "klimage.h"
#include "klnimagegeometry_p.h"
#include "klnimageraster_p.h"
#include "klnimagesimd_p.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <limits>

namespace Geometry = KLNImageGeometry;
namespace Kernels = KLNImageSimd::Kernels;

namespace KLNImageGrid {

Plan planFor(const KLImage &view)
{
    Plan plan;
    plan.pen = view.gridColor();
    // A host may call drawGrid while the widget holds a zoom value below 1;
    // such a ratio maps no image position to the frame, so there is no grid.
    if (!Geometry::isValidZoom(view.zoomIn(), view.zoomOut()))
        return plan;
    const double spacingX = Geometry::gridSpacing(view.gridGapX(), view.zoomIn(), view.zoomOut());
    const double spacingY = Geometry::gridSpacing(view.gridGapY(), view.zoomIn(), view.zoomOut());
    if (!Geometry::isGridVisible(spacingX, spacingY))
        return plan;
    plan.count = 1;
    plan.gapX[0] = view.gridGapX();
    plan.gapY[0] = view.gridGapY();
    plan.colour[0] = view.gridColor();
    if (view.gridMark() <= 0)
        return plan;
    // Mark lines lie on every gridMark-th grid line. Their spacing is at
    // least the grid's, so it needs no second test.
    plan.count = 2;
    plan.gapX[1] = view.gridMark() * view.gridGapX();
    plan.gapY[1] = view.gridMark() * view.gridGapY();
    plan.colour[1] = view.gridMarkColor();
    plan.pen = view.gridMarkColor();
    return plan;
}

namespace {

// The frame positions, per axis, at which a grid line can reach the
// painter's device. Only devices with a fixed pixel size bound them, and only
// through a transform that keeps the axes apart; a QPicture, a printer or a
// device of a host's own records every line, as does a rotated painter.
struct ReachableLines
{
    Geometry::LineRange columns;
    Geometry::LineRange rows;
};

ReachableLines reachableLines(const QPainter &painter, int fw, int fh)
{
    ReachableLines lines{{0.0, double(fw)}, {0.0, double(fh)}};
    const QPaintDevice *device = painter.device();
    if (!device)
        return ReachableLines();
    switch (device->devType()) {
    case QInternal::Widget:
    case QInternal::Pixmap:
    case QInternal::Image:
    case QInternal::OpenGL:
    case QInternal::FramebufferObject:
        break;
    default:
        return lines;
    }
    const QTransform transform = painter.combinedTransform();
    if (transform.type() > QTransform::TxScale)
        return lines;
    lines.columns =
        Geometry::visibleLineRange(fw, device->width(), transform.m11(), transform.dx());
    lines.rows =
        Geometry::visibleLineRange(fh, device->height(), transform.m22(), transform.dy());
    return lines;
}

// Whether painter draws a line of a solid one-pixel pen as exactly the pixels
// of the one-pixel-wide rectangle from its first to its last point, filled
// with QPainter::fillRect: Qt's raster engine does so in source-over
// composition without antialiasing and without a transform (in source
// composition, for one, a fill replaces what a line blends). QPicture,
// printers, SVG, OpenGL, other composition modes and transformed or
// antialiased painters get the lines themselves.
bool drawsLinesAsRectangles(const QPainter &painter)
{
    const QPaintEngine *engine = painter.paintEngine();
    return engine && engine->type() == QPaintEngine::Raster
        && painter.compositionMode() == QPainter::CompositionMode_SourceOver
        && !painter.testRenderHint(QPainter::Antialiasing)
        && !painter.testRenderHint(KLNImageRaster::highQualityAntialiasing)
        && painter.combinedTransform().type() == QTransform::TxNone;
}

// A colour as the raster engine fills with it: premultiplied ARGB32.
quint32 fillColor(const QColor &color)
{
    return qPremultiply(QPen(color).color().rgba64()).toArgb32();
}

Lines linesAlong(double origin, double gap, int zoomIn, int zoomOut, int length)
{
    Lines lines;
    Geometry::forEachGridLine(Geometry::firstGridLine(origin, gap, zoomIn, zoomOut),
                              Geometry::gridSpacing(gap, zoomIn, zoomOut), length,
                              [&](int position) { lines.append(position); });
    return lines;
}

} // namespace

void draw(QPainter &painter, const KLImage &view, double cropX, double cropY, int fw, int fh)
{
    painter.setPen(view.gridColor());
    const Plan plan = planFor(view);
    const int zoomIn = view.zoomIn();
    const int zoomOut = view.zoomOut();

    // A one-pixel line costs Qt's line rasteriser far more than filling the
    // same pixels as a rectangle; where both give the same pixels, the grid
    // is filled. The rectangles include the end points, as the lines do.
    const bool asRectangles = drawsLinesAsRectangles(painter) && fw >= 0 && fh >= 0
        && fw < std::numeric_limits<int>::max() && fh < std::numeric_limits<int>::max();
    // However wide the frame claims to be, only lines that can reach the
    // device are visited.
    const ReachableLines reach = reachableLines(painter, fw, fh);
    const auto drawLineSet = [&](double gapX, double gapY) {
        const QColor color = painter.pen().color();
        Geometry::forEachGridLine(Geometry::firstGridLine(cropX, gapX, zoomIn, zoomOut),
                                  Geometry::gridSpacing(gapX, zoomIn, zoomOut), reach.columns,
                                  [&](int x) {
                                      if (asRectangles)
                                          painter.fillRect(x, 0, 1, fh + 1, color);
                                      else
                                          painter.drawLine(x, 0, x, fh);
                                  });
        Geometry::forEachGridLine(Geometry::firstGridLine(cropY, gapY, zoomIn, zoomOut),
                                  Geometry::gridSpacing(gapY, zoomIn, zoomOut), reach.rows,
                                  [&](int y) {
                                      if (asRectangles)
                                          painter.fillRect(0, y, fw + 1, 1, color);
                                      else
                                          painter.drawLine(0, y, fw, y);
                                  });
    };

    for (int s = 0; s < plan.count; ++s) {
        if (s > 0)
            painter.setPen(plan.colour[s]);
        drawLineSet(plan.gapX[s], plan.gapY[s]);
    }
}

int lineSets(const Plan &plan, int originX, int originY, int zoomIn, int zoomOut, int fw,
             int fh, LineSet (&sets)[2])
{
    for (int s = 0; s < plan.count; ++s) {
        sets[s] = {linesAlong(originX, plan.gapX[s], zoomIn, zoomOut, fw),
                   linesAlong(originY, plan.gapY[s], zoomIn, zoomOut, fh),
                   fillColor(plan.colour[s])};
    }
    return plan.count;
}

// Each pixel gets, in the painter's order, the columns then the rows of the
// first set, then those of the next, as QPainter::drawLine with a solid
// one-pixel pen blends them in source-over composition. Working row by row
// touches the frame once instead of once per column. Lines reach their end
// points and are clipped to the frame.
//
// An opaque colour blends to itself whatever lies beneath (byteMultiply by 0
// is 0), so its lines are stores, and whatever earlier sets would have put
// under them is not blended at all: a row of a later opaque set replaces the
// whole row, a column of one replaces that column's pixel in every row.
Rows::Rows(const LineSet *sets, int count, int width)
    : m_width(width)
{
    for (int s = 0; s < count; ++s)
        m_sets.append(sets[s]);
    m_columns.resize(count);
    m_nextRow.resize(count);
    std::fill(m_nextRow.begin(), m_nextRow.end(), 0);
    for (int s = 0; s < count; ++s) {
        for (int x : sets[s].columns) {
            if (x < 0 || x >= width)
                continue;
            bool covered = false;
            for (int later = s + 1; later < count && !covered; ++later)
                covered = qAlpha(sets[later].color) == 255
                    && std::binary_search(sets[later].columns.cbegin(),
                                          sets[later].columns.cend(), x);
            if (!covered)
                m_columns[s].append(x);
        }
    }
}

bool Rows::hasRowLines(int y)
{
    bool found = false;
    for (int s = 0; s < m_sets.size(); ++s) {
        const Lines &rows = m_sets[s].rows;
        int &next = m_nextRow[s];
        while (next < rows.size() && rows[next] < y)
            ++next;
        found = found || (next < rows.size() && rows[next] == y);
    }
    return found;
}

void Rows::write(quint32 *row, int y)
{
    const int count = m_sets.size();
    // The rows of each set at y, and the last opaque set with one, whose
    // fill replaces all that the sets before it would draw on this row.
    QVarLengthArray<int, 2> rowsHere(count);
    int first = 0;
    for (int s = 0; s < count; ++s) {
        const Lines &rows = m_sets[s].rows;
        rowsHere[s] = 0;
        for (int at = m_nextRow[s]; at < rows.size() && rows[at] == y; ++at)
            ++rowsHere[s];
        if (rowsHere[s] > 0 && qAlpha(m_sets[s].color) == 255)
            first = s;
    }
    for (int s = first; s < count; ++s) {
        const quint32 color = m_sets[s].color;
        const bool opaque = qAlpha(color) == 255;
        if (opaque && rowsHere[s] > 0) {
            Kernels::fillSpan(row, m_width, color);
            continue;
        }
        writeColumns(row, s);
        const quint32 inverseAlpha = 255 - qAlpha(color);
        for (int i = 0; i < rowsHere[s]; ++i)
            Kernels::blendSpan(row, m_width, color, inverseAlpha);
    }
}

void Rows::writeColumns(quint32 *row)
{
    for (int s = 0; s < m_sets.size(); ++s)
        writeColumns(row, s);
}

void Rows::writeColumns(quint32 *row, int set)
{
    const quint32 color = m_sets[set].color;
    const Lines &columns = m_columns[set];
    if (qAlpha(color) == 255) {
        for (int x : columns)
            row[x] = color;
    } else {
        Kernels::blendColumns(row, columns.data(), columns.size(), color, 255 - qAlpha(color));
    }
}

} // namespace KLNImageGrid
