// SPDX-License-Identifier: BSD-3-Clause
#ifndef VIPSFIXTURES_H
#define VIPSFIXTURES_H

#include <QByteArray>
#include <QFile>
#include <QString>

// GLib's headers name a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <vips/vips.h>
#pragma pop_macro("signals")

// Pictures written with libvips at test time: every sample type, pages,
// pyramids and FITS, a few pixels each.
namespace VipsFixtures {

/// Writes samples (width x height x bands of format, interleaved, pages
/// stacked one under the other) to path; the suffix picks the saver and
/// options in brackets go to it, e.g. "[tile,pyramid]". pageHeight, above
/// 0, makes every pageHeight rows a page.
inline bool write(const QString &path, const QByteArray &samples, int width, int height,
                  int bands, VipsBandFormat format, const char *options = "",
                  int pageHeight = 0)
{
    if (vips_init("tests") != 0)
        return false;
    VipsImage *image = vips_image_new_from_memory_copy(samples.constData(), size_t(samples.size()),
                                                       width, height, bands, format);
    if (!image)
        return false;
    if (pageHeight > 0)
        vips_image_set_int(image, "page-height", pageHeight);
    const QByteArray target = QFile::encodeName(path) + options;
    const bool written = vips_image_write_to_file(image, target.constData(), nullptr) == 0;
    g_object_unref(image);
    vips_error_clear();
    return written;
}

/// Samples of one type in a byte array, from a list of values.
template <typename T>
QByteArray samplesOf(std::initializer_list<T> values)
{
    QByteArray bytes;
    for (T value : values)
        bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
    return bytes;
}

/// width x height grey uint8 samples, value (x + y) % 256.
inline QByteArray ramp(int width, int height)
{
    QByteArray bytes(width * height, Qt::Uninitialized);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            bytes[y * width + x] = char((x + y) % 256);
    }
    return bytes;
}

} // namespace VipsFixtures

#endif // VIPSFIXTURES_H
