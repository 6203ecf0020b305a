// SPDX-License-Identifier: BSD-3-Clause
#include "pictureprobe.h"

#include "displaypicture.h"
#include "pictureloader.h"
#include "vipspicture.h"

#include <QDir>

// Answers questions about one page of a picture file without showing it. open() picks the reader
// and fills the state the other methods work from, so it has to succeed before infoLines() or
// valueText() can say anything about a picture. Afterwards m_vips tells the two cases apart: where
// it is set, facts and samples come from libvips, otherwise from the decoded image in m_qtPicture.
PictureProbe::PictureProbe(double maxMegapixels)
    : m_maxMegapixels(maxMegapixels)
{
}

// Defined here, where VipsPicture is complete: the header only declares it, and unique_ptr needs
// the full type to delete it.
PictureProbe::~PictureProbe() = default;

bool PictureProbe::open(const QString &path, int page)
{
    m_path = path;
    m_error.clear();
    // Both readers are emptied first, since a set m_vips would win over a picture that Qt reads
    // next.
    m_vips.reset();
    m_qtPicture = QImage();
    if (VipsPicture::handles(path)) {
        auto picture = std::make_unique<VipsPicture>(m_maxMegapixels);
        // The reader stays local until it has opened, so a failure leaves m_vips empty.
        if (!picture->open(path, page)) {
            m_error = picture->errorString();
            return false;
        }
        m_size = picture->info().size;
        m_pageCount = picture->info().pageCount;
        m_page = page;
        m_vips = std::move(picture);
        return true;
    }
    PictureLoader loader(m_maxMegapixels);
    PictureInfo info;
    m_qtPicture = loader.loadPage(path, page, &info);
    if (m_qtPicture.isNull()) {
        m_error = loader.errorString();
        return false;
    }
    m_size = m_qtPicture.size();
    m_qtFormat = info.format;
    m_pageCount = info.pageCount;
    m_page = page;
    return true;
}

QStringList PictureProbe::infoLines() const
{
    QStringList lines;
    const auto sizeText = [](QSize size) {
        return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
    };
    SampleType type = SampleType::UInt8;
    int channels = 1;
    QString format = m_qtFormat;
    QVector<QSize> levels{m_size};
    QString reader = tr("Qt %1").arg(QString::fromLatin1(qVersion()));
    if (m_vips) {
        const VipsPictureInfo &info = m_vips->info();
        type = info.sampleType;
        channels = info.channels;
        format = info.format;
        levels = info.levels;
        reader = tr("libvips %1").arg(VipsPicture::libraryVersion());
    } else {
        // Sample type and channel count hold for the whole image, so one pixel is converted rather
        // than all of them.
        const SamplePlane corner = DisplayPicture::planeOf(m_qtPicture.copy(0, 0, 1, 1));
        type = corner.type;
        channels = corner.channels;
    }
    QStringList levelSizes;
    for (const QSize &level : qAsConst(levels))
        levelSizes << sizeText(level);
    lines << tr("file: %1").arg(QDir::toNativeSeparators(m_path))
          << tr("format: %1").arg(format) << tr("size: %1").arg(sizeText(m_size))
          << tr("sample type: %1").arg(SampleValue::typeName(type))
          << tr("channels: %1").arg(channels) << tr("pages: %1").arg(m_pageCount)
          << tr("page: %1").arg(m_page + 1)
          << tr("pyramid levels: %1 (%2)").arg(levels.size()).arg(levelSizes.join(QStringLiteral(", ")));
    if (m_vips && m_vips->info().pixelWidthMicrons > 0)
        lines << tr("pixel size: %1 x %2 µm")
                     .arg(m_vips->info().pixelWidthMicrons, 0, 'g', 6)
                     .arg(m_vips->info().pixelHeightMicrons, 0, 'g', 6);
    lines << tr("reader: %1").arg(reader);
    return lines;
}

QString PictureProbe::valueText(QPoint pixel)
{
    m_error.clear();
    // QRect::contains() leaves out the far edge: a picture of 640 x 480 takes pixels 0,0 to
    // 639,479, the range the message names.
    if (!QRect(QPoint(0, 0), m_size).contains(pixel)) {
        m_error = tr("pixel %1,%2 lies outside “%3” (%4 x %5 pixels, 0,0 to %6,%7).")
                      .arg(pixel.x())
                      .arg(pixel.y())
                      .arg(QDir::toNativeSeparators(m_path))
                      .arg(m_size.width())
                      .arg(m_size.height())
                      .arg(m_size.width() - 1)
                      .arg(m_size.height() - 1);
        return QString();
    }
    if (!m_vips)
        return DisplayPicture::pixelText(m_qtPicture, pixel);
    const QVector<double> values = m_vips->sampleAt(pixel);
    // No values means the read failed, and the reason is then taken from the reader.
    if (values.isEmpty()) {
        m_error = m_vips->errorString();
        return QString();
    }
    return SampleValue::pixelText(values, m_vips->info().sampleType);
}
