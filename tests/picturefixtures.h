// SPDX-License-Identifier: BSD-3-Clause
#ifndef PICTUREFIXTURES_H
#define PICTUREFIXTURES_H

#include <QByteArray>
#include <QImage>
#include <QVector>
#include <QtEndian>

// A baseline TIFF file holding each of pages (8-bit grey pictures) as one
// uncompressed page, in order: Qt writes TIFFs of one page only.
inline QByteArray multiPageTiff(const QVector<QImage> &pages)
{
    QByteArray file("II");
    const auto append16 = [&file](quint16 value) {
        char bytes[2];
        qToLittleEndian(value, bytes);
        file.append(bytes, 2);
    };
    const auto append32 = [&file](quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        file.append(bytes, 4);
    };
    append16(42);
    int nextField = file.size();
    append32(0);
    for (const QImage &page : pages) {
        const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
        const quint32 dataOffset = quint32(file.size());
        for (int y = 0; y < grey.height(); ++y)
            file.append(reinterpret_cast<const char *>(grey.constScanLine(y)), grey.width());
        if (file.size() % 2)
            file.append('\0');
        qToLittleEndian(quint32(file.size()), file.data() + nextField);
        const struct
        {
            quint16 tag;
            quint16 type; // 3 SHORT, 4 LONG
            quint32 value;
        } entries[] = {{256, 4, quint32(grey.width())},
                       {257, 4, quint32(grey.height())},
                       {258, 3, 8},
                       {259, 3, 1},
                       {262, 3, 1},
                       {273, 4, dataOffset},
                       {277, 3, 1},
                       {278, 4, quint32(grey.height())},
                       {279, 4, quint32(grey.width() * grey.height())}};
        append16(quint16(sizeof(entries) / sizeof(entries[0])));
        for (const auto &entry : entries) {
            append16(entry.tag);
            append16(entry.type);
            append32(1);
            if (entry.type == 3) {
                append16(quint16(entry.value));
                append16(0);
            } else {
                append32(entry.value);
            }
        }
        nextField = file.size();
        append32(0);
    }
    return file;
}

// A grey picture of the given size, filled with value.
inline QImage greyPage(QSize size, int value)
{
    QImage page(size, QImage::Format_Grayscale8);
    page.fill(value);
    return page;
}

#endif // PICTUREFIXTURES_H
