// SPDX-License-Identifier: BSD-3-Clause
#ifndef PICTUREFIXTURES_H
#define PICTUREFIXTURES_H

#include <QByteArray>
#include <QImage>
#include <QStringList>
#include <QVector>
#include <QtEndian>

#include <algorithm>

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

/// One entry of a TIFF directory: a tag, its type (3 SHORT, 4 LONG, 16
/// LONG8) and its values; offsets marks values that count from the start of
/// the data, which tiffFile() places after the directory.
struct TiffEntry
{
    quint16 tag;
    quint16 type;
    QVector<quint64> values;
    bool offsets = false;
};

/// A TIFF (BigTIFF where big) whose one directory, entries sorted by tag,
/// comes right after the header, its longer value lists after it, and data
/// last: a file that can be cut within its pixels and keep its directory.
inline QByteArray tiffFile(QVector<TiffEntry> entries, const QByteArray &data, bool big = false)
{
    std::sort(entries.begin(), entries.end(),
              [](const TiffEntry &a, const TiffEntry &b) { return a.tag < b.tag; });
    QByteArray file;
    const auto append = [&file](quint64 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.append(char((value >> (8 * i)) & 0xff));
    };
    const int wordBytes = big ? 8 : 4;
    const int headerBytes = big ? 16 : 8;
    const int directoryBytes =
        (big ? 8 : 2) + entries.size() * (big ? 20 : 12) + wordBytes;
    const auto valueBytes = [](quint16 type) { return type == 3 ? 2 : type == 16 ? 8 : 4; };
    // Lists that do not fit in their entry, one after another.
    qint64 listsBytes = 0;
    for (const TiffEntry &entry : qAsConst(entries)) {
        const qint64 bytes = qint64(entry.values.size()) * valueBytes(entry.type);
        if (bytes > wordBytes)
            listsBytes += bytes;
    }
    const quint64 dataStart = quint64(headerBytes + directoryBytes + listsBytes);
    const auto valueOf = [dataStart](const TiffEntry &entry, int i) {
        return entry.values.at(i) + (entry.offsets ? dataStart : 0);
    };
    file += big ? QByteArray("II+\0\x08\0\0\0", 8) : QByteArray("II*\0", 4);
    append(quint64(headerBytes), wordBytes);
    append(quint64(entries.size()), big ? 8 : 2);
    quint64 listAt = quint64(headerBytes + directoryBytes);
    QByteArray lists;
    for (const TiffEntry &entry : qAsConst(entries)) {
        append(entry.tag, 2);
        append(entry.type, 2);
        append(quint64(entry.values.size()), wordBytes);
        const int size = valueBytes(entry.type);
        const qint64 bytes = qint64(entry.values.size()) * size;
        if (bytes > wordBytes) {
            append(listAt, wordBytes);
            for (int i = 0; i < entry.values.size(); ++i)
                for (int b = 0; b < size; ++b)
                    lists.append(char((valueOf(entry, i) >> (8 * b)) & 0xff));
            listAt += quint64(bytes);
        } else {
            const int start = file.size();
            for (int i = 0; i < entry.values.size(); ++i)
                append(valueOf(entry, i), size);
            file.append(QByteArray(wordBytes - (file.size() - start), '\0'));
        }
    }
    append(0, wordBytes);
    return file + lists + data;
}

/// A 40 x 8 int16 TIFF whose directory comes before its one strip (640
/// bytes, sample i being i * 100 - 9000): cut within the strip, it keeps its
/// directory.
inline QByteArray int16StripTiff()
{
    QByteArray strip;
    for (int i = 0; i < 40 * 8; ++i) {
        const auto value = qint16(i * 100 - 9000);
        strip.append(char(quint16(value) & 0xff)).append(char(quint16(value) >> 8));
    }
    return tiffFile({{256, 3, {40}},
                     {257, 3, {8}},
                     {258, 3, {16}},
                     {259, 3, {1}},
                     {262, 3, {1}},
                     {273, 4, {0}, true},
                     {277, 3, {1}},
                     {278, 3, {8}},
                     {279, 4, {640}},
                     {339, 3, {2}}},
                    strip);
}

/// A FITS file: its primary header, with the cards given after SIMPLE,
/// padded to its 2880-byte block, and data after it.
inline QByteArray fitsFile(const QStringList &cards, const QByteArray &data = QByteArray())
{
    QByteArray header;
    const auto card = [&header](const QString &text) {
        header += text.toLatin1().leftJustified(80, ' ', true);
    };
    card(QStringLiteral("SIMPLE  =                    T"));
    for (const QString &text : cards)
        card(text);
    card(QStringLiteral("END"));
    header += QByteArray(int((2880 - header.size() % 2880) % 2880), ' ');
    return header + data;
}

/// The FITS card "KEYWORD = value" with the value right-aligned at column 30.
inline QString fitsCard(const QString &keyword, qint64 value)
{
    return keyword.leftJustified(8) + QStringLiteral("= ")
        + QString::number(value).rightJustified(20);
}

#endif // PICTUREFIXTURES_H
