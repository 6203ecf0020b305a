// SPDX-License-Identifier: BSD-3-Clause
#include "histogramview.h"
#include "mainwindow.h"
#include "measuretools.h"
#include "overviewmap.h"
#include "viewertools.h"
#include "vipsfixtures.h"
#include "windowtestsupport.h"

#include <klnimage.h>

#include <QClipboard>
#include <QDockWidget>
#include <QLabel>
#include <QStatusBar>
#include <QMenu>
#include <QSlider>
#include <QtTest>

namespace {

// 16-bit grey, value 1000 + x + 100 * y.
QImage deepPicture(QSize size)
{
    // Rows are filled one by one through scanLine(), since QImage pads each row to a multiple of
    // four bytes. Values past 65535 wrap in the cast: at 200 x 50 the largest is 1000 + 199 + 4900
    // = 6099, but a 4000 x 3000 picture wraps, so its values are no use for telling pixels apart.
    QImage picture(size, QImage::Format_Grayscale16);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<quint16 *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = quint16(1000 + x + 100 * y);
    }
    return picture;
}

} // namespace

class tst_ViewerTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest runs init() and cleanup() around each test function, and around each data row, so no
    // row sees the zoom, page or docks left by another.
    void init();
    void cleanup();
    void docksAreOnTheAnalyseMenu();
    void histogramSetsTheWindowsLevels();
    void overviewMovesTheView();
    void pageSliderTurnsPages();
    void copyTakesTheReadout_data();
    void copyTakesTheReadout();

private:
    // Shared by all tests for the settings folder and the TIFFs they write. It goes when the test
    // object is destroyed.
    QTemporaryDir m_folder;
    MainWindow *m_window = nullptr;
    ViewerTools *m_tools = nullptr;
};

void tst_ViewerTools::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // Set before init() builds the first window, so that settings kept under XDG_CONFIG_HOME
    // neither come from nor reach the user's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder.filePath(QStringLiteral("config"))));
    QCoreApplication::setOrganizationName(QStringLiteral("KLNImageTest"));
}

void tst_ViewerTools::init()
{
    m_window = new MainWindow;
    m_tools = new ViewerTools(m_window);
    m_window->resize(1000, 700);
    m_window->show();
    // The tests send mouse and key events and map between view and picture, so they need the
    // window on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void tst_ViewerTools::cleanup()
{
    delete m_window;
    m_window = nullptr;
}

void tst_ViewerTools::docksAreOnTheAnalyseMenu()
{
    // The shortcuts are compared in their portable text form and as whole strings, so an entry "C"
    // would not pass for "Ctrl+C".
    const QList<QAction *> actions = m_tools->menu()->actions();
    QStringList keys;
    for (QAction *action : actions)
        keys << action->shortcut().toString();
    for (const char *key : {"H", "P", "S", "N", "T", "Ctrl+C", "Ctrl+E", "Ctrl+M"})
        QVERIFY2(keys.contains(QLatin1String(key)), key);
    MeasureTools *tools = m_tools->tools();
    // Checked before the key press, or a dock that starts out visible would pass the check after
    // it.
    QVERIFY(!tools->histogramDock()->isVisible());
    QTest::keyClick(m_window, Qt::Key_H);
    QVERIFY(tools->histogramDock()->isVisible());
}

void tst_ViewerTools::histogramSetsTheWindowsLevels()
{
    // Without a levels mode the window sets no levels of its own for the picture, which the marker
    // check below relies on.
    m_window->setLevelsMode(MainWindow::LevelsMode::None);
    m_window->showPicture(deepPicture(QSize(200, 50)));
    HistogramView *histogram = m_tools->tools()->histogramView();
    // The counts may arrive after showPicture() returns, so this waits for all 10000 pixels. Only
    // then do low and high belong to this picture.
    QTRY_COMPARE(histogram->histogram().total, qint64(200 * 50));
    QCOMPARE(histogram->histogram().low, 1000.0);
    QCOMPARE(histogram->histogram().high, 1000.0 + 199 + 4900);
    // No levels yet: the markers stand at the depth's ends, clamped.
    QCOMPARE(histogram->high(), 65535.0);

    m_tools->tools()->histogramDock()->show();
    QVERIFY(QTest::qWaitForWindowExposed(histogram));
    QTest::mousePress(histogram, Qt::LeftButton, Qt::NoModifier,
                      QPoint(histogram->positionOf(1000), 10));
    // Screen positions are whole pixels, so 2000 may not be hit exactly. The value at the release
    // pixel is read back and used as the expected level, and the last check keeps it within 20 of
    // 2000.
    const QPoint release(histogram->positionOf(2000), 10);
    QTest::mouseRelease(histogram, Qt::LeftButton, Qt::NoModifier, release);
    const double low = histogram->valueAt(release.x());
    QTRY_COMPARE(m_window->levels(), (DisplayPicture::Levels{low, 65535}));
    QVERIFY(qAbs(low - 2000) <= 20);
}

void tst_ViewerTools::overviewMovesTheView()
{
    m_window->showPicture(deepPicture(QSize(4000, 3000)));
    // At 1:1 the 4000 x 3000 picture is far larger than the 1000 x 700 window, so there is room
    // for the view to move.
    m_window->setZoom(ZoomRatio{1, 1});
    m_tools->tools()->overviewDock()->show();
    OverviewMap *map = m_tools->tools()->overviewMap();
    QVERIFY(QTest::qWaitForWindowExposed(map));
    // The tools take the picture at the frame after it is shown.
    QTRY_COMPARE(m_tools->tools()->picture().size, QSize(4000, 3000));
    // Starts in the corner, so the press on the map must really move the view to reach the middle.
    m_window->setOrigin(QPoint(0, 0));
    QTest::mousePress(map, Qt::LeftButton, Qt::NoModifier, map->thumbnailRect().center());
    const QRect shown = m_window->view()->shownImageRect();
    // The centre is the origin plus half the shown size: a view of 800 x 600 pixels centred on
    // 2000, 1500 has its origin at 1600, 1200. The tolerance of 40 is there because one thumbnail
    // pixel stands for many picture pixels.
    const QPoint centre = m_window->origin() + QPoint(shown.width() / 2, shown.height() / 2);
    QVERIFY2((centre - QPoint(2000, 1500)).manhattanLength() < 40,
             qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
}

void tst_ViewerTools::pageSliderTurnsPages()
{
    // Three 8 x 4 pages, value 10 * page.
    QByteArray samples;
    for (int page = 0; page < 3; ++page)
        samples += QByteArray(8 * 4, char(10 * page));
    const QString path = m_folder.filePath(QStringLiteral("stack.tif"));
    // The samples form one column 8 wide and 12 high, and the last argument cuts it into pages 4
    // rows high, giving three pages.
    QVERIFY(VipsFixtures::write(path, samples, 8, 12, 1, VIPS_FORMAT_UCHAR, "", 4));
    QString error;
    QVERIFY2(m_window->loadPicture(path, &error), qPrintable(error));
    m_tools->followWindow();
    QSlider *slider = m_tools->tools()->pageSlider();
    QVERIFY(slider->isEnabled());
    // Pages count from 0, so three pages end at 2.
    QCOMPARE(slider->maximum(), 2);
    QSignalSpy finished(m_window, &MainWindow::loadFinished);
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QTRY_COMPARE(m_window->pictureInfo().page, 1);
    // Page 1 is filled with 10, so this shows that the pixels changed and not just the page
    // number.
    QCOMPARE(qGray(m_window->picture().pixel(0, 0)), 10);
    QCOMPARE(slider->value(), 1);
}

void tst_ViewerTools::copyTakesTheReadout_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("zoom under the resting pointer") << QStringLiteral("zoom");
    QTest::newRow("page turned under the resting pointer") << QStringLiteral("page");
    QTest::newRow("readout put on a pixel, no mouse move") << QStringLiteral("rest");
}

// Ctrl+C copies the pixel and value the readout shows, which follow the
// view under a resting pointer, and leaves the readout in view.
void tst_ViewerTools::copyTakesTheReadout()
{
    QFETCH(QString, change);
    KLNImage *view = m_window->view();
    QString expected;
    if (change == QLatin1String("page")) {
        // Three 8 x 4 pages, value 10 * page.
        QByteArray samples;
        for (int page = 0; page < 3; ++page)
            samples += QByteArray(8 * 4, char(10 * page));
        const QString path = m_folder.filePath(QStringLiteral("copied.tif"));
        QVERIFY(VipsFixtures::write(path, samples, 8, 12, 1, VIPS_FORMAT_UCHAR, "", 4));
        QString error;
        QVERIFY2(m_window->loadPicture(path, &error), qPrintable(error));
        expected = QStringLiteral("5, 2: grey 10");
    } else {
        m_window->showPicture(deepPicture(QSize(200, 50)));
    }
    m_window->setZoom(ZoomRatio{4, 1});
    m_window->setOrigin(QPoint(0, 0));
    view->repaint();
    if (change == QLatin1String("rest")) {
        m_window->restPointerOn(QPoint(7, 3));
        expected = QStringLiteral("7, 3: grey 1307 (16-bit)");
    } else {
        // Aims at the middle of pixel 5, 2. At 4:1 that is two screen pixels from its edges, so
        // rounding to a whole position stays inside it.
        const QPoint position = view->mapFromImage(QPointF(5.5, 2.5)).toPoint();
        QMouseEvent move(QEvent::MouseMove, position, view->mapToGlobal(position), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }
    if (change == QLatin1String("zoom")) {
        // The pointer stays where it is while the pixel under it changes. If the origin and frame
        // corner stay put, an offset of 22, 10 is pixel 5, 2 at 4:1 and 2, 1 at 8:1.
        m_window->setZoom(ZoomRatio{8, 1});
        view->repaint();
    } else if (change == QLatin1String("page")) {
        // Made before the key press, so that a load which ends quickly is still counted.
        QSignalSpy finished(m_window, &MainWindow::loadFinished);
        QTest::keyClick(m_window, Qt::Key_BracketRight);
        QVERIFY(finished.wait(20000));
        QCOMPARE(m_window->pictureInfo().page, 1);
    }
    QString status = statusText(*m_window);
    if (change == QLatin1String("zoom")) {
        // The pixel the readout now shows, which is not the one last moved over.
        const int at = status.indexOf(QStringLiteral("x "));
        QVERIFY2(at >= 0, qPrintable(status));
        // Takes the text between "x " and the first bar and splits it at ", y ", so "x 2, y 1"
        // gives 2 and 1. The expected value then comes from the fixture's formula: 1000 + 2 + 100
        // = 1102.
        const QStringList numbers = status.mid(at + 2).section(QLatin1Char('|'), 0, 0)
                                        .split(QStringLiteral(", y "));
        const int x = numbers.value(0).toInt();
        const int y = numbers.value(1).toInt();
        QVERIFY2(QPoint(x, y) != QPoint(5, 2), qPrintable(status));
        expected = QStringLiteral("%1, %2: grey %3 (16-bit)").arg(x).arg(y).arg(1000 + x + 100 * y);
    }
    QVERIFY2(status.contains(expected.section(QStringLiteral(": "), 1)), qPrintable(status));

    // Text left by an earlier row must not pass for a copy made by this one.
    QApplication::clipboard()->clear();
    QAction *copy = nullptr;
    for (QAction *action : m_tools->menu()->actions())
        if (action->shortcut() == QKeySequence(QKeySequence::Copy))
            copy = action;
    QVERIFY(copy);
    copy->trigger();
    QCOMPARE(QApplication::clipboard()->text(), expected);
    // The readout stays in view beside the note.
    status = statusText(*m_window);
    QVERIFY2(status.contains(QStringLiteral("Copied")), qPrintable(status));
    // A temporary message would hide the status bar's ordinary labels, so the note has to appear
    // without one.
    QVERIFY(m_window->statusBar()->currentMessage().isEmpty());
    const QList<QLabel *> labels = m_window->statusBar()->findChildren<QLabel *>();
    bool readoutShown = false;
    for (const QLabel *label : labels)
        readoutShown |= label->isVisible() && label->text() == expected.section(QStringLiteral(": "), 1);
    QVERIFY(readoutShown);
}

QTEST_MAIN(tst_ViewerTools)
#include "tst_viewertools.moc"
