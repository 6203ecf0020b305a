// SPDX-License-Identifier: BSD-3-Clause
#ifndef COLORTEXT_H
#define COLORTEXT_H

#include <QColor>
#include <QString>

/// A colour as the viewer writes it everywhere: #rrggbbaa, in the order of
/// the RGBA values the status bar lists.
inline QString rgbaHex(QRgb value)
{
    return QString::asprintf("#%02x%02x%02x%02x", qRed(value), qGreen(value), qBlue(value),
                             qAlpha(value));
}

/// The same without alpha, for pictures that have none: #rrggbb.
inline QString rgbHex(QRgb value)
{
    return QString::asprintf("#%02x%02x%02x", qRed(value), qGreen(value), qBlue(value));
}

#endif // COLORTEXT_H
