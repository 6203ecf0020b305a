#include "klimage.h"

#include <QImage>
#include <QPaintDevice>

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
    , m_zoomIn(1)
    , m_zoomOut(1)
    , m_grid(false)
    , m_gridColor(Qt::black)
    , m_gridGapX(1.0)
    , m_gridGapY(1.0)
    , m_gridMark(0)
    , m_gridMarkColor(Qt::black)
    , m_coordinationTransfer(false)
{
}

KLImage::~KLImage()
{
    releaseImages();
}

void KLImage::releaseImages()
{
    delete image;
    image = nullptr;
    delete spareImage1;
    spareImage1 = nullptr;
    delete overlayImage;
    overlayImage = nullptr;
    delete spareImage2;
    spareImage2 = nullptr;
    delete spareImage3;
    spareImage3 = nullptr;
}

void KLImage::setZoomIn(int zoomIn)
{
    m_zoomIn = zoomIn;
    emit zoomInChanged(m_zoomIn);
}

void KLImage::setZoomOut(int zoomOut)
{
    m_zoomOut = zoomOut;
    emit zoomOutChanged(m_zoomOut);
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
    storeDrawnSetting(this, m_grid, grid);
}

void KLImage::setGridColor(const QColor &color)
{
    storeDrawnSetting(this, m_gridColor, color);
}

void KLImage::setGridGapX(double gap)
{
    storeDrawnSetting(this, m_gridGapX, gap);
}

void KLImage::setGridGapY(double gap)
{
    storeDrawnSetting(this, m_gridGapY, gap);
}

void KLImage::setGridMark(int mark)
{
    storeDrawnSetting(this, m_gridMark, mark);
}

void KLImage::setGridMarkColor(const QColor &color)
{
    storeDrawnSetting(this, m_gridMarkColor, color);
}

void KLImage::setCoordinationTransfer(bool enabled)
{
    storeDrawnSetting(this, m_coordinationTransfer, enabled);
}
