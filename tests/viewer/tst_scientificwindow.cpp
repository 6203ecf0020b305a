// SPDX-License-Identifier: BSD-3-Clause
#include "contrastcontrols.h"
#include "histogramview.h"
#include "mainwindow.h"
#include "measuretools.h"
#include "pictureloader.h"
#include "statisticspanel.h"
#include "viewertools.h"
#include "viewerstatusbar.h"
#include "vipstilesource.h"
#include "vipsfixtures.h"
#include "windowtestsupport.h"

#include <klnimage.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>
#include <QtTest>

using VipsFixtures::samplesOf;

// The window with pictures libvips reads: every sample type with its own
// values, pages, and what the window says and keeps while it reads them.
class tst_ScientificWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void trueValuesOfEverySampleType_data();
    void trueValuesOfEverySampleType();
    void refusedTiffSaysWhy();
    void everyFormatIsOpenedAndWalked_data();
    void everyFormatIsOpenedAndWalked();
    void pageActionsFollowThePages();
    void infoPanelWrapsItsLines();
    void titleNamesTheFileBeingRead();
    void recentFilesAreKeptAtOnce();
    void cancelStopsTheDecoding();
    void histogramDragLevelsTheWidgetLive();
    void deepPicturesOpenWithAutoLevels_data();
    void deepPicturesOpenWithAutoLevels();
    void levelsModeIsRemembered();
    void handSetLevelsStayWithTheirPicture_data();
    void handSetLevelsStayWithTheirPicture();
    void zoomedOutSamplingHeldToTheBudget();
    void tiledPictureBeyondTheBudget();
    void channelsOfATiledPictureShownAsRgba();
    void contrastOfEveryKindOfPicture_data();
    void contrastOfEveryKindOfPicture();
    void failedTilesAreToldOnce();

private:
    QString file(const QString &name) const { return m_folder.filePath(name); }
    QTemporaryDir m_folder;
    std::unique_ptr<MainWindow> m_window;
};

void tst_ScientificWindow::initTestCase()
{
    QVERIFY(m_folder.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(file(QStringLiteral("config"))));
    QCoreApplication::setOrganizationName(QStringLiteral("KLNImageTest"));
}

void tst_ScientificWindow::init()
{
    m_window.reset(new MainWindow);
    m_window->resize(900, 600);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_ScientificWindow::cleanup()
{
    m_window.reset();
}

void tst_ScientificWindow::trueValuesOfEverySampleType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<int>("bands");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("readout");
    QTest::addColumn<QString>("info");

    // Two pixels each; the readout rests on the second.
    QTest::newRow("int16 stays signed")
        << "s16.tif" << samplesOf<qint16>({100, -22704}) << 1 << int(VIPS_FORMAT_SHORT)
        << "grey -22704 (int16)" << "Samples: int16";
    QTest::newRow("float32 RGB with NaN")
        << "f32.tif" << samplesOf<float>({0, 0, 0, 0.1f, NAN, -2.5f}) << 3
        << int(VIPS_FORMAT_FLOAT) << "RGB 0.1, NaN, -2.5 (float32)" << "Samples: float32";
    QTest::newRow("uint32 past 16 bits")
        << "u32.tif" << samplesOf<quint32>({1, 4000000000u}) << 1 << int(VIPS_FORMAT_UINT)
        << "grey 4000000000 (uint32)" << "Samples: uint32";
    QTest::newRow("FITS float64") << "f64.fits" << samplesOf<double>({1.0, 1.0 / 3.0}) << 1
                                  << int(VIPS_FORMAT_DOUBLE)
                                  << "grey 0.3333333333333333 (float64)" << "Samples: float64";
    QTest::newRow("uint16 as Qt's 16 bits") << "u16.tif" << samplesOf<quint16>({1, 21637}) << 1
                                            << int(VIPS_FORMAT_USHORT)
                                            << "grey 21637 (16-bit)" << "Samples: uint16";
}

void tst_ScientificWindow::trueValuesOfEverySampleType()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, samples);
    QFETCH(int, bands);
    QFETCH(int, format);
    QFETCH(QString, readout);
    QFETCH(QString, info);

    QVERIFY(VipsFixtures::write(file(name), samples, 2, 1, bands, VipsBandFormat(format)));
    QString error;
    QVERIFY2(m_window->loadPicture(file(name), &error), qPrintable(error));
    QCOMPARE(m_window->session().pictureSize(), QSize(2, 1));
    // A picture read tile by tile reads the tile under the pointer on the
    // source's worker: the readout follows once it is in.
    m_window->restPointerOn(QPoint(1, 0));
    QTRY_VERIFY2(statusText(*m_window).contains(readout), qPrintable(statusText(*m_window)));
    QVERIFY2(m_window->infoText().contains(info), qPrintable(m_window->infoText()));
    QVERIFY(m_window->infoText().contains(QLatin1String("Read by: libvips")));
}

void tst_ScientificWindow::everyFormatIsOpenedAndWalked_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("FITS") << "fits";
    QTest::newRow("FITS, short suffix") << "fit";
    QTest::newRow("JPEG 2000") << "jp2";
    QTest::newRow("JPEG 2000 codestream") << "j2k";
    QTest::newRow("TIFF") << "tif";
}

// The Open dialog's "Images" filter and the folder's list that PgUp and
// PgDown go through hold every format the window opens, libvips's too.
void tst_ScientificWindow::everyFormatIsOpenedAndWalked()
{
    QFETCH(QString, suffix);
    QVERIFY2(PictureLoader::nameFilter().contains(QStringLiteral(" *.%1 ").arg(suffix))
                 || PictureLoader::nameFilter().contains(QStringLiteral("*.%1)").arg(suffix)),
             qPrintable(PictureLoader::nameFilter()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString first = folder.filePath(QStringLiteral("a.png"));
    const QString second = folder.filePath(QStringLiteral("b.") + suffix);
    QImage picture(4, 2, QImage::Format_Grayscale8);
    picture.fill(7);
    QVERIFY(picture.save(first));
    QVERIFY(VipsFixtures::write(second, VipsFixtures::ramp(4, 2), 4, 2, 1, VIPS_FORMAT_UCHAR));
    QVERIFY(picture.save(folder.filePath(QStringLiteral("c.png"))));
    QCOMPARE(PictureLoader::picturesBeside(first).size(), 3);

    QSignalSpy finished(m_window.get(), &MainWindow::loadFinished);
    m_window->openFiles({first});
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_window->files().size(), 3);
    QTest::keyClick(m_window.get(), Qt::Key_PageDown);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.last().first().toString(), QString());
    QCOMPARE(m_window->currentFile(), second);
    QCOMPARE(m_window->session().pictureSize(), QSize(4, 2));
}

void tst_ScientificWindow::refusedTiffSaysWhy()
{
    const QString path = file(QStringLiteral("cut.tif"));
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(100, 100), 100, 100, 1,
                                VIPS_FORMAT_UCHAR));
    QVERIFY(QFile::resize(path, 5000));
    QString error;
    QVERIFY(!m_window->loadPicture(path, &error));
    QVERIFY2(error.contains(QLatin1String("TIFF")), qPrintable(error));
    QVERIFY(!error.contains(QLatin1String("Unable to read image data")));
    QVERIFY(!error.contains(QLatin1String("/proc/")));
}

void tst_ScientificWindow::pageActionsFollowThePages()
{
    QAction *previous = actionNamed(*m_window, QStringLiteral("Previous Page"));
    QAction *next = actionNamed(*m_window, QStringLiteral("Next Page"));
    QVERIFY(previous && next);
    const QString single = file(QStringLiteral("single.tif"));
    QVERIFY(VipsFixtures::write(single, VipsFixtures::ramp(8, 4), 8, 4, 1, VIPS_FORMAT_UCHAR));
    QString error;
    QVERIFY2(m_window->loadPicture(single, &error), qPrintable(error));
    QVERIFY(!previous->isEnabled());
    QVERIFY(!next->isEnabled());

    const QString stack = file(QStringLiteral("stack.tif"));
    QVERIFY(VipsFixtures::write(stack, VipsFixtures::ramp(8, 12), 8, 12, 1, VIPS_FORMAT_UCHAR,
                                "", 4));
    QVERIFY2(m_window->loadPicture(stack, &error), qPrintable(error));
    QCOMPARE(m_window->pictureInfo().pageCount, 3);
    QVERIFY(!previous->isEnabled());
    QVERIFY(next->isEnabled());
    next->trigger();
    QTRY_COMPARE(m_window->pictureInfo().page, 1);
    QVERIFY(previous->isEnabled());
}

void tst_ScientificWindow::infoPanelWrapsItsLines()
{
    QTest::keyClick(m_window.get(), Qt::Key_I);
    QDockWidget *info = nullptr;
    for (QDockWidget *dock : m_window->findChildren<QDockWidget *>()) {
        if (dock->objectName() == QLatin1String("infoDock"))
            info = dock;
    }
    QVERIFY(info);
    QTRY_VERIFY(info->isVisible());
    // Its sentences wrap: the panel leaves most of the window to the picture.
    QVERIFY2(info->width() < m_window->width() / 2, qPrintable(QString::number(info->width())));
}

void tst_ScientificWindow::titleNamesTheFileBeingRead()
{
    const QString path = file(QStringLiteral("named.tif"));
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(64, 64), 64, 64, 1, VIPS_FORMAT_UCHAR));
    m_window->openFiles({path});
    QVERIFY2(m_window->windowTitle().startsWith(QLatin1String("named.tif")),
             qPrintable(m_window->windowTitle()));
    QTRY_COMPARE(m_window->currentFile(), path);
    QVERIFY(m_window->windowTitle().startsWith(QLatin1String("named.tif")));
    // A load that fails gives the title back to the picture shown.
    m_window->openFiles({file(QStringLiteral("missing.tif"))});
    QTRY_VERIFY(m_window->windowTitle().startsWith(QLatin1String("named.tif")));
}

void tst_ScientificWindow::recentFilesAreKeptAtOnce()
{
    m_window->rememberSession();
    const QString path = file(QStringLiteral("recent.tif"));
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(8, 8), 8, 8, 1, VIPS_FORMAT_UCHAR));
    m_window->openFiles({path});
    QTRY_COMPARE(m_window->currentFile(), path);
    // Written before any close: a viewer that is killed keeps them.
    QSettings settings;
    QVERIFY(settings.value(QStringLiteral("recentFiles")).toStringList().contains(
        QFileInfo(path).absoluteFilePath()));
    m_window->resize(700, 500);
    QTRY_VERIFY(settings.contains(QStringLiteral("window/geometry")));
}

void tst_ScientificWindow::cancelStopsTheDecoding()
{
    // An uncompressed striped TIFF: Esc stops the decoding itself, not
    // only the report of it.
    const QString path = file(QStringLiteral("striped.tif"));
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(2000, 2000), 2000, 2000, 1,
                                VIPS_FORMAT_UCHAR));
    PictureLoader loader;
    LoadControl control;
    int last = -1;
    control.progress = [&](int permille) {
        last = permille;
        if (permille >= 200)
            control.cancelled = true;
    };
    QVERIFY(loader.loadPage(path, 0, nullptr, &control).isNull());
    QVERIFY2(loader.errorString().contains(QLatin1String("cancelled")),
             qPrintable(loader.errorString()));
    QVERIFY2(last < 300, qPrintable(QString::number(last)));
}

// Dragging the histogram's black point levels the widget at every step of
// the drag, from the picture's own samples: nothing is prepared again.
void tst_ScientificWindow::histogramDragLevelsTheWidgetLive()
{
    ViewerTools tools(m_window.get());
    // 100 x 20 uint16, value 1000 + 10 * x.
    QByteArray samples;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x)
            samples += samplesOf<quint16>({quint16(1000 + 10 * x)});
    const QString path = file(QStringLiteral("drag.tif"));
    QVERIFY(VipsFixtures::write(path, samples, 100, 20, 1, VIPS_FORMAT_USHORT));
    QString error;
    QVERIFY2(m_window->loadPicture(path, &error), qPrintable(error));
    m_window->setLevelsMode(MainWindow::LevelsMode::None);
    m_window->setZoom(ZoomRatio{4, 1});
    m_window->setOrigin(QPoint(0, 0));
    HistogramView *histogram = tools.tools()->histogramView();
    tools.tools()->histogramDock()->show();
    QVERIFY(QTest::qWaitForWindowExposed(histogram));
    QTRY_COMPARE(histogram->histogram().total, qint64(100 * 20));

    KLNImage *view = m_window->view();
    QTest::mousePress(histogram, Qt::LeftButton, Qt::NoModifier,
                      QPoint(histogram->positionOf(1000), 10));
    for (int value : {1200, 1500}) {
        const QPoint step(histogram->positionOf(value), 10);
        QMouseEvent move(QEvent::MouseMove, step, histogram->mapToGlobal(step), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(histogram, &move);
        const double low = histogram->valueAt(step.x());
        QVERIFY2(qAbs(low - value) <= 10, qPrintable(QString::number(low)));
        QCOMPARE(view->lowLevel(), low);
        QCOMPARE(view->highLevel(), 65535.0);
    }
    QTest::mouseRelease(histogram, Qt::LeftButton, Qt::NoModifier,
                        QPoint(histogram->positionOf(1500), 10));
    const double low = view->lowLevel();
    QCOMPARE(m_window->levels(), (DisplayPicture::Levels{low, 65535}));
    QVERIFY(m_window->session().shown().isNull());

    // The frame: black up to the black point, then rising.
    const QImage frame = view->grab().toImage();
    const auto greyAt = [&](int x) {
        return qGray(frame.pixel(view->mapFromImage(QPointF(x + 0.5, 10.5)).toPoint()));
    };
    QCOMPARE(greyAt(0), 0);
    QCOMPARE(greyAt(int((low - 1000) / 10) - 1), 0);
    // 1990 with levels low..65535: (1990 - low) * 255 / (65535 - low).
    QCOMPARE(greyAt(99), int((1990 - low) * 255 / (65535 - low) + 0.5));
}

void tst_ScientificWindow::deepPicturesOpenWithAutoLevels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("levelled");

    QTest::newRow("uint16") << "deep16.tif" << samplesOf<quint16>({100, 200, 300, 400})
                            << int(VIPS_FORMAT_USHORT) << true;
    QTest::newRow("float32") << "deepf.tif" << samplesOf<float>({-1, 0, 5, 10})
                             << int(VIPS_FORMAT_FLOAT) << true;
    QTest::newRow("uint8 stays as it is") << "flat8.tif" << samplesOf<quint8>({1, 2, 3, 4})
                                          << int(VIPS_FORMAT_UCHAR) << false;
}

// Until a mode is chosen, pictures deeper than 8 bits open auto-levelled
// (a 16-bit camera frame no longer opens black), 8-bit ones as they are.
void tst_ScientificWindow::deepPicturesOpenWithAutoLevels()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, samples);
    QFETCH(int, format);
    QFETCH(bool, levelled);

    QVERIFY(VipsFixtures::write(file(name), samples, 4, 1, 1, VipsBandFormat(format)));
    QString error;
    QVERIFY2(m_window->loadPicture(file(name), &error), qPrintable(error));
    QCOMPARE(m_window->session().levelsMode(), levelled ? MainWindow::LevelsMode::Auto
                                                        : MainWindow::LevelsMode::None);
    QCOMPARE(m_window->levels().isValid(), levelled);
    if (levelled) {
        const std::shared_ptr<const SamplePlane> plane = m_window->pictureInfo().samples;
        QCOMPARE(m_window->view()->lowLevel(), plane->value(0, 0, 0));
        QCOMPARE(m_window->view()->highLevel(), plane->value(3, 0, 0));
    } else {
        // The type's whole range.
        QCOMPARE(m_window->view()->lowLevel(), 0.0);
        QCOMPARE(m_window->view()->highLevel(), 255.0);
    }
}

// The levels mode chosen last is what the next window starts with; a
// damaged setting is left out with a warning.
void tst_ScientificWindow::levelsModeIsRemembered()
{
    QSettings().remove(QStringLiteral("levels"));
    m_window->rememberSession();
    m_window->setLevelsMode(MainWindow::LevelsMode::None);
    {
        MainWindow next;
        next.rememberSession();
        QCOMPARE(next.session().levelsChoice().mode, MainWindow::LevelsMode::None);
    }
    // Levels by hand belong to the picture they were set on: the next run
    // keeps the mode chosen before them, without the levels.
    m_window->setManualLevels(DisplayPicture::Levels{-2.5, 1e6});
    {
        MainWindow next;
        next.rememberSession();
        QCOMPARE(next.session().levelsChoice().mode, MainWindow::LevelsMode::None);
        QVERIFY(!next.session().levelsChoice().manual.isValid());
    }
    // As earlier versions kept them: not imposed either.
    QSettings().setValue(QStringLiteral("levels/mode"), QStringLiteral("manual"));
    QSettings().setValue(QStringLiteral("levels/manual"), QVariantList{10, 20});
    {
        MainWindow next;
        next.rememberSession();
        QCOMPARE(next.session().levelsChoice().mode, MainWindow::LevelsMode::ByDepth);
    }
    QSettings().setValue(QStringLiteral("levels/mode"), QStringLiteral("bright"));
    {
        MainWindow next;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("levels/mode")));
        next.rememberSession();
        QCOMPARE(next.session().levelsChoice().mode, MainWindow::LevelsMode::ByDepth);
    }
    QSettings().remove(QStringLiteral("levels"));
}

void tst_ScientificWindow::handSetLevelsStayWithTheirPicture_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("kept");
    QTest::newRow("next file of the folder") << "next" << false;
    QTest::newRow("the test card") << "card" << false;
    QTest::newRow("next page of the file") << "page" << true;
    QTest::newRow("the file reloaded") << "reload" << true;
    QTest::newRow("set before the first file, as --levels does") << "first" << true;
}

// Levels set by hand belong to the file they were set on; pictures of
// other files open with the mode in effect before (here: by depth).
void tst_ScientificWindow::handSetLevelsStayWithTheirPicture()
{
    QFETCH(QString, change);
    QFETCH(bool, kept);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString first = folder.filePath(QStringLiteral("a.tif"));
    // Two 4 x 2 uint16 pages.
    QVERIFY(VipsFixtures::write(first, samplesOf<quint16>({100, 200, 300, 400, 500, 600, 700, 800,
                                                           900, 1000, 1100, 1200, 1300, 1400,
                                                           1500, 1600}),
                                4, 4, 1, VIPS_FORMAT_USHORT, "", 2));
    QVERIFY(VipsFixtures::write(folder.filePath(QStringLiteral("b.tif")),
                                samplesOf<quint16>({5000, 6000, 7000, 8000}), 4, 1, 1,
                                VIPS_FORMAT_USHORT));
    const DisplayPicture::Levels byHand{250, 350};
    QSignalSpy finished(m_window.get(), &MainWindow::loadFinished);
    if (change == QLatin1String("first"))
        m_window->setManualLevels(byHand);
    m_window->openFiles({first});
    QVERIFY(finished.wait(20000));
    if (change != QLatin1String("first"))
        m_window->setManualLevels(byHand);
    QCOMPARE(m_window->levels(), byHand);

    if (change == QLatin1String("next"))
        QTest::keyClick(m_window.get(), Qt::Key_PageDown);
    else if (change == QLatin1String("page"))
        QTest::keyClick(m_window.get(), Qt::Key_BracketRight);
    else if (change == QLatin1String("reload"))
        QTest::keyClick(m_window.get(), Qt::Key_F5);
    if (change == QLatin1String("card"))
        m_window->showDemoPicture();
    else if (change != QLatin1String("first"))
        QVERIFY(finished.wait(20000));
    QCOMPARE(m_window->session().levelsChoice().mode == MainWindow::LevelsMode::Manual, kept);
    QCOMPARE(m_window->levels() == byHand, kept);
    if (change == QLatin1String("next")) {
        // The deep picture shows its own auto levels; an 8-bit one none.
        QCOMPARE(m_window->session().levelsMode(), MainWindow::LevelsMode::Auto);
        QVERIFY2(statusText(*m_window).contains(QStringLiteral("(auto)")),
                 qPrintable(statusText(*m_window)));
    } else if (change == QLatin1String("card")) {
        QVERIFY(!m_window->levels().isValid());
    }
}

// Maximum and Mean read every pixel the view covers: beyond the pixel
// budget the frame is sampled by Nearest, and the status bar says so.
void tst_ScientificWindow::zoomedOutSamplingHeldToTheBudget()
{
    const QString path = file(QStringLiteral("budget.tif"));
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(64, 64), 64, 64, 1, VIPS_FORMAT_UCHAR));
    QMainWindow window;
    auto *view = new KLNImage;
    window.setCentralWidget(view);
    window.resize(300, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PictureSession session;
    QString error;
    QVERIFY2(session.loadNow(path, &error), qPrintable(error));
    QMenu menu;
    // A budget of 1000 pixels, below the 4096 the whole picture covers.
    ContrastControls controls(&window, view, &session, 0.001);
    controls.addMenus(&menu);
    controls.showPicture();
    controls.setZoomOutSampling(KLNImage::Maximum);
    QVERIFY(controls.isSamplingHeldBack());
    QCOMPARE(view->zoomOutSampling(), KLNImage::Nearest);
    QVERIFY2(window.statusBar()->currentMessage().contains(QLatin1String("nearest")),
             qPrintable(window.statusBar()->currentMessage()));

    // 16 x 16 pixels in view: within the budget.
    view->setZoomIn(16);
    view->resize(256, 256);
    controls.viewChanged();
    QVERIFY(!controls.isSamplingHeldBack());
    QCOMPARE(view->zoomOutSampling(), KLNImage::Maximum);
}

// A pyramidal tiled file larger than the budget is shown tile by tile; the
// readout, the statistics and the info panel read the file's own values.
void tst_ScientificWindow::tiledPictureBeyondTheBudget()
{
    const int width = 600;
    const int height = 400;
    QByteArray samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const quint16 value = quint16(x * 100 + y);
            samples.append(reinterpret_cast<const char *>(&value), 2);
        }
    const QString path = file(QStringLiteral("pyramid16.tif"));
    QVERIFY(VipsFixtures::write(path, samples, width, height, 1, VIPS_FORMAT_USHORT,
                                "[tile,pyramid,tile-width=256,tile-height=256]"));

    // 0.24 megapixels under a budget of 0.2, which holds most of its tiles.
    MainWindow window(0.2);
    ViewerTools tools(&window);
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QString error;
    QVERIFY2(window.loadPicture(path, &error), qPrintable(error));
    const auto *tiles = qobject_cast<const VipsTileSource *>(window.session().source());
    QVERIFY(tiles);
    QVERIFY(window.view()->source());
    QVERIFY(VipsTileSource::paintUntilComplete(*window.view(), *tiles));

    window.restPointerOn(QPoint(width - 1, height - 1));
    QVERIFY2(statusText(window).contains(QLatin1String("grey 60299 (16-bit)")),
             qPrintable(statusText(window)));
    QVERIFY2(window.infoText().contains(QLatin1String("read tile by tile (3 pyramid level(s))")),
             qPrintable(window.infoText()));
    QCoreApplication::processEvents();
    QCOMPARE(tools.tools()->picture().size, QSize(width, height));
    tools.tools()->measureRectangle(QRect(590, 390, 10, 10));
    QVERIFY2(tools.tools()->statisticsPanel()->text().contains(QLatin1String("60299")),
             qPrintable(tools.tools()->statisticsPanel()->text()));
    QTRY_VERIFY(!tools.tools()->isBusy());
}

// A grey and alpha file read tile by tile shows as RGBA: its channels are
// not offered alone, so that no channel's levels or histogram belong to
// another one.
void tst_ScientificWindow::channelsOfATiledPictureShownAsRgba()
{
    const QString path = file(QStringLiteral("grey-alpha.tif"));
    QVERIFY(VipsFixtures::write(path, samplesOf<quint16>({100, 65535, 900, 0}), 2, 1, 2,
                                VIPS_FORMAT_USHORT, "[tile]"));
    QString error;
    QVERIFY2(m_window->loadPicture(path, &error), qPrintable(error));
    QVERIFY(qobject_cast<const VipsTileSource *>(m_window->session().source()));
    QCOMPARE(m_window->session().pictureChannels(), 2);
    QCOMPARE(m_window->session().source()->channelCount(), 4);
    m_window->contrast()->setChannel(1);
    QCOMPARE(m_window->contrast()->levelledChannel(), -1);
    QCOMPARE(m_window->view()->source(), m_window->session().source());
}

void tst_ScientificWindow::contrastOfEveryKindOfPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("mapped");
    QTest::newRow("K to the first channel") << "rgb.tif" << 3 << 1 << "Showing Channel 1 (Red)"
                                            << true;
    QTest::newRow("K to the third channel") << "rgb.tif" << 3 << 3 << "Showing Channel 3 (Blue)"
                                            << true;
    QTest::newRow("K back to all") << "rgb.tif" << 3 << 4 << "Showing All Channels" << true;
    QTest::newRow("K on one channel") << "grey.tif" << 1 << 1 << "one channel" << true;
    QTest::newRow("16-bit PNG, read by Qt") << "grey16.png" << 1 << 0 << "" << false;
    QTest::newRow("NaN beside saturation") << "nan.tif" << 1 << 0 << "" << true;
}

// K says which channel it shows; the colour map, gamma and log stretch are
// offered only where they change the picture, and say why not elsewhere;
// NaN shows a colour of its own, never saturation's white.
void tst_ScientificWindow::contrastOfEveryKindOfPicture()
{
    QFETCH(QString, name);
    QFETCH(int, channels);
    QFETCH(int, presses);
    QFETCH(QString, said);
    QFETCH(bool, mapped);
    const QString path = file(name);
    if (name == QLatin1String("nan.tif")) {
        // NaN, far past the white point, then values in the levels.
        QVERIFY(VipsFixtures::write(path, samplesOf<float>({NAN, 1e30f, 0, 1, 2, 3, 4, 5}), 4, 2,
                                    1, VIPS_FORMAT_FLOAT));
    } else if (name.endsWith(QLatin1String(".png"))) {
        QImage picture(4, 2, QImage::Format_Grayscale16);
        picture.fill(0);
        QVERIFY(picture.save(path));
    } else {
        QByteArray samples;
        for (int i = 0; i < 8 * channels; ++i)
            samples += samplesOf<quint16>({quint16(i * 1000)});
        QVERIFY(VipsFixtures::write(path, samples, 4, 2, channels, VIPS_FORMAT_USHORT));
    }
    QString error;
    QVERIFY2(m_window->loadPicture(path, &error), qPrintable(error));
    QAction *nextMap = actionNamed(*m_window, QStringLiteral("Next Colour Map"));
    QAction *log = actionNamed(*m_window, QStringLiteral("Logarithmic Stretch"));
    QVERIFY(nextMap && log);
    QCOMPARE(nextMap->isEnabled(), mapped);
    QCOMPARE(log->isEnabled(), mapped);
    QCOMPARE(log->toolTip().contains(QLatin1String("read by Qt")), !mapped);
    for (int i = 0; i < presses; ++i)
        QTest::keyClick(m_window.get(), Qt::Key_K);
    QVERIFY2(m_window->viewerStatusBar()->note().contains(said),
             qPrintable(m_window->viewerStatusBar()->note()));
    // Still in view beside the readout.
    QVERIFY(m_window->statusBar()->currentMessage().isEmpty());
    if (name == QLatin1String("nan.tif")) {
        KLNImage *view = m_window->view();
        m_window->setManualLevels(DisplayPicture::Levels{0, 5});
        const auto colourAt = [view](int x, int y) {
            return view->grab().toImage().pixel(
                view->mapFromImage(QPointF(x + 0.5, y + 0.5)).toPoint());
        };
        // Saturation shows white, NaN a colour of its own.
        QTRY_COMPARE(colourAt(1, 0), qRgb(255, 255, 255));
        QVERIFY(colourAt(0, 0) != colourAt(1, 0));
        QVERIFY(colourAt(0, 0) != qRgb(0, 0, 0));
    }
}

// A pyramid cut short while it is shown: the tiles past the cut fail. The
// status bar says which tile failed and why, once, and the tiles that
// failed are not decoded again at each frame.
void tst_ScientificWindow::failedTilesAreToldOnce()
{
    const int length = 4096;
    const QString path = file(QStringLiteral("cut.tif"));
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(length, length), length, length, 1,
                                VIPS_FORMAT_UCHAR, "[tile,pyramid,compression=deflate]"));
    QString error;
    QVERIFY2(m_window->loadPicture(path, &error), qPrintable(error));
    const auto *tiles = qobject_cast<const VipsTileSource *>(m_window->session().source());
    QVERIFY(tiles);
    m_window->setZoom(ZoomRatio{1, 1});
    m_window->setOrigin(QPoint(0, 0));
    QVERIFY(VipsTileSource::paintUntilComplete(*m_window->view(), *tiles));
    QFile cut(path);
    QVERIFY(cut.resize(cut.size() / 8));

    // Panned to where the file is cut: the status bar names a tile and the
    // reason, and the tiles asked for run out.
    // The messages are recorded as they are shown: under a loaded machine the
    // waits below can outlast the message's time in the status bar.
    QSignalSpy shown(m_window->statusBar(), &QStatusBar::messageChanged);
    const QPoint far(length - 600, length - 400);
    m_window->setOrigin(far);
    QTRY_VERIFY(!tiles->failure().isEmpty());
    QTRY_COMPARE(tiles->pendingTiles(), 0);
    QCoreApplication::processEvents();
    QStringList told;
    for (const QList<QVariant> &arguments : qAsConst(shown)) {
        const QString message = arguments.at(0).toString();
        if (message.contains(QLatin1String("the tile at ")))
            told.append(message);
    }
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.constFirst().contains(QLatin1String("Read error")), qPrintable(told.constFirst()));
    QCOMPARE(told.constFirst(), tiles->failure());

    // The readout over a failed tile reads nothing, invents no value, and
    // asks for the tile no more; the frames after ask for none either.
    for (int i = 0; i < 3; ++i) {
        m_window->restPointerOn(far + QPoint(10 + i, 10));
        QVERIFY2(statusText(*m_window).contains(QLatin1String("unreadable")),
                 qPrintable(statusText(*m_window)));
        m_window->view()->repaint();
        QCOMPARE(tiles->pendingTiles(), 0);
    }
    QSignalSpy failed(tiles, &VipsTileSource::readFailed);
    m_window->setOrigin(far - QPoint(300, 300));
    QTRY_COMPARE(tiles->pendingTiles(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(failed.size(), 0);
}

QTEST_MAIN(tst_ScientificWindow)
#include "tst_scientificwindow.moc"
