#include "pictureloader.h"

#include "picturefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

PictureLoader::PictureLoader(double maxMegapixels)
    : m_maxMegapixels(maxMegapixels)
{
}

QImage PictureLoader::load(const QString &path)
{
    m_error.clear();
    // Opening a FIFO or a device would wait for a writer, or read for ever.
    const QString problem = PictureFiles::regularFileProblem(path);
    if (!problem.isEmpty())
        return fail(path, problem);
    const QFileInfo info(path);
    if (!info.exists())
        return fail(path, tr("File not found"));
    QFile file(path);
    // The file's own open error says what is wrong with an unreadable file.
    if (!file.open(QIODevice::ReadOnly))
        return fail(path, file.errorString());
    return read(file, path);
}

QImage PictureLoader::read(QIODevice &device, const QString &name, const QByteArray &format)
{
    m_error.clear();
    // The reader takes the format from a file's suffix and from its contents.
    QImageReader reader(&device, format);
    reader.setAutoTransform(true);
    // Asked before the size: a handler that has read its header no longer
    // recognises the device's contents from where it left it.
    const QByteArray detected = reader.format();
    // Handlers that know the size from the header report it here, before any
    // pixel is decoded. Qt 5 has no allocation limit on the reader, so the
    // budget is checked on the size the header claims.
    const QSize claimed = reader.size();
    if (claimed.isValid() && !withinBudget(claimed))
        return fail(name, beyondBudget(claimed));
    // An icon container's directory claims sizes of its own; the pictures
    // inside, which the handler decodes, may claim far larger ones.
    const QList<QSize> embedded = PictureFiles::embeddedPictureSizes(device, detected);
    for (const QSize &size : embedded) {
        if (!withinBudget(size))
            return fail(name, beyondBudget(size));
    }

    QImage picture = reader.read();
    if (picture.isNull())
        return fail(name, reader.errorString());
    // Handlers that cannot tell the size up front are held to the budget too.
    if (!withinBudget(picture.size()))
        return fail(name, beyondBudget(picture.size()));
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
