// SPDX-License-Identifier: BSD-3-Clause
#ifndef CONTRASTCONTROLS_H
#define CONTRASTCONTROLS_H

#include "displaysource.h"

#include <klnimage.h>

#include <QColor>
#include <QObject>
#include <QPointer>

class PictureSession;
class QAction;
class QActionGroup;
class QMainWindow;
class QMenu;

/*
 * How the window shows a picture the session gives as samples: the
 * widget's levels (per channel), gamma and colour map, the zoomed-out
 * sampling, and the viewer-side DisplaySource for the log stretch and the
 * channel picker. Puts their menus in the View menu:
 *
 *   M colour map (Grey, Viridis, Magma, Inferno, Plasma, Cividis, Turbo),
 *   Y / Shift+Y gamma up / down the steps 0.5 ... 2, Shift+L log stretch,
 *   K next channel (all, each alone, composite), Z zoomed-out sampling
 *   (nearest, maximum, mean).
 *
 * Maximum and Mean read every picture pixel the view covers: where the
 * view covers more than the pixel budget, the frame is sampled by Nearest
 * instead and the status bar says so.
 */
class ContrastControls : public QObject
{
    Q_OBJECT

public:
    /// The gamma steps Y and Shift+Y go through.
    static const QVector<double> &gammaSteps();

    /// Until addMenus() the controls take no keys: they show a second view
    /// the way follow() says. window, which tells when the zoomed-out
    /// sampling is held back, may be null.
    ContrastControls(QMainWindow *window, KLNImage *view, PictureSession *session,
                     double maxMegapixels);
    ~ContrastControls() override;

    /// Hands the widget the session's picture as these controls say: its
    /// source (or this wrapper over it) with the levels in effect. Nothing
    /// for a picture shown as a QImage, but the source is taken off.
    void showPicture();
    /// The view's zoom or place changed: the zoomed-out sampling may fall
    /// back to Nearest or come back.
    void viewChanged();
    /// Takes other's colour map, gamma, log stretch, channel and zoomed-out
    /// sampling, and shows the picture with them.
    void follow(const ContrastControls &other);

    KLNImage::ColorMap colorMap() const { return m_colorMap; }
    void setColorMap(KLNImage::ColorMap map);
    double gamma() const { return m_gamma; }
    void setGamma(double gamma);
    bool logStretch() const { return m_logStretch; }
    void setLogStretch(bool logStretch);
    /// DisplaySource::allChannels, DisplaySource::composite or a channel
    /// shown alone (from 0).
    int channel() const { return m_channel; }
    void setChannel(int channel);
    /// The name of what the channel menu shows ("All Channels",
    /// "Channel 2 (Green)", "Composite (Channels 1-3 as RGB)").
    QString channelName() const;
    /// The colour NaN samples show: one that no colour map and no level
    /// shows, so that NaN is told from saturation.
    static QColor nanColor();
    /// The channel whose levels the histogram shows and sets: the one
    /// shown alone, else -1 (every channel).
    int levelledChannel() const;
    KLNImage::ZoomOutSampling zoomOutSampling() const { return m_sampling; }
    void setZoomOutSampling(KLNImage::ZoomOutSampling sampling);
    /// Whether the frame is sampled by Nearest although another sampling
    /// is chosen, the view covering more pixels than the budget.
    bool isSamplingHeldBack() const { return m_heldBack; }

    /// The source the widget shows for a picture of samples: the session's
    /// own, or the wrapper.
    DisplaySource *displaySource() { return &m_display; }

    /// Puts the menus in menu and their keys on the window.
    void addMenus(QMenu *menu);

Q_SIGNALS:
    /// The channel shown changed (the histogram follows it).
    void channelChanged(int channel);
    /// The colour map, gamma, log stretch, channel or zoomed-out sampling
    /// changed.
    void settingsChanged();
    /// A short note for the status bar: the channel K went to.
    void noted(const QString &text);

private:
    /// The channels that can be shown alone: the picture's, where the base
    /// shows them as they are, else none but all together (1).
    int pickableChannels() const;
    void updateChannelMenu();
    void applyLevels(KLNImageSource *shown);
    void checkActions();

    QMainWindow *m_window;
    QPointer<KLNImage> m_view;
    PictureSession *m_session;
    double m_maxPixels;
    DisplaySource m_display;
    KLNImage::ColorMap m_colorMap = KLNImage::Grey;
    double m_gamma = 1.0;
    bool m_logStretch = false;
    int m_channel = DisplaySource::allChannels;
    KLNImage::ZoomOutSampling m_sampling = KLNImage::Nearest;
    bool m_heldBack = false;
    QActionGroup *m_mapGroup = nullptr;
    QActionGroup *m_gammaGroup = nullptr;
    QActionGroup *m_samplingGroup = nullptr;
    QActionGroup *m_channelGroup = nullptr;
    QMenu *m_channelMenu = nullptr;
    QMenu *m_mapMenu = nullptr;
    QMenu *m_gammaMenu = nullptr;
    QAction *m_logAction = nullptr;
    QAction *m_nextChannelAction = nullptr;
    // The channel count the channel menu lists.
    int m_menuChannels = -1;
};

#endif // CONTRASTCONTROLS_H
