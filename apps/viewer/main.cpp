// SPDX-License-Identifier: BSD-3-Clause
#include "contrastcontrols.h"
#include "mainwindow.h"
#include "picturefiles.h"
#include "pictureprobe.h"
#include "viewercommandline.h"
#include "viewernames.h"
#include "measuretools.h"
#include "viewertools.h"
#include "vipstilesource.h"

#include <klnimage.h>
#include <klnimage_version.h>

#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QThread>
#include <QPixmap>

#include <cstdio>
#include <memory>

namespace {

enum ExitCode { Success = 0, UsageError = 1, BadInput = 2 };

// The program's own name: klnimage-view, klnimage-view-qt6 for the Qt 6
// build. Its settings keep the one application name of both.
const char *const programName = KLNIMAGE_VIEWER_NAME;

void printError(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", programName, qPrintable(message));
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Without a display Qt's default platform cannot start at all, not even to
// print --help; the offscreen one serves the headless mode and the help.
// Returns whether it chose the offscreen platform.
bool chooseHeadlessPlatform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || hasDisplay())
        return false;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

// Scales the window by the screen's factor rounded to a whole number (150%
// becomes 2, 125% becomes 1), so that every image pixel covers a whole
// number of device pixels at every zoom; at a fractional ratio 1:1 would
// show pixels one and two device pixels wide. Under Qt 5 this also turns on
// the scaling that Qt 6 always does. QT_SCALE_FACTOR still multiplies the
// result as given.
void useWholeDevicePixelRatios()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
#endif
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Round);
}

// The offscreen platform warns about size limits on every window shown, a
// warning that says nothing about the viewer; other messages pass through.
QtMessageHandler defaultMessageHandler = nullptr;

void quietOffscreenMessages(QtMsgType type, const QMessageLogContext &context,
                            const QString &message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    defaultMessageHandler(type, context, message);
}

// Levels and background apply before the picture is read, so that it is
// prepared once.
void applyPictureOptions(MainWindow &window, const ViewerOptions &options)
{
    window.setBackground(options.background);
    window.session().setPageRate(options.pageRate);
    if (options.autoLevels)
        window.setLevelsMode(MainWindow::LevelsMode::Auto);
    else if (options.noLevels)
        window.setLevelsMode(MainWindow::LevelsMode::None);
    else if (options.levels.isValid())
        window.setManualLevels(options.levels);
    ContrastControls *contrast = window.contrast();
    KLNImage::ColorMap map = KLNImage::Grey;
    if (ViewerNames::parseColorMap(options.colorMap, &map))
        contrast->setColorMap(map);
    contrast->setGamma(options.gamma);
    contrast->setLogStretch(options.logStretch);
    contrast->setChannel(options.channel);
    KLNImage::ZoomOutSampling sampling = KLNImage::Nearest;
    if (ViewerNames::parseZoomOutSampling(options.zoomedOut, &sampling))
        contrast->setZoomOutSampling(sampling);
}

// Zoom, origin and grid apply once the window is shown, when the view has
// the size they are clamped to.
void applyViewOptions(MainWindow &window, const ViewerOptions &options)
{
    if (options.zoom.isValid())
        window.setZoom(options.zoom);
    if (options.originGiven)
        window.setOrigin(options.origin);
    if (options.grid)
        window.setGridShown(true);
}

// Docks, a profile and a rectangle for the screenshot; the histogram is
// waited for, as the window would show it a moment later.
void applyToolOptions(ViewerTools &tools, const ViewerOptions &options)
{
    tools.followWindow();
    MeasureTools *measure = tools.tools();
    const struct
    {
        const char *name;
        QDockWidget *dock;
    } docks[] = {{"histogram", measure->histogramDock()},
                 {"profile", measure->profileDock()},
                 {"statistics", measure->statisticsDock()},
                 {"overview", measure->overviewDock()},
                 {"pages", measure->pagesDock()}};
    for (const auto &entry : docks) {
        if (options.docks.contains(QLatin1String(entry.name)))
            entry.dock->show();
    }
    if (options.lineGiven)
        measure->measureLine(options.line.p1(), options.line.p2());
    if (!options.rectangle.isEmpty())
        measure->measureRectangle(options.rectangle);
    QElapsedTimer waited;
    waited.start();
    while (measure->isBusy() && waited.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(2);
    }
}

int writeScreenshot(const ViewerOptions &options)
{
    // Everything that would refuse the output is checked before a picture
    // is read or a byte written.
    QStringList inputs = options.files;
    if (!options.compared.isEmpty())
        inputs << options.compared;
    const QString nameProblem = PictureFiles::outputNameProblem(options.screenshotPath, inputs);
    if (!nameProblem.isEmpty()) {
        printError(nameProblem + QLatin1Char('.'));
        return UsageError;
    }
    const QString fileProblem = PictureFiles::regularFileProblem(options.screenshotPath);
    if (!fileProblem.isEmpty()) {
        printError(QApplication::translate("main", "cannot write “%1”: %2.")
                       .arg(options.screenshotPath, fileProblem));
        return BadInput;
    }

    MainWindow window(options.maxMegapixels);
    ViewerTools tools(&window);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(options.windowSize);
    window.show();
    applyPictureOptions(window, options);
    if (!options.files.isEmpty()) {
        QString error;
        if (!window.loadPicture(options.files.first(), &error, options.page)) {
            printError(error);
            return BadInput;
        }
    }
    if (!options.compared.isEmpty()) {
        QString error;
        if (!window.loadComparison(options.compared, &error)) {
            printError(error);
            return BadInput;
        }
    }
    applyViewOptions(window, options);
    if (options.pointerGiven)
        window.restPointerOn(options.pointer);
    applyToolOptions(tools, options);
    QCoreApplication::processEvents();
    // A picture read tile by tile is written once every tile it shows is in.
    if (const auto *tiles = qobject_cast<const VipsTileSource *>(window.session().source())) {
        if (!VipsTileSource::paintUntilComplete(*window.view(), *tiles)) {
            printError(QApplication::translate("main", "Cannot read every tile of “%1” the view "
                                                       "shows.")
                           .arg(options.files.value(0)));
            if (!tiles->failure().isEmpty())
                printError(tiles->failure());
            return BadInput;
        }
    }

    QString error;
    if (!PictureFiles::writePicture(options.screenshotPath, window.grab().toImage(), &error)) {
        printError(error);
        return BadInput;
    }
    return Success;
}

// --info and --value: facts and values on standard output, for scripts.
int printPictureFacts(const ViewerOptions &options)
{
    PictureProbe probe(options.maxMegapixels);
    if (!probe.open(options.files.first(), options.page)) {
        printError(probe.errorString());
        return BadInput;
    }
    if (options.info) {
        for (const QString &line : probe.infoLines())
            std::printf("%s\n", line.toUtf8().constData());
    }
    if (options.valueGiven) {
        const QString text = probe.valueText(options.valuePixel);
        if (text.isEmpty()) {
            printError(probe.errorString());
            const bool inside = QRect(QPoint(0, 0), probe.size()).contains(options.valuePixel);
            return inside ? BadInput : UsageError;
        }
        std::printf("%s\n", text.toUtf8().constData());
    }
    return Success;
}

} // namespace

int main(int argc, char *argv[])
{
    const bool headless = chooseHeadlessPlatform();
    useWholeDevicePixelRatios();
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        defaultMessageHandler = qInstallMessageHandler(quietOffscreenMessages);
    QApplication::setOrganizationName(QStringLiteral("KLNImage"));
    QApplication::setApplicationName(QStringLiteral("klnimage-view"));
    QApplication::setApplicationVersion(QStringLiteral(KLNIMAGE_VERSION_STR));

    // Taken from argv (which QApplication has rid of its own options) by
    // the file system's own decoding, so that every file name given opens,
    // also one that is no valid UTF-8.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << PictureFiles::decodeName(QByteArray(argv[i]));
    ViewerCommandLine commandLine;
    if (!commandLine.parse(arguments)) {
        printError(commandLine.errorText());
        printError(QApplication::translate("main", "run “%1 --help” for usage.")
                       .arg(QLatin1String(programName)));
        return UsageError;
    }
    if (commandLine.helpRequested()) {
        std::fputs(qPrintable(commandLine.helpText()), stdout);
        return Success;
    }
    // By the program's name rather than the application's (the manual page
    // takes its title from this line).
    if (commandLine.versionRequested()) {
        std::printf("%s %s\n", programName, KLNIMAGE_VERSION_STR);
        return Success;
    }

    const ViewerOptions &options = commandLine.options();
    if (options.info || options.valueGiven)
        return printPictureFacts(options);
    if (!options.screenshotPath.isEmpty())
        return writeScreenshot(options);
    if (headless) {
        printError(QApplication::translate(
            "main", "no display (neither DISPLAY nor WAYLAND_DISPLAY is set) to show the "
                    "window on; --screenshot OUT.png renders it without one."));
        return UsageError;
    }

    MainWindow window(options.maxMegapixels);
    ViewerTools tools(&window);
    // Before the settings: a levels mode given here holds for this run and
    // is not kept.
    applyPictureOptions(window, options);
    const bool restored = window.rememberSession();
    // A first window fits the screen, whatever the scale factor; --size is
    // taken as it is.
    if (options.sizeGiven || !restored)
        window.resize(options.windowSize);
    if (!options.sizeGiven && !restored)
        window.fitToScreen();
    window.show();
    if (!options.compared.isEmpty())
        window.compareWith(options.compared);
    if (options.files.isEmpty()) {
        applyViewOptions(window, options);
        return app.exec();
    }
    // Page, zoom and origin wait for the first picture, which the worker reads.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        &window, &MainWindow::loadFinished, &window,
        [&window, options, connection](const QString &error) {
            const PictureInfo info = window.pictureInfo();
            if (error.isEmpty() && options.page != info.page && options.page < info.pageCount) {
                window.showPage(options.page);
                return;
            }
            QObject::disconnect(*connection);
            if (error.isEmpty() && options.page >= info.pageCount)
                printError(QApplication::translate("main", "“%1” has no page %2 (pages 1 to %3).")
                               .arg(window.currentFile())
                               .arg(options.page + 1)
                               .arg(info.pageCount));
            applyViewOptions(window, options);
        });
    window.openFiles(options.files);
    return app.exec();
}
