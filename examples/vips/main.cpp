// SPDX-License-Identifier: BSD-3-Clause
// Shows a pyramidal TIFF, an OME-TIFF, a FITS file or a whole-slide image of
// any size through KLNImageVipsSource: the whole picture at first, from the
// file's coarsest level that fits; the wheel zooms, a drag pans, and only
// the tiles a view needs are decoded.
//
//   klnimage-example-vips PICTURE [--page N] [--grab FILE]
//
// A pyramid to try: vips tiffsave big.v pyramid.tif --tile --pyramid
// --compression deflate. --grab writes the first complete frame to FILE and
// quits, so that the example also runs without a display
// (QT_QPA_PLATFORM=offscreen).
#include <klnimage.h>
#include <klnimagevipssource.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <QWheelEvent>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser options;
    options.addPositionalArgument(QStringLiteral("picture"), QStringLiteral("The file to show."));
    options.addOption({QStringLiteral("page"), QStringLiteral("The page to show."),
                       QStringLiteral("N"), QStringLiteral("0")});
    options.addOption({QStringLiteral("grab"), QStringLiteral("Write the first frame to FILE."),
                       QStringLiteral("FILE")});
    options.addHelpOption();
    options.process(app);
    if (options.positionalArguments().size() != 1)
        options.showHelp(2);

    KLNImageVipsSource source;
    if (!source.open(options.positionalArguments().first(), options.value(QStringLiteral("page")).toInt())) {
        std::fprintf(stderr, "%s\n", qPrintable(source.errorString()));
        return 1;
    }
    QMainWindow window;
    auto *view = new KLNImage;
    window.setCentralWidget(view);
    window.resize(800, 600);
    view->setSource(&source);
    // Levels of the file's sample type: the full range of integers, 0..1
    // for floats; the zoom that shows the whole picture.
    view->setLevels(0.0, KLNImageSource::fullScale(source.sampleType()));
    const QSize size = source.size();
    view->setZoomOut(qMax(1, qMax((size.width() + 799) / 800, (size.height() + 579) / 580)));
    window.statusBar()->showMessage(
        QStringLiteral("%1: %2 x %3, %4 levels, read by %5")
            .arg(source.fileName())
            .arg(size.width())
            .arg(size.height())
            .arg(source.levels().size())
            .arg(source.loader()));
    QObject::connect(&source, &KLNImageTiledSource::tileFailed, &window,
                     [&window](int, const QRect &, const QString &why) {
                         window.statusBar()->showMessage(why);
                     });
    // The wheel halves or doubles the zoom-out about the middle of the view.
    QObject::connect(view, &KLNImage::wheeled, view, [view](QWheelEvent *event) {
        const QPoint middle(view->originX + view->width() * view->zoomOut() / 2,
                            view->originY + view->height() * view->zoomOut() / 2);
        const int zoomOut = event->angleDelta().y() > 0 ? qMax(1, view->zoomOut() / 2)
                                                        : view->zoomOut() * 2;
        view->setZoomOut(zoomOut);
        view->originX = middle.x() - view->width() * zoomOut / 2;
        view->originY = middle.y() - view->height() * zoomOut / 2;
        view->update();
    });
    window.show();

    const QString grab = options.value(QStringLiteral("grab"));
    if (!grab.isEmpty()) {
        // Grabbed once every tile of the first frame has come.
        auto *poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&, poll] {
            const qint64 incomplete = source.incompleteRows();
            const QPixmap frame = window.grab();
            if (source.incompleteRows() != incomplete || source.pendingTiles() > 0)
                return;
            poll->stop();
            app.exit(frame.save(grab) ? 0 : 1);
        });
        poll->start(20);
    }
    return app.exec();
}
