// SPDX-License-Identifier: BSD-3-Clause
#include "viewnavigator.h"

#include <QtTest>

// Lets QtTest carry a ZoomRatio through its data tables, which hold values as QVariant.
Q_DECLARE_METATYPE(ZoomRatio)

class tst_ViewNavigator : public QObject
{
    Q_OBJECT

private slots:
    void parseRatio_data();
    void parseRatio();
    void ladderStep_data();
    void ladderStep();
    void fittingRatio_data();
    void fittingRatio();
    void panRange_data();
    void panRange();
    void zoomKeepsPixelUnderPoint_data();
    void zoomKeepsPixelUnderPoint();
    void frameOffsetFollowsCentring();
};

void tst_ViewNavigator::parseRatio_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ZoomRatio>("expected");
    // Stands for every refused text. The test compares only validity for these rows, so the terms
    // of an invalid result do not matter.
    const ZoomRatio invalid{0, 0};
    QTest::newRow("magnified") << "8:1" << ZoomRatio{8, 1};
    QTest::newRow("reduced") << "1:4" << ZoomRatio{1, 4};
    QTest::newRow("off the ladder") << "5:3" << ZoomRatio{5, 3};
    // Together with the row for 257:1 this pins the limit on a term: 256 is accepted and 257
    // refused.
    QTest::newRow("largest terms") << "256:256" << ZoomRatio{256, 256};
    QTest::newRow("zero numerator") << "0:1" << invalid;
    QTest::newRow("zero denominator") << "1:0" << invalid;
    QTest::newRow("negative") << "-2:1" << invalid;
    QTest::newRow("term too large") << "257:1" << invalid;
    QTest::newRow("no colon") << "3" << invalid;
    QTest::newRow("three terms") << "1:2:3" << invalid;
    QTest::newRow("not a number") << "a:b" << invalid;
    QTest::newRow("empty") << "" << invalid;
}

void tst_ViewNavigator::parseRatio()
{
    QFETCH(QString, text);
    QFETCH(ZoomRatio, expected);
    const ZoomRatio parsed = ZoomRatio::fromString(text);
    QCOMPARE(parsed.isValid(), expected.isValid());
    // Terms are compared only where a valid ratio is expected, as a refused text has none worth
    // comparing.
    if (expected.isValid())
        QVERIFY(parsed == expected);
}

void tst_ViewNavigator::ladderStep_data()
{
    QTest::addColumn<ZoomRatio>("from");
    QTest::addColumn<int>("steps");
    QTest::addColumn<ZoomRatio>("expected");
    // Positive steps magnify and negative steps reduce, one rung of the ladder each.
    QTest::newRow("1:1 up one") << ZoomRatio{1, 1} << 1 << ZoomRatio{2, 1};
    QTest::newRow("1:1 down one") << ZoomRatio{1, 1} << -1 << ZoomRatio{1, 2};
    QTest::newRow("4:1 up skips 5") << ZoomRatio{4, 1} << 1 << ZoomRatio{6, 1};
    // The first step reaches 64:1, the top rung, and the second has nowhere to go. Steps past an
    // end are dropped rather than wrapped or refused.
    QTest::newRow("32:1 up two stops at 64:1") << ZoomRatio{32, 1} << 2 << ZoomRatio{64, 1};
    QTest::newRow("64:1 up stays") << ZoomRatio{64, 1} << 1 << ZoomRatio{64, 1};
    QTest::newRow("1:4 down goes to 1:5") << ZoomRatio{1, 4} << -1 << ZoomRatio{1, 5};
    // The rungs passed are 1:4, 1:5 and 1:6.
    QTest::newRow("1:3 down three comes to 1:6") << ZoomRatio{1, 3} << -3 << ZoomRatio{1, 6};
    QTest::newRow("1:8 down goes to 1:10") << ZoomRatio{1, 8} << -1 << ZoomRatio{1, 10};
    QTest::newRow("1:48 down two stops at 1:64") << ZoomRatio{1, 48} << -2 << ZoomRatio{1, 64};
    QTest::newRow("1:64 down stays") << ZoomRatio{1, 64} << -1 << ZoomRatio{1, 64};
    // A ratio between two rungs goes to the next rung in the direction of the step. 5:1 is not
    // first rounded to a rung and then moved, which could skip one.
    QTest::newRow("5:1 up goes to 6:1") << ZoomRatio{5, 1} << 1 << ZoomRatio{6, 1};
    QTest::newRow("5:1 down goes to 4:1") << ZoomRatio{5, 1} << -1 << ZoomRatio{4, 1};
    QTest::newRow("2:2 counts as 1:1") << ZoomRatio{2, 2} << 1 << ZoomRatio{2, 1};
    // Stepping up from above the ladder must not come down to 64:1, since that would reduce the
    // picture on a request to magnify it. Stepping down does come to 64:1.
    QTest::newRow("100:1 up stays above the ladder") << ZoomRatio{100, 1} << 1
                                                     << ZoomRatio{100, 1};
    QTest::newRow("100:1 down comes to 64:1") << ZoomRatio{100, 1} << -1 << ZoomRatio{64, 1};
    QTest::newRow("no step") << ZoomRatio{3, 1} << 0 << ZoomRatio{3, 1};
}

void tst_ViewNavigator::ladderStep()
{
    QFETCH(ZoomRatio, from);
    QFETCH(int, steps);
    QFETCH(ZoomRatio, expected);
    const ZoomRatio result = ViewNavigator::ladderStep(from, steps);
    // Compared as text so that a failure prints both ratios.
    QCOMPARE(result.toString(), expected.toString());
}

void tst_ViewNavigator::fittingRatio_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<ZoomRatio>("expected");
    // The width allows 1000 / 320 = 3.1 and the height 650 / 184 = 3.5. The smaller decides and is
    // rounded down to 3.
    QTest::newRow("test card in a large view") << QSize(320, 184) << QSize(1000, 650)
                                               << ZoomRatio{3, 1};
    QTest::newRow("exact fit at 2:1") << QSize(100, 50) << QSize(200, 100) << ZoomRatio{2, 1};
    // At 2:1 the picture needs 200 pixels and the view has 199, so a ratio that would cut off even
    // one column is not taken.
    QTest::newRow("one pixel short of 2:1") << QSize(100, 50) << QSize(199, 100)
                                            << ZoomRatio{1, 1};
    QTest::newRow("height decides") << QSize(100, 100) << QSize(1000, 250) << ZoomRatio{2, 1};
    QTest::newRow("tiny picture takes the top") << QSize(4, 4) << QSize(800, 600)
                                                << ZoomRatio{64, 1};
    // Reduction rounds the other way: 3000 / 800 = 3.75 and 2000 / 600 = 3.3, so the larger is
    // rounded up to 4.
    QTest::newRow("large picture reduced") << QSize(3000, 2000) << QSize(800, 600)
                                           << ZoomRatio{1, 4};
    QTest::newRow("4096 wide fills the view at 1:5") << QSize(4096, 2304) << QSize(1000, 650)
                                                     << ZoomRatio{1, 5};
    // 100000 / 800 is exactly 125, beyond the ladder's 1:64. A fit may therefore use a ratio the
    // ladder does not hold.
    QTest::newRow("wide panorama below the ladder") << QSize(100000, 10) << QSize(800, 600)
                                                    << ZoomRatio{1, 125};
    // 165 * 600 = 99000 leaves one row over, so the reduction must go on to 166.
    QTest::newRow("tall strip below the ladder") << QSize(30, 99001) << QSize(800, 600)
                                                 << ZoomRatio{1, 166};
    QTest::newRow("20000 square at 1:40") << QSize(20000, 20000) << QSize(1000, 500)
                                          << ZoomRatio{1, 40};
    // The sizes come close to the largest int, 2147483647. Adding to or multiplying them in int
    // leaves little room before overflow.
    QTest::newRow("huge picture, tiny view") << QSize(2000000000, 2000000000) << QSize(1, 1)
                                             << ZoomRatio{1, 2000000000};
}

void tst_ViewNavigator::fittingRatio()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, view);
    QFETCH(ZoomRatio, expected);
    const ZoomRatio fitted = ViewNavigator::fittingRatio(picture, view);
    QCOMPARE(fitted.toString(), expected.toString());

    // The whole picture shows without a pan at the fitted ratio, and not at
    // the next larger one.
    ViewNavigator navigator;
    navigator.setPictureSize(picture);
    navigator.setViewSize(view);
    navigator.setRatio(fitted);
    QCOMPARE(navigator.maxOrigin(), QPoint(0, 0));
    // The fit is capped at the ladder's top. A 4 x 4 picture would still fit the 800 x 600 view at
    // 65:1, so the check of the next larger ratio cannot hold for it.
    if (fitted == ViewNavigator::ladder().last())
        return;
    // Moves by one whole term, not by one rung, to show that the fit is as tight as it can be. For
    // 4096 wide at 1:5 the next is 1:4, which needs 1024 pixels of a 1000 wide view. A denominator
    // of 1 is not lowered further; the numerator grows instead.
    navigator.setRatio(fitted.out > 1 ? ZoomRatio{1, fitted.out - 1} : ZoomRatio{fitted.in + 1, 1});
    QVERIFY(navigator.maxOrigin() != QPoint(0, 0));
}

void tst_ViewNavigator::panRange_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<ZoomRatio>("ratio");
    QTest::addColumn<QPoint>("requested");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("inside the range") << QSize(500, 400) << QSize(100, 100) << ZoomRatio{1, 1}
                                      << QPoint(120, 30) << QPoint(120, 30);
    // The last origin is the picture size less what the view covers: 500 - 100 = 400 and 400 - 100
    // = 300.
    QTest::newRow("past the far edges") << QSize(500, 400) << QSize(100, 100) << ZoomRatio{1, 1}
                                        << QPoint(1000, 1000) << QPoint(400, 300);
    QTest::newRow("before the near edges") << QSize(500, 400) << QSize(100, 100)
                                           << ZoomRatio{1, 1} << QPoint(-5, -70) << QPoint(0, 0);
    // At 4:1 a view of 100 covers 25 picture pixels, so the origin may go on to 475, 375.
    QTest::newRow("magnified view covers less") << QSize(500, 400) << QSize(100, 100)
                                                << ZoomRatio{4, 1} << QPoint(9999, 9999)
                                                << QPoint(475, 375);
    // 100 / 3 is 33.3, and just the 33 whole pixels count. Counting the partial one would stop the
    // origin at 466 and leave the last column cut.
    QTest::newRow("partial pixel at 3:1 still reachable")
        << QSize(500, 400) << QSize(100, 100) << ZoomRatio{3, 1} << QPoint(9999, 9999)
        << QPoint(467, 367);
    // Each view pixel covers a block of 4, so 30 of them cover 120 picture pixels: 500 - 120 = 380
    // and 400 - 120 = 280.
    QTest::newRow("reduced view trims whole blocks") << QSize(500, 400) << QSize(30, 30)
                                                     << ZoomRatio{1, 4} << QPoint(9999, 9999)
                                                     << QPoint(380, 280);
    // The axes are limited separately: x has no range and is held at 0, while y keeps the 50 asked
    // for.
    QTest::newRow("picture narrower than the view") << QSize(80, 400) << QSize(100, 100)
                                                    << ZoomRatio{1, 1} << QPoint(50, 50)
                                                    << QPoint(0, 50);
    QTest::newRow("whole picture fits") << QSize(80, 60) << QSize(100, 100) << ZoomRatio{1, 1}
                                        << QPoint(10, 10) << QPoint(0, 0);
}

void tst_ViewNavigator::panRange()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, view);
    QFETCH(ZoomRatio, ratio);
    QFETCH(QPoint, requested);
    QFETCH(QPoint, expected);

    ViewNavigator navigator;
    navigator.setPictureSize(picture);
    navigator.setViewSize(view);
    navigator.setRatio(ratio);
    // Set last, because the range it is limited to depends on the picture size, the view size and
    // the ratio.
    navigator.setOrigin(requested);
    QCOMPARE(navigator.origin(), expected);

    // At the far end of the range the view still shows the picture's last
    // column and row, and nothing beyond them.
    navigator.panBy(QPoint(1 << 30, 1 << 30));
    const QRect shown = navigator.shownRect();
    // QRect::right() is the last column inside the rectangle, hence the - 1. It also holds for a
    // picture narrower than the view: 80 wide gives 79, so the shown rectangle ends with the
    // picture.
    QCOMPARE(shown.right(), picture.width() - 1);
    QCOMPARE(shown.bottom(), picture.height() - 1);
}

void tst_ViewNavigator::zoomKeepsPixelUnderPoint_data()
{
    QTest::addColumn<ZoomRatio>("from");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<bool>("centred");
    QTest::addColumn<ZoomRatio>("expected");
    QTest::newRow("1:1 to 2:1") << ZoomRatio{1, 1} << 1 << QPoint(10000, 7000) << true
                                << ZoomRatio{2, 1};
    // The four rungs up from 2:1 are 3:1, 4:1, 6:1 and 8:1.
    QTest::newRow("2:1 to 8:1") << ZoomRatio{2, 1} << 4 << QPoint(15000, 9000) << true
                                << ZoomRatio{8, 1};
    QTest::newRow("8:1 to 6:1") << ZoomRatio{8, 1} << -1 << QPoint(20000, 15000) << true
                                << ZoomRatio{6, 1};
    QTest::newRow("1:1 to 1:3") << ZoomRatio{1, 1} << -2 << QPoint(12000, 10000) << true
                                << ZoomRatio{1, 3};
    QTest::newRow("1:3 to 1:2") << ZoomRatio{1, 3} << 1 << QPoint(8000, 8000) << true
                                << ZoomRatio{1, 2};
    QTest::newRow("1:2 to 1:6") << ZoomRatio{1, 2} << -4 << QPoint(30000, 30000) << true
                                << ZoomRatio{1, 6};
    QTest::newRow("1:24 to 1:48") << ZoomRatio{1, 24} << -2 << QPoint(30000, 30000) << true
                                  << ZoomRatio{1, 48};
    // At 64:1 the view does not hold a whole number of pixels: 997 = 15 * 64 + 37 and 611 = 9 * 64
    // + 35.
    QTest::newRow("32:1 to 64:1 with a centred margin") << ZoomRatio{32, 1} << 1
                                                        << QPoint(20000, 15000) << true
                                                        << ZoomRatio{64, 1};
    QTest::newRow("3:1 to 4:1 at the top-left corner") << ZoomRatio{3, 1} << 1
                                                       << QPoint(10000, 10000) << false
                                                       << ZoomRatio{4, 1};
}

void tst_ViewNavigator::zoomKeepsPixelUnderPoint()
{
    QFETCH(ZoomRatio, from);
    QFETCH(int, steps);
    QFETCH(QPoint, origin);
    QFETCH(bool, centred);
    QFETCH(ZoomRatio, expected);

    // A picture large enough that the pan range never interferes.
    const QSize picture(100000, 100000);
    // Neither side is a multiple of any magnification or reduction used here other than 1, so
    // errors in handling the remainder show up.
    const QSize view(997, 611);
    for (const QPoint &point : {QPoint(0, 0), QPoint(498, 305), QPoint(996, 610),
                                QPoint(13, 587), QPoint(731, 29)}) {
        // A new navigator for each point, so that no point starts from the position another one
        // left.
        ViewNavigator navigator;
        navigator.setPictureSize(picture);
        navigator.setViewSize(view);
        navigator.setCentred(centred);
        navigator.setRatio(from);
        navigator.setOrigin(origin);
        // Confirms that the starting origin was taken as given. Had it been limited, the
        // comparison below would be about some other place.
        QCOMPARE(navigator.origin(), origin);
        // Whole pixels are compared, not exact positions, since the point may fall elsewhere
        // within the same pixel after the zoom.
        const QPoint before = ViewNavigator::pixelAt(navigator.imagePosition(point));

        navigator.stepAbout(steps, point);
        QCOMPARE(navigator.ratio().toString(), expected.toString());
        QCOMPARE(ViewNavigator::pixelAt(navigator.imagePosition(point)), before);
    }
}

void tst_ViewNavigator::frameOffsetFollowsCentring()
{
    // 500 x 500 at 1:1 in a 700 x 600 view: the frame sits at 100, 50 when
    // centred, at the corner otherwise, as the widget places it.
    ViewNavigator navigator;
    navigator.setPictureSize(QSize(500, 500));
    navigator.setViewSize(QSize(700, 600));
    QCOMPARE(navigator.frameOffset(), QPointF(100, 50));
    QCOMPARE(ViewNavigator::pixelAt(navigator.imagePosition(QPointF(100, 50))), QPoint(0, 0));
    // A position outside the picture is not pulled back to its edge: one pixel left of and above
    // the frame gives -1, -1, which callers can tell from a real pixel.
    QCOMPARE(ViewNavigator::pixelAt(navigator.imagePosition(QPointF(99, 49))), QPoint(-1, -1));
    navigator.setCentred(false);
    QCOMPARE(navigator.frameOffset(), QPointF(0, 0));
}

// Runs without an application object, which these calculations do not need.
QTEST_APPLESS_MAIN(tst_ViewNavigator)

#include "tst_viewnavigator.moc"
