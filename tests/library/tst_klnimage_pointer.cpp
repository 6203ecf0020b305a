// SPDX-License-Identifier: BSD-3-Clause
#include "klnimage.h"

#include <QImage>
#include <QMouseEvent>
#include <QtTest>

#include <climits>

namespace {

// One mouse signal as a receiver saw it, with the position properties read
// while the signal was being emitted.
struct Report
{
    QByteArray signal;
    int mouse = 0;
    Qt::KeyboardModifiers keyboard;
    QPoint position;
    QPointF realPos;
};

// Records the four mouse signals of a widget in the order they come.
class MouseLog
{
public:
    explicit MouseLog(KLNImage *widget)
        : m_widget(widget)
    {
        watch(&KLNImage::mouseDoubleClicked, "mouseDoubleClicked");
        watch(&KLNImage::mouseMoved, "mouseMoved");
        watch(&KLNImage::mousePressed, "mousePressed");
        watch(&KLNImage::mouseReleased, "mouseReleased");
    }

    QVector<Report> reports;

private:
    // Button is Qt::MouseButtons, or Qt::MouseButton for a release.
    template <typename Button>
    void watch(void (KLNImage::*signal)(Button, Qt::KeyboardModifiers, int, int),
               const char *name)
    {
        QObject::connect(m_widget, signal,
                         [this, name](Button mouse, Qt::KeyboardModifiers keyboard, int x, int y) {
                             reports.append(
                                 {name, int(mouse), keyboard, QPoint(x, y),
                                  QPointF(m_widget->property("realPosX").toDouble(),
                                          m_widget->property("realPosY").toDouble())});
                         });
    }

    KLNImage *m_widget;
};

// Delivers a mouse event as Qt's event dispatch would, but not as a window
// system event, so the application's modifier state stays as it is. Returns
// whether the event ended up accepted.
bool sendMouse(KLNImage *widget, QEvent::Type type, const QPoint &position,
               Qt::MouseButton button = Qt::NoButton, Qt::MouseButtons buttons = Qt::NoButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// Press, move and release at one position, as a left-button click with a
// move in the middle.
void pressMoveRelease(KLNImage *widget, const QPoint &position)
{
    sendMouse(widget, QEvent::MouseButtonPress, position, Qt::LeftButton, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseMove, position, Qt::NoButton, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, position, Qt::LeftButton, Qt::NoButton);
}

const QByteArrayList pressMoveReleaseSignals{"mousePressed", "mouseMoved", "mouseReleased"};

void setView(KLNImage &widget, int zoomIn, int zoomOut, const QPoint &origin,
             const QPointF &drawOffset)
{
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    widget.originX = origin.x();
    widget.originY = origin.y();
    widget.drawOffsetX = drawOffset.x();
    widget.drawOffsetY = drawOffset.y();
}

QByteArrayList signalNames(const QVector<Report> &reports)
{
    QByteArrayList names;
    for (const Report &report : reports)
        names << report.signal;
    return names;
}

enum class Picture {
    Shown, // the widget's own picture
    Null, // a null QImage in image
    None, // image is a null pointer
};

} // namespace

Q_DECLARE_METATYPE(Picture)

class tst_KLNImagePointer : public QObject
{
    Q_OBJECT

private slots:
    void mappedPosition_data();
    void mappedPosition();
    void widgetCoordinates_data();
    void widgetCoordinates();
    void buttonState_data();
    void buttonState();
    void modifiersFromApplication();
    void doubleClickThenPress();
    void zoomChangeUsesLastFrameOffsets();
};

void tst_KLNImagePointer::mappedPosition_data()
{
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QPointF>("drawOffset");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPoint>("expected");
    QTest::addColumn<QPointF>("expectedReal");

    struct Axis
    {
        const char *name;
        int zoomIn;
        int zoomOut;
        int origin;
        double drawOffset;
        int pointer;
        int expected;
        double expectedReal;
    };
    const Axis axes[] = {
        {"unzoomed", 1, 1, 0, 0.0, 10, 10, 10.0},
        {"zoomed in with origin and offset", 2, 1, 10, 100.0, 151, 35, 35.5},
        // 20 / 3 truncates to 6 before 10 / 3 is taken off: 2, not 3.
        {"scaled term truncated before the offset", 3, 1, 0, 10.0, 20, 2, 20.0 / 3 - 10.0 / 3},
        {"left of the frame truncates toward zero", 2, 1, 0, 100.0, 5, -48, -47.5},
        {"left of the widget truncates toward zero", 2, 1, 0, 0.0, -3, -1, -1.5},
        // 1 - 10 / 3 is -2.33: truncated to -2, not floored to -3.
        {"fraction left of the frame truncates toward zero", 3, 1, 0, 10.0, 5, -2,
         5.0 / 3 - 10.0 / 3},
        {"zoomed out", 1, 2, 0, 20.0, 30, 20, 20.0},
        // 65535 * 32768 still fits 32 bits: the result is the 32-bit one.
        {"product at the edge of 32 bits", 3, 32768, 0, 0.0, 65535, int(65535 * 32768) / 3,
         65535.0 * 32768 / 3},
        // The next rows overflow a 32-bit product ex * zoomOut.
        {"large zoom out, representable result", 1 << 20, 1 << 28, 0, 0.0, 100, 25600,
         25600.0},
        {"large zoom out with offset", 1 << 20, 1 << 28, 7, 100.0, 100, 7, 7.0},
        {"large zoom out saturates high", 1, 1 << 28, 0, 0.0, 100, INT_MAX,
         100.0 * (1 << 28)},
        {"large zoom out saturates low", 1, 1 << 28, 0, 0.0, -100, INT_MIN,
         -100.0 * (1 << 28)},
        {"origin plus scaled term past the int range", 1, 1, INT_MAX - 5, 0.0, 10, INT_MAX,
         double(INT_MAX) + 5},
    };

    // Each case once along x and once along y; the other axis stays at the
    // image origin, which any zoom maps onto itself.
    for (const Axis &a : axes) {
        QTest::addRow("x: %s", a.name)
            << a.zoomIn << a.zoomOut << QPoint(a.origin, 0) << QPointF(a.drawOffset, 0.0)
            << QPoint(a.pointer, 0) << QPoint(a.expected, 0) << QPointF(a.expectedReal, 0.0);
        QTest::addRow("y: %s", a.name)
            << a.zoomIn << a.zoomOut << QPoint(0, a.origin) << QPointF(0.0, a.drawOffset)
            << QPoint(0, a.pointer) << QPoint(0, a.expected) << QPointF(0.0, a.expectedReal);
    }
}

// Press, move and release all map the pointer, and a receiver that reads
// realPosX/realPosY during the signal gets the position of that very event.
void tst_KLNImagePointer::mappedPosition()
{
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(QPoint, origin);
    QFETCH(QPointF, drawOffset);
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, expected);
    QFETCH(QPointF, expectedReal);

    KLNImage widget;
    widget.setCoordinationTransfer(true);
    setView(widget, zoomIn, zoomOut, origin, drawOffset);
    MouseLog log(&widget);

    pressMoveRelease(&widget, pointer);

    QCOMPARE(signalNames(log.reports), pressMoveReleaseSignals);
    for (const Report &report : qAsConst(log.reports)) {
        QCOMPARE(report.position, expected);
        QCOMPARE(report.realPos.x(), expectedReal.x());
        QCOMPARE(report.realPos.y(), expectedReal.y());
    }
    QCOMPARE(widget.realPosX(), expectedReal.x());
    QCOMPARE(widget.realPosY(), expectedReal.y());
}

void tst_KLNImagePointer::widgetCoordinates_data()
{
    QTest::addColumn<bool>("coordinationTransfer");
    QTest::addColumn<Picture>("picture");
    QTest::addColumn<int>("zoomIn");

    QTest::newRow("coordinate transfer off") << false << Picture::Shown << 2;
    QTest::newRow("null picture") << true << Picture::Null << 2;
    QTest::newRow("no picture") << true << Picture::None << 2;
    // zoomIn divides the scaled pointer term; such events are not mapped.
    QTest::newRow("zoomIn zero") << true << Picture::Shown << 0;
    QTest::newRow("zoomIn negative") << true << Picture::Shown << -2;
}

void tst_KLNImagePointer::widgetCoordinates()
{
    QFETCH(bool, coordinationTransfer);
    QFETCH(Picture, picture);
    QFETCH(int, zoomIn);

    KLNImage widget;
    widget.setCoordinationTransfer(true);
    // A first mapped press gives realPosX/realPosY values to keep.
    sendMouse(&widget, QEvent::MouseButtonPress, QPoint(7, 9), Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(widget.realPosX(), 7.0);
    QCOMPARE(widget.realPosY(), 9.0);

    widget.setCoordinationTransfer(coordinationTransfer);
    if (picture == Picture::Null) {
        *widget.image = QImage();
    } else if (picture == Picture::None) {
        delete widget.image;
        widget.image = nullptr;
    }
    setView(widget, zoomIn, 1, QPoint(10, 20), QPointF(100.0, 50.0));
    MouseLog log(&widget);

    pressMoveRelease(&widget, QPoint(37, 12));

    QCOMPARE(signalNames(log.reports), pressMoveReleaseSignals);
    for (const Report &report : qAsConst(log.reports))
        QCOMPARE(report.position, QPoint(37, 12));
    QCOMPARE(widget.realPosX(), 7.0);
    QCOMPARE(widget.realPosY(), 9.0);
}

void tst_KLNImagePointer::buttonState_data()
{
    QTest::addColumn<QEvent::Type>("type");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("reported");

    const int left = Qt::LeftButton;
    const int right = Qt::RightButton;
    QTest::newRow("press reports the held set") << QEvent::MouseButtonPress << right
                                                << (left | right) << (left | right);
    QTest::newRow("release reports the released button")
        << QEvent::MouseButtonRelease << right << left << right;
    QTest::newRow("release of the last button") << QEvent::MouseButtonRelease << left
                                                << int(Qt::NoButton) << left;
    QTest::newRow("move without a button") << QEvent::MouseMove << int(Qt::NoButton)
                                           << int(Qt::NoButton) << int(Qt::NoButton);
    QTest::newRow("move while dragging") << QEvent::MouseMove << int(Qt::NoButton) << left
                                         << left;
    QTest::newRow("double click reports the held set")
        << QEvent::MouseButtonDblClick << left << left << left;
}

void tst_KLNImagePointer::buttonState()
{
    QFETCH(QEvent::Type, type);
    QFETCH(int, button);
    QFETCH(int, buttons);
    QFETCH(int, reported);

    KLNImage widget;
    MouseLog log(&widget);
    // QWidget's handler runs after the signal and leaves the event to the
    // parent, as it does for a plain QWidget.
    QVERIFY(!sendMouse(&widget, type, QPoint(3, 4), Qt::MouseButton(button),
                       Qt::MouseButtons(buttons)));

    QVERIFY(!log.reports.isEmpty());
    for (const Report &report : qAsConst(log.reports))
        QCOMPARE(report.mouse, reported);
}

// The modifiers come from the application's state when the handler runs,
// not from the event; the events here carry a different set on purpose.
void tst_KLNImagePointer::modifiersFromApplication()
{
    KLNImage widget;
    MouseLog log(&widget);
    const auto sendAll = [&widget]() {
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseMove,
                                  QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick})
            sendMouse(&widget, type, QPoint(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::ShiftModifier | Qt::AltModifier);
    };

    QCOMPARE(QGuiApplication::keyboardModifiers(), Qt::NoModifier);
    sendAll();
    QCOMPARE(log.reports.size(), 5);
    for (const Report &report : qAsConst(log.reports))
        QCOMPARE(report.keyboard, Qt::NoModifier);

    log.reports.clear();
    // A key press from the window system sets the application's state.
    QTest::keyPress(&widget, Qt::Key_Control, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::keyboardModifiers(), Qt::ControlModifier);
    sendAll();
    QTest::keyRelease(&widget, Qt::Key_Control);
    QCOMPARE(log.reports.size(), 5);
    for (const Report &report : qAsConst(log.reports))
        QCOMPARE(report.keyboard, Qt::ControlModifier);
}

// A double click is reported in widget coordinates, and QWidget hands it on
// as a press, which is mapped like any other.
void tst_KLNImagePointer::doubleClickThenPress()
{
    KLNImage widget;
    widget.setCoordinationTransfer(true);
    setView(widget, 2, 1, QPoint(10, 20), QPointF(100.0, 50.0));
    MouseLog log(&widget);

    sendMouse(&widget, QEvent::MouseButtonDblClick, QPoint(151, 81), Qt::LeftButton,
              Qt::LeftButton);

    QCOMPARE(signalNames(log.reports), (QByteArrayList{"mouseDoubleClicked", "mousePressed"}));
    const Report &doubleClick = log.reports.at(0);
    QCOMPARE(doubleClick.position, QPoint(151, 81));
    QCOMPARE(doubleClick.realPos, QPointF(0.0, 0.0));
    const Report &press = log.reports.at(1);
    QCOMPARE(press.mouse, int(Qt::LeftButton));
    QCOMPARE(press.position, QPoint(35, 35));
    QCOMPARE(press.realPos, QPointF(35.5, 35.5));
    QCOMPARE(widget.realPosX(), 35.5);
    QCOMPARE(widget.realPosY(), 35.5);
}

// Until the next frame is drawn, a new zoom is worked with the offsets of
// the frame drawn at the old one.
void tst_KLNImagePointer::zoomChangeUsesLastFrameOffsets()
{
    KLNImage widget;
    widget.setCoordinationTransfer(true);
    widget.resize(700, 600);
    widget.grab();
    // The 500 x 500 picture is centred at 1:1.
    QCOMPARE(widget.drawOffsetX, 100.0);
    QCOMPARE(widget.drawOffsetY, 50.0);
    MouseLog log(&widget);

    widget.setZoomIn(2);
    sendMouse(&widget, QEvent::MouseButtonPress, QPoint(300, 250), Qt::LeftButton,
              Qt::LeftButton);
    QCOMPARE(log.reports.size(), 1);
    QCOMPARE(log.reports.at(0).position, QPoint(100, 100));
    QCOMPARE(log.reports.at(0).realPos, QPointF(100.0, 100.0));

    // At 2:1 the frame fills the widget, so the next press uses offset 0.
    widget.grab();
    QCOMPARE(widget.drawOffsetX, 0.0);
    QCOMPARE(widget.drawOffsetY, 0.0);
    sendMouse(&widget, QEvent::MouseButtonPress, QPoint(300, 250), Qt::LeftButton,
              Qt::LeftButton);
    QCOMPARE(log.reports.size(), 2);
    QCOMPARE(log.reports.at(1).position, QPoint(150, 125));
    QCOMPARE(log.reports.at(1).realPos, QPointF(150.0, 125.0));
}

QTEST_MAIN(tst_KLNImagePointer)
#include "tst_klnimage_pointer.moc"
