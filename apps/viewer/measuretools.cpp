// SPDX-License-Identifier: BSD-3-Clause
#include "measuretools.h"

#include "histogramview.h"
#include "histogramworker.h"
#include "measureworker.h"
#include "overviewmap.h"
#include "profileplot.h"
#include "statisticspanel.h"

#include <klnimage.h>

#include <QApplication>
#include <QClipboard>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The overview's thumbnail: at most this many pixels along its longer side.
constexpr int overviewLength = 256;

// The object name is what QMainWindow::saveState() and restoreState() know a dock by, so it must
// stay the same between runs and differ from dock to dock. The window owns the dock and the dock
// owns content. Docks start hidden, and measureLine() and measureRectangle() show theirs when
// there is something to see.
QDockWidget *dockOf(QMainWindow *window, const QString &title, const QString &name,
                    QWidget *content)
{
    auto *dock = new QDockWidget(title, window);
    dock->setObjectName(name);
    dock->setWidget(content);
    dock->hide();
    return dock;
}

} // namespace

// The workers and the timer are children of this object. The widgets are made without a parent and
// pass to the docks below, directly or through a layout, so the window deletes them in the end.
MeasureTools::MeasureTools(QMainWindow *window, KLNImage *view)
    : QObject(window)
    , m_window(window)
    , m_view(view)
    , m_worker(new HistogramWorker(this))
    , m_measurer(new MeasureWorker(this))
    , m_progressTimer(new QTimer(this))
    , m_profileProgress(new QProgressBar)
    , m_profileCancel(new QPushButton(tr("Cancel")))
    , m_histogram(new HistogramView)
    , m_profile(new ProfilePlot)
    , m_statistics(new StatisticsPanel)
    , m_overview(new OverviewMap)
    , m_pageSlider(new QSlider(Qt::Horizontal))
    , m_pageLabel(new QLabel)
{
    m_histogramDock = dockOf(window, tr("Histogram"), QStringLiteral("histogramDock"), m_histogram);
    // A long line's profile is read on the worker: its progress and a
    // Cancel button show under the plot meanwhile.
    auto *profileBox = new QWidget;
    auto *profileLayout = new QVBoxLayout(profileBox);
    profileLayout->setContentsMargins(0, 0, 0, 0);
    profileLayout->addWidget(m_profile, 1);
    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(m_profileProgress, 1);
    progressRow->addWidget(m_profileCancel);
    profileLayout->addLayout(progressRow);
    // The range is in thousandths, as showProgress() passes the worker's progress on in permille.
    m_profileProgress->setRange(0, 1000);
    m_profileProgress->hide();
    m_profileCancel->hide();
    m_profileDock = dockOf(window, tr("Line Profile"), QStringLiteral("profileDock"), profileBox);
    m_statisticsDock =
        dockOf(window, tr("Statistics"), QStringLiteral("statisticsDock"), m_statistics);
    m_overviewDock = dockOf(window, tr("Overview"), QStringLiteral("overviewDock"), m_overview);
    auto *pages = new QWidget;
    auto *pagesLayout = new QHBoxLayout(pages);
    pagesLayout->addWidget(m_pageSlider, 1);
    pagesLayout->addWidget(m_pageLabel);
    m_pagesDock = dockOf(window, tr("Pages"), QStringLiteral("pagesDock"), pages);
    window->addDockWidget(Qt::RightDockWidgetArea, m_histogramDock);
    window->addDockWidget(Qt::RightDockWidgetArea, m_overviewDock);
    window->addDockWidget(Qt::RightDockWidgetArea, m_statisticsDock);
    window->addDockWidget(Qt::BottomDockWidgetArea, m_profileDock);
    window->addDockWidget(Qt::BottomDockWidgetArea, m_pagesDock);
    // Puts the slider in its single-page state, disabled and reading "page 1 / 1". It runs before
    // the slider's signal is connected below, so no page is requested at start.
    setPages(1, 0);

    connect(m_worker, &HistogramWorker::finished, this,
            [this](const Measurement::Histogram &histogram) {
                m_histogram->setHistogram(histogram);
            });
    // The running state is cleared before the result goes to the panel, so the timer can't put a
    // progress display over it.
    connect(m_measurer, &MeasureWorker::statisticsReady, this,
            [this](const Measurement::Statistics &statistics) {
                measuringEnded();
                m_statistics->setStatistics(statistics, m_values.type, m_rectangle, channelText());
            });
    connect(m_measurer, &MeasureWorker::profileReady, this,
            [this](const QVector<Measurement::ProfilePoint> &profile) {
                measuringEnded();
                m_profile->setProfile(profile, m_values.type, m_values.channels);
            });
    connect(m_measurer, &MeasureWorker::failed, this, [this](const QString &message) {
        // Copied first, because measuringEnded() resets the member that tells whether the
        // rectangle or the line failed.
        const Measuring measuring = m_measuring;
        measuringEnded();
        if (measuring == Measuring::Rectangle)
            m_statistics->showProblem(m_rectangle, message);
        else
            emit measured(tr("Cannot read the profile: %1").arg(message));
    });
    connect(m_statistics, &StatisticsPanel::cancelRequested, this, &MeasureTools::cancelMeasuring);
    connect(m_profileCancel, &QPushButton::clicked, this, &MeasureTools::cancelMeasuring);
    m_progressTimer->setInterval(100);
    connect(m_progressTimer, &QTimer::timeout, this, &MeasureTools::showProgress);
    // Both signals carry the same two levels; the last argument tells a drag under way (false)
    // from the value settled on (true).
    connect(m_histogram, &HistogramView::levelsDragged, this,
            [this](double low, double high) { emit levelsRequested(low, high, false); });
    connect(m_histogram, &HistogramView::levelsChosen, this,
            [this](double low, double high) { emit levelsRequested(low, high, true); });
    connect(m_overview, &OverviewMap::centreRequested, this, &MeasureTools::centreRequested);
    // Pages count from 0 inside and from 1 in the text: value 0 with a maximum of 9 reads "page 1
    // / 10".
    connect(m_pageSlider, &QSlider::valueChanged, this, [this](int page) {
        m_pageLabel->setText(tr("page %1 / %2").arg(page + 1).arg(m_pageSlider->maximum() + 1));
        emit pageRequested(page);
    });
    // Pages are asked for once the slider is let go or stepped, not at
    // every pixel of a drag over a long stack.
    m_pageSlider->setTracking(false);

    connect(view, &KLNImage::mousePressed, this, &MeasureTools::pointerPressed);
    connect(view, &KLNImage::mouseMoved, this, &MeasureTools::pointerMoved);
    connect(view, &KLNImage::mouseReleased, this, &MeasureTools::pointerReleased);
    connect(view, &KLImage::directlyPainted, this,
            [this](QPainter &painter, int, int, int width, int height) {
                drawOnFrame(painter, width, height);
            });
    // Each paint of the view may follow a scroll or zoom, so the overview's marked rectangle is
    // brought up to date here.
    connect(view, &KLNImage::painted, this, [this] {
        if (m_view)
            m_overview->setShownRect(m_view->shownImageRect());
    });
}

MeasureTools::~MeasureTools() = default;

void MeasureTools::setPicture(const PictureValues &values)
{
    // A measurement still running belongs to the old picture, so it is stopped before m_values and
    // the rectangle change under it.
    if (m_measuring != Measuring::None) {
        m_measurer->cancel();
        measuringEnded();
    }
    m_values = values;
    m_hasLine = false;
    m_drawing = Drawing::None;
    m_rectangle = QRect();
    // This point lies outside any picture, so copyValue() returns an empty string until the
    // pointer has moved over the new one.
    m_pointer = QPoint(-1, -1);
    m_profile->setProfile({}, values.type, values.channels);
    m_statistics->clear();
    m_histogram->setWholeValues(!SampleValue::isFloat(values.type));
    // The old picture's counts are taken away at once; the new ones come later, through the
    // worker's finished signal.
    m_histogram->setHistogram(Measurement::Histogram());
    // An empty picture has nothing to count or draw, so the histogram worker is stopped and the
    // thumbnail blanked.
    if (values.isNull()) {
        m_worker->cancel();
        m_overview->setThumbnail(QImage(), QSize());
        return;
    }
    countHistogram();
    refreshOverview();
}

void MeasureTools::countHistogram()
{
    // The function given to the worker holds its own copy, so it keeps reading the same picture
    // even if setPicture() replaces m_values meanwhile.
    const PictureValues shared = m_values;
    m_worker->start(
        [shared](bool *exact) {
            // A step of 1 takes every pixel and the counts are exact; a larger step reads a sample
            // of the picture, and the histogram is told so through exact.
            const int step = Measurement::sampleStep(shared.size);
            *exact = step == 1;
            return shared.subsampled(step);
        },
        m_histogramChannel < m_values.channels ? m_histogramChannel : -1);
}

// The channel is kept even without a picture, and then applies to the next one setPicture()
// brings. A channel the picture lacks is kept too, and takes effect once a picture has it.
void MeasureTools::setHistogramChannel(int channel)
{
    if (channel == m_histogramChannel)
        return;
    m_histogramChannel = channel;
    if (!m_values.isNull())
        countHistogram();
    // The statistics follow the channel shown alone, in the dock as it is.
    if (!m_rectangle.isEmpty() && !m_values.isNull()) {
        // measureRectangle() shows the dock, which is right for a new rectangle but not for a
        // change of channel, so a dock that was hidden is hidden again.
        const bool hidden = m_statisticsDock->isHidden();
        measureRectangle(m_rectangle);
        if (hidden)
            m_statisticsDock->hide();
    }
}

bool MeasureTools::isBusy() const
{
    return m_worker->isBusy() || m_measurer->isBusy();
}

bool MeasureTools::isMeasuring() const
{
    return m_measurer->isBusy();
}

void MeasureTools::cancelMeasuring()
{
    // Remembered before measuringEnded() clears it, to choose where the cancellation is told: in
    // the statistics panel for a rectangle, through measured() for a line.
    const Measuring measuring = m_measuring;
    if (measuring == Measuring::None)
        return;
    m_measurer->cancel();
    measuringEnded();
    if (measuring == Measuring::Rectangle)
        m_statistics->showProblem(m_rectangle, tr("cancelled"));
    else
        emit measured(tr("Profile cancelled"));
}

void MeasureTools::showProgress()
{
    // The timer stops itself once the worker is idle. m_measuring is left alone here; the worker's
    // result or failure signal clears it through measuringEnded().
    if (!m_measurer->isBusy()) {
        m_progressTimer->stop();
        return;
    }
    const int permille = m_measurer->progress();
    if (m_measuring == Measuring::Rectangle)
        m_statistics->setProgress(m_rectangle, permille);
    else if (m_measuring == Measuring::Line)
        m_profileProgress->setValue(permille);
}

// Puts the display back to idle but doesn't stop the worker: whoever abandons a running
// measurement calls m_measurer->cancel() first. Hiding the line's progress row does no harm when a
// rectangle was measured.
void MeasureTools::measuringEnded()
{
    m_measuring = Measuring::None;
    m_progressTimer->stop();
    m_profileProgress->hide();
    m_profileCancel->hide();
}

// Falls back to channel 0 both for -1 and for a channel the picture lacks, so with 3 channels a
// setting of -1 or 5 measures the first.
int MeasureTools::measuredChannel() const
{
    return m_histogramChannel >= 0 && m_histogramChannel < m_values.channels ? m_histogramChannel
                                                                              : 0;
}

QString MeasureTools::channelText() const
{
    // One channel at a time: the one shown alone, else the first, which
    // the text says while all are shown.
    if (m_values.channels <= 1)
        return QString();
    // Counted from 1 for the reader: channel 2 of a picture with 4 channels reads "3 of 4".
    const QString text = tr("%1 of %2").arg(measuredChannel() + 1).arg(m_values.channels);
    // The two differ just when measuredChannel() fell back to the first channel, and then the
    // longer text says that it stands in for all those shown.
    return m_histogramChannel == measuredChannel()
        ? text
        : tr("%1 (all are shown; K shows one alone and measures it)").arg(text);
}

void MeasureTools::setLevels(double low, double high)
{
    // Unchanged levels end here, which spares reading and rendering the thumbnail again in
    // refreshOverview().
    if (low == m_low && high == m_high)
        return;
    m_low = low;
    m_high = high;
    m_histogram->setLevels(low, high);
    refreshOverview();
}

// Brings the slider in line with the page shown. A count of 0 is treated like 1: the range is 0 to
// 0, the slider is disabled and the total reads 1.
void MeasureTools::setPages(int count, int current)
{
    if (m_pageSlider->maximum() == std::max(0, count - 1) && m_pageSlider->value() == current
        && m_pageSlider->isEnabled() == (count > 1))
        return;
    // Without the blocker, setting the range or value would emit valueChanged and so request a
    // page that nobody picked. The blocked signal also updates the label, which is why the text is
    // set by hand below.
    const QSignalBlocker blocker(m_pageSlider);
    m_pageSlider->setRange(0, std::max(0, count - 1));
    m_pageSlider->setValue(current);
    m_pageSlider->setEnabled(count > 1);
    m_pageLabel->setText(tr("page %1 / %2").arg(current + 1).arg(std::max(1, count)));
}

void MeasureTools::setPixelSize(double microns)
{
    // Zero, negative, infinite and NaN sizes all become 0, which means that no size is set by hand
    // and the picture's own applies.
    m_pixelMicronsByHand = microns > 0 && std::isfinite(microns) ? microns : 0.0;
    if (m_view)
        m_view->update();
}

double MeasureTools::pixelWidthMicrons() const
{
    return m_pixelMicronsByHand > 0 ? m_pixelMicronsByHand : m_values.pixelWidthMicrons;
}

// Reads and renders the thumbnail in the calling thread, from a picture thinned to at most about
// overviewLength pixels a side.
void MeasureTools::refreshOverview()
{
    if (m_values.isNull() || !m_values.subsampled)
        return;
    const int longer = std::max(m_values.size.width(), m_values.size.height());
    // Division rounded up, so the longer side never exceeds the limit: 1000 pixels give (1000 +
    // 255) / 256 = 4 and a side of about 250, while 256 pixels give 1.
    const int step = std::max(1, (longer + overviewLength - 1) / overviewLength);
    const SamplePlane sample =
        m_values.thumbnail ? m_values.thumbnail(step) : m_values.subsampled(step);
    // Levels count only when white lies above black. Otherwise, as with the initial 0 and 0, the
    // sample type's full range is used, starting from 0 for floating point.
    const bool levelled = m_high > m_low;
    const double low = levelled ? m_low : SampleValue::isFloat(m_values.type) ? 0.0 : SampleValue::lowest(m_values.type);
    const double high = levelled ? m_high : KLNImageSource::fullScale(m_values.type);
    m_overview->setThumbnail(SampleValue::render(sample, low, high), m_values.size);
}

QPoint MeasureTools::clamped(int x, int y) const
{
    // The last valid index is the size less one: in a picture 640 wide, 700 becomes 639 and -5
    // becomes 0. The inner maximum keeps the upper bound from falling below the lower one when the
    // size is empty.
    return QPoint(qBound(0, x, std::max(0, m_values.size.width() - 1)),
                  qBound(0, y, std::max(0, m_values.size.height() - 1)));
}

void MeasureTools::measureLine(QPoint from, QPoint to)
{
    if (m_values.isNull())
        return;
    // Both ends are moved into the picture here, so callers may pass points outside it, as
    // pointerReleased() does.
    m_start = clamped(from.x(), from.y());
    m_end = clamped(to.x(), to.y());
    m_hasLine = true;
    // Just one measurement runs at a time, so starting a line also abandons a rectangle still
    // being summed.
    if (m_measuring != Measuring::None) {
        m_measurer->cancel();
        measuringEnded();
    }
    // Only the pixels on the line are read, a stretch at a time.
    if (Measurement::lineSteps(m_start, m_end) <= MeasureWorker::lineStretch) {
        MeasureWorker::Control control;
        QVector<Measurement::ProfilePoint> profile;
        QString error;
        if (!MeasureWorker::readProfile(m_values, m_start, m_end, control, &profile, &error))
            emit measured(tr("Cannot read the profile: %1").arg(error));
        m_profile->setProfile(profile, m_values.type, m_values.channels);
    } else {
        // The old curve is cleared while the worker reads, so it isn't taken for the new line's
        // profile; profileCsv() has no points to give until then either.
        m_profile->setProfile({}, m_values.type, m_values.channels);
        m_measuring = Measuring::Line;
        m_profileProgress->setValue(0);
        m_profileProgress->show();
        m_profileCancel->show();
        m_measurer->measureLine(m_values, m_start, m_end);
        m_progressTimer->start();
    }
    m_profileDock->show();

    const double microns = pixelWidthMicrons();
    const double heightMicrons =
        m_pixelMicronsByHand > 0 ? m_pixelMicronsByHand : m_values.pixelHeightMicrons;
    // Length and angle need just the two end points, so they are told at once even while a long
    // profile is still being read.
    const Measurement::Span pixels = Measurement::span(m_start, m_end);
    QString text = tr("line %1,%2 to %3,%4: %5 px")
                       .arg(m_start.x())
                       .arg(m_start.y())
                       .arg(m_end.x())
                       .arg(m_end.y())
                       .arg(pixels.length, 0, 'f', 2);
    if (microns > 0) {
        // A picture that gives a pixel width but no height is taken to have square pixels: 0.5 and
        // 0 are used as 0.5 by 0.5.
        const Measurement::Span real =
            Measurement::span(m_start, m_end, microns, heightMicrons > 0 ? heightMicrons : microns);
        text += tr(" (%1 µm)").arg(real.length, 0, 'g', 6);
    }
    // The angle comes from the span in pixels, so it is the one seen on the picture even where
    // pixels are not square.
    text += tr(", angle %1°").arg(pixels.angle, 0, 'f', 1);
    emit measured(text);
    if (m_view)
        m_view->update();
}

void MeasureTools::measureRectangle(const QRect &rect)
{
    if (m_values.isNull())
        return;
    // Normalizing lets a drag go up or to the left, and intersecting cuts off what lies outside
    // the picture. A rectangle wholly outside becomes empty and nothing is measured.
    m_rectangle = rect.normalized().intersected(QRect(QPoint(0, 0), m_values.size));
    if (m_rectangle.isEmpty())
        return;
    if (m_measuring != Measuring::None) {
        m_measurer->cancel();
        measuringEnded();
    }
    // Streamed over the picture, never copied whole: at once where small,
    // else on the worker.
    if (qint64(m_rectangle.width()) * m_rectangle.height() <= quickPixels) {
        MeasureWorker::Control control;
        Measurement::StatisticsSum sum;
        QString error;
        if (MeasureWorker::sumRectangle(m_values, m_rectangle, measuredChannel(), control, &sum,
                                        &error))
            m_statistics->setStatistics(sum.statistics(), m_values.type, m_rectangle,
                                        channelText());
        else
            m_statistics->showProblem(m_rectangle, error);
    } else {
        m_measuring = Measuring::Rectangle;
        m_statistics->setProgress(m_rectangle, 0);
        m_measurer->measureRectangle(m_values, m_rectangle, measuredChannel());
        m_progressTimer->start();
    }
    m_statisticsDock->show();
    if (m_view)
        m_view->update();
}

// Takes the points from the plot, so the file holds what the dock shows, and uses the pixel width
// in effect, by hand or from the picture.
QString MeasureTools::profileCsv() const
{
    return Measurement::profileCsv(m_profile->profile(), m_values.type, m_values.channels,
                                   pixelWidthMicrons());
}

bool MeasureTools::saveProfile(const QString &path, QString *error) const
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failure at any
    // of the three steps leaves an existing file at path as it was. The steps run in order and
    // stop at the first that fails.
    if (!file.open(QIODevice::WriteOnly) || file.write(profileCsv().toUtf8()) < 0
        || !file.commit()) {
        if (error)
            *error = tr("Cannot write “%1”: %2.").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString MeasureTools::copyValue()
{
    return copyValueAt(m_pointer);
}

QString MeasureTools::copyValueAt(QPoint pixel)
{
    // m_pointer is stored as it came, unclamped, so this test is what catches a pointer beside the
    // picture. The clipboard then keeps its contents.
    if (m_values.isNull() || !QRect(QPoint(0, 0), m_values.size).contains(pixel))
        return QString();
    // Reads a region of one pixel from the picture itself, so the values copied don't depend on
    // the levels or the zoom.
    const SamplePlane plane = m_values.region(QRect(pixel, QSize(1, 1)));
    QVector<double> samples;
    for (int c = 0; c < plane.channels && !plane.isNull(); ++c)
        samples << plane.value(0, 0, c);
    const QString text = copiedText(pixel, SampleValue::pixelText(samples, m_values.type));
    QApplication::clipboard()->setText(text);
    return text;
}

QString MeasureTools::copiedText(QPoint pixel, const QString &value)
{
    // The value goes in last, so a percent sign in it can't be taken for a placeholder. A pixel at
    // 12, 7 with the value 340 gives "12, 7: 340".
    return QStringLiteral("%1, %2: %3").arg(pixel.x()).arg(pixel.y()).arg(value);
}

void MeasureTools::pointerPressed(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers,
                                  int x, int y)
{
    if (!(buttons & Qt::RightButton) || m_values.isNull())
        return;
    // Shift counts at the moment of the press; pressing or letting go of it during the drag
    // doesn't change the shape.
    m_drawing = (modifiers & Qt::ShiftModifier) ? Drawing::Rectangle : Drawing::Line;
    m_start = m_end = clamped(x, y);
}

void MeasureTools::pointerMoved(Qt::MouseButtons buttons, Qt::KeyboardModifiers, int x, int y)
{
    // Kept for each move, drawing or not, since copyValue() needs the last position.
    m_pointer = QPoint(x, y);
    if (m_drawing == Drawing::None || !(buttons & Qt::RightButton))
        return;
    // While dragging, just the shape is updated and repainted; the measuring waits for
    // pointerReleased(), so a drag doesn't read the picture at each move.
    m_end = clamped(x, y);
    if (m_drawing == Drawing::Line)
        m_hasLine = true;
    else
        m_rectangle = QRect(m_start, m_end).normalized();
    if (m_view)
        m_view->update();
}

void MeasureTools::pointerReleased(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y)
{
    if (button != Qt::RightButton || m_drawing == Drawing::None)
        return;
    // The drag is ended before measuring. A release without a drag begun by pointerPressed() never
    // gets this far.
    const Drawing drawing = m_drawing;
    m_drawing = Drawing::None;
    if (drawing == Drawing::Line)
        measureLine(m_start, QPoint(x, y));
    else
        measureRectangle(QRect(m_start, clamped(x, y)));
}

void MeasureTools::drawOnFrame(QPainter &painter, int width, int height)
{
    if (!m_view || m_values.isNull())
        return;
    const QRect frame = m_view->frameRect();
    if (frame.isEmpty() || width <= 0)
        return;
    // Image points to the frame's own pixels, through the widget's mapping.
    const double scale = double(width) / double(frame.width());
    // Goes from picture to widget coordinates, then makes them relative to the frame's corner,
    // then scales them to frame pixels.
    const auto toFrame = [this, &frame, scale](QPointF image) {
        return (m_view->mapFromImage(image) - QPointF(frame.topLeft())) * scale;
    };
    // Paired with restore() at the end, so the widget gets its painter back with its own pen,
    // brush, font and hints.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A whole coordinate is a pixel's top left corner; adding a half makes the line run from pixel
    // centre to pixel centre.
    const QPointF half(0.5, 0.5);
    if (m_hasLine) {
        painter.setPen(QPen(QColor(255, 200, 0), 2.0 * scale));
        painter.drawLine(toFrame(QPointF(m_start) + half), toFrame(QPointF(m_end) + half));
    }
    if (!m_rectangle.isEmpty()) {
        painter.setPen(QPen(QColor(0, 220, 255), 2.0 * scale));
        painter.setBrush(Qt::NoBrush);
        // QRect::right() and bottom() name the last pixel inside, so 1 is added to reach the outer
        // edge: columns 10 to 12 are drawn from 10 to 13.
        painter.drawRect(QRectF(toFrame(m_rectangle.topLeft()),
                                toFrame(QPointF(m_rectangle.right() + 1, m_rectangle.bottom() + 1))));
    }
    const double microns = pixelWidthMicrons();
    if (microns > 0) {
        // One frame pixel spans this many micrometres of the picture.
        const double imagePixelsPerFramePixel =
            1.0 / (double(m_view->zoomIn()) / double(m_view->zoomOut()) * scale);
        // At zoom 2 to 1 and scale 2, a frame pixel covers 1 / (2 * 2) = 0.25 of a picture pixel,
        // so 0.5 µm pixels give 0.125 µm. The bar is asked to fit a quarter of the frame's width.
        const Measurement::ScaleBar bar =
            Measurement::scaleBar(microns * imagePixelsPerFramePixel, std::max(1, width / 4));
        if (bar.pixels > 0) {
            const int margin = int(12 * scale);
            // Measured up from the bottom: at scale 1 in a frame 600 high, the bar runs from 582
            // to 588, leaving the margin of 12 below.
            const QRectF barRect(margin, height - margin - 6 * scale, bar.pixels, 6 * scale);
            painter.setRenderHint(QPainter::Antialiasing, false);
            // A black rim around the white bar keeps it visible on bright and dark pictures alike;
            // the label gets the same from a black copy set off by one pixel.
            painter.fillRect(barRect.adjusted(-1, -1, 1, 1), Qt::black);
            painter.fillRect(barRect, Qt::white);
            QFont font = painter.font();
            font.setPixelSize(std::max(8, int(12 * scale)));
            painter.setFont(font);
            // Starts 18 above the bar and is 16 high, both times the scale, which leaves a gap of
            // 2 between text and bar.
            const QRectF labelRect(barRect.left(), barRect.top() - 18 * scale, 200 * scale,
                                   16 * scale);
            painter.setPen(Qt::black);
            painter.drawText(labelRect.translated(1, 1), Qt::AlignLeft | Qt::AlignBottom,
                             bar.label());
            painter.setPen(Qt::white);
            painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignBottom, bar.label());
        }
    }
    painter.restore();
}
