// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGE_H
#define KLNIMAGE_H

#include "klimage.h"

#include <QColor>
#include <QVector>

#include <memory>

class KLNImagePrivate;
class KLNImageSource;
class QActionEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QEnterEvent;
class QEvent;
class QFocusEvent;
class QHideEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;
class QMoveEvent;
class QPaintEvent;
class QResizeEvent;
class QShowEvent;
class QWheelEvent;

/**
 * @brief A widget that shows a picture pixel-exactly at an integer zoom ratio.
 *
 * KLNImage shows `image` at the integer zoom ratio zoomIn : zoomOut from the
 * image point (originX, originY), with an optional overlay picture and grid,
 * centred in the widget or at its top-left corner. It maps pointer positions
 * to image coordinates and re-emits nearly every widget event as a signal, so
 * that hosts can react without deriving from it.
 *
 * Every paint event builds the frame afresh: crop -> overlay -> scale ->
 * grid -> vectorPainted/directlyPainted -> placement -> painted.
 *
 * Instead of `image`, the widget can show a KLNImageSource: samples of 8 to
 * 64 bits in 1 to 64 channels (grey, RGB, RGBA or an additive composite of
 * channels each with its own colour), in the host's memory or a mapped file,
 * mapped to colours by the widget's levels, gamma and colour map as the
 * frame reads them (setSource()). Only the samples a frame shows are read
 * and mapped, so a level change costs one frame whatever the picture's size.
 *
 * The same source builds against Qt 5 and Qt 6; the one difference in the
 * interface is enterEvent(), which takes a QEvent under Qt 5 and a
 * QEnterEvent under Qt 6 (see entered()).
 */
class KLNIMAGE_EXPORT KLNImage : public KLImage
{
    Q_OBJECT
    Q_PROPERTY(double realPosX READ realPosX)
    Q_PROPERTY(double realPosY READ realPosY)
    Q_PROPERTY(bool centerBase READ centerBase WRITE setCenterBase)
    Q_PROPERTY(bool centerCoordinate READ centerCoordinate WRITE setCenterCoordinate)

public:
    /// Builds the widget with its own 500 x 500 opaque white ARGB32 picture
    /// and mouse tracking on.
    explicit KLNImage(QWidget *parent = nullptr);
    /// Deletes the widget's pictures (releaseImages()), image first.
    ~KLNImage() override;

    /// Image x of the last pointer position mapped to the image, with its
    /// fraction; 0.0 until the first one.
    double realPosX() const;
    /// Image y of the last mapped pointer position; 0.0 until the first one.
    double realPosY() const;
    /// Whether the overlay is centred on its anchor rather than hung from its
    /// top-left corner; default false. Takes effect at the next repaint.
    bool centerBase() const;
    /// Whether the frame is centred in the widget (margins below 10 pixels
    /// become 0) rather than drawn at the top-left corner; default true.
    /// Takes effect at the next repaint.
    bool centerCoordinate() const;

    /// Sets centerBase(). Stores the value only: no comparison, no repaint,
    /// no signal.
    void setCenterBase(bool centred);
    /// Sets centerCoordinate(). Stores the value only: no comparison, no
    /// repaint, no signal.
    void setCenterCoordinate(bool centred);

    /// One sixteenth of the picture while the widget is narrower or lower
    /// than that, 500 x 500 otherwise.
    QSize sizeHint() const override;

    /// Builds one frame and draws it with painter, a painter open on this
    /// widget; paintEvent() calls it. Only one frame is built at a time in
    /// the whole process: a nested call returns at once, and so does a call
    /// while image is null.
    void renderFrame(QPainter &painter);
    /// Draws the grid lines for the crop origin (cropX, cropY) into a
    /// frame of fw x fh pixels, and leaves the last pen it set on painter.
    /// Only lines that can reach the painter's device are visited, so a huge
    /// fw or fh costs no more than the device's size.
    void drawGrid(QPainter &painter, double cropX, double cropY, int fw, int fh);
    /// Composes overlayImage, anchored at overlayRect's top-left corner, into
    /// a crop that starts at the image point (cropX, cropY); leaves the
    /// painter in source-over composition.
    void drawOverlay(QPainter &painter, int cropX, int cropY);

    /// Widget x of the last frame drawn, 0.0 before the first; read by the
    /// pointer mapping.
    double drawOffsetX;
    /// Widget y of the last frame drawn, 0.0 before the first.
    double drawOffsetY;

    // Where the next frame goes, for hosts that place things over the view
    // or map positions themselves. Each answer is worked out from the
    // current state (size, image, zoom, origin, centring) with the same
    // arithmetic the paint uses, so it holds before that paint too.

    /// The widget rectangle that the next paint fills with the frame for the
    /// current state; empty while it draws no frame (no picture, a zoom value
    /// below 1, an origin past the picture, a widget without an area, or a
    /// picture or shown overlay of fewer than 8 bits per pixel, a null
    /// QImage among them, seen so far zoomed out that the crop would hold
    /// more pixels than both the picture and 4096 x 4096).
    QRect frameRect() const;
    /// The image rectangle that frame shows, one image pixel per unit;
    /// empty whenever frameRect() is.
    QRect shownImageRect() const;
    /// The image position, with its fraction, under widgetPosition, as the
    /// pointer mapping computes realPosX and realPosY once that frame is
    /// drawn. Without a frame to draw, the position of the last frame drawn
    /// is used, as the pointer mapping does. Returns widgetPosition as it is
    /// while there is no picture or zoomIn is below 1 (the widget then
    /// reports pointer positions unmapped).
    QPointF mapToImage(const QPointF &widgetPosition) const;
    /// The widget position of the image position imagePosition (an image
    /// pixel's top-left corner for whole numbers): the inverse of
    /// mapToImage(). Returns imagePosition as it is while there is no
    /// picture or a zoom value is below 1.
    QPointF mapFromImage(const QPointF &imagePosition) const;
    /// Whether grid lines would be drawn at the current zoom and gaps: they
    /// are only while at least 5 frame pixels apart on both axes. Says
    /// nothing about grid() itself.
    bool isGridDrawable() const;
    /// frameRect() of a widget of widgetSize showing a picture of imageSize
    /// (of 8 bits per pixel or more, or a source) from origin at zoomIn :
    /// zoomOut, centred or not: for hosts that plan a view before handing it
    /// to the widget.
    static QRect frameRectFor(const QSize &widgetSize, const QSize &imageSize,
                              const QPoint &origin, int zoomIn, int zoomOut, bool centred);
    /// shownImageRect() of the same planned view.
    static QRect shownImageRectFor(const QSize &widgetSize, const QSize &imageSize,
                                   const QPoint &origin, int zoomIn, int zoomOut);
    /// mapToImage() of a planned view whose frame lies at frameOffset in the
    /// widget (frameRectFor()'s top-left corner, or the last frame's place
    /// while there is none): the image position with its fraction, as the
    /// pointer mapping computes realPosX and realPosY. Returns widgetPosition
    /// as it is while zoomIn is below 1.
    /// @since 2.0
    static QPointF mapToImageFor(const QPointF &widgetPosition, const QPoint &origin,
                                 const QPointF &frameOffset, int zoomIn, int zoomOut);

    /** @name Scientific data
     * A source set with setSource() is shown instead of `image`, which stays
     * as it is. Its samples are mapped to colours as the frame reads them:
     * for each colour channel, with its levels (low, high) and gamma g, a
     * sample v (exactly converted to double) becomes the display value
     * d = int(p + 0.5) with p = (v - low) * (255 / (high - low)), 0 at and
     * below low, 255 at and above high (inverted levels mirror this), and
     * with g != 1 p = 255 * pow(p / 255, g) in between. One channel shows
     * entry d of the colour map (Grey: d, d, d; a colour table of n entries:
     * entry (d * (n - 1) + 127) / 255); three and four channels show
     * (d_red, d_green, d_blue), a fourth channel as alpha over the white
     * background (v / the type's largest value, or v for floats, clamped to
     * [0, 1]). -inf and +inf land on the ends. A NaN shows the NaN colour,
     * white where none is set; samples past the levels show the under and
     * over colours where those are set. Each setter repaints when its value
     * changes.
     *
     * Composite: a source of 2 or of 5 to 64 channels, and one of 1, 3 or 4
     * while setCompositeChannels() is on, is shown as the additive
     * composite of its shown channels. Each shown channel c maps its sample
     * through its own levels and gamma (channelGamma()) to its display value
     * d_c as above, then contributes d_c * C_c,k to each component k (red,
     * green, blue) of the pixel, C_c being its colour's components in 0 to
     * 255 (channelColor(), alpha unused), or 255 * M_c[d_c],k with its colour
     * map M_c (setChannelColorMap()). Component k of the pixel is
     * min(255, (S_k + 127) / 255) in integers, S_k the sum of the shown
     * channels' contributions: each channel's value in [0, 1] times its
     * colour, summed, rounded to the nearest and clamped to 255. A NaN
     * sample contributes nothing; where the NaN colour is set, a pixel with
     * a NaN in a shown channel takes it, else where the over (under) colour
     * is set, a pixel with a shown channel over (under) its levels takes that.
     * Pixels of no shown channel are black. The fourth channel is a colour
     * like the others, not alpha. Zoomed out with Maximum or Mean, each
     * channel is reduced on its own before the composite is formed.
     */
    /** @{ */
    /// The colour maps of one-channel sources, from their published 256-entry tables.
    /// @since 2.0
    enum ColorMap { Grey, Viridis, Magma, Inferno, Plasma, Cividis, Turbo };
    /// How a zoomed-out frame pixel takes its value from the picture pixels
    /// under it: the one pixel the frame rule picks (Nearest, as for
    /// pictures), or per channel the largest (Maximum, so that single-pixel
    /// stars and defects stay visible) or the mean (Mean) of all pixels whose
    /// centres lie under it, NaN left out. Maximum and Mean read every
    /// picture pixel the view covers, so they cost what the view covers, not
    /// what the frame shows; far zoomed out, the next frames of the same view
    /// of a KLNImageBufferSource read the values an earlier one reduced.
    /// @since 2.0
    enum ZoomOutSampling { Nearest, Maximum, Mean };

    /// Shows source instead of image from now on; nullptr shows image
    /// again. The widget does not own the source and forgets it when it is
    /// destroyed. While a source is set the frame, the pointer mapping,
    /// frameRect(), mapToImage() and the grid follow the source's size, and
    /// its regionChanged() and sizeChanged() repaint the widget.
    /// @since 2.0
    void setSource(KLNImageSource *source);
    /// The source shown, or nullptr while image is shown.
    /// @since 2.0
    KLNImageSource *source() const;

    /// Sets the levels of every colour channel: low and below show the
    /// colour map's low end (black in Grey), high and above its high end.
    /// Both must be finite; other values are ignored. By default the levels
    /// are the sample type's range ([0, 1] for floats).
    /// @since 2.0
    void setLevels(double low, double high);
    /// Sets the levels of one channel: a colour channel (0 red, 1 green, 2
    /// blue) of an RGB or RGBA source, or any channel (0 to
    /// KLNImageSource::maxChannels - 1) of a composite.
    /// @since 2.0
    void setLevels(int channel, double low, double high);
    /// Returns to the sample type's range on every channel.
    /// @since 2.0
    void resetLevels();
    /// The low level of channel (0 to KLNImageSource::maxChannels - 1); NaN
    /// while the channel follows the sample type's range.
    /// @since 2.0
    double lowLevel(int channel = 0) const;
    /// The high level of channel; NaN while the channel follows the type's range.
    /// @since 2.0
    double highLevel(int channel = 0) const;
    /// Sets the gamma: positions between the levels are raised to this
    /// power; default 1.0 (linear). Values that are not finite and positive
    /// are ignored.
    /// @since 2.0
    void setGamma(double gamma);
    /// The gamma; default 1.0.
    /// @since 2.0
    double gamma() const;
    /// Sets the colour map of one-channel sources; default Grey.
    /// @since 2.0
    void setColorMap(ColorMap map);
    /// The colour map.
    /// @since 2.0
    ColorMap colorMap() const;
    /// Sets a host's colour table for one-channel sources, used instead of
    /// colorMap() while it is not empty; entries with alpha are composed
    /// over white.
    /// @since 2.0
    void setColorTable(const QVector<QRgb> &table);
    /// The host's colour table; empty by default.
    /// @since 2.0
    QVector<QRgb> colorTable() const;
    /// Sets the colour of samples below the low level; an invalid QColor
    /// (the default) marks nothing.
    /// @since 2.0
    void setUnderColor(const QColor &color);
    /// The colour of samples below the low level; invalid by default.
    /// @since 2.0
    QColor underColor() const;
    /// Sets the colour of samples above the high level; invalid (the
    /// default) marks nothing.
    /// @since 2.0
    void setOverColor(const QColor &color);
    /// The colour of samples above the high level; invalid by default.
    /// @since 2.0
    QColor overColor() const;
    /// Sets the colour of NaN samples; invalid (the default) shows them white.
    /// @since 2.0
    void setNanColor(const QColor &color);
    /// The colour of NaN samples; invalid by default.
    /// @since 2.0
    QColor nanColor() const;
    /// Shows sources of 1, 3 and 4 channels as an additive composite of their
    /// channels too while on (a fourth channel then is a colour, not alpha);
    /// default off. Sources of other channel counts are always shown so.
    /// @since 2.0
    void setCompositeChannels(bool composite);
    /// Whether sources of 1, 3 and 4 channels are shown as composites.
    /// @since 2.0
    bool compositeChannels() const;
    /// Whether the source shown now is shown as a composite of its channels.
    /// @since 2.0
    bool showsComposite() const;
    /// Sets the colour of channel (0 to KLNImageSource::maxChannels - 1) in
    /// a composite, used instead of a colour map set with
    /// setChannelColorMap(); its alpha is not used. An invalid QColor gives
    /// the channel its default colour again: red, green, blue, white, cyan,
    /// magenta, yellow for channels 0 to 6, and again from channel 7.
    /// @since 2.0
    void setChannelColor(int channel, const QColor &color);
    /// The colour of channel in a composite (its own or its default); an
    /// invalid QColor while the channel uses a colour map, or outside 0 to
    /// KLNImageSource::maxChannels - 1.
    /// @since 2.0
    QColor channelColor(int channel) const;
    /// Maps channel in a composite through map instead of a colour: its
    /// display value d contributes entry d of the map. setChannelColor()
    /// returns it to a colour.
    /// @since 2.0
    void setChannelColorMap(int channel, ColorMap map);
    /// The colour map of channel; Grey while it uses a colour.
    /// @since 2.0
    ColorMap channelColorMap(int channel) const;
    /// Whether channel uses a colour map rather than a colour.
    /// @since 2.0
    bool hasChannelColorMap(int channel) const;
    /// Shows or hides channel in a composite; every channel is shown by
    /// default. A hidden channel adds nothing to the pixels.
    /// @since 2.0
    void setChannelVisible(int channel, bool visible);
    /// Whether channel is shown in a composite; false outside 0 to
    /// KLNImageSource::maxChannels - 1.
    /// @since 2.0
    bool isChannelVisible(int channel) const;
    /// Sets the gamma of channel in a composite; a value that is not finite
    /// and positive makes the channel follow gamma() again (the default).
    /// @since 2.0
    void setChannelGamma(int channel, double gamma);
    /// The gamma that channel uses in a composite: its own, or gamma().
    /// @since 2.0
    double channelGamma(int channel) const;
    /// Sets how zoomed-out frames reduce a source's pixels; default Nearest.
    /// Pictures in image are always shown by the frame rule.
    /// @since 2.0
    void setZoomOutSampling(ZoomOutSampling sampling);
    /// How zoomed-out frames reduce a source's pixels.
    /// @since 2.0
    ZoomOutSampling zoomOutSampling() const;
    /// The true values at picture pixel (x, y), one per channel: a source's
    /// samples as doubles, or image's channels (one for grey formats, else
    /// red, green, blue and, where the format has it, alpha; 16-bit formats
    /// in 16 bits). Empty off the picture and where a source has not got the
    /// pixel yet.
    /// @since 2.0
    QVector<double> sampleAt(int x, int y) const;
    /** @} */

Q_SIGNALS:
    // The event signals are emitted by the widget's handler of that event,
    // with the very event that Qt delivered, before QWidget's handler of the
    // same name treats it; the event is valid only during the emission. The
    // declaration order is part of the interface (meta-method indices).

    /// An action was added, changed or removed (actionEvent()), before
    /// QWidget handles the event.
    void action(QActionEvent *event);
    /// A widget state changed: font, enabled state, palette, ...
    /// (changeEvent()), before QWidget handles the event.
    void changed(QEvent *event);
    /// A drag entered the widget; only while it accepts drops.
    void dragEntered(QDragEnterEvent *event);
    /// A drag left the widget; only while it accepts drops.
    void dragLeaved(QDragLeaveEvent *event);
    /// A drag moved over the widget; only while it accepts drops.
    void dragMoved(QDragMoveEvent *event);
    /// Something was dropped on the widget; only while it accepts drops.
    void dropped(QDropEvent *event);
    /// The pointer entered the widget (enterEvent()). Connect by the same
    /// signature under both Qt majors: under Qt 6 the event is always a
    /// QEnterEvent, with the pointer's position(); under Qt 5 it is the event
    /// as sent, a QEnterEvent when Qt's own dispatch sent it and possibly a
    /// plain QEvent of type QEvent::Enter when code sent one.
    void entered(QEvent *event);
    /// The widget took the keyboard focus.
    void focusIn(QFocusEvent *event);
    /// The widget lost the keyboard focus.
    void focusOut(QFocusEvent *event);
    /// The widget was hidden.
    void hided(QHideEvent *event);
    /// Input-method text arrived while the widget had the focus.
    void inputMethod(QInputMethodEvent *event);
    /// A key was pressed while the widget had the focus. Accepting the event
    /// here does not keep it from the parent: QWidget's handler ignores it.
    void keyPressed(QKeyEvent *event);
    /// A key was released while the widget had the focus.
    void keyReleased(QKeyEvent *event);
    /// The pointer left the widget.
    void leaved(QEvent *event);
    /// A double click with the held buttons, the keyboard modifiers and the
    /// position, always in widget coordinates; the press that Qt delivers
    /// with it follows as a (mapped) mousePressed().
    void mouseDoubleClicked(Qt::MouseButtons mouse, Qt::KeyboardModifiers keyboard, int x, int y);
    /// The pointer moved (mouse tracking is on). Press, move and release
    /// report image coordinates while coordinationTransfer() is on and image
    /// holds a picture that is not null (realPosX() and realPosY() then keep
    /// the fraction), widget coordinates otherwise.
    void mouseMoved(Qt::MouseButtons mouse, Qt::KeyboardModifiers keyboard, int x, int y);
    /// A mouse button was pressed; the position as for mouseMoved().
    void mousePressed(Qt::MouseButtons mouse, Qt::KeyboardModifiers keyboard, int x, int y);
    /// A mouse button was released: mouse is that button; the position as
    /// for mouseMoved().
    void mouseReleased(Qt::MouseButton mouse, Qt::KeyboardModifiers keyboard, int x, int y);
    /// The widget was moved within its parent.
    void moved(QMoveEvent *event);
    /// Emitted for every paint event of a widget with an area, drawn frame or
    /// not, while the widget's painter is still open.
    void painted(QPaintEvent *event);
    /// The widget was resized.
    void resized(QResizeEvent *event);
    /// The widget was shown.
    void showed(QShowEvent *event);
    /// The wheel turned over the widget. Accepting the event here does not
    /// keep it from the parent: QWidget's handler ignores it.
    void wheeled(QWheelEvent *event);

protected:
    /** @name Event handlers */
    /** @{ */
    /// Emits the widget's signal for the event (the pointer handlers after
    /// mapping the position), then lets QWidget handle the event;
    /// paintEvent() builds and draws the frame instead, then emits painted().
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    void enterEvent(QEnterEvent *event) override;
#else
    void enterEvent(QEvent *event) override;
#endif
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void actionEvent(QActionEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    /** @} */

private:
    // Reports a press, move or release position, mapped to the image when
    // the mapping applies, and records the real position before it is reported.
    QPoint reportedPosition(const QMouseEvent *event);

    // Everything the widget keeps besides its public members: behind a
    // pointer, so that new state does not change the class's size.
    friend class KLNImagePrivate;
    std::unique_ptr<KLNImagePrivate> const d;

    Q_DISABLE_COPY(KLNImage)
};

#endif // KLNIMAGE_H
