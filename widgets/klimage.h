// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLIMAGE_H
#define KLIMAGE_H

#include "klnimage_export.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <memory>

class KLImagePrivate;
class QImage;
class QPaintDevice;
class QPainter;

/**
 * @brief The view state of an image view, the base of KLNImage.
 *
 * KLImage holds the view state of an image view: the pictures it owns, the
 * crop origin, the integer zoom ratio, the grid and overlay settings and the
 * choice between widget and image coordinates for pointer reports. It draws
 * nothing and handles no events; KLNImage derives from it and does both.
 */
class KLNIMAGE_EXPORT KLImage : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int zoomIn READ zoomIn WRITE setZoomIn NOTIFY zoomInChanged)
    Q_PROPERTY(int zoomOut READ zoomOut WRITE setZoomOut NOTIFY zoomOutChanged)
    Q_PROPERTY(bool grid READ grid WRITE setGrid)
    Q_PROPERTY(QColor gridColor READ gridColor WRITE setGridColor)
    Q_PROPERTY(double gridGapX READ gridGapX WRITE setGridGapX)
    Q_PROPERTY(double gridGapY READ gridGapY WRITE setGridGapY)
    Q_PROPERTY(int gridMark READ gridMark WRITE setGridMark)
    Q_PROPERTY(QColor gridMarkColor READ gridMarkColor WRITE setGridMarkColor)
    Q_PROPERTY(bool coordinationTransfer READ coordinationTransfer WRITE setCoordinationTransfer)

public:
    /// Builds the view state with every member at its default; schedules no
    /// repaint and emits nothing.
    explicit KLImage(QWidget *parent = nullptr);
    /// Deletes every owned picture (releaseImages()) before the QWidget goes.
    ~KLImage() override;

    /// Numerator of the zoom ratio zoomIn : zoomOut; default 1.
    int zoomIn() const;
    /// Denominator of the zoom ratio; default 1.
    int zoomOut() const;
    /// Whether grid lines are drawn over the frame; default false.
    bool grid() const;
    /// Pen colour of the grid lines; default black.
    QColor gridColor() const;
    /// Horizontal grid spacing in image pixels; default 1.0.
    double gridGapX() const;
    /// Vertical grid spacing in image pixels; default 1.0.
    double gridGapY() const;
    /// Every gridMark-th grid line is a mark line; none while 0 or less (default 0).
    int gridMark() const;
    /// Pen colour of the mark lines; default black.
    QColor gridMarkColor() const;
    /// Whether pointer positions are reported in image coordinates; default false.
    bool coordinationTransfer() const;

    /// Stores the value as given and emits zoomInChanged on every call. Does
    /// not repaint: the ratio shows at the next repaint. Values below 1 are
    /// stored too; a frame or pointer event met with one is not scaled.
    void setZoomIn(int zoomIn);
    /// As setZoomIn, for the denominator; emits zoomOutChanged.
    void setZoomOut(int zoomOut);
    /**
     * @name Drawn settings
     * These setters store a different value and schedule a repaint; an
     * equal value is ignored (a NaN gap never compares equal).
     */
    /** @{ */
    /// Sets grid().
    void setGrid(bool grid);
    /// Sets gridColor().
    void setGridColor(const QColor &color);
    /// Sets gridGapX().
    void setGridGapX(double gap);
    /// Sets gridGapY().
    void setGridGapY(double gap);
    /// Sets gridMark().
    void setGridMark(int mark);
    /// Sets gridMarkColor().
    void setGridMarkColor(const QColor &color);
    /// Sets coordinationTransfer().
    void setCoordinationTransfer(bool enabled);
    /** @} */

    /**
     * Copies @p picture into the picture the widget owns, image, and
     * schedules a repaint. The copy is QImage's implicitly shared one: no
     * pixel is copied until the caller or the widget changes its picture.
     *
     * The picture that image points to keeps its address, so pointers a
     * host took to it stay valid. Where image is null, or points to a
     * picture that overlayImage or a spare pointer also holds, the widget
     * stores a new QImage of its own there instead and leaves the shared
     * one to the other pointer. The caller keeps @p picture.
     *
     * @since 2.0
     */
    void setImage(const QImage &picture);
    /// As setImage(), for the overlay picture, overlayImage. The overlay
    /// shows only while overlayEnabled and overlayVisible are both true.
    /// @since 2.0
    void setOverlayImage(const QImage &picture);

    /// Deletes image, spareImage1, overlayImage, spareImage2 and spareImage3,
    /// in this order, and sets each pointer to null; a picture stored in more
    /// than one of them is deleted once. A second call does nothing.
    void releaseImages();

Q_SIGNALS:
    /// Emitted by every setZoomIn() call, with the value stored.
    void zoomInChanged(int);
    /// Emitted by every setZoomOut() call, with the value stored.
    void zoomOutChanged(int);
    /// Never emitted by the library; available to hosts and derived classes.
    void positionChanged(QPoint);
    /// Emitted while a frame is built, with the painter of the zoomed frame
    /// and x = y = w = h = 0. The painter is valid only during the emission.
    void vectorPainted(QPainter &painter, int x, int y, int w, int h);
    /// Emitted right after vectorPainted, with x = y = 0 and w, h = frame size.
    void directlyPainted(QPainter &painter, int x, int y, int w, int h);

public:
    // Host-set state. The widget only reads these; a change shows at the next
    // repaint.

    /**
     * The picture the view shows; KLNImage starts with its own 500 x 500 one.
     *
     * The widget owns the picture this points to: it deletes it when it is
     * destroyed (or releaseImages() runs), once even where the same picture
     * is stored in more than one of its pointers. Whoever stores a picture
     * here hands it over, and whoever replaces one deletes the old one:
     * @code
     * delete view->image;
     * view->image = new QImage(picture);
     * @endcode
     * setImage() does the same without a raw owning pointer. A change shows
     * at the next repaint. Far zoomed out, a KLNImage keeps the pixels a
     * frame read for the next frames of the same view while the picture's
     * QImage::cacheKey() stays the same: pixels written through a pointer
     * kept from an earlier bits() or scanLine() call, or into the buffer a
     * QImage was made over, show once the picture is written through one of
     * its non-const members again (bits() is enough) or is replaced.
     */
    QImage *image;
    /**
     * Picture composed over the frame while overlayEnabled and
     * overlayVisible are both true; null by default.
     *
     * Owned by the widget as image is: deleted when the widget is destroyed,
     * handed over by whoever stores it, deleted by whoever replaces it.
     * setOverlayImage() copies a picture in instead.
     */
    QImage *overlayImage;
    /// Image column at which the frame's crop starts; default 0.
    int originX;
    /// Image row at which the frame's crop starts; default 0.
    int originY;
    /// Its left and top anchor the overlay in image coordinates; width and
    /// height play no part. Default 0, 0, 0 x 0.
    QRect overlayRect;
    /// The overlay is composed only while this and overlayVisible are both
    /// true; default false.
    bool overlayEnabled;
    /// The overlay is composed only while this and overlayEnabled are both
    /// true; default false.
    bool overlayVisible;

    /** @name Reserved members */
    /** @{ */
    /// Reserved: the library never reads these. They are free for host code;
    /// the spare paint devices are owned and deleted like the pictures.
    /// Numbers default to 0, pointers to null, flags to false, points to
    /// (0, 0) and spareColor to Qt::gray.
    int spareValue1;
    int spareValue2;
    int spareValue3;
    int spareValue4;
    int spareValue5;
    int spareValue6;
    int spareValue7;
    QPaintDevice *spareImage1;
    QPaintDevice *spareImage2;
    QPaintDevice *spareImage3;
    bool spareFlag1;
    bool spareFlag2;
    bool spareFlag3;
    bool spareFlag4;
    QPoint sparePoint1;
    QPoint sparePoint2;
    QColor spareColor;
    /** @} */
    /// Default 105, the width Designer gives a new widget; the library never
    /// reads it.
    int defaultWidth;
    /// Default 105, the height Designer gives a new widget; the library never
    /// reads it.
    int defaultHeight;

private:
    // The property values and whatever else the view state comes to hold:
    // behind a pointer, so that new state does not change the class's size.
    std::unique_ptr<KLImagePrivate> const d;

    Q_DISABLE_COPY(KLImage)
};

#endif // KLIMAGE_H
