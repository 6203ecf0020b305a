// SPDX-License-Identifier: BSD-3-Clause
#include "ui_consumerform.h"

#include <klnimage_version.h>
#ifdef KLNIMAGE_CONSUMER_VIPS
#include <klnimagevipssource.h>
#endif

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QPluginLoader>
#include <QRect>
#include <QTextStream>
#include <QVariant>

#include <cstdio>

// Builds the form made in Designer, checks that the KLNImage on it carries
// the properties set there and draws, and that the widget library it runs
// is the one of its own Qt below the prefix named on the command line. Given
// a Designer plug-in as well, it loads the plug-in as Designer does and
// checks that the plug-in runs that same library.
//
//   klnimage-consumer INSTALL_PREFIX [PLUGIN]
//
// Exit codes: 0 all good, 1 usage, 2 wrong widget, 3 wrong property,
// 4 nothing drawn, 5 widget library not loaded from the prefix (or loaded by
// a statically linked build), 6 plug-in not loaded, 7 the libvips
// component (built in with KLNIMAGE_CONSUMER_VIPS) does not run.

static_assert(KLNIMAGE_VERSION >= KLNIMAGE_VERSION_CHECK(1, 0, 0),
              "the installed version header names this version");

namespace {

int fail(int code, const QString &message)
{
    std::fprintf(stderr, "klnimage-consumer: %s\n", qPrintable(message));
    return code;
}

#ifndef KLNIMAGE_STATIC_DEFINE
// The start of the widget library's file name for this program's Qt,
// libklnimage.so.N for Qt 5, libklnimage-qt6.so.N for Qt 6, whatever its
// soname's N (the script that runs this program checks the soname).
QString ownWidgetLibraryName()
{
    if (QT_VERSION_MAJOR == 5)
        return QStringLiteral("libklnimage.so.");
    return QStringLiteral("libklnimage-qt%1.so.").arg(QT_VERSION_MAJOR);
}
#endif

// Paths of every KLNImage widget library this process mapped, of either Qt,
// from /proc/self/maps.
QStringList loadedWidgetLibraries()
{
    QStringList libraries;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return libraries;
    QTextStream lines(&maps);
    for (QString line = lines.readLine(); !line.isNull(); line = lines.readLine()) {
        const int path = line.indexOf(QLatin1Char('/'));
        // The libvips component's library, libklnimagevips, is no widget
        // library.
        if (path < 0 || !line.contains(QLatin1String("/libklnimage"))
            || line.contains(QLatin1String("/libklnimagevips")))
            continue;
        const QString library = QFileInfo(line.mid(path)).canonicalFilePath();
        if (!libraries.contains(library))
            libraries.append(library);
    }
    return libraries;
}

// Fails unless exactly one widget library is mapped, this Qt's, below prefix;
// built against the static library (whose packages define
// KLNIMAGE_STATIC_DEFINE for their users), unless none is.
int checkLoadedLibrary(const QString &prefix)
{
    const QStringList libraries = loadedWidgetLibraries();
    std::printf("widget library: %s\n", qPrintable(libraries.join(QLatin1String(", "))));
#ifdef KLNIMAGE_STATIC_DEFINE
    Q_UNUSED(prefix)
    if (!libraries.isEmpty())
        return fail(5, QStringLiteral("linked statically, yet %1 is loaded")
                           .arg(libraries.join(QLatin1String(", "))));
#else
    const QString own = ownWidgetLibraryName();
    if (libraries.size() != 1 || !libraries.first().startsWith(prefix + QLatin1Char('/'))
        || !QFileInfo(libraries.first()).fileName().startsWith(own))
        return fail(5, QStringLiteral("widget libraries %1: not just %2 below %3")
                           .arg(libraries.join(QLatin1String(", ")), own, prefix));
#endif
    return 0;
}

struct PropertyCheck
{
    const char *name;
    QVariant expected;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3)
        return fail(1, QStringLiteral("usage: klnimage-consumer INSTALL_PREFIX [PLUGIN]"));
    const QString prefix = QFileInfo(QString::fromLocal8Bit(argv[1])).canonicalFilePath();

    QWidget form;
    Ui::ConsumerForm ui;
    ui.setupUi(&form);

    KLNImage *view = ui.imageView;
    if (!view || qstrcmp(view->metaObject()->className(), "KLNImage") != 0)
        return fail(2, QStringLiteral("the form holds no KLNImage"));

    const PropertyCheck checks[] = {
        {"zoomIn", 4},
        {"zoomOut", 2},
        {"grid", true},
        {"gridColor", QColor(255, 0, 0)},
        {"gridGapX", 5.0},
        {"gridGapY", 5.0},
        {"centerCoordinate", false},
    };
    for (const PropertyCheck &check : checks) {
        const QVariant actual = view->property(check.name);
        if (actual != check.expected)
            return fail(3, QStringLiteral("property %1 is %2, the form sets %3")
                               .arg(QLatin1String(check.name), actual.toString(),
                                    check.expected.toString()));
    }
    if (view->geometry() != QRect(10, 10, 200, 160))
        return fail(3, QStringLiteral("geometry differs from the form's"));

    // The white picture with the form's red grid over it: both colours show
    // that the installed library drew the frame.
    const QImage frame = view->grab().toImage();
    if (frame.isNull() || frame.size() != QSize(200, 160))
        return fail(4, QStringLiteral("grab gave no picture of the widget's size"));
    if (frame.pixelColor(0, 0) != QColor(Qt::red) || frame.pixelColor(1, 1) != QColor(Qt::white))
        return fail(4, QStringLiteral("the frame shows neither the grid nor the picture"));

    if (const int failed = checkLoadedLibrary(prefix))
        return failed;
#ifdef KLNIMAGE_CONSUMER_VIPS
    // The component's source starts libvips and tells why a file it cannot
    // read is refused, naming it.
    KLNImageVipsSource tiles;
    const QString missing = prefix + QStringLiteral("/no-such-picture.tif");
    if (tiles.open(missing) || !tiles.errorString().startsWith(missing)
        || KLNImageVipsSource::libraryVersion().isEmpty())
        return fail(7, QStringLiteral("the libvips source: %1").arg(tiles.errorString()));
    std::printf("libvips source: libvips %s\n", qPrintable(KLNImageVipsSource::libraryVersion()));
#endif
    if (argc == 3) {
        // Qt's loader refuses a plug-in built against another Qt major.
        QPluginLoader loader(QString::fromLocal8Bit(argv[2]));
        QObject *plugin = loader.instance();
        if (!plugin || qstrcmp(plugin->metaObject()->className(), "KlimagePlugin") != 0)
            return fail(6, QStringLiteral("plug-in %1 not loaded: %2")
                               .arg(loader.fileName(), loader.errorString()));
        std::printf("plug-in: %s\n", qPrintable(loader.fileName()));
        return checkLoadedLibrary(prefix);
    }
    return 0;
}
