// SPDX-License-Identifier: BSD-3-Clause
#ifndef DEMOPICTURE_H
#define DEMOPICTURE_H

#include <QImage>

/*
 * The pictures the viewer shows before any file is opened, generated in
 * code: a pixel-art test card whose gradients, single-pixel patterns, pixel
 * font and transparent areas show what pixel-exact zoom does, and a small
 * target mark to try the overlay with.
 */
namespace DemoPicture {

/// A 320 x 184 ARGB32 test card.
QImage testCard();
/// A 33 x 33 half-transparent target mark with its centre on pixel 16, 16.
QImage overlayMark();

} // namespace DemoPicture

#endif // DEMOPICTURE_H
