// SPDX-License-Identifier: BSD-3-Clause
#include "picturefiles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QImageWriter>
#include <QSaveFile>

#include <zlib.h>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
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
            // The text's keyword (and for iTXt its language and translated
            // keyword) comes first, then a compression method or flag.
            if (type == "tEXt" || type == "eXIf") {
                total += length;
            } else if (type == "zTXt" || type == "iCCP") {
                const int start = afterNul(readAt(device, data, qMin<qint64>(length, 81)), 1);
                if (start > 0)
                    total += inflatedSize(device, data + start, length - start, limit - total);
            } else if (type == "iTXt") {
                const QByteArray head = readAt(device, data, qMin<qint64>(length, 1024));
                const int flag = afterNul(head);
                const int language = flag < 0 ? -1 : head.indexOf('\0', flag + 2);
                const int translated = language < 0 ? -1 : head.indexOf('\0', language + 1);
                if (translated >= 0) {
                    const int start = translated + 1;
                    total += head.at(flag) != 0
                        ? inflatedSize(device, data + start, length - start, limit - total)
                        : length - start;
                }
            }
            offset = data + length + 4;
        }
    }
    device.seek(position);
    return total;
}

} // namespace PictureFiles
