// SPDX-License-Identifier: BSD-3-Clause
#include "comparisonpanes.h"
#include "contrastcontrols.h"
#include "mainwindow.h"
#include "panenavigation.h"
#include "picturepane.h"
#include "viewertools.h"
#include "vipsfixtures.h"
#include "windowtestsupport.h"

#include <klnimage.h>
#include <klnimagesource.h>

#include <QAction>
#include <QClipboard>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A grey picture whose value at (x, y) is base + x + y, so that a readout
// tells both the pixel and the picture it comes from.
QImage greyPicture(QSize size, int base)
{
    // Grayscale8 keeps one byte a pixel, so the value written is the value a readout must give
    // back.
    QImage picture(size, QImage::Format_Grayscale8);
    // Values wrap at 256: with base 100, pixel (199, 50) holds 349 % 256 = 93. An expected value
    // has to repeat that modulo. Rows go through scanLine because QImage pads each of them to a
    // multiple of four bytes.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.scanLine(y)[x] = uchar((base + x + y) % 256);
    return picture;
}

// Moves only the pointer the view knows of. The buttons argument is the set held during the move,
// so a drag needs Qt::LeftButton here as well as a press before it.
void movePointer(KLNImage *view, QPoint position, Qt::MouseButtons buttons = Qt::NoButton)
{
    QMouseEvent move(QEvent::MouseMove, position, view->mapToGlobal(position), Qt::NoButton,
                     buttons, Qt::NoModifier);
    // sendEvent delivers before it returns, so callers can read the status text or trigger an
    // action straight away.
    QApplication::sendEvent(view, &move);
}

// One notch is 120 in angleDelta, the unit Qt uses for a wheel step. The pixel delta stays empty,
// so the angle is all the view gets. Positive notches enlarge the picture.
void turnWheel(KLNImage *view, QPoint position, int notches)
{
    QWheelEvent wheel(position, view->mapToGlobal(position), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
}

// Both views show the navigator's state.
void verifyLinked(MainWindow &window)
{
    // A failing QCOMPARE in here returns from this helper only. A caller that goes on afterwards
    // has to ask QTest::currentTestFailed() itself.
    for (KLNImage *view : {window.view(), window.secondView()}) {
        QCOMPARE(view->zoomIn(), window.zoom().in);
        QCOMPARE(view->zoomOut(), window.zoom().out);
        QCOMPARE(QPoint(view->originX, view->originY), window.origin());
    }
    // The size belongs to the link: with one zoom and one origin, views of different sizes would
    // still show different parts.
    QCOMPARE(window.secondView()->size(), window.view()->size());
    QCOMPARE(window.secondView()->grid(), window.view()->grid());
    QCOMPARE(window.secondView()->centerCoordinate(), window.view()->centerCoordinate());
}

} // namespace

// A second picture beside the first, both views taking one zoom, origin,
// grid and centring, whichever view the input acts on.
class tst_ComparisonWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest runs init and cleanup around each data row too, so no row inherits the zoom, origin
    // or grid of the one before.
    void init();
    void cleanup();
    void inputOnEitherViewMovesBoth_data();
    void inputOnEitherViewMovesBoth();
    void picturesOfTwoSizesStayAligned();
    void samplesShowTheSameWayInBothViews();
    void copyTakesTheViewUnderThePointer();
    void unreadableFileStartsNoComparison();
    void twoPanesWithoutAWindow();

private:
    // Returns the path written, or an empty string when saving fails. The suffix picks the format;
    // PNG is lossless, so the grey values survive the round trip.
    QString saved(const QString &name, const QImage &picture);
    // Shared by all tests and removed with the test object. A name used again is overwritten, as
    // b.png is for each row of the input test.
    QTemporaryDir m_folder;
    // Holds a window only between init and cleanup; a test may drop it earlier, since resetting an
    // empty pointer does nothing.
    std::unique_ptr<MainWindow> m_window;
};

void tst_ComparisonWindow::initTestCase()
{
    // A failure here keeps QtTest from running any of the test functions, which all rely on the
    // fixture.
    QVERIFY(m_folder.isValid());
}

QString tst_ComparisonWindow::saved(const QString &name, const QImage &picture)
{
    const QString path = m_folder.filePath(name);
    return picture.save(path) ? path : QString();
}

void tst_ComparisonWindow::init()
{
    m_window.reset(new MainWindow);
    // A fixed size leaves each of two views a little under half of 900 pixels, which the zooms in
    // the tests are chosen for.
    m_window->resize(900, 500);
    m_window->show();
    // The views have their laid-out size only once the window is up, and the tests take pointer
    // positions from that size.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_ComparisonWindow::cleanup()
{
    m_window.reset();
}

void tst_ComparisonWindow::inputOnEitherViewMovesBoth_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("onSecond");

    // Pointer input is tried on each side, as it goes to one view. The key rows below need no
    // side: a key goes to the window, so their second column is just false.
    for (const bool second : {false, true}) {
        const char *side = second ? "right" : "left";
        QTest::addRow("wheel on the %s", side) << QStringLiteral("wheel") << second;
        QTest::addRow("drag on the %s", side) << QStringLiteral("drag") << second;
    }
    QTest::newRow("zoom key") << QStringLiteral("+") << false;
    QTest::newRow("arrow key") << QStringLiteral("right") << false;
    QTest::newRow("grid key") << QStringLiteral("G") << false;
    QTest::newRow("centre key") << QStringLiteral("C") << false;
    QTest::newRow("fit key") << QStringLiteral("F") << false;
}

void tst_ComparisonWindow::inputOnEitherViewMovesBoth()
{
    QFETCH(QString, input);
    QFETCH(bool, onSecond);

    // Both pictures have one size, so neither limits the origin more than the other. At 2:1 they
    // cover 800 x 600, more than a view has across, which leaves the origin room to move.
    const QSize size(400, 300);
    m_window->showPicture(greyPicture(size, 0));
    QString error;
    QVERIFY2(m_window->loadComparison(saved(QStringLiteral("b.png"), greyPicture(size, 100)),
                                      &error),
             qPrintable(error));
    QVERIFY(m_window->isComparing());
    // Zoom comes before origin, because the origin is held within what the current zoom leaves to
    // scroll.
    m_window->setZoom(ZoomRatio{2, 1});
    m_window->setOrigin(QPoint(50, 40));
    verifyLinked(*m_window);
    // The first check proves the starting point; without this return a link already broken would
    // be blamed on the input.
    if (QTest::currentTestFailed())
        return;

    KLNImage *target = onSecond ? m_window->secondView() : m_window->view();
    // State before the input. The checks below compare with it, so they ask for a change in a
    // direction and not for an exact step.
    const ZoomRatio zoom = m_window->zoom();
    const QPoint origin = m_window->origin();
    const bool grid = m_window->view()->grid();
    const bool centred = m_window->view()->centerCoordinate();
    const QPoint middle(target->width() / 2, target->height() / 2);
    if (input == QLatin1String("wheel")) {
        turnWheel(target, middle, 1);
    } else if (input == QLatin1String("drag")) {
        // The view first learns where the pointer is, then gets the press, the move with the
        // button held and the release. Dragging 20 pixels to the left pulls later columns into
        // view, so the origin's x grows.
        movePointer(target, middle);
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, middle);
        movePointer(target, middle - QPoint(20, 10), Qt::LeftButton);
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, middle - QPoint(20, 10));
    } else {
        // The data column holds readable names; this maps them to key codes. A new key row needs
        // an entry here, or value() yields a key code of zero.
        const QHash<QString, Qt::Key> keys{{QStringLiteral("+"), Qt::Key_Plus},
                                           {QStringLiteral("right"), Qt::Key_Right},
                                           {QStringLiteral("G"), Qt::Key_G},
                                           {QStringLiteral("C"), Qt::Key_C},
                                           {QStringLiteral("F"), Qt::Key_F}};
        // Sent to the window and not to a view, so the window itself has to pass the effect on to
        // both.
        QTest::keyClick(m_window.get(), keys.value(input));
    }

    // First that the input did something, then, below, that both views followed. Linked views
    // alone would also pass if the input had been ignored. For the fit key the zoom must also have
    // left 2:1.
    if (input == QLatin1String("wheel") || input == QLatin1String("+"))
        QVERIFY(m_window->zoom().value() > zoom.value());
    else if (input == QLatin1String("drag") || input == QLatin1String("right"))
        QVERIFY(m_window->origin().x() > origin.x());
    else if (input == QLatin1String("G"))
        QCOMPARE(m_window->view()->grid(), !grid);
    else if (input == QLatin1String("C"))
        QCOMPARE(m_window->view()->centerCoordinate(), !centred);
    else
        QVERIFY(m_window->isFitting() && m_window->zoom() != zoom);
    verifyLinked(*m_window);
}

// The pictures overlap only in part: 200 x 150 is taller, 300 x 100 wider. Together they span 300
// x 150, which is what zoom and origin have to go by.
void tst_ComparisonWindow::picturesOfTwoSizesStayAligned()
{
    m_window->showPicture(greyPicture(QSize(200, 150), 0));
    const QString path = saved(QStringLiteral("wide.png"), greyPicture(QSize(300, 100), 100));
    // The comparison need not stand when this returns, so QTRY_VERIFY runs the event loop until it
    // does. The other tests use loadComparison, whose result is there at once.
    m_window->compareWith(path);
    QTRY_VERIFY(m_window->isComparing());
    // Fitted to the larger of the two along each axis, and drawn from the
    // top-left corner: pixel (x, y) lies at one place in both views.
    QVERIFY(m_window->isFitting());
    QVERIFY(!m_window->view()->centerCoordinate());
    // The first view outlives the comparison, so this pointer is still used after closing. The
    // second must not be touched from then on.
    KLNImage *left = m_window->view();
    KLNImage *right = m_window->secondView();
    // Pixel (150, 90) lies in both pictures, as 150 < 200 and 90 < 100.
    QCOMPARE(left->mapFromImage(QPointF(150, 90)), right->mapFromImage(QPointF(150, 90)));
    QVERIFY(m_window->infoText().contains(QStringLiteral("wide.png")));
    QVERIFY(statusText(*m_window).contains(QStringLiteral("200 × 150 px | 300 × 100 px")));

    // Panned to the end of the wider picture, past the end of the other.
    m_window->setZoom(ZoomRatio{4, 1});
    // Far beyond either picture on purpose: the window has to pull the origin back to the last
    // place that still fills the view.
    m_window->setOrigin(QPoint(100000, 100000));
    // QRect::right() is inclusive, so 299 is the last of 300 columns and 199 the last of 200. The
    // first picture does not hold the origin back; its view just runs out of pixels sooner.
    QCOMPARE(right->shownImageRect().right(), 299);
    QCOMPARE(left->shownImageRect().right(), 199);
    verifyLinked(*m_window);

    // The readout says which view it reads, and gives that picture's value:
    // a pixel of the wider picture, past the end of the other.
    const QPoint pixel(297, m_window->origin().y() + 2);
    // Half a pixel is added to aim at the centre. At 4:1 a pixel is four wide on the view, so
    // rounding to whole positions cannot slip into its neighbour.
    const QPoint place = right->mapFromImage(QPointF(pixel) + QPointF(0.5, 0.5)).toPoint();
    movePointer(right, place);
    QString status = statusText(*m_window);
    const QString position = QStringLiteral("x %1, y %2").arg(pixel.x()).arg(pixel.y());
    QVERIFY2(status.contains(QStringLiteral("right: ") + position), qPrintable(status));
    // For y 52 this would be (100 + 297 + 52) % 256 = 193.
    QVERIFY2(status.contains(QStringLiteral("grey %1").arg((100 + pixel.x() + pixel.y()) % 256)),
             qPrintable(status));
    // The same place in the other view is the same pixel position, 297, but that picture ends at
    // column 199. The position is still reported, with no value.
    movePointer(left, place);
    status = statusText(*m_window);
    QVERIFY2(status.contains(QStringLiteral("left: ") + position), qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("outside the picture")), qPrintable(status));

    // Back to one view: the origin within the first picture again, frames
    // centred as asked.
    QAction *close = actionNamed(*m_window, QStringLiteral("Close Comparison"));
    // The null check comes first, so a renamed action fails the test instead of crashing it.
    QVERIFY(close && close->isEnabled());
    close->trigger();
    QVERIFY(!m_window->isComparing());
    QVERIFY(!m_window->secondSession());
    QVERIFY(!close->isEnabled());
    // Centring was only suspended while comparing, as checked above, and comes back without being
    // set again.
    QVERIFY(m_window->view()->centerCoordinate());
    // The limit is the first picture's own again: with all 200 columns in view it is 0, with 150
    // in view it is 50.
    QVERIFY(m_window->origin().x() <= 200 - left->shownImageRect().width());
    QCOMPARE(left->width(), m_window->centralWidget()->width());
    status = statusText(*m_window);
    QVERIFY2(!status.contains(QStringLiteral("left:")), qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("200 × 150 px"))
                 && !status.contains(QStringLiteral("300 × 100")),
             qPrintable(status));
}

// width x height float32 samples, value scale * (x + y).
QByteArray floatSamples(int width, int height, float scale)
{
    // Samples follow each other row by row with no padding, four bytes each. With scale -0.25,
    // pixel (5, 3) holds -2.
    QByteArray bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bytes += VipsFixtures::samplesOf<float>({scale * float(x + y)});
    return bytes;
}

void tst_ComparisonWindow::samplesShowTheSameWayInBothViews()
{
    const QString first = m_folder.filePath(QStringLiteral("first.tif"));
    const QString second = m_folder.filePath(QStringLiteral("second.tif"));
    // The samples run from 0 to 34 here and from -12 down to 0 in the second file, so levels taken
    // from the wrong session would show up.
    QVERIFY(VipsFixtures::write(first, floatSamples(40, 30, 0.5f), 40, 30, 1, VIPS_FORMAT_FLOAT));
    // The second one tiled, so that it is read tile by tile.
    QVERIFY(VipsFixtures::write(second, floatSamples(30, 20, -0.25f), 30, 20, 1,
                                VIPS_FORMAT_FLOAT, "[tile,tile-width=16,tile-height=16]"));
    QString error;
    QVERIFY2(m_window->loadPicture(first, &error), qPrintable(error));
    QVERIFY2(m_window->loadComparison(second, &error), qPrintable(error));

    // Each view shows its session's samples through the source, with that
    // session's levels.
    const struct
    {
        // Both pointers are borrowed. The second pair is good only as long as the comparison
        // stands, so the table is filled after both loads.
        KLNImage *view;
        PictureSession *session;
    } shown[] = {{m_window->view(), &m_window->session()},
                 {m_window->secondView(), m_window->secondSession()}};
    for (const auto &entry : shown) {
        QVERIFY(entry.session->source());
        // The same object, not an equal one: the view reads through the source its session holds.
        QCOMPARE(entry.view->source(), entry.session->source());
        const DisplayPicture::Levels levels = entry.session->levels();
        // A session may have no valid levels; then there is nothing the view's levels could be
        // compared with.
        if (levels.isValid()) {
            QCOMPARE(entry.view->lowLevel(), levels.low);
            QCOMPARE(entry.view->highLevel(), levels.high);
        }
    }
    // Colour map and gamma, set for the window, show in both.
    m_window->contrast()->setColorMap(KLNImage::Magma);
    // Set once, on the window's controls. Only levels are kept per session.
    m_window->contrast()->setGamma(2.0);
    for (const auto &entry : shown) {
        QCOMPARE(entry.view->colorMap(), KLNImage::Magma);
        QCOMPARE(entry.view->gamma(), 2.0);
    }
    m_window->setZoom(ZoomRatio{4, 1});
    KLNImage *right = m_window->secondView();
    // Pixel (5, 3) holds -0.25 * 8 = -2 in this picture and 0.5 * 8 = 4 in the first, so the value
    // tells which one was read.
    movePointer(right, right->mapFromImage(QPointF(5.5, 3.5)).toPoint());
    // The tile under the pointer comes from the source's worker.
    QTRY_VERIFY2(statusText(*m_window).contains(QStringLiteral("grey -2 (float32)")),
                 qPrintable(statusText(*m_window)));
    // Read again after the wait, since the text may have changed several times until the value
    // arrived.
    const QString status = statusText(*m_window);
    QVERIFY2(status.contains(QStringLiteral("right: x 5, y 3")), qPrintable(status));
}

void tst_ComparisonWindow::copyTakesTheViewUnderThePointer()
{
    // Lives on the stack, so it is gone before cleanup destroys the window it was given.
    ViewerTools tools(m_window.get());
    m_window->showPicture(greyPicture(QSize(40, 30), 0));
    QString error;
    QVERIFY2(m_window->loadComparison(saved(QStringLiteral("small.png"),
                                            greyPicture(QSize(20, 10), 100)),
                                      &error),
             qPrintable(error));
    m_window->setZoom(ZoomRatio{4, 1});
    m_window->setOrigin(QPoint(0, 0));
    tools.followWindow();
    KLNImage *left = m_window->view();
    KLNImage *right = m_window->secondView();
    // The widget reports pointer positions by the frame it last drew.
    left->repaint();
    // repaint() draws at once, where update() would only queue it. The pointer positions below
    // then refer to the 4:1 frame at origin (0, 0).
    right->repaint();
    QAction *copy = actionNamed(*m_window, QStringLiteral("Copy Value Under Pointer"));
    QVERIFY(copy);

    // At 4:1 this is place (30, 10). The value is 0 + 7 + 2 = 9; on the right, pixel (3, 1) gives
    // 100 + 3 + 1 = 104.
    movePointer(left, left->mapFromImage(QPointF(7.5, 2.5)).toPoint());
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("7, 2: grey 9"));
    movePointer(right, right->mapFromImage(QPointF(3.5, 1.5)).toPoint());
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("3, 1: grey 104"));
    // Past the end of the smaller picture nothing is copied.
    movePointer(right, right->mapFromImage(QPointF(30.5, 1.5)).toPoint());
    // Column 30 is past the 20 of this picture, though the left one has it and would give 31. The
    // clipboard keeping its earlier text shows that the action wrote nothing.
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("3, 1: grey 104"));
}

void tst_ComparisonWindow::unreadableFileStartsNoComparison()
{
    QString error;
    // A failed load returns false with a reason, and leaves neither the comparing state nor a
    // second session behind.
    QVERIFY(!m_window->loadComparison(m_folder.filePath(QStringLiteral("missing.png")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!m_window->isComparing());
    QVERIFY(!m_window->secondSession());
}

// The panes and their navigation as a host would put them together, with
// no main window: input on either view moves both, each reads its own
// picture, and the second pane's view goes with it.
void tst_ComparisonWindow::twoPanesWithoutAWindow()
{
    // The window from init is not wanted here; cleanup later finds an empty pointer, which is
    // fine.
    m_window.reset();
    // Declared first, so destroyed last: panes and navigation go while the widgets' host still
    // exists.
    QWidget host;
    auto *panes = new ComparisonPanes(&host);
    (new QVBoxLayout(&host))->addWidget(panes);
    auto *firstView = new KLNImage;
    panes->setFirst(firstView);
    PicturePane first(firstView, nullptr, PictureLoader::defaultMaxMegapixels);
    PaneNavigation navigation(firstView);
    navigation.attach(firstView);
    first.session().showPicture(greyPicture(QSize(200, 150), 0));
    first.showSession();

    // Built from the first pane but owned separately, so that it can be dropped alone at the end.
    std::unique_ptr<PicturePane> second = PicturePane::besides(first, nullptr);
    QString error;
    QVERIFY2(second->session().loadNow(saved(QStringLiteral("wide.png"),
                                             greyPicture(QSize(300, 100), 100)),
                                       &error),
             qPrintable(error));
    second->showSession();
    // Without this, input on the second view would not reach the navigation, and the wheel turn
    // below would do nothing.
    navigation.attach(second->view());
    panes->setSecond(second->view());
    // Connected before sizes and zoom are set, so those first changes reach the views too. The
    // lambda dereferences both panes, so nothing may move the navigation once the second is
    // released.
    connect(&navigation, &PaneNavigation::viewChanged, &host, [&] {
        first.applyView(navigation.navigator());
        second->applyView(navigation.navigator());
    });
    host.resize(900, 500);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Sizes come from the sessions and after the host is exposed, when the views have their real
    // extent.
    navigation.setFirstSize(first.session().pictureSize());
    navigation.setSecondSize(second->session().pictureSize());
    navigation.setZoom(ZoomRatio{2, 1});

    KLNImage *secondView = second->view();
    // Turned on the second view, the one the navigation was not built on, to prove that input
    // there moves the first as well.
    turnWheel(secondView, QPoint(40, 30), 1);
    QVERIFY(navigation.ratio().value() > 2.0);
    for (KLNImage *view : {firstView, secondView}) {
        QCOMPARE(view->zoomIn(), navigation.ratio().in);
        QCOMPARE(view->zoomOut(), navigation.ratio().out);
        QCOMPARE(QPoint(view->originX, view->originY), navigation.origin());
    }

    // One place in either view is one pixel, read from that view's picture.
    const QPoint at(30, 20);
    movePointer(firstView, at);
    movePointer(secondView, at);
    // Each pane remembers its own pointer; moving over the second does not clear the first.
    QVERIFY(first.hasPointer() && second->hasPointer());
    QPoint firstPixel;
    QPoint secondPixel;
    const QString firstValue = first.valueUnderPointer(&firstPixel);
    const QString secondValue = second->valueUnderPointer(&secondPixel);
    QCOMPARE(firstPixel, secondPixel);
    // At pixel (12, 8), for example, the first picture holds 20 and the second 120.
    QVERIFY2(firstValue.contains(QString::number(firstPixel.x() + firstPixel.y())),
             qPrintable(firstValue));
    QVERIFY2(secondValue.contains(QString::number(100 + secondPixel.x() + secondPixel.y())),
             qPrintable(secondValue));

    // A QPointer turns null when its widget is destroyed, so it can watch for that without owning
    // the view.
    QPointer<KLNImage> letGo = secondView;
    // The panes let go of the view first, then its pane is released. The view may be deleted only
    // from the event loop, hence the QTRY_VERIFY.
    panes->setSecond(nullptr);
    second.reset();
    QTRY_VERIFY(!letGo);
    QCOMPARE(firstView->zoomIn(), navigation.ratio().in);
}

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(tst_ComparisonWindow)
#include "tst_comparisonwindow.moc"
