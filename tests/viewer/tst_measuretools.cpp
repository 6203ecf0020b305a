// SPDX-License-Identifier: BSD-3-Clause
#include "histogramview.h"
#include "measuretools.h"
#include "measureworker.h"
#include "overviewmap.h"
#include "profileplot.h"
#include "statisticspanel.h"

#include <klnimage.h>

#include <QClipboard>
#include <QDockWidget>
#include <QMainWindow>
#include <QSlider>
#include <QtTest>

namespace {

// 64 x 32 float32, value x - 10 * y, with NaN at (5, 5).
PictureValues floatPicture()
{
    // The number of channels keeps its default; the offsets below count on one float, 4 bytes, per
    // pixel.
    SamplePlane plane;
    plane.width = 64;
    plane.height = 32;
    plane.type = SampleType::Float32;
    for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) {
            // The extremes are in two corners: 63 at (63, 0) and -310 at (0, 31).
            const float value = x == 5 && y == 5 ? NAN : float(x - 10 * y);
            plane.samples.append(reinterpret_cast<const char *>(&value), sizeof value);
        }
    }
    PictureValues values;
    values.size = QSize(plane.width, plane.height);
    values.type = plane.type;
    // The plane is captured by value, so the readers go on working after this function has
    // returned. rect has to lie inside the picture, as the offsets are not checked.
    values.region = [plane](const QRect &rect) {
        SamplePlane part;
        part.width = rect.width();
        part.height = rect.height();
        part.type = plane.type;
        // bottom() of a QRect is the last row inside it, hence <=.
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            part.samples.append(plane.samples.mid((y * plane.width + rect.left()) * 4,
                                                  rect.width() * 4));
        return part;
    };
    // Keeps every step-th pixel, starting at 0. The sizes are rounded up to match what the loops
    // append: step 3 over 64 columns takes 0, 3 to 63, which is (64 + 2) / 3 = 22.
    values.subsampled = [plane](int step) {
        SamplePlane part;
        part.type = plane.type;
        part.width = (plane.width + step - 1) / step;
        part.height = (plane.height + step - 1) / step;
        for (int y = 0; y < plane.height; y += step)
            for (int x = 0; x < plane.width; x += step)
                part.samples.append(plane.samples.mid((y * plane.width + x) * 4, 4));
        return part;
    };
    // The figures in µm expected by the tests come from this: 6 pixels are 3 µm.
    values.pixelWidthMicrons = 0.5;
    values.pixelHeightMicrons = 0.5;
    return values;
}

// A 4000 x 3000 uint16 picture whose samples, x + 3y, are made for each
// region asked, so that no more of it is ever held than the reads ask for;
// *largest keeps the most pixels one read asked for. Rows from failingRow
// on cannot be read.
PictureValues generatedPicture(const std::shared_ptr<std::atomic<qint64>> &largest,
                               int failingRow = -1)
{
    PictureValues values;
    values.size = QSize(4000, 3000);
    values.type = SampleType::UInt16;
    values.region = [largest, failingRow](const QRect &rect) {
        // Raises the maximum without a lock, since reads may overlap on several threads. When
        // another thread gets in first, the exchange fails and loads its value into seen; the loop
        // then ends if that value is already as large.
        qint64 seen = largest->load();
        const qint64 pixels = qint64(rect.width()) * rect.height();
        while (pixels > seen && !largest->compare_exchange_weak(seen, pixels)) {
        }
        // One bad row spoils the whole read that reaches it, and an empty plane is the sign of
        // failure. The size asked for has been noted by then.
        if (failingRow >= 0 && rect.bottom() >= failingRow)
            return SamplePlane();
        SamplePlane part;
        part.width = rect.width();
        part.height = rect.height();
        part.type = SampleType::UInt16;
        // bytesPerLine() is used only after width and type are set.
        part.samples.resize(part.bytesPerLine() * part.height);
        auto *at = reinterpret_cast<quint16 *>(part.samples.data());
        // The largest value, 3999 + 3 * 2999 = 12996, fits in 16 bits, so the cast does not wrap.
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                *at++ = quint16(x + 3 * y);
        return part;
    };
    // Zeros are enough, as the tests using this picture do not look at its histogram. These reads
    // are left out of *largest, which is about region alone.
    values.subsampled = [](int step) {
        SamplePlane part;
        part.width = 4000 / step;
        part.height = 3000 / step;
        part.type = SampleType::UInt16;
        part.samples = QByteArray(part.bytesPerLine() * part.height, '\0');
        return part;
    };
    values.readError = [failingRow] { return QStringLiteral("row %1 is damaged").arg(failingRow); };
    // region changes nothing shared but the atomic maximum, so it can run on several threads at
    // once.
    values.concurrentReads = true;
    return values;
}

} // namespace

// Drives the tools as a user would, with mouse events on a real window, or by direct calls, and
// reads the results back from the docks. init() builds a new window, view and tools before each
// test and cleanup() deletes the window after it, so no test sees the picture or levels of
// another. What a worker computes is awaited with the QTRY macros, which keep the event loop
// running.
class tst_MeasureTools : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void profileDockFromARightDrag();
    void statisticsDockFromAShiftRightDrag();
    void statisticsOfTheChannelShown_data();
    void statisticsOfTheChannelShown();
    void histogramDockDragsTheLevels();
    void overviewDockFollowsAndMovesTheView();
    void pagesDockAsksForAPage();
    void copyValueAndScaleBar();
    void largeRectangleOnTheWorker_data();
    void largeRectangleOnTheWorker();
    void longProfileOnTheWorker();
    void largePicturesAreFreedOffTheGuiThread_data();
    void largePicturesAreFreedOffTheGuiThread();

private:
    // A move with the right button held, as QTest::mouseMove cannot send.
    void dragTo(QPoint position, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // A move has no button that caused it, hence NoButton, while the held one is in the button
        // state. That state is what tells a drag from plain pointing.
        QMouseEvent move(QEvent::MouseMove, position, m_view->mapToGlobal(position), Qt::NoButton,
                         Qt::RightButton, modifiers);
        // sendEvent returns after the view has handled the move, so no waiting is needed.
        QCoreApplication::sendEvent(m_view, &move);
    }
    // Aims at the middle of the pixel: at 4:1 a pixel is 4 widget pixels wide, and rounding at its
    // corner could land in the neighbour.
    QPoint widgetPointOf(QPoint pixel) const
    {
        return m_view->mapFromImage(QPointF(pixel) + QPointF(0.5, 0.5)).toPoint();
    }

    // The only one of the three that is deleted by hand. The other two pointers are valid from
    // init() to cleanup().
    QMainWindow *m_window = nullptr;
    KLNImage *m_view = nullptr;
    MeasureTools *m_tools = nullptr;
};

void tst_MeasureTools::init()
{
    m_window = new QMainWindow;
    m_view = new KLNImage;
    m_view->setCoordinationTransfer(true);
    m_view->setMouseTracking(true);
    // As large as floatPicture(), so that a pixel pointed at in the view is the same pixel in the
    // values. The grey itself is not what gets measured by default; the samples come from
    // setPicture().
    QImage shown(64, 32, QImage::Format_RGB32);
    shown.fill(Qt::gray);
    m_view->setImage(shown);
    m_view->setZoomIn(4);
    m_view->setZoomOut(1);
    // Puts the picture's first pixel at the origin of the view, a known start for the positions
    // the tests aim at.
    m_view->originX = 0;
    m_view->originY = 0;
    m_window->setCentralWidget(m_view);
    m_tools = new MeasureTools(m_window, m_view);
    m_tools->setPicture(floatPicture());
    m_window->resize(900, 600);
    m_window->show();
    // Positions in the widgets mean something only after the window has been laid out and shown.
    // If this fails in init(), QtTest skips the test itself.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void tst_MeasureTools::cleanup()
{
    // The window owns its central widget, so the view goes with it.
    delete m_window;
    m_window = nullptr;
}

void tst_MeasureTools::profileDockFromARightDrag()
{
    // The spy has to exist before the drag, as it records only what is emitted afterwards.
    QSignalSpy measured(m_tools, &MeasureTools::measured);
    QTest::mousePress(m_view, Qt::RightButton, Qt::NoModifier, widgetPointOf(QPoint(2, 5)));
    dragTo(widgetPointOf(QPoint(6, 5)));
    QTest::mouseRelease(m_view, Qt::RightButton, Qt::NoModifier, widgetPointOf(QPoint(8, 5)));
    QVERIFY(m_tools->profileDock()->isVisible());
    const auto &profile = m_tools->profilePlot()->profile();
    // The profile ends at the point of release, not at the last move: x 2 to 8, both included, are
    // 7 pixels.
    QCOMPARE(profile.size(), 7);
    // Pixel (2, 5) holds 2 - 10 * 5 = -48.
    QCOMPARE(profile.first().values, QVector<double>{2 - 50});
    // Index 3 is x = 5, the pixel that is NaN. It stays in the profile as a gap and is not
    // skipped.
    QVERIFY(std::isnan(profile.at(3).values.first()));
    QVERIFY(m_tools->profileCsv().startsWith(
        QLatin1String("distance_px,distance_um,x,y,value\n0,0,2,5,-48\n")));
    QVERIFY(m_tools->profileCsv().contains(QLatin1String("3,1.5,5,5,NaN\n")));
    // One message for the whole drag: the move in between reports nothing.
    QCOMPARE(measured.size(), 1);
    QVERIFY2(measured.at(0).at(0).toString().contains(QStringLiteral("6.00 px (3 µm), angle 0.0°")),
             qPrintable(measured.at(0).at(0).toString()));

    QTemporaryDir folder;
    QString error;
    QVERIFY(m_tools->saveProfile(folder.filePath(QStringLiteral("p.csv")), &error));
    QFile csv(folder.filePath(QStringLiteral("p.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(csv.readAll()), m_tools->profileCsv());
    // The folder does not exist, so the file cannot be opened; saveProfile must return false and
    // give the reason in error.
    QVERIFY(!m_tools->saveProfile(folder.filePath(QStringLiteral("no/such/p.csv")), &error));
    QVERIFY(error.contains(QLatin1String("Cannot write")));

    // The line is drawn on the frame through the paint signal.
    const QImage shot = m_view->grab().toImage();
    // Pixel (5, 5) is on the line and away from both ends. The frame under it is plain grey, so
    // the colour can only come from the drawing.
    const QPoint middle = widgetPointOf(QPoint(5, 5));
    QCOMPARE(shot.pixel(middle), qRgb(255, 200, 0));
}

// Shift is what turns the right drag from a line into a rectangle, so it is set on the press, the
// move and the release.
void tst_MeasureTools::statisticsDockFromAShiftRightDrag()
{
    QTest::mousePress(m_view, Qt::RightButton, Qt::ShiftModifier, widgetPointOf(QPoint(4, 4)));
    dragTo(widgetPointOf(QPoint(5, 5)), Qt::ShiftModifier);
    QTest::mouseRelease(m_view, Qt::RightButton, Qt::ShiftModifier, widgetPointOf(QPoint(6, 5)));
    QVERIFY(m_tools->statisticsDock()->isVisible());
    // The pixels at both corners belong to the rectangle: x 4 to 6 and y 4 to 5 make 3 x 2.
    QCOMPARE(m_tools->measuredRectangle(), QRect(4, 4, 3, 2));
    const QString text = m_tools->statisticsPanel()->text();
    // 4..6 - 40 and 4..6 - 50 without the NaN at (5, 5).
    QVERIFY2(text.contains(QLatin1String("count: 5\n")), qPrintable(text));
    QVERIFY(text.contains(QLatin1String("NaN: 1\n")));
    // Row 4 holds -36, -35, -34 and row 5 holds -46, NaN, -44. The sums are -105 and -90, so -195
    // together.
    QVERIFY(text.contains(QLatin1String("min: -46\n")));
    QVERIFY(text.contains(QLatin1String("max: -34\n")));
    QVERIFY(text.contains(QLatin1String("sum: -195")));
}

// The channel is counted from 0 in the call and from 1 in the text. The picture has 8 pixels of
// (10, 20, 30), so the sums are 8 * 10, 8 * 20 and 8 * 30.
void tst_MeasureTools::statisticsOfTheChannelShown_data()
{
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("sum");
    // With all channels shown (-1) the figures are those of the first. The other rows end in a
    // line break, which rules out the added note.
    QTest::newRow("all shown") << -1 << "channel: 1 of 3 (all are shown" << "sum: 80";
    QTest::newRow("green alone") << 1 << "channel: 2 of 3\n" << "sum: 160";
    QTest::newRow("blue alone") << 2 << "channel: 3 of 3\n" << "sum: 240";
}

// The statistics measure the channel shown alone, and say which; while all
// are shown they say so.
void tst_MeasureTools::statisticsOfTheChannelShown()
{
    QFETCH(int, shown);
    QFETCH(QString, channel);
    QFETCH(QString, sum);
    QImage picture(4, 2, QImage::Format_RGB32);
    picture.fill(qRgb(10, 20, 30));
    m_tools->setPicture(PictureValues::of(picture));
    // Measured first with all shown, then the channel picked: the figures follow.
    m_tools->measureRectangle(QRect(0, 0, 4, 2));
    m_tools->setHistogramChannel(shown);
    const QString text = m_tools->statisticsPanel()->text();
    QVERIFY2(text.contains(channel), qPrintable(text));
    QVERIFY2(text.contains(sum), qPrintable(text));
}

void tst_MeasureTools::histogramDockDragsTheLevels()
{
    HistogramView *view = m_tools->histogramView();
    // Worked out on the worker: exact, 64 * 32 - 1 finite values.
    QTRY_COMPARE(view->histogram().total, qint64(64 * 32 - 1));
    QVERIFY(view->histogram().exact);
    // The ends are 0 - 10 * 31 and 63 - 10 * 0.
    QCOMPARE(view->histogram().low, -310.0);
    QCOMPARE(view->histogram().high, 63.0);
    m_tools->histogramDock()->show();
    m_tools->setLevels(-300, 50);
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // Made after setLevels, so the requests counted come from the mouse alone.
    QSignalSpy requested(m_tools, &MeasureTools::levelsRequested);
    // The press is on the marker of the upper level, 50, and the release where 0 is. The lower
    // level must stay at -300.
    const int from = view->positionOf(50);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(from, 10));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->positionOf(0), 10));
    // There is at least one request on the way and one at the end; the last carries true as its
    // third value.
    QVERIFY(requested.size() >= 2);
    QCOMPARE(requested.last().at(0).toDouble(), -300.0);
    // The mouse moves in whole pixels, each standing for a stretch of values, so 0 is met only
    // roughly.
    QVERIFY(qAbs(requested.last().at(1).toDouble()) < 1.0);
    QCOMPARE(requested.last().at(2).toBool(), true);
}

void tst_MeasureTools::overviewDockFollowsAndMovesTheView()
{
    m_tools->overviewDock()->show();
    OverviewMap *map = m_tools->overviewMap();
    QVERIFY(QTest::qWaitForWindowExposed(map));
    QTRY_COMPARE(map->shownRect(), m_view->shownImageRect());
    QSignalSpy centre(m_tools, &MeasureTools::centreRequested);
    // The press is aimed inside the thumbnail's own rectangle, because the thumbnail need not fill
    // the widget.
    const QRect thumbnail = map->thumbnailRect();
    QTest::mousePress(map, Qt::LeftButton, Qt::NoModifier, thumbnail.center());
    QCOMPARE(centre.size(), 1);
    // The middle of the thumbnail stands for the middle of the 64 x 32 picture. The 2 pixels of
    // slack are for rounding between the two scales.
    QVERIFY((centre.at(0).at(0).toPoint() - QPoint(32, 16)).manhattanLength() <= 2);
}

void tst_MeasureTools::pagesDockAsksForAPage()
{
    QSignalSpy page(m_tools, &MeasureTools::pageRequested);
    // A single page leaves nothing to choose, so the slider is off.
    m_tools->setPages(1, 0);
    QVERIFY(!m_tools->pageSlider()->isEnabled());
    m_tools->setPages(5, 1);
    QVERIFY(m_tools->pageSlider()->isEnabled());
    // Setting the pages from the program must not ask for a page, or a window that answers a
    // request with setPages would set off another.
    QCOMPARE(page.size(), 0);
    // Acts as a key press on the slider would: one step on from page index 1 gives 2.
    m_tools->pageSlider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(page.size(), 1);
    QCOMPARE(page.at(0).at(0).toInt(), 2);
}

void tst_MeasureTools::copyValueAndScaleBar()
{
    // Pixel (7, 1) holds 7 - 10 = -3. A move with no button held is enough to set the value that
    // copyValue() takes.
    const QPoint pointer = widgetPointOf(QPoint(7, 1));
    QMouseEvent move(QEvent::MouseMove, pointer, m_view->mapToGlobal(pointer), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_view, &move);
    QCOMPARE(m_tools->copyValue(), QStringLiteral("7, 1: grey -3 (float32)"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("7, 1: grey -3 (float32)"));

    // 0.5 µm pixels at 4:1: the bar spans a round length, drawn in white
    // near the frame's bottom-left corner.
    const QImage shot = m_view->grab().toImage();
    const QRect frame = m_view->frameRect();
    bool white = false;
    // Looks along one row, 14 pixels above the bottom edge, for a single white pixel. The grey
    // picture has none of its own.
    for (int x = frame.left(); x < frame.left() + 60; ++x)
        white |= shot.pixel(x, frame.bottom() - 14) == qRgb(255, 255, 255);
    QVERIFY(white);
    m_tools->setPixelSize(0.0);
    // With an empty picture there is no value under the pointer, so nothing from the old one may
    // be copied.
    m_tools->setPicture(PictureValues());
    QVERIFY(m_tools->copyValue().isEmpty());
}

void tst_MeasureTools::largeRectangleOnTheWorker_data()
{
    QTest::addColumn<int>("failingRow");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QString>("shown");

    // x + 3y over 4000 x 3000: mean 1999.5 + 3 * 1499.5, sample std from
    // the variances of x and 3y.
    const double n = 4000.0 * 3000.0;
    // The variance of 0 to m - 1 is (m * m - 1) / 12, and tripling y multiplies its share by 9.
    // Over a full grid x and y are independent, so the two add up. The factor n / (n - 1) turns
    // the result into the sample variance.
    const double variance = ((4000.0 * 4000.0 - 1) / 12 + 9 * (3000.0 * 3000.0 - 1) / 12)
        * n / (n - 1);
    // The highest value is 3999 + 3 * 2999 = 12996, and the sum is 12000000 * 6498. The std is
    // formatted to six digits to match the text of the panel.
    QTest::newRow("finishes")
        << -1 << false
        << QStringLiteral("count: 12000000\nmin: 0\nmax: 12996\nmean: 6498\nstd: %1\nsum: "
                          "77976000000")
               .arg(std::sqrt(variance), 0, 'g', 6);
    QTest::newRow("cancelled") << -1 << true << QStringLiteral("not measured: cancelled");
    // The rows before 2000 can be read, but no figures of a part are to be shown, only the reason.
    QTest::newRow("a part cannot be read")
        << 2000 << false << QStringLiteral("not measured: row 2000 is damaged");
}

// A rectangle over the whole of a large picture is measured on the worker,
// its progress shown meanwhile, in reads of a bounded size: the figures of
// every pixel, a cancel, or the reason a part could not be read.
void tst_MeasureTools::largeRectangleOnTheWorker()
{
    QFETCH(int, failingRow);
    QFETCH(bool, cancelled);
    QFETCH(QString, shown);

    const auto largest = std::make_shared<std::atomic<qint64>>(0);
    m_tools->setPicture(generatedPicture(largest, failingRow));
    // setPicture() starts work of its own; waiting for it leaves the worker to the measurement
    // alone.
    QTRY_VERIFY(!m_tools->isBusy());
    m_tools->measureRectangle(QRect(0, 0, 4000, 3000));
    // Checked before the event loop runs again, while the result cannot have been shown yet.
    QVERIFY(m_tools->isMeasuring());
    QVERIFY(m_tools->statisticsPanel()->showsProgress());
    QVERIFY2(m_tools->statisticsPanel()->text().contains(QLatin1String("measuring")),
             qPrintable(m_tools->statisticsPanel()->text()));
    if (cancelled)
        m_tools->cancelMeasuring();
    QTRY_VERIFY_WITH_TIMEOUT(!m_tools->isMeasuring(), 60000);
    // Nothing of a cancelled measurement comes later.
    QTest::qWait(cancelled ? 200 : 0);
    const QString text = m_tools->statisticsPanel()->text();
    QVERIFY2(text.contains(shown), qPrintable(text));
    // The heading names the rectangle however the measurement ended.
    QVERIFY(text.startsWith(QLatin1String("rectangle: 0,0 4000 x 3000\n")));
    QVERIFY(!m_tools->statisticsPanel()->showsProgress());
    // largest counts pixels, and a uint16 sample takes 2 bytes.
    QVERIFY2(largest->load() * 2 <= MeasureWorker::blockBytes,
             qPrintable(QString::number(largest->load())));
}

// A line across a large picture is read on the worker a stretch at a time.
void tst_MeasureTools::longProfileOnTheWorker()
{
    const auto largest = std::make_shared<std::atomic<qint64>>(0);
    m_tools->setPicture(generatedPicture(largest));
    QTRY_VERIFY(!m_tools->isBusy());
    m_tools->measureLine(QPoint(0, 0), QPoint(3999, 2999));
    QVERIFY(m_tools->isMeasuring());
    QTRY_VERIFY_WITH_TIMEOUT(!m_tools->isMeasuring(), 60000);
    const auto &profile = m_tools->profilePlot()->profile();
    // The line is longer across than down, so it has one pixel for each of the 4000 columns.
    QCOMPARE(profile.size(), 4000);
    const QVector<QPoint> pixels = Measurement::linePixels(QPoint(0, 0), QPoint(3999, 2999));
    // Every 97th point is enough to touch the whole length without thousands of comparisons.
    for (int i = 0; i < profile.size(); i += 97) {
        QCOMPARE(profile.at(i).pixel, pixels.at(i));
        QCOMPARE(profile.at(i).values,
                 QVector<double>{double(pixels.at(i).x() + 3 * pixels.at(i).y())});
    }
    // A stretch is read as the rectangle around it. A slanted one of n steps spans at most n + 1
    // pixels each way, far less than the 12 million around the whole line.
    QVERIFY2(largest->load() <= qint64(MeasureWorker::lineStretch + 1) * (MeasureWorker::lineStretch + 1),
             qPrintable(QString::number(largest->load())));
}

void tst_MeasureTools::largePicturesAreFreedOffTheGuiThread_data()
{
    QTest::addColumn<bool>("decodedByQt");
    QTest::newRow("a QImage") << true;
    QTest::newRow("samples in memory") << false;
}

// The tools hold the last reference to the picture they were given once the
// window has moved on (a frame of an animation): 16 MiB, freed on a worker
// when the next picture comes.
void tst_MeasureTools::largePicturesAreFreedOffTheGuiThread()
{
    QFETCH(bool, decodedByQt);

    // 2048 * 2048 pixels of 4 bytes are the 16 MiB.
    const int length = 2048;
    // Null until the memory is freed, then the thread that did it. The deleters write here through
    // a pointer or reference, so the test must not end before they have run.
    std::atomic<QThread *> freedOn{nullptr};
    if (decodedByQt) {
        struct Held
        {
            std::vector<uchar> pixels;
            std::atomic<QThread *> *freedOn;
        };
        // QImage uses this buffer without copying it and calls the function below when its last
        // copy is gone. Held therefore keeps the pixels alive until then and carries the place to
        // report to.
        auto *held = new Held{std::vector<uchar>(size_t(length) * length * 4), &freedOn};
        QImage picture(
            held->pixels.data(), length, length, QImage::Format_ARGB32,
            [](void *info) {
                auto *freed = static_cast<Held *>(info);
                freed->freedOn->store(QThread::currentThread());
                delete freed;
            },
            held);
        // The local picture goes at the end of this block, which leaves the tools with the last
        // reference.
        m_tools->setPicture(PictureValues::of(picture));
    } else {
        // Here the deleter of the shared_ptr does the reporting, when its last owner lets go.
        auto *plane = new SamplePlane;
        plane->width = plane->height = length;
        plane->type = SampleType::Float32;
        plane->samples = QByteArray(qsizetype(length) * length * 4, '\0');
        m_tools->setPicture(PictureValues::of(std::shared_ptr<const SamplePlane>(
            plane, [&freedOn](const SamplePlane *freed) {
                freedOn.store(QThread::currentThread());
                delete freed;
            })));
    }
    QTRY_VERIFY(!m_tools->isBusy());
    // The picture is still in use, so even with the worker done it must not have been freed.
    QCOMPARE(freedOn.load(), nullptr);
    // Replacing the picture drops the last reference. The freeing happens on another thread, so it
    // is waited for.
    m_tools->setPicture(floatPicture());
    QTRY_VERIFY(freedOn.load() != nullptr);
    QVERIFY(freedOn.load() != QThread::currentThread());
    QTRY_VERIFY(!m_tools->isBusy());
}

// Widgets and the clipboard need a full QApplication, which this macro creates.
QTEST_MAIN(tst_MeasureTools)
#include "tst_measuretools.moc"
