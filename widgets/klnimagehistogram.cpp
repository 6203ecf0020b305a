// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagehistogram.h"

#include "klnimage.h"
#include "klnimagecompat_p.h"
#include "klnimagedisplaymap_p.h"
#include "klnimagesampling_p.h"
#include "klnimagesource.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Both are in pixels, and plotRect() and stripRect() share them. In a widget 140 high the plot
// takes rows 4 to 123 and the strip rows 126 to 135, which leaves a margin of 4 rows at the
// bottom.
constexpr int margin = 4;
constexpr int stripHeight = 10;

// Decides three things together: whether count() may give each value its own bin, whether
// valueAt() rounds, and how close moveMarker() lets the levels come.
bool isInteger(KLNImageSource::SampleType type)
{
    return type != KLNImageSource::Float32 && type != KLNImageSource::Float64;
}

} // namespace

// counts, minimum, maximum and type describe one sample and are written by count(), which the
// positions, levels and painting then read. follow() decides which source is counted, while source
// signals reach count() through recountTimer.
class KLNImageHistogramPrivate
{
public:
    // None means that no drag is in progress. A press sets Low or High, and the release of the
    // left button sets None again.
    enum class Marker { None, Low, High };

    // What the widget last drew of the view's mapping, to see at the view's
    // frames whether it changed.
    struct Mapping
    {
        double low = 0.0;
        double high = 0.0;
        double gamma = 1.0;
        int colorMap = 0;
        bool operator==(const Mapping &other) const
        {
            // NaN levels (the type's range) compare equal to NaN.
            const auto same = [](double a, double b) {
                return a == b || (std::isnan(a) && std::isnan(b));
            };
            return same(low, other.low) && same(high, other.high) && gamma == other.gamma
                && colorMap == other.colorMap;
        }
    };

    explicit KLNImageHistogramPrivate(KLNImageHistogram *widget) : q(widget) {}

    // Is 0 without a source, in which case levelChannel() falls back to the chosen channel.
    int channelCount() const { return source ? source->channelCount() : 0; }
    // The channel whose levels the markers are: the one channel of a grey
    // source, else the chosen one.
    int levelChannel() const { return channelCount() == 1 ? 0 : channel; }
    Mapping mappingOfView() const;
    void follow(KLNImageSource *shown);
    void count();
    QRect plotRect() const;
    QRect stripRect() const;
    void moveMarker(int x);
    quint32 stripColour(const KLNImageDisplay::Mapper &mapper, double value) const;

    KLNImageHistogram *const q;
    // Becomes null by itself when the view is destroyed, so each use tests it first.
    QPointer<KLNImage> view;
    QPointer<KLNImageSource> source;
    QMetaObject::Connection sourceConnections[2];
    QTimer recountTimer;
    int channel = 0;
    bool logarithmic = true;
    int bins = 256;
    qint64 maxSamples = qint64(1) << 18;

    // Empty means that there is nothing to show: painting, presses and both position conversions
    // test for it before they use the range.
    QVector<qint64> counts;
    double minimum = 0.0;
    double maximum = 0.0;
    KLNImageSource::SampleType type = KLNImageSource::UInt8;
    Mapping drawn;
    Marker dragged = Marker::None;
};

KLNImageHistogramPrivate::Mapping KLNImageHistogramPrivate::mappingOfView() const
{
    // Levels are copied as the view reports them, so an unset level stays NaN here, unlike in
    // lowLevel() and highLevel(), which replace it with a number.
    Mapping mapping;
    if (!view)
        return mapping;
    mapping.low = view->lowLevel(levelChannel());
    mapping.high = view->highLevel(levelChannel());
    mapping.gamma = view->gamma();
    mapping.colorMap = int(view->colorMap());
    return mapping;
}

void KLNImageHistogramPrivate::follow(KLNImageSource *shown)
{
    // A null source is let through while counts remain: when the source is destroyed the QPointer
    // turns null by itself, so shown and source are equal although the old histogram still has to
    // be cleared.
    if (shown == source && (shown || counts.isEmpty()))
        return;
    // Without this the previous source would go on starting the timer for a histogram that no
    // longer shows it.
    for (QMetaObject::Connection &connection : sourceConnections)
        QObject::disconnect(connection);
    source = shown;
    if (shown) {
        // A burst of changes (a streaming host's frames) is counted once,
        // after the burst.
        sourceConnections[0] = QObject::connect(shown, &KLNImageSource::regionChanged,
                                                &recountTimer, qOverload<>(&QTimer::start));
        sourceConnections[1] = QObject::connect(shown, &KLNImageSource::sizeChanged,
                                                &recountTimer, qOverload<>(&QTimer::start));
    }
    // A new source is counted at once; only later changes to it go through the timer.
    count();
}

void KLNImageHistogramPrivate::count()
{
    // This count covers any change still waiting on the timer, so the pending one would only
    // repeat it.
    recountTimer.stop();
    // Cleared before the source is looked at, so that a null or empty source ends with no bins and
    // a range of 0 to 0.
    counts.clear();
    minimum = maximum = 0.0;
    if (source && !source->size().isEmpty()) {
        KLNImageSampling::Sample sample = KLNImageSampling::readSource(*source, maxSamples);
        type = sample.type;
        // The chosen channel may lie beyond those sampled: channel 2 of a two-channel sample reads
        // index 1.
        const int c = std::min(levelChannel(), sample.channels - 1);
        const std::vector<double> &values = sample.values[size_t(c)];
        if (!values.empty()) {
            const auto range = std::minmax_element(values.begin(), values.end());
            minimum = *range.first;
            maximum = *range.second;
            const double span = maximum - minimum;
            // Integers of a narrower range than the bins get one bin per value.
            const bool perValue = isInteger(type) && span + 1 <= bins;
            // With 256 bins, integers from 10 to 19 have a span of 9 and get 10 bins of width 1,
            // while integers from 0 to 65535 get 256 bins of width 65535 / 256, about 256.
            // Floating-point samples that are all equal have a span of 0 and get a single bin of
            // width 0.
            const int binCount = perValue ? int(span + 1) : (span > 0 ? bins : 1);
            const double width = perValue ? 1.0 : span / binCount;
            counts.fill(0, binCount);
            for (const double v : values) {
                // The width is 0 only when all floating-point samples are equal; testing it avoids
                // dividing by zero.
                const int bin = width > 0 ? int((v - minimum) / width) : 0;
                // The maximum itself falls one past the end, so it is clamped into the last bin:
                // over 0 to 1 in 256 bins, the value 1 computes bin 256 and is counted in 255.
                ++counts[std::clamp(bin, 0, binCount - 1)];
            }
        }
    }
    // Remembered here so that the view's next frame does not ask for another repaint of the same
    // mapping.
    drawn = mappingOfView();
    q->update();
    Q_EMIT q->countsChanged();
}

QRect KLNImageHistogramPrivate::plotRect() const
{
    return q->rect().adjusted(margin, margin, -margin, -(margin + stripHeight + 2));
}

QRect KLNImageHistogramPrivate::stripRect() const
{
    const QRect plot = plotRect();
    // QRect::bottom() is the last row inside the plot, so adding 3 leaves two rows free between
    // plot and strip.
    return QRect(plot.left(), plot.bottom() + 3, plot.width(), stripHeight);
}

void KLNImageHistogramPrivate::moveMarker(int x)
{
    if (!view)
        return;
    // These are resolved numbers, never the view's NaN, so dragging one marker also fixes the
    // other level at the value it had been standing for.
    double low = q->lowLevel();
    double high = q->highLevel();
    // The high level stays above the low one by the smallest step.
    const double span = maximum - minimum;
    // A floating-point range of 0 to 2 gives a step of 0.000002; a range without extent has no
    // scale to go by and uses a fixed step.
    const double step = isInteger(type) ? 1.0 : (span > 0 ? span / 1e6 : 1e-6);
    const double value = q->valueAt(x);
    // The dragged marker stops short of the other instead of pushing it: with integers and a high
    // level of 100, dragging low to 120 sets 99. Callers make sure that a marker is held, since
    // anything but Low is treated as High.
    if (dragged == Marker::Low)
        low = std::min(value, high - step);
    else
        high = std::max(value, low + step);
    if (channelCount() == 1)
        view->setLevels(low, high);
    else
        view->setLevels(levelChannel(), low, high);
    // The view's resulting frame passes through eventFilter(), which then finds the mapping
    // already recorded.
    drawn = mappingOfView();
    q->update();
    Q_EMIT q->levelsChanged(low, high);
}

quint32 KLNImageHistogramPrivate::stripColour(const KLNImageDisplay::Mapper &mapper,
                                              double value) const
{
    // The mapper must have been prepared for one Float64 channel, as paintEvent() does, because
    // the address of a double is passed as the pixel.
    const quint32 colour = mapper.mapPixel(&value);
    if (channelCount() == 1)
        return colour;
    // A colour channel's ramp: its display value in its own colour.
    const int v = qRed(colour);
    // A display value of 128 on channel 1 becomes the colour (0, 128, 0).
    return qRgb(channel == 0 ? v : 0, channel == 1 ? v : 0, channel == 2 ? v : 0);
}

KLNImageHistogram::KLNImageHistogram(QWidget *parent)
    : QWidget(parent), d(std::make_unique<KLNImageHistogramPrivate>(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    d->recountTimer.setSingleShot(true);
    // An interval of 0 lets the event loop handle what is already queued before the count runs.
    d->recountTimer.setInterval(0);
    connect(&d->recountTimer, &QTimer::timeout, this, [this] { d->count(); });
}

KLNImageHistogram::~KLNImageHistogram()
{
    // The filter reads d, so it is taken off while d still exists. A view that was destroyed first
    // has left the pointer null.
    if (d->view)
        d->view->removeEventFilter(this);
}

void KLNImageHistogram::setView(KLNImage *view)
{
    if (d->view == view)
        return;
    if (d->view) {
        d->view->removeEventFilter(this);
        // Drops the destroyed connection as well; otherwise the end of the old view would clear
        // the new one.
        disconnect(d->view, nullptr, this, nullptr);
    }
    d->view = view;
    if (view) {
        view->installEventFilter(this);
        connect(view, &QObject::destroyed, this, [this] {
            // Cleared first: the view is no longer a KLNImage by now.
            d->view = nullptr;
            d->follow(nullptr);
        });
    }
    // Counted anew for the new view, even where it shows the same source.
    for (QMetaObject::Connection &connection : d->sourceConnections)
        disconnect(connection);
    // With source null and the counts empty, follow() goes on to count for any source, yet returns
    // at once for null, which is why update() is called separately below.
    d->source = nullptr;
    d->counts.clear();
    d->follow(view ? view->source() : nullptr);
    update();
}

KLNImage *KLNImageHistogram::view() const
{
    return d->view;
}

int KLNImageHistogram::channel() const
{
    return d->channel;
}

void KLNImageHistogram::setChannel(int channel)
{
    // Values outside 0 to 2 are ignored, not clamped.
    if (channel < 0 || channel > 2 || channel == d->channel)
        return;
    d->channel = channel;
    d->count();
}

bool KLNImageHistogram::isLogarithmic() const
{
    return d->logarithmic;
}

void KLNImageHistogram::setLogarithmic(bool logarithmic)
{
    // Only the heights drawn depend on this, so the counts stay and a repaint is enough.
    d->logarithmic = logarithmic;
    update();
}

int KLNImageHistogram::binCount() const
{
    return d->bins;
}

void KLNImageHistogram::setBinCount(int bins)
{
    // count() divides the span by this number and clamps to the last bin, so it must be at least
    // 1.
    bins = std::max(1, bins);
    if (bins == d->bins)
        return;
    d->bins = bins;
    d->count();
}

qint64 KLNImageHistogram::maximumSamples() const
{
    return d->maxSamples;
}

void KLNImageHistogram::setMaximumSamples(qint64 samples)
{
    samples = std::max<qint64>(1, samples);
    if (samples == d->maxSamples)
        return;
    d->maxSamples = samples;
    d->count();
}

QVector<qint64> KLNImageHistogram::counts() const
{
    return d->counts;
}

double KLNImageHistogram::minimum() const
{
    return d->minimum;
}

double KLNImageHistogram::maximum() const
{
    return d->maximum;
}

double KLNImageHistogram::lowLevel() const
{
    if (!d->view)
        return 0.0;
    double low = d->view->lowLevel(d->levelChannel());
    // NaN stands for the range of the sample type, which levelsFor() supplies from default
    // settings and the type found by the last count.
    if (std::isnan(low)) {
        double high = 0.0;
        KLNImageDisplay::levelsFor(KLNImageDisplay::Settings(), 0, d->type, &low, &high);
    }
    return low;
}

double KLNImageHistogram::highLevel() const
{
    if (!d->view)
        return 0.0;
    double high = d->view->highLevel(d->levelChannel());
    if (std::isnan(high)) {
        double low = 0.0;
        KLNImageDisplay::levelsFor(KLNImageDisplay::Settings(), 0, d->type, &low, &high);
    }
    return high;
}

double KLNImageHistogram::valueAt(int x) const
{
    const QRect plot = d->plotRect();
    // A plot one pixel wide would make the divisor below zero.
    if (plot.width() <= 1 || d->counts.isEmpty())
        return d->minimum;
    // Positions outside the plot, as in a drag past the edge, give the minimum or maximum. In a
    // widget 320 wide the plot runs from x 4 to 315, so with integers from 0 to 255, x 160 gives
    // 156 / 311 of the range, rounded to 128.
    const double share = qBound(0.0, double(x - plot.left()) / double(plot.width() - 1), 1.0);
    const double value = d->minimum + share * (d->maximum - d->minimum);
    return isInteger(d->type) ? std::round(value) : value;
}

int KLNImageHistogram::positionOf(double value) const
{
    const QRect plot = d->plotRect();
    const double range = d->maximum - d->minimum;
    // A range without extent has no scale, so every value sits at the left edge.
    if (range <= 0.0 || d->counts.isEmpty())
        return plot.left();
    // Levels may lie outside the sampled range; their markers then rest at the nearer edge of the
    // plot.
    const double share = qBound(0.0, (value - d->minimum) / range, 1.0);
    return plot.left() + int(std::lround(share * double(plot.width() - 1)));
}

QSize KLNImageHistogram::sizeHint() const
{
    return QSize(320, 140);
}

QSize KLNImageHistogram::minimumSizeHint() const
{
    return QSize(64, 48);
}

void KLNImageHistogram::recount()
{
    KLNImageSource *shown = d->view ? d->view->source() : nullptr;
    // follow() returns early for a source it already has, so an unchanged one is counted directly.
    if (shown != d->source)
        d->follow(shown);
    else
        d->count();
}

void KLNImageHistogram::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QRect plot = d->plotRect();
    if (d->counts.isEmpty() || plot.width() < 1 || plot.height() < 1) {
        painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        painter.drawText(rect(), Qt::AlignCenter, tr("No histogram"));
        return;
    }
    const QVector<qint64> &counts = d->counts;
    const qint64 peak = *std::max_element(counts.cbegin(), counts.cend());
    const auto heightOf = [this, peak, &plot](qint64 count) {
        if (count <= 0 || peak <= 0)
            return 0.0;
        // The logarithm keeps small bins visible: with a peak of 1000, a count of 1 reaches about
        // a tenth of the height instead of a thousandth.
        const double share = d->logarithmic ? std::log1p(double(count)) / std::log1p(double(peak))
                                            : double(count) / double(peak);
        return share * plot.height();
    };
    // One column per bin, or the largest of several bins to a column.
    const int bins = counts.size();
    QPainterPath outline;
    outline.moveTo(plot.left(), plot.bottom() + 1);
    for (int column = 0; column < plot.width(); ++column) {
        // The product is taken in 64 bits because column times bins can exceed an int. With 1024
        // bins over 256 columns, column 1 covers bins 4 to 7; with fewer bins than columns, last
        // would fall below first, so it is raised to it and neighbouring columns repeat a bin.
        const int first = int(qint64(column) * bins / plot.width());
        const int last = std::max(first, int(qint64(column + 1) * bins / plot.width()) - 1);
        qint64 count = 0;
        for (int bin = first; bin <= last && bin < bins; ++bin)
            count = std::max(count, counts.at(bin));
        const double top = plot.bottom() + 1 - heightOf(count);
        outline.lineTo(plot.left() + column, top);
        // Two points per column give each one a flat top, so bins appear as steps and not as
        // slopes.
        outline.lineTo(plot.left() + column + 1, top);
    }
    outline.lineTo(plot.right() + 1, plot.bottom() + 1);
    outline.closeSubpath();
    painter.fillPath(outline, palette().color(QPalette::Text));

    // The colour strip: each column's value as the view maps it.
    if (d->view) {
        KLNImageDisplay::Settings settings;
        // The mapper sees one channel only, so the levels go into slot 0 whichever channel they
        // belong to.
        settings.hasLevels[0] = true;
        settings.low[0] = lowLevel();
        settings.high[0] = highLevel();
        settings.gamma = d->view->gamma();
        if (d->channelCount() == 1) {
            settings.colorMap = KLNImageDisplay::ColorMap(d->view->colorMap());
            settings.colorTable = d->view->colorTable();
            settings.under = d->view->underColor();
            settings.over = d->view->overColor();
        }
        KLNImageDisplay::Mapper mapper;
        // Prepared for doubles whatever the source's type, since the ramp also passes through
        // values between the samples.
        mapper.prepare(settings, KLNImageSource::Float64, 1);
        const QRect strip = d->stripRect();
        // One row is enough, as drawImage() stretches it over the height of the strip.
        QImage ramp(strip.width(), 1, QImage::Format_RGB32);
        const double range = d->maximum - d->minimum;
        for (int x = 0; x < strip.width(); ++x) {
            const double share = strip.width() > 1 ? double(x) / double(strip.width() - 1) : 0.0;
            ramp.setPixel(x, 0, d->stripColour(mapper, d->minimum + share * range));
        }
        painter.drawImage(strip, ramp);
    }

    // Outside the levels, shaded; the markers on top.
    const int lowX = positionOf(lowLevel());
    const int highX = positionOf(highLevel());
    QColor shade = palette().color(QPalette::Base);
    shade.setAlpha(150);
    // With the low marker at the plot's left edge this rectangle has a width of 0 and nothing is
    // shaded; the same holds for the high marker at the right edge.
    painter.fillRect(QRect(QPoint(plot.left(), plot.top()), QPoint(lowX - 1, plot.bottom())), shade);
    painter.fillRect(QRect(QPoint(highX + 1, plot.top()), QPoint(plot.right(), plot.bottom())),
                     shade);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawLine(lowX, rect().top(), lowX, plot.bottom());
    painter.drawLine(highX, rect().top(), highX, plot.bottom());
}

void KLNImageHistogram::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || d->counts.isEmpty() || !d->view) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int x = int(std::floor(KLNImageCompat::widgetPosition(event).x()));
    const int lowX = positionOf(lowLevel());
    // With markers at 100 and 200, a press at 140 takes the low one, 40 away against 60. With both
    // at 100, a press at 120 is a tie and takes the high one, which can then move right.
    const int lowDistance = std::abs(x - lowX);
    const int highDistance = std::abs(x - positionOf(highLevel()));
    // A press takes the nearer marker, so that one click anywhere sets a
    // level; left of both markers where they meet, the low one.
    d->dragged = lowDistance < highDistance || (lowDistance == highDistance && x < lowX)
        ? KLNImageHistogramPrivate::Marker::Low
        : KLNImageHistogramPrivate::Marker::High;
    d->moveMarker(x);
    event->accept();
}

void KLNImageHistogram::mouseMoveEvent(QMouseEvent *event)
{
    if (d->dragged == KLNImageHistogramPrivate::Marker::None) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    d->moveMarker(int(std::floor(KLNImageCompat::widgetPosition(event).x())));
    event->accept();
}

void KLNImageHistogram::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing another button leaves the drag running.
    if (d->dragged == KLNImageHistogramPrivate::Marker::None
        || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The release position counts too, so the marker has to be moved before the drag ends.
    d->moveMarker(int(std::floor(KLNImageCompat::widgetPosition(event).x())));
    d->dragged = KLNImageHistogramPrivate::Marker::None;
    event->accept();
}

bool KLNImageHistogram::eventFilter(QObject *watched, QEvent *event)
{
    // The filter runs before the view handles its paint event. follow() costs little on ordinary
    // frames, since it recounts only when the source differs.
    if (watched == static_cast<QObject *>(d->view.data()) && event->type() == QEvent::Paint) {
        // The view's frame is where a new source or new levels first show.
        d->follow(d->view->source());
        // A recount in follow() has already recorded the mapping, so this catches changes of
        // levels, gamma or colour map alone, which need a repaint but no new count.
        if (!(d->mappingOfView() == d->drawn)) {
            d->drawn = d->mappingOfView();
            update();
        }
    }
    // The base class returns false, so the view still receives the event and paints itself.
    return QWidget::eventFilter(watched, event);
}
