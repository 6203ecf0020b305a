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

// An animated GIF of width x height whose frame k is filled with colour
// k + 1 of a four-colour palette of greys (0, 60, 120, 180), each frame shown
// for delay hundredths of a second. The pixels are coded with the clear code
// after every two, so that every code stays three bits wide: no
// compression, and nothing for the decoder to get wrong.
inline QByteArray animatedGif(int width, int height, int frames, int delay)
{
    QByteArray gif("GIF89a");
    const auto append16 = [&gif](quint16 value) {
        char bytes[2];
        qToLittleEndian(value, bytes);
        gif.append(bytes, 2);
    };
    append16(quint16(width));
    append16(quint16(height));
    gif.append(char(0x91)); // a global table of 4 colours
    gif.append('\0');
    gif.append('\0');
    for (int grey : {0, 60, 120, 180})
        gif.append(QByteArray(3, char(grey)));
    gif.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int frame = 0; frame < frames; ++frame) {
        gif.append("\x21\xf9\x04\x00", 4);
        append16(quint16(delay));
        gif.append("\x00\x00", 2);
        gif.append(char(0x2c));
        append16(0);
        append16(0);
        append16(quint16(width));
        append16(quint16(height));
        gif.append('\0');
        gif.append(char(2)); // minimum code size: clear is 4, end is 5

        QByteArray codes;
        quint32 bits = 0;
        int bitCount = 0;
        const auto put = [&](int code) {
            bits |= quint32(code) << bitCount;
            bitCount += 3;
            while (bitCount >= 8) {
                codes.append(char(bits & 0xff));
                bits >>= 8;
                bitCount -= 8;
            }
        };
        put(4);
        for (int pixel = 0; pixel < width * height; ++pixel) {
            put(frame + 1);
            if (pixel % 2 == 1)
                put(4);
        }
        put(5);
        if (bitCount > 0)
            codes.append(char(bits & 0xff));
        for (int start = 0; start < codes.size(); start += 255) {
            const QByteArray block = codes.mid(start, 255);
            gif.append(char(block.size()));
            gif.append(block);
        }
        gif.append('\0');
    }
    gif.append(char(0x3b));
    return gif;
}

// A grey picture of the given size, filled with value.
inline QImage greyPage(QSize size, int value)
{
    QImage page(size, QImage::Format_Grayscale8);
    page.fill(value);
    return page;
}

#endif // PICTUREFIXTURES_H
