// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagesource.h"

#include "klnimagedisplaymap_p.h"
#include "klnimagegeometry_p.h"
#include "klnimagesource_p.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace KLNImageSourceAccess {

quint64 ReadGate::formatVersion() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version;
}

bool ReadGate::enter(quint64 version)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait(lock, [this] { return m_changes == 0; });
    if (m_closed || version != m_version)
        return false;
    ++m_readers;
    return true;
}

void ReadGate::leave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_readers == 0)
        m_condition.notify_all();
}

void ReadGate::beginChange()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_changes;
    m_condition.wait(lock, [this] { return m_readers == 0; });
}

void ReadGate::endChange(bool formatChanged)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (formatChanged)
        ++m_version;
    if (--m_changes == 0)
        m_condition.notify_all();
}

void ReadGate::close()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closed = true;
    m_condition.wait(lock, [this] { return m_readers == 0; });
}

} // namespace KLNImageSourceAccess

class KLNImageSourcePrivate
{
public:
    // Shuts the source's gate, where it has one, for the scope of a change
    // made by its own thread.
    class Change
    {
    public:
        explicit Change(const KLNImageSource &source) : m_gate(source.d->gate.get())
        {
            if (m_gate)
                m_gate->beginChange();
        }
        ~Change()
        {
            if (m_gate)
                m_gate->endChange(m_formatChanged);
        }
        void formatChanged() { m_formatChanged = true; }

    private:
        KLNImageSourceAccess::ReadGate *const m_gate;
        bool m_formatChanged = false;
        Q_DISABLE_COPY(Change)
    };

    // Sets the format without a signal; returns whether the size changed.
    static bool assign(KLNImageSource &source, const QSize &toSize,
                       KLNImageSource::SampleType toType, int toChannels)
    {
        KLNImageSourcePrivate &d = *source.d;
        toChannels = toChannels >= 1 && toChannels <= KLNImageSource::maxChannels ? toChannels : 1;
        if (d.size == toSize && d.type == toType && d.channels == toChannels)
            return false;
        Change change(source);
        change.formatChanged();
        const bool resized = d.size != toSize;
        d.type = toType;
        d.channels = toChannels;
        d.size = toSize;
        return resized;
    }

    static std::shared_ptr<KLNImageSourceAccess::ReadGate> gateOf(const KLNImageSource &source)
    {
        std::shared_ptr<KLNImageSourceAccess::ReadGate> &gate = source.d->gate;
        if (!gate)
            gate = std::make_shared<KLNImageSourceAccess::ReadGate>();
        return gate;
    }

    static void markForwarding(KLNImageSource &source) { source.d->forwarding = true; }
    static bool forwards(const KLNImageSource &source) { return source.d->forwarding; }

    static void closeGate(const KLNImageSource &source)
    {
        if (source.d->gate)
            source.d->gate->close();
    }

    QSize size{0, 0};
    KLNImageSource::SampleType type = KLNImageSource::UInt8;
    int channels = 1;
    // Made by the first reader off the source's thread; see ReadGate.
    mutable std::shared_ptr<KLNImageSourceAccess::ReadGate> gate;
    bool forwarding = false;
    KLNImagePixelSize pixelSize;
};

std::shared_ptr<KLNImageSourceAccess::ReadGate>
KLNImageSourceAccess::readGate(const KLNImageSource &source)
{
    return KLNImageSourcePrivate::gateOf(source);
}

void KLNImageSourceAccess::markForwarding(KLNImageSource &source)
{
    KLNImageSourcePrivate::markForwarding(source);
}

bool KLNImageSourceAccess::readsOffItsThread(const KLNImageSource &source)
{
    return source.supportsConcurrentReads() && !KLNImageSourcePrivate::forwards(source);
}

KLNImageSource::KLNImageSource(QObject *parent)
    : QObject(parent)
    , d(new KLNImageSourcePrivate)
{
}

KLNImageSource::~KLNImageSource()
{
    KLNImageSourcePrivate::closeGate(*this);
}

KLNImagePixelSize KLNImageSource::pixelSize() const
{
    return d->pixelSize;
}

void KLNImageSource::setPixelSize(const KLNImagePixelSize &size)
{
    if (d->pixelSize == size)
        return;
    d->pixelSize = size;
    Q_EMIT pixelSizeChanged(size);
}

QSize KLNImageSource::size() const
{
    return d->size;
}

KLNImageSource::SampleType KLNImageSource::sampleType() const
{
    return d->type;
}

int KLNImageSource::channelCount() const
{
    return d->channels;
}

// Bytes in one sample of one channel. The trailing return is reached only by a value outside the
// enumerators, so code taking a type from outside tests it with isSampleType first.
int KLNImageSource::sampleSize(SampleType type)
{
    switch (type) {
    case UInt8:
    case Int8:
        return 1;
    case UInt16:
    case Int16:
        return 2;
    case UInt32:
    case Int32:
    case Float32:
        return 4;
    case Float64:
        return 8;
    }
    return 1;
}

// The largest value of an integer type. For signed types this is the positive end, so Int8 gives
// 127 and its lowest value, -128, lies slightly beyond minus full scale. Floating point samples
// count 1.0 as full scale.
double KLNImageSource::fullScale(SampleType type)
{
    switch (type) {
    case UInt8:
        return 255.0;
    case Int8:
        return 127.0;
    case UInt16:
        return 65535.0;
    case Int16:
        return 32767.0;
    case UInt32:
        return 4294967295.0;
    case Int32:
        return 2147483647.0;
    case Float32:
    case Float64:
        break;
    }
    return 1.0;
}

QVector<double> KLNImageSource::valuesAt(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width() || y >= height())
        return {};
    uchar samples[maxChannels * 8];
    uchar ready = 0;
    const RowStatus status = readRow(y, &x, 1, samples, &ready);
    if (status == RowNotReady || (status == RowPartial && !ready))
        return {};
    QVector<double> values(d->channels);
    for (int c = 0; c < d->channels; ++c)
        values[c] = KLNImageDisplay::sampleValue(samples, d->type, c);
    return values;
}

void KLNImageSource::beginFrame(const QRect &, double) {}

void KLNImageSource::endFrame() {}

bool KLNImageSource::supportsConcurrentReads() const
{
    return false;
}

void KLNImageSource::setFormat(const QSize &size, SampleType type, int channels)
{
    if (KLNImageSourcePrivate::assign(*this, size, type, channels))
        emit sizeChanged(size);
}

namespace {

// Takes an int so that values cast from outside can be tested. It relies on UInt8 being the first
// enumerator and Float64 the last, so a new type has to be declared between them.
bool isSampleType(int type)
{
    return type >= KLNImageSource::UInt8 && type <= KLNImageSource::Float64;
}

// Why a buffer of this layout cannot be shown, or an empty string; *span
// becomes the bytes from the lowest to the highest byte the buffer covers.
QString layoutError(const void *data, int width, int height, qsizetype bytesPerLine, int type,
                    int channels, qint64 *span)
{
    if (!isSampleType(type))
        return QStringLiteral("unknown sample type %1").arg(type);
    if (channels < 1 || channels > KLNImageSource::maxChannels)
        return QStringLiteral("%1 channels are not offered: 1 to %2")
            .arg(channels)
            .arg(KLNImageSource::maxChannels);
    if (width < 1 || height < 1)
        return QStringLiteral("a picture of %1 x %2 pixels has no pixels").arg(width).arg(height);
    const qint64 rowBytes = qint64(width) * channels
        * KLNImageSource::sampleSize(KLNImageSource::SampleType(type));
    if (bytesPerLine == std::numeric_limits<qsizetype>::min())
        return QStringLiteral("bytesPerLine %1 is out of range").arg(bytesPerLine);
    const qint64 stride = qAbs(qint64(bytesPerLine));
    if (stride < rowBytes)
        return QStringLiteral("bytesPerLine %1 is smaller than one row of %2 bytes")
            .arg(bytesPerLine)
            .arg(rowBytes);
    const qint64 limit = qint64(std::numeric_limits<qsizetype>::max());
    if (height > 1 && stride > (limit - rowBytes) / (height - 1))
        return QStringLiteral("%1 rows of %2 bytes lie past the address space")
            .arg(height)
            .arg(stride);
    *span = stride * (height - 1) + rowBytes;
    if (!data)
        return QStringLiteral("no data");
    const auto address = quint64(reinterpret_cast<std::uintptr_t>(data));
    const quint64 top = quint64(std::numeric_limits<std::uintptr_t>::max());
    const bool wraps = bytesPerLine >= 0 ? address > top - quint64(*span)
                                         : address < quint64(stride) * quint64(height - 1)
            || address + quint64(rowBytes) < address;
    if (wraps)
        return QStringLiteral("a buffer of %1 bytes at that address lies past the address space")
            .arg(*span);
    return QString();
}

// Copies the Bytes-byte pixels of row at columns to out.
template<int Bytes>
void gatherPixels(uchar *out, const uchar *row, const int *columns, int count)
{
    for (int i = 0; i < count; ++i)
        std::memcpy(out + qsizetype(i) * Bytes, row + qsizetype(columns[i]) * Bytes, Bytes);
}

// Copies the pixelBytes-byte pixels of row at the ascending columns to out.
void copyPixels(uchar *out, const uchar *row, const int *columns, int count, int pixelBytes)
{
    // Ascending columns whose last lies count - 1 past the first are one
    // run (at 1:1 and zoomed in): one copy.
    if (count > 0 && columns[count - 1] - columns[0] == count - 1) {
        std::memcpy(out, row + qsizetype(columns[0]) * pixelBytes,
                    size_t(count) * size_t(pixelBytes));
        return;
    }
    switch (pixelBytes) {
    case 1:
        for (int i = 0; i < count; ++i)
            out[i] = row[columns[i]];
        break;
    case 2:
        gatherPixels<2>(out, row, columns, count);
        break;
    case 3:
        gatherPixels<3>(out, row, columns, count);
        break;
    case 4:
        gatherPixels<4>(out, row, columns, count);
        break;
    case 6:
        gatherPixels<6>(out, row, columns, count);
        break;
    case 8:
        gatherPixels<8>(out, row, columns, count);
        break;
    case 12:
        gatherPixels<12>(out, row, columns, count);
        break;
    case 16:
        gatherPixels<16>(out, row, columns, count);
        break;
    case 24:
        gatherPixels<24>(out, row, columns, count);
        break;
    case 32:
        gatherPixels<32>(out, row, columns, count);
        break;
    default:
        // Every pixel size of 1, 3 or 4 channels of 1, 2, 4 or 8 bytes is
        // above; the other channel counts of composites come here.
        for (int i = 0; i < count; ++i)
            std::memcpy(out + qsizetype(i) * pixelBytes, row + qsizetype(columns[i]) * pixelBytes,
                        size_t(pixelBytes));
        break;
    }
}

// Reverses the bytes of each sample in place. The memcpy in and out is needed because samples may
// not be aligned for T. T is an unsigned integer even for floating point samples, so their bits
// are never handled as a float while in the wrong order.
template<typename T>
void swapSamples(uchar *samples, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, samples + i * qsizetype(sizeof(T)), sizeof(T));
        v = qbswap(v);
        std::memcpy(samples + i * qsizetype(sizeof(T)), &v, sizeof(T));
    }
}

} // namespace

class KLNImageBufferSourcePrivate
{
public:
    const uchar *data = nullptr;
    qsizetype bytesPerLine = 0;
    int pixelBytes = 0;
    // The lowest byte the buffer covers (the last row's first where rows
    // are stored bottom up), and the bytes from there to its highest.
    const uchar *lowest = nullptr;
    qint64 span = 0;
    QSysInfo::Endian byteOrder = QSysInfo::ByteOrder;
    QString error;
    // The mapped file, and its mapping: mapLength bytes at mapStart, from
    // byte mapOffset of the file on.
    std::unique_ptr<QFile> file;
    const uchar *mapStart = nullptr;
    qint64 mapLength = 0;
    qint64 mapOffset = 0;

    // Whether bytes bytes at address lie in the mapping (*inside), and
    // whether any of them do.
    bool touchesMapping(const uchar *address, qint64 bytes, bool *inside) const
    {
        const auto begin = quint64(quintptr(address));
        const auto start = quint64(quintptr(mapStart));
        *inside = file && begin >= start && begin - start <= quint64(mapLength)
            && quint64(bytes) <= quint64(mapLength) - (begin - start);
        return file && begin < start + quint64(mapLength) && start < begin + quint64(bytes);
    }

    // The bytes of the mapping, from its start, that the file holds now:
    // a file cut short under its mapping holds fewer than were mapped, and
    // reading a page past its end raises SIGBUS. Asked of the file at each
    // call, so that a read checks against the file as it is.
    qint64 heldBytes() const
    {
#ifdef Q_OS_UNIX
        struct stat status;
        // A file whose size cannot be told is taken as holding nothing.
        if (fstat(file->handle(), &status) != 0)
            return 0;
        const qint64 fileSize = qint64(status.st_size);
#else
        const qint64 fileSize = file->size();
#endif
        return qBound(qint64(0), fileSize - mapOffset, mapLength);
    }

    // How many of the count ascending columns of row, from the first, the
    // buffer holds now: all of them in memory, those whose bytes the file
    // still holds in a mapping.
    int heldColumns(const uchar *row, const int *columns, int count) const
    {
        if (!file)
            return count;
        const qint64 held = heldBytes();
        const qint64 rowAt = row - mapStart;
        const qint64 bytes = pixelBytes;
        // Ascending columns lie at ascending bytes: the held ones come first.
        return int(std::partition_point(columns, columns + count,
                                        [&](int column) {
                                            return rowAt + (qint64(column) + 1) * bytes <= held;
                                        })
                   - columns);
    }

    // Hands source the mapped file its data lies in, to keep it mapped.
    static void keepMapped(KLNImageBufferSource &source, std::unique_ptr<QFile> file,
                           const uchar *start, qint64 length, qint64 offset)
    {
        source.d->file = std::move(file);
        source.d->mapStart = start;
        source.d->mapLength = length;
        source.d->mapOffset = offset;
    }

    static bool holdsWholeBuffer(const KLNImageBufferSource &source)
    {
        const KLNImageBufferSourcePrivate &d = *source.d;
        return !d.file || (d.lowest - d.mapStart) + d.span <= d.heldBytes();
    }

    static const KLNImageBufferSourcePrivate &of(const KLNImageBufferSource &source)
    {
        return *source.d;
    }

    // Asks the kernel to read the bytes of rows [firstRow, endRow) between
    // columns [left, right) of the mapped file ahead: one request where the
    // columns cover most of each row, one per row otherwise.
    void willNeed(int firstRow, int endRow, int left, int right) const
    {
#ifdef Q_OS_UNIX
        if (!file || !data || firstRow >= endRow || left >= right)
            return;
        const qsizetype rowBytes = qsizetype(right - left) * pixelBytes;
        const uchar *first = data + qsizetype(firstRow) * bytesPerLine + qsizetype(left) * pixelBytes;
        if (endRow - firstRow == 1 || 2 * rowBytes >= bytesPerLine) {
            advise(first, first + qsizetype(endRow - firstRow - 1) * bytesPerLine + rowBytes);
            return;
        }
        for (int y = firstRow; y < endRow; ++y, first += bytesPerLine)
            advise(first, first + rowBytes);
#else
        Q_UNUSED(firstRow) Q_UNUSED(endRow) Q_UNUSED(left) Q_UNUSED(right)
#endif
    }

#ifdef Q_OS_UNIX
    static void advise(const uchar *from, const uchar *to)
    {
        static const auto page = quintptr(sysconf(_SC_PAGESIZE));
        const quintptr start = quintptr(from) & ~(page - 1);
        madvise(reinterpret_cast<void *>(start), size_t(quintptr(to) - start), MADV_WILLNEED);
    }
#endif
};

void KLNImageSourceAccess::willNeedRows(const KLNImageBufferSource &source, int firstRow,
                                        int endRow, int left, int right)
{
    KLNImageBufferSourcePrivate::of(source).willNeed(firstRow, endRow, left, right);
}

bool KLNImageSourceAccess::holdsWholeBuffer(const KLNImageBufferSource &source)
{
    return KLNImageBufferSourcePrivate::holdsWholeBuffer(source);
}

KLNImageBufferSource::KLNImageBufferSource(QObject *parent)
    : KLNImageSource(parent)
    , d(new KLNImageBufferSourcePrivate)
{
    d->error = QStringLiteral("no data");
}

// Delegates first so that d exists before setData uses it. A refused layout leaves an object that
// is not valid, with the reason in errorString.
KLNImageBufferSource::KLNImageBufferSource(const void *data, int width, int height,
                                           qsizetype bytesPerLine,
                                           KLNImageSource::SampleType type, int channels,
                                           QObject *parent)
    : KLNImageBufferSource(parent)
{
    setData(data, width, height, bytesPerLine, type, channels);
}

KLNImageBufferSource::~KLNImageBufferSource()
{
    // The buffer (and the mapping) goes with d, before the base closes the
    // gate: readers off this thread are sent away first.
    KLNImageSourcePrivate::closeGate(*this);
}

bool KLNImageBufferSource::setData(const void *data, int width, int height,
                                   qsizetype bytesPerLine, KLNImageSource::SampleType type,
                                   int channels)
{
    qint64 span = 0;
    d->error = layoutError(data, width, height, bytesPerLine, type, channels, &span);
    const auto *first = static_cast<const uchar *>(data);
    const uchar *lowest = first;
    bool inMapping = false;
    if (d->error.isEmpty()) {
        if (bytesPerLine < 0)
            lowest = first + qsizetype(height - 1) * bytesPerLine;
        // A buffer in the mapped file (the next frame of a raw file, or the
        // same data again) keeps the file mapped; one partly in it would be
        // read after the unmapping, and is refused.
        if (d->touchesMapping(lowest, span, &inMapping) && !inMapping)
            d->error = QStringLiteral("a buffer of %1 bytes at that address runs past the "
                                      "mapped file")
                           .arg(span);
    }
    const bool refused = !d->error.isEmpty();
    bool resized = false;
    {
        // The buffer and its format change together for readers off this
        // thread.
        const KLNImageSourcePrivate::Change change(*this);
        // A mapped file's data gives way to whatever the host shows instead.
        if (refused || !inMapping)
            d->file.reset();
        d->data = refused ? nullptr : first;
        d->lowest = refused ? nullptr : lowest;
        d->span = refused ? 0 : span;
        d->bytesPerLine = refused ? 0 : bytesPerLine;
        d->pixelBytes = refused ? 0 : channels * sampleSize(type);
        resized = refused
            ? KLNImageSourcePrivate::assign(*this, QSize(0, 0), KLNImageSource::UInt8, 1)
            : KLNImageSourcePrivate::assign(*this, QSize(width, height), type, channels);
    }
    if (resized)
        emit sizeChanged(size());
    if (refused)
        return false;
    emit regionChanged(QRect(0, 0, width, height));
    return true;
}

// Shows another buffer of the same layout, such as the next frame. It needs a valid layout to
// repeat: after a refusal, including one for null data here, the layout is gone and the full
// setData is required.
bool KLNImageBufferSource::setData(const void *data)
{
    if (!isValid()) {
        d->error = QStringLiteral("no layout to show new data with");
        return false;
    }
    return setData(data, width(), height(), d->bytesPerLine, sampleType(), channelCount());
}

bool KLNImageBufferSource::isValid() const
{
    return d->data != nullptr;
}

QString KLNImageBufferSource::errorString() const
{
    return d->error;
}

const void *KLNImageBufferSource::data() const
{
    return d->data;
}

qsizetype KLNImageBufferSource::bytesPerLine() const
{
    return d->bytesPerLine;
}

QSysInfo::Endian KLNImageBufferSource::byteOrder() const
{
    return d->byteOrder;
}

void KLNImageBufferSource::setByteOrder(QSysInfo::Endian order)
{
    if (d->byteOrder == order)
        return;
    {
        const KLNImageSourcePrivate::Change change(*this);
        d->byteOrder = order;
    }
    if (isValid())
        emit regionChanged(QRect(QPoint(0, 0), size()));
}

bool KLNImageBufferSource::isMapped() const
{
    return d->file != nullptr;
}

void KLNImageBufferSource::beginFrame(const QRect &region, double scale)
{
    const QRect rows = region & QRect(QPoint(0, 0), size());
    if (!d->file || rows.isEmpty())
        return;
    const int left = rows.left();
    const int right = rows.left() + rows.width();
    if (!(scale >= 2.0)) {
        d->willNeed(rows.top(), rows.top() + rows.height(), left, right);
        return;
    }
    // Zoomed out the frame's rows each show the row under their centre, as
    // the unsmoothed scaling picks it: those rows alone are asked for.
    const int frameRows = qMax(1, int(std::lround(rows.height() / scale)));
    for (int i = 0; i < frameRows; ++i) {
        const int y = rows.top() + KLNImageGeometry::scaledSource(i, rows.height(), frameRows);
        d->willNeed(y, y + 1, left, right);
    }
}

bool KLNImageBufferSource::supportsConcurrentReads() const
{
    return true;
}

KLNImageSource::RowStatus KLNImageBufferSource::readRow(int y, const int *columns, int count,
                                                        void *samples, uchar *ready) const
{
    if (!d->data || y < 0 || y >= height())
        return RowNotReady;
    const uchar *row = d->data + qsizetype(y) * d->bytesPerLine;
    // A mapped file cut short since it was mapped holds only the pixels
    // before its new end: the others are not ready (and never read).
    const int held = d->heldColumns(row, columns, count);
    if (held < count && (held == 0 || !ready))
        return RowNotReady;
    auto *out = static_cast<uchar *>(samples);
    copyPixels(out, row, columns, held, d->pixelBytes);
    if (d->byteOrder != QSysInfo::ByteOrder) {
        const qsizetype values = qsizetype(held) * channelCount();
        switch (sampleSize(sampleType())) {
        case 2:
            swapSamples<quint16>(out, values);
            break;
        case 4:
            swapSamples<quint32>(out, values);
            break;
        case 8:
            swapSamples<quint64>(out, values);
            break;
        default:
            break;
        }
    }
    if (held == count)
        return RowReady;
    for (int i = 0; i < count; ++i)
        ready[i] = i < held ? 1 : 0;
    return RowPartial;
}

namespace {

// Sets *error where it is wanted and returns null.
std::unique_ptr<KLNImageBufferSource> refuse(QString *error, const QString &path,
                                             const QString &why)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(path, why);
    return nullptr;
}

// The regular file at path opened for reading, or null with *why. Anything
// else (a pipe, a device, a folder) is refused before it is opened for
// reading, since opening a pipe blocks until a writer comes; the file is
// opened without blocking and checked again, in case it was replaced
// between the two looks.
std::unique_ptr<QFile> openRegularFile(const QString &path, QString *why)
{
    const QFileInfo info(path);
    const QString irregular = QStringLiteral("is no regular file (a folder, pipe or device) and "
                                             "cannot be mapped");
    if (info.exists() && !info.isFile()) {
        *why = irregular;
        return nullptr;
    }
    auto file = std::make_unique<QFile>(path);
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = qt_error_string(errno);
        return nullptr;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *why = irregular;
        return nullptr;
    }
    // Reads of a regular file never block; the flag goes all the same.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = file->errorString();
        return nullptr;
    }
#else
    if (!file->open(QIODevice::ReadOnly)) {
        *why = file->errorString();
        return nullptr;
    }
#endif
    return file;
}

// Maps the bytes of the open file that layout covers and makes a source of
// them, or says why not.
std::unique_ptr<KLNImageBufferSource> mapped(std::unique_ptr<QFile> file, const QString &path,
                                             const KLNImageBufferSource::RawLayout &layout,
                                             QString *error)
{
    if (layout.offset < 0)
        return refuse(error, path, QStringLiteral("the data offset %1 is negative")
                                       .arg(layout.offset));
    if (!isSampleType(layout.sampleType))
        return refuse(error, path, QStringLiteral("unknown sample type %1").arg(layout.sampleType));
    const qint64 rowBytes = qint64(qMax(layout.width, 0)) * qMax(layout.channels, 0)
        * KLNImageSource::sampleSize(layout.sampleType);
    const qsizetype bytesPerLine = layout.bytesPerLine == 0 ? qsizetype(rowBytes)
                                                            : layout.bytesPerLine;
    if (bytesPerLine < 0)
        return refuse(error, path, QStringLiteral("bytesPerLine %1 is negative").arg(bytesPerLine));
    // Checked against a stand-in address first: the layout alone.
    qint64 span = 0;
    const QString why = layoutError(reinterpret_cast<const void *>(std::uintptr_t(1)),
                                    layout.width, layout.height, bytesPerLine,
                                    layout.sampleType, layout.channels, &span);
    if (!why.isEmpty())
        return refuse(error, path, why);
    const qint64 fileSize = file->size();
    if (layout.offset > fileSize || span > fileSize - layout.offset)
        return refuse(error, path,
                      QStringLiteral("the file holds %1 bytes, shorter than the %2 bytes its "
                                     "layout needs")
                          .arg(fileSize)
                          .arg(quint64(layout.offset) + quint64(span)));
    uchar *bytes = file->map(layout.offset, span);
    if (!bytes)
        return refuse(error, path, QStringLiteral("cannot be mapped: %1").arg(file->errorString()));
#ifdef Q_OS_UNIX
    // A frame reads a few samples of many rows; reading ahead would bring in
    // (and keep resident) the pages between them.
    const auto page = quintptr(sysconf(_SC_PAGESIZE));
    const quintptr start = quintptr(bytes) & ~(page - 1);
    madvise(reinterpret_cast<void *>(start), size_t(quintptr(bytes) - start + quint64(span)),
            MADV_RANDOM);
#endif
    auto source = std::make_unique<KLNImageBufferSource>();
    if (!source->setData(bytes, layout.width, layout.height, bytesPerLine, layout.sampleType,
                         layout.channels))
        return refuse(error, path, source->errorString());
    source->setByteOrder(layout.byteOrder);
    KLNImageBufferSourcePrivate::keepMapped(*source, std::move(file), bytes, span, layout.offset);
    if (error)
        error->clear();
    return source;
}

// A reader of the Python literal a .npy header holds: a dict of strings,
// booleans and tuples of integers.
class NpyHeader
{
public:
    explicit NpyHeader(const QByteArray &text)
        : m_text(text)
    {
    }

    QString descr;
    bool fortranOrder = false;
    QVector<qint64> shape;
    // Tell a key that was read from a field that still has its default, since all three keys are
    // required.
    bool hasDescr = false, hasOrder = false, hasShape = false;

    // Reads the dict; false with *why for anything else.
    bool parse(QString *why)
    {
        skip();
        if (!take('{'))
            return fail(why, QStringLiteral("the header is no dict"));
        while (true) {
            skip();
            if (take('}'))
                break;
            QString key;
            if (!string(&key))
                return fail(why, QStringLiteral("a header key is no string"));
            skip();
            if (!take(':'))
                return fail(why, QStringLiteral("a header key has no value"));
            skip();
            if ((key == QLatin1String("descr") && hasDescr)
                || (key == QLatin1String("fortran_order") && hasOrder)
                || (key == QLatin1String("shape") && hasShape))
                return fail(why, QStringLiteral("the header holds a duplicate key '%1'").arg(key));
            if (key == QLatin1String("descr")) {
                if (!string(&descr))
                    return fail(why, QStringLiteral("its dtype is not a simple one"));
                hasDescr = true;
            } else if (key == QLatin1String("fortran_order")) {
                if (word("True"))
                    fortranOrder = true;
                else if (word("False"))
                    fortranOrder = false;
                else
                    return fail(why, QStringLiteral("fortran_order is no boolean"));
                hasOrder = true;
            } else if (key == QLatin1String("shape")) {
                if (!tuple(&shape))
                    return fail(why, QStringLiteral("its shape is no tuple of sizes"));
                hasShape = true;
            } else {
                return fail(why, QStringLiteral("the header holds an unknown key '%1'").arg(key));
            }
            skip();
            if (take(','))
                continue;
            skip();
            if (take('}'))
                break;
            return fail(why, QStringLiteral("the header is no dict"));
        }
        if (!hasDescr || !hasOrder || !hasShape)
            return fail(why, QStringLiteral("the header lacks descr, fortran_order or shape"));
        return true;
    }

private:
    static bool fail(QString *why, const QString &text)
    {
        *why = text;
        return false;
    }
    // White space, line breaks included: Python reads a dict over several lines.
    void skip()
    {
        while (m_at < m_text.size()
               && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n'
                   || m_text[m_at] == '\r'))
            ++m_at;
    }
    bool take(char c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool word(const char *w)
    {
        const int length = int(std::strlen(w));
        if (m_text.mid(m_at, length) != w)
            return false;
        m_at += length;
        return true;
    }
    bool string(QString *value)
    {
        if (m_at >= m_text.size() || (m_text[m_at] != '\'' && m_text[m_at] != '"'))
            return false;
        const char quote = m_text[m_at++];
        const int end = m_text.indexOf(quote, m_at);
        if (end < 0)
            return false;
        *value = QString::fromLatin1(m_text.mid(m_at, end - m_at));
        m_at = end + 1;
        return true;
    }
    bool tuple(QVector<qint64> *values)
    {
        if (!take('('))
            return false;
        while (true) {
            skip();
            if (take(')'))
                return true;
            int digits = 0;
            qint64 value = 0;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
                if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
                    return false;
                value = value * 10 + (m_text[m_at++] - '0');
                ++digits;
            }
            if (digits == 0)
                return false;
            // Python 2 wrote sizes as longs: 64L.
            if (!take('L'))
                take('l');
            values->append(value);
            skip();
            if (take(','))
                continue;
            skip();
            if (take(')'))
                return true;
            return false;
        }
    }

    QByteArray m_text;
    int m_at = 0;
};

// The sample type and byte order of a .npy dtype such as '<f4'.
bool npyType(const QString &descr, KLNImageSource::SampleType *type, QSysInfo::Endian *order)
{
    if (descr.size() != 3)
        return false;
    const QChar byteOrder = descr[0];
    const QString kind = descr.mid(1);
    if (byteOrder == QLatin1Char('<'))
        *order = QSysInfo::LittleEndian;
    else if (byteOrder == QLatin1Char('>'))
        *order = QSysInfo::BigEndian;
    else if (byteOrder == QLatin1Char('|') || byteOrder == QLatin1Char('='))
        *order = QSysInfo::ByteOrder;
    else
        return false;
    static const struct
    {
        const char *kind;
        KLNImageSource::SampleType type;
    } kinds[] = {{"u1", KLNImageSource::UInt8},   {"i1", KLNImageSource::Int8},
                 {"u2", KLNImageSource::UInt16},  {"i2", KLNImageSource::Int16},
                 {"u4", KLNImageSource::UInt32},  {"i4", KLNImageSource::Int32},
                 {"f4", KLNImageSource::Float32}, {"f8", KLNImageSource::Float64}};
    for (const auto &k : kinds) {
        if (kind == QLatin1String(k.kind)) {
            *type = k.type;
            return true;
        }
    }
    return false;
}

} // namespace

std::unique_ptr<KLNImageBufferSource> KLNImageBufferSource::mapFile(const QString &path,
                                                                    QString *error)
{
    QString why;
    std::unique_ptr<QFile> file = openRegularFile(path, &why);
    if (!file)
        return refuse(error, path, why);
    const QByteArray lead = file->read(12);
    if (lead.size() < 10 || !lead.startsWith("\x93NUMPY"))
        return refuse(error, path, QStringLiteral("is no NumPy .npy file (wrong magic)"));
    const int major = uchar(lead[6]);
    qint64 headerLength = 0;
    qint64 headerStart = 0;
    if (major == 1) {
        headerLength = qFromLittleEndian<quint16>(lead.constData() + 8);
        headerStart = 10;
    } else if ((major == 2 || major == 3) && lead.size() == 12) {
        headerLength = qFromLittleEndian<quint32>(lead.constData() + 8);
        headerStart = 12;
    } else {
        return refuse(error, path, QStringLiteral("has .npy format version %1, not 1 to 3")
                                       .arg(major));
    }
    if (headerLength > (1 << 20))
        return refuse(error, path, QStringLiteral("its header of %1 bytes is longer than the "
                                                  "1 MiB a header may have")
                                       .arg(headerLength));
    if (headerStart + headerLength > file->size())
        return refuse(error, path, QStringLiteral("its header of %1 bytes runs past the file")
                                       .arg(headerLength));
    file->seek(headerStart);
    const QByteArray text = file->read(headerLength);
    if (text.size() != headerLength)
        return refuse(error, path, QStringLiteral("its header cannot be read"));
    NpyHeader header(text);
    if (!header.parse(&why))
        return refuse(error, path, why);
    if (header.fortranOrder)
        return refuse(error, path, QStringLiteral("is in Fortran order; only C-ordered arrays "
                                                  "can be shown (numpy.ascontiguousarray)"));
    RawLayout layout;
    if (!npyType(header.descr, &layout.sampleType, &layout.byteOrder))
        return refuse(error, path, QStringLiteral("has dtype '%1'; offered are uint8, int8, "
                                                  "uint16, int16, uint32, int32, float32 and "
                                                  "float64")
                                       .arg(header.descr));
    const QVector<qint64> &shape = header.shape;
    if (shape.size() != 2 && shape.size() != 3)
        return refuse(error, path, QStringLiteral("has %1 dimensions; a picture has 2 "
                                                  "(height, width) or 3 (height, width, "
                                                  "channels)")
                                       .arg(shape.size()));
    const qint64 intMax = std::numeric_limits<int>::max();
    if (shape[0] > intMax || shape[1] > intMax)
        return refuse(error, path, QStringLiteral("a picture of %1 x %2 pixels is larger than "
                                                  "the widget can address")
                                       .arg(shape[1])
                                       .arg(shape[0]));
    layout.height = int(shape[0]);
    layout.width = int(shape[1]);
    if (shape.size() == 3 && (shape[2] < 1 || shape[2] > maxChannels))
        return refuse(error, path, QStringLiteral("%1 channels are not offered: 1 to %2")
                                       .arg(shape[2])
                                       .arg(maxChannels));
    layout.channels = shape.size() == 3 ? int(shape[2]) : 1;
    layout.offset = headerStart + headerLength;
    return mapped(std::move(file), path, layout, error);
}

std::unique_ptr<KLNImageBufferSource> KLNImageBufferSource::mapFile(const QString &path,
                                                                    const RawLayout &layout,
                                                                    QString *error)
{
    QString why;
    std::unique_ptr<QFile> file = openRegularFile(path, &why);
    if (!file)
        return refuse(error, path, why);
    return mapped(std::move(file), path, layout, error);
}
