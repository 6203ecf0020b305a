// SPDX-License-Identifier: BSD-3-Clause
#include "pictureloader.h"

#include "picturefiles.h"
#include "vipspicture.h"

#include <QCollator>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <new>

namespace {

// A file that tells how far a reader has got and refuses further reads once
// the load is cancelled, which makes the decoder stop with an error.
class WatchedFile : public QFile
{
public:
    explicit WatchedFile(LoadControl *control)
        : m_control(control)
    {
    }

    /// Reads while quiet (a look at the file's chunks) do not count as
    /// progress, which would run ahead of the decoder.
    bool quiet = false;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_control && m_control->cancelled.load())
            return -1;
        const qint64 read = QFile::readData(data, maxSize);
        if (m_control && m_control->progress && size() > 0 && !quiet) {
            const qint64 done = pos() + qMax(read, qint64(0));
            const int permille = int(qBound(qint64(0), done * 1000 / size(), qint64(1000)));
            if (permille != m_lastPermille) {
                m_lastPermille = permille;
                m_control->progress(permille);
            }
        }
        return read;
    }

private:
    LoadControl *m_control;
    int m_lastPermille = -1;
};

} // namespace

// The colour spaces Qt names in both Qt 5 and Qt 6; others by what they are.
QString PictureLoader::colorSpaceName(const QColorSpace &space)
{
    if (!space.isValid())
        return QString();
    const struct
    {
        QColorSpace::NamedColorSpace id;
        const char *name;
    } named[] = {{QColorSpace::SRgb, "sRGB"},
                 {QColorSpace::SRgbLinear, "linear sRGB"},
                 {QColorSpace::AdobeRgb, "Adobe RGB"},
                 {QColorSpace::DisplayP3, "Display P3"},
                 {QColorSpace::ProPhotoRgb, "ProPhoto RGB"}};
    for (const auto &entry : named) {
        if (space == QColorSpace(entry.id))
            return QString::fromLatin1(entry.name);
    }
    return PictureLoader::tr("ICC profile");
}

PictureLoader::PictureLoader(double maxMegapixels)
    : PictureBudget(maxMegapixels)
{
}

QImage PictureLoader::load(const QString &path)
{
    return loadPage(path, 0);
}

QImage PictureLoader::loadPage(const QString &path, int page, PictureInfo *info,
                               LoadControl *control)
{
    m_error.clear();
    if (VipsPicture::readsForTheWindow(path))
        return readThroughVips(path, page, info, control);
    // The descriptor, not the path, is checked: a FIFO or a device put in
    // the file's place meanwhile is refused, never waited on.
    QString problem;
    const int fd = PictureFiles::openRegularFile(path, &problem);
    if (fd < 0)
        return fail(path, problem);
    WatchedFile file(control);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(path, file.errorString());
    }
    // A file opened from its descriptor has no name, whose suffix the reader
    // would take as a hint: the format is found as the reader would find it,
    // from the contents, else from a suffix whose decoder takes them.
    QByteArray format = QImageReader::imageFormat(&file);
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    if (format.isEmpty() && !suffix.isEmpty()) {
        const qint64 position = file.pos();
        if (QImageReader(&file, suffix).canRead())
            format = suffix;
        file.seek(position);
    }
    file.quiet = true;
    const qint64 metadata = PictureFiles::pngMetadataBytes(file, maxMetadataBytes);
    file.quiet = false;
    return readPage(file, path, format, page, info, control, metadata);
}

// TIFF (every sample type, BigTIFF, tiles, pyramids, pages), FITS and the
// other formats libvips reads for the window: those it reads region by
// region only opened, the others streamed from top to bottom, stopped
// between two rows of tiles when cancelled. The samples are kept
// beside the picture as read: the window shows them, and the readout and
// the measurements read them.
QImage PictureLoader::readThroughVips(const QString &path, int page, PictureInfo *info,
                                      LoadControl *control)
{
    auto opened = std::make_shared<VipsPicture>(maxMegapixels());
    VipsPicture &picture = *opened;
    if (!picture.open(path, page, VipsPicture::Access::Sequential)) {
        m_error = picture.errorString();
        return QImage();
    }
    const VipsPictureInfo &vips = picture.info();
    const auto describe = [&] {
        info->format = vips.format;
        info->pageCount = vips.pageCount;
        info->page = vips.page;
        info->animated = false;
        info->colorSpace.clear();
        info->reader = QStringLiteral("libvips");
    };
    // Read tile by tile as the view asks: nothing is decoded here, and the
    // budget holds for the tiles kept, not for the picture's size.
    if (vips.lazy && info) {
        if (control && control->cancelled.load())
            return fail(path, tr("cancelled"));
        describe();
        info->samples.reset();
        info->mappedLow = info->mappedHigh = 0.0;
        info->tiles = opened;
        return QImage();
    }
    const bool kept =
        vips.sampleType == SampleType::UInt8 || vips.sampleType == SampleType::UInt16;
    // Held at once: the samples as read and the picture made from them.
    const qint64 pixels = qint64(vips.size.width()) * vips.size.height();
    const qint64 pictureBytes =
        (vips.sampleType == SampleType::UInt8 ? 1 : 2) * (vips.channels == 1 ? 1 : 4);
    const qint64 sampleBytes = qint64(vips.channels) * KLNImageSource::sampleSize(vips.sampleType);
    const QString beyond = bytesProblem(vips.size, pixels * (pictureBytes + sampleBytes));
    if (!beyond.isEmpty())
        return fail(path, beyond);
    if (control) {
        picture.setCancelFlag(&control->cancelled);
        picture.setProgress(control->progress);
    }
    std::pair<double, double> mapped{0.0, 0.0};
    SamplePlane samples;
    const QImage image = picture.readImage(&mapped, &samples);
    picture.setCancelFlag(nullptr);
    picture.setProgress({});
    if (control && control->cancelled.load())
        return fail(path, tr("cancelled"));
    if (image.isNull()) {
        m_error = picture.errorString();
        return QImage();
    }
    if (info) {
        describe();
        info->tiles.reset();
        info->samples = std::make_shared<const SamplePlane>(samples);
        info->mappedLow = kept ? 0.0 : mapped.first;
        info->mappedHigh = kept ? 0.0 : mapped.second;
    }
    return image;
}

QImage PictureLoader::read(QIODevice &device, const QString &name, const QByteArray &format)
{
    return readPage(device, name, format, 0, nullptr, nullptr,
                    PictureFiles::pngMetadataBytes(device, maxMetadataBytes));
}

QImage PictureLoader::readPage(QIODevice &device, const QString &name, const QByteArray &format,
                               int page, PictureInfo *info, LoadControl *control, qint64 metadata)
{
    m_error.clear();
    // Memory that runs out anywhere in a decoder, or in Qt's copies of what
    // it read, refuses the file like any other failure.
    try {
        return readPageWithin(device, name, format, page, info, control, metadata);
    } catch (const std::bad_alloc &) {
        return fail(name, tr("there is not enough memory to decode it"));
    }
}

QImage PictureLoader::readPageWithin(QIODevice &device, const QString &name,
                                     const QByteArray &format, int page, PictureInfo *info,
                                     LoadControl *control, qint64 metadata)
{
    // What the file's text and profiles inflate to is held with the pixels.
    if (metadata > maxMetadataBytes)
        return fail(name, metadataProblem());
    // The reader takes the format from the hint or a file's suffix and from
    // its contents.
    QImageReader reader(&device, format);
    reader.setAutoTransform(true);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6's own limit (128 MB by default) would refuse pictures within the
    // budget; the budget's checks below come first.
    reader.setAllocationLimit(
        int(qMin<qint64>(std::numeric_limits<int>::max(),
                         (maxBytes() + maxMetadataBytes + (1 << 20) - 1) >> 20)));
#endif
    // Asked before the size: a handler that has read its header no longer
    // recognises the device's contents from where it left it.
    const QByteArray detected = reader.format();
    // Counted before anything else is read: a handler counts pages from
    // where the device stands.
    const int count = qMax(1, reader.imageCount());
    // Handlers that know the size from the header report it here, before any
    // pixel is decoded. Qt 5 has no allocation limit on the reader, so the
    // budget is checked on the size the header claims: the first page's, or
    // an animation's canvas, before pages are read on the way to another.
    const auto claimedProblem = [this, &reader, metadata] {
        const QSize claimed = reader.size();
        return claimed.isValid() ? budgetProblem(claimed, reader.imageFormat(), metadata)
                                 : QString();
    };
    QString problem = claimedProblem();
    if (!problem.isEmpty())
        return fail(name, problem);
    // An icon container's directory claims sizes of its own; the pictures
    // inside, which the handler decodes, may claim far larger ones.
    const QList<QSize> embedded = PictureFiles::embeddedPictureSizes(device, detected);
    for (const QSize &size : embedded) {
        problem = budgetProblem(size);
        if (!problem.isEmpty())
            return fail(name, problem);
    }
    if (page < 0 || page >= count)
        return fail(name, tr("it has no page %1 (pages 1 to %2)").arg(page + 1).arg(count));
    // Readers that cannot jump go through the pages before it.
    if (page > 0 && !reader.jumpToImage(page)) {
        for (int skipped = 0; skipped < page; ++skipped) {
            if (reader.read().isNull())
                return fail(name, reader.errorString());
        }
    }
    if (page > 0) {
        problem = claimedProblem();
        if (!problem.isEmpty())
            return fail(name, problem);
    }

    QImage picture = reader.read();
    if (control && control->cancelled.load())
        return fail(name, tr("cancelled"));
    if (picture.isNull())
        return fail(name, reader.errorString());
    // Handlers that cannot tell the size up front are held to the budget too.
    problem = budgetProblem(picture.size(), picture.format(), metadata);
    if (!problem.isEmpty())
        return fail(name, problem);
    if (info) {
        info->format = QString::fromLatin1(detected);
        info->pageCount = count;
        info->page = page;
        info->animated = count > 1 && reader.supportsAnimation();
        info->colorSpace = colorSpaceName(picture.colorSpace());
        info->reader = QStringLiteral("Qt");
        info->samples.reset();
    }
    return picture;
}

QString PictureLoader::nameFilter()
{
    QStringList patterns;
    const QStringList suffixes = PictureFiles::pictureSuffixes();
    for (const QString &suffix : suffixes)
        patterns << QStringLiteral("*.") + suffix;
    return tr("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QStringList PictureLoader::picturesBeside(const QString &path)
{
    const QFileInfo fileInfo(path);
    const QStringList pictureSuffixes = PictureFiles::pictureSuffixes();
    const QSet<QString> suffixes(pictureSuffixes.cbegin(), pictureSuffixes.cend());
    // Listed by the system's own names: QDir leaves out names that are no
    // valid UTF-8.
    QStringList names;
    const QStringList entries = PictureFiles::regularFilesIn(fileInfo.absolutePath());
    for (const QString &name : entries) {
        if (suffixes.contains(QFileInfo(name).suffix().toLower()))
            names << name;
    }
    sortNaturally(names);
    if (!names.contains(fileInfo.fileName()))
        return {path};
    const QDir folder = fileInfo.absoluteDir();
    QStringList files;
    for (const QString &name : qAsConst(names))
        files << folder.filePath(name);
    return files;
}

void PictureLoader::sortNaturally(QStringList &names)
{
    // The C locale collates by code point, without numeric mode: names are
    // then sorted by the rules ICU gives English, its root order.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names the collator takes as equal ("a.png", "A.png") keep one order.
    std::sort(names.begin(), names.end(), [&collator](const QString &a, const QString &b) {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : a < b;
    });
}

QImage PictureLoader::fail(const QString &path, const QString &reason)
{
    m_error = tr("Cannot open “%1”: %2.").arg(QDir::toNativeSeparators(path), reason);
    return QImage();
}
