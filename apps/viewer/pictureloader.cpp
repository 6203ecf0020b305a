// SPDX-License-Identifier: BSD-3-Clause
#include "pictureloader.h"

#include "picturefiles.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

#include <algorithm>

namespace {

// A file that tells how far a reader has got and refuses further reads once
// the load is cancelled, which makes the decoder stop with an error.
class WatchedFile : public QFile
{
public:
    WatchedFile(const QString &path, LoadControl *control)
        : QFile(path)
        , m_control(control)
    {
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_control && m_control->cancelled.load())
            return -1;
        const qint64 read = QFile::readData(data, maxSize);
        if (m_control && m_control->progress && size() > 0) {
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

// Names in the order people sort them: runs of digits compare as numbers
// ("2" before "10"), the rest without regard to case. QCollator's numeric
// mode would do this only where Qt is built with ICU.
bool naturalLess(const QString &a, const QString &b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            int endA = i;
            int endB = j;
            while (endA < a.size() && a.at(endA).isDigit())
                ++endA;
            while (endB < b.size() && b.at(endB).isDigit())
                ++endB;
            // Leading zeros aside, the longer run is the larger number.
            QStringView runA = QStringView(a).mid(i, endA - i);
            QStringView runB = QStringView(b).mid(j, endB - j);
            while (runA.size() > 1 && runA.front() == QLatin1Char('0'))
                runA = runA.mid(1);
            while (runB.size() > 1 && runB.front() == QLatin1Char('0'))
                runB = runB.mid(1);
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            const int order = runA.compare(runB);
            if (order != 0)
                return order < 0;
            i = endA;
            j = endB;
            continue;
        }
        const int order = QString::compare(a.mid(i, 1), b.mid(j, 1), Qt::CaseInsensitive);
        if (order != 0)
            return order < 0;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    return a < b;
}

// The colour spaces Qt names in both Qt 5 and Qt 6; others by what they are.
QString colorSpaceName(const QColorSpace &space)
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

} // namespace

PictureLoader::PictureLoader(double maxMegapixels)
    : m_maxMegapixels(maxMegapixels)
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
    // Opening a FIFO or a device would wait for a writer, or read for ever.
    const QString problem = PictureFiles::regularFileProblem(path);
    if (!problem.isEmpty())
        return fail(path, problem);
    if (!QFileInfo::exists(path))
        return fail(path, tr("File not found"));
    WatchedFile file(path, control);
    // The file's own open error says what is wrong with an unreadable file.
    if (!file.open(QIODevice::ReadOnly))
        return fail(path, file.errorString());
    return readPage(file, path, QByteArray(), page, info, control);
}

QImage PictureLoader::read(QIODevice &device, const QString &name, const QByteArray &format)
{
    return readPage(device, name, format, 0, nullptr, nullptr);
}

QImage PictureLoader::readPage(QIODevice &device, const QString &name, const QByteArray &format,
                               int page, PictureInfo *info, LoadControl *control)
{
    m_error.clear();
    // The reader takes the format from a file's suffix and from its contents.
    QImageReader reader(&device, format);
    reader.setAutoTransform(true);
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
    const auto claimedBeyondBudget = [this, &reader] {
        const QSize claimed = reader.size();
        return claimed.isValid() && !withinBudget(claimed);
    };
    if (claimedBeyondBudget())
        return fail(name, beyondBudget(reader.size()));
    // An icon container's directory claims sizes of its own; the pictures
    // inside, which the handler decodes, may claim far larger ones.
    const QList<QSize> embedded = PictureFiles::embeddedPictureSizes(device, detected);
    for (const QSize &size : embedded) {
        if (!withinBudget(size))
            return fail(name, beyondBudget(size));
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
    if (page > 0 && claimedBeyondBudget())
        return fail(name, beyondBudget(reader.size()));

    QImage picture = reader.read();
    if (control && control->cancelled.load())
        return fail(name, tr("cancelled"));
    if (picture.isNull())
        return fail(name, reader.errorString());
    // Handlers that cannot tell the size up front are held to the budget too.
    if (!withinBudget(picture.size()))
        return fail(name, beyondBudget(picture.size()));
    if (info) {
        info->format = QString::fromLatin1(detected);
        info->pageCount = count;
        info->page = page;
        info->animated = count > 1 && reader.supportsAnimation();
        info->colorSpace = colorSpaceName(picture.colorSpace());
    }
    return picture;
}

QString PictureLoader::nameFilter()
{
    QStringList patterns;
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const QByteArray &format : formats)
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    return tr("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QStringList PictureLoader::picturesBeside(const QString &path)
{
    const QFileInfo fileInfo(path);
    QStringList patterns;
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const QByteArray &format : formats)
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    const QDir folder = fileInfo.absoluteDir();
    QStringList names =
        folder.entryList(patterns, QDir::Files | QDir::Readable, QDir::NoSort);
    std::sort(names.begin(), names.end(), naturalLess);
    if (!names.contains(fileInfo.fileName()))
        return {path};
    QStringList files;
    for (const QString &name : names)
        files << folder.filePath(name);
    return files;
}

bool PictureLoader::withinBudget(QSize size) const
{
    return double(size.width()) * double(size.height()) <= m_maxMegapixels * 1e6;
}

QString PictureLoader::beyondBudget(QSize size) const
{
    return tr("it is %1 × %2 pixels (%3 megapixels), beyond the budget of %4 megapixels")
        .arg(size.width())
        .arg(size.height())
        .arg(double(size.width()) * size.height() / 1e6, 0, 'f', 1)
        .arg(m_maxMegapixels);
}

QImage PictureLoader::fail(const QString &path, const QString &reason)
{
    m_error = tr("Cannot open “%1”: %2.").arg(QDir::toNativeSeparators(path), reason);
    return QImage();
}
