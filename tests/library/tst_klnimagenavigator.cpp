// SPDX-License-Identifier: BSD-3-Clause
#include <klnimage.h>
#include <klnimagenavigator.h>
#include <klnimagesource.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace {

// A picture of any size whose samples never arrive: the navigator and the
// pointer mapping need its size only.
class SizedSource : public KLNImageSource
{
public:
    // The constructor does all the set-up: it declares the size with one 8-bit channel, and no
    // buffer stands behind it. That lets a test use pictures such as 4194304 x 4194304 without
    // allocating samples.
    explicit SizedSource(QSize size) { setFormat(size, UInt8, 1); }
    RowStatus readRow(int, const int *, int, void *, uchar *) const override
    {
        // Answering RowNotReady leaves the output buffers unwritten, so no test here may check
        // pixel colours; only ratios, origins and pointer mapping mean anything.
        return RowNotReady;
    }
};

// Selects how inputs() reads the position and argument columns of a row: the same QPoint is a
// wheel angle, a drag's end or a key with modifiers.
enum class Input { Wheel, Drag, Key };

// The angle follows Qt's convention of eighths of a degree, so 120 is one notch and a positive
// value turns away from the user. sendEvent delivers synchronously, so the caller can check the
// view on the next line.
void sendWheel(QWidget *view, QPoint position, int angle)
{
    // The pixel delta stays null and only the vertical angle is filled in, so a handler has
    // nothing but the angle to go by.
    QWheelEvent event(QPointF(position), QPointF(view->mapToGlobal(position)), QPoint(),
                      QPoint(0, angle), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
}

// button is the one that caused the event and buttons are those held once it has happened. The two
// differ on a move, which has no causing button, and on a release, where the released button is no
// longer held.
void sendMouse(QWidget *view, QEvent::Type type, QPoint position, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    QMouseEvent event(type, QPointF(position), QPointF(view->mapToGlobal(position)), button,
                      buttons, modifiers);
    QApplication::sendEvent(view, &event);
}

// Sends a press, a move to the midpoint, a move to the end and a release. The two moves matter:
// linkedViewsMoveTogether() counts one viewChanged for each, and the sum of both steps must equal
// the whole distance.
void drag(QWidget *view, QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(view, QEvent::MouseButtonPress, from, button, button, modifiers);
    sendMouse(view, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button, modifiers);
    sendMouse(view, QEvent::MouseMove, to, Qt::NoButton, button, modifiers);
    // The release passes NoButton as the held state because the only pressed button has just gone
    // up.
    sendMouse(view, QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
}

// Returns the picture pixel that the view maps a widget position to, for comparing before and
// after a zoom.
QPoint pixelUnder(const KLNImage &view, QPoint position)
{
    const QPointF image = view.mapToImage(QPointF(position));
    // floor and not a plain cast: a position left of the picture at -0.5 belongs to pixel -1,
    // while int(-0.5) would give 0 and hide a shift of one pixel.
    return QPoint(int(std::floor(image.x())), int(std::floor(image.y())));
}

} // namespace

// Lets Input travel through a test table's QVariant. The macro specialises a Qt template and so
// has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Input)

class tst_KLNImageNavigator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void inputs_data();
    void inputs();
    void pixelUnderPointerStaysFixed_data();
    void pixelUnderPointerStaysFixed();
    void linkedViewsMoveTogether();
    void attachingKeepsTheFirstViewAndDetachingLetsGo();
    void fitFollowsTheViewUntilTheNextZoom();
    void zoomLimits();
    void interactionsCanBeTurnedOff();
};

// QTest calls this before the other slots. The types have to be registered by then, since a
// QSignalSpy can only record signal arguments whose types the meta-object system knows.
void tst_KLNImageNavigator::initTestCase()
{
    qRegisterMetaType<Qt::MouseButtons>();
    qRegisterMetaType<Qt::KeyboardModifiers>();
}

// Each row gives a start state, one input and the expected end state. A ratio is zoomIn in x and
// zoomOut in y, so (2, 1) is 2:1 and (1, 4) is 1:4. An origin is the picture pixel at the view's
// top-left corner.
void tst_KLNImageNavigator::inputs_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("centred");
    QTest::addColumn<QPoint>("startRatio");
    QTest::addColumn<QPoint>("startOrigin");
    QTest::addColumn<Input>("input");
    QTest::addColumn<QPoint>("position");
    // Wheel: the angle in x. Drag: the end position. Key: the key in x and
    // the modifiers in y.
    QTest::addColumn<QPoint>("argument");
    QTest::addColumn<QPoint>("ratio");
    QTest::addColumn<QPoint>("origin");

    // At 1:1 the 200 x 100 view can pan over this picture from (0, 0) to (800, 400), the limits
    // behind the rows that stop at an edge.
    const QSize large(1000, 500);
    const int shift = int(Qt::ShiftModifier);
    const int ctrl = int(Qt::ControlModifier);
    // The view is 200 x 100.
    QTest::newRow("wheel notch in at the corner")
        << large << false << QPoint(1, 1) << QPoint(0, 0) << Input::Wheel << QPoint(0, 0)
        << QPoint(120, 0) << QPoint(2, 1) << QPoint(0, 0);
    // The pointer is over pixel (100 + 50, 100 + 40) = (150, 140). At 2:1 it lies 25 and 20 pixels
    // from the corner, so the origin has to become (125, 120).
    QTest::newRow("wheel notch in about the pointer")
        << large << false << QPoint(1, 1) << QPoint(100, 100) << Input::Wheel << QPoint(50, 40)
        << QPoint(120, 0) << QPoint(2, 1) << QPoint(125, 120);
    // From 2:1 two notches lead over 1:1 to 1:2. The pointer is over (125 + 25, 120 + 20) = (150,
    // 140), and at 1:2 it lies 100 and 80 pixels from the corner, which leaves (50, 60).
    QTest::newRow("two notches out about the pointer")
        << large << false << QPoint(2, 1) << QPoint(125, 120) << Input::Wheel << QPoint(50, 40)
        << QPoint(-240, 0) << QPoint(1, 2) << QPoint(50, 60);
    // 60 is below the 120 of a notch. As nothing moves, inputs() also expects no viewChanged.
    QTest::newRow("half a notch does nothing")
        << large << false << QPoint(1, 1) << QPoint(10, 10) << Input::Wheel << QPoint(50, 40)
        << QPoint(60, 0) << QPoint(1, 1) << QPoint(10, 10);
    QTest::newRow("wheel out stops at the picture's corner")
        << large << false << QPoint(1, 1) << QPoint(0, 0) << Input::Wheel << QPoint(0, 0)
        << QPoint(-120, 0) << QPoint(1, 2) << QPoint(0, 0);
    // 1:64 is the last ladder ratio, and the next step out is the fitting one: 20000 / 200 = 100
    // for the width against 500 / 100 = 5 for the height, and the larger wins.
    QTest::newRow("wheel out past the ladder fits the picture")
        << QSize(20000, 500) << false << QPoint(1, 64) << QPoint(0, 0) << Input::Wheel
        << QPoint(10, 10) << QPoint(-120, 0) << QPoint(1, 100) << QPoint(0, 0);
    // With no ratio left to step to, the origin must stay as well, not be worked out again about
    // the pointer.
    QTest::newRow("wheel in at the top of the ladder stays")
        << large << false << QPoint(64, 1) << QPoint(7, 9) << Input::Wheel << QPoint(10, 10)
        << QPoint(120, 0) << QPoint(64, 1) << QPoint(7, 9);
    // At 2:1 the 100 x 50 picture fills the 200 x 100 view exactly, so there is no room to pan and
    // the origin is 0.
    QTest::newRow("wheel in over a centred small picture")
        << QSize(100, 50) << true << QPoint(1, 1) << QPoint(0, 0) << Input::Wheel
        << QPoint(100, 50) << QPoint(120, 0) << QPoint(2, 1) << QPoint(0, 0);
    // At 2:1 the pointer is over pixel (50, 25). At 3:1 it lies 33.3 and 16.7 pixels from the
    // corner, and the whole-pixel origin that keeps it there is (50 - 33, 25 - 16) = (17, 9).
    QTest::newRow("wheel in over a centred picture that fills the view")
        << QSize(100, 50) << true << QPoint(2, 1) << QPoint(0, 0) << Input::Wheel
        << QPoint(100, 50) << QPoint(120, 0) << QPoint(3, 1) << QPoint(17, 9);

    // The pointer moves by (-30, -20) and the picture goes with it, so the origin moves the
    // opposite way, to (130, 120).
    QTest::newRow("drag pans by whole pixels")
        << large << false << QPoint(1, 1) << QPoint(100, 100) << Input::Drag << QPoint(50, 50)
        << QPoint(20, 30) << QPoint(1, 1) << QPoint(130, 120);
    // The pointer moves by (-30, -19), which is 15 and 9.5 pixels at 2:1. The odd distance pins
    // the rounding: 109.5 becomes 110.
    QTest::newRow("drag at 2:1 moves half as far")
        << large << false << QPoint(2, 1) << QPoint(100, 100) << Input::Drag << QPoint(50, 50)
        << QPoint(20, 31) << QPoint(2, 1) << QPoint(115, 110);
    // (-10, -5) on screen is 40 and 20 picture pixels at 1:4. The view shows 800 x 400 there, so
    // the origin may reach (200, 100) and nothing is clamped.
    QTest::newRow("drag at 1:4 moves four times as far")
        << large << false << QPoint(1, 4) << QPoint(0, 0) << Input::Drag << QPoint(50, 50)
        << QPoint(40, 45) << QPoint(1, 4) << QPoint(40, 20);
    // Moving the pointer by (50, 50) asks for an origin of (-40, -40), which is held at the
    // picture's corner.
    QTest::newRow("drag stops at the pan range")
        << large << false << QPoint(1, 1) << QPoint(10, 10) << Input::Drag << QPoint(50, 50)
        << QPoint(100, 100) << QPoint(1, 1) << QPoint(0, 0);
    // The argument is no end position here but the modifier flag, which inputs() recognises; the
    // drag itself then goes 30 pixels each way.
    QTest::newRow("drag with Ctrl leaves the view")
        << large << false << QPoint(1, 1) << QPoint(100, 100) << Input::Drag << QPoint(50, 50)
        << QPoint(ctrl, 0) << QPoint(1, 1) << QPoint(100, 100);
    // An x of -1 stands for the right button, a value no other drag row uses as its end.
    QTest::newRow("drag with the right button leaves the view")
        << large << false << QPoint(1, 1) << QPoint(100, 100) << Input::Drag << QPoint(50, 50)
        << QPoint(-1, 0) << QPoint(1, 1) << QPoint(100, 100);

    // Keys zoom about the view's middle, (100, 50). It shows pixel (200, 150), and at 2:1 it lies
    // 50 and 25 pixels from the corner, giving (150, 125).
    QTest::newRow("plus zooms in about the middle")
        << large << false << QPoint(1, 1) << QPoint(100, 100) << Input::Key << QPoint()
        << QPoint(Qt::Key_Plus, 0) << QPoint(2, 1) << QPoint(150, 125);
    QTest::newRow("equals zooms in as plus")
        << large << false << QPoint(1, 1) << QPoint(100, 100) << Input::Key << QPoint()
        << QPoint(Qt::Key_Equal, 0) << QPoint(2, 1) << QPoint(150, 125);
    QTest::newRow("minus zooms out about the middle")
        << large << false << QPoint(2, 1) << QPoint(150, 125) << Input::Key << QPoint()
        << QPoint(Qt::Key_Minus, 0) << QPoint(1, 1) << QPoint(100, 100);
    // At 1:4 the middle shows pixel (400, 200). Keeping it there at 1:1 puts the corner at (400 -
    // 100, 200 - 50).
    QTest::newRow("0 shows 1:1")
        << large << false << QPoint(1, 4) << QPoint(0, 0) << Input::Key << QPoint()
        << QPoint(Qt::Key_0, 0) << QPoint(1, 1) << QPoint(300, 150);
    QTest::newRow("F fits the picture")
        << large << false << QPoint(8, 1) << QPoint(300, 200) << Input::Key << QPoint()
        << QPoint(Qt::Key_F, 0) << QPoint(1, 5) << QPoint(0, 0);
    // 100 / 20 = 5 limits the magnification, but 5 is not a ladder ratio, so fitting takes the
    // next lower one, 4.
    QTest::newRow("F fits a small picture magnified")
        << QSize(30, 20) << true << QPoint(1, 1) << QPoint(0, 0) << Input::Key << QPoint()
        << QPoint(Qt::Key_F, 0) << QPoint(4, 1) << QPoint(0, 0);
    QTest::newRow("Ctrl+F is not the fit key")
        << large << false << QPoint(8, 1) << QPoint(300, 200) << Input::Key << QPoint()
        << QPoint(Qt::Key_F, ctrl) << QPoint(8, 1) << QPoint(300, 200);
    // An eighth of 200 is 25 pixels.
    QTest::newRow("right arrow pans an eighth of the view")
        << large << false << QPoint(1, 1) << QPoint(100, 100) << Input::Key << QPoint()
        << QPoint(Qt::Key_Right, 0) << QPoint(1, 1) << QPoint(125, 100);
    // At 1:2 the 100 rows of the view show 200 picture rows. An eighth of those is 25, so the step
    // depends on the ratio and the origin goes from 100 to 75.
    QTest::newRow("up arrow at 1:2 pans an eighth of what it shows")
        << large << false << QPoint(1, 2) << QPoint(100, 100) << Input::Key << QPoint()
        << QPoint(Qt::Key_Up, 0) << QPoint(1, 2) << QPoint(100, 75);
    QTest::newRow("Shift+down arrow pans one pixel")
        << large << false << QPoint(1, 1) << QPoint(100, 100) << Input::Key << QPoint()
        << QPoint(Qt::Key_Down, shift) << QPoint(1, 1) << QPoint(100, 101);
    QTest::newRow("left arrow stops at the picture's edge")
        << large << false << QPoint(1, 1) << QPoint(10, 100) << Input::Key << QPoint()
        << QPoint(Qt::Key_Left, 0) << QPoint(1, 1) << QPoint(0, 100);
    // 790 + 25 would be 815; the last origin that keeps the view inside the picture is 1000 - 200
    // = 800.
    QTest::newRow("right arrow stops at the picture's far edge")
        << large << false << QPoint(1, 1) << QPoint(790, 100) << Input::Key << QPoint()
        << QPoint(Qt::Key_Right, 0) << QPoint(1, 1) << QPoint(800, 100);
}

// Sets the start state on the view itself before attaching it, since addView() makes the first
// view's state the navigator's. Then it sends the one input and compares both sides.
void tst_KLNImageNavigator::inputs()
{
    QFETCH(QSize, picture);
    QFETCH(bool, centred);
    QFETCH(QPoint, startRatio);
    QFETCH(QPoint, startOrigin);
    QFETCH(Input, input);
    QFETCH(QPoint, position);
    QFETCH(QPoint, argument);
    QFETCH(QPoint, ratio);
    QFETCH(QPoint, origin);

    // Declared before the view, and the view before the navigator, so that they are destroyed in
    // the opposite order and neither outlives what it refers to.
    SizedSource source(picture);
    KLNImage view;
    view.resize(200, 100);
    view.setSource(&source);
    view.setCenterCoordinate(centred);
    view.setZoomIn(startRatio.x());
    view.setZoomOut(startRatio.y());
    view.originX = startOrigin.x();
    view.originY = startOrigin.y();

    KLNImageNavigator navigator;
    navigator.addView(&view);
    // Attaching must not move the view, or the row would be tested from another start.
    QCOMPARE(QPoint(view.originX, view.originY), startOrigin);
    // The spies come after addView(), so they count the input's signals alone.
    QSignalSpy changes(&navigator, &KLNImageNavigator::viewChanged);
    QSignalSpy pressed(&view, &KLNImage::mousePressed);

    switch (input) {
    case Input::Wheel:
        sendWheel(&view, position, argument.x());
        break;
    case Input::Drag:
        // Tells the two marker values from a true end position. No end position in the table has
        // an x of -1 or one as large as the Ctrl flag.
        if (argument.x() == -1)
            drag(&view, position, position + QPoint(30, 30), Qt::RightButton);
        else if (argument.x() == int(Qt::ControlModifier))
            drag(&view, position, position + QPoint(30, 30), Qt::LeftButton, Qt::ControlModifier);
        else
            drag(&view, position, argument);
        // The widget still reports the press as its signal.
        QCOMPARE(pressed.count(), 1);
        break;
    case Input::Key:
        QTest::keyClick(&view, Qt::Key(argument.x()), Qt::KeyboardModifiers(argument.y()));
        break;
    }

    QCOMPARE(QPoint(view.zoomIn(), view.zoomOut()), ratio);
    QCOMPARE(QPoint(view.originX, view.originY), origin);
    // The navigator holds its own copy of the state, and it has to agree with the view after the
    // input.
    QCOMPARE(QPoint(navigator.zoomIn(), navigator.zoomOut()), ratio);
    QCOMPARE(navigator.origin(), origin);
    // Only whether viewChanged came is compared, not how often, because one drag can report
    // several moves.
    const bool moved = ratio != startRatio || origin != startOrigin;
    QCOMPARE(changes.isEmpty(), !moved);
}

// The odd sizes put the view's middle between whole pixels, where rounding in the pointer mapping
// is most likely to show.
void tst_KLNImageNavigator::pixelUnderPointerStaysFixed_data()
{
    QTest::addColumn<QSize>("viewSize");
    QTest::addColumn<bool>("centred");
    QTest::newRow("centred 301 x 199") << QSize(301, 199) << true;
    QTest::newRow("top-left 256 x 160") << QSize(256, 160) << false;
    QTest::newRow("top-left 97 x 333") << QSize(97, 333) << false;
}

void tst_KLNImageNavigator::pixelUnderPointerStaysFixed()
{
    QFETCH(QSize, viewSize);
    QFETCH(bool, centred);

    // A picture far larger than any pan, so that no origin is clamped.
    SizedSource source(QSize(1 << 22, 1 << 22));
    KLNImage view;
    view.resize(viewSize);
    view.setSource(&source);
    view.setCenterCoordinate(centred);
    // At 1:64 a view 301 wide shows 19264 pixels, far less than the 1048576 to the picture's left
    // edge.
    view.originX = view.originY = 1 << 20;
    KLNImageNavigator navigator;
    // Zooming out past the ladder would fit the picture, from its corner.
    navigator.setMaximumZoomOut(64);
    navigator.addView(&view);

    // Takes in both extreme corners and points between; x = width / 2 is the middle, and 91 lies
    // inside each of the three view heights.
    const QPoint positions[] = {QPoint(0, 0), QPoint(13, 7), QPoint(viewSize.width() / 2, 91),
                                QPoint(viewSize.width() - 1, viewSize.height() - 1)};
    // Up the whole ladder and down again, one and three notches at a time.
    for (const int angle : {120, 360, -120, -360, 120}) {
        // Twelve turns use each position three times. Once the end of the ladder is reached the
        // ratio stays, and the pixel must still not move.
        for (int turn = 0; turn < 12; ++turn) {
            const QPoint position = positions[turn % 4];
            // Has to be read before the event, as the wheel changes both the ratio and the origin
            // that the mapping uses.
            const QPoint before = pixelUnder(view, position);
            const QPoint ratio(view.zoomIn(), view.zoomOut());
            sendWheel(&view, position, angle);
            // Compares whole pixels, not exact image coordinates: origins are integers, so the
            // fraction within a pixel may change.
            QVERIFY2(pixelUnder(view, position) == before,
                     qPrintable(QStringLiteral("%1:%2 -> %3:%4 at %5, %6")
                                    .arg(ratio.x()).arg(ratio.y())
                                    .arg(view.zoomIn()).arg(view.zoomOut())
                                    .arg(position.x()).arg(position.y())));
        }
    }
}

void tst_KLNImageNavigator::linkedViewsMoveTogether()
{
    SizedSource first(QSize(1000, 800));
    SizedSource second(QSize(700, 900));
    KLNImage a;
    KLNImage b;
    for (KLNImage *view : {&a, &b}) {
        view->resize(200, 100);
        view->setCenterCoordinate(false);
    }
    a.setSource(&first);
    b.setSource(&second);
    // Gives the second view a ratio of its own, so that joining visibly replaces it with the first
    // view's 1:1.
    b.setZoomIn(4);

    KLNImageNavigator navigator;
    navigator.addView(&a);
    navigator.addView(&b);
    QCOMPARE(navigator.views(), (QList<KLNImage *>{&a, &b}));
    // The pan range covers the larger of the two pictures along each axis.
    QCOMPARE(navigator.pictureSize(), QSize(1000, 900));
    // Captures by reference, so each call compares the views as they are at that moment.
    const auto together = [&] {
        return a.zoomIn() == b.zoomIn() && a.zoomOut() == b.zoomOut() && a.originX == b.originX
            && a.originY == b.originY;
    };
    QVERIFY(together());
    QCOMPARE(b.zoomIn(), 1);

    QSignalSpy changes(&navigator, &KLNImageNavigator::viewChanged);
    // Two notches lead over 2:1 to 3:1. The pointer is over pixel (60, 30), now 20 and 10 pixels
    // from the corner, so both origins become (40, 20).
    sendWheel(&b, QPoint(60, 30), 240);
    QCOMPARE(a.zoomIn(), 3);
    QVERIFY(together());
    drag(&a, QPoint(100, 50), QPoint(40, 20));
    // The pointer went (-60, -30), which is 20 and 10 pixels at 3:1, added to the (40, 20) left by
    // the wheel.
    QCOMPARE(QPoint(b.originX, b.originY), QPoint(40, 20) + QPoint(20, 10));
    QVERIFY(together());
    QTest::keyClick(&b, Qt::Key_Down);
    QVERIFY(together());
    // Rows only the second picture has are reachable.
    navigator.setOrigin(QPoint(0, 100000));
    // 100 / 3 is integer division, so the last origin is 900 - 33 = 867. The first picture's 800
    // rows alone would allow only 767.
    QCOMPARE(a.originY, 900 - 100 / 3);
    QVERIFY(together());
    // The drag moved the views twice, once for each move.
    QCOMPARE(changes.count(), 5);

    // From here b keeps the 3:1 it had, while a goes on to 2:1.
    navigator.removeView(&b);
    sendWheel(&a, QPoint(0, 0), -120);
    QCOMPARE(a.zoomIn(), 2);
    QCOMPARE(b.zoomIn(), 3);

    // A view that is destroyed leaves by itself.
    {
        KLNImage c;
        c.resize(200, 100);
        navigator.addView(&c);
        QCOMPARE(c.zoomIn(), 2);
    }
    // The wheel event below would otherwise be passed on to a view that no longer exists.
    QCOMPARE(navigator.views(), QList<KLNImage *>{&a});
    sendWheel(&a, QPoint(0, 0), -120);
    QCOMPARE(a.zoomIn(), 1);
}

void tst_KLNImageNavigator::attachingKeepsTheFirstViewAndDetachingLetsGo()
{
    SizedSource source(QSize(1000, 1000));
    KLNImage view;
    view.resize(100, 100);
    view.setSource(&source);
    view.setZoomOut(3);
    view.originX = 40;
    view.originY = 50;
    // Noted before attaching, because the navigator changes the policy to receive keys and has to
    // put it back.
    QCOMPARE(view.focusPolicy(), Qt::NoFocus);
    // Set up before addView(), to show that adopting a first view does not write its zoom back.
    QSignalSpy zoomSignals(&view, &KLImage::zoomOutChanged);
    {
        KLNImageNavigator navigator;
        QSignalSpy changes(&navigator, &KLNImageNavigator::viewChanged);
        navigator.addView(&view);
        QCOMPARE(navigator.zoomOut(), 3);
        QCOMPARE(navigator.origin(), QPoint(40, 50));
        QCOMPARE(changes.count(), 0);
        QCOMPARE(zoomSignals.count(), 0);
        QCOMPARE(view.focusPolicy(), Qt::StrongFocus);
        // A host that sets the view itself is followed at the next input.
        view.setZoomIn(2);
        view.setZoomOut(1);
        QTest::keyClick(&view, Qt::Key_Right);
        QCOMPARE(QPoint(view.zoomIn(), view.zoomOut()), QPoint(2, 1));
        // At 2:1 the 100 wide view shows 50 pixels, and 50 / 8 is 6, so x becomes 46. Had the
        // navigator kept its own 1:3, the step would be an eighth of 300.
        QCOMPARE(view.originX, 40 + 50 / 8);
    }
    // The navigator's destructor has run: the old focus policy is back, and the wheel no longer
    // zooms.
    QCOMPARE(view.focusPolicy(), Qt::NoFocus);
    sendWheel(&view, QPoint(0, 0), 120);
    QCOMPARE(view.zoomIn(), 2);
}

void tst_KLNImageNavigator::fitFollowsTheViewUntilTheNextZoom()
{
    SizedSource source(QSize(1000, 600));
    KLNImage view;
    view.resize(100, 100);
    view.setSource(&source);
    // A hidden widget gets its resize events when it is shown.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    KLNImageNavigator navigator;
    navigator.addView(&view);
    navigator.fit();
    QVERIFY(navigator.isFitting());
    // 1000 / 100 = 10 against 600 / 100 = 6; the larger reduction shows the whole picture.
    QCOMPARE(QPoint(view.zoomIn(), view.zoomOut()), QPoint(1, 10));
    view.resize(500, 400);
    // 1000 / 500 = 2 and 600 / 400 = 1.5, so 1:2. The view is visible and gets its resize event at
    // once, so no waiting is needed.
    QCOMPARE(QPoint(view.zoomIn(), view.zoomOut()), QPoint(1, 2));
    // A new picture of another size is fitted by the frame that shows it.
    SizedSource smaller(QSize(100, 60));
    view.setSource(&smaller);
    // Waits, since the new size is taken up by a later frame. 500 / 100 = 5 is the limit, and the
    // ladder ratio below it is 4.
    QTRY_COMPARE(QPoint(view.zoomIn(), view.zoomOut()), QPoint(4, 1));

    // A zoom by hand ends the fitting: 4:1 steps to 6:1, and the resize below leaves it there.
    navigator.stepZoom(1);
    QVERIFY(!navigator.isFitting());
    QCOMPARE(view.zoomIn(), 6);
    view.resize(100, 100);
    QCOMPARE(view.zoomIn(), 6);
    navigator.actualSize();
    QCOMPARE(QPoint(view.zoomIn(), view.zoomOut()), QPoint(1, 1));
}

void tst_KLNImageNavigator::zoomLimits()
{
    SizedSource source(QSize(100000, 100));
    KLNImage view;
    view.resize(100, 100);
    view.setSource(&source);
    KLNImageNavigator navigator;
    navigator.addView(&view);
    navigator.setMaximumZoomIn(8);
    navigator.setMaximumZoomOut(200);
    navigator.setZoom(32, 1);
    QCOMPARE(QPoint(view.zoomIn(), view.zoomOut()), QPoint(8, 1));
    navigator.stepZoom(1);
    QCOMPARE(view.zoomIn(), 8);
    navigator.fit();
    // The width would need 100000 / 100 = 1:1000, so the limit of 200 cuts the fit short.
    QCOMPARE(QPoint(view.zoomIn(), view.zoomOut()), QPoint(1, 200));
    // A lower limit takes effect at once, without another zoom.
    navigator.setMaximumZoomOut(16);
    QCOMPARE(QPoint(view.zoomIn(), view.zoomOut()), QPoint(1, 16));
    QCOMPARE(KLNImageNavigator::ladderStep(1, 1, 3), QPoint(4, 1));
    // 5 is not on the ladder, so a step goes to the neighbour on that side: 6 upwards and 4
    // downwards.
    QCOMPARE(KLNImageNavigator::ladderStep(5, 1, 1), QPoint(6, 1));
    QCOMPARE(KLNImageNavigator::ladderStep(5, 1, -1), QPoint(4, 1));
    // The fourth argument caps the zoom in, so ten steps end at 8.
    QCOMPARE(KLNImageNavigator::ladderStep(1, 1, 10, 8), QPoint(8, 1));
    QCOMPARE(KLNImageNavigator::fittingRatio(QSize(10, 10), QSize(100, 50)), QPoint(4, 1));
    // 1000 / 7 is 142.9, rounded up; 1:142 would leave part of the picture outside the view.
    QCOMPARE(KLNImageNavigator::fittingRatio(QSize(1000, 10), QSize(7, 7)), QPoint(1, 143));
}

void tst_KLNImageNavigator::interactionsCanBeTurnedOff()
{
    SizedSource source(QSize(1000, 1000));
    KLNImage view;
    view.resize(100, 100);
    view.setSource(&source);
    KLNImageNavigator navigator;
    navigator.addView(&view);
    // Replaces the whole set of interactions, so the wheel and the drag below must have no effect.
    navigator.setInteractions(KLNImageNavigator::KeyNavigation);
    sendWheel(&view, QPoint(0, 0), 120);
    drag(&view, QPoint(50, 50), QPoint(0, 0));
    QCOMPARE(QPoint(view.zoomIn(), view.originX), QPoint(1, 0));
    QTest::keyClick(&view, Qt::Key_Plus);
    QCOMPARE(view.zoomIn(), 2);
    // The middle shows pixel 50, which at 2:1 lies 25 pixels from the corner.
    QCOMPARE(view.originX, 25);
    navigator.setInteractions(KLNImageNavigator::AllInteractions);
    navigator.setPanButton(Qt::MiddleButton);
    drag(&view, QPoint(50, 50), QPoint(0, 0), Qt::LeftButton);
    QCOMPARE(view.originX, 25);
    drag(&view, QPoint(50, 50), QPoint(0, 0), Qt::MiddleButton);
    // The pointer moves by (-50, -50), 25 pixels at 2:1, so 25 becomes 50. The left-button drag
    // before it added nothing.
    QCOMPARE(QPoint(view.originX, view.originY), QPoint(50, 50));
}

QTEST_MAIN(tst_KLNImageNavigator)
#include "tst_klnimagenavigator.moc"
