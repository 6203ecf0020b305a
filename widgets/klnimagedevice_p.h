// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEDEVICE_P_H
#define KLNIMAGEDEVICE_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the
// device pixels of a frame drawn onto a screen (or an image) whose device
// pixel ratio is not 1.
//

#include <QRect>
#include <QtGlobal>

#include <cstring>
#include <optional>
#include <vector>

class QImage;
class QPainter;

/*
 * The frame is made of logical pixels, and drawPixmap puts it into a target
 * whose painter scales by the device pixel ratio, without smoothing: each
 * device pixel the frame covers takes one frame pixel. Qt's raster engine
 * works that out per axis in 16.16 fixed point from the mapped frame
 * rectangle and the clip; scaledAxis() works it out in the same arithmetic,
 * so the device pixels written here are the ones drawPixmap writes, strays
 * of the fixed point included, for every ratio of at least 1.
 */
namespace KLNImageDevice {

// One axis of the frame in the target: the device pixels [first, end) that
// drawPixmap covers, and the frame pixel that each of them shows.
struct Axis
{
    int first = 0;
    int end = 0;
    std::vector<int> frameOf;

    int size() const { return end - first; }
};

// The axis of a frame of length frame pixels drawn at logical position
// position by a painter whose device transform along this axis is
// scale * p + translate (scale at least 1), inside the device pixels
// [clipBegin, clipEnd).
Axis scaledAxis(double scale, double translate, int position, int length, int clipBegin,
                int clipEnd);

// The scaling of a raster target's painter, where Qt's raster engine scales
// a frame pixmap drawn with it in the arithmetic above: a ratio of at least
// 1 and no other transform, a clip that is one rectangle (clip, in device
// pixels, within the image) and no smoothing. Nothing otherwise.
struct Scaling
{
    double scale = 1.0;
    double translateX = 0.0;
    double translateY = 0.0;
    QRect clip;
};
std::optional<Scaling> scalingOf(const QPainter &painter, const QImage &image);

// Writes the frame's device pixels into a 32-bit image from rows of frame
// pixels: each device row widened from the frame row it shows, and copied
// to the device rows after it that show the same frame row.
class Rows
{
public:
    Rows(const Scaling &scaling, int x, int y, int frameWidth, int frameHeight);

    bool isEmpty() const { return m_x.size() <= 0 || m_y.size() <= 0; }
    const Axis &columns() const { return m_x; }
    const Axis &rows() const { return m_y; }

    // The device rows [firstRow, endRow) of the frame's rows().
    // rowOf(frameRow) gives the frameWidth pixels of a frame row; it is
    // called for ascending frame rows, once each.
    template <typename RowOf>
    void write(uchar *bits, qsizetype stride, int firstRow, int endRow, RowOf &&rowOf) const
    {
        int last = -1;
        const uchar *lastLine = nullptr;
        const size_t bytes = size_t(m_x.size()) * 4;
        for (int y = qMax(firstRow, m_y.first); y < qMin(endRow, m_y.end); ++y) {
            uchar *line = bits + qsizetype(y) * stride + qsizetype(m_x.first) * 4;
            const int frameRow = m_y.frameOf[size_t(y - m_y.first)];
            if (frameRow == last) {
                std::memcpy(line, lastLine, bytes);
                continue;
            }
            widen(rowOf(frameRow), reinterpret_cast<quint32 *>(line));
            last = frameRow;
            lastLine = line;
        }
    }

    // The device pixels of one frame row.
    void widen(const quint32 *frameRow, quint32 *out) const;

private:
    Axis m_x;
    Axis m_y;
    int m_frameWidth = 0;
    int m_repeats = 0;
    std::vector<quint32> m_blocks;
};

} // namespace KLNImageDevice

#endif // KLNIMAGEDEVICE_P_H
