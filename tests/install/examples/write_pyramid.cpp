// SPDX-License-Identifier: BSD-3-Clause
// Writes a small pyramidal, tiled uint16 TIFF with libvips to the file
// named on the command line, for the libvips example to show.
#include "vipsfixtures.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PICTURE.tif\n", argv[0]);
        return 2;
    }
    const int width = 1500;
    const int height = 1100;
    QByteArray samples(width * height * 2, Qt::Uninitialized);
    auto *values = reinterpret_cast<quint16 *>(samples.data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            values[y * width + x] = quint16((x * 40 + y * 20) % 65536);
    if (!VipsFixtures::write(QString::fromLocal8Bit(argv[1]), samples, width, height, 1,
                             VIPS_FORMAT_USHORT, "[tile,pyramid,subifd,compression=deflate]")) {
        std::fprintf(stderr, "%s: libvips could not write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
