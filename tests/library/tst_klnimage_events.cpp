// SPDX-License-Identifier: BSD-3-Clause
#include "klnimage.h"
#include "viewtestsupport.h"

#include <QAction>
#include <QMimeData>
#include <QVBoxLayout>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

#include <functional>
#include <memory>

namespace {

// A layout that counts how often it is invalidated: QWidget's change handler
// invalidates the widget's layout on a font change, which shows whether that
// handler has run yet.
class CountingLayout : public QVBoxLayout
{
public:
    using QVBoxLayout::QVBoxLayout;

    void invalidate() override
    {
        ++invalidations;
        QVBoxLayout::invalidate();
    }

    int invalidations = 0;
};

// What a receiver of a forwarded signal saw. It accepts every event it gets,
// so a handler that runs after it and ignores the event shows in the result.
struct EventProbe
{
    void receive(QEvent *event)
    {
        ++count;
        received = event;
        type = event->type();
        invalidationsInReceiver = layout ? layout->invalidations : -1;
        event->accept();
    }

    int count = 0;
    QEvent *received = nullptr;
    QEvent::Type type = QEvent::None;
    CountingLayout *layout = nullptr;
    int invalidationsInReceiver = -1;
};

// Connects a probe to one of the widget's event signals.
using Watch = std::function<void(KLNImage &, EventProbe &)>;

template <typename Event>
Watch watch(void (KLNImage::*signal)(Event *))
{
    return [signal](KLNImage &widget, EventProbe &probe) {
        QObject::connect(&widget, signal, [&probe](Event *event) { probe.receive(event); });
    };
}

using EventMaker = std::function<QEvent *()>;
using Operation = std::function<void(KLNImage &)>;

// What QWidget's own handler observably does with the event.
enum class BaseEffect {
    None, // the handler is empty or only schedules a repaint
    IgnoresEvent,
    InvalidatesLayout,
};

// Counts the events of one type that reach an object, and keeps the last one.
class EventTypeFilter : public QObject
{
public:
    explicit EventTypeFilter(QEvent::Type type)
        : m_type(type)
    {
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type) {
            ++count;
            last = event;
        }
        return false;
    }

    int count = 0;
    QEvent *last = nullptr;

private:
    QEvent::Type m_type;
};

// Accepts and swallows the drag enter and drag leave events that open and
// close a drag around an event under test, so the widget sees neither.
class DragGate : public QObject
{
public:
    explicit DragGate(const QEvent *underTest)
        : m_underTest(underTest)
    {
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event == m_underTest
            || (event->type() != QEvent::DragEnter && event->type() != QEvent::DragLeave))
            return false;
        event->accept();
        return true;
    }

private:
    const QEvent *m_underTest;
};

// Sends event to widget. Qt hands drag moves, leaves and drops only to the
// widget that accepted the drag enter, and keeps that widget as its drop
// target until a leave or a drop; so drag events go inside a drag of their
// own that is closed again before the widget goes.
bool deliver(QWidget &widget, QEvent *event, const QMimeData *mime)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave
        && type != QEvent::Drop)
        return QApplication::sendEvent(&widget, event);

    DragGate gate(event);
    widget.installEventFilter(&gate);
    if (type != QEvent::DragEnter) {
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&widget, &enter);
    }
    const bool result = QApplication::sendEvent(&widget, event);
    if (type == QEvent::DragEnter || type == QEvent::DragMove) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(&widget, &leave);
    }
    widget.removeEventFilter(&gate);
    return result;
}

// A pen press at position: Qt 6 describes the tool by a pointing device
// where Qt 5 took the device and pointer types.
QTabletEvent *stylusPress(const QPointF &position)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    static const QPointingDevice stylus(QStringLiteral("stylus"), 1, QInputDevice::DeviceType::Stylus,
                                        QPointingDevice::PointerType::Pen,
                                        QInputDevice::Capability::Position
                                            | QInputDevice::Capability::Pressure,
                                        1, 3);
    return new QTabletEvent(QEvent::TabletPress, &stylus, position, position, 0.5, 0, 0, 0.0,
                            0.0, 0, Qt::NoModifier, Qt::LeftButton, Qt::LeftButton);
#else
    return new QTabletEvent(QEvent::TabletPress, position, position, QTabletEvent::Stylus,
                            QTabletEvent::Pen, 0.5, 0, 0, 0.0, 0.0, 0, Qt::NoModifier, 1,
                            Qt::LeftButton, Qt::LeftButton);
#endif
}

} // namespace

Q_DECLARE_METATYPE(Watch)
Q_DECLARE_METATYPE(EventMaker)
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(BaseEffect)

// Records, in order, the name of every signal of KLNImage's own that a
// widget emits.
class SignalLog : public QObject
{
    Q_OBJECT

public:
    explicit SignalLog(KLNImage *widget)
    {
        const QMetaObject &widgetClass = KLNImage::staticMetaObject;
        const QMetaMethod record = metaObject()->method(metaObject()->indexOfSlot("record()"));
        for (int i = widgetClass.methodOffset(); i < widgetClass.methodCount(); ++i)
            connect(widget, widgetClass.method(i), this, record);
    }

    QByteArrayList names;

private slots:
    void record() { names << sender()->metaObject()->method(senderSignalIndex()).name(); }
};

class tst_KLNImageEvents : public QObject
{
    Q_OBJECT

private slots:
    void signalList();
    void forwardedEvent_data();
    void forwardedEvent();
    void widgetOperation_data();
    void widgetOperation();
    void unforwardedEvent_data();
    void unforwardedEvent();
    void acceptedEventReachesParent_data();
    void acceptedEventReachesParent();
    void enteredFromDispatch();

private:
    QMimeData m_mimeData;
    QAction m_action{QStringLiteral("action")};
};

void tst_KLNImageEvents::signalList()
{
    // The mouse signals name what they report; the others carry the event.
    QStringList expected;
    for (const QByteArray &signature : klnimageSignalSignatures()) {
        expected << QString::fromLatin1(signature)
                + (signature.startsWith("mouse") ? QStringLiteral(" mouse,keyboard,x,y")
                                                 : QString());
    }

    const QMetaObject &mo = KLNImage::staticMetaObject;
    QStringList actual;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod method = mo.method(i);
        QCOMPARE(method.methodType(), QMetaMethod::Signal);
        QCOMPARE(method.access(), QMetaMethod::Public);
        QString entry = QString::fromLatin1(method.methodSignature());
        const QByteArrayList names = method.parameterNames();
        if (names == QByteArrayList{"event"})
            QCOMPARE(method.parameterCount(), 1);
        else
            entry += ' ' + QString::fromLatin1(names.join(','));
        actual << entry;
    }
    QCOMPARE(actual, expected);
}

void tst_KLNImageEvents::forwardedEvent_data()
{
    QTest::addColumn<Watch>("watch");
    QTest::addColumn<EventMaker>("make");
    QTest::addColumn<BaseEffect>("baseEffect");

    QMimeData *mime = &m_mimeData;
    QAction *action = &m_action;
    const QPoint at(5, 6);

    QTest::newRow("action")
        << watch(&KLNImage::action)
        << EventMaker([action] { return new QActionEvent(QEvent::ActionAdded, action); })
        << BaseEffect::None;
    QTest::newRow("changed") << watch(&KLNImage::changed)
                             << EventMaker([] { return new QEvent(QEvent::FontChange); })
                             << BaseEffect::InvalidatesLayout;
    QTest::newRow("dragEntered")
        << watch(&KLNImage::dragEntered) << EventMaker([=] {
               return new QDragEnterEvent(at, Qt::CopyAction, mime, Qt::LeftButton,
                                          Qt::NoModifier);
           })
        << BaseEffect::None;
    QTest::newRow("dragLeaved") << watch(&KLNImage::dragLeaved)
                                << EventMaker([] { return new QDragLeaveEvent; })
                                << BaseEffect::None;
    QTest::newRow("dragMoved") << watch(&KLNImage::dragMoved) << EventMaker([=] {
        return new QDragMoveEvent(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    }) << BaseEffect::None;
    QTest::newRow("dropped") << watch(&KLNImage::dropped) << EventMaker([=] {
        return new QDropEvent(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    }) << BaseEffect::None;
    QTest::newRow("entered") << watch(&KLNImage::entered)
                             << EventMaker([=] { return new QEnterEvent(at, at, at); })
                             << BaseEffect::None;
    QTest::newRow("focusIn") << watch(&KLNImage::focusIn) << EventMaker([] {
        return new QFocusEvent(QEvent::FocusIn, Qt::OtherFocusReason);
    }) << BaseEffect::None;
    QTest::newRow("focusOut") << watch(&KLNImage::focusOut) << EventMaker([] {
        return new QFocusEvent(QEvent::FocusOut, Qt::OtherFocusReason);
    }) << BaseEffect::None;
    QTest::newRow("hided") << watch(&KLNImage::hided)
                           << EventMaker([] { return new QHideEvent; }) << BaseEffect::None;
    QTest::newRow("inputMethod") << watch(&KLNImage::inputMethod) << EventMaker([] {
        return new QInputMethodEvent(QStringLiteral("pre"), {});
    }) << BaseEffect::IgnoresEvent;
    QTest::newRow("keyPressed") << watch(&KLNImage::keyPressed) << EventMaker([] {
        return new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    }) << BaseEffect::IgnoresEvent;
    QTest::newRow("keyReleased") << watch(&KLNImage::keyReleased) << EventMaker([] {
        return new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier,
                             QStringLiteral("a"));
    }) << BaseEffect::IgnoresEvent;
    QTest::newRow("leaved") << watch(&KLNImage::leaved)
                            << EventMaker([] { return new QEvent(QEvent::Leave); })
                            << BaseEffect::None;
    QTest::newRow("moved") << watch(&KLNImage::moved)
                           << EventMaker([] { return new QMoveEvent(QPoint(5, 6), QPoint()); })
                           << BaseEffect::None;
    QTest::newRow("resized") << watch(&KLNImage::resized) << EventMaker([] {
        return new QResizeEvent(QSize(40, 30), QSize(20, 10));
    }) << BaseEffect::None;
    QTest::newRow("showed") << watch(&KLNImage::showed)
                            << EventMaker([] { return new QShowEvent; }) << BaseEffect::None;
    QTest::newRow("wheeled") << watch(&KLNImage::wheeled) << EventMaker([=] {
        return new QWheelEvent(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                               Qt::NoScrollPhase, false);
    }) << BaseEffect::IgnoresEvent;
}

// Each forwarded event: its signal once, with the event Qt delivered, then
// QWidget's handler; and with nothing connected the widget treats the event
// exactly as a plain QWidget does.
void tst_KLNImageEvents::forwardedEvent()
{
    QFETCH(Watch, watch);
    QFETCH(EventMaker, make);
    QFETCH(BaseEffect, baseEffect);
    const QByteArray signal = QTest::currentDataTag();

    EventProbe probe;
    // The drag events reach only a widget that accepts drops.
    KLNImage widget;
    widget.setAcceptDrops(true);
    probe.layout = new CountingLayout(&widget);
    const int invalidationsBefore = probe.layout->invalidations;
    SignalLog log(&widget);
    watch(widget, probe);

    const std::unique_ptr<QEvent> event(make());
    deliver(widget, event.get(), &m_mimeData);

    QCOMPARE(log.names, QByteArrayList{signal});
    QCOMPARE(probe.count, 1);
    QCOMPARE(probe.received, event.get());
    switch (baseEffect) {
    case BaseEffect::IgnoresEvent:
        // The receiver accepted the event; QWidget's handler came after it.
        QVERIFY(!event->isAccepted());
        break;
    case BaseEffect::InvalidatesLayout:
        QCOMPARE(probe.invalidationsInReceiver, invalidationsBefore);
        QCOMPARE(probe.layout->invalidations, invalidationsBefore + 1);
        break;
    case BaseEffect::None:
        break;
    }

    KLNImage unconnected;
    QWidget plain;
    unconnected.setAcceptDrops(true);
    plain.setAcceptDrops(true);
    const CountingLayout *unconnectedLayout = new CountingLayout(&unconnected);
    const CountingLayout *plainLayout = new CountingLayout(&plain);
    const int unconnectedBefore = unconnectedLayout->invalidations;
    const int plainBefore = plainLayout->invalidations;
    const std::unique_ptr<QEvent> toUnconnected(make());
    const std::unique_ptr<QEvent> toPlain(make());
    QCOMPARE(deliver(unconnected, toUnconnected.get(), &m_mimeData),
             deliver(plain, toPlain.get(), &m_mimeData));
    QCOMPARE(toUnconnected->isAccepted(), toPlain->isAccepted());
    QCOMPARE(unconnectedLayout->invalidations - unconnectedBefore,
             plainLayout->invalidations - plainBefore);
}

void tst_KLNImageEvents::widgetOperation_data()
{
    QTest::addColumn<Operation>("prepare");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Watch>("watch");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QEvent::Type>("type");

    const Operation nothing = [](KLNImage &) {};
    QAction *action = &m_action;
    QTest::newRow("show") << Operation([](KLNImage &w) { w.hide(); })
                          << Operation([](KLNImage &w) { w.show(); }) << watch(&KLNImage::showed)
                          << QByteArray("showed") << QEvent::Show;
    QTest::newRow("hide") << nothing << Operation([](KLNImage &w) { w.hide(); })
                          << watch(&KLNImage::hided) << QByteArray("hided") << QEvent::Hide;
    QTest::newRow("move") << nothing << Operation([](KLNImage &w) { w.move(30, 40); })
                          << watch(&KLNImage::moved) << QByteArray("moved") << QEvent::Move;
    QTest::newRow("resize") << nothing << Operation([](KLNImage &w) { w.resize(60, 70); })
                            << watch(&KLNImage::resized) << QByteArray("resized")
                            << QEvent::Resize;
    QTest::newRow("disable") << nothing << Operation([](KLNImage &w) { w.setEnabled(false); })
                             << watch(&KLNImage::changed) << QByteArray("changed")
                             << QEvent::EnabledChange;
    QTest::newRow("font") << nothing << Operation([](KLNImage &w) {
        QFont font = w.font();
        font.setPointSize(font.pointSize() + 7);
        w.setFont(font);
    }) << watch(&KLNImage::changed) << QByteArray("changed") << QEvent::FontChange;
    QTest::newRow("add action") << nothing
                                << Operation([action](KLNImage &w) { w.addAction(action); })
                                << watch(&KLNImage::action) << QByteArray("action")
                                << QEvent::ActionAdded;
}

// The same signals for the events that real widget operations send; the
// widget is a child of a shown window, so Qt sends them at once.
void tst_KLNImageEvents::widgetOperation()
{
    QFETCH(Operation, prepare);
    QFETCH(Operation, operation);
    QFETCH(Watch, watch);
    QFETCH(QByteArray, signal);
    QFETCH(QEvent::Type, type);

    EventProbe probe;
    QWidget parent;
    auto *widget = new KLNImage(&parent);
    widget->resize(20, 20);
    parent.show();
    prepare(*widget);
    EventTypeFilter filter(type);
    widget->installEventFilter(&filter);
    SignalLog log(widget);
    watch(*widget, probe);

    operation(*widget);

    QCOMPARE(filter.count, 1);
    QCOMPARE(log.names.count(signal), 1);
    QCOMPARE(probe.count, 1);
    QCOMPARE(probe.type, type);
    QCOMPARE(probe.received, filter.last);
}

void tst_KLNImageEvents::unforwardedEvent_data()
{
    QTest::addColumn<EventMaker>("make");

    QTest::newRow("close") << EventMaker([] { return new QCloseEvent; });
    QTest::newRow("context menu") << EventMaker([] {
        return new QContextMenuEvent(QContextMenuEvent::Mouse, QPoint(5, 6), QPoint(5, 6));
    });
    QTest::newRow("tablet") << EventMaker([] {
        return stylusPress(QPointF(5, 6));
    });
    QTest::newRow("drag while drops are refused") << EventMaker([this] {
        return new QDragEnterEvent(QPoint(5, 6), Qt::CopyAction, &m_mimeData, Qt::LeftButton,
                                   Qt::NoModifier);
    });
}

void tst_KLNImageEvents::unforwardedEvent()
{
    QFETCH(EventMaker, make);

    KLNImage widget;
    SignalLog log(&widget);
    const std::unique_ptr<QEvent> event(make());
    QApplication::sendEvent(&widget, event.get());
    QCOMPARE(log.names, QByteArrayList());
}

void tst_KLNImageEvents::acceptedEventReachesParent_data()
{
    QTest::addColumn<Watch>("watch");
    QTest::addColumn<EventMaker>("make");

    const EventMaker keyPress = [] {
        return new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    };
    const EventMaker keyRelease = [] {
        return new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    };
    const EventMaker wheel = [] {
        return new QWheelEvent(QPointF(5, 6), QPointF(5, 6), QPoint(), QPoint(0, 120),
                               Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    };
    const Watch none = [](KLNImage &, EventProbe &) {};

    QTest::newRow("key press, accepting receiver") << watch(&KLNImage::keyPressed) << keyPress;
    QTest::newRow("key press, nothing connected") << none << keyPress;
    QTest::newRow("key release, accepting receiver")
        << watch(&KLNImage::keyReleased) << keyRelease;
    QTest::newRow("key release, nothing connected") << none << keyRelease;
    QTest::newRow("wheel, accepting receiver") << watch(&KLNImage::wheeled) << wheel;
    QTest::newRow("wheel, nothing connected") << none << wheel;
}

// QWidget's handler runs after the receivers and ignores these events, so
// Qt hands them on to the parent even when a receiver accepted them.
void tst_KLNImageEvents::acceptedEventReachesParent()
{
    QFETCH(Watch, watch);
    QFETCH(EventMaker, make);

    const std::unique_ptr<QEvent> event(make());
    EventTypeFilter parentFilter(event->type());
    EventProbe probe;
    QWidget parent;
    parent.installEventFilter(&parentFilter);
    auto *widget = new KLNImage(&parent);
    watch(*widget, probe);

    // Delivered as a window system event, the way QTest does it: Qt hands a
    // wheel event on to the parent only then (sendEvent() would make it a
    // synthesized one).
    QSpontaneKeyEvent::setSpontaneous(event.get());
    qApp->notify(widget, event.get());

    QCOMPARE(parentFilter.count, 1);
}

QTEST_MAIN(tst_KLNImageEvents)
// The pointer entering a shown widget: entered(QEvent *) carries, under both
// Qt majors, the QEnterEvent that Qt's dispatch sends, with the pointer's
// position in the widget.
void tst_KLNImageEvents::enteredFromDispatch()
{
    KLNImage widget;
    widget.resize(60, 40);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QPointF position(-1, -1);
    int entered = 0;
    connect(&widget, &KLNImage::entered, this, [&](QEvent *event) {
        ++entered;
        QCOMPARE(event->type(), QEvent::Enter);
        const auto *enter = dynamic_cast<QEnterEvent *>(event);
        QVERIFY(enter);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        position = enter->position();
#else
        position = enter->localPos();
#endif
    });
    QTest::mouseMove(&widget, QPoint(7, 9));
    QTRY_COMPARE(entered, 1);
    QCOMPARE(position, QPointF(7, 9));
}

#include "tst_klnimage_events.moc"
