// SPDX-License-Identifier: BSD-3-Clause
#ifndef MEASURETOOLS_H
#define MEASURETOOLS_H

#include "measurement.h"
#include "picturevalues.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

class HistogramView;
class HistogramWorker;
class MeasureWorker;
class QProgressBar;
class QPushButton;
class QTimer;
class KLNImage;
class OverviewMap;
class ProfilePlot;
class QDockWidget;
class QLabel;
class QMainWindow;
class QPainter;
class QSlider;
class StatisticsPanel;
class VipsPicture;

/*
 * The measuring tools of a window that shows a picture in a KLNImage: docks
 * for the histogram (with the levels' black and white points to drag), a
 * line profile, the statistics of a rectangle, an overview of the whole
 * picture, and a page slider; the line, the rectangle and a scale bar drawn
 * on the frame through the widget's paint signal; the value under the
 * pointer copied to the clipboard.
 *
 * On the picture, a drag with the right mouse button draws the profile's
 * line, and with Shift a rectangle for the statistics; the distance and
 * angle of the line are told through measured(). The tools read the
 * widget only through its public interface, with coordinationTransfer on.
 */
class MeasureTools : public QObject
{
    Q_OBJECT

public:
    MeasureTools(QMainWindow *window, KLNImage *view);
    ~MeasureTools() override;

    /// A new picture: the histogram is worked out again on a worker, the
    /// line and the rectangle are dropped.
    void setPicture(const PictureValues &values);
    const PictureValues &picture() const { return m_values; }
    /// The levels in effect, for the histogram's markers and the overview.
    void setLevels(double low, double high);
    /// The channel the histogram counts (from 0), or -1 for the colour
    /// channels pooled; one the picture lacks counts as -1.
    void setHistogramChannel(int channel);
    int histogramChannel() const { return m_histogramChannel; }
    /// Pages of the picture and the one shown, from 0, for the slider.
    void setPages(int count, int current);
    /// The pixel size set by hand, in micrometres, replacing the file's;
    /// 0 goes back to the file's.
    void setPixelSize(double microns);
    double pixelWidthMicrons() const;

    QDockWidget *histogramDock() const { return m_histogramDock; }
    QDockWidget *profileDock() const { return m_profileDock; }
    QDockWidget *statisticsDock() const { return m_statisticsDock; }
    QDockWidget *overviewDock() const { return m_overviewDock; }
    QDockWidget *pagesDock() const { return m_pagesDock; }
    HistogramView *histogramView() const { return m_histogram; }
    ProfilePlot *profilePlot() const { return m_profile; }
    StatisticsPanel *statisticsPanel() const { return m_statistics; }
    OverviewMap *overviewMap() const { return m_overview; }
    QSlider *pageSlider() const { return m_pageSlider; }
    /// Whether the histogram, or a measurement, is still being worked out.
    bool isBusy() const;
    /// Whether a rectangle or a line is being measured on the worker.
    bool isMeasuring() const;
    /// Stops the measurement that runs, as the Cancel button beside its
    /// progress does.
    void cancelMeasuring();

    /// Draws a line from one image pixel to another and shows its profile:
    /// at once for a short line, else read on a worker, with its progress
    /// shown under the profile.
    void measureLine(QPoint from, QPoint to);
    /// Measures a rectangle of image pixels: at once for a small one
    /// (quickPixels at most), else on a worker, with its progress and a
    /// Cancel button in the statistics dock.
    void measureRectangle(const QRect &rect);
    /// Rectangles of at most this many pixels, and lines of at most
    /// MeasureWorker::lineStretch steps, are measured at once.
    static constexpr qint64 quickPixels = 256 * 256;
    QRect measuredRectangle() const { return m_rectangle; }

    /// The profile as CSV (see Measurement::profileCsv()).
    QString profileCsv() const;
    /// Writes the profile as CSV to path; false with *error on failure.
    bool saveProfile(const QString &path, QString *error) const;
    /// Puts "x, y: value" of the pixel last under the pointer on the
    /// clipboard, and returns it; empty off the picture.
    QString copyValue();
    /// Puts "x, y: value" of pixel, read from the picture's own values, on
    /// the clipboard, and returns it; empty off the picture.
    QString copyValueAt(QPoint pixel);
    /// "x, y: value", as copyValue() words a pixel and its value text.
    static QString copiedText(QPoint pixel, const QString &value);

Q_SIGNALS:
    /// The histogram's markers moved; final on release.
    void levelsRequested(double low, double high, bool final);
    /// The overview asks for the view to centre on this picture point.
    void centreRequested(QPoint picturePoint);
    /// The page slider asks for this page (from 0).
    void pageRequested(int page);
    /// A line was measured: its length and angle, for the status bar.
    void measured(const QString &text);

private:
    void pointerPressed(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
    void pointerMoved(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
    void pointerReleased(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
    void drawOnFrame(QPainter &painter, int width, int height);
    void refreshOverview();
    void countHistogram();
    QPoint clamped(int x, int y) const;
    QString channelText() const;
    // The channel the statistics measure: the one shown alone, else the first.
    int measuredChannel() const;
    void showProgress();
    void measuringEnded();

    QMainWindow *m_window;
    QPointer<KLNImage> m_view;
    PictureValues m_values;
    double m_pixelMicronsByHand = 0.0;
    int m_histogramChannel = -1;
    double m_low = 0.0;
    double m_high = 0.0;
    HistogramWorker *m_worker;
    MeasureWorker *m_measurer;
    QTimer *m_progressTimer;
    QProgressBar *m_profileProgress;
    QPushButton *m_profileCancel;
    enum class Measuring { None, Rectangle, Line };
    Measuring m_measuring = Measuring::None;
    HistogramView *m_histogram;
    ProfilePlot *m_profile;
    StatisticsPanel *m_statistics;
    OverviewMap *m_overview;
    QSlider *m_pageSlider;
    QLabel *m_pageLabel;
    QDockWidget *m_histogramDock;
    QDockWidget *m_profileDock;
    QDockWidget *m_statisticsDock;
    QDockWidget *m_overviewDock;
    QDockWidget *m_pagesDock;

    enum class Drawing { None, Line, Rectangle };
    Drawing m_drawing = Drawing::None;
    QPoint m_start;
    QPoint m_end;
    bool m_hasLine = false;
    QRect m_rectangle;
    QPoint m_pointer{-1, -1};
};

#endif // MEASURETOOLS_H
