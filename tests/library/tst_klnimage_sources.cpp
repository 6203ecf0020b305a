// SPDX-License-Identifier: BSD-3-Clause
// KLNImage showing a pixel source: the view follows the source, the
// display settings repaint and map as documented, the source's signals and
// new data show at the next frame, and far views of huge sources draw what
// the frame rule picks.

#include "klnimage.h"
#include "klnimage_p.h"
#include "klnimagechannelssource.h"
#include "klnimagedisplaymap_p.h"
#include "klnimagegeometry_p.h"
#include "klnimagesource.h"

#include <QPaintEvent>
#include <QtTest>

#include <functional>
#include <limits>
#include <memory>
#include <mutex>

namespace Geometry = KLNImageGeometry;

namespace {

// A picture of any size whose sample at (x, y) is (x + 3 y) mod 4096, as
// uint16, made up as it is read; rows at multiples of notReadyEvery are
// not ready (none while it is 0).
class FormulaSource : public KLNImageSource
{
public:
    // Nothing is stored for the picture, so a test can ask for 2000000000 x 2000000000 pixels and
    // pay just for the rows that are read.
    FormulaSource(int width, int height, int notReadyEvery = 0, bool concurrent = false)
        : m_notReadyEvery(notReadyEvery)
        , m_concurrent(concurrent)
    {
        setFormat(QSize(width, height), UInt16, 1);
    }
    // The arguments are 64 bits wide because 3 * y passes the range of int for y near 2e9. They
    // must not be negative: -1 % 4096 is -1, which the cast would turn into 65535, so the tests
    // check that a position is on the picture before they ask.
    static quint16 sample(qint64 x, qint64 y) { return quint16((x + 3 * y) % 4096); }
    RowStatus readRow(int y, const int *columns, int count, void *samples,
                      uchar *) const override
    {
        {
            // Rows may be read on several threads at once when concurrent reads are allowed, so
            // the counters change under the lock. The block ends before the samples are written,
            // so that work is not serialised.
            const std::lock_guard<std::mutex> lock(m_counting);
            ++reads;
            widestRead = qMax(widestRead, count);
            // Counted rather than asserted, because sampleAt() reads outside a frame by design;
            // frameIsAnnounced() expects 0 after its frames and 1 after a single value.
            if (!inFrame)
                ++readsOutsideFrames;
            // thread() is the thread the source object belongs to, which is the thread of the test
            // that built it.
            if (QThread::currentThread() != thread())
                ++readsOffThread;
        }
        // Row 0 is a multiple too, so it is not ready either. The samples are left unwritten and
        // the status alone tells the caller, though the attempt has already been counted above.
        if (m_notReadyEvery > 0 && y % m_notReadyEvery == 0)
            return RowNotReady;
        auto *out = static_cast<quint16 *>(samples);
        // The columns come as a list, not as a start and a length, so they may skip or repeat;
        // out[i] belongs to columns[i], whatever its neighbours are.
        for (int i = 0; i < count; ++i)
            out[i] = sample(columns[i], y);
        return RowReady;
    }
    // The text is compared literally with the begin column of frameIsAnnounced_data(). arg()
    // writes a double with six significant digits, so a scale of 2/3 reads 0.666667.
    void beginFrame(const QRect &region, double scale) override
    {
        log << QStringLiteral("begin %1,%2 %3x%4 %5")
                   .arg(region.x())
                   .arg(region.y())
                   .arg(region.width())
                   .arg(region.height())
                   .arg(scale);
        inFrame = true;
    }
    void endFrame() override
    {
        log << QStringLiteral("end");
        inFrame = false;
    }
    // Lets a test report a change although the formula, and so the picture, stays the same.
    void announce(const QRect &region) { emit regionChanged(region); }
    bool supportsConcurrentReads() const override { return m_concurrent; }
    // The counters are mutable because readRow() is const.
    mutable int reads = 0;
    // The most columns one readRow() call asked for.
    mutable int widestRead = 0;
    // The frame calls in order; rows read outside a frame.
    QStringList log;
    // True between beginFrame() and endFrame(); readRow() looks at it to tell reads of a frame
    // from other reads.
    bool inFrame = false;
    mutable int readsOutsideFrames = 0;
    // Rows read on another thread than the source's.
    mutable int readsOffThread = 0;

private:
    int m_notReadyEvery;
    bool m_concurrent;
    mutable std::mutex m_counting;
};

// grab() paints at once and needs no shown window, so tests can compare pixels without the event
// loop. RGB32 makes pixel() return an opaque value that compares equal to qRgb().
QImage grabbed(KLNImage &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Grey with levels 0..4095, so that a uint16 sample v shows as int(v * 255 / 4095 + 0.5).
quint32 greyOf(double v)
{
    // For v = 4000 this is int(249.08 + 0.5) = 249, and for v = 2000 int(124.54 + 0.5) = 125. The
    // bound of 255 holds for values above the high level.
    const int d = qMin(255, int(v * (255.0 / 4095.0) + 0.5));
    return qRgb(d, d, d);
}

} // namespace

class tst_KLNImageSources : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void viewFollowsTheSource();
    void destroyedSourceIsForgotten();
    void settersRepaintOnChange();
    void levelsAndMapsShow();
    void changedRegionRepaints();
    void newDataShowsAtTheNextFrame();
    // Qt Test runs farViews() once for each row that farViews_data() adds, and finds the pair by
    // the _data suffix, so both must be renamed together.
    void farViews_data();
    void farViews();
    void farReducedViewsReadBoundedRuns_data();
    void farReducedViewsReadBoundedRuns();
    void rowsNotReadyShowThePlaceholder();
    void frameIsAnnounced_data();
    void frameIsAnnounced();
    void sampleAt();
    void compositeLevelChangeIsOneFrame();
};

void tst_KLNImageSources::viewFollowsTheSource()
{
    // One row takes 40 samples of 2 bytes, which is the 80 passed as the bytes per line below.
    QVector<quint16> data(40 * 30, 100);
    KLNImageBufferSource source(data.constData(), 40, 30, 80, KLNImageSource::UInt16, 1);
    KLNImage widget;
    // Kept to show that setSource() leaves the widget's own picture alone, and to put it back
    // after the null case.
    QImage *const picture = widget.image;
    widget.resize(200, 150);
    widget.setZoomIn(2);
    widget.setCoordinationTransfer(true);
    QCOMPARE(widget.frameRect(), QRect(0, 0, 200, 150)); // the 500 x 500 picture

    widget.setSource(&source);
    QCOMPARE(widget.source(), &source);
    QCOMPARE(widget.image, picture);
    // At zoom 2 the source covers 80 x 60 pixels and is centred in 200 x 150, so it starts at (200
    // - 80) / 2 = 60 and (150 - 60) / 2 = 45.
    QCOMPARE(widget.frameRect(), QRect(60, 45, 80, 60));
    QCOMPARE(widget.shownImageRect(), QRect(0, 0, 40, 30));
    // Widget position to picture position: (70 - 60) / 2 = 5 and (55 - 45) / 2 = 5.
    QCOMPARE(widget.mapToImage(QPointF(70, 55)), QPointF(5, 5));
    // The size hint does not follow the source; it stays that of the 500 x 500 picture.
    QCOMPARE(widget.sizeHint(), QSize(500, 500));

    // Without a picture in image the source still shows and maps.
    widget.image = nullptr;
    // Starts as (0, 0), so a signal that does not arrive fails the comparison with (2, 2).
    QPoint pressed;
    connect(&widget, &KLNImage::mousePressed,
            [&](Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) { pressed = QPoint(x, y); });
    // Paints one frame while image is null, so painting as well as mapping has to manage with the
    // source alone.
    widget.grab();
    QTest::mousePress(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(64, 50));
    // The press arrives in picture pixels because the coordinate transfer is on: (64 - 60) / 2 =
    // 2, and (50 - 45) / 2 = 2.5 is cut to 2.
    QCOMPARE(pressed, QPoint(2, 2));
    // Has to be back before the source is taken away, since the last check needs the frame to fall
    // back to this picture: 1000 x 1000 at zoom 2, which covers the whole widget.
    widget.image = picture;

    widget.setSource(nullptr);
    QCOMPARE(widget.source(), nullptr);
    QCOMPARE(widget.frameRect(), QRect(0, 0, 200, 150));
}

void tst_KLNImageSources::destroyedSourceIsForgotten()
{
    KLNImage widget;
    widget.resize(50, 50);
    // Without centring, the 4 x 4 picture begins at widget pixel (0, 0), the pixel compared below.
    widget.setCenterCoordinate(false);
    QVector<quint8> data(16, 0);
    // Held by pointer so that the source can be destroyed while the widget still shows it.
    auto source = std::make_unique<KLNImageBufferSource>(data.constData(), 4, 4, 4,
                                                         KLNImageSource::UInt8, 1);
    widget.setSource(source.get());
    QCOMPARE(grabbed(widget).pixel(0, 0), qRgb(0, 0, 0));
    // No setSource(nullptr) comes first: the widget has to notice the destruction by itself, or
    // the next grab would read a source that is gone.
    source.reset();
    QCOMPARE(widget.source(), nullptr);
    // image again: the widget's own white picture.
    QCOMPARE(grabbed(widget).pixel(0, 0), qRgb(255, 255, 255));
}

// Each setter repaints when its value changes and only then; none adds to
// the meta-object.
void tst_KLNImageSources::settersRepaintOnChange()
{
    KLNImage widget;
    widget.resize(20, 20);
    widget.show();
    // Updates of a window that is not exposed may not be painted, so the counts below mean
    // something only from here on.
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    int painted = 0;
    connect(&widget, &KLNImage::painted, [&] { ++painted; });
    // Tells whether a setter caused a paint. The first processEvents() delivers paints still
    // pending from earlier steps, so they are not counted for this one; the second delivers the
    // paint the setter asked for.
    const auto repaints = [&](const std::function<void()> &set) {
        QCoreApplication::processEvents();
        painted = 0;
        set();
        QCoreApplication::processEvents();
        return painted > 0;
    };
    QVERIFY(repaints([&] { widget.setLevels(10, 20); }));
    QVERIFY(!repaints([&] { widget.setLevels(10, 20); }));
    // A NaN bound is refused as a whole: no repaint, and the low level stays at 10.
    QVERIFY(!repaints([&] { widget.setLevels(std::nan(""), 20); }));
    QCOMPARE(widget.lowLevel(), 10.0);
    // With three arguments the first is a channel, so this gives channel 2 the range 0 to 5.
    QVERIFY(repaints([&] { widget.setLevels(2, 0, 5); }));
    QCOMPARE(widget.highLevel(2), 5.0);
    QVERIFY(repaints([&] { widget.resetLevels(); }));
    // NaN is how the getter reports that no level is set.
    QVERIFY(std::isnan(widget.lowLevel()));
    QVERIFY(repaints([&] { widget.setGamma(2.0); }));
    QVERIFY(!repaints([&] { widget.setGamma(-1.0); }));
    QCOMPARE(widget.gamma(), 2.0);
    QCOMPARE(widget.colorMap(), KLNImage::Grey);
    QVERIFY(repaints([&] { widget.setColorMap(KLNImage::Turbo); }));
    QVERIFY(!repaints([&] { widget.setColorMap(KLNImage::Turbo); }));
    QVERIFY(repaints([&] { widget.setColorTable({qRgb(1, 2, 3)}); }));
    QVERIFY(!widget.underColor().isValid());
    QVERIFY(repaints([&] { widget.setUnderColor(Qt::blue); }));
    QVERIFY(repaints([&] { widget.setOverColor(Qt::red); }));
    QVERIFY(repaints([&] { widget.setNanColor(Qt::green); }));
    QVERIFY(!repaints([&] { widget.setNanColor(Qt::green); }));
    QCOMPARE(widget.zoomOutSampling(), KLNImage::Nearest);
    QVERIFY(repaints([&] { widget.setZoomOutSampling(KLNImage::Maximum); }));
    QVERIFY(repaints([&] { widget.setLevels(15, 1, 2); }));
    QCOMPARE(widget.lowLevel(15), 1.0);
    // Channels count from 0, so maxChannels is one past the end and the call changes nothing; -1
    // is refused the same way at the end of this list.
    QVERIFY(!repaints([&] { widget.setLevels(KLNImageSource::maxChannels, 1, 2); }));
    QVERIFY(repaints([&] { widget.setCompositeChannels(true); }));
    QVERIFY(!repaints([&] { widget.setCompositeChannels(true); }));
    QCOMPARE(widget.channelColor(5), QColor(Qt::magenta));
    QVERIFY(repaints([&] { widget.setChannelColor(5, Qt::darkGreen); }));
    QVERIFY(!repaints([&] { widget.setChannelColor(5, Qt::darkGreen); }));
    QCOMPARE(widget.channelColor(5), QColor(Qt::darkGreen));
    QVERIFY(repaints([&] { widget.setChannelColorMap(5, KLNImage::Magma); }));
    // A channel has either a colour or a map. Setting the map makes the colour invalid, and
    // setting an invalid colour, as below, brings back the channel's default, magenta for channel
    // 5.
    QVERIFY(!widget.channelColor(5).isValid());
    QCOMPARE(widget.channelColorMap(5), KLNImage::Magma);
    QVERIFY(repaints([&] { widget.setChannelColor(5, QColor()); }));
    QCOMPARE(widget.channelColor(5), QColor(Qt::magenta));
    QVERIFY(repaints([&] { widget.setChannelVisible(3, false); }));
    QVERIFY(!repaints([&] { widget.setChannelVisible(3, false); }));
    QVERIFY(!widget.isChannelVisible(3));
    // Channel 3 has no gamma of its own yet and reports the widget's, set to 2.0 above.
    QCOMPARE(widget.channelGamma(3), 2.0);
    QVERIFY(repaints([&] { widget.setChannelGamma(3, 0.5); }));
    QCOMPARE(widget.channelGamma(3), 0.5);
    // Unlike setGamma(-1.0), which is ignored, a negative channel gamma drops the channel's own
    // value. It goes from 0.5 back to the widget's 2.0, a change that must repaint.
    QVERIFY(repaints([&] { widget.setChannelGamma(3, -1.0); }));
    QCOMPARE(widget.channelGamma(3), 2.0);
    QVERIFY(!repaints([&] { widget.setChannelColor(-1, Qt::red); }));

    KLNImage plain;
    QCOMPARE(widget.metaObject()->methodCount(), plain.metaObject()->methodCount());
    // The difference counts the signals, slots and invokable methods KLNImage itself declares.
    // Declaring a setter as a slot, or adding a signal, changes the 23.
    QCOMPARE(KLNImage::staticMetaObject.methodCount() - KLNImage::staticMetaObject.methodOffset(), 23);
    // enumeratorCount() includes inherited enumerators, so equal counts mean that KLNImage
    // registers none of its own.
    QCOMPARE(KLNImage::staticMetaObject.enumeratorCount(),
             KLImage::staticMetaObject.enumeratorCount());
}

void tst_KLNImageSources::levelsAndMapsShow()
{
    const float data[4] = {0.0f, 0.5f, 1.0f, std::numeric_limits<float>::quiet_NaN()};
    KLNImageBufferSource source(data, 4, 1, 16, KLNImageSource::Float32, 1);
    KLNImage widget;
    // The widget has exactly the size of the picture, so frame pixel x shows sample x.
    widget.resize(4, 1);
    widget.setSource(&source);
    // Floats take [0, 1] by default; NaN shows white.
    QImage frame = grabbed(widget);
    QCOMPARE(frame.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(frame.pixel(1, 0), qRgb(128, 128, 128));
    QCOMPARE(frame.pixel(2, 0), qRgb(255, 255, 255));
    QCOMPARE(frame.pixel(3, 0), qRgb(255, 255, 255));
    // The levels leave 0 below, 0.5 in the middle and 1 above: (0.5 - 0.25) / 0.5 = 0.5 gives
    // entry int(127.5 + 0.5) = 128. With no over colour set, the value above takes the last entry.
    widget.setLevels(0.25, 0.75);
    widget.setColorMap(KLNImage::Viridis);
    widget.setUnderColor(Qt::blue);
    widget.setNanColor(Qt::green);
    frame = grabbed(widget);
    QCOMPARE(frame.pixel(0, 0), qRgb(0, 0, 255));
    QCOMPARE(frame.pixel(1, 0), 0xff21918cu); // viridis entry 128
    QCOMPARE(frame.pixel(2, 0), 0xfffde725u); // viridis entry 255, no over colour
    QCOMPARE(frame.pixel(3, 0), qRgb(0, 255, 0));
}

void tst_KLNImageSources::changedRegionRepaints()
{
    FormulaSource source(100, 100);
    KLNImage widget;
    widget.resize(100, 100);
    widget.setSource(&source);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    int painted = 0;
    connect(&widget, &KLNImage::painted, [&] { ++painted; });
    QCoreApplication::processEvents();
    // Paints left over from showing the window were delivered just above, so what is counted from
    // here comes from the announcement.
    painted = 0;
    source.announce(QRect(3, 3, 5, 5));
    // The repaint arrives through the event loop, so the check waits for it instead of looking
    // once.
    QTRY_VERIFY(painted > 0);
}

void tst_KLNImageSources::newDataShowsAtTheNextFrame()
{
    QVector<quint16> first(8 * 6, 0), second(8 * 6, 4095);
    KLNImageBufferSource source(first.constData(), 8, 6, 16, KLNImageSource::UInt16, 1);
    KLNImage widget;
    widget.resize(16, 12);
    widget.setZoomIn(2);
    widget.setSource(&source);
    widget.setLevels(0, 4095);
    // At zoom 2 the last frame pixel (15, 11) shows the last sample (7, 5), so the whole frame has
    // to be up to date.
    QCOMPARE(grabbed(widget).pixel(15, 11), qRgb(0, 0, 0));
    QVERIFY(source.setData(second.constData()));
    QCOMPARE(grabbed(widget).pixel(15, 11), qRgb(255, 255, 255));
    // A larger frame of data: the frame follows the new size.
    QVector<quint16> larger(10 * 6, 2000);
    QVERIFY(source.setData(larger.constData(), 10, 6, 20, KLNImageSource::UInt16, 1));
    // The new data would cover 20 x 12 at zoom 2. The widget is 16 wide, so the frame is cut there
    // and shows 8 of the 10 columns.
    QCOMPARE(widget.frameRect().size(), QSize(16, 12));
    QCOMPARE(widget.shownImageRect(), QRect(0, 0, 8, 6));
}

void tst_KLNImageSources::farViews_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    // 2000000000 / 20000000 = 100, so the whole picture just fills the 100 x 100 widget.
    QTest::newRow("2e9 square at fit") << QSize(2000000000, 2000000000) << QPoint(0, 0) << 1 << 20000000;
    // From this origin only 50 columns and 30 rows of the picture are left.
    QTest::newRow("far corner of 2e9, 1:1") << QSize(2000000000, 2000000000) << QPoint(1999999950, 1999999970) << 1 << 1;
    // The first 40 columns and 3 rows of the frame lie before the picture and must be white.
    QTest::newRow("origin before the picture, 1:1000") << QSize(100000, 100000) << QPoint(-40000, -3000) << 1 << 1000;
    // Ten columns are left, and a frame pixel covers 3/7 of a column, so a rounding slip in the
    // scaling would show up as a wrong column.
    QTest::newRow("zoomed in at 7:3 far out") << QSize(2000000000, 50) << QPoint(1999999990, 0) << 7 << 3;
}

// Views no crop could hold: the frame shows what the frame rule picks from
// the source, white off the picture.
void tst_KLNImageSources::farViews()
{
    QFETCH(QSize, pictureSize);
    QFETCH(QPoint, origin);
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    FormulaSource source(pictureSize.width(), pictureSize.height());
    KLNImage widget;
    widget.resize(100, 100);
    widget.setCenterCoordinate(false);
    widget.setSource(&source);
    widget.setLevels(0, 4095);
    widget.originX = origin.x();
    widget.originY = origin.y();
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    const QImage frame = grabbed(widget);
    // The expected picture is worked out from the crop and frame sizes alone: scaledSource() turns
    // a frame coordinate into an offset in the crop, and the origin turns that into a picture
    // position.
    const Geometry::FrameGeometry g =
        Geometry::frameGeometry(100, 100, pictureSize.width(), pictureSize.height(), origin.x(),
                                origin.y(), zoomIn, zoomOut);
    // Without this an empty geometry would skip both loops and the test would pass without
    // comparing a pixel.
    QVERIFY(g.isDrawable());
    for (int y = 0; y < g.frameHeight; ++y) {
        for (int x = 0; x < g.frameWidth; ++x) {
            const qint64 px = qint64(origin.x()) + Geometry::scaledSource(x, g.cropWidth, g.frameWidth);
            const qint64 py = qint64(origin.y()) + Geometry::scaledSource(y, g.cropHeight, g.frameHeight);
            const bool on = px >= 0 && py >= 0 && px < pictureSize.width() && py < pictureSize.height();
            const quint32 expected = on ? greyOf(FormulaSource::sample(px, py)) : qRgb(255, 255, 255);
            if (frame.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("frame pixel %1,%2").arg(x).arg(y)));
        }
    }
    // Only what the frame shows was read: one row request per frame row.
    QVERIFY(source.reads <= g.frameHeight * 2);
}

void tst_KLNImageSources::farReducedViewsReadBoundedRuns_data()
{
    QTest::addColumn<int>("sampling");
    QTest::addColumn<int>("originX");
    // The view is 200 * 300 = 60000 columns wide, so it ends 1000 columns before the picture does,
    // close to the largest int.
    const int far = std::numeric_limits<int>::max() - 61000;
    QTest::newRow("maximum at the far end of 2^31") << int(KLNImage::Maximum) << far;
    QTest::newRow("mean at the far end of 2^31") << int(KLNImage::Mean) << far;
    // Frame pixels 0 to 2 lie wholly before the picture. Pixel 3 covers columns -100 to 199, so
    // only 200 of its 300 columns count.
    QTest::newRow("maximum from before the picture") << int(KLNImage::Maximum) << -1000;
    QTest::newRow("mean from before the picture") << int(KLNImage::Mean) << -1000;
}

// Maximum and Mean far zoomed out over a picture 2^31 - 1 pixels wide: each
// readRow() asks for a bounded run of columns, however wide the crop, and
// every frame pixel shows its whole block reduced, blocks across two runs
// included.
void tst_KLNImageSources::farReducedViewsReadBoundedRuns()
{
    QFETCH(int, sampling);
    QFETCH(int, originX);
    const int width = std::numeric_limits<int>::max();
    const int zoomOut = 300;
    // The picture is as high as one block, so the single frame row reduces all 300 rows.
    FormulaSource source(width, zoomOut);
    KLNImage widget;
    widget.resize(200, 1);
    widget.setCenterCoordinate(false);
    widget.setSource(&source);
    widget.setLevels(0, 4095);
    widget.setZoomOutSampling(KLNImage::ZoomOutSampling(sampling));
    widget.setZoomOut(zoomOut);
    widget.originX = originX;
    const QImage frame = grabbed(widget);
    const Geometry::FrameGeometry g =
        Geometry::frameGeometry(200, 1, width, zoomOut, originX, 0, 1, zoomOut);
    // Makes sure the case is big enough to matter: a crop of 60000 x 300 is 18 million samples,
    // against forty runs of readColumns.
    QVERIFY(qint64(g.cropWidth) * g.cropHeight > 40 * qint64(KLNImageDisplay::SourceRows::readColumns));
    // With no read at all the upper bound below would hold without meaning anything.
    QVERIFY(source.widestRead > 0);
    QVERIFY2(source.widestRead <= KLNImageDisplay::SourceRows::readColumns,
             qPrintable(QString::number(source.widestRead)));
    // Expected colours go through the widget's own mapper, so a difference points to the reduction
    // and not to how a value becomes a colour.
    const KLNImageDisplay::Mapper &mapper = KLNImagePrivate::get(widget)->mapper();
    for (int x = 0; x < g.frameWidth; ++x) {
        double best = -1, sum = 0;
        int count = 0;
        for (int y = 0; y < zoomOut; ++y) {
            // Block x covers the crop columns from 300 * x up to, not including, 300 * (x + 1).
            // The count is in 64 bits, as the origin added to it is close to the largest int.
            for (qint64 c = qint64(x) * zoomOut; c < qint64(x + 1) * zoomOut; ++c) {
                const qint64 px = qint64(originX) + c;
                if (px < 0 || px >= width)
                    continue;
                const double v = FormulaSource::sample(px, y);
                // best starts at -1, below every sample, so the first pixel on the picture
                // replaces it even when it is 0.
                best = qMax(best, v);
                sum += v;
                ++count;
            }
        }
        // A block without a pixel on the picture is white.
        quint32 expected = qRgb(255, 255, 255);
        if (count > 0) {
            // The mean divides by the pixels on the picture, not by the 90000 of a full block. The
            // sum stays a whole number that a double holds exactly, so the order of adding cannot
            // change it.
            const double value = sampling == KLNImage::Maximum ? best : sum / count;
            expected = mapper.mapPixel(&value);
        }
        if (frame.pixel(x, 0) != expected)
            QFAIL(qPrintable(QStringLiteral("frame pixel %1").arg(x)));
    }
}

void tst_KLNImageSources::rowsNotReadyShowThePlaceholder()
{
    // Rows 0, 3, 6 and 9 are not ready. Row 3 is checked for the placeholder, and row 4 next to it
    // for its own samples.
    FormulaSource source(10, 10, 3);
    KLNImage widget;
    widget.resize(10, 10);
    widget.setSource(&source);
    widget.setLevels(0, 4095);
    const QImage frame = grabbed(widget);
    QCOMPARE(frame.pixel(4, 3), KLNImageDisplay::placeholderColor);
    QCOMPARE(frame.pixel(4, 4), greyOf(FormulaSource::sample(4, 4)));
}

void tst_KLNImageSources::frameIsAnnounced_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<QString>("begin");
    QTest::addColumn<int>("bands");
    QTest::addColumn<bool>("concurrent");
    const QStringList routes = {QStringLiteral("plain"), QStringLiteral("pixmap"),
                                QStringLiteral("direct")};
    for (const QString &route : routes) {
        const QByteArray r = route.toLatin1();
        QTest::newRow(r + " 1:1") << route << QPoint(0, 0) << 1 << 1 << "begin 0,0 100x80 1"
                                  << 0 << false;
        // 200 columns and 250 rows are left from (100, 50). At 1:4 the rows make 62 whole frame
        // rows, so the region is 62 * 4 = 248 high.
        QTest::newRow(r + " 1:4, cut at the picture") << route << QPoint(100, 50) << 1 << 4
                                                      << "begin 100,50 200x248 4" << 0 << false;
        // The crop is 66 x 52 from (-10, -5). The source hears of the part on the picture alone:
        // 66 - 10 = 56 and 52 - 5 = 47.
        QTest::newRow(r + " 3:2 before the picture") << route << QPoint(-10, -5) << 3 << 2
                                                     << "begin 0,0 56x47 0.666667" << 0 << false;
        // In bands of rows on the frame threads: read there only where the
        // source allows it, announced on the widget's thread either way.
        QTest::newRow(r + " 3:2 in bands") << route << QPoint(-10, -5) << 3 << 2
                                           << "begin 0,0 56x47 0.666667" << 4 << false;
        QTest::newRow(r + " 1:4 in bands, read on any thread") << route << QPoint(100, 50) << 1
                                                               << 4 << "begin 100,50 200x248 4"
                                                               << 4 << true;
    }
}

// A source hears of each frame: beginFrame() with the part of the picture
// the frame shows and its scale, every row read after it, endFrame() after
// the last, on every route and in bands of rows too; a source that does not
// support concurrent reads is read on its own thread alone; single values
// are read outside frames.
void tst_KLNImageSources::frameIsAnnounced()
{
    QFETCH(QString, route);
    QFETCH(QPoint, origin);
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(QString, begin);
    QFETCH(int, bands);
    QFETCH(bool, concurrent);
    FormulaSource source(300, 300, 0, concurrent);
    KLNImage widget;
    widget.resize(100, 80);
    widget.setCenterCoordinate(false);
    widget.setSource(&source);
    widget.setLevels(0, 4095);
    widget.originX = origin.x();
    widget.originY = origin.y();
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    KLNImagePrivate::forcePlainRoute(widget, route == QLatin1String("plain"));
    KLNImagePrivate::forceBands(widget, bands);
    // A connection to directlyPainted is all that sets this route apart from the direct one, so
    // the slot can be empty.
    if (route == QLatin1String("pixmap"))
        connect(&widget, &KLImage::directlyPainted, &widget, [] {});
    QImage target(widget.size(), QImage::Format_RGB32);
    widget.render(&target);
    // Nothing changes between the two renders, yet the second must be announced in full again, as
    // the log below expects two pairs.
    widget.render(&target);
    QCOMPARE(source.log, QStringList({begin, "end", begin, "end"}));
    QVERIFY(source.reads > 0);
    QCOMPARE(source.readsOutsideFrames, 0);
    // Where concurrent reads are allowed, reads on other threads are permitted but not demanded,
    // so nothing is checked then.
    if (!concurrent)
        QCOMPARE(source.readsOffThread, 0);

    // The frame's pixels are those of a source that ignores the calls.
    const Geometry::FrameGeometry g = Geometry::frameGeometry(100, 80, 300, 300, origin.x(),
                                                              origin.y(), zoomIn, zoomOut);
    for (int y = 0; y < g.frameHeight; ++y) {
        for (int x = 0; x < g.frameWidth; ++x) {
            const qint64 px = qint64(origin.x()) + Geometry::scaledSource(x, g.cropWidth, g.frameWidth);
            const qint64 py = qint64(origin.y()) + Geometry::scaledSource(y, g.cropHeight, g.frameHeight);
            // Only the upper and left edges need a test here, because none of the rows lets the
            // frame reach past the far edges of the 300 x 300 picture.
            const bool on = px >= 0 && py >= 0;
            const quint32 expected = on ? greyOf(FormulaSource::sample(px, py)) : qRgb(255, 255, 255);
            if (target.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("frame pixel %1,%2").arg(x).arg(y)));
        }
    }

    source.log.clear();
    QCOMPARE(widget.sampleAt(5, 5), QVector<double>{double(FormulaSource::sample(5, 5))});
    QVERIFY(source.log.isEmpty());
    // The count was 0 after the frames, so one value costs exactly one row read.
    QCOMPARE(source.readsOutsideFrames, 1);
}

void tst_KLNImageSources::sampleAt()
{
    const quint16 rgb[] = {1, 2, 3, 40000, 5, 6};
    KLNImageBufferSource source(rgb, 2, 1, 12, KLNImageSource::UInt16, 3);
    KLNImage widget;
    widget.setSource(&source);
    // Pixel 1 starts at the fourth number. 40000 does not fit a signed 16-bit value, so it also
    // shows that samples are read as unsigned.
    QCOMPARE(widget.sampleAt(1, 0), QVector<double>({40000, 5, 6}));
    QVERIFY(widget.sampleAt(2, 0).isEmpty());
    // Every channel of a composite, interleaved or from planes.
    QVector<quint16> planes(16 * 3);
    // Sample i is 1000 * i + 7, different for each place. The last, for i = 47, is 47007 and still
    // fits 16 bits.
    for (int i = 0; i < planes.size(); ++i)
        planes[i] = quint16(1000 * i + 7);
    KLNImageChannelsSource channels;
    QVERIFY(channels.setPlanes(planes.constData(), 3, 1, 6, 6, KLNImageSource::UInt16, 16));
    widget.setSource(&channels);
    QVector<double> expected;
    // Each plane holds 3 samples, so column 2 of channel c is sample 3 * c + 2; channel 15 gives
    // 47007.
    for (int c = 0; c < 16; ++c)
        expected.append(1000 * (3 * c + 2) + 7);
    QCOMPARE(widget.sampleAt(2, 0), expected);
    // The same numbers read as pixels of 16 channels: 3 * 16 * 2 = 96 bytes a row. Pixel 1 then
    // spans samples 16 to 31, so its last channel is 31007.
    KLNImageBufferSource interleaved(planes.constData(), 3, 1, 96, KLNImageSource::UInt16, 16);
    widget.setSource(&interleaved);
    QCOMPARE(widget.sampleAt(1, 0).size(), 16);
    QCOMPARE(widget.sampleAt(1, 0).last(), 1000.0 * 31 + 7);
    widget.setSource(nullptr);
    // image: its channels.
    widget.image->setPixel(3, 4, qRgba(10, 20, 30, 255));
    QCOMPARE(widget.sampleAt(3, 4), QVector<double>({10, 20, 30, 255}));
    QImage grey(2, 2, QImage::Format_Grayscale16);
    grey.fill(0);
    // Written through the scan line to store a full 16-bit value. The 60000 must come back whole,
    // not reduced to 8 bits.
    reinterpret_cast<quint16 *>(grey.scanLine(1))[1] = 60000;
    *widget.image = grey;
    QCOMPARE(widget.sampleAt(1, 1), QVector<double>({60000}));
    QVERIFY(widget.sampleAt(-1, 0).isEmpty());
}

// A level change of one channel of a composite costs one frame, and changes
// what that channel adds alone.
void tst_KLNImageSources::compositeLevelChangeIsOneFrame()
{
    // Pixel 0 holds channel 2 alone, pixel 1 channel 0 alone.
    const quint16 samples[8] = {0, 0, 4000, 0, 4000, 0, 0, 0};
    KLNImageBufferSource source(samples, 2, 1, 16, KLNImageSource::UInt16, 4);
    KLNImage widget;
    widget.resize(2, 1);
    widget.setCenterCoordinate(false);
    widget.setSource(&source);
    // Four channels show as RGBA unless asked for as a composite.
    QVERIFY(!widget.showsComposite());
    widget.setCompositeChannels(true);
    QVERIFY(widget.showsComposite());
    // Without a channel number the levels apply to the channels together; channel 2 gets its own
    // range further down.
    widget.setLevels(0, 4095);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QImage before = grabbed(widget);
    QCOMPARE(before.pixel(0, 0), qRgb(0, 0, 249)); // blue, int(4000 * 255 / 4095 + 0.5)
    QCOMPARE(before.pixel(1, 0), qRgb(249, 0, 0)); // red
    int painted = 0;
    connect(&widget, &KLNImage::painted, [&] { ++painted; });
    QCoreApplication::processEvents();
    painted = 0;
    widget.setLevels(2, 0, 8000);
    QTRY_COMPARE(painted, 1);
    // The check above succeeds at the first paint, so this wait gives a second, unwanted frame
    // time to arrive before the count is compared again.
    QTest::qWait(50);
    QCOMPARE(painted, 1);
    const QImage after = grabbed(widget);
    // Channel 2 now maps 4000 over 0 to 8000: int(127.5 + 0.5) = 128. Pixel 1 holds channel 0
    // alone and keeps its 249.
    QCOMPARE(after.pixel(0, 0), qRgb(0, 0, 128));
    QCOMPARE(after.pixel(1, 0), before.pixel(1, 0));
}

// The class with Q_OBJECT is defined in a .cpp file, so the generated moc code is included after
// it, where the full class is known.
QTEST_MAIN(tst_KLNImageSources)
#include "tst_klnimage_sources.moc"
