// SPDX-License-Identifier: BSD-3-Clause
#include "mainwindow.h"

#include "klnimage.h"
#include "levelsdialog.h"
#include "picturefixtures.h"
#include "windowtestsupport.h"

#include <QImageReader>
#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QPushButton>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>

// Drives a real MainWindow with synthetic mouse, wheel, key and drop events and checks what it
// shows: the zoom, the origin, the image in its KLNImage, the status text and the stored settings.
// The test functions share one fixture, which builds a new window before a function or data row
// runs and deletes it after, while the temporary folder lives for the whole run. Pictures whose
// colours encode their coordinates let a test prove which pixel lies under the pointer. Loads end
// through the event loop, so a test that starts one waits for it before it looks at the result.
Q_DECLARE_METATYPE(ZoomRatio)

namespace {

// Moves the pointer over the view without a button and returns the image
// pixel the widget maps it to.
QPoint pixelUnderPointer(KLNImage *view, QPoint position,
                         Qt::MouseButtons buttons = Qt::NoButton)
{
    // The event is sent straight to the widget, so realPosX() and realPosY() are already updated
    // when they are read below. The button argument is NoButton because a move is not caused by a
    // button; a held button, as in a drag, goes into buttons instead.
    QMouseEvent move(QEvent::MouseMove, position, view->mapToGlobal(position), Qt::NoButton,
                     buttons, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    return ViewNavigator::pixelAt(QPointF(view->realPosX(), view->realPosY()));
}

void turnWheel(KLNImage *view, QPoint position, int notches)
{
    // Qt counts 120 units of angle to a wheel notch, so two notches arrive as one event of 240,
    // not as two events. A negative count turns the wheel the other way, which zooms out. The
    // pixel delta is left empty, as with a plain mouse wheel.
    QWheelEvent wheel(position, view->mapToGlobal(position), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
}

// A picture in which every pixel's colour tells its position.
QImage codedPicture(QSize size)
{
    // Pixel (1500, 1200) gets red 1500 % 256 = 220, green 1200 % 256 = 176 and blue 5 * 16 + 4 =
    // 84. Blue holds the two high parts in four bits each, so colours are unique up to 4096 x
    // 4096; beyond that they repeat and a comparison by colour proves nothing.
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256));
    return picture;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, and takes the rows for a test
// from the slot of the same name ending in _data. A new test has to be declared here as a slot or
// it does not run.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsWithTheTestCardFitted();
    void wheelKeepsPixelUnderPointer_data();
    void wheelKeepsPixelUnderPointer();
    void dragKeepsGrabbedPixelUnderPointer();
    void arrowsStopAtThePicture_data();
    void arrowsStopAtThePicture();
    void zoomKeys();
    void statusBarShowsPixelUnderPointer();
    void shiftClickAnchorsOverlay();
    void badFileKeepsPicture();
    void reloadKeepsView();
    void droppedFileOpens();
    void fitFollowsResizeUntilZoomed();
    void readoutFollowsTheView_data();
    void readoutFollowsTheView();
    void deepGreyReadoutAndLevels();
    void levelsDialog();
    void largePicturesArePreparedOnTheWorker();
    void pagesOfATiff();
    void framesOfAnAnimation();
    void cancelledAndFailedLoadsKeepPicture();
    void pageKeysGoThroughTheList();
    void walkPassesOverABrokenFile();
    void gridTooDenseIsSaid();
    void sessionIsRemembered();
    void restoredGeometryIsChecked_data();
    void restoredGeometryIsChecked();
    void recentFilesAreCheckedAsRead();
    void infoPanelAndFullScreen();
    void firstWindowFitsTheScreen_data();
    void firstWindowFitsTheScreen();
    void firstWindowOnThisScreen();

private:
    // Both helpers return the full path, or an empty string when the file could not be written, so
    // callers check for empty before they use it.
    QString savedPicture(const QString &name, QSize size);
    QString savedFile(const QString &name, const QByteArray &contents);
    // Waits for the load the window runs; false if it did not end well.
    bool waitForLoad();

    // Files stay here from one test to the next. A test that depends on which files share a folder
    // makes a subfolder of its own, and a name used twice is simply overwritten.
    QTemporaryDir m_folder;
    // Owns the window under test; tests that need a particular start-up state build further
    // windows locally.
    std::unique_ptr<MainWindow> m_window;
    // Borrowed from m_window and valid just between init() and cleanup().
    KLNImage *m_view = nullptr;
};

void tst_MainWindow::initTestCase()
{
    // Without a writable folder the later tests would fail for unrelated reasons, so the run stops
    // here.
    QVERIFY(m_folder.isValid());
    // The session test writes settings of its own, never the user's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder.filePath(QStringLiteral("config"))));
    // A QSettings made without arguments takes its location from the organization name. This and
    // the variable above are set before the first window or QSettings exists, because Qt works out
    // the settings path once and then keeps it.
    QCoreApplication::setOrganizationName(QStringLiteral("KLNImageTest"));
}

QString tst_MainWindow::savedPicture(const QString &name, QSize size)
{
    const QString path = m_folder.filePath(name);
    // The suffix of the name picks the file format. Callers use png, which is lossless, so the
    // coded colours survive the round trip.
    return codedPicture(size).save(path) ? path : QString();
}

QString tst_MainWindow::savedFile(const QString &name, const QByteArray &contents)
{
    const QString path = m_folder.filePath(name);
    QFile file(path);
    // A short write counts as a failure too. The file is flushed and closed when it goes out of
    // scope, so it is complete on disk once the caller has the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return QString();
    return path;
}

bool tst_MainWindow::waitForLoad()
{
    // The spy sees just what is emitted from here on. That is enough for a load started before the
    // call, since its result is delivered by the event loop, which first runs again in wait()
    // below.
    QSignalSpy finished(m_window.get(), &MainWindow::loadFinished);
    // Calling this with nothing running is reported as a failure at once instead of after the full
    // timeout. Tests where a second load may or may not follow therefore ask isLoading() first.
    if (!m_window->isLoading())
        return false;
    // Exactly one loadFinished is accepted, so a load that reports its end twice fails here. A
    // cancelled load emits none and would run into the 20 second limit.
    if (!finished.wait(20000) || finished.size() != 1)
        return false;
    // The signal's first argument is the error text, empty on success. It is printed so that an
    // unexpected failure can be understood from the test log.
    const QString error = finished.first().first().toString();
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return error.isEmpty();
}

void tst_MainWindow::init()
{
    // Runs before each test function and, for data-driven tests, before each row, so zoom, origin
    // and levels do not carry over.
    m_window.reset(new MainWindow);
    m_window->resize(800, 600);
    m_window->show();
    // Until the window is exposed its layout may not be settled, and tests compute fitting ratios
    // and pointer positions from the view's size.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_view = m_window->view();
}

void tst_MainWindow::cleanup()
{
    // Deleting the window deletes the view with it, so the pointer below is cleared to keep it
    // from dangling.
    m_window.reset();
    m_view = nullptr;
}

void tst_MainWindow::startsWithTheTestCardFitted()
{
    QVERIFY(m_window->currentFile().isEmpty());
    QCOMPARE(m_view->image->size(), QSize(320, 184));
    // The expected ratio is computed from the view's actual size instead of being written down,
    // since menus and the status bar take a share of the window that depends on style and fonts.
    const ZoomRatio fitted = ViewNavigator::fittingRatio(QSize(320, 184), m_view->size());
    // Ratios are compared as text so that a failure prints both. The two checks after it make sure
    // that the widget was given the same ratio as the window reports.
    QCOMPARE(m_window->zoom().toString(), fitted.toString());
    QCOMPARE(m_view->zoomIn(), fitted.in);
    QCOMPARE(m_view->zoomOut(), fitted.out);
}

void tst_MainWindow::wheelKeepsPixelUnderPointer_data()
{
    // A ratio is written as in and out: {2, 1} doubles the picture, {1, 2} halves it. The metatype
    // declaration at the top lets it serve as a column. The origin is the picture pixel at the
    // view's top left corner, the pointer a position in the view.
    QTest::addColumn<ZoomRatio>("from");
    QTest::addColumn<int>("notches");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<ZoomRatio>("expected");
    QTest::newRow("in one notch at the middle") << ZoomRatio{1, 1} << 1 << QPoint(1500, 1200)
                                                << QPoint(400, 260) << ZoomRatio{2, 1};
    QTest::newRow("in two notches near the corner") << ZoomRatio{2, 1} << 2
                                                    << QPoint(1500, 1200) << QPoint(37, 51)
                                                    << ZoomRatio{4, 1};
    QTest::newRow("in to 64:1 with a centred margin") << ZoomRatio{32, 1} << 1
                                                      << QPoint(2000, 1500) << QPoint(613, 97)
                                                      << ZoomRatio{64, 1};
    // One notch moves one step along the list of ratios, not by a fixed factor: from 8:1 the next
    // step down is 6:1.
    QTest::newRow("out from 8:1") << ZoomRatio{8, 1} << -1 << QPoint(2000, 1500)
                                  << QPoint(700, 400) << ZoomRatio{6, 1};
    QTest::newRow("out from 1:1 to 1:2") << ZoomRatio{1, 1} << -1 << QPoint(1800, 1400)
                                         << QPoint(321, 222) << ZoomRatio{1, 2};
}

void tst_MainWindow::wheelKeepsPixelUnderPointer()
{
    QFETCH(ZoomRatio, from);
    QFETCH(int, notches);
    QFETCH(QPoint, origin);
    QFETCH(QPoint, pointer);
    QFETCH(ZoomRatio, expected);

    // Large enough that the pan range does not move the point.
    m_window->showPicture(codedPicture(QSize(4000, 3000)));
    m_window->setZoom(from);
    m_window->setOrigin(origin);
    // Proves that the origin was taken as given. If it had been clamped, the row would no longer
    // test the position it names.
    QCOMPARE(m_window->origin(), origin);
    m_view->repaint();
    const QPoint before = pixelUnderPointer(m_view, pointer);

    // In the first row the pixel at the pointer is about (1500 + 400, 1200 + 260) = (1900, 1460).
    // At 2:1 the pointer is 200 and 130 picture pixels from the corner, so the origin has to move
    // to about (1700, 1330) for the pixel to stay in place.
    turnWheel(m_view, pointer, notches);
    QCOMPARE(m_window->zoom().toString(), expected.toString());
    QCOMPARE(m_view->zoomIn(), expected.in);
    QCOMPARE(m_view->zoomOut(), expected.out);
    // The widget maps the pointer with the offsets of the frame it drew last.
    m_view->repaint();
    QCOMPARE(pixelUnderPointer(m_view, pointer), before);
    // And the frame shows that pixel there: its colour codes its position.
    const QImage shown = m_view->grab().toImage();
    // The grabbed image is in device pixels while the pointer is in widget coordinates, so this
    // lookup relies on a device pixel ratio of 1.
    QCOMPARE(shown.pixel(pointer), m_view->image->pixel(before));
}

void tst_MainWindow::dragKeepsGrabbedPixelUnderPointer()
{
    m_window->showPicture(codedPicture(QSize(2000, 1500)));
    m_window->setZoom(ZoomRatio{4, 1});
    m_window->setOrigin(QPoint(600, 500));
    m_view->repaint();

    const QPoint start(300, 200);
    const QPoint grabbed = pixelUnderPointer(m_view, start);
    QTest::mousePress(m_view, Qt::LeftButton, Qt::NoModifier, start);
    QPoint position = start;
    // The pointer goes through (291, 205), (261, 222) and (302, 219) to (304, 221). At 4:1 a step
    // of 9 is 2.25 picture pixels, so a pan that dropped the remainder at each move would lose the
    // grabbed pixel along the way.
    for (const QPoint &step : {QPoint(-9, 5), QPoint(-30, 17), QPoint(41, -3), QPoint(2, 2)}) {
        position += step;
        // This move does the panning and its result is ignored, since the offsets it was mapped
        // with belong to the frame before. After the repaint the same position is sent again,
        // which pans no further and reads the mapping of the new frame.
        pixelUnderPointer(m_view, position, Qt::LeftButton);
        m_view->repaint();
        QCOMPARE(pixelUnderPointer(m_view, position, Qt::LeftButton), grabbed);
    }
    QTest::mouseRelease(m_view, Qt::LeftButton, Qt::NoModifier, position);
    // The drag ends 21 pixels below its start, more than five picture pixels at 4:1, so an
    // unchanged origin would mean that nothing was panned.
    QVERIFY(m_window->origin() != QPoint(600, 500));
    QVERIFY(m_view->cursor().shape() != Qt::ClosedHandCursor);
}

void tst_MainWindow::arrowsStopAtThePicture_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<ZoomRatio>("ratio");
    QTest::newRow("picture larger than the view") << QSize(1200, 900) << ZoomRatio{2, 1};
    // 3001 is 3 * 1000 + 1 and 2002 is 3 * 667 + 1, so at 1:3 the last block is a single column
    // wide and a single row high.
    QTest::newRow("zoomed out with partial blocks") << QSize(3001, 2002) << ZoomRatio{1, 3};
    // At 2:1 this picture covers 200 x 160 pixels and fits in the view, so the arrows have nothing
    // to pan and the origin stays at (0, 0).
    QTest::newRow("picture smaller than the view") << QSize(100, 80) << ZoomRatio{2, 1};
}

void tst_MainWindow::arrowsStopAtThePicture()
{
    QFETCH(QSize, pictureSize);
    QFETCH(ZoomRatio, ratio);
    m_window->showPicture(codedPicture(pictureSize));
    m_window->setZoom(ratio);

    // Far more presses than needed, so that most of them push against the limit.
    for (int i = 0; i < 100; ++i) {
        QTest::keyClick(m_window.get(), Qt::Key_Right);
        QTest::keyClick(m_window.get(), Qt::Key_Down);
    }
    // The view's far edge rests on the picture's last column and row.
    const QPoint farEnd = m_window->origin();
    // Picture columns that fit in the view: for a view 800 wide, 800 * 1 / 2 = 400 at 2:1 and 800
    // * 3 / 1 = 2400 at 1:3. The multiplication comes first because out / in alone would be 0 in
    // integers when zoomed in.
    const int shownWidth = qMin(pictureSize.width(), m_view->width() * ratio.out / ratio.in);
    const int shownHeight = qMin(pictureSize.height(), m_view->height() * ratio.out / ratio.in);
    QVERIFY(farEnd.x() >= 0 && farEnd.y() >= 0);
    // Fewer than out columns may be left over. When zoomed in, out is 1 and the last column must
    // be reached exactly; at 1:3 up to two columns, less than one block, may remain.
    QVERIFY(pictureSize.width() - (farEnd.x() + shownWidth) < ratio.out);
    QVERIFY(pictureSize.height() - (farEnd.y() + shownHeight) < ratio.out);
    // The widget keeps its own copy of the origin, which must have been clamped along with the
    // window's.
    QCOMPARE(m_view->originX, farEnd.x());
    QCOMPARE(m_view->originY, farEnd.y());

    for (int i = 0; i < 100; ++i) {
        QTest::keyClick(m_window.get(), Qt::Key_Left);
        QTest::keyClick(m_window.get(), Qt::Key_Up);
    }
    QCOMPARE(m_window->origin(), QPoint(0, 0));

    // With Shift an arrow moves by a single picture pixel. Where the whole picture fits, the far
    // end was 0 and the origin must stay there.
    QTest::keyClick(m_window.get(), Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(m_window->origin().x(), farEnd.x() > 0 ? 1 : 0);
}

void tst_MainWindow::zoomKeys()
{
    m_window->showPicture(codedPicture(QSize(2000, 1500)));
    QTest::keyClick(m_window.get(), Qt::Key_0);
    QCOMPARE(m_window->zoom().toString(), QStringLiteral("1:1"));
    QTest::keyClick(m_window.get(), Qt::Key_Plus);
    QCOMPARE(m_window->zoom().toString(), QStringLiteral("2:1"));
    // The equals key zooms in like plus, so that plus works without Shift on keyboards where the
    // two share a key.
    QTest::keyClick(m_window.get(), Qt::Key_Equal);
    QCOMPARE(m_window->zoom().toString(), QStringLiteral("3:1"));
    // Three steps down from 3:1 pass 2:1 and 1:1 and end at 1:2, so the keys cross from enlarging
    // to reducing without a gap.
    QTest::keyClick(m_window.get(), Qt::Key_Minus);
    QTest::keyClick(m_window.get(), Qt::Key_Minus);
    QTest::keyClick(m_window.get(), Qt::Key_Minus);
    QCOMPARE(m_window->zoom().toString(), QStringLiteral("1:2"));
    QTest::keyClick(m_window.get(), Qt::Key_F);
    QCOMPARE(m_window->zoom().toString(),
             ViewNavigator::fittingRatio(QSize(2000, 1500), m_view->size()).toString());
    QCOMPARE(m_window->origin(), QPoint(0, 0));
    QVERIFY(!m_view->grid());
    QTest::keyClick(m_window.get(), Qt::Key_G);
    QVERIFY(m_view->grid());
}

void tst_MainWindow::statusBarShowsPixelUnderPointer()
{
    // Format_ARGB32 is not premultiplied, so the colour of a pixel with alpha 64 is stored exactly
    // and can be read back as it was set.
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(qRgba(10, 20, 30, 255));
    picture.setPixel(17, 11, qRgba(255, 0, 128, 64));
    m_window->showPicture(picture);
    m_window->setZoom(ZoomRatio{8, 1});
    m_view->repaint();

    const QPointF offset(m_view->drawOffsetX, m_view->drawOffsetY);
    // At 8:1 pixel (17, 11) starts 136 right of and 88 below the frame's corner. Adding 3 and 5
    // aims inside its 8 x 8 block, away from the edges where rounding could pick a neighbour.
    const QPoint overPixel = (offset + QPointF(17 * 8 + 3, 11 * 8 + 5)).toPoint();
    QCOMPARE(pixelUnderPointer(m_view, overPixel), QPoint(17, 11));
    QString status = statusText(*m_window);
    QVERIFY2(status.contains(QStringLiteral("x 17, y 11")), qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("RGBA 255, 0, 128, 64")), qPrintable(status));
    // The hex form puts alpha last: ff, 00, 80, 40 stand for 255, 0, 128, 64.
    QVERIFY2(status.contains(QStringLiteral("#ff008040")), qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("8:1")), qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("40 × 30")), qPrintable(status));

    // Left of the frame: no pixel value.
    pixelUnderPointer(m_view, (offset - QPointF(3, -5)).toPoint());
    // The pointer is now 3 to the left of the frame's corner and 5 below it. At 8:1 the picture is
    // 320 x 240, smaller than the view, so there is a margin for it to rest in.
    status = statusText(*m_window);
    QVERIFY2(status.contains(QStringLiteral("outside")), qPrintable(status));
    QVERIFY2(!status.contains(QStringLiteral("RGBA")), qPrintable(status));
}

void tst_MainWindow::shiftClickAnchorsOverlay()
{
    m_window->showPicture(codedPicture(QSize(300, 200)));
    m_window->setZoom(ZoomRatio{2, 1});
    m_view->repaint();
    QVERIFY(!m_view->overlayVisible);
    const QPoint position(201, 133);
    // Read before the click, so the expected anchor comes from the same mapping that the click
    // itself goes through.
    const QPoint pixel = pixelUnderPointer(m_view, position);
    QTest::mouseClick(m_view, Qt::LeftButton, Qt::ShiftModifier, position);
    QCOMPARE(m_view->overlayRect.topLeft(), pixel);
    QVERIFY(m_view->overlayEnabled);
    QVERIFY(m_view->overlayVisible);
    // A shift-click anchors; it does not start a pan.
    QCOMPARE(m_window->origin(), QPoint(0, 0));
}

void tst_MainWindow::badFileKeepsPicture()
{
    const QString corrupt = m_folder.filePath(QStringLiteral("broken.png"));
    QFile file(corrupt);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The PNG signature is intact, so the format is recognised, and what follows is not PNG data.
    // The load therefore fails while decoding, which gives the message checked below.
    file.write("\x89PNG\r\n\x1a\nnot really a picture");
    file.close();

    const QImage *shown = m_view->image;
    const QImage before = *shown;
    QString error;
    QVERIFY(!m_window->loadPicture(corrupt, &error));
    QVERIFY2(error.contains(QStringLiteral("broken.png")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("Unable to read image data")), qPrintable(error));
    // The same QImage object with the same pixels: the failed load neither swapped the shown image
    // nor wrote into it.
    QCOMPARE(m_view->image, shown);
    QCOMPARE(*m_view->image, before);
    QVERIFY(m_window->currentFile().isEmpty());
}

void tst_MainWindow::reloadKeepsView()
{
    const QString path = savedPicture(QStringLiteral("picture.png"), QSize(900, 700));
    QVERIFY(!path.isEmpty());
    QString error;
    QVERIFY2(m_window->loadPicture(path, &error), qPrintable(error));
    QCOMPARE(m_window->currentFile(), path);
    // Neither the fitting ratio nor a corner, and well inside the pan range, so a reload that
    // reset or clamped the view would show up.
    m_window->setZoom(ZoomRatio{3, 1});
    m_window->setOrigin(QPoint(120, 77));

    QTest::keyClick(m_window.get(), Qt::Key_F5);
    QCOMPARE(m_window->zoom().toString(), QStringLiteral("3:1"));
    QCOMPARE(m_window->origin(), QPoint(120, 77));
}

void tst_MainWindow::droppedFileOpens()
{
    const QString path = savedPicture(QStringLiteral("dropped.png"), QSize(64, 48));
    QVERIFY(!path.isEmpty());

    // The source offers a move too; the window takes a copy, so that the
    // source keeps its file.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QPoint position = m_view->geometry().center();
    const Qt::DropActions offered = Qt::MoveAction | Qt::CopyAction;
    QDragEnterEvent enter(position, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    // The move is made the proposed action, so the window has to choose the copy itself; accepting
    // the proposal unchanged would fail the check below.
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(m_window.get(), &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(position, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(m_window.get(), &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
    // The drop starts the load and returns; the file becomes the current one when the load has
    // ended.
    QVERIFY(waitForLoad());
    QCOMPARE(m_window->currentFile(), path);
    QCOMPARE(m_view->image->size(), QSize(64, 48));

    // A source that offers only a move is turned down.
    QDragEnterEvent moveOnly(position, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Starts out as refused, so that it can end up accepted just by the window's doing.
    moveOnly.ignore();
    QApplication::sendEvent(m_window.get(), &moveOnly);
    QVERIFY(!moveOnly.isAccepted());
}

void tst_MainWindow::fitFollowsResizeUntilZoomed()
{
    m_window->showPicture(codedPicture(QSize(2000, 1500)));
    QVERIFY(m_window->isFitting());
    const ZoomRatio before = m_window->zoom();
    const int wide = m_view->width();
    m_window->resize(620, 460);
    // The window system may apply a new size later, so the check is repeated while events are
    // processed.
    QTRY_VERIFY(m_view->width() < wide);
    QCOMPARE(m_window->zoom().toString(),
             ViewNavigator::fittingRatio(QSize(2000, 1500), m_view->size()).toString());
    // Guards the test itself: if both sizes had the same fitting ratio, the comparison above would
    // hold even without refitting.
    QVERIFY(m_window->zoom() != before);
    QVERIFY(statusText(*m_window).contains(QStringLiteral("(fit)")));

    QTest::keyClick(m_window.get(), Qt::Key_Plus);
    QVERIFY(!m_window->isFitting());
    const ZoomRatio zoomed = m_window->zoom();
    m_window->resize(800, 600);
    // Back at the first width, where a window that was still fitting would have changed its ratio
    // again.
    QTRY_COMPARE(m_view->width(), wide);
    QCOMPARE(m_window->zoom().toString(), zoomed.toString());
}

void tst_MainWindow::readoutFollowsTheView_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("zoom in") << int(Qt::Key_Plus);
    QTest::newRow("zoom out") << int(Qt::Key_Minus);
    QTest::newRow("pan right") << int(Qt::Key_Right);
    QTest::newRow("pan down") << int(Qt::Key_Down);
    QTest::newRow("fit") << int(Qt::Key_F);
}

void tst_MainWindow::readoutFollowsTheView()
{
    QFETCH(int, key);
    // Small enough that some views leave the pointer outside the picture.
    m_window->showPicture(codedPicture(QSize(200, 200)));
    m_window->setZoom(ZoomRatio{3, 1});
    m_window->setOrigin(QPoint(20, 30));
    m_view->repaint();
    // At 3:1 the picture is 600 pixels wide, so in a view 800 wide the pointer, 30 from the right
    // edge, rests beside it; at 4:1 the picture is 800 wide and can reach the pointer. The rows
    // thus cover both kinds of readout.
    const QPoint pointer(m_view->width() - 30, m_view->height() / 2 + 17);
    pixelUnderPointer(m_view, pointer);

    // The pointer rests; the readout is worked out for the new view at once...
    QTest::keyClick(m_window.get(), Qt::Key(key));
    const QString status = statusText(*m_window);
    // ...and says what a pointer event over the drawn frame says.
    m_view->repaint();
    const QPoint pixel = pixelUnderPointer(m_view, pointer);
    QVERIFY2(status.contains(QStringLiteral("x %1, y %2").arg(pixel.x()).arg(pixel.y())),
             qPrintable(status));
    // Both conditions are needed, because a position in the margin outside the drawn frame can
    // still map to coordinates within the picture.
    const bool inside = QRect(0, 0, 200, 200).contains(pixel)
        && m_view->frameRect().contains(pointer);
    QCOMPARE(status.contains(QStringLiteral("outside")), !inside);
    if (inside)
        QVERIFY2(status.contains(DisplayPicture::pixelText(m_window->picture(), pixel)),
                 qPrintable(status));
}

void tst_MainWindow::deepGreyReadoutAndLevels()
{
    // A 16-bit scan that holds only 0..255: opened with auto levels, as
    // every picture deeper than 8 bits is until a mode is chosen; shown
    // black without levels.
    QImage scan(256, 4, QImage::Format_Grayscale16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x)
            reinterpret_cast<quint16 *>(scan.scanLine(y))[x] = quint16(x);
    // Set after the fill so that it is not overwritten. It is one pixel in 1024, too few to move
    // the auto levels: if they reached up to 21637, the value 200 would be shown as about 2 and
    // not as 190 or more.
    reinterpret_cast<quint16 *>(scan.scanLine(2))[7] = 21637;
    const QString path = m_folder.filePath(QStringLiteral("scan16.png"));
    QVERIFY(scan.save(path));
    QString error;
    QVERIFY2(m_window->loadPicture(path, &error), qPrintable(error));
    QCOMPARE(m_window->picture().format(), QImage::Format_Grayscale16);
    m_window->setZoom(ZoomRatio{4, 1});
    m_window->setOrigin(QPoint(0, 0));
    // The mode is checked before this test sets one, so it shows the default for a 16-bit picture.
    QCOMPARE(m_window->session().levelsMode(), MainWindow::LevelsMode::Auto);
    QVERIFY(qRed(m_view->image->pixel(200, 0)) >= 190);
    m_window->setLevelsMode(MainWindow::LevelsMode::None);
    m_view->repaint();
    // Without levels the full 16-bit range is scaled to 8 bits: 200 * 255 / 65535 is about 0.8.
    QVERIFY(qRed(m_view->image->pixel(200, 0)) <= 1);

    // The half offsets aim at the middle of pixel (7, 2), the one with the odd value. The repaint
    // above is needed first, because the mapping uses the frame drawn last.
    const QPoint over = m_view->mapFromImage(QPointF(7.5, 2.5)).toPoint();
    QCOMPARE(pixelUnderPointer(m_view, over), QPoint(7, 2));
    QVERIFY2(statusText(*m_window).contains(QStringLiteral("grey 21637 (16-bit)")),
             qPrintable(statusText(*m_window)));

    // Auto levels stretch the shown picture; the readout keeps the file's value.
    m_window->setLevelsMode(MainWindow::LevelsMode::Auto);
    QVERIFY(m_window->levels().isValid());
    QVERIFY(qRed(m_view->image->pixel(200, 0)) > 190);
    QVERIFY(statusText(*m_window).contains(QStringLiteral("grey 21637 (16-bit)")));
    QVERIFY(statusText(*m_window).contains(QStringLiteral("levels")));
    // The readout the headless mode's --pointer asks for.
    m_window->restPointerOn(QPoint(9, 2));
    QVERIFY(statusText(*m_window).contains(QStringLiteral("x 9, y 2")));
    QVERIFY(statusText(*m_window).contains(QStringLiteral("grey 9 (16-bit)")));
    QVERIFY(m_window->infoText().contains(QStringLiteral("grey, 16-bit")));
    QVERIFY(m_window->infoText().contains(QStringLiteral("png")));

    // Black at 100 and white at 200 give 150 the value 50 / 100 * 255 = 127.5, which is rounded up
    // to 128.
    m_window->setManualLevels(DisplayPicture::Levels{100, 200});
    QCOMPARE(qRed(m_view->image->pixel(100, 0)), 0);
    QCOMPARE(qRed(m_view->image->pixel(150, 0)), 128);
    QCOMPARE(qRed(m_view->image->pixel(200, 0)), 255);
}

void tst_MainWindow::levelsDialog()
{
    QImage deep(100, 10, QImage::Format_Grayscale16);
    // The values run from 1000 to 1000 + 10 * 999 = 10990, no two alike, so percentile levels have
    // a wide spread to work on.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 100; ++x)
            reinterpret_cast<quint16 *>(deep.scanLine(y))[x] = quint16(1000 + 10 * (y * 100 + x));
    LevelsDialog dialog(deep, DisplayPicture::Levels());
    auto spins = dialog.findChildren<QDoubleSpinBox *>();
    // The black point is the first spin box and the white point the second, in the order they are
    // found. Another spin box added to the dialog would break these indices.
    QCOMPARE(spins.size(), 2);
    QCOMPARE(spins.at(1)->maximum(), 65535.0);
    // Default-constructed levels are invalid, which stands for no levels; Reset has to lead back
    // to this state.
    QVERIFY(!dialog.levels().isValid());

    dialog.setLevels(DisplayPicture::Levels{100, 200});
    QCOMPARE(dialog.levels(), (DisplayPicture::Levels{100, 200}));
    // The black point pushes the white one up rather than passing it.
    spins.at(0)->setValue(300);
    // White was at 200, below the new black of 300, so it is moved to 301, one above it. The
    // levels thus stay valid whichever box is changed.
    QCOMPARE(dialog.levels(), (DisplayPicture::Levels{300, 301}));

    const auto buttons = dialog.findChildren<QPushButton *>();
    const auto button = [&buttons](const QString &text) {
        // Button texts may carry an ampersand for the shortcut, which is removed before comparing.
        // The result is null when no text matches, hence the check before each click.
        for (QPushButton *b : buttons)
            if (b->text().remove(QLatin1Char('&')) == text)
                return b;
        // The cast gives both return statements the same type, which a lambda without a declared
        // return type requires.
        return static_cast<QPushButton *>(nullptr);
    };
    QVERIFY(button(QStringLiteral("Auto")));
    button(QStringLiteral("Auto"))->click();
    // Found on a worker: the answer comes back through the event loop.
    QTRY_COMPARE(dialog.levels(), DisplayPicture::percentileLevels(deep));
    QVERIFY(button(QStringLiteral("Reset")));
    button(QStringLiteral("Reset"))->click();
    QVERIFY(!dialog.levels().isValid());
}

void tst_MainWindow::largePicturesArePreparedOnTheWorker()
{
    // 4.2 megapixels of values 100..199: above what is levelled in the GUI thread.
    QImage large(2100, 2000, QImage::Format_Grayscale8);
    for (int y = 0; y < large.height(); ++y)
        memset(large.scanLine(y), 100 + y % 100, size_t(large.width()));
    m_window->showPicture(large);
    m_window->setZoom(ZoomRatio{1, 1});
    // An 8-bit picture gets no auto levels by default, so 100 is shown as 100.
    QCOMPARE(qRed(m_view->image->pixel(0, 0)), 100);

    m_window->setLevelsMode(MainWindow::LevelsMode::Auto);
    // Preparing the shown image on the worker counts as a load: isLoading() is true meanwhile and
    // loadFinished tells its end.
    QVERIFY(m_window->isLoading());
    QVERIFY(waitForLoad());
    QVERIFY(m_window->levels().isValid());
    QCOMPARE(qRed(m_view->image->pixel(0, 0)), 0);
    QCOMPARE(qRed(m_view->image->pixel(0, 99)), 255);
    QCOMPARE(m_window->zoom().toString(), QStringLiteral("1:1"));
    // The levels go into the shown image; picture() still returns the source in its own format.
    QCOMPARE(m_window->picture().format(), QImage::Format_Grayscale8);

    // Changed while the file is read: the file comes in with what was asked.
    const QString path = m_folder.filePath(QStringLiteral("large-grey.png"));
    QVERIFY(large.save(path));
    m_window->setLevelsMode(MainWindow::LevelsMode::None);
    QVERIFY(waitForLoad());
    // The file is being read while the background and the levels change. The finished load must
    // not bring back the settings that held when it began.
    m_window->openFiles({path});
    m_window->setBackground(DisplayPicture::Background::Black);
    m_window->setLevelsMode(MainWindow::LevelsMode::Auto);
    QVERIFY(waitForLoad());
    // The window may need a second pass to apply the late changes. Whether one follows depends on
    // timing, and waitForLoad() fails when nothing is running, so it is asked first.
    if (m_window->isLoading())
        QVERIFY(waitForLoad());
    QCOMPARE(m_window->currentFile(), path);
    QVERIFY(m_window->levels().isValid());
    QCOMPARE(qRed(m_view->image->pixel(0, 99)), 255);
}

void tst_MainWindow::pagesOfATiff()
{
    if (!QImageReader::supportedImageFormats().contains("tiff"))
        QSKIP("Qt's TIFF plug-in is not installed (build.sh installs it)");
    // The middle page differs in size as well as in grey value, so a page change is visible in
    // both. Pixel (10, 10), where the pointer rests below, lies inside all three pages.
    const QString path = savedFile(
        QStringLiteral("pages.tif"),
        multiPageTiff({greyPage(QSize(40, 30), 10), greyPage(QSize(50, 20), 100),
                       greyPage(QSize(40, 30), 200)}));
    QVERIFY(!path.isEmpty());
    m_window->openFiles({path});
    QVERIFY(waitForLoad());
    QCOMPARE(m_window->pictureInfo().pageCount, 3);
    QVERIFY(statusText(*m_window).contains(QStringLiteral("page 1 / 3")));
    m_window->setZoom(ZoomRatio{4, 1});
    m_view->repaint();
    const QPoint pointer = m_view->mapFromImage(QPointF(10.5, 10.5)).toPoint();
    pixelUnderPointer(m_view, pointer);
    QVERIFY(statusText(*m_window).contains(QStringLiteral("grey 10")));

    QTest::keyClick(m_window.get(), Qt::Key_BracketRight);
    QVERIFY(waitForLoad());
    // Pages count from 0 in pictureInfo() and from 1 in the status bar, so index 1 is shown as
    // page 2 / 3.
    QCOMPARE(m_window->pictureInfo().page, 1);
    QCOMPARE(m_window->picture().size(), QSize(50, 20));
    // The view stays, and the resting pointer reads the new page.
    QCOMPARE(m_window->zoom().toString(), QStringLiteral("4:1"));
    QString status = statusText(*m_window);
    QVERIFY2(status.contains(QStringLiteral("page 2 / 3")), qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("grey 100")), qPrintable(status));

    QTest::keyClick(m_window.get(), Qt::Key_BracketRight);
    QVERIFY(waitForLoad());
    QTest::keyClick(m_window.get(), Qt::Key_BracketRight);
    // The key on the last page starts no load, which is why there is no wait here. Stepping by key
    // stops at the ends, unlike playing, which goes round.
    QVERIFY(!m_window->isLoading());
    QCOMPARE(m_window->pictureInfo().page, 2);
    QTest::keyClick(m_window.get(), Qt::Key_BracketLeft);
    QVERIFY(waitForLoad());
    QCOMPARE(m_window->pictureInfo().page, 1);
    QTest::keyClick(m_window.get(), Qt::Key_Home);
    QVERIFY(waitForLoad());
    QCOMPARE(m_window->pictureInfo().page, 0);
    QTest::keyClick(m_window.get(), Qt::Key_End);
    QVERIFY(waitForLoad());
    QCOMPARE(m_window->pictureInfo().page, 2);

    // Space plays the pages; Space again stops them.
    QTest::keyClick(m_window.get(), Qt::Key_Space);
    QVERIFY(m_window->isPlaying());
    // Playing began on the last page, so reaching page 0 shows that it wraps.
    QTRY_COMPARE(m_window->pictureInfo().page, 0);
    QTest::keyClick(m_window.get(), Qt::Key_Space);
    QVERIFY(!m_window->isPlaying());
}

void tst_MainWindow::framesOfAnAnimation()
{
    const QString path = savedFile(QStringLiteral("blink.gif"), animatedGif(12, 9, 3, 5));
    QVERIFY(!path.isEmpty());
    m_window->openFiles({path});
    QVERIFY(waitForLoad());
    QCOMPARE(m_window->pictureInfo().pageCount, 3);
    QVERIFY(m_window->pictureInfo().animated);
    // The frames can be told apart by their red value: 60, 120 and 180 in order.
    QCOMPARE(qRed(m_window->picture().pixel(5, 5)), 60);
    QVERIFY(statusText(*m_window).contains(QStringLiteral("frame 1 / 3")));

    // GIF frames are read in order: the reader cannot jump to one.
    QTest::keyClick(m_window.get(), Qt::Key_BracketRight);
    QVERIFY(waitForLoad());
    QTest::keyClick(m_window.get(), Qt::Key_BracketRight);
    QVERIFY(waitForLoad());
    QCOMPARE(m_window->pictureInfo().page, 2);
    QCOMPARE(qRed(m_window->picture().pixel(5, 5)), 180);

    QTest::keyClick(m_window.get(), Qt::Key_Space);
    QVERIFY(m_window->isPlaying());
    // Playing starts from the third frame, so 60 and then 120 prove that it wraps to the first and
    // goes on.
    QTRY_COMPARE(qRed(m_window->picture().pixel(5, 5)), 60);
    QTRY_COMPARE(qRed(m_window->picture().pixel(5, 5)), 120);
    QVERIFY(statusText(*m_window).contains(QStringLiteral("frame 2 / 3")));
    QTest::keyClick(m_window.get(), Qt::Key_Space);
    QVERIFY(!m_window->isPlaying());
    const int stopped = m_window->pictureInfo().page;
    // Time for a leftover timer or a frame still being read to show itself; the page must not
    // change any more.
    QTest::qWait(200);
    QCOMPARE(m_window->pictureInfo().page, stopped);
}

void tst_MainWindow::cancelledAndFailedLoadsKeepPicture()
{
    const QString first = savedPicture(QStringLiteral("first.png"), QSize(30, 20));
    const QString large = savedPicture(QStringLiteral("large.png"), QSize(2500, 2500));
    QVERIFY(!first.isEmpty() && !large.isEmpty());
    // Two files make up the list and the first is shown. The list is kept for comparison, since
    // opening another file would replace it.
    m_window->openFiles({first, large});
    QVERIFY(waitForLoad());
    const QStringList list = m_window->files();
    const QImage shown = *m_view->image;

    // Created after the first load has ended, so anything it counts comes from the load that is
    // cancelled below.
    QSignalSpy finished(m_window.get(), &MainWindow::loadFinished);
    auto *progress = m_window->findChild<QProgressBar *>();
    QVERIFY(progress);
    QVERIFY(!progress->isVisible());
    m_window->openFiles({large});
    QVERIFY(m_window->isLoading());
    QVERIFY(progress->isVisible());
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    // Cancelling takes effect at once, without waiting for the worker to stop.
    QVERIFY(!m_window->isLoading());
    QVERIFY(!progress->isVisible());
    // Whatever the worker still does comes to nothing.
    QTest::qWait(300);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(m_window->currentFile(), first);
    QCOMPARE(*m_view->image, shown);
    QCOMPARE(m_window->files(), list);
    QVERIFY(statusText(*m_window).contains(QStringLiteral("cancelled")) ||
            m_window->statusBar()->currentMessage().contains(QStringLiteral("cancelled")));

    const QString broken = savedFile(QStringLiteral("broken.png"),
                                     QByteArray("\x89PNG\r\n\x1a\nnot really a picture"));
    m_window->openFiles({broken});
    // Here the wait has to fail, as loadFinished carries an error text.
    QVERIFY(!waitForLoad());
    QCOMPARE(m_window->currentFile(), first);
    QCOMPARE(*m_view->image, shown);
    // The failure is reported in a box that does not block the window.
    const QList<QMessageBox *> boxes = m_window->findChildren<QMessageBox *>();
    // The box is found as a child of the window, and there is exactly one because the cancelled
    // load before it raised none.
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first()->text().contains(QStringLiteral("broken.png")));
    boxes.first()->close();
    // The list stays too: Next goes on through it, not to the broken file.
    // (Through the menu: where the box was, the window need not be active.)
    QCOMPARE(m_window->files(), list);
    auto *next = m_window->findChild<QAction *>(QStringLiteral("actionNextPicture"));
    QVERIFY(next);
    next->trigger();
    QVERIFY(waitForLoad());
    QCOMPARE(m_window->currentFile(), large);
}

// PgDown and PgUp go through the list, around its ends (the list itself,
// its order and its names are the session's: tst_PictureSession).
void tst_MainWindow::pageKeysGoThroughTheList()
{
    // A folder of its own, because opening a single file puts the pictures beside it in the list,
    // and the shared folder holds files from other tests.
    QVERIFY(QDir(m_folder.path()).mkdir(QStringLiteral("series")));
    const QString folder = m_folder.filePath(QStringLiteral("series"));
    for (const char *name : {"1.png", "2.png", "3.png"})
        QVERIFY(codedPicture(QSize(8, 8)).save(folder + QLatin1Char('/') + QLatin1String(name)));
    m_window->openFiles({folder + QStringLiteral("/2.png")});
    QVERIFY(waitForLoad());
    // One file was opened and three are listed. From 2.png the keys go to 3.png, round to 1.png
    // and back round to 3.png.
    QCOMPARE(m_window->files().size(), 3);
    QTest::keyClick(m_window.get(), Qt::Key_PageDown);
    QVERIFY(waitForLoad());
    QCOMPARE(QFileInfo(m_window->currentFile()).fileName(), QStringLiteral("3.png"));
    QTest::keyClick(m_window.get(), Qt::Key_PageDown);
    QVERIFY(waitForLoad());
    QCOMPARE(QFileInfo(m_window->currentFile()).fileName(), QStringLiteral("1.png"));
    QTest::keyClick(m_window.get(), Qt::Key_PageUp);
    QVERIFY(waitForLoad());
    QCOMPARE(QFileInfo(m_window->currentFile()).fileName(), QStringLiteral("3.png"));
}

// PgDown over a file that cannot be read goes on to the next and says so.
void tst_MainWindow::walkPassesOverABrokenFile()
{
    QVERIFY(QDir(m_folder.path()).mkdir(QStringLiteral("walk")));
    const QString folder = m_folder.filePath(QStringLiteral("walk"));
    QVERIFY(codedPicture(QSize(8, 8)).save(folder + QStringLiteral("/a.png")));
    // The broken file sits between two good ones by name and is listed like them, since its
    // contents are looked at just when it is loaded.
    QVERIFY(!savedFile(QStringLiteral("walk/b.png"), "\x89PNG\r\n\x1a\nnot a picture").isEmpty());
    QVERIFY(codedPicture(QSize(6, 6)).save(folder + QStringLiteral("/c.png")));
    m_window->openFiles({folder + QStringLiteral("/a.png")});
    QVERIFY(waitForLoad());
    QTest::keyClick(m_window.get(), Qt::Key_PageDown);
    // A single wait covers the whole walk: passing over b.png does not emit a loadFinished of its
    // own, and the one that comes has no error.
    QVERIFY(waitForLoad());
    QCOMPARE(QFileInfo(m_window->currentFile()).fileName(), QStringLiteral("c.png"));
    const QString message = m_window->statusBar()->currentMessage();
    QVERIFY2(message.contains(QStringLiteral("b.png")), qPrintable(message));
    // Passing over is no failure: no box.
    QVERIFY(m_window->findChildren<QMessageBox *>().isEmpty());
}

void tst_MainWindow::gridTooDenseIsSaid()
{
    m_window->showPicture(codedPicture(QSize(100, 100)));
    m_window->setZoom(ZoomRatio{4, 1});
    // The ratio is already too small for a grid, but nothing is said while the grid is switched
    // off.
    QVERIFY(!statusText(*m_window).contains(QStringLiteral("too dense")));
    QTest::keyClick(m_window.get(), Qt::Key_G);
    // The grid counts as switched on even though it cannot be drawn, so zooming in further is
    // enough to make it appear and the message go.
    QVERIFY(m_view->grid());
    QVERIFY2(statusText(*m_window).contains(QStringLiteral("grid too dense to draw at 4:1")),
             qPrintable(statusText(*m_window)));
    QTest::keyClick(m_window.get(), Qt::Key_Plus);
    QVERIFY(!statusText(*m_window).contains(QStringLiteral("too dense")));
}

void tst_MainWindow::sessionIsRemembered()
{
    const QString path = savedPicture(QStringLiteral("remembered.png"), QSize(20, 10));
    QVERIFY(!path.isEmpty());
    QSize closedSize;
    {
        MainWindow first;
        // Returns whether a stored window geometry was restored; there is none yet. Calling it
        // also makes the window store its session, which the second window depends on.
        QVERIFY(!first.rememberSession());
        first.resize(640, 480);
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        // waitForLoad() watches m_window, so a window made here needs its own spy.
        QSignalSpy finished(&first, &MainWindow::loadFinished);
        first.openFiles({path});
        QVERIFY(finished.wait(20000));
        // Taken from the window itself, since the platform need not grant exactly the size asked
        // for. Closing and the end of the scope come before the second window is made, so the
        // settings are complete when it reads them.
        closedSize = first.size();
        first.close();
    }
    MainWindow second;
    QVERIFY(second.rememberSession());
    QCOMPARE(second.size(), closedSize);
    QCOMPARE(second.recentFiles(), QStringList{QFileInfo(path).absoluteFilePath()});
}

// What a window of size saves as its geometry, without showing it.
static QByteArray savedGeometry(QSize size)
{
    QWidget window;
    window.resize(size);
    return window.saveGeometry();
}

void tst_MainWindow::restoredGeometryIsChecked_data()
{
    // A QVariant, because settings can hold a value of any type and the last row stores a text
    // where bytes belong.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<QString>("warning");
    // Too large is no error: the geometry is restored without a warning and then cut down to the
    // screen.
    QTest::newRow("99999 x 99999, larger than any screen")
        << QVariant(savedGeometry(QSize(99999, 99999))) << true << QString();
    QTest::newRow("1 x 52") << QVariant(savedGeometry(QSize(1, 52))) << false
                            << "window/geometry: a window of 1 × 52 is too small";
    // Qt takes the first fields it finds: here a window of 1 x 1.
    QTest::newRow("truncated") << QVariant(savedGeometry(QSize(640, 480)).left(20)) << false
                               << "window/geometry";
    QTest::newRow("text") << QVariant(QStringLiteral("wide")) << false
                          << "window/geometry: it is no saved window geometry";
}

// Whatever the settings hold, the window opens on the screen at a size
// that can be used.
void tst_MainWindow::restoredGeometryIsChecked()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, restored);
    QFETCH(QString, warning);
    {
        QSettings settings;
        settings.clear();
        settings.setValue(QStringLiteral("window/geometry"), stored);
    }
    MainWindow window;
    // The size the window has to keep when the stored geometry is refused.
    window.resize(700, 500);
    // Announced before the call that prints it. Qt Test fails the function if the message does not
    // come, so this also proves that the warning is given. The text is escaped because it is
    // matched as a pattern.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    QCOMPARE(window.rememberSession(), restored);
    const QRect available = window.screen()->availableGeometry();
    // Holds for refused geometries as well as for restored ones, and before the window is shown.
    QVERIFY(available.contains(window.geometry()));
    if (!restored)
        QCOMPARE(window.size(), QSize(700, 500));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Leaves no stored geometry behind for the windows of later tests.
    QSettings().clear();
}

void tst_MainWindow::recentFilesAreCheckedAsRead()
{
    const QString kept = QFileInfo(savedPicture(QStringLiteral("kept.png"), QSize(4, 4)))
                             .absoluteFilePath();
    // The one existing file appears twice, with a missing one in between, and the rest up to
    // 100000 entries are missing too. Just one entry may be left, so both missing files and
    // duplicates are dropped.
    QStringList stored{kept, m_folder.filePath(QStringLiteral("gone.png")), kept};
    for (int i = 0; stored.size() < 100000; ++i)
        stored << m_folder.filePath(QStringLiteral("missing-%1.png").arg(i));
    {
        QSettings settings;
        settings.clear();
        settings.setValue(QStringLiteral("recentFiles"), stored);
    }
    {
        MainWindow window;
        window.rememberSession();
        QCOMPARE(window.recentFiles(), QStringList{kept});
    }
    {
        QSettings settings;
        // Bytes under the same key in place of a list: the value must be refused with a warning
        // and give an empty list.
        settings.setValue(QStringLiteral("recentFiles"), QByteArray("\x01\x02"));
    }
    MainWindow window;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("recentFiles")));
    window.rememberSession();
    QVERIFY(window.recentFiles().isEmpty());
    QSettings().clear();
}

void tst_MainWindow::infoPanelAndFullScreen()
{
    QImage picture(30, 20, QImage::Format_ARGB32);
    // The transparent fill keeps the alpha channel meaningful, so the file reads back as colour
    // with alpha.
    picture.fill(Qt::transparent);
    const QString path = m_folder.filePath(QStringLiteral("info.png"));
    QVERIFY(picture.save(path));
    QString error;
    QVERIFY2(m_window->loadPicture(path, &error), qPrintable(error));

    auto *panel = m_window->findChild<QDockWidget *>();
    QVERIFY(panel);
    QVERIFY(!panel->isVisible());
    QTest::keyClick(m_window.get(), Qt::Key_I);
    QVERIFY(panel->isVisible());
    const QString info = m_window->infoText();
    for (const char *line : {"info.png", "Format: png", "Size: 30 × 20 px",
                             "Depth: colour with alpha, 8-bit", "Pages: 1"})
        QVERIFY2(info.contains(QString::fromUtf8(line)), qPrintable(info));

    QTest::keyClick(m_window.get(), Qt::Key_F11);
    QTRY_VERIFY(m_window->isFullScreen());
    // With no load to cancel, Escape leaves full screen. Both changes go through the window
    // system, so they are polled.
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QTRY_VERIFY(!m_window->isFullScreen());
}

void tst_MainWindow::firstWindowFitsTheScreen_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("1080p at scale 1") << QRect(0, 0, 1920, 1040) << QSize(1000, 700);
    // The window may take nine tenths of the available space: 960 * 0.9 = 864 and 510 * 0.9 = 459.
    // On the narrow screen width and height are limited separately, to 720 by the screen and 700
    // by the preferred size.
    QTest::newRow("1080p at scale 2") << QRect(0, 0, 960, 510) << QSize(864, 459);
    QTest::newRow("narrow screen") << QRect(0, 20, 800, 1200) << QSize(720, 700);
    // An empty rectangle sets no limit, so the preferred size is used instead of shrinking to
    // nothing.
    QTest::newRow("no screen known") << QRect() << QSize(1000, 700);
}

void tst_MainWindow::firstWindowFitsTheScreen()
{
    QFETCH(QRect, available);
    QFETCH(QSize, expected);
    // The function is static and takes the screen area as an argument, so screens of any size can
    // be tried without having them.
    QCOMPARE(MainWindow::initialWindowSize(QSize(1000, 700), available), expected);
}

void tst_MainWindow::firstWindowOnThisScreen()
{
    // The offscreen platform's screen is 800 x 600.
    MainWindow window;
    window.resize(1000, 700);
    window.fitToScreen();
    const QSize available = window.screen()->availableGeometry().size();
    // On an 800 x 600 screen this gives 720 x 540. The remaining tenth leaves room for the window
    // frame, which the checks after showing include.
    QCOMPARE(window.size(), QSize(1000, 700).boundedTo(available * 9 / 10));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.frameGeometry().width() <= available.width());
    QVERIFY(window.frameGeometry().height() <= available.height());
}

// Supplies main() with the application object that widgets need. The moc output is included below
// it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(tst_MainWindow)

#include "tst_mainwindow.moc"
