// SPDX-License-Identifier: BSD-3-Clause
#ifndef PICTUREPANE_H
#define PICTUREPANE_H

#include "displaypicture.h"
#include "picturesession.h"

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <memory>

class ContrastControls;
class KLNImage;
class QMainWindow;
class QWidget;
class ViewNavigator;

/*
 * One view of a picture: a KLNImage, the PictureSession whose picture it
 * shows, the contrast controls that say how, where the navigator puts it,
 * and the readout of the pixel under the pointer. The window makes one
 * pane per view: comparing is a second pane beside the first, made with
 * besides(), whose contrast follows the first one's.
 *
 * Zoom and origin are not the pane's: panes take them from the one
 * ViewNavigator the window's PaneNavigation keeps (applyView()), so that
 * views side by side stay linked.
 */
class PicturePane : public QObject
{
    Q_OBJECT

public:
    using LevelsMode = DisplayPicture::LevelsMode;

    /// A pane over view, which stays the caller's; the contrast controls
    /// tell on window's status bar (window may be null).
    PicturePane(KLNImage *view, QMainWindow *window, double maxMegapixels,
                QObject *parent = nullptr);
    /// A pane to compare with first: a view of its own made like first's
    /// (grid, colours, centring), levels and background taken from first,
    /// levels by hand too, and contrast that follows first's.
    static std::unique_ptr<PicturePane> besides(PicturePane &first, QMainWindow *window);
    /// Lets the view's source go before the session does; a view of the
    /// pane's own is deleted later (a key it handles may close the pane).
    ~PicturePane() override;

    KLNImage *view() const { return m_view; }
    PictureSession &session() { return *m_session; }
    const PictureSession &session() const { return *m_session; }
    /// Colour map, gamma, log stretch, channel and zoomed-out sampling.
    ContrastControls *contrast() const { return m_contrast; }

    /// Shows what the session holds: its source with the levels in effect,
    /// or the picture as prepared (replaced through setImage(), a large old
    /// one freed off the GUI thread).
    void showSession();
    /// Hands the navigator's zoom, origin and centring to the view and
    /// schedules a repaint.
    void applyView(const ViewNavigator &navigator);

    /// Shows overlay over the picture (while the overlay is shown), its
    /// anchor kept.
    void setOverlay(const QImage &overlay);
    /// Reads the overlay from path; on failure the overlay stays and error
    /// says why.
    bool loadOverlay(const QString &path, QString *error);
    void setOverlayShown(bool shown);
    /// Puts the overlay's top-left corner on image pixel anchor.
    void setOverlayAnchor(QPoint anchor);
    /// Whether the overlay is centred on its anchor.
    void setOverlayCentred(bool centred);

    /// Whether the pointer rests on the view.
    bool hasPointer() const { return m_hasPointer; }
    /// Puts the readout on the image pixel as if the pointer rested on it,
    /// until the pointer moves.
    void restPointerOn(QPoint pixel);
    /// What the readout says of the pixel under the pointer, which pixel
    /// receives, worked out for the view as it is now (after a zoom, a pan
    /// or a page change under a resting pointer too); empty outside the
    /// picture.
    QString valueUnderPointer(QPoint *pixel) const;
    /// What the readout says the picture holds at pixel, which lies inside it.
    QString pixelText(QPoint pixel) const;
    /// What the info panel lists about the picture; compared names the
    /// picture shown beside it, if any.
    QString infoText(const PicturePane *compared = nullptr) const;

    /// The levels rule for levels set by hand on channel (from 0) of a
    /// picture shown from its samples, the other channels keeping the
    /// levels they show; invalid levels give the channel back to the others'.
    DisplayPicture::LevelsChoice channelLevelsChoice(int channel,
                                                    const DisplayPicture::Levels &levels) const;
    /// Asks for levels by hand in a dialog over parent: in the samples' own
    /// values for the channel shown alone, if any. Returns whether they were
    /// given, and the rule they make in choice.
    bool askLevels(QWidget *parent, DisplayPicture::LevelsChoice *choice) const;

Q_SIGNALS:
    /// The overlay was shown or hidden.
    void overlayShownChanged(bool shown);
    /// The pointer moved over the view.
    void pointerMoved();
    /// The readout may say something else: the pointer left the view, or a
    /// tile under it was read.
    void readoutChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PicturePane(KLNImage *view, bool ownsView, QMainWindow *window, double maxMegapixels,
                QObject *parent);

    QPointer<KLNImage> m_view;
    bool m_ownsView;
    std::unique_ptr<PictureSession> m_session;
    ContrastControls *m_contrast;
    // The pointer's widget position, so that the readout can be worked out
    // again whenever the view changes under a resting pointer.
    QPointF m_pointer;
    bool m_hasPointer = false;
};

#endif // PICTUREPANE_H
