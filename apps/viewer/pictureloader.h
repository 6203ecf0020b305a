#ifndef PICTURELOADER_H
#define PICTURELOADER_H

#include <QCoreApplication>
#include <QImage>
#include <QString>

class QIODevice;

/*
 * Reads picture files for the viewer within a pixel budget. The size a file
 * claims is checked before anything is decoded, so that a small file which
 * claims huge dimensions is refused instead of exhausting memory.
 */
class PictureLoader
{
    Q_DECLARE_TR_FUNCTIONS(PictureLoader)

public:
    static constexpr double defaultMaxMegapixels = 256.0;

    explicit PictureLoader(double maxMegapixels = defaultMaxMegapixels);

    double maxMegapixels() const { return m_maxMegapixels; }

    /// The picture in path, or a null image with errorString() saying why:
    /// the file's name and the reason Qt or the budget gives.
    /// Refuses what is not a regular file before opening it.
    QImage load(const QString &path);
    /// The picture in device, a file or a buffer opened for reading, held to
    /// the same budget; name stands for it in errorString(). format, where
    /// given, names the decoder; otherwise the reader picks one from the
    /// contents and, for a QFile, its suffix.
    QImage read(QIODevice &device, const QString &name, const QByteArray &format = QByteArray());
    QString errorString() const { return m_error; }

    /// The "Images (*.png *.jpg ...)" filter of every format Qt can read.
    static QString nameFilter();

private:
    bool withinBudget(QSize size) const;
    QString beyondBudget(QSize size) const;
    QImage fail(const QString &path, const QString &reason);

    double m_maxMegapixels;
    QString m_error;
};

#endif // PICTURELOADER_H
