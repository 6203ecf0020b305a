// SPDX-License-Identifier: BSD-3-Clause
#include "linkedviews.h"
#include "viewnavigator.h"

#include <QtTest>

// What two linked views share: the size the navigator pans over, whether
// frames are centred, and the origin kept in range as pictures come and go.
class tst_LinkedViews : public QObject
{
    Q_OBJECT

private slots:
    void sharedState_data();
    void sharedState();
};

void tst_LinkedViews::sharedState_data()
{
    QTest::addColumn<QSize>("first");
    QTest::addColumn<QSize>("second");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("centringAsked");
    QTest::addColumn<QSize>("panned");
    QTest::addColumn<bool>("centred");

    const QSize none;
    const QSize first(300, 200);
    QTest::newRow("one picture") << first << none << false << true << first << true;
    QTest::newRow("same sizes, centred") << first << first << false << true << first << true;
    QTest::newRow("same sizes, not centred") << first << first << false << false << first << false;
    // Centred frames of two sizes would be drawn apart.
    QTest::newRow("second wider, lower") << first << QSize(500, 100) << false << true
                                         << QSize(500, 200) << false;
    QTest::newRow("second larger both ways") << first << QSize(640, 480) << false << true
                                             << QSize(640, 480) << false;
    QTest::newRow("second smaller") << first << QSize(30, 20) << false << true << first << false;
    QTest::newRow("closed") << first << QSize(640, 480) << true << true << first << true;
}

void tst_LinkedViews::sharedState()
{
    QFETCH(QSize, first);
    QFETCH(QSize, second);
    QFETCH(bool, closed);
    QFETCH(bool, centringAsked);
    QFETCH(QSize, panned);
    QFETCH(bool, centred);

    ViewNavigator navigator;
    navigator.setViewSize(QSize(100, 100));
    LinkedViews links;
    links.setCentringAsked(centringAsked);
    links.setFirstSize(first);
    links.applyTo(navigator);
    if (second.isValid()) {
        links.setSecondSize(second);
        links.applyTo(navigator);
        QVERIFY(links.isComparing());
    }
    // Panned as far as it goes: the far corner of the larger picture.
    navigator.setOrigin(QPoint(100000, 100000));
    if (closed) {
        links.closeSecond();
        links.applyTo(navigator);
        QVERIFY(!links.isComparing());
    }

    QCOMPARE(links.pictureSize(), panned);
    QCOMPARE(navigator.pictureSize(), panned);
    QCOMPARE(navigator.isCentred(), centred);
    QCOMPARE(navigator.origin(), navigator.maxOrigin());
    QCOMPARE(navigator.maxOrigin(), QPoint(panned.width() - 100, panned.height() - 100));
}

QTEST_APPLESS_MAIN(tst_LinkedViews)
#include "tst_linkedviews.moc"
