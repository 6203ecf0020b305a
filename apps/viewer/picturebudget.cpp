// SPDX-License-Identifier: BSD-3-Clause
#include "picturebudget.h"

#include "picturefiles.h"

#include <QFile>

#include <unistd.h>

#include <limits>

// Weighs a picture against a limit in megapixels and answers with a translated reason for refusing
// it, or an empty string where it fits. budgetProblem() turns size and format into bytes through
// decodedBytes(), adds what else is held and leaves the verdict to bytesProblem(). fileProblem()
// needs no budget object: it opens the file and weighs its metadata against the fixed
// maxMetadataBytes.
PictureBudget::PictureBudget(double maxMegapixels)
    : m_maxMegapixels(maxMegapixels)
{
}

// A decoder holds what a PNG's text and profiles declare and what they
// inflate to.
QString PictureBudget::metadataProblem()
{
    return tr("its text, ICC profile and EXIF chunks declare or inflate to more than %1 MB")
        .arg(maxMetadataBytes >> 20);
}

qint64 PictureBudget::maxBytes() const
{
    return qint64(m_maxMegapixels * 1e6) * 4;
}

qint64 PictureBudget::decodedBytes(QSize size, QImage::Format format)
{
    const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    // Sides near 2^31 would overflow qint64: such a claim is held at its
    // largest value, which every budget refuses.
    const qint64 lineBytes = (qint64(qMax(size.width(), 0)) * qMax(bits, 1) + 7) / 8;
    const qint64 height = qMax(size.height(), 0);
    // Dividing first tests the product without overflowing. Rows are rounded up to whole bytes: 10
    // pixels of 1 bit take 2 bytes, so 3 rows take 6.
    if (height != 0 && lineBytes > std::numeric_limits<qint64>::max() / height)
        return std::numeric_limits<qint64>::max();
    return lineBytes * height;
}

QString PictureBudget::budgetProblem(QSize size, QImage::Format format, qint64 alsoHeld) const
{
    const qint64 decoded = decodedBytes(size, format);
    const qint64 held = qMax<qint64>(alsoHeld, 0);
    // The sum is held at the largest value too, as decoded may be there already.
    return bytesProblem(size, decoded > std::numeric_limits<qint64>::max() - held
                                  ? std::numeric_limits<qint64>::max()
                                  : decoded + held);
}

QString PictureBudget::bytesProblem(QSize size, qint64 bytes) const
{
    const double megapixels = double(size.width()) * double(size.height()) / 1e6;
    // Pixels come first; bytes catch deep formats: 200 megapixels of 8 bytes pass a limit of 256
    // but take 1600 MB of the 1024 allowed.
    if (megapixels > m_maxMegapixels)
        return tr("it is %1 × %2 pixels (%3 megapixels), beyond the budget of %4 megapixels")
            .arg(size.width())
            .arg(size.height())
            .arg(megapixels, 0, 'f', 1)
            .arg(m_maxMegapixels);
    if (bytes <= maxBytes())
        return QString();
    const auto megabytes = [](qint64 count) { return QString::number(double(count) / 1e6, 'f', 1); };
    return tr("it is %1 × %2 pixels, %3 MB decoded, beyond the budget of %4 MB "
              "(%5 megapixels of 4 bytes)")
        .arg(size.width())
        .arg(size.height())
        .arg(megabytes(bytes), megabytes(maxBytes()))
        .arg(m_maxMegapixels);
}

QString PictureBudget::fileProblem(const QString &path)
{
    QString problem;
    const int fd = PictureFiles::openRegularFile(path, &problem);
    if (fd < 0)
        return problem;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    if (PictureFiles::pngMetadataBytes(file, maxMetadataBytes) > maxMetadataBytes)
        return metadataProblem();
    return QString();
}
