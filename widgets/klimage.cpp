// SPDX-License-Identifier: BSD-3-Clause
#include "klimage.h"

#include <QImage>
#include <QPaintDevice>

#include <algorithm>
#include <initializer_list>
#include <iterator>

class KLImagePrivate
{
public:
    int zoomIn = 1;
    int zoomOut = 1;
    bool grid = false;
    QColor gridColor = Qt::black;
    double gridGapX = 1.0;
    double gridGapY = 1.0;
    int gridMark = 0;
    QColor gridMarkColor = Qt::black;
    bool coordinationTransfer = false;
};

KLImage::KLImage(QWidget *parent)
    : QWidget(parent)
    , image(nullptr)
    , overlayImage(nullptr)
    , originX(0)
    , originY(0)
    , overlayRect(0, 0, 0, 0)
    , overlayEnabled(false)
    , overlayVisible(false)
    , spareValue1(0)
    , spareValue2(0)
    , spareValue3(0)
    , spareValue4(0)
    , spareValue5(0)
    , spareValue6(0)
    , spareValue7(0)
    , spareImage1(nullptr)
    , spareImage2(nullptr)
    , spareImage3(nullptr)
    , spareFlag1(false)
    , spareFlag2(false)
    , spareFlag3(false)
    , spareFlag4(false)
    , spareColor(Qt::gray)
    , defaultWidth(105)
    , defaultHeight(105)
    , d(new KLImagePrivate)
{
}

KLImage::~KLImage()
{
    releaseImages();
}

int KLImage::zoomIn() const
{
    return d->zoomIn;
}

int KLImage::zoomOut() const
{
    return d->zoomOut;
}

bool KLImage::grid() const
{
    return d->grid;
}

QColor KLImage::gridColor() const
{
    return d->gridColor;
}

double KLImage::gridGapX() const
{
    return d->gridGapX;
}

double KLImage::gridGapY() const
{
    return d->gridGapY;
}

int KLImage::gridMark() const
{
    return d->gridMark;
}

QColor KLImage::gridMarkColor() const
{
    return d->gridMarkColor;
}

bool KLImage::coordinationTransfer() const
{
    return d->coordinationTransfer;
}

void KLImage::releaseImages()
{
    // A host may store one picture in more than one pointer (the same image
    // as picture and overlay, or as a spare): each distinct one is deleted
    // once, in the order of the pointers.
    QPaintDevice *const owned[] = {image, spareImage1, overlayImage, spareImage2, spareImage3};
    image = nullptr;
    spareImage1 = nullptr;
    overlayImage = nullptr;
    spareImage2 = nullptr;
    spareImage3 = nullptr;
    const auto end = std::end(owned);
    for (auto it = std::begin(owned); it != end; ++it) {
        if (std::find(std::begin(owned), it, *it) == it)
            delete *it;
    }
}

namespace {
// Copies picture into the picture slot owns, or into a new one where slot
// holds none or one that another owned pointer holds too (replacing that
// in place would change the other pointer's picture as well).
void copyIntoOwned(QImage *&slot, const QImage &picture,
                   std::initializer_list<const QPaintDevice *> others)
{
    const QPaintDevice *const current = slot;
    if (!slot || std::find(others.begin(), others.end(), current) != others.end())
        slot = new QImage(picture);
    else
        *slot = picture;
}
} // namespace

void KLImage::setImage(const QImage &picture)
{
    copyIntoOwned(image, picture, {overlayImage, spareImage1, spareImage2, spareImage3});
    update();
}

void KLImage::setOverlayImage(const QImage &picture)
{
    copyIntoOwned(overlayImage, picture, {image, spareImage1, spareImage2, spareImage3});
    update();
}

void KLImage::setZoomIn(int zoomIn)
{
    d->zoomIn = zoomIn;
    emit zoomInChanged(d->zoomIn);
}

void KLImage::setZoomOut(int zoomOut)
{
    d->zoomOut = zoomOut;
    emit zoomOutChanged(d->zoomOut);
}

namespace {
// Stores value in member and schedules a repaint when it differs. Plain
// inequality on purpose: a NaN gap differs from everything, itself included.
template <typename T>
void storeDrawnSetting(QWidget *widget, T &member, const T &value)
{
    if (member != value) {
        member = value;
        widget->update();
    }
}
} // namespace

void KLImage::setGrid(bool grid)
{
    storeDrawnSetting(this, d->grid, grid);
}

void KLImage::setGridColor(const QColor &color)
{
    storeDrawnSetting(this, d->gridColor, color);
}

void KLImage::setGridGapX(double gap)
{
    storeDrawnSetting(this, d->gridGapX, gap);
}

void KLImage::setGridGapY(double gap)
{
    storeDrawnSetting(this, d->gridGapY, gap);
}

void KLImage::setGridMark(int mark)
{
    storeDrawnSetting(this, d->gridMark, mark);
}

void KLImage::setGridMarkColor(const QColor &color)
{
    storeDrawnSetting(this, d->gridMarkColor, color);
}

void KLImage::setCoordinationTransfer(bool enabled)
{
    storeDrawnSetting(this, d->coordinationTransfer, enabled);
}
