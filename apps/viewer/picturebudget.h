// SPDX-License-Identifier: BSD-3-Clause
#ifndef PICTUREBUDGET_H
#define PICTUREBUDGET_H

#include <QCoreApplication>
#include <QImage>
#include <QSize>
#include <QString>

/*
 * The viewer's budget of decoded memory, which every reader of picture
 * files holds to: at most maxMegapixels pixels, and at most the bytes that
 * many 32-bit pixels take, with what the file's text, ICC profile and EXIF
 * inflate to. Qt's readers (PictureLoader) and libvips's (VipsPicture)
 * check a file against it before they decode anything.
 */
class PictureBudget
{
    Q_DECLARE_TR_FUNCTIONS(PictureLoader)

public:
    static constexpr double defaultMaxMegapixels = 256.0;
    /// What a file's text, ICC profile and EXIF may inflate to at most,
    /// whatever the budget: Qt keeps several copies of each text.
    static constexpr qint64 maxMetadataBytes = 16 * 1024 * 1024;

    explicit PictureBudget(double maxMegapixels = defaultMaxMegapixels);

    double maxMegapixels() const { return m_maxMegapixels; }
    /// The budget in decoded bytes: maxMegapixels pixels of 4 bytes.
    qint64 maxBytes() const;
    /// The bytes a picture of size takes decoded in format (4 a pixel where
    /// the format is not known yet).
    static qint64 decodedBytes(QSize size, QImage::Format format);
    /// Why a picture of size in format is beyond the budget; empty within it.
    /// alsoHeld counts bytes held with the pixels (the file's metadata).
    QString budgetProblem(QSize size, QImage::Format format = QImage::Format_Invalid,
                          qint64 alsoHeld = 0) const;
    /// Why a picture of size that takes bytes decoded is beyond the budget
    /// (of pixels or bytes); empty within it.
    QString bytesProblem(QSize size, qint64 bytes) const;
    /// Why path cannot be read before any decoder looks at it: it is not a
    /// regular file (checked on the descriptor opened without waiting) or
    /// it is a PNG whose text and profiles inflate past maxMetadataBytes.
    /// Empty otherwise. For readers that open the file by its name.
    static QString fileProblem(const QString &path);
    /// Why a file whose metadata inflates past maxMetadataBytes is refused.
    static QString metadataProblem();

private:
    double m_maxMegapixels;
};

#endif // PICTUREBUDGET_H
