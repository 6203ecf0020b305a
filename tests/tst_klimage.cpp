/*
 * Checks two defaults of a newly made widget: zoomIn() returns 1 and the gridColor property is
 * black.
 */
#include "klnimage.h"

#include <QtTest>

class tst_KLImage : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
};

void tst_KLImage::defaults()
{
    KLNImage widget;
    QCOMPARE(widget.zoomIn(), 1);
    QCOMPARE(widget.property("gridColor").value<QColor>(), QColor(Qt::black));
}

QTEST_MAIN(tst_KLImage)
#include "tst_klimage.moc"
