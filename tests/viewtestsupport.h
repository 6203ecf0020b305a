#ifndef VIEWTESTSUPPORT_H
#define VIEWTESTSUPPORT_H

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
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

#endif // VIEWTESTSUPPORT_H
