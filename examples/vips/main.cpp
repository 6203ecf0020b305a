// SPDX-License-Identifier: BSD-3-Clause
// Shows a pyramidal TIFF (or an OME-TIFF, a FITS file, a whole-slide image,
// a JPEG 2000 file: any file libvips reads) of any size through
// KLNImageVipsSource: fitted at first, from the file's coarsest level that
// fits; the wheel zooms, a drag pans, and only the tiles a view shows are
// decoded, on the source's worker threads.
//
//   klnimage-example-vips PICTURE [--page N] [--grab FILE]
//
// A pyramid to try: vips tiffsave big.v pyramid.tif --tile --pyramid
// --compression deflate. --grab writes the first complete frame to FILE and
// quits, so that the example also runs without a display
// (QT_QPA_PLATFORM=offscreen).
#include <klnimage.h>
#include <klnimagenavigator.h>
#include <klnimagevipssource.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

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

    // The file's header alone is read here; tiles come as frames show them.
    KLNImageVipsSource source;
    if (!source.open(options.positionalArguments().constFirst(),
                     options.value(QStringLiteral("page")).toInt())) {
        std::fprintf(stderr, "%s\n", qPrintable(source.errorString()));
        return 1;
    }
    QObject::connect(&source, &KLNImageTiledSource::tileFailed,
                     [](int, const QRect &, const QString &why) {
                         std::fprintf(stderr, "%s\n", qPrintable(why));
                     });

    KLNImage view;
    view.resize(800, 600);
    view.setSource(&source);
    // The full range of the file's sample type: 0..65535 for uint16.
    view.setLevels(0.0, KLNImageSource::fullScale(source.sampleType()));
    KLNImageNavigator navigator;
    navigator.addView(&view);
    navigator.fit();
    view.setWindowTitle(QStringLiteral("%1: %2 x %3, %4 levels")
                            .arg(source.fileName())
                            .arg(source.size().width())
                            .arg(source.size().height())
                            .arg(source.levels().size()));
    view.show();

    // --grab: the first frame that had every tile it shows, saved.
    const QString grab = options.value(QStringLiteral("grab"));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const qint64 incomplete = source.incompleteRows();
        const QPixmap frame = view.grab();
        if (source.incompleteRows() == incomplete && source.pendingTiles() == 0)
            app.exit(frame.save(grab) ? 0 : 1);
    });
    if (!grab.isEmpty())
        poll.start(20);
    return app.exec();
}
