// SPDX-License-Identifier: BSD-3-Clause
#include "picturefiles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QSet>

#include <zlib.h>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

namespace PictureFiles {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PictureFiles", text);
}

// The format QImageWriter picks for path: its suffix, in lower case.
QByteArray suffixFormat(const QString &path)
{
    return QFileInfo(path).suffix().toLower().toLatin1();
}

// Whether two existing paths name one file: the same file through links or
// other spellings of the path, or (on Unix) another hard link to it.
bool sameFile(const QFileInfo &a, const QFileInfo &b)
{
    if (!a.exists() || !b.exists())
        return false;
    if (a.canonicalFilePath() == b.canonicalFilePath())
        return true;
#ifdef Q_OS_UNIX
    struct stat first;
    struct stat second;
    const QByteArray pathA = QFile::encodeName(a.absoluteFilePath());
    const QByteArray pathB = QFile::encodeName(b.absoluteFilePath());
    return ::stat(pathA.constData(), &first) == 0 && ::stat(pathB.constData(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#else
    return false;
#endif
}

// Reads length bytes at offset; fewer where the device ends first.
QByteArray readAt(QIODevice &device, qint64 offset, qint64 length)
{
    if (offset < 0 || !device.seek(offset))
        return QByteArray();
    return device.read(length);
}

// Fields of a header that the caller has checked bytes holds, byte by byte:
// GCC's bounds check under Qt 6 takes wider reads through constData() that
// it inlines for reads of QByteArray's one-byte empty buffer, whatever size
// check precedes them.
quint32 unsignedAt(const QByteArray &bytes, int at, int length, bool bigEndian)
{
    quint32 value = 0;
    for (int i = 0; i < length; ++i) {
        const quint32 byte = quint8(bytes.at(at + i));
        value |= byte << (8 * (bigEndian ? length - 1 - i : i));
    }
    return value;
}

quint32 bigEndian32(const QByteArray &bytes, int at)
{
    return unsignedAt(bytes, at, 4, true);
}

quint32 littleEndian32(const QByteArray &bytes, int at)
{
    return unsignedAt(bytes, at, 4, false);
}

quint16 littleEndian16(const QByteArray &bytes, int at)
{
    return quint16(unsignedAt(bytes, at, 2, false));
}

int toSide(qint64 length)
{
    return int(qMin(length, qint64(std::numeric_limits<int>::max())));
}

const char pngSignature[] = "\x89PNG\r\n\x1a\n";

// The size in a PNG's IHDR chunk, at the start of bytes; invalid without one.
QSize pngSize(const QByteArray &bytes)
{
    if (bytes.size() < 24 || !bytes.startsWith(QByteArray(pngSignature, 8))
        || bytes.mid(12, 4) != "IHDR")
        return QSize();
    return QSize(toSide(bigEndian32(bytes, 16)), toSide(bigEndian32(bytes, 20)));
}

// The picture an ICO or CUR entry holds: a PNG, or a bitmap whose info
// header's height counts the colour and the mask bitmap together.
QSize iconEntrySize(const QByteArray &bytes)
{
    const QSize png = pngSize(bytes);
    if (png.isValid() || bytes.size() < 12)
        return png;
    // BITMAPCOREHEADER, or BITMAPINFOHEADER and its later extensions.
    const quint32 headerSize = littleEndian32(bytes, 0);
    if (headerSize == 12)
        return QSize(littleEndian16(bytes, 4), littleEndian16(bytes, 6) / 2);
    if (headerSize < 40)
        return QSize();
    const qint64 width = qint32(littleEndian32(bytes, 4));
    const qint64 height = qint32(littleEndian32(bytes, 8));
    return QSize(toSide(qAbs(width)), toSide(qAbs(height) / 2));
}

QList<QSize> iconSizes(QIODevice &device)
{
    QList<QSize> sizes;
    const QByteArray header = readAt(device, 0, 6);
    if (header.size() < 6 || littleEndian16(header, 0) != 0)
        return sizes;
    const int count = littleEndian16(header, 4);
    const QByteArray directory = readAt(device, 6, qint64(count) * 16);
    for (int entry = 0; entry < directory.size() / 16; ++entry) {
        const quint32 offset = littleEndian32(directory, entry * 16 + 12);
        const QSize size = iconEntrySize(readAt(device, offset, 24));
        if (size.isValid())
            sizes << size;
    }
    return sizes;
}

// ICNS elements: a four-byte type and a big-endian length that counts the
// eight bytes of both. The newer ones hold a PNG (or JPEG 2000, which no
// decoder here reads); the older ones have a fixed size of at most 128².
QList<QSize> icnsSizes(QIODevice &device)
{
    QList<QSize> sizes;
    const QByteArray header = readAt(device, 0, 8);
    if (header.size() < 8 || !header.startsWith("icns"))
        return sizes;
    const qint64 end = qMin(qint64(bigEndian32(header, 4)), device.size());
    for (qint64 offset = 8; offset + 8 <= end;) {
        const QByteArray element = readAt(device, offset, 8 + 24);
        if (element.size() < 8)
            break;
        const quint32 length = bigEndian32(element, 4);
        if (length < 8)
            break;
        const QSize size = pngSize(element.mid(8));
        if (size.isValid())
            sizes << size;
        offset += length;
    }
    return sizes;
}


// The length of the valid UTF-8 sequence at bytes[at], or 0 where none
// starts there (overlong forms, surrogates and values past U+10FFFF are
// invalid, as QString::fromUtf8() takes them).
int utf8SequenceLength(const QByteArray &bytes, int at)
{
    const auto byte = [&bytes](int i) { return i < bytes.size() ? quint8(bytes.at(i)) : 0; };
    const quint8 lead = byte(at);
    const auto continuation = [&](int i, quint8 low = 0x80, quint8 high = 0xbf) {
        const quint8 b = byte(at + i);
        return b >= low && b <= high;
    };
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        const quint8 low = lead == 0xe0 ? 0xa0 : 0x80;
        const quint8 high = lead == 0xed ? 0x9f : 0xbf;
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        const quint8 low = lead == 0xf0 ? 0x90 : 0x80;
        const quint8 high = lead == 0xf4 ? 0x8f : 0xbf;
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

constexpr ushort keptByteBase = 0xdc00;

bool isKeptByte(QChar c)
{
    return c.unicode() >= keptByteBase + 0x80 && c.unicode() <= keptByteBase + 0xff;
}

// Inflates length bytes of device at offset as a zlib stream, keeping
// nothing, and returns how many bytes come out, stopping once past limit.
// A broken stream counts what came out before it broke, as a decoder would.
qint64 inflatedSize(QIODevice &device, qint64 offset, qint64 length, qint64 limit)
{
    if (length <= 0 || !device.seek(offset))
        return 0;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return 0;
    constexpr qint64 piece = 64 * 1024;
    QByteArray output(int(piece), Qt::Uninitialized);
    qint64 produced = 0;
    qint64 left = length;
    int status = Z_OK;
    while (left > 0 && status == Z_OK && produced <= limit) {
        QByteArray input = device.read(qMin(left, piece));
        if (input.isEmpty())
            break;
        left -= input.size();
        stream.next_in = reinterpret_cast<Bytef *>(input.data());
        stream.avail_in = uInt(input.size());
        while (stream.avail_in > 0 && status == Z_OK && produced <= limit) {
            stream.next_out = reinterpret_cast<Bytef *>(output.data());
            stream.avail_out = uInt(output.size());
            status = inflate(&stream, Z_NO_FLUSH);
            produced += output.size() - qint64(stream.avail_out);
            if (status == Z_BUF_ERROR)
                status = Z_OK;
            if (stream.avail_out != 0 && stream.avail_in == 0)
                break;
        }
    }
    inflateEnd(&stream);
    return produced;
}

// Where the data after the first NUL of bytes starts, past skip more bytes;
// -1 without one.
int afterNul(const QByteArray &bytes, int skip = 0)
{
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? -1 : nul + 1 + skip;
}


// Products and sums of sizes a file declares, held at the largest quint64
// instead of wrapping, so that a huge claim stays huge.
quint64 saturatedProduct(quint64 a, quint64 b)
{
    if (a != 0 && b > std::numeric_limits<quint64>::max() / a)
        return std::numeric_limits<quint64>::max();
    return a * b;
}

quint64 saturatedSum(quint64 a, quint64 b)
{
    return b > std::numeric_limits<quint64>::max() - a ? std::numeric_limits<quint64>::max()
                                                       : a + b;
}

quint64 roundedUpQuotient(quint64 a, quint64 b)
{
    return b == 0 ? 0 : a / b + (a % b != 0 ? 1 : 0);
}

// Whether length bytes at offset lie within a file of size bytes.
bool liesWithin(quint64 offset, quint64 length, qint64 size)
{
    return offset <= quint64(size) && length <= quint64(size) - offset;
}

// A TIFF or BigTIFF read directory by directory, every offset and length it
// declares checked against the file's size before it is followed.
class TiffReader
{
public:
    explicit TiffReader(QIODevice &device)
        : m_device(device)
        , m_size(device.size())
    {
    }

    // Reads the header; false for what is no TIFF.
    bool start(quint64 *firstDirectory)
    {
        const QByteArray head = readAt(m_device, 0, 16);
        if (head.size() < 8)
            return false;
        if (head.startsWith("II"))
            m_bigEndian = false;
        else if (head.startsWith("MM"))
            m_bigEndian = true;
        else
            return false;
        const quint64 version = number(head, 2, 2);
        if (version == 42) {
            m_big = false;
            *firstDirectory = number(head, 4, 4);
            return true;
        }
        if (version != 43 || head.size() < 16 || number(head, 4, 2) != 8)
            return false;
        m_big = true;
        *firstDirectory = number(head, 8, 8);
        return true;
    }

    qint64 size() const { return m_size; }

    // One directory's entries, by tag; problem says why it cannot be read.
    struct Entry
    {
        quint16 type = 0;
        quint64 count = 0;
        QByteArray field;
    };
    struct Directory
    {
        QHash<quint16, Entry> entries;
        quint64 next = 0;
        QString problem;
    };

    Directory directory(quint64 offset) const
    {
        Directory read;
        const int countBytes = m_big ? 8 : 2;
        const int entryBytes = m_big ? 20 : 12;
        const int nextBytes = m_big ? 8 : 4;
        if (offset < 8 || !liesWithin(offset, quint64(countBytes), m_size)) {
            read.problem = tr("its TIFF directory at byte %1 lies past the end of the file "
                              "(%2 bytes)")
                               .arg(offset)
                               .arg(m_size);
            return read;
        }
        const quint64 count = number(readAt(m_device, qint64(offset), countBytes), 0, countBytes);
        // libtiff's own bound, which no real directory comes near.
        constexpr quint64 maxEntries = 4096;
        if (count > maxEntries) {
            read.problem = tr("its TIFF directory at byte %1 declares %2 entries, more than "
                              "libtiff reads (%3)")
                               .arg(offset)
                               .arg(count)
                               .arg(maxEntries);
            return read;
        }
        const quint64 bytes = saturatedProduct(count, quint64(entryBytes));
        if (!liesWithin(offset + quint64(countBytes), saturatedSum(bytes, quint64(nextBytes)),
                        m_size)) {
            read.problem = tr("its TIFF directory at byte %1 declares %2 entries, which run "
                              "past the end of the file (%3 bytes)")
                               .arg(offset)
                               .arg(count)
                               .arg(m_size);
            return read;
        }
        const QByteArray table =
            readAt(m_device, qint64(offset) + countBytes, qint64(bytes) + nextBytes);
        if (quint64(table.size()) != bytes + quint64(nextBytes)) {
            read.problem = tr("its TIFF directory at byte %1 cannot be read").arg(offset);
            return read;
        }
        for (quint64 i = 0; i < count; ++i) {
            const int at = int(i) * entryBytes;
            Entry entry;
            const auto tag = quint16(number(table, at, 2));
            entry.type = quint16(number(table, at + 2, 2));
            entry.count = number(table, at + 4, m_big ? 8 : 4);
            entry.field = table.mid(at + (m_big ? 12 : 8), m_big ? 8 : 4);
            // The first of a tag written twice counts, as libtiff takes it.
            if (!read.entries.contains(tag))
                read.entries.insert(tag, entry);
        }
        read.next = number(table, int(bytes), nextBytes);
        return read;
    }

    // The bytes of one value of the entry's type; 0 for types that hold no
    // whole numbers.
    static int valueBytes(quint16 type)
    {
        switch (type) {
        case 1: // BYTE
        case 6: // SBYTE
            return 1;
        case 3: // SHORT
        case 8: // SSHORT
            return 2;
        case 4: // LONG
        case 9: // SLONG
        case 13: // IFD
            return 4;
        case 16: // LONG8
        case 17: // SLONG8
        case 18: // IFD8
            return 8;
        default:
            return 0;
        }
    }

    // Where the entry's values lie: in the entry itself, or at an offset
    // that must lie within the file with all its values.
    bool valuesAt(const Entry &entry, quint64 *offset, bool *inField) const
    {
        const int size = valueBytes(entry.type);
        if (size == 0)
            return false;
        const quint64 bytes = saturatedProduct(entry.count, quint64(size));
        *inField = bytes <= quint64(entry.field.size());
        if (*inField)
            return true;
        *offset = number(entry.field, 0, entry.field.size());
        return liesWithin(*offset, bytes, m_size);
    }

    // Values first to first + count of the entry, which valuesAt() found.
    QVector<quint64> values(const Entry &entry, quint64 first, quint64 count) const
    {
        QVector<quint64> read;
        const int size = valueBytes(entry.type);
        quint64 offset = 0;
        bool inField = false;
        if (!valuesAt(entry, &offset, &inField) || first >= entry.count)
            return read;
        count = std::min(count, entry.count - first);
        const QByteArray bytes = inField
            ? entry.field.mid(int(first) * size, int(count) * size)
            : readAt(m_device, qint64(offset + first * quint64(size)), qint64(count) * size);
        read.reserve(bytes.size() / size);
        for (int at = 0; at + size <= bytes.size(); at += size)
            read << number(bytes, at, size);
        return read;
    }

    // The first value of tag, or fallback where the directory has none.
    quint64 scalar(const Directory &directory, quint16 tag, quint64 fallback) const
    {
        const auto found = directory.entries.constFind(tag);
        if (found == directory.entries.constEnd() || found->count == 0)
            return fallback;
        const QVector<quint64> first = values(*found, 0, 1);
        return first.isEmpty() ? fallback : first.first();
    }

private:
    quint64 number(const QByteArray &bytes, int at, int length) const
    {
        quint64 value = 0;
        for (int i = 0; i < length && at + i < bytes.size(); ++i) {
            const quint64 byte = quint8(bytes.at(at + i));
            value |= byte << (8 * (m_bigEndian ? length - 1 - i : i));
        }
        return value;
    }

    QIODevice &m_device;
    qint64 m_size;
    bool m_bigEndian = false;
    bool m_big = false;
};

// The tags of a TIFF directory the checks read.
enum TiffTag : quint16 {
    ImageWidth = 256,
    ImageLength = 257,
    BitsPerSample = 258,
    Compression = 259,
    Photometric = 262,
    StripOffsets = 273,
    SamplesPerPixel = 277,
    RowsPerStrip = 278,
    StripByteCounts = 279,
    PlanarConfiguration = 284,
    TileWidth = 322,
    TileLength = 323,
    TileOffsets = 324,
    TileByteCounts = 325,
    SubIfds = 330
};

// Why the tiles or strips of a directory cannot all be read: their tables
// must list every one and lie within the file, and so must each one's data.
// Uncompressed data is checked at the size it decodes to, which libtiff
// reads whatever byte count the file gives.
QString tilesProblem(const TiffReader &tiff, const TiffReader::Directory &directory,
                     const TiffPage &page)
{
    const quint64 width = quint64(page.size.width());
    const quint64 height = quint64(page.size.height());
    const quint64 planes = page.separatePlanes ? quint64(page.samplesPerPixel) : 1;
    const quint64 bits = tiff.scalar(directory, BitsPerSample, 1);
    const quint64 compression = tiff.scalar(directory, Compression, 1);
    const bool uncompressed = compression == 1;
    // Old-style JPEG finds its data through tags of its own.
    constexpr quint64 oldJpeg = 6;
    if (compression == oldJpeg)
        return QString();
    const quint64 pixelBits =
        saturatedProduct(bits, page.separatePlanes ? 1 : quint64(page.samplesPerPixel));
    quint64 pieceWidth = width;
    quint64 pieceHeight = quint64(page.rowsPerStrip);
    quint64 across = 1;
    quint64 down = 0;
    if (page.tiled) {
        pieceWidth = tiff.scalar(directory, TileWidth, 0);
        pieceHeight = tiff.scalar(directory, TileLength, 0);
        if (pieceWidth == 0 || pieceHeight == 0)
            return tr("its tiles are %1 × %2 pixels").arg(pieceWidth).arg(pieceHeight);
        across = roundedUpQuotient(width, pieceWidth);
    }
    down = roundedUpQuotient(height, pieceHeight);
    const QString kind = page.tiled ? tr("tiles") : tr("strips");
    const quint64 expected = saturatedProduct(saturatedProduct(across, down), planes);
    const auto offsets = directory.entries.constFind(page.tiled ? TileOffsets : StripOffsets);
    if (offsets == directory.entries.constEnd())
        return QString();
    // Each entry of the table takes two bytes at least.
    if (saturatedProduct(expected, 2) > quint64(tiff.size()))
        return tr("it claims %1 × %2 pixels in %3 %4, more than a file of %5 bytes can list")
            .arg(width)
            .arg(height)
            .arg(expected)
            .arg(kind)
            .arg(tiff.size());
    if (offsets->count < expected)
        return tr("its directory lists %1 of its %2 %3")
            .arg(offsets->count)
            .arg(expected)
            .arg(kind);
    quint64 at = 0;
    bool inField = false;
    if (!tiff.valuesAt(*offsets, &at, &inField))
        return tr("its table of %1 runs past the end of the file").arg(kind);
    const auto counts = directory.entries.constFind(page.tiled ? TileByteCounts : StripByteCounts);
    const bool haveCounts = counts != directory.entries.constEnd();
    if (haveCounts && (counts->count < expected || !tiff.valuesAt(*counts, &at, &inField)))
        return tr("its table of the %1's lengths is short or runs past the end of the file")
            .arg(kind);
    const quint64 rowBytes = roundedUpQuotient(saturatedProduct(pieceWidth, pixelBits), 8);
    constexpr quint64 chunk = 65536;
    for (quint64 first = 0; first < expected; first += chunk) {
        const quint64 length = std::min(chunk, expected - first);
        const QVector<quint64> starts = tiff.values(*offsets, first, length);
        const QVector<quint64> lengths =
            haveCounts ? tiff.values(*counts, first, length) : QVector<quint64>();
        for (int i = 0; i < starts.size(); ++i) {
            const quint64 index = first + quint64(i);
            // A strip at the bottom holds only the rows left.
            quint64 rows = pieceHeight;
            if (!page.tiled) {
                const quint64 row = (index % down) * pieceHeight;
                rows = std::min(pieceHeight, height - std::min(height, row));
            }
            const quint64 stored = i < lengths.size() ? lengths.at(i) : 0;
            quint64 needed = stored;
            if (uncompressed)
                needed = saturatedProduct(rowBytes, rows);
            else if (haveCounts && stored == 0)
                return tr("its %1 %2 holds no data").arg(page.tiled ? tr("tile") : tr("strip"))
                    .arg(index + 1);
            if (!haveCounts && !uncompressed)
                continue;
            if (!liesWithin(starts.at(i), needed, tiff.size()))
                return tr("its %1 %2 lies past the end of the file (bytes %3 to %4 of %5)")
                    .arg(page.tiled ? tr("tile") : tr("strip"))
                    .arg(index + 1)
                    .arg(starts.at(i))
                    .arg(saturatedSum(starts.at(i), needed))
                    .arg(tiff.size());
        }
    }
    return QString();
}

// One directory as a page: its size and layout, and why it cannot be read;
// with its reduced levels, which libvips reads one deep, where levels.
TiffPage tiffPage(const TiffReader &tiff, const TiffReader::Directory &directory,
                  bool levels = true)
{
    TiffPage page;
    page.problem = directory.problem;
    if (!page.problem.isEmpty())
        return page;
    const quint64 width = tiff.scalar(directory, ImageWidth, 0);
    const quint64 height = tiff.scalar(directory, ImageLength, 0);
    page.size = QSize(toSide(qint64(std::min<quint64>(width, quint64(INT_MAX)))),
                      toSide(qint64(std::min<quint64>(height, quint64(INT_MAX)))));
    page.samplesPerPixel =
        int(std::min<quint64>(tiff.scalar(directory, SamplesPerPixel, 1), 65535));
    const quint64 photometric = tiff.scalar(directory, Photometric, quint64(-1));
    page.photometric = photometric > 65535 ? -1 : int(photometric);
    page.separatePlanes = tiff.scalar(directory, PlanarConfiguration, 1) == 2
        && page.samplesPerPixel > 1;
    page.tiled = directory.entries.contains(TileWidth);
    const quint64 rows = tiff.scalar(directory, RowsPerStrip, height);
    page.rowsPerStrip = qint64(std::min(rows == 0 ? height : rows, height));
    const auto subIfds = directory.entries.constFind(SubIfds);
    if (subIfds != directory.entries.constEnd())
        page.subImageCount = int(std::min<quint64>(subIfds->count, 65535));
    // Sizes libtiff itself refuses are left for it to say so.
    if (width == 0 || height == 0 || width > quint64(INT_MAX) || height > quint64(INT_MAX))
        return page;
    page.problem = tilesProblem(tiff, directory, page);
    if (!page.problem.isEmpty() || page.subImageCount == 0 || !levels)
        return page;
    quint64 at = 0;
    bool inField = false;
    if (!tiff.valuesAt(*subIfds, &at, &inField)) {
        page.problem = tr("its table of reduced levels runs past the end of the file");
        return page;
    }
    const QVector<quint64> offsets = tiff.values(*subIfds, 0, quint64(page.subImageCount));
    for (int i = 0; i < offsets.size(); ++i) {
        const TiffPage level = tiffPage(tiff, tiff.directory(offsets.at(i)), false);
        if (!level.problem.isEmpty()) {
            page.problem = tr("its reduced level %1: %2").arg(i + 1).arg(level.problem);
            return page;
        }
    }
    return page;
}

// A FITS header's cards, 80 characters each, in blocks of 2880 bytes.
constexpr qint64 fitsCard = 80;
constexpr qint64 fitsBlock = 2880;
// The most axes libvips's FITS reader takes; cfitsio itself crashes on
// headers with a hundred and more.
constexpr qint64 fitsMaxAxes = 10;

// Why the header at offset, and the data it declares, cannot be handed to
// cfitsio; *next receives where the next header starts.
QString fitsHeaderProblem(QIODevice &device, qint64 offset, qint64 *next)
{
    const qint64 size = device.size();
    qint64 bitpix = 0;
    qint64 axisCount = -1;
    QVector<qint64> axes;
    qint64 pcount = 0;
    qint64 gcount = 1;
    bool groups = false;
    bool ended = false;
    qint64 at = offset;
    QSet<QByteArray> seen;
    while (!ended) {
        const QByteArray block = readAt(device, at, fitsBlock);
        if (block.size() < fitsBlock)
            return tr("its FITS header at byte %1 has no END card before the end of the file")
                .arg(offset);
        at += fitsBlock;
        for (int card = 0; card + fitsCard <= block.size() && !ended; card += int(fitsCard)) {
            const QByteArray keyword = block.mid(card, 8).trimmed();
            if (keyword == "END") {
                ended = true;
                break;
            }
            if (block.mid(card + 8, 2) != "= ")
                continue;
            QByteArray text = block.mid(card + 10, 70);
            const int comment = text.indexOf('/');
            if (comment >= 0)
                text.truncate(comment);
            text = text.trimmed();
            const bool axisCard = keyword == "NAXIS" || keyword == "ZNAXIS";
            const bool sizeCard = (keyword.startsWith("NAXIS") || keyword.startsWith("ZNAXIS"))
                && !axisCard;
            const bool counted = keyword == "BITPIX" || keyword == "PCOUNT" || keyword == "GCOUNT";
            if (!axisCard && !sizeCard && !counted) {
                if (keyword == "GROUPS")
                    groups = text == "T";
                continue;
            }
            bool whole = false;
            const qint64 value = text.toLongLong(&whole);
            if (sizeCard) {
                bool numbered = false;
                const int axis = keyword.mid(keyword.startsWith('Z') ? 6 : 5).toInt(&numbered);
                // Other keywords that start alike (NAXISA) are no axes.
                if (!numbered || axis < 1)
                    continue;
                if (!whole || value < 0)
                    return tr("its %1 card holds no whole number of pixels (%2)")
                        .arg(QString::fromLatin1(keyword), QString::fromLatin1(text));
                if (value > INT_MAX)
                    return tr("its axis %1 is %2 pixels long, longer than libvips reads "
                              "(%3)")
                        .arg(axis)
                        .arg(value)
                        .arg(INT_MAX);
                if (keyword.startsWith("NAXIS") && !seen.contains(keyword)) {
                    if (axes.size() < axis)
                        axes.resize(axis);
                    axes[axis - 1] = value;
                }
            } else if (axisCard) {
                if (!whole || value < 0 || value > 999)
                    return tr("its %1 card holds %2, where FITS allows 0 to 999 axes")
                        .arg(QString::fromLatin1(keyword), QString::fromLatin1(text));
                if (value > fitsMaxAxes)
                    return tr("it declares %1 axes; the viewer reads FITS pictures of at most "
                              "%2")
                        .arg(value)
                        .arg(fitsMaxAxes);
                if (keyword == "NAXIS" && axisCount < 0)
                    axisCount = value;
            } else if (!seen.contains(keyword)) {
                if (!whole)
                    return tr("its %1 card holds no whole number (%2)")
                        .arg(QString::fromLatin1(keyword), QString::fromLatin1(text));
                if (keyword == "BITPIX")
                    bitpix = value;
                else if (keyword == "PCOUNT")
                    pcount = value;
                else
                    gcount = value;
            }
            seen.insert(keyword);
        }
    }
    static const qint64 sampleBits[] = {8, 16, 32, 64, -32, -64};
    if (std::find(std::begin(sampleBits), std::end(sampleBits), bitpix) == std::end(sampleBits))
        return tr("its BITPIX card holds %1, which is no FITS sample size").arg(bitpix);
    if (axisCount < 0)
        return tr("its FITS header at byte %1 has no NAXIS card").arg(offset);
    if (pcount < 0 || gcount < 0)
        return tr("its PCOUNT or GCOUNT card is negative");
    quint64 samples = 0;
    if (axisCount > 0) {
        samples = 1;
        for (qint64 axis = 0; axis < axisCount; ++axis) {
            if (axis >= axes.size())
                return tr("its header gives no length for axis %1 of %2")
                    .arg(axis + 1)
                    .arg(axisCount);
            // Random groups: the first axis is 0 and stands for none.
            if (axis == 0 && groups && axes.at(0) == 0)
                continue;
            samples = saturatedProduct(samples, quint64(axes.at(axis)));
        }
    }
    const quint64 dataBytes =
        saturatedProduct(saturatedProduct(saturatedSum(samples, quint64(pcount)), quint64(gcount)),
                         quint64(qAbs(bitpix) / 8));
    if (!liesWithin(quint64(at), dataBytes, size))
        return tr("its header at byte %1 declares %2 bytes of data, which run past the end of "
                  "the file (%3 bytes)")
            .arg(offset)
            .arg(dataBytes)
            .arg(size);
    *next = at + qint64(roundedUpQuotient(dataBytes, fitsBlock) * fitsBlock);
    return QString();
}

} // namespace

QString decodeName(const QByteArray &name)
{
    const QString plain = QFile::decodeName(name);
    if (QFile::encodeName(plain) == name)
        return plain;
    // File names on the systems where decoding loses bytes are UTF-8.
    QString kept;
    int start = 0;
    int at = 0;
    while (at < name.size()) {
        const int length = utf8SequenceLength(name, at);
        if (length > 0 && quint8(name.at(at)) != 0) {
            at += length;
            continue;
        }
        kept += QString::fromUtf8(name.constData() + start, at - start);
        kept += QChar(ushort(keptByteBase + quint8(name.at(at))));
        start = ++at;
    }
    kept += QString::fromUtf8(name.constData() + start, at - start);
    return kept;
}

QByteArray encodeName(const QString &name)
{
    QByteArray bytes;
    int start = 0;
    for (int at = 0; at < name.size(); ++at) {
        if (!isKeptByte(name.at(at)))
            continue;
        // A kept byte stands alone: a high surrogate before it would make
        // the two one character.
        if (at > 0 && name.at(at - 1).isHighSurrogate())
            continue;
        bytes += QFile::encodeName(name.mid(start, at - start));
        bytes += char(name.at(at).unicode() - keptByteBase);
        start = at + 1;
    }
    return bytes + QFile::encodeName(name.mid(start));
}

bool isRegularFile(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat status;
    return ::stat(encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
#else
    return QFileInfo(path).isFile();
#endif
}

int openRegularFile(const QString &path, QString *problem)
{
    const auto fail = [problem](const QString &reason) {
        if (problem)
            *problem = reason;
        return -1;
    };
#ifdef Q_OS_UNIX
    const QByteArray name = encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer; for a regular file it changes nothing and is cleared below.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return fail(tr("File not found"));
        return fail(QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const bool folder = S_ISDIR(status.st_mode);
        ::close(fd);
        return fail(folder ? tr("it is a folder") : tr("it is not a regular file"));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
#else
    const QString kind = regularFileProblem(path);
    if (!kind.isEmpty())
        return fail(kind);
    if (!QFileInfo::exists(path))
        return fail(tr("File not found"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    return ::_dup(file.handle());
#endif
}

QStringList pictureSuffixes()
{
    // The suffixes of the libvips loaders the viewer reads with, whose
    // files Qt's readers mostly do not know: TIFF, FITS, OpenSlide's
    // whole-slide formats, JPEG 2000, HEIF and AVIF, JPEG XL, OpenEXR and
    // the portable any-maps (PFM among them). Which reader opens a file is
    // decided from its contents, not from these.
    static const char *const vipsSuffixes[] = {
        "tif", "tiff", "btf", "fits", "fit", "fts", "svs", "ndpi", "vms", "vmu", "scn",
        "mrxs", "svslide", "bif", "jp2", "j2k", "jpx", "jpf", "j2c", "jpc", "jpt", "heic",
        "heif", "hif", "avif", "jxl", "exr", "png", "jpg", "jpeg", "jpe", "ppm", "pgm",
        "pbm", "pnm", "pfm"};
    QStringList suffixes;
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const QByteArray &format : formats)
        suffixes << QString::fromLatin1(format).toLower();
    for (const char *suffix : vipsSuffixes)
        suffixes << QString::fromLatin1(suffix);
    suffixes.removeDuplicates();
    return suffixes;
}

QStringList regularFilesIn(const QString &folder)
{
    QStringList names;
#ifdef Q_OS_UNIX
    DIR *listing = ::opendir(encodeName(folder).constData());
    if (!listing)
        return names;
    const int folderFd = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        struct stat status;
        // Links are followed, as QDir::Files does.
        if (::fstatat(folderFd, entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)
            || ::faccessat(folderFd, entry->d_name, R_OK, 0) != 0)
            continue;
        names << decodeName(QByteArray(entry->d_name));
    }
    ::closedir(listing);
#else
    names = QDir(folder).entryList(QDir::Files | QDir::Readable, QDir::NoSort);
#endif
    return names;
}

QString regularFileProblem(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return tr("it is a folder");
    if (info.exists() && !info.isFile())
        return tr("it is not a regular file");
    return QString();
}

QString outputNameProblem(const QString &path, const QStringList &inputs)
{
    const QByteArray format = suffixFormat(path);
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format)) {
        QStringList suffixes;
        const QList<QByteArray> formats = QImageWriter::supportedImageFormats();
        for (const QByteArray &writable : formats)
            suffixes << QString::fromLatin1(writable);
        return tr("“%1” names no format a picture can be written in; its suffix picks one of: %2")
            .arg(QDir::toNativeSeparators(path), suffixes.join(QStringLiteral(", ")));
    }
    const QFileInfo output(path);
    for (const QString &input : inputs) {
        if (sameFile(output, QFileInfo(input)))
            return tr("“%1” is the picture “%2” itself; it would be overwritten")
                .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(input));
    }
    return QString();
}

bool writePicture(const QString &path, const QImage &picture, QString *error)
{
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = tr("cannot write “%1”: %2.").arg(QDir::toNativeSeparators(path), reason);
        return false;
    };
    const QString problem = regularFileProblem(path);
    if (!problem.isEmpty())
        return fail(problem);
    const QByteArray format = suffixFormat(path);
    if (!QImageWriter::supportedImageFormats().contains(format))
        return fail(tr("its suffix names no format a picture can be written in"));

    // Encoded in memory first, so that the encoder's errors and the file's
    // are told apart and each is reported with its own reason.
    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (!writer.write(picture))
            return fail(writer.errorString());
    }
    // Returning without commit() removes the temporary file.
    QSaveFile file(path);
    // Unbuffered: data that fits Qt's 16 KiB write buffer would be reported
    // written whole, and the short write when commit() flushes it goes
    // unnoticed, so that the truncated file takes the name (Qt 6's PNG of a
    // default screenshot, 14 KB, is that small).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    // A short write leaves the file's error unset, and commit() would then
    // rename the truncated file into place: the write is checked first, and
    // its reason is the failed write's (a full disk, the file size limit).
    errno = 0;
    const qint64 written = file.write(encoded);
    if (written != encoded.size()) {
        const int writeError = errno;
        file.cancelWriting();
        return fail(writeError != 0 ? QString::fromLocal8Bit(std::strerror(writeError))
                                    : file.errorString());
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

QList<QSize> embeddedPictureSizes(QIODevice &device, const QByteArray &format)
{
    if (device.isSequential())
        return QList<QSize>();
    // A reader may have read part of the device already; it finds it where
    // it left it.
    const qint64 position = device.pos();
    QList<QSize> sizes;
    if (format == "ico" || format == "cur")
        sizes = iconSizes(device);
    else if (format == "icns")
        sizes = icnsSizes(device);
    device.seek(position);
    return sizes;
}

qint64 pngMetadataBytes(QIODevice &device, qint64 limit)
{
    if (device.isSequential())
        return 0;
    const qint64 position = device.pos();
    qint64 total = 0;
    if (readAt(device, 0, 8) == QByteArray(pngSignature, 8)) {
        // Chunks: a big-endian length, a four-byte type, the data and a CRC.
        for (qint64 offset = 8; total <= limit;) {
            const QByteArray header = readAt(device, offset, 8);
            if (header.size() < 8)
                break;
            const qint64 length = bigEndian32(header, 0);
            const QByteArray type = header.mid(4, 4);
            const qint64 data = offset + 8;
            if (length > 0x7fffffff || type == "IEND")
                break;
            // A decoder allocates the length a chunk declares before it
            // reads it, whatever the file holds, and then what it inflates
            // to. The text's keyword (and for iTXt its language and
            // translated keyword) comes first, then a compression method or
            // flag.
            if (type == "tEXt" || type == "eXIf") {
                total += length;
            } else if (type == "zTXt" || type == "iCCP") {
                total += length;
                const int start = afterNul(readAt(device, data, qMin<qint64>(length, 81)), 1);
                if (start > 0 && total <= limit)
                    total += inflatedSize(device, data + start, length - start, limit - total);
            } else if (type == "iTXt") {
                total += length;
                const QByteArray head = readAt(device, data, qMin<qint64>(length, 1024));
                const int flag = afterNul(head);
                const int language = flag < 0 ? -1 : head.indexOf('\0', flag + 2);
                const int translated = language < 0 ? -1 : head.indexOf('\0', language + 1);
                if (translated >= 0 && head.at(flag) != 0 && total <= limit) {
                    const int start = translated + 1;
                    total += inflatedSize(device, data + start, length - start, limit - total);
                }
            }
            offset = data + length + 4;
        }
    }
    device.seek(position);
    return total;
}

TiffLayout tiffLayout(QIODevice &device)
{
    TiffLayout layout;
    if (device.isSequential())
        return layout;
    const qint64 position = device.pos();
    TiffReader tiff(device);
    quint64 offset = 0;
    layout.isTiff = tiff.start(&offset);
    // The main chain, each directory once: a chain that loops ends where it
    // comes back, and one that leads past the end of the file ends there.
    QSet<quint64> visited;
    while (layout.isTiff && offset != 0 && !visited.contains(offset)) {
        visited.insert(offset);
        const TiffReader::Directory directory = tiff.directory(offset);
        if (!directory.problem.isEmpty()) {
            if (layout.pages.isEmpty())
                layout.problem = directory.problem;
            break;
        }
        layout.pages << tiffPage(tiff, directory);
        offset = directory.next;
    }
    if (layout.isTiff && layout.pages.isEmpty() && layout.problem.isEmpty())
        layout.problem = tr("it holds no picture directory");
    device.seek(position);
    return layout;
}

QString fitsProblem(QIODevice &device, bool *isFits)
{
    if (isFits)
        *isFits = false;
    if (device.isSequential())
        return QString();
    const qint64 position = device.pos();
    const QByteArray head = readAt(device, 0, fitsCard);
    QString problem;
    if (head.startsWith("\x1f\x8b")) {
        // cfitsio inflates a gzip file whole into memory to look for a FITS
        // header in it; one that holds FITS is not read.
        z_stream stream{};
        QByteArray input = head + readAt(device, fitsCard, 4096);
        char inflated[6];
        if (inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK) {
            stream.next_in = reinterpret_cast<Bytef *>(input.data());
            stream.avail_in = uInt(input.size());
            stream.next_out = reinterpret_cast<Bytef *>(inflated);
            stream.avail_out = sizeof inflated;
            inflate(&stream, Z_SYNC_FLUSH);
            const bool fits = stream.avail_out == 0 && std::memcmp(inflated, "SIMPLE", 6) == 0;
            inflateEnd(&stream);
            if (fits) {
                if (isFits)
                    *isFits = true;
                problem = tr("it is a gzip-compressed FITS file, which the viewer does not "
                             "read; decompress it first");
            }
        }
    } else if (head.startsWith("SIMPLE")) {
        if (isFits)
            *isFits = true;
        // The primary header, then every extension's.
        for (qint64 offset = 0; problem.isEmpty() && offset < device.size();) {
            qint64 next = 0;
            problem = fitsHeaderProblem(device, offset, &next);
            if (!problem.isEmpty() || readAt(device, next, 8) != "XTENSION")
                break;
            offset = next;
        }
    }
    device.seek(position);
    return problem;
}

} // namespace PictureFiles
