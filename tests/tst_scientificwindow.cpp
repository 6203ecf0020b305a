// SPDX-License-Identifier: BSD-3-Clause
#include "mainwindow.h"
#include "measuretools.h"
#include "pictureloader.h"
#include "statisticspanel.h"
#include "viewertools.h"
#include "vipstilesource.h"
#include "vipsfixtures.h"
#include "windowtestsupport.h"

#include <klnimage.h>

#include <QAction>
#include <QDockWidget>
#include <QLabel>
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
    void pageActionsFollowThePages();
    void infoPanelWrapsItsLines();
    void titleNamesTheFileBeingRead();
    void recentFilesAreKeptAtOnce();
    void cancelStopsTheDecoding();
    void tiledPictureBeyondTheBudget();

private:
    // The folder is shared by all tests of the run, so each test uses file names of its own, and
    // missing.tif must stay unwritten for the failing load to fail.
    QString file(const QString &name) const { return m_folder.filePath(name); }
    // Declared before the window so that it is destroyed after it: the folder still exists while
    // the window closes.
    QTemporaryDir m_folder;
    std::unique_ptr<MainWindow> m_window;
};

void tst_ScientificWindow::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // Has to come before init() makes the first window: on Unix QSettings takes its folder from
    // this variable, and the run must not touch the user's own settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(file(QStringLiteral("config"))));
    QCoreApplication::setOrganizationName(QStringLiteral("KLNImageTest"));
}

void tst_ScientificWindow::init()
{
    // Runs before each data row as well as each test, so no picture or panel state carries over;
    // what QSettings holds does carry over.
    m_window.reset(new MainWindow);
    m_window->resize(900, 600);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_ScientificWindow::cleanup()
{
    // Also runs after a test that failed halfway, so the next init() starts without a window.
    m_window.reset();
}

void tst_ScientificWindow::trueValuesOfEverySampleType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<int>("bands");
    // The format travels as an int, which needs no metatype registration, and is cast back to
    // VipsBandFormat where the file is written.
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("readout");
    QTest::addColumn<QString>("info");

    // Two pixels each; the readout rests on the second.
    QTest::newRow("int16 stays signed")
        << "s16.tif" << samplesOf<qint16>({100, -22704}) << 1 << int(VIPS_FORMAT_SHORT)
        << "grey -22704 (int16)" << "Samples: int16";
    // Three bands, so the second pixel is samples 3 to 5. 0.1f must read as the shortest float32
    // decimal, not as its double expansion 0.10000000149.
    QTest::newRow("float32 RGB with NaN")
        << "f32.tif" << samplesOf<float>({0, 0, 0, 0.1f, NAN, -2.5f}) << 3
        << int(VIPS_FORMAT_FLOAT) << "RGB 0.1, NaN, -2.5 (float32)" << "Samples: float32";
    // 4000000000 also exceeds 2147483647, so a detour through a signed 32-bit int would show a
    // negative number.
    QTest::newRow("uint32 past 16 bits")
        << "u32.tif" << samplesOf<quint32>({1, 4000000000u}) << 1 << int(VIPS_FORMAT_UINT)
        << "grey 4000000000 (uint32)" << "Samples: uint32";
    // One third needs all sixteen digits here; a readout with the usual six would not match.
    QTest::newRow("FITS float64") << "f64.fits" << samplesOf<double>({1.0, 1.0 / 3.0}) << 1
                                  << int(VIPS_FORMAT_DOUBLE)
                                  << "grey 0.3333333333333333 (float64)" << "Samples: float64";
    // 21637 is no multiple of 257, so a value widened from 8 bits (v * 257) could not produce it.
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
    // Picture coordinates count from 0, so (1, 0) is the second of the two pixels.
    m_window->restPointerOn(QPoint(1, 0));
    QVERIFY2(statusText(*m_window).contains(readout), qPrintable(statusText(*m_window)));
    QVERIFY2(m_window->infoText().contains(info), qPrintable(m_window->infoText()));
    QVERIFY(m_window->infoText().contains(QLatin1String("Read by: libvips")));
}

void tst_ScientificWindow::refusedTiffSaysWhy()
{
    const QString path = file(QStringLiteral("cut.tif"));
    QVERIFY(VipsFixtures::write(path, VipsFixtures::ramp(100, 100), 100, 100, 1,
                                VIPS_FORMAT_UCHAR));
    // The picture has 100 x 100 = 10000 one-byte samples, so 5000 bytes cannot hold them all.
    QVERIFY(QFile::resize(path, 5000));
    QString error;
    QVERIFY(!m_window->loadPicture(path, &error));
    QVERIFY2(error.contains(QLatin1String("TIFF")), qPrintable(error));
    // The reason must be specific: neither a generic read failure nor a path under /proc/, which
    // would mean nothing to someone who opened cut.tif.
    QVERIFY(!error.contains(QLatin1String("Unable to read image data")));
    QVERIFY(!error.contains(QLatin1String("/proc/")));
}

void tst_ScientificWindow::pageActionsFollowThePages()
{
    // Both actions are looked up once and used across two loads, so the window has to update these
    // same objects rather than replace them.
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
    // Twelve rows at a page height of 4 make three pages, numbered 0 to 2.
    QVERIFY(VipsFixtures::write(stack, VipsFixtures::ramp(8, 12), 8, 12, 1, VIPS_FORMAT_UCHAR,
                                "", 4));
    QVERIFY2(m_window->loadPicture(stack, &error), qPrintable(error));
    QCOMPARE(m_window->pictureInfo().pageCount, 3);
    QVERIFY(!previous->isEnabled());
    QVERIFY(next->isEnabled());
    next->trigger();
    // Polled, since the page may arrive only after the event loop has run. Page 1 has a neighbour
    // on each side.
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
    // Checked straight after openFiles(), with no wait: the title must change when reading starts,
    // while currentFile() is waited for below.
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
    // The list holds absolute paths, so the path is made absolute before it is looked up.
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
    // Captures control by reference, so the request set here is the one the loader sees while
    // loadPage() is still running.
    control.progress = [&](int permille) {
        last = permille;
        if (permille >= 200)
            control.cancelled = true;
    };
    // This also catches a loader that reports no progress: nothing would then set cancelled, and
    // the picture would come back whole.
    QVERIFY(loader.loadPage(path, 0, nullptr, &control).isNull());
    QVERIFY2(loader.errorString().contains(QLatin1String("cancelled")),
             qPrintable(loader.errorString()));
    // Cancelling is asked for at 200 permille, and the decoder has until 300 to stop, a tenth of
    // the picture or 200 rows. Decoding on to the end would leave last near 1000.
    QVERIFY2(last < 300, qPrintable(QString::number(last)));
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
            // The largest value is 599 * 100 + 399 = 60299, which fits 16 bits and occurs only in
            // the bottom right pixel.
            const quint16 value = quint16(x * 100 + y);
            samples.append(reinterpret_cast<const char *>(&value), 2);
        }
    const QString path = file(QStringLiteral("pyramid16.tif"));
    // Halving goes on until a level fits one 256-pixel tile: 600 x 400, 300 x 200, 150 x 100, the
    // three levels the info panel must report.
    QVERIFY(VipsFixtures::write(path, samples, width, height, 1, VIPS_FORMAT_USHORT,
                                "[tile,pyramid,tile-width=256,tile-height=256]"));

    // 0.24 megapixels under a budget of 0.2, which holds most of its tiles.
    MainWindow window(0.2);
    // Made before the picture is loaded, and after the window it points to, so it is destroyed
    // first.
    ViewerTools tools(&window);
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QString error;
    QVERIFY2(window.loadPicture(path, &error), qPrintable(error));
    // The cast gives null for any other kind of source, so a picture loaded whole fails here.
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
    // The tools must know the full size, not that of the reduced level on screen.
    QCOMPARE(tools.tools()->picture().size, QSize(width, height));
    // Covers x 590 to 599 and y 390 to 399, so its largest value is the corner's 60299.
    tools.tools()->measureRectangle(QRect(590, 390, 10, 10));
    QVERIFY2(tools.tools()->statisticsPanel()->text().contains(QLatin1String("60299")),
             qPrintable(tools.tools()->statisticsPanel()->text()));
    // Waits for the measuring to finish before the tools and the window go out of scope.
    QTRY_VERIFY(!tools.tools()->isBusy());
}

QTEST_MAIN(tst_ScientificWindow)
#include "tst_scientificwindow.moc"
