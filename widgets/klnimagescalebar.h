// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGESCALEBAR_H
#define KLNIMAGESCALEBAR_H

#include "klnimagepixelsize.h"

#include <QColor>
#include <QObject>
#include <QString>

#include <memory>

class KLNImage;
class KLNImageScaleBarPrivate;

/**
 * @brief A scale bar on the frames of a KLNImage: a bar of a round
 * physical length (1, 2 or 5 times a power of ten) with its label, in a
 * corner of the frame.
 *
 * Attached with setView(), the bar draws on every frame through the view's
 * directlyPainted() signal, as long as it is visible and knows the pixel
 * size: its own (setPixelSize()) or, while that is not valid, the one of
 * the source the view shows (KLNImageSource::pixelSize()). Its length is
 * the largest round length within a fifth of the frame's width, or the fixed
 * length that setLength() gives; it follows the zoom. The view's
 * properties and signals stay as they are.
 *
 * @code
 * auto *bar = new KLNImageScaleBar(view);
 * bar->setView(view); // the source's pixel size, bottom right
 * @endcode
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImageScaleBar : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool visible READ isVisible WRITE setVisible)
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(double length READ length WRITE setLength)

public:
    /// A visible bar without a view, white, bottom right.
    explicit KLNImageScaleBar(QObject *parent = nullptr);
    ~KLNImageScaleBar() override;

    /// Attaches the bar to view (nullptr: none) and repaints it.
    void setView(KLNImage *view);
    /// The view; nullptr by default.
    KLNImage *view() const;

    /// Whether the bar is drawn; true by default.
    bool isVisible() const;
    /// Sets isVisible(); repaints the view.
    void setVisible(bool visible);
    /// The bar's own pixel size; not valid by default (the source's is used).
    KLNImagePixelSize pixelSize() const;
    /// Sets pixelSize(); repaints the view.
    void setPixelSize(const KLNImagePixelSize &size);
    /// The pixel size the bar draws with: pixelSize() where it is valid,
    /// else the pixel size of the view's source; not valid without either.
    KLNImagePixelSize effectivePixelSize() const;
    /// The corner of the frame the bar sits in; Qt::BottomRightCorner by default.
    Qt::Corner corner() const;
    /// Sets corner(); repaints the view.
    void setCorner(Qt::Corner corner);
    /// The colour of the bar and its label; white by default.
    QColor color() const;
    /// Sets color(); repaints the view.
    void setColor(const QColor &color);
    /// A fixed length in the pixel size's unit; 0 (the default) picks a
    /// round length for the zoom.
    double length() const;
    /// Sets length(); values that are not finite and positive pick the
    /// length for the zoom. Repaints the view.
    void setLength(double length);
    /// The bar's thickness in frame pixels; 4 by default.
    int thickness() const;
    /// Sets thickness() (at least 1); repaints the view.
    void setThickness(int pixels);
    /// The gap between the bar and the frame's edges in frame pixels; 12 by default.
    int margin() const;
    /// Sets margin() (at least 0); repaints the view.
    void setMargin(int pixels);
    /// Whether the label is drawn above the bar; true by default.
    bool isLabelVisible() const;
    /// Sets isLabelVisible(); repaints the view.
    void setLabelVisible(bool visible);

    /// The length the bar shows at the view's current zoom, in the pixel
    /// size's unit; NaN without a view or a valid pixel size.
    double shownLength() const;
    /// The label of shownLength() ("10 mm", or micrometres with the micro sign).
    QString label() const;

    /// The largest round length (1, 2 or 5 times a power of ten) that is
    /// at most length; NaN for lengths that are not finite and positive.
    static double roundLength(double length);

private:
    friend class KLNImageScaleBarPrivate;
    std::unique_ptr<KLNImageScaleBarPrivate> const d;

    Q_DISABLE_COPY(KLNImageScaleBar)
};

#endif // KLNIMAGESCALEBAR_H
