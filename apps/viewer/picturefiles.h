// SPDX-License-Identifier: BSD-3-Clause
#ifndef PICTUREFILES_H
#define PICTUREFILES_H

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

class QIODevice;

/*
 * The viewer's dealings with the file system, as free functions that hold no
 * state, so that any thread may call them: what may be opened as a picture,
 * what may be written to, the sizes that containers claim for the pictures
 * inside them, and writing a picture so that nothing is lost on failure.
 */
namespace PictureFiles {

/// A file name as the file system holds it, as a QString that gives the
/// same bytes back through encodeName(): QFile::decodeName() wherever that
/// round-trips; otherwise each byte that is no part of valid UTF-8 is kept
/// as the lone surrogate U+DC80 + (byte - 0x80), so that such a file still
/// opens and appears in a folder's list.
QString decodeName(const QByteArray &name);
/// The bytes of a name made by decodeName() (or any QString):
/// QFile::encodeName(), with the kept bytes put back.
QByteArray encodeName(const QString &name);

/// Whether path names a regular file now, looked up without opening it.
bool isRegularFile(const QString &path);

/// Opens path for reading without waiting, and checks what the opened
/// descriptor is rather than what the path names, so that the check and the
/// read are of one file: a FIFO or a device swapped in for the path is
/// refused ("it is not a regular file"), never waited on. Returns the
/// descriptor, blocking again, or -1 with problem saying why ("File not
/// found", "it is a folder", the system's reason).
int openRegularFile(const QString &path, QString *problem);

/// The names (decodeName()) of the regular files in folder that the user
/// may read, unsorted: every name the file system holds, also those that
/// are no valid UTF-8.
QStringList regularFilesIn(const QString &folder);

/// The suffixes, in lower case and without the dot, of every picture file
/// the viewer opens: those of Qt's image readers and those of the libvips
/// loaders it reads scientific files with (FITS, JPEG 2000, whole-slide
/// files, HEIF, JPEG XL, OpenEXR, ...). The Open dialog's "Images" filter
/// and the folder's list that PgUp and PgDown go through both take them.
QStringList pictureSuffixes();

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

/// The bytes that a PNG's text, ICC profile and EXIF chunks (tEXt, zTXt,
/// iTXt, iCCP, eXIf) take: the lengths they declare, which a decoder
/// allocates whatever the file holds, and what they inflate to, counted
/// from device without keeping them;
/// the count stops once it passes limit, so that a small file whose
/// compressed chunks inflate to gigabytes costs no more than limit bytes of
/// inflating. 0 for what is no PNG. device is read from its start and left
/// where it was.
qint64 pngMetadataBytes(QIODevice &device, qint64 limit);

/// One page of a TIFF as its directory describes it.
struct TiffPage
{
    QSize size;
    int samplesPerPixel = 1;
    /// TIFF's Photometric tag (1 grey, 2 RGB, ...); -1 where it is missing.
    int photometric = -1;
    /// Whether each channel is stored as a plane of its own
    /// (PlanarConfiguration 2) rather than interleaved.
    bool separatePlanes = false;
    bool tiled = false;
    /// Rows in each strip of a striped page; its height when one strip holds
    /// the whole page.
    qint64 rowsPerStrip = 0;
    /// How many reduced levels the page holds as SubIFDs.
    int subImageCount = 0;
    /// Why the page cannot be read whole: a tile or strip past the end of
    /// the file or without data, a table of them that is too short or runs
    /// past the end, a directory of its reduced levels past the end. Empty
    /// for a sound page.
    QString problem;
};

/// What a TIFF or BigTIFF's directories declare, read without decoding a
/// pixel: each page of the main chain (its reduced levels in SubIFDs are
/// checked with it). Every declared size is checked against the file's size
/// before anything is allocated, so that a small file claiming huge
/// pictures, missing tiles or countless pages costs no more than reading
/// its directories.
struct TiffLayout
{
    /// Whether the file starts as a TIFF or BigTIFF does.
    bool isTiff = false;
    QVector<TiffPage> pages;
    /// Why no page can be read at all (no first directory, one past the end
    /// of the file); empty otherwise.
    QString problem;
};

/// The layout of the TIFF in device, read from its start; device is left
/// where it was. isTiff is false for what is no TIFF.
TiffLayout tiffLayout(QIODevice &device);

/// Why the FITS file in device must not reach a FITS reader, or why a
/// compressed file holding one is not read; empty for a sound FITS file and
/// for what is no FITS. Every header of the file (the primary and each
/// extension's) is checked before a reader sees it: the axis count lies
/// within what libvips reads, each axis within int's range, and the data
/// each header declares within the file. *isFits, where given, receives
/// whether the file is FITS (or compressed FITS). device is left where it
/// was.
QString fitsProblem(QIODevice &device, bool *isFits = nullptr);

} // namespace PictureFiles

#endif // PICTUREFILES_H
