// SPDX-License-Identifier: BSD-3-Clause
// Writes what desktops need to offer the viewer, at build time:
//
//   klnimage-desktop-data icon SIZE OUT.png   the application icon, SIZE x SIZE
//   klnimage-desktop-data mimetypes           the MIME types the viewer opens
//                                             (Qt's image readers and the
//                                             viewer's libvips loaders), as a
//                                             desktop entry lists them
//
// The icon is the widget's own subject: a 4 x 4 lattice of coloured pixels
// as a zoomed view shows them, with a grid between them, drawn on whole
// pixels at every size.
// Before Qt's headers, whose signals keyword would clash with GLib's.
#include <vips/vips.h>

#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cstdio>

namespace {

// The formats the viewer reads through libvips beyond Qt's readers, by the
// libvips loader it hands them to (VipsPicture's loaders), with their
// shared-mime-info types. Listed where this libvips has the loader.
struct VipsFormat {
    const char *loader;
    const char *mimeTypes;
};
const VipsFormat vipsFormats[] = {
    {"tiffload", "image/tiff"},
    {"fitsload", "image/fits"},
    {"jp2kload", "image/jp2;image/jpx;image/x-jp2-codestream"},
    {"heifload", "image/heif;image/avif"},
    {"jxlload", "image/jxl"},
    {"openexrload", "image/x-exr"},
};

// Qt's types first, then those of libvips that Qt lacks, each once.
QList<QByteArray> viewerMimeTypes()
{
    QList<QByteArray> types = QImageReader::supportedMimeTypes();
    if (vips_init("klnimage-desktop-data") != 0)
        return types;
    for (const VipsFormat &format : vipsFormats) {
        if (!vips_type_find("VipsOperation", format.loader))
            continue;
        for (const QByteArray &type : QByteArray(format.mimeTypes).split(';')) {
            if (!types.contains(type))
                types << type;
        }
    }
    return types;
}

int usage()
{
    std::fprintf(stderr, "usage: klnimage-desktop-data icon SIZE OUT.png\n"
                         "       klnimage-desktop-data mimetypes\n");
    return 1;
}

QImage drawIcon(int size)
{
    static const QRgb swatches[4][4] = {
        {qRgb(168, 220, 255), qRgb(88, 168, 255), qRgb(0, 128, 255), qRgb(255, 255, 255)},
        {qRgb(255, 192, 192), qRgb(255, 0, 0), qRgb(192, 0, 0), qRgb(128, 0, 0)},
        {qRgb(255, 255, 192), qRgb(255, 255, 192), qRgb(255, 255, 0), qRgb(192, 192, 0)},
        {qRgb(168, 220, 255), qRgb(168, 220, 255), qRgb(255, 255, 255), qRgb(255, 255, 255)},
    };
    QImage icon(size, size, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    // Grid lines one pixel wide up to 32 pixels, wider above; the cells
    // share what is left, and the lattice is centred.
    const int line = std::max(1, size / 32);
    const int cell = (size - line) / 4;
    const int lattice = 4 * cell + line;
    const int origin = (size - lattice) / 2;
    QPainter painter(&icon);
    painter.fillRect(origin, origin, lattice, lattice, QColor(48, 48, 48));
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            painter.fillRect(origin + line + column * cell, origin + line + row * cell,
                             cell - line, cell - line, QColor(swatches[row][column]));
    return icon;
}

} // namespace

int main(int argc, char *argv[])
{
    // Image plug-ins load without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QByteArray command = argc > 1 ? QByteArray(argv[1]) : QByteArray();

    if (command == "mimetypes" && argc == 2) {
        QByteArray list;
        for (const QByteArray &type : viewerMimeTypes())
            list += type + ';';
        std::printf("%s\n", list.constData());
        return list.isEmpty() ? 2 : 0;
    }
    if (command == "icon" && argc == 4) {
        bool ok = false;
        const int size = QByteArray(argv[2]).toInt(&ok);
        if (!ok || size < 16 || size > 1024)
            return usage();
        if (!drawIcon(size).save(QString::fromLocal8Bit(argv[3]), "PNG")) {
            std::fprintf(stderr, "klnimage-desktop-data: cannot write %s\n", argv[3]);
            return 2;
        }
        return 0;
    }
    return usage();
}
