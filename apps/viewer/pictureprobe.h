// SPDX-License-Identifier: BSD-3-Clause
#ifndef PICTUREPROBE_H
#define PICTUREPROBE_H

#include "samplevalue.h"

#include <QCoreApplication>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVector>

#include <memory>

class VipsPicture;

/*
 * One page of a picture file opened for its facts and values without a
 * window: through libvips where one of the loaders the viewer uses reads
 * it, otherwise through Qt's readers (decoded whole, within the pixel
 * budget). What scripts ask with --info and --value.
 */
class PictureProbe
{
    Q_DECLARE_TR_FUNCTIONS(PictureProbe)

public:
    explicit PictureProbe(double maxMegapixels);
    ~PictureProbe();

    /// Opens page (from 0) of path; false with errorString() on failure.
    bool open(const QString &path, int page);
    QString errorString() const { return m_error; }

    QSize size() const { return m_size; }
    /// The lines --info prints: size, sample type, channels, pages, pyramid
    /// levels, and the format, pixel size and reader.
    QStringList infoLines() const;
    /// The value at pixel as the readout shows it; empty with errorString()
    /// set when the pixel lies outside the picture or cannot be read.
    QString valueText(QPoint pixel);

private:
    double m_maxMegapixels;
    QString m_path;
    QString m_error;
    QSize m_size;
    std::unique_ptr<VipsPicture> m_vips;
    QImage m_qtPicture;
    QString m_qtFormat;
    int m_pageCount = 1;
    int m_page = 0;
};

#endif // PICTUREPROBE_H
