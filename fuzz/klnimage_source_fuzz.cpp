// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target for the mapped files of KLNImageBufferSource: the input is a
// file and how to map it, as a NumPy .npy file or as a raw file of a given
// layout; the file is written, mapped with mapFile(), optionally cut short
// while mapped, and its rows are read the ways a frame and a host read them.
// The target aborts where a refusal gives no reason, an accepted layout
// reaches past the file, a sample read differs from the file's bytes, or a
// read of a cut file does not say exactly what it still holds. Built with
// libFuzzer (klnimage_source_fuzz) and with the replay driver
// (klnimage_source_fuzz_replay); make_source_corpus.py describes the byte
// layout and writes the seeds.

#include "klnimagedisplaymap_p.h"
#include "klnimagesource.h"
#include "quietmessages.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Rows and columns read of each picture: enough to reach its ends and a few
// gathers, few enough that a 2^31-wide layout costs no more than a small one.
constexpr int kMaxColumns = 2048;
constexpr int kRowsRead = 6;

void check(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "klnimage_source_fuzz: invariant violated: %s\n", what);
        std::abort();
    }
}

// Reads the input front to back; an exhausted input reads as zeros.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    uint64_t bytes(int count)
    {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= uint64_t(m_position < m_size ? m_data[m_position++] : 0) << (8 * i);
        return value;
    }

    QByteArray rest() const
    {
        return QByteArray(reinterpret_cast<const char *>(m_data + m_position),
                          int(m_size - m_position));
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_position = 0;
};

// Where the samples of an accepted .npy file begin: after its header.
qint64 npyDataOffset(const QByteArray &file)
{
    const auto *bytes = reinterpret_cast<const uchar *>(file.constData());
    if (bytes[6] == 1)
        return 10 + qFromLittleEndian<quint16>(bytes + 8);
    return 12 + qint64(qFromLittleEndian<quint32>(bytes + 8));
}

// The columns a read asks for: every one of a run from the start, or every
// step-th, at most kMaxColumns of them.
std::vector<int> columnsOf(int width, int step)
{
    std::vector<int> columns;
    for (qint64 c = 0; c < width && columns.size() < size_t(kMaxColumns); c += step)
        columns.push_back(int(c));
    if (columns.back() != width - 1 && columns.size() < size_t(kMaxColumns))
        columns.push_back(width - 1);
    return columns;
}

// The file's bytes of pixel (x, y) as readRow() hands them over.
QByteArray expectedPixel(const QByteArray &file, qint64 offset, qsizetype bytesPerLine, int x,
                         int y, int pixelBytes, int sampleBytes, bool swapped)
{
    const qint64 at = offset + qint64(y) * bytesPerLine + qint64(x) * pixelBytes;
    QByteArray pixel = file.mid(int(at), pixelBytes);
    if (swapped)
        for (int s = 0; s < pixelBytes; s += sampleBytes)
            std::reverse(pixel.begin() + s, pixel.begin() + s + sampleBytes);
    return pixel;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    dropQtWarnings();
    static QCoreApplication *application = new QCoreApplication(*argc, *argv);
    Q_UNUSED(application);
    return 0;
}

// The folder the input files go to, for the life of the process.
const QTemporaryDir &inputFolder()
{
    static const QTemporaryDir folder;
    return folder;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input(data, size);
    const uint64_t mode = input.bytes(1);
    const bool raw = mode & 1;
    const bool cut = mode & 2;
    const auto cutWord = uint32_t(input.bytes(4));
    KLNImageBufferSource::RawLayout layout;
    if (raw) {
        layout.width = int(int16_t(input.bytes(2)));
        layout.height = int(int16_t(input.bytes(2)));
        layout.sampleType = KLNImageSource::SampleType(input.bytes(1) % 8);
        layout.channels = int(input.bytes(1) % 70);
        layout.offset = qint64(input.bytes(8));
        layout.bytesPerLine = qsizetype(int64_t(input.bytes(8)));
        layout.byteOrder = input.bytes(1) & 1 ? QSysInfo::BigEndian : QSysInfo::LittleEndian;
    }
    const QByteArray file = input.rest();

    const QString path = inputFolder().filePath(raw ? QStringLiteral("input.raw")
                                                    : QStringLiteral("input.npy"));
    {
        QFile out(path);
        check(out.open(QIODevice::WriteOnly | QIODevice::Truncate)
                  && out.write(file) == file.size(),
              "input file written");
    }
    QString error;
    const std::unique_ptr<KLNImageBufferSource> source =
        raw ? KLNImageBufferSource::mapFile(path, layout, &error)
            : KLNImageBufferSource::mapFile(path, &error);
    if (!source) {
        check(error.startsWith(path) && error.size() > path.size() + 2, "a refusal says why");
        return 0;
    }
    check(error.isEmpty() && source->isValid() && source->isMapped(), "an accepted file is mapped");
    const int width = source->width(), height = source->height();
    const int channels = source->channelCount();
    check(width > 0 && height > 0 && channels >= 1 && channels <= KLNImageSource::maxChannels,
          "an accepted file has pixels");
    const int sampleBytes = KLNImageSource::sampleSize(source->sampleType());
    const int pixelBytes = channels * sampleBytes;
    const qsizetype bytesPerLine = source->bytesPerLine();
    const qint64 offset = raw ? layout.offset : npyDataOffset(file);
    check(offset >= 0 && bytesPerLine >= qsizetype(width) * pixelBytes
              && offset + qint64(height - 1) * bytesPerLine + qint64(width) * pixelBytes
                  <= file.size(),
          "an accepted layout lies in the file");
    const bool swapped = source->byteOrder() != QSysInfo::ByteOrder && sampleBytes > 1;

    // The bytes the file holds from now on: all, or fewer once it is cut.
    qint64 held = file.size();
    if (cut) {
        held = qint64(cutWord % (uint32_t(file.size()) + 1));
        check(QFile::resize(path, held), "input file cut");
    }

    const int rows[kRowsRead] = {0, height - 1, height / 2, height / 3, int(cutWord % height),
                                 height - 2 > 0 ? height - 2 : 0};
    std::vector<uchar> samples, ready;
    for (const int step : {1, 7, width / 3 + 1}) {
        const std::vector<int> columns = columnsOf(width, step);
        const int count = int(columns.size());
        samples.assign(size_t(count) * size_t(pixelBytes), 0);
        ready.assign(size_t(count), 2);
        for (const int y : rows) {
            const KLNImageSource::RowStatus status =
                source->readRow(y, columns.data(), count, samples.data(), ready.data());
            // A column is there when all its bytes lie before the file's end.
            int there = 0;
            for (const int x : columns) {
                if (offset + qint64(y) * bytesPerLine + (qint64(x) + 1) * pixelBytes > held)
                    break;
                ++there;
            }
            check(status == (there == count ? KLNImageSource::RowReady
                             : there == 0   ? KLNImageSource::RowNotReady
                                            : KLNImageSource::RowPartial),
                  "a read says what the file holds");
            for (int i = 0; i < there; ++i) {
                check(status == KLNImageSource::RowReady || ready[size_t(i)] == 1,
                      "a held column is flagged ready");
                check(std::memcmp(samples.data() + size_t(i) * size_t(pixelBytes),
                                  expectedPixel(file, offset, bytesPerLine, columns[size_t(i)], y,
                                                pixelBytes, sampleBytes, swapped)
                                      .constData(),
                                  size_t(pixelBytes))
                          == 0,
                      "a sample read is the file's");
            }
            if (status == KLNImageSource::RowPartial)
                for (int i = there; i < count; ++i)
                    check(ready[size_t(i)] == 0, "a column past the end is not ready");
        }
    }
    check(source->valuesAt(width - 1, height - 1).isEmpty()
              == (offset + qint64(height - 1) * bytesPerLine + qint64(width) * pixelBytes > held),
          "a value is there when the file holds it");

    // A frame's rows over the picture's corner, read in place, gathered and
    // reduced, as a widget reads them: as the source's channels show alone,
    // and as a composite of every channel with the last one hidden and the
    // first through a colour map.
    const int cropWidth = std::min(width, 64), cropHeight = std::min(height, 64);
    std::vector<int> cropColumns(static_cast<size_t>(cropWidth));
    std::iota(cropColumns.begin(), cropColumns.end(), 0);
    std::vector<quint32> out(static_cast<size_t>(cropWidth));
    for (const bool composite : {false, true}) {
        KLNImageDisplay::Settings settings;
        settings.composite = composite;
        settings.looks[0].hasColorMap = true;
        settings.looks[0].colorMap = KLNImageDisplay::ColorMap::Turbo;
        settings.looks[channels - 1].visible = channels == 1;
        settings.looks[1].gamma = 0.5;
        settings.nan = QColor(Qt::magenta);
        KLNImageDisplay::Mapper mapper;
        mapper.prepare(settings, source->sampleType(), channels);
        check(mapper.channels() == channels || !composite, "a composite maps every channel");
        for (const auto sampling : {KLNImageDisplay::Sampling::Nearest, KLNImageDisplay::Sampling::Mean}) {
            const int zoomOut = sampling == KLNImageDisplay::Sampling::Nearest ? 1 : 3;
            KLNImageDisplay::SourceRows frameRows(*source, mapper, sampling, cropWidth, cropHeight,
                                                  std::max(1, cropWidth / zoomOut),
                                                  std::max(1, cropHeight / zoomOut), 0, 0);
            for (int r = 0; r < cropHeight; ++r) {
                frameRows.row(r, cropColumns.data(), cropWidth, out.data());
                for (const quint32 colour : out)
                    check(qAlpha(colour) == 255, "a frame pixel is opaque");
            }
        }
    }
    return 0;
}
