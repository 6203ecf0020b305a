// SPDX-License-Identifier: BSD-3-Clause
// Prints one line per scene: its name and the SHA-1 of the frame the widget
// built for it, as the paint signals see it. The same program built against
// Qt 5 and against Qt 6 must print the same lines; the test
// frames_match_other_qt compares the two.
//
// Scenes: picture formats (opaque, translucent, premultiplied, indexed,
// grayscale, 16- and 24-bit, mono) x zoom ratios x grid x overlay x origins.

#include "klnimage.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cstdio>

namespace {

// Deterministic pixels with every alpha level, so that composition shows,
// written as raw bytes of the format: a picture converted from another
// format would differ already, as Qt 6 converts to grayscale in linear light.
QImage testPicture(const QSize &size, QImage::Format format, quint32 seed)
{
    quint32 state = seed;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    QImage picture(size, format);
    for (int y = 0; y < size.height(); ++y) {
        uchar *row = picture.scanLine(y);
        for (qsizetype i = 0; i < picture.bytesPerLine(); ++i)
            row[i] = uchar(next() >> 24);
        if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied) {
            auto *pixels = reinterpret_cast<QRgb *>(row);
            for (int x = 0; x < size.width(); ++x) {
                const int alpha = format == QImage::Format_RGB32 ? 255 : qAlpha(pixels[x]);
                pixels[x] = qRgba(qRed(pixels[x]) * alpha / 255, qGreen(pixels[x]) * alpha / 255,
                                  qBlue(pixels[x]) * alpha / 255, alpha);
                if (format == QImage::Format_RGB32)
                    pixels[x] |= 0xff000000u;
            }
        }
    }
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono) {
        QVector<QRgb> table(format == QImage::Format_Mono ? 2 : 256);
        for (QRgb &colour : table)
            colour = next();
        picture.setColorTable(table);
    }
    return picture;
}

QByteArray frameDigest(KLNImage &widget)
{
    QByteArray digest = "no frame";
    const QMetaObject::Connection connection = QObject::connect(
        &widget, &KLImage::directlyPainted, [&digest](QPainter &painter, int, int, int, int) {
            const QImage frame = static_cast<QPixmap *>(painter.device())
                                     ->toImage()
                                     .convertToFormat(QImage::Format_ARGB32);
            QCryptographicHash hash(QCryptographicHash::Sha1);
            for (int y = 0; y < frame.height(); ++y)
                hash.addData(QByteArray::fromRawData(
                    reinterpret_cast<const char *>(frame.constScanLine(y)), frame.width() * 4));
            digest = hash.result().toHex();
        });
    widget.grab();
    QObject::disconnect(connection);
    return digest;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    const struct
    {
        const char *name;
        QImage::Format format;
    } formats[] = {
        {"rgb32", QImage::Format_RGB32},
        {"argb32", QImage::Format_ARGB32},
        {"premultiplied", QImage::Format_ARGB32_Premultiplied},
        {"indexed8", QImage::Format_Indexed8},
        {"grayscale8", QImage::Format_Grayscale8},
        {"rgb16", QImage::Format_RGB16},
        {"rgb888", QImage::Format_RGB888},
        {"mono", QImage::Format_Mono},
    };
    const QPoint zooms[] = {{1, 1}, {3, 2}, {5, 1}, {8, 1}, {1, 3}, {2, 3}};
    const QPoint origins[] = {{0, 0}, {-7, 5}, {13, 9}};

    for (const auto &format : formats) {
        const QImage picture = testPicture(QSize(61, 47), format.format, 7);
        const QImage overlay = testPicture(QSize(17, 13), QImage::Format_ARGB32, 11);
        for (const QPoint zoom : zooms) {
            for (int grid = 0; grid < 3; ++grid) {
                for (int overlayMode = 0; overlayMode < 3; ++overlayMode) {
                    for (const QPoint origin : origins) {
                        KLNImage widget;
                        widget.resize(97, 83);
                        *widget.image = picture;
                        widget.setZoomIn(zoom.x());
                        widget.setZoomOut(zoom.y());
                        widget.originX = origin.x();
                        widget.originY = origin.y();
                        widget.setGrid(grid > 0);
                        widget.setGridGapX(grid == 2 ? 2.5 : 1.0);
                        widget.setGridGapY(grid == 2 ? 3.0 : 1.0);
                        widget.setGridMark(grid == 2 ? 3 : 0);
                        widget.setGridColor(QColor(10, 200, 30, grid == 2 ? 120 : 255));
                        widget.setGridMarkColor(QColor(250, 0, 90, 200));
                        if (overlayMode > 0) {
                            widget.overlayImage = new QImage(overlay);
                            widget.overlayRect = QRect(20, 15, 0, 0);
                            widget.overlayEnabled = true;
                            widget.overlayVisible = true;
                            widget.setCenterBase(overlayMode == 2);
                        }
                        std::printf("%s zoom %d:%d grid %d overlay %d origin %d,%d %s\n",
                                    format.name, zoom.x(), zoom.y(), grid, overlayMode,
                                    origin.x(), origin.y(), frameDigest(widget).constData());
                    }
                }
            }
        }
    }
    return 0;
}
