#include "pictureloader.h"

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
    const QFileInfo info(path);
    if (info.isDir())
        return fail(path, tr("it is a folder"));
    // QImageReader reports an unreadable file as "File not found"; the
    // file's own open error says what is really wrong.
    if (info.exists() && !info.isReadable()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(path, file.errorString());
    }

    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Handlers that know the size from the header report it here, before any
    // pixel is decoded. Qt 5 has no allocation limit on the reader, so the
    // budget is checked on the size the header claims.
    const QSize claimed = reader.size();
    if (claimed.isValid() && !withinBudget(claimed))
        return fail(path, beyondBudget(claimed));

    QImage picture = reader.read();
    if (picture.isNull())
        return fail(path, reader.errorString());
    // Handlers that cannot tell the size up front are held to the budget too.
    if (!withinBudget(picture.size()))
        return fail(path, beyondBudget(picture.size()));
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
