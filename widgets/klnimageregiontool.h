// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGEREGIONTOOL_H
#define KLNIMAGEREGIONTOOL_H

#include "klnimageregion.h"

#include <QColor>
#include <QObject>
#include <QVector>

#include <memory>

class KLNImage;
class KLNImageRegionToolPrivate;

/**
 * @brief Draws and edits regions of interest with the mouse over a
 * KLNImage, and draws them on its frames.
 *
 * Attached with setView(), the tool watches the view's mouse events through
 * an event filter and draws its regions on every frame through the view's
 * vectorPainted() signal. With a shape chosen (setDrawingShape()) a drag
 * with the left button draws a rectangle, an ellipse or a line from where
 * it starts to where it ends; a polyline gets a vertex at each click and
 * ends with a double click; points get a point at each click, into the
 * current region of points. Without one (NoShape, the default), a press on
 * a region's point (within four screen pixels) drags that point, and a
 * press inside a region drags the whole region. Delete or Backspace removes
 * the current region (the view needs the keyboard focus for that). The
 * events that the tool acts on go no further: the view's own mouse signals
 * and other filters (a navigator's pan) do not see them; all other events
 * pass. The view's properties and signals stay as they are.
 *
 * @code
 * auto *regions = new KLNImageRegionTool(view);
 * regions->setView(view);
 * regions->setDrawingShape(KLNImageRegion::Rectangle);
 * QObject::connect(regions, &KLNImageRegionTool::regionFinished, view, [=](int index) {
 *     const KLNImageRegion region = regions->regions().at(index);
 *     qDebug() << region.statistics(*view->source()).value(0).mean;
 * });
 * @endcode
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImageRegionTool : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int drawingShape READ drawingShape WRITE setDrawingShape)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentChanged)

public:
    /// drawingShape() while the tool edits rather than draws.
    static constexpr int NoShape = -1;

    /// A tool without a view or regions.
    explicit KLNImageRegionTool(QObject *parent = nullptr);
    ~KLNImageRegionTool() override;

    /// Attaches the tool to view (nullptr: none); the regions stay.
    void setView(KLNImage *view);
    /// The view; nullptr by default.
    KLNImage *view() const;

    /// The shape a drag or click draws: a KLNImageRegion::Shape, or NoShape
    /// (the default) to edit the regions there are.
    int drawingShape() const;
    /// Sets drawingShape(); values that are no shape count as NoShape.
    void setDrawingShape(int shape);

    /// The regions, in the order they were drawn or set.
    QVector<KLNImageRegion> regions() const;
    /// Replaces the regions; emits regionsChanged().
    void setRegions(const QVector<KLNImageRegion> &regions);
    /// Adds region; emits regionsChanged().
    void addRegion(const KLNImageRegion &region);
    /// Removes the region at index; emits regionsChanged().
    void removeRegion(int index);
    /// The region last drawn or taken for editing; -1 for none.
    int currentIndex() const;

    /// The colour regions are drawn in; yellow by default, the current one
    /// thicker.
    QColor color() const;
    /// Sets color(); repaints the view.
    void setColor(const QColor &color);

Q_SIGNALS:
    /// A region was drawn, moved, edited, added or removed.
    void regionsChanged();
    /// A region was finished: a drag of a rectangle, ellipse or line ended,
    /// a polyline got its last vertex, points got one more, or a drag that
    /// moved a region or one of its points ended.
    void regionFinished(int index);
    /// The region at index was removed with the Delete key (after
    /// regionsChanged()).
    void regionRemoved(int index);
    /// currentIndex() changed.
    void currentChanged(int index);

protected:
    /// Draws, edits and paints the regions on the view's events.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class KLNImageRegionToolPrivate;
    std::unique_ptr<KLNImageRegionToolPrivate> const d;

    Q_DISABLE_COPY(KLNImageRegionTool)
};

#endif // KLNIMAGEREGIONTOOL_H
