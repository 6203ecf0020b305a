// SPDX-License-Identifier: BSD-3-Clause
#ifndef PICTUREFILES_H
#define PICTUREFILES_H

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

class QIODevice;

/*
 * The viewer's dealings with the file system, as free functions that hold no
 * state, so that any thread may call them: what may be opened as a picture,
 * what may be written to, the sizes that containers claim for the pictures
 * inside them, and writing a picture so that nothing is lost on failure.
 */
namespace PictureFiles {

/// Why path is not there to be read or replaced as a picture file: it is a
/// folder, or not a regular file (a FIFO, a device, a socket), where opening
/// can wait for ever or writing would go elsewhere. Empty otherwise, also for
/// a path where nothing is (a reader says so, a writer creates the file).
QString regularFileProblem(const QString &path);

/// Why path is no name to write a picture under: its suffix names no format
/// Qt can write, or it is one of inputs, by whatever path or link. Empty
/// otherwise. Nothing is opened or written.
QString outputNameProblem(const QString &path, const QStringList &inputs);

/// Writes picture to path in the format its suffix names, through a
/// temporary file beside it that is renamed into place only once everything
/// is written. On failure returns false with error saying why; whatever was
/// at path is left as it was and no partial file remains.
bool writePicture(const QString &path, const QImage &picture, QString *error);

/// The sizes that the headers of the pictures inside an icon container
/// (ICO, CUR or ICNS, by format as QImageReader names it) claim, read from
/// device without decoding anything; the container's own directory may
/// claim far smaller ones. Empty for other formats. device is read from its
/// start and left where it was.
QList<QSize> embeddedPictureSizes(QIODevice &device, const QByteArray &format);

} // namespace PictureFiles

#endif // PICTUREFILES_H
