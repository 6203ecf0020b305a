// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEPASS_P_H
#define KLNIMAGEPASS_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the pass
// that writes a frame's pixels in one go, the fast route of KLNImageFrame.
//

#include "klnimagegeometry_p.h"
#include "klnimagegrid_p.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QVarLengthArray>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/*
 * The one pass: frame rows are written top to bottom, each frame pixel
 * computed once from the picture pixel that the unsmoothed scaling picks.
 *
 * Every picture pixel the pass reads comes through gatherRow(): the pixels
 * of one crop row at the sampled crop columns. Opaque 32-bit pixels are
 * copied as they are (RGB32 pixels as opaque, whatever their unused byte
 * holds); all others are gathered in their own format and drawn over white
 * by QPainter, so that they compose with Qt's own arithmetic. Source-over
 * works pixel by pixel, so composing the sampled pixels gives the pixels of
 * the composed crop that the scaling would sample.
 *
 * Zoomed out and at 1:1, rows of opaque pixels go from the picture straight
 * into the target. At 1:1 a row with translucent pixels is composed in the
 * target's row too: white, then one drawImage of the picture's row over it,
 * the plain route's own call on a row of its crop's format. All other crop
 * rows are composed in bands of about
 * 256 KiB, one pixel per sampled crop column: the picture's pixels over
 * white, then the overlay's at the same columns. Zoomed in, each sampled row
 * is widened to the frame once, by repeating its pixels, and copied to every
 * frame row that shows it; the grid's lines are written into each frame row
 * as it is written.
 */
/*
 * Which pixels of a 32-bit picture are opaque (alpha byte 0xff; for RGB32
 * the unused byte), in chunks of 1024 pixels of a row: learned as frames
 * first read them and kept while the picture's cacheKey() stays the same, so
 * that the rows of an opaque picture are copied as they are, at memcpy's
 * speed, instead of being tested pixel by pixel in every frame. A picture
 * whose pixels change keeps its cacheKey only where they are written through
 * a pointer kept from an earlier bits() or scanLine() call; QPixmap's cache
 * asks the same of them.
 *
 * follow() runs on the GUI thread before a frame; isOpaque() from every band
 * of it at once.
 */
class KLNImageOpacity
{
public:
    // Forgets what it knew where picture is another one than it learned
    // (another cacheKey() or size).
    void follow(const QImage &picture);
    // Whether the count pixels from column first of row are all opaque,
    // learning the chunks they lie in that are not known yet. False for a
    // picture too large to keep a state of.
    bool isOpaque(const QImage &picture, int row, int first, int count);

private:
    static constexpr int chunkShift = 10;
    enum State : quint8 { Unknown, Opaque, Translucent };
    qint64 m_key = 0;
    QSize m_size;
    int m_chunksPerRow = 0;
    std::unique_ptr<std::atomic<quint8>[]> m_states;
};

namespace KLNImageDisplay {
class SourceRows;
}
namespace KLNImageDevice {
class Rows;
}

class KLNImageFramePass
{
public:
    KLNImageFramePass(const KLNImageGeometry::FrameGeometry &geometry, int originX, int originY,
                      const QImage &picture);
    // The pass over a source of pictureSize, whose mapped crop rows come
    // from rows: opaque pixels, copied as an RGB32 picture's are.
    KLNImageFramePass(const KLNImageGeometry::FrameGeometry &geometry, int originX, int originY,
                      KLNImageDisplay::SourceRows &rows, const QSize &pictureSize);
    ~KLNImageFramePass();

    // False where its buffers cannot be had.
    bool isValid() const;

    // The overlay's pixels at the placement drawOverlay computes for the crop.
    void setOverlay(const QImage &overlay, const KLNImageGeometry::OverlayAxis &x,
                    const KLNImageGeometry::OverlayAxis &y);
    // What is known of which of the picture's pixels are opaque; the
    // picture must be the one opacity follows.
    void setOpacity(KLNImageOpacity *opacity) { m_opacity = opacity; }
    // The grid's line sets.
    void setGrid(const KLNImageGrid::LineSet *sets, int count);
    // Frames of many pixels are built in bands of rows on the frame threads
    // (KLNImageThreads); forced above 0 gives the number of bands whatever
    // the frame's size.
    void setForcedBands(int forced) { m_forcedBands = forced; }
    // A pass over a source is built in bands where each band can have rows
    // of its own, made by makeRows on the calling thread, whose source reads
    // from several threads at once.
    void setBandRows(std::function<std::unique_ptr<KLNImageDisplay::SourceRows>()> makeRows)
    {
        m_makeRows = std::move(makeRows);
    }

    // Writes the frame into an RGB32-compatible image whose pixel (0, 0) is
    // bits, at (left, top) of it, inside the rectangles of clip, which lie
    // within both the frame (in frame coordinates) and the image and are
    // banded as QRegion's are.
    void run(uchar *bits, qsizetype stride, qint64 left, qint64 top, const QVector<QRect> &clip);
    // Writes the frame's device pixels into an RGB32-compatible image whose
    // pixel (0, 0) is bits, where device pixels are not frame pixels: each
    // frame row once, widened to the device rows that show it.
    void runScaled(uchar *bits, qsizetype stride, const KLNImageDevice::Rows &device);

    // The part of a run of positions [0, count) whose values lie in [from, to).
    struct Range
    {
        int begin = 0;
        int end = 0;
        int size() const { return end - begin; }
    };

private:
    KLNImageFramePass(const KLNImageGeometry::FrameGeometry &geometry, int originX, int originY,
                      const QImage &picture, KLNImageDisplay::SourceRows *rows,
                      const QSize &pictureSize);
    std::unique_ptr<KLNImageFramePass> bandCopy() const;
    int bandsFor(qint64 pixels, int rows) const;
    void runRows(uchar *bits, qsizetype stride, qint64 left, qint64 top, const QVector<QRect> &clip);
    void runScaledRows(uchar *bits, qsizetype stride, const KLNImageDevice::Rows &device,
                       int firstRow, int endRow);
    bool gatherRow(int cropRow, quint32 *row, int rawRow);
    void startRun();
    void writeRow(int y, int endRow, quint32 *out);
    void composeInPlace(uchar *line, qsizetype stride, int rowsLeft, int cropRow, quint32 *out);
    void writeFromBand(int y, int endRow, int cropRow, quint32 *out);
    void composeBand(int firstRow, int endRow);
    void composeOverlay();
    void drawGathered(const QRect &rect, const QImage &gathered, bool plainIsOnePixel);
    bool widensExactly() const;
    void widen(const quint32 *sampled, quint32 *out) const;
    void planBlocks();

    KLNImageGeometry::FrameGeometry m_geometry;
    int m_originX;
    int m_originY;
    const QImage &m_picture;
    KLNImageOpacity *m_opacity = nullptr;
    KLNImageDisplay::SourceRows *m_sourceRows = nullptr;
    QSize m_pictureSize;
    bool m_widened = false;
    // Zoomed out or at 1:1 each crop row shows on one frame row at most, and
    // opaque rows need no band.
    bool m_copiesRows = false;
    int m_columnStep = 0;
    // Crop columns of the sampled pixels, ascending; zoomed in, how many
    // frame columns show each of them at a whole-number ratio (0 at others),
    // or at others which of them each frame column shows, and the blocks of
    // four frame columns widened at once.
    std::vector<int> m_columns;
    int m_wholeRepeats = 0;
    std::vector<int> m_frameColumns;
    std::vector<quint32> m_blocks;
    // The sampled pixels that lie on the picture, and their picture columns.
    Range m_pictureColumns;
    std::vector<int> m_sourceColumns;
    int m_forcedBands = 0;
    std::function<std::unique_ptr<KLNImageDisplay::SourceRows>()> m_makeRows;
    // A band's own rows of the source.
    std::unique_ptr<KLNImageDisplay::SourceRows> m_ownRows;
    const QImage *m_overlay = nullptr;
    KLNImageGeometry::OverlayAxis m_overlayX;
    KLNImageGeometry::OverlayAxis m_overlayY;
    bool m_pictureIsOnePixel = false;
    bool m_overlayIsOnePixel = false;
    Range m_overlayColumns;
    std::vector<int> m_overlaySourceColumns;
    std::unique_ptr<KLNImageGrid::Rows> m_grid;
    QVarLengthArray<KLNImageGrid::LineSet, 2> m_gridSets;

    // At 1:1 translucent rows of the picture are composed over white in the
    // target's own row, by a painter on the target's frame rows.
    bool m_composesInPlace = false;
    QImage m_inPlace;
    uchar *m_inPlaceTop = nullptr;
    QPainter m_inPlacePainter;

    int m_bandCapacity = 1;
    QImage m_band;
    // The band row that frame rows from the one being written on may show,
    // and the crop row whose widened pixels and grid columns are at hand.
    int m_bandRow = 0;
    int m_columnsFor = -1;
    std::vector<int> m_bandRowCrop;
    QImage m_gathered;
    QImage m_gatheredOverlay;
    QPainter m_bandPainter;
    std::vector<quint32> m_rowBuffer;
    std::vector<quint32> m_frameRow;
    std::vector<quint32> m_widenedRow;
    std::vector<quint32> m_columnsRow;
    const quint32 *m_clean = nullptr;
    const quint32 *m_withColumns = nullptr;
};

#endif // KLNIMAGEPASS_P_H
