// SPDX-License-Identifier: BSD-3-Clause
#ifndef PICTURELOADER_H
#define PICTURELOADER_H

#include <QCoreApplication>
#include <QImage>
#include <QString>

#include "picturebudget.h"
#include "samplevalue.h"
#include "workerjobs.h"

#include <atomic>
#include <functional>
#include <memory>

class QColorSpace;
class QIODevice;
class VipsPicture;

/// What a reader says about a file besides its pixels, for the status bar and
/// the info panel.
struct PictureInfo
{
    /// The format the reader used, e.g. "png", "tiff".
    QString format;
    /// Pages or frames in the file; 1 where the reader cannot tell.
    int pageCount = 1;
    /// The page the picture was read from, counted from 0.
    int page = 0;
    /// Whether the file is an animation (GIF, WebP, ...) with more than one frame.
    bool animated = false;
    /// The colour space the file declares, or empty.
    QString colorSpace;
    /// "libvips" or "Qt".
    QString reader;
    /// The file's own samples, in their own type, for every picture libvips
    /// reads; null for pictures Qt reads. The window shows them, and the
    /// readout and the measurements read them. Where the picture cannot hold
    /// them (signed, 32-bit and float samples) it holds them mapped linearly
    /// from mappedLow..mappedHigh onto 0..65535; both are 0 otherwise.
    std::shared_ptr<const SamplePlane> samples;
    double mappedLow = 0.0;
    double mappedHigh = 0.0;
    /// A picture libvips reads region by region (tiled TIFF, FITS,
    /// OpenSlide, JPEG 2000), opened and nothing decoded: the picture and
    /// samples are then null, the window shows it tile by tile and reads
    /// its values from it. Null for every other picture.
    std::shared_ptr<VipsPicture> tiles;
};

/// Lets a load that runs on another thread be followed and stopped: the
/// loader calls progress with the share of the file read so far (0..1000)
/// and gives up soon after cancelled turns true.
using LoadControl = JobControl;

/*
 * Reads picture files for the viewer within a budget of decoded memory: at
 * most maxMegapixels pixels, and at most the bytes that many 32-bit pixels
 * take (so a 16-bit colour picture of 8 bytes a pixel may have half as many
 * pixels), together with whatever the file's text, ICC profile and EXIF
 * inflate to. The size a file claims, and what its metadata inflates to,
 * are checked before anything is decoded, so that a small file which claims
 * huge dimensions or holds compressed bombs is refused instead of
 * exhausting memory; memory that runs out all the same refuses the file.
 * A loader holds only its budget (see PictureBudget) and its last error:
 * each thread that reads uses its own copy.
 */
class PictureLoader : public PictureBudget
{
    Q_DECLARE_TR_FUNCTIONS(PictureLoader)

public:
    explicit PictureLoader(double maxMegapixels = defaultMaxMegapixels);

    /// The picture in path, or a null image with errorString() saying why:
    /// the file's name and the reason Qt or the budget gives.
    /// What is not a regular file is refused without waiting on it.
    QImage load(const QString &path);
    /// As load(), for page (counted from 0) of a file with several pages or
    /// frames; info, where given, receives what the reader says about the
    /// file. With control, reports progress and stops once it is cancelled
    /// (the error then says so). A file libvips reads region by region is,
    /// where info is given, only opened: the image is then null with no
    /// error, and info->tiles holds the picture, whatever its size.
    QImage loadPage(const QString &path, int page, PictureInfo *info = nullptr,
                    LoadControl *control = nullptr);
    /// The picture in device, a file or a buffer opened for reading, held to
    /// the same budget; name stands for it in errorString(). format, where
    /// given, names the decoder; otherwise the reader picks one from the
    /// contents and, for a QFile, its suffix.
    QImage read(QIODevice &device, const QString &name, const QByteArray &format = QByteArray());
    QString errorString() const { return m_error; }

    /// The "Images (*.png *.fits ...)" filter of every format the viewer
    /// opens (PictureFiles::pictureSuffixes()).
    static QString nameFilter();
    /// The files of path's folder that carry a suffix of a format the
    /// viewer opens (PictureFiles::pictureSuffixes()), path
    /// among them, sorted as people sort names ("2.png" before "10.png").
    static QStringList picturesBeside(const QString &path);
    /// Names in the order people sort them: by QCollator's numeric mode in
    /// the user's locale ("2" before "10", "été" before "x7"), case aside.
    static void sortNaturally(QStringList &names);
    /// The colour space's name ("sRGB", "Display P3", "ICC profile"), empty
    /// for none.
    static QString colorSpaceName(const QColorSpace &space);

private:
    QImage readThroughVips(const QString &path, int page, PictureInfo *info,
                           LoadControl *control);
    /// metadata: what the file's text and profiles inflate to, counted
    /// before (pngMetadataBytes()).
    QImage readPage(QIODevice &device, const QString &name, const QByteArray &format, int page,
                    PictureInfo *info, LoadControl *control, qint64 metadata);
    QImage readPageWithin(QIODevice &device, const QString &name, const QByteArray &format,
                          int page, PictureInfo *info, LoadControl *control, qint64 metadata);
    QImage fail(const QString &path, const QString &reason);

    QString m_error;
};

#endif // PICTURELOADER_H
