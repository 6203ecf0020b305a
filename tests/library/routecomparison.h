// SPDX-License-Identifier: BSD-3-Clause
#ifndef ROUTECOMPARISON_H
#define ROUTECOMPARISON_H

// Compares a frame painted by the plain route with the same frame painted by
// the pass (for the tests and the fuzz target).

#include "klnimagegeometry_p.h"

#include <QImage>
#include <QPainter>
#include <QPixelFormat>
#include <QPixmap>
#include <QRgba64>
#include <QPoint>

#include <cstring>
#include <vector>

// Qt's scaler works the unsmoothed scaling in 16.16 fixed point and strays
// from its rule for some wide frames, and Qt's raster engine draws nothing
// past 32767 pixels into the plain route's crop; the pass follows the rule.
// The frame positions where the two part, found by drawing a row of numbered
// pixels into a white crop and scaling it, as the plain route does.
inline std::vector<bool> scalerDepartures(int cropLength, int frameLength)
{
    std::vector<bool> departs(size_t(qMax(frameLength, 0)), false);
    if (cropLength <= 0 || frameLength <= 0)
        return departs;
    QImage numbered(cropLength, 1, QImage::Format_RGB32);
    for (int x = 0; x < cropLength; ++x)
        numbered.setPixel(x, 0, 0xff000000u | uint(x));
    QPixmap crop(cropLength, 1);
    crop.fill(Qt::white);
    {
        QPainter painter(&crop);
        painter.drawImage(0, 0, numbered);
    }
    QPixmap scaled(frameLength, 1);
    {
        QPainter painter(&scaled);
        painter.drawPixmap(QRect(0, 0, frameLength, 1), crop, QRect(0, 0, cropLength, 1));
    }
    const QImage result = scaled.toImage();
    for (int d = 0; d < frameLength; ++d)
        departs[size_t(d)] = int(result.pixel(d, 0) & 0xffffffu)
            != KLNImageGeometry::scaledSource(d, cropLength, frameLength);
    return departs;
}

// Whether image holds premultiplied pixels with a colour channel above their
// alpha. Qt's own composition of such pixels differs between its code paths
// (its scalar and SSE2 blends give ff6d6e6e and 006e6f6e for 107e7f7f over
// white), so neither route defines their pixels and they are not compared.
inline bool hasInvalidPremultipliedPixels(const QImage *image)
{
    if (!image || image->isNull()
        || image->pixelFormat().premultiplied() != QPixelFormat::Premultiplied)
        return false;
    // Widening to 16 bits a channel keeps every channel's relation to alpha.
    const QImage wide = image->convertToFormat(QImage::Format_RGBA64_Premultiplied);
    for (int y = 0; y < wide.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgba64 *>(wide.constScanLine(y));
        for (int x = 0; x < wide.width(); ++x) {
            const quint16 alpha = line[x].alpha();
            if (line[x].red() > alpha || line[x].green() > alpha || line[x].blue() > alpha)
                return true;
        }
    }
    return false;
}

// Which frame pixel each device pixel along one axis of a target of the
// device pixel ratio shows, where the frame of frameLength pixels lies at the
// logical position frameAt: found by drawing numbered frame pixels there, as
// the routes draw the frame; -1 where the frame does not reach.
inline std::vector<int> deviceFramePixels(qreal ratio, int frameAt, int frameLength,
                                          int deviceLength, bool alongRows)
{
    std::vector<int> frameOf(size_t(qMax(deviceLength, 0)), -1);
    if (frameLength <= 0 || deviceLength <= 0)
        return frameOf;
    // Two pixels across, so that Qt scales it as it scales a frame rather
    // than filling a single pixel.
    QImage numbered(alongRows ? QSize(2, frameLength) : QSize(frameLength, 2),
                    QImage::Format_RGB32);
    for (int i = 0; i < frameLength; ++i)
        for (int k = 0; k < 2; ++k)
            numbered.setPixel(alongRows ? k : i, alongRows ? i : k, 0xff000000u | uint(i));
    const QSize size = alongRows ? QSize(4, deviceLength) : QSize(deviceLength, 4);
    QImage target(size, QImage::Format_RGB32);
    target.fill(0xffffffffu);
    target.setDevicePixelRatio(ratio);
    {
        QPainter painter(&target);
        painter.drawPixmap(alongRows ? 0 : frameAt, alongRows ? frameAt : 0,
                           QPixmap::fromImage(numbered));
    }
    for (int d = 0; d < deviceLength; ++d) {
        const QRgb pixel = alongRows ? target.pixel(0, d) : target.pixel(d, 0);
        if (pixel != 0xffffffffu)
            frameOf[size_t(d)] = int(pixel & 0xffffffu);
    }
    return frameOf;
}

// The first pixel in which two paintings of the same 32-bit target differ,
// leaving out the frame columns and rows where Qt's scaler departs from its
// rule (the frame of geometry g lies at frameAt, in logical pixels of a
// target of the device pixel ratio); (-1, -1) where none does.
inline QPoint firstRouteDifference(const QImage &plain, const QImage &pass,
                                   const KLNImageGeometry::FrameGeometry &g, QPoint frameAt,
                                   qreal ratio = 1.0)
{
    std::vector<bool> columns;
    std::vector<bool> rows;
    std::vector<int> columnOf;
    std::vector<int> rowOf;
    bool departuresKnown = false;
    for (int y = 0; y < plain.height(); ++y) {
        const auto *a = reinterpret_cast<const quint32 *>(plain.constScanLine(y));
        const auto *b = reinterpret_cast<const quint32 *>(pass.constScanLine(y));
        if (std::memcmp(a, b, size_t(plain.width()) * 4) == 0)
            continue;
        if (!departuresKnown && g.isDrawable()) {
            columns = scalerDepartures(g.cropWidth, g.frameWidth);
            rows = scalerDepartures(g.cropHeight, g.frameHeight);
            if (ratio != 1.0) {
                columnOf = deviceFramePixels(ratio, frameAt.x(), g.frameWidth, plain.width(),
                                             false);
                rowOf = deviceFramePixels(ratio, frameAt.y(), g.frameHeight, plain.height(),
                                          true);
            }
        }
        departuresKnown = true;
        for (int x = 0; x < plain.width(); ++x) {
            if (a[x] == b[x])
                continue;
            const qint64 fx = ratio != 1.0 ? (x < qint64(columnOf.size()) ? columnOf[size_t(x)] : -1)
                                           : qint64(x) - frameAt.x();
            const qint64 fy = ratio != 1.0 ? (y < qint64(rowOf.size()) ? rowOf[size_t(y)] : -1)
                                           : qint64(y) - frameAt.y();
            const bool departs = (fx >= 0 && fx < qint64(columns.size()) && columns[size_t(fx)])
                || (fy >= 0 && fy < qint64(rows.size()) && rows[size_t(fy)]);
            if (!departs)
                return QPoint(x, y);
        }
    }
    return QPoint(-1, -1);
}

#endif // ROUTECOMPARISON_H
