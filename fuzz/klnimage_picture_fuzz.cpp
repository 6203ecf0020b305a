// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target for the viewer's picture loading: the input is a file's bytes
// after one byte that names the file's suffix (0: none, the reader picks a
// decoder from the contents alone). They are written to a file of that name
// and loaded with PictureLoader as the viewer loads a picture, with the
// regular-file check, the budget of pixels and bytes, the count of what a
// PNG's text and profiles declare and inflate to, the icon containers'
// checks in front of Qt's decoders and the TIFF and FITS checks in front of
// libvips; the target aborts when a picture beyond the budget
// comes back or a refusal gives no reason. build.sh lets inputs grow to
// 64 KiB, enough for chunks that inflate past the loader's bound. A file rather than a buffer: the
// viewer never forces a decoder onto a file, it only hints with the suffix,
// which each decoder checks against the contents. Built with libFuzzer (klnimage_picture_fuzz) and with the
// replay driver (klnimage_picture_fuzz_replay); make_picture_corpus.py
// writes the crafted seeds.

#include "picturefiles.h"
#include "pictureloader.h"
#include "quietmessages.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Small enough that every picture within it decodes in a few tens of MB.
constexpr double kBudgetMegapixels = 4.0;

// A fixed list, so that an input means the same on every machine whatever
// image plug-ins are installed there.
const char *const kFormats[] = {"",    "png",  "jpg",  "bmp",  "gif", "ico", "cur",
                                "icns", "ppm", "pgm",  "pbm",  "xpm", "xbm", "tga",
                                "tiff", "webp", "wbmp", "svg", "mng"};
constexpr int kFormatCount = int(sizeof kFormats / sizeof *kFormats);

void check(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "klnimage_picture_fuzz: invariant violated: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    dropQtWarnings();
    // Never destroyed, as in the widget's target: the offscreen platform's
    // own objects would count as leaks after a teardown at exit.
    static QGuiApplication *application = new QGuiApplication(*argc, *argv);
    Q_UNUSED(application);
    return 0;
}

// The folder the input files go to, for the life of the process.
const QTemporaryDir &inputFolder()
{
    static const QTemporaryDir folder;
    return folder;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray format(kFormats[data[0] % kFormatCount]);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), int(size - 1));

    // The container check reads headers only and leaves the device as it was;
    // so do the checks of TIFF directories and FITS headers.
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        const qint64 start = qMin<qint64>(3, bytes.size());
        buffer.seek(start);
        PictureFiles::embeddedPictureSizes(buffer, format == "icns" ? format : "ico");
        check(buffer.pos() == start, "container check keeps the position");
        const PictureFiles::TiffLayout layout = PictureFiles::tiffLayout(buffer);
        check(buffer.pos() == start, "TIFF check keeps the position");
        check(!layout.isTiff || !layout.pages.isEmpty() || !layout.problem.isEmpty(),
              "a TIFF has pages or a reason");
        bool fits = false;
        const QString fitsProblem = PictureFiles::fitsProblem(buffer, &fits);
        check(buffer.pos() == start, "FITS check keeps the position");
        check(fits || fitsProblem.isEmpty(), "only FITS is refused as FITS");
    }

    const QString path = inputFolder().filePath(
        format.isEmpty() ? QStringLiteral("input") : QStringLiteral("input.") + QString::fromLatin1(format));
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                  && file.write(bytes) == bytes.size(),
              "input file written");
    }
    PictureLoader loader(kBudgetMegapixels);
    const QImage picture = loader.load(path);
    if (picture.isNull()) {
        check(!loader.errorString().isEmpty(), "a refusal says why");
        return 0;
    }
    check(double(picture.width()) * picture.height() <= kBudgetMegapixels * 1e6,
          "picture within the budget");
    check(PictureLoader::decodedBytes(picture.size(), picture.format()) <= loader.maxBytes(),
          "picture within the budget's bytes");
    return 0;
}
