// SPDX-License-Identifier: BSD-3-Clause
#ifndef VIEWTESTSUPPORT_H
#define VIEWTESTSUPPORT_H

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QStringList>
#include <QtTest>

// A picture that writes its name into a shared log when it is deleted, so
// that a test can tell which owned pictures a widget deleted, how often and
// in which order.
class TrackedImage : public QImage
{
public:
    TrackedImage(const QString &name, QStringList *log)
        : QImage(4, 4, QImage::Format_ARGB32)
        , m_name(name)
        , m_log(log)
    {
    }
    ~TrackedImage() override { m_log->append(m_name); }

private:
    QString m_name;
    QStringList *m_log;
};

// Counts the paint events a widget receives. A repaint that a setter
// schedules with update() arrives as one paint event once the posted update
// request has been processed, so "no paint after processing the posted
// events" means "nothing was scheduled".
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget)
        : m_widget(widget)
    {
        widget->installEventFilter(this);
    }

    // Shows the widget and waits until its first frame has been painted and
    // nothing further is pending, so that later counts start from a quiet state.
    bool showAndSettle()
    {
        m_widget->show();
        if (!QTest::qWaitForWindowExposed(m_widget))
            return false;
        if (!QTest::qWaitFor([this] { return m_paints > 0; }))
            return false;
        QCoreApplication::processEvents();
        m_paints = 0;
        return true;
    }

    // Delivers every posted event, update requests included, and returns the
    // number of paint events seen since the last call.
    int paintsAfterPostedEvents()
    {
        QCoreApplication::processEvents();
        const int paints = m_paints;
        m_paints = 0;
        return paints;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint)
            ++m_paints;
        return false;
    }

private:
    QWidget *m_widget;
    int m_paints = 0;
};

// Checks the property at index among a class's own properties: its name and
// type, and that it is an ordinary designable, stored property that is
// writable as given and notifies through notifySignal (none when empty).
inline void checkOwnProperty(const QMetaObject &mo, int ownCount, int index,
                             const QByteArray &name, int type, bool writable,
                             const QByteArray &notifySignal)
{
    QCOMPARE(mo.propertyCount() - mo.propertyOffset(), ownCount);
    const QMetaProperty p = mo.property(mo.propertyOffset() + index);
    QCOMPARE(QByteArray(p.name()), name);
    QCOMPARE(p.userType(), type);
    QVERIFY(p.isReadable());
    QCOMPARE(p.isWritable(), writable);
    QVERIFY(p.isDesignable());
    QVERIFY(p.isScriptable());
    QVERIFY(p.isStored());
    QVERIFY(!p.isUser());
    QVERIFY(!p.isConstant());
    QVERIFY(!p.isFinal());
    QVERIFY(!p.isResettable());
    QCOMPARE(p.hasNotifySignal(), !notifySignal.isEmpty());
    if (p.hasNotifySignal())
        QCOMPARE(p.notifySignal().methodSignature(), notifySignal);
}

// Checks the method at index among a class's own methods, all of which are
// public signals.
inline void checkOwnSignal(const QMetaObject &mo, int ownCount, int index,
                           const QByteArray &signature, const QByteArrayList &parameterNames)
{
    QCOMPARE(mo.methodCount() - mo.methodOffset(), ownCount);
    const QMetaMethod m = mo.method(mo.methodOffset() + index);
    QCOMPARE(m.methodSignature(), signature);
    QCOMPARE(m.methodType(), QMetaMethod::Signal);
    QCOMPARE(m.access(), QMetaMethod::Public);
    QCOMPARE(m.returnType(), int(QMetaType::Void));
    QCOMPARE(m.parameterNames(), parameterNames);
}

// KLNImage's own signals, in the order of declaration that hosts' meta-object
// indices follow.
inline QByteArrayList klnimageSignalSignatures()
{
    return {
        "action(QActionEvent*)",
        "changed(QEvent*)",
        "dragEntered(QDragEnterEvent*)",
        "dragLeaved(QDragLeaveEvent*)",
        "dragMoved(QDragMoveEvent*)",
        "dropped(QDropEvent*)",
        "entered(QEvent*)",
        "focusIn(QFocusEvent*)",
        "focusOut(QFocusEvent*)",
        "hided(QHideEvent*)",
        "inputMethod(QInputMethodEvent*)",
        "keyPressed(QKeyEvent*)",
        "keyReleased(QKeyEvent*)",
        "leaved(QEvent*)",
        "mouseDoubleClicked(Qt::MouseButtons,Qt::KeyboardModifiers,int,int)",
        "mouseMoved(Qt::MouseButtons,Qt::KeyboardModifiers,int,int)",
        "mousePressed(Qt::MouseButtons,Qt::KeyboardModifiers,int,int)",
        "mouseReleased(Qt::MouseButton,Qt::KeyboardModifiers,int,int)",
        "moved(QMoveEvent*)",
        "painted(QPaintEvent*)",
        "resized(QResizeEvent*)",
        "showed(QShowEvent*)",
        "wheeled(QWheelEvent*)",
    };
}

#endif // VIEWTESTSUPPORT_H
