// SPDX-License-Identifier: BSD-3-Clause
#include "viewnavigator.h"

#include "klnimage.h"

#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Integer divisions rounding down and up, for a positive divisor.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

qint64 ceilDiv(qint64 a, qint64 b)
{
    return -floorDiv(-a, b);
}

int clampToInt(qint64 value)
{
    return int(qBound(qint64(std::numeric_limits<int>::min()), value,
                      qint64(std::numeric_limits<int>::max())));
}

// Image pixels the widget shows along each axis of a view of the given size
// when nothing clips the crop: the covered length trimmed to whole zoomOut
// blocks, as the widget takes it from a picture larger than any view.
QSize shownSize(QSize view, ZoomRatio ratio)
{
    const int unlimited = std::numeric_limits<int>::max();
    return KLNImage::shownImageRectFor(view, QSize(unlimited, unlimited), QPoint(0, 0),
                                       ratio.in, ratio.out)
        .size();
}

// Whether a is a larger ratio than b, without rounding.
bool isAbove(ZoomRatio a, ZoomRatio b)
{
    return qint64(a.in) * b.out > qint64(b.in) * a.out;
}

// The pixel (rounded down) under view position p along one axis, and the
// origin that puts the same pixel under p again at another ratio with
// another frame offset. Both follow the widget's own pointer mapping:
// image = origin + (p - offset) * out / in.
qint64 pixelUnder(int p, int origin, int offset, ZoomRatio ratio)
{
    return origin + floorDiv(qint64(p - offset) * ratio.out, ratio.in);
}

qint64 originPlacing(qint64 pixel, int p, int offset, ZoomRatio ratio)
{
    return ceilDiv(pixel * ratio.in - qint64(p - offset) * ratio.out, ratio.in);
}

} // namespace

QString ZoomRatio::toString() const
{
    return QStringLiteral("%1:%2").arg(in).arg(out);
}

ZoomRatio ZoomRatio::fromString(const QString &text)
{
    const QStringList terms = text.split(QLatin1Char(':'));
    if (terms.size() != 2)
        return ZoomRatio{0, 0};
    bool inOk = false;
    bool outOk = false;
    const ZoomRatio ratio{terms.at(0).trimmed().toInt(&inOk), terms.at(1).trimmed().toInt(&outOk)};
    if (!inOk || !outOk || !ratio.isValid() || ratio.in > maxTerm || ratio.out > maxTerm)
        return ZoomRatio{0, 0};
    return ratio;
}

const QVector<ZoomRatio> &ViewNavigator::ladder()
{
    static const QVector<ZoomRatio> ratios{
        {1, 64}, {1, 48}, {1, 32}, {1, 24}, {1, 16}, {1, 12}, {1, 10}, {1, 8},  {1, 6},
        {1, 5},  {1, 4},  {1, 3},  {1, 2},  {1, 1},  {2, 1},  {3, 1},  {4, 1},  {6, 1},
        {8, 1},  {12, 1}, {16, 1}, {24, 1}, {32, 1}, {64, 1}};
    return ratios;
}

ZoomRatio ViewNavigator::ladderStep(ZoomRatio ratio, int steps)
{
    const QVector<ZoomRatio> &ratios = ladder();
    ZoomRatio result = ratio;
    if (steps > 0) {
        auto it = std::find_if(ratios.cbegin(), ratios.cend(),
                               [ratio](ZoomRatio r) { return isAbove(r, ratio); });
        for (; it != ratios.cend() && steps > 0; ++it, --steps)
            result = *it;
    } else if (steps < 0) {
        auto it = std::find_if(ratios.crbegin(), ratios.crend(),
                               [ratio](ZoomRatio r) { return isAbove(ratio, r); });
        for (; it != ratios.crend() && steps < 0; ++it, ++steps)
            result = *it;
    }
    return result;
}

ZoomRatio ViewNavigator::fittingRatio(QSize picture, QSize view)
{
    const auto fits = [picture, view](ZoomRatio r) {
        return qint64(picture.width()) * r.in <= qint64(view.width()) * r.out
            && qint64(picture.height()) * r.in <= qint64(view.height()) * r.out;
    };
    if (view.width() < 1 || view.height() < 1)
        return ladder().first();
    // Magnified: the largest ladder ratio, so that fitted views keep the
    // ladder's steps.
    if (fits(ZoomRatio{1, 1})) {
        const QVector<ZoomRatio> &ratios = ladder();
        for (auto it = ratios.crbegin(); it != ratios.crend(); ++it) {
            if (fits(*it))
                return *it;
        }
    }
    // Reduced: the smallest reduction 1:N at which the whole picture
    // fits, however large N has to be.
    const qint64 out = std::max(ceilDiv(picture.width(), view.width()),
                                ceilDiv(picture.height(), view.height()));
    return ZoomRatio{1, int(std::min<qint64>(out, std::numeric_limits<int>::max()))};
}

QPoint ViewNavigator::pixelAt(QPointF imagePosition)
{
    return QPoint(int(std::floor(imagePosition.x())), int(std::floor(imagePosition.y())));
}

void ViewNavigator::setPictureSize(QSize size)
{
    m_picture = size;
    setOrigin(m_origin);
}

void ViewNavigator::setViewSize(QSize size)
{
    m_view = size;
    setOrigin(m_origin);
}

void ViewNavigator::setCentred(bool centred)
{
    m_centred = centred;
}

void ViewNavigator::setRatio(ZoomRatio ratio)
{
    if (!ratio.isValid())
        return;
    m_ratio = ratio;
    setOrigin(m_origin);
}

void ViewNavigator::setOrigin(QPoint origin)
{
    const QPoint limit = maxOrigin();
    m_origin = QPoint(qBound(0, origin.x(), limit.x()), qBound(0, origin.y(), limit.y()));
}

void ViewNavigator::panBy(QPoint imageDelta)
{
    setOrigin(QPoint(clampToInt(qint64(m_origin.x()) + imageDelta.x()),
                     clampToInt(qint64(m_origin.y()) + imageDelta.y())));
}

void ViewNavigator::zoomAbout(ZoomRatio ratio, QPointF viewPosition)
{
    if (!ratio.isValid())
        return;
    const QPoint p(int(std::floor(viewPosition.x())), int(std::floor(viewPosition.y())));
    const QPointF before = frameOffset();
    const qint64 pixelX = pixelUnder(p.x(), m_origin.x(), int(before.x()), m_ratio);
    const qint64 pixelY = pixelUnder(p.y(), m_origin.y(), int(before.y()), m_ratio);

    // Within the pan range the frame's place does not depend on the origin,
    // so the offset of the clamped state at the new ratio is the one to use.
    setRatio(ratio);
    const QPointF after = frameOffset();
    setOrigin(QPoint(clampToInt(originPlacing(pixelX, p.x(), int(after.x()), m_ratio)),
                     clampToInt(originPlacing(pixelY, p.y(), int(after.y()), m_ratio))));
}

void ViewNavigator::stepAbout(int steps, QPointF viewPosition)
{
    zoomAbout(ladderStep(m_ratio, steps), viewPosition);
}

void ViewNavigator::zoomAboutCentre(ZoomRatio ratio)
{
    zoomAbout(ratio, QPointF(m_view.width() / 2, m_view.height() / 2));
}

QPoint ViewNavigator::maxOrigin() const
{
    const QSize shown = shownSize(m_view, m_ratio);
    return QPoint(std::max(0, m_picture.width() - shown.width()),
                  std::max(0, m_picture.height() - shown.height()));
}

QRect ViewNavigator::shownRect() const
{
    return KLNImage::shownImageRectFor(m_view, m_picture, m_origin, m_ratio.in, m_ratio.out);
}

QPointF ViewNavigator::frameOffset() const
{
    const QRect frame = KLNImage::frameRectFor(m_view, m_picture, m_origin, m_ratio.in,
                                               m_ratio.out, m_centred);
    return frame.isEmpty() ? QPointF(0.0, 0.0) : QPointF(frame.topLeft());
}

QPointF ViewNavigator::imagePosition(QPointF viewPosition) const
{
    return KLNImage::mapToImageFor(viewPosition, m_origin, frameOffset(), m_ratio.in,
                                   m_ratio.out);
}
