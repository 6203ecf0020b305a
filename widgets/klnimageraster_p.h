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

#include <functional>

class QColor;
class QPaintDevice;

namespace KLNImageRaster {

// The high-quality antialiasing hint where Qt has one (Qt 5's 0x08), no
// hint under Qt 6.
constexpr auto highQualityAntialiasing = KLNImageCompat::highQualityAntialiasing;

// QPainter::drawImage(target, picture, source, Qt::AutoColor), safe for
// indexed pictures whose colour table lacks some of their indices.
void drawPicture(QPainter &painter, const QRect &target, const QImage &picture,
                 const QRect &source);

// Whether QPixmap(w, h) is an RGB32 raster image here, so that the frame's
// pixmaps can be built as images and become pixmaps without a copy.
bool pixmapsAreRgb32();

enum class PixmapRole { Crop, Frame };

// Pixel memory for a crop or frame pixmap, in RGB32; null when it cannot be had.
QImage pixmapImage(int width, int height, PixmapRole role);

// Fills crop with the pixels of a white fill with image's rectangle at
// (originX, originY) drawn over it.
void composeCrop(QImage &crop, const QImage &image, int originX, int originY);

// The pixels of the frame being built, while renderFrame's own drawGrid call
// runs; one frame is built at a time in the process, so one record serves.
struct FramePixels
{
    const QPaintDevice *device = nullptr;
    uchar *bits = nullptr;
    qsizetype stride = 0;
    int width = 0;
    int height = 0;
    // Where set, the scaled picture is not drawn yet: blendGridLines draws it
    // band by band with this (rows top to bottom - 1), each band just before
    // its lines, so that the lines are blended while its pixels are cached.
    std::function<void(int top, int bottom)> drawRows;
};
extern FramePixels gridTarget;

using GridLines = QVarLengthArray<int, 1024>;

// The positions of one line set along one axis, as drawGrid visits them.
GridLines gridLines(double origin, double gap, int zoomIn, int zoomOut, int length);

struct GridLineSet
{
    GridLines columns;
    GridLines rows;
    quint32 color; // premultiplied, as the raster engine fills with it
};

// Blends count line sets into frame as one-pixel drawLine calls would; the
// positions of each set ascend.
void blendGridLines(const FramePixels &frame, int fw, int fh, const GridLineSet *sets, int count);

// Whether painter is the frame painter of gridTarget in its fresh state.
bool drawsIntoGridTarget(const QPainter &painter);

// A colour as the raster engine fills with it: premultiplied ARGB32.
quint32 fillColor(const QColor &color);

// Whether painter draws a one-pixel line as the pixels of fillRect.
bool drawsLinesAsRectangles(const QPainter &painter);

} // namespace KLNImageRaster

#endif // KLNIMAGERASTER_P_H
