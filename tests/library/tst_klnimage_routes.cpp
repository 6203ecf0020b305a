// SPDX-License-Identifier: BSD-3-Clause
// A frame reaches the painter's pixels by one of three routes: the plain
// QPainter calls, or one pass into the frame pixmap or straight into the
// target. These tests paint the same views by the plain route and by the
// route the widget picks, and require the same pixels, the same signals and
// the same painter for the paint signals' receivers.

#include "klnimage.h"
#include "klnimage_p.h"
#include "klnimagechannelssource.h"
#include "klnimagecolormaps_p.h"
#include "klnimageframe_p.h"
#include "klnimagereduced_p.h"
#include "klnimagegeometry_p.h"
#include "klnimagesource.h"
#include "routecomparison.h"
#include "tiledfixtures.h"

#include <QDialog>
#include <QPaintEngine>
#include <QPointer>
#include <QPainter>
#include <QPicture>
#include <QPixmap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <functional>
#include <limits>
#include <memory>

namespace Geometry = KLNImageGeometry;

#ifndef KLNIMAGE_DIFFERENTIAL_VIEWS
#define KLNIMAGE_DIFFERENTIAL_VIEWS 5000
#endif

namespace {

const QRgb sentinel = qRgb(1, 2, 3);

// A picture of noise, with every alpha value where the format has alpha.
QImage noisePicture(QRandomGenerator &random, QSize size, QImage::Format format)
{
    QImage picture(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = random.generate();
        // Opaque rows too, which take the pass's copy rather than its blend.
        if (y % 3 == 0)
            for (int x = 0; x < size.width(); ++x)
                line[x] |= 0xff000000u;
    }
    if (format == QImage::Format_Indexed8) {
        QImage indexed(size, QImage::Format_Indexed8);
        // Sometimes a colour table shorter than the indices used.
        const int colours = random.bounded(2) ? 256 : random.bounded(1, 200);
        for (int i = 0; i < colours; ++i)
            indexed.setColor(i, random.generate());
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                indexed.scanLine(y)[x] = uchar(random.bounded(256));
        return indexed;
    }
    return picture.convertToFormat(format);
}

struct View
{
    quint32 seed = 0;
    QSize widget;
    QImage picture;
    QPoint origin;
    int zoomIn = 1;
    int zoomOut = 1;
    bool centred = true;
    QImage overlay;
    QPoint anchor;
    bool centerBase = false;
    bool grid = false;
    double gapX = 1.0;
    double gapY = 1.0;
    int mark = 0;
    QColor gridColour;
    QColor markColour;
    bool receiver = false;
    QImage::Format target = QImage::Format_RGB32;
    QPoint offset;
    QRegion region; // empty: the whole widget
    // The target's device pixels per logical pixel.
    qreal ratio = 1.0;
    // The frame built in this many bands of rows on the frame threads (0: as
    // many as its size calls for, which for most of these views is one).
    int bands = 0;
    // A source in place of the picture, of the picture's size, while
    // sourceChannels is not 0.
    int sourceChannels = 0;
    KLNImageSource::SampleType sourceType = KLNImageSource::UInt8;
    QByteArray samples;
    double low = 0.0;
    double high = 0.0;
    double gamma = 1.0;
    KLNImage::ColorMap colorMap = KLNImage::Grey;
    bool markers = false;
    KLNImage::ZoomOutSampling sampling = KLNImage::Nearest;
    // The source's samples interleaved in one buffer source, one plane per
    // channel (KLNImageChannelsSource::setPlanes()), or combined from a
    // one-channel source and one of the other channels.
    enum Layout { Interleaved, Planar, Combined };
    Layout layout = Interleaved;
    // Shown as a composite (always for 2 and 16 channels), with colours,
    // gammas, levels and visibility per channel from the seed.
    bool composite = false;
    // Painted twice by the route the widget picks, by a widget that keeps a
    // reduced copy at every frame that can have one: the second frame reads
    // the copy the first one made (the plain route paints as before).
    bool reducedCopy = false;

    QString describe() const
    {
        const QString reduced = reducedCopy ? QStringLiteral(", reduced copy") : QString();
        if (sourceChannels > 0)
            return describePicture() + reduced
                + QStringLiteral(", source of type %1 x %2 levels %3..%4 gamma %5 map %6 "
                                 "markers %7 sampling %8 layout %9 composite %10")
                      .arg(sourceType).arg(sourceChannels).arg(low).arg(high).arg(gamma)
                      .arg(colorMap).arg(markers).arg(sampling).arg(layout).arg(composite);
        return describePicture() + reduced;
    }

    QString describePicture() const
    {
        QString region_;
        for (const QRect &r : region)
            region_ += QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        return QStringLiteral("seed %1: widget %2x%3, picture %4x%5 format %6, origin %7,%8, "
                              "zoom %9:%10, centred %11, overlay %12x%13 format %14 at %15,%16 "
                              "centred %17, grid %18 gaps %19/%20 mark %21 colours %22/%23, "
                              "receiver %24, target format %25 offset %26,%27, region %28, "
                              "device pixel ratio %29, bands %30")
            .arg(seed).arg(widget.width()).arg(widget.height()).arg(picture.width())
            .arg(picture.height()).arg(picture.format()).arg(origin.x()).arg(origin.y())
            .arg(zoomIn).arg(zoomOut).arg(centred).arg(overlay.width()).arg(overlay.height())
            .arg(overlay.format()).arg(anchor.x()).arg(anchor.y()).arg(centerBase).arg(grid)
            .arg(gapX).arg(gapY).arg(mark).arg(gridColour.name(QColor::HexArgb))
            .arg(markColour.name(QColor::HexArgb)).arg(receiver).arg(target)
            .arg(offset.x()).arg(offset.y()).arg(region_.isEmpty() ? QStringLiteral("none") : region_).arg(ratio).arg(bands);
    }
};

QColor anyColour(QRandomGenerator &random)
{
    const int alpha = random.bounded(3) == 0 ? 255 : random.bounded(3) == 0 ? 0 : random.bounded(256);
    return QColor(random.bounded(256), random.bounded(256), random.bounded(256), alpha);
}

View randomView(quint32 seed)
{
    QRandomGenerator random(seed);
    View view;
    view.seed = seed;
    // Mostly small widgets; some up to 4K.
    if (random.bounded(40) == 0)
        view.widget = QSize(random.bounded(1, 3841), random.bounded(1, 2161));
    else
        view.widget = QSize(random.bounded(1, 400), random.bounded(1, 300));
    const QImage::Format formats[] = {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied,
                                      QImage::Format_RGB32, QImage::Format_Indexed8,
                                      QImage::Format_Grayscale8, QImage::Format_RGB888};
    const QSize pictureSize(random.bounded(1, 700), random.bounded(1, 500));
    view.picture = noisePicture(random, pictureSize, formats[random.bounded(6)]);
    view.zoomIn = random.bounded(1, 17);
    view.zoomOut = random.bounded(1, 17);
    // Origins inside, at and past every edge, and before the picture.
    const auto origin = [&](int widgetLength, int pictureLength) {
        const int shown = int(qint64(widgetLength) * view.zoomOut / view.zoomIn);
        switch (random.bounded(5)) {
        case 0: return 0;
        case 1: return pictureLength - random.bounded(0, 3) * view.zoomOut;
        case 2: return -random.bounded(0, shown + 2);
        case 3: return pictureLength - shown + random.bounded(-3, 4);
        default: return random.bounded(-5, pictureLength + 5);
        }
    };
    view.origin = QPoint(origin(view.widget.width(), pictureSize.width()),
                         origin(view.widget.height(), pictureSize.height()));
    view.centred = random.bounded(2);
    if (random.bounded(2)) {
        const QSize overlaySize(random.bounded(1, 300), random.bounded(1, 300));
        const QImage::Format overlayFormats[] = {QImage::Format_ARGB32, QImage::Format_Indexed8,
                                                 QImage::Format_RGB32, QImage::Format_Grayscale8};
        view.overlay = noisePicture(random, overlaySize, overlayFormats[random.bounded(4)]);
        view.anchor = view.origin + QPoint(random.bounded(-300, 400), random.bounded(-300, 300));
        view.centerBase = random.bounded(2);
    }
    if (random.bounded(2)) {
        view.grid = true;
        const double gaps[] = {1.0, 2.0, 0.5, 1.5, 3.7, 8.0};
        view.gapX = gaps[random.bounded(6)];
        view.gapY = random.bounded(3) ? view.gapX : gaps[random.bounded(6)];
        view.mark = random.bounded(-1, 7);
        view.gridColour = anyColour(random);
        view.markColour = anyColour(random);
    }
    view.receiver = random.bounded(3) == 0;
    const QImage::Format targets[] = {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied,
                                      QImage::Format_ARGB32};
    view.target = targets[random.bounded(3)];
    if (random.bounded(4) == 0)
        view.offset = QPoint(random.bounded(-20, 21), random.bounded(-20, 21));
    if (random.bounded(3) == 0) {
        for (int i = random.bounded(1, 4); i > 0; --i) {
            const int x = random.bounded(view.widget.width());
            const int y = random.bounded(view.widget.height());
            view.region += QRect(x, y, random.bounded(1, view.widget.width() - x + 1),
                                 random.bounded(1, view.widget.height() - y + 1));
        }
    }
    return view;
}

// The view of seed with a source of random samples in place of its picture;
// the view itself is the one randomView(seed) gives.
View withSource(View view)
{
    QRandomGenerator random(view.seed ^ 0x50c0ceu);
    const KLNImageSource::SampleType types[] = {KLNImageSource::UInt8, KLNImageSource::UInt16,
                                                KLNImageSource::Int16, KLNImageSource::Float32,
                                                KLNImageSource::Float64, KLNImageSource::Int32};
    view.sourceType = types[random.bounded(6)];
    const int channels[] = {1, 1, 3, 4, 2, 16};
    view.sourceChannels = channels[random.bounded(6)];
    view.composite = view.sourceChannels == 2 || view.sourceChannels == 16
        || random.bounded(3) == 0;
    view.layout = View::Layout(random.bounded(view.sourceChannels > 1 ? 3 : 2));
    const qsizetype count = qsizetype(view.picture.width()) * view.picture.height()
        * view.sourceChannels;
    const int size = KLNImageSource::sampleSize(view.sourceType);
    view.samples = QByteArray(count * size, Qt::Uninitialized);
    const bool isFloat = view.sourceType == KLNImageSource::Float32
        || view.sourceType == KLNImageSource::Float64;
    for (qsizetype i = 0; i < count; ++i) {
        char *at = view.samples.data() + i * size;
        const quint32 raw = random.generate();
        if (!isFloat) {
            std::memcpy(at, &raw, size_t(qMin(size, 4)));
            continue;
        }
        double v = double(raw % 20000) / 100.0 - 50.0;
        if (raw % 97 == 0)
            v = std::numeric_limits<double>::quiet_NaN();
        if (view.sourceType == KLNImageSource::Float32) {
            const float f = float(v);
            std::memcpy(at, &f, 4);
        } else {
            std::memcpy(at, &v, 8);
        }
    }
    const double range = isFloat ? 100.0 : KLNImageSource::fullScale(view.sourceType);
    view.low = double(random.bounded(100)) / 100.0 * range - (isFloat ? 50.0 : 0.0);
    view.high = view.low + double(random.bounded(1, 100)) / 100.0 * range;
    const double gammas[] = {1.0, 1.0, 0.5, 2.2};
    view.gamma = gammas[random.bounded(4)];
    view.colorMap = KLNImage::ColorMap(random.bounded(7));
    view.markers = random.bounded(2);
    view.sampling = KLNImage::ZoomOutSampling(random.bounded(3));
    return view;
}

// What a paint-signal receiver finds: its painter's device and state.
struct PainterState
{
    QSize device;
    bool onPixmap = false;
    QColor pen;
    bool transformed = false;
    bool clipped = false;
    qreal opacity = 1.0;
    int mode = 0;
    QVector<int> arguments;

    bool operator==(const PainterState &other) const
    {
        return device == other.device && onPixmap == other.onPixmap && pen == other.pen
            && transformed == other.transformed && clipped == other.clipped
            && opacity == other.opacity && mode == other.mode && arguments == other.arguments;
    }
};

PainterState stateOf(QPainter &painter, QVector<int> arguments)
{
    PainterState state;
    state.device = QSize(painter.device()->width(), painter.device()->height());
    state.onPixmap = painter.device()->devType() == QInternal::Pixmap;
    state.pen = painter.pen().color();
    state.transformed = painter.combinedTransform().type() != QTransform::TxNone;
    state.clipped = painter.hasClipping();
    state.opacity = painter.opacity();
    state.mode = painter.compositionMode();
    state.arguments = arguments;
    return state;
}

struct Painted
{
    QImage pixels;
    QVector<PainterState> receivers;
    int paints = 0;
    QPointF offset;
};

void setUp(KLNImage &widget, const View &view)
{
    delete widget.image;
    widget.image = new QImage(view.picture);
    widget.originX = view.origin.x();
    widget.originY = view.origin.y();
    widget.setZoomIn(view.zoomIn);
    widget.setZoomOut(view.zoomOut);
    widget.setCenterCoordinate(view.centred);
    if (!view.overlay.isNull()) {
        widget.overlayImage = new QImage(view.overlay);
        widget.overlayRect = QRect(view.anchor, QSize(7, 7));
        widget.overlayEnabled = true;
        widget.overlayVisible = true;
        widget.setCenterBase(view.centerBase);
    }
    widget.setGridGapX(view.gapX);
    widget.setGridGapY(view.gapY);
    widget.setGridMark(view.mark);
    widget.setGridColor(view.gridColour);
    widget.setGridMarkColor(view.markColour);
    widget.setGrid(view.grid);
    widget.resize(view.widget);
}

// Paints the view by the plain route or by the route the widget picks; a
// view with a source shows it from a buffer source, or where tiled is set
// from a tiled source of one level over the same samples, once it has all
// of the frame's tiles.
Painted paint(const View &view, bool plain, bool tiled = false)
{
    KLNImageBufferSource source;
    KLNImageBufferSource rest;
    KLNImageChannelsSource channels;
    QByteArray planes;
    QByteArray restSamples;
    std::unique_ptr<MemoryTiledSource> tiles;
    KLNImage widget;
    setUp(widget, view);
    if (view.sourceChannels > 0) {
        const int size = KLNImageSource::sampleSize(view.sourceType);
        const int width = view.picture.width();
        const int height = view.picture.height();
        const qsizetype pixelBytes = qsizetype(view.sourceChannels) * size;
        if (view.layout == View::Interleaved) {
            source.setData(view.samples.constData(), width, height, width * pixelBytes,
                           view.sourceType, view.sourceChannels);
            widget.setSource(&source);
        } else {
            // Plane c holds channel c of every pixel.
            const qsizetype pixels = qsizetype(width) * height;
            planes = QByteArray(pixels * pixelBytes, Qt::Uninitialized);
            for (qsizetype i = 0; i < pixels; ++i)
                for (int c = 0; c < view.sourceChannels; ++c)
                    std::memcpy(planes.data() + (c * pixels + i) * size,
                                view.samples.constData() + i * pixelBytes + c * size,
                                size_t(size));
            if (view.layout == View::Planar) {
                channels.setPlanes(planes.constData(), width, height, width * size,
                                   pixels * size, view.sourceType, view.sourceChannels);
            } else {
                // Channel 0 from its plane, the others interleaved in a
                // buffer of their own.
                const qsizetype restBytes = pixelBytes - size;
                restSamples = QByteArray(pixels * restBytes, Qt::Uninitialized);
                for (qsizetype i = 0; i < pixels; ++i)
                    std::memcpy(restSamples.data() + i * restBytes,
                                view.samples.constData() + i * pixelBytes + size,
                                size_t(restBytes));
                source.setData(planes.constData(), width, height, width * size,
                               view.sourceType, 1);
                rest.setData(restSamples.constData(), width, height, width * restBytes,
                             view.sourceType, view.sourceChannels - 1);
                channels.setChannels({&source, &rest});
            }
            widget.setSource(&channels);
        }
        if (tiled) {
            // Tiles of any size, now and then one pixel wide or high.
            const QSize tileSize(view.seed % 11 == 0 ? 1 : 5 + int(view.seed % 67),
                                 view.seed % 13 == 0 ? 1 : 3 + int((view.seed / 67) % 49));
            MemoryTiledSource::Plane plane{reinterpret_cast<const uchar *>(view.samples.constData()),
                                           view.picture.size(), tileSize};
            tiles = std::make_unique<MemoryTiledSource>(QVector<MemoryTiledSource::Plane>{plane},
                                                        view.sourceType, view.sourceChannels);
            tiles->setWorkerCount(2);
            widget.setSource(tiles.get());
        }
        widget.setLevels(view.low, view.high);
        widget.setLevels(1, view.low, (view.low + view.high) / 2);
        widget.setGamma(view.gamma);
        widget.setColorMap(view.colorMap);
        if (view.markers) {
            widget.setUnderColor(QColor(0, 0, 255));
            widget.setOverColor(QColor(255, 0, 0, 100));
            widget.setNanColor(QColor(0, 255, 0));
        }
        widget.setZoomOutSampling(view.sampling);
        if (view.composite) {
            QRandomGenerator looks(view.seed ^ 0xc0105u);
            widget.setCompositeChannels(true);
            for (int c = 0; c < view.sourceChannels; ++c) {
                switch (looks.bounded(6)) {
                case 0:
                    break; // the default colour
                case 1:
                    widget.setChannelColorMap(c, KLNImage::ColorMap(looks.bounded(7)));
                    break;
                default:
                    widget.setChannelColor(c, anyColour(looks));
                    break;
                }
                if (looks.bounded(5) == 0)
                    widget.setChannelVisible(c, false);
                if (looks.bounded(3) == 0)
                    widget.setChannelGamma(c, 0.3 + looks.bounded(30) / 10.0);
                if (c > 1 && looks.bounded(2))
                    widget.setLevels(c, view.low, view.low + (view.high - view.low) / (c + 1));
            }
        }
    }
    KLNImagePrivate::forcePlainRoute(widget, plain);
    KLNImagePrivate::forceBands(widget, view.bands);
    const bool twice = view.reducedCopy && !plain && !tiles;
    KLNImagePrivate::reducedCopies(widget).setAlwaysCopy(twice);
    Painted painted;
    if (view.receiver) {
        QObject::connect(&widget, &KLImage::vectorPainted,
                         [&](QPainter &painter, int x, int y, int w, int h) {
                             painted.receivers.append(stateOf(painter, {0, x, y, w, h}));
                         });
        QObject::connect(&widget, &KLImage::directlyPainted,
                         [&](QPainter &painter, int x, int y, int w, int h) {
                             painted.receivers.append(stateOf(painter, {1, x, y, w, h}));
                             // What the host draws lies over the picture and the grid.
                             painter.fillRect(QRect(1, 1, 3, 2), QColor(0, 90, 200, 140));
                         });
    }
    QObject::connect(&widget, &KLNImage::painted, [&] { ++painted.paints; });
    painted.pixels = QImage(int(std::ceil((view.widget.width() + 40) * view.ratio)),
                            int(std::ceil((view.widget.height() + 40) * view.ratio)), view.target);
    painted.pixels.setDevicePixelRatio(view.ratio);
    const auto render = [&] {
        painted.pixels.fill(sentinel);
        painted.receivers.clear();
        painted.paints = 0;
        widget.render(&painted.pixels, view.offset + QPoint(20, 20), view.region);
    };
    if (tiles) {
        if (!paintUntilComplete(*tiles, render))
            qWarning("the tiled source's frame never completed");
    } else {
        render();
        if (twice)
            render();
    }
    painted.offset = QPointF(widget.drawOffsetX, widget.drawOffsetY);
    return painted;
}

// The reference for a frame where Qt's scaler departs from its rule: the
// crop of an opaque RGB32 picture that lies inside it, scaled by the rule.
// (The crop is copied, not drawn: Qt's raster engine draws nothing past
// 32767 pixels into an image, which the plain route's crop meets too.)
QImage ruleScaledFrame(const QImage &picture, QPoint origin, const Geometry::FrameGeometry &g)
{
    const QImage crop = picture.copy(QRect(origin, QSize(g.cropWidth, g.cropHeight)));
    QImage frame(g.frameWidth, g.frameHeight, QImage::Format_RGB32);
    for (int y = 0; y < g.frameHeight; ++y) {
        const auto *from = reinterpret_cast<const quint32 *>(
            crop.constScanLine(Geometry::scaledSource(y, g.cropHeight, g.frameHeight)));
        auto *to = reinterpret_cast<quint32 *>(frame.scanLine(y));
        for (int x = 0; x < g.frameWidth; ++x)
            to[x] = from[Geometry::scaledSource(x, g.cropWidth, g.frameWidth)];
    }
    return frame;
}

// The shown window's pixels once view has painted itself by the plain route
// or by the route it picks.
QImage shownByTheRoute(QWidget &window, KLNImage &view, bool plain)
{
    KLNImagePrivate::forcePlainRoute(view, plain);
    view.repaint();
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(
        QImage::Format_RGB32);
}

} // namespace

class tst_KLNImageRoutes : public QObject
{
    Q_OBJECT

private slots:
    void routeChoice();
    void randomViewsMatchPlainRoute();
    void knownViewsMatchPlainRoute_data();
    void knownViewsMatchPlainRoute();
    void departuresFollowTheRule_data();
    void departuresFollowTheRule();
    void receiversGetTheFramePainter_data();
    void receiversGetTheFramePainter();
    void childWidgetKeepsItsPixels();
    void windowFrameMatchesPlainRoute_data();
    void windowFrameMatchesPlainRoute();
    void backgroundOnlyBesideTheFrame_data();
    void backgroundOnlyBesideTheFrame();
    void farZoomedOutViewFollowsTheRule_data();
    void farZoomedOutViewFollowsTheRule();
    void rgb32PictureIsOpaque_data();
    void rgb32PictureIsOpaque();
    void renderIntoOwnPicture_data();
    void renderIntoOwnPicture();
    void receiversReuseTheFramePixmap();
    void receiverChangesTheWidget_data();
    void receiverChangesTheWidget();
    void compositeFollowsTheRule_data();
    void compositeFollowsTheRule();
    void reducedCopyReadsAsThePicture_data();
    void reducedCopyReadsAsThePicture();
    void changedPictureDropsTheReducedCopy_data();
    void changedPictureDropsTheReducedCopy();
    void reducedCopyStaysWithinItsBound();
};

// The pass writes straight into raster images of 32 bits painted in the
// plain state, fills the frame pixmap for the rest of the raster targets,
// and leaves everything else to the plain calls.
void tst_KLNImageRoutes::routeChoice()
{
    using Route = KLNImageFrame::Route;
    KLNImage widget;
    const QImage picture(10, 10, QImage::Format_ARGB32);
    const auto routeOn = [&](QPaintDevice &device, bool hostDraws,
                             const std::function<void(QPainter &)> &prepare, const QImage &p) {
        QPainter painter(&device);
        prepare(painter);
        return KLNImageFrame::routeFor(widget, painter, hostDraws, p, nullptr);
    };
    const auto plainState = [](QPainter &) {};
    QImage rgb32(20, 20, QImage::Format_RGB32);
    QImage argb32(20, 20, QImage::Format_ARGB32);
    QImage rgb16(20, 20, QImage::Format_RGB16);
    QPixmap pixmap(20, 20);
    QPicture recording;
    QCOMPARE(routeOn(rgb32, false, plainState, picture), Route::Direct);
    QCOMPARE(routeOn(pixmap, false, plainState, picture), Route::Direct);
    QCOMPARE(routeOn(rgb32, true, plainState, picture), Route::Pixmap);
    QCOMPARE(routeOn(argb32, false, plainState, picture), Route::Pixmap);
    QCOMPARE(routeOn(rgb16, false, plainState, picture), Route::Pixmap);
    QCOMPARE(routeOn(rgb32, false, [](QPainter &p) { p.translate(2, 0); }, picture), Route::Pixmap);
    QCOMPARE(routeOn(rgb32, false, [](QPainter &p) { p.setOpacity(0.5); }, picture), Route::Pixmap);
    QCOMPARE(routeOn(rgb32, false, [](QPainter &p) { p.setClipRect(1, 1, 5, 5); }, picture), Route::Pixmap);
    QCOMPARE(routeOn(rgb32, false,
                     [](QPainter &p) { p.setCompositionMode(QPainter::CompositionMode_Multiply); },
                     picture),
             Route::Pixmap);
    QImage highDpi(20, 20, QImage::Format_RGB32);
    highDpi.setDevicePixelRatio(2.0);
    QCOMPARE(routeOn(highDpi, false, plainState, picture), Route::Direct);
    QImage fractional(20, 20, QImage::Format_ARGB32_Premultiplied);
    fractional.setDevicePixelRatio(1.25);
    QCOMPARE(routeOn(fractional, false, plainState, picture), Route::Direct);
    QCOMPARE(routeOn(fractional, true, plainState, picture), Route::Pixmap);
    QCOMPARE(routeOn(fractional, false, [](QPainter &p) { p.scale(2, 2); }, picture),
             Route::Pixmap);
    QImage lowDpi(20, 20, QImage::Format_RGB32);
    lowDpi.setDevicePixelRatio(0.5);
    QCOMPARE(routeOn(lowDpi, false, plainState, picture), Route::Pixmap);
    QCOMPARE(routeOn(recording, false, plainState, picture), Route::Plain);
    QCOMPARE(routeOn(rgb32, false, plainState, QImage(10, 10, QImage::Format_Mono)), Route::Plain);
    KLNImagePrivate::forcePlainRoute(widget, true);
    QCOMPARE(routeOn(rgb32, false, plainState, picture), Route::Plain);
}

namespace {

// Paints view by both routes and fails the running test where their
// paints, placement, receivers or pixels differ.
void compareRoutes(const View &view)
{
    // The plain route refuses a crop past its budget, which the pass draws
    // at the widget's cost (farZoomedOutViewFollowsTheRule covers those).
    const Geometry::FrameGeometry g = Geometry::frameGeometry(
        view.widget.width(), view.widget.height(), view.picture.width(),
        view.picture.height(), view.origin.x(), view.origin.y(), view.zoomIn, view.zoomOut);
    if (!Geometry::isCropAffordable(g.cropWidth, g.cropHeight, view.picture.width(),
                                    view.picture.height()))
        return;
    const Painted plain = paint(view, true);
    const Painted fast = paint(view, false);
    const QString what = view.describe();
    QVERIFY2(fast.paints == plain.paints, qPrintable(what));
    QVERIFY2(fast.offset == plain.offset, qPrintable(what));
    QVERIFY2(fast.receivers == plain.receivers, qPrintable(what));

    // Where Qt's scaler strays from its rule, the routes may differ. render()
    // puts the top-left corner of the region it is given at the offset.
    const QPoint regionAt = view.region.isEmpty() ? QPoint() : view.region.boundingRect().topLeft();
    const QPoint frameAt = view.offset + QPoint(20, 20) - regionAt + plain.offset.toPoint();
    const QPoint at = firstRouteDifference(plain.pixels, fast.pixels, g, frameAt, view.ratio);
    if (at.x() >= 0) {
        QFAIL(qPrintable(QStringLiteral("%1: pixel %2,%3 is %4 by the plain route, %5 by the pass")
                             .arg(what).arg(at.x()).arg(at.y())
                             .arg(plain.pixels.pixel(at), 8, 16, QLatin1Char('0'))
                             .arg(fast.pixels.pixel(at), 8, 16, QLatin1Char('0'))));
    }
}

// Paints view, which has a source, from a tiled source of one level over
// its samples and from a buffer source, by both routes, and fails the
// running test where their pixels differ.
void compareTiled(const View &view)
{
    const Geometry::FrameGeometry g = Geometry::frameGeometry(
        view.widget.width(), view.widget.height(), view.picture.width(),
        view.picture.height(), view.origin.x(), view.origin.y(), view.zoomIn, view.zoomOut);
    for (const bool plain : {false, true}) {
        if (plain && !Geometry::isCropAffordable(g.cropWidth, g.cropHeight, view.picture.width(),
                                                 view.picture.height()))
            continue;
        const Painted buffer = paint(view, plain);
        const Painted tiled = paint(view, plain, true);
        const QString what = view.describe() + (plain ? QStringLiteral(", plain route")
                                                      : QStringLiteral(", pass"));
        QVERIFY2(tiled.offset == buffer.offset, qPrintable(what));
        for (int y = 0; y < buffer.pixels.height(); ++y) {
            if (std::memcmp(buffer.pixels.constScanLine(y), tiled.pixels.constScanLine(y),
                            size_t(buffer.pixels.bytesPerLine()))
                == 0)
                continue;
            for (int x = 0; x < buffer.pixels.width(); ++x) {
                if (buffer.pixels.pixel(x, y) != tiled.pixels.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("%1: pixel %2,%3 is %4 from a buffer "
                                                    "source, %5 from a tiled one")
                                         .arg(what).arg(x).arg(y)
                                         .arg(buffer.pixels.pixel(x, y), 8, 16, QLatin1Char('0'))
                                         .arg(tiled.pixels.pixel(x, y), 8, 16, QLatin1Char('0'))));
            }
        }
    }
}

} // namespace

// Thousands of seeded random views, each painted by both routes, at device
// pixel ratios 1, 1.25, 1.5, 2 and 3, in one band or several. Set
// KLNIMAGE_DIFFERENTIAL_SEED to repeat a run (or, with
// KLNIMAGE_DIFFERENTIAL_VIEWS=1, one failing view).
void tst_KLNImageRoutes::randomViewsMatchPlainRoute()
{
    bool given = false;
    const quint32 base = qgetenv("KLNIMAGE_DIFFERENTIAL_SEED").toUInt(&given);
    const quint32 first = given ? base : QRandomGenerator::global()->generate();
    const int views = qEnvironmentVariableIsSet("KLNIMAGE_DIFFERENTIAL_VIEWS")
        ? qEnvironmentVariableIntValue("KLNIMAGE_DIFFERENTIAL_VIEWS")
        : KLNIMAGE_DIFFERENTIAL_VIEWS;
    qInfo("%d views from seed %u", views, first);
    // Each view also on a screen of another device pixel ratio, where its
    // widget is not too large for that.
    const qreal ratios[] = {1.25, 1.5, 2.0, 3.0};
    // Every third view is built in bands of rows on the frame threads, and
    // every other one at another ratio.
    for (int i = 0; i < views; ++i) {
        const quint32 seed = first + quint32(i);
        View view = randomView(seed);
        view.bands = seed % 3 == 0 ? 2 + int(seed / 3 % 3) : 0;
        compareRoutes(view);
        if (view.widget.width() <= 1000 && view.widget.height() <= 1000
            && !QTest::currentTestFailed()) {
            View scaled = view;
            scaled.ratio = ratios[seed % 4];
            scaled.bands = seed % 2 ? 3 : 0;
            compareRoutes(scaled);
        }
        // Every fourth view once more with a source of samples instead, and
        // every sixteenth with that source's samples in tiles.
        if (i % 4 == 0 && !QTest::currentTestFailed()) {
            const View sourced = withSource(view);
            compareRoutes(sourced);
            if (i % 16 == 0 && !QTest::currentTestFailed())
                compareTiled(sourced);
        }
        // Every fourth view zoomed out at 1:n, painted a second time from
        // the reduced copy its first frame made, the picture's or a
        // source's.
        if (i % 4 == 1 && !QTest::currentTestFailed()) {
            View reduced = view;
            reduced.zoomIn = 1;
            reduced.zoomOut = 2 + int(seed / 4 % 40);
            reduced.reducedCopy = true;
            // Now and then at another device pixel ratio, whose bands of
            // device rows may share a frame row.
            if (seed % 3 == 0 && view.widget.width() <= 1000 && view.widget.height() <= 1000)
                reduced.ratio = ratios[seed / 3 % 4];
            compareRoutes(seed % 8 < 4 ? reduced : withSource(reduced));
        }
        if (QTest::currentTestFailed())
            return;
    }
}

// Views that the random runs once found to differ, by seed.
void tst_KLNImageRoutes::knownViewsMatchPlainRoute_data()
{
    QTest::addColumn<quint32>("seed");
    // A one-column crop whose translucent pixel lies between opaque rows:
    // QPainter composes a lone source pixel as a solid fill, with its own
    // rounding, which the plain route's whole column does not take.
    QTest::newRow("lone translucent pixel of a tall crop") << quint32(275108371u);
}

void tst_KLNImageRoutes::knownViewsMatchPlainRoute()
{
    QFETCH(quint32, seed);
    compareRoutes(randomView(seed));
}

void tst_KLNImageRoutes::departuresFollowTheRule_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<QSize>("widgetSize");
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<bool>("qtDeparts");

    // 16.16 fixed point strays by a pixel from frame x 10923 on at 5:3, and
    // from about 2500 on at 15:13; under Qt 5 the source position wraps
    // around past 65536 (and the plain route's crop holds nothing past
    // 32767), where Qt 6's scaler follows the rule.
    const bool qt5 = QT_VERSION < QT_VERSION_CHECK(6, 0, 0);
    QTest::newRow("frame 11000 wide at 5:3") << QSize(7000, 3) << QSize(11000, 5) << 5 << 3
                                             << true;
    QTest::newRow("frame 3000 wide at 15:13") << QSize(3000, 20) << QSize(3000, 20) << 15 << 13
                                              << true;
    QTest::newRow("source past 65536 at 1:16") << QSize(70000, 32) << QSize(4375, 2) << 1 << 16
                                               << qt5;
    QTest::newRow("source rows past 65536 at 1:16") << QSize(16, 70000) << QSize(1, 4375) << 1
                                                    << 16 << qt5;
}

// Where Qt's scaler departs from the rule it follows elsewhere (each frame
// pixel shows the crop pixel under its centre), the pass follows the rule.
void tst_KLNImageRoutes::departuresFollowTheRule()
{
    QFETCH(QSize, pictureSize);
    QFETCH(QSize, widgetSize);
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(bool, qtDeparts);

    QImage picture(pictureSize, QImage::Format_RGB32);
    for (int y = 0; y < pictureSize.height(); ++y)
        for (int x = 0; x < pictureSize.width(); ++x)
            picture.setPixel(x, y, qRgb(x & 0xff, (x >> 8) & 0xff, y & 0xff));
    KLNImage widget;
    delete widget.image;
    widget.image = new QImage(picture);
    widget.setZoomIn(zoomIn);
    widget.setZoomOut(zoomOut);
    widget.setCenterCoordinate(false);
    widget.resize(widgetSize);
    const Geometry::FrameGeometry g =
        Geometry::frameGeometry(widgetSize.width(), widgetSize.height(), pictureSize.width(),
                                pictureSize.height(), 0, 0, zoomIn, zoomOut);
    QVERIFY(g.isDrawable());
    const QImage expected = ruleScaledFrame(picture, QPoint(0, 0), g);

    QImage drawn(widgetSize, QImage::Format_RGB32);
    widget.render(&drawn);
    QCOMPARE(drawn.copy(0, 0, g.frameWidth, g.frameHeight), expected);

    // Qt's own scaler departs here (the case is worth a row only then), or
    // under Qt 6 follows the rule as the pass does.
    KLNImagePrivate::forcePlainRoute(widget, true);
    QImage plain(widgetSize, QImage::Format_RGB32);
    widget.render(&plain);
    if (qtDeparts)
        QVERIFY(plain.copy(0, 0, g.frameWidth, g.frameHeight) != expected);
    else
        QCOMPARE(plain.copy(0, 0, g.frameWidth, g.frameHeight), expected);
}

void tst_KLNImageRoutes::receiversGetTheFramePainter_data()
{
    QTest::addColumn<bool>("grid");
    QTest::addColumn<int>("mark");
    QTest::newRow("no grid") << false << 0;
    QTest::newRow("grid without marks") << true << 0;
    QTest::newRow("grid with marks") << true << 4;
}

// A receiver of the paint signals gets a painter open on the frame pixmap of
// fw x fh pixels, without transform or clip, its pen the one the grid left,
// on both routes; what it draws shows in the widget.
void tst_KLNImageRoutes::receiversGetTheFramePainter()
{
    QFETCH(bool, grid);
    QFETCH(int, mark);

    View view;
    QRandomGenerator random(7);
    view.picture = noisePicture(random, QSize(60, 40), QImage::Format_ARGB32);
    view.widget = QSize(200, 150);
    view.zoomIn = 6;
    view.origin = QPoint(4, 2);
    view.grid = grid;
    view.mark = mark;
    view.gridColour = QColor(10, 200, 30, 120);
    view.markColour = QColor(200, 0, 0);
    view.receiver = true;
    const Painted plain = paint(view, true);
    const Painted fast = paint(view, false);
    QCOMPARE(fast.receivers.size(), 2);
    const QColor pen = !grid ? QPen().color() : mark > 0 ? view.markColour : view.gridColour;
    for (const PainterState &state : fast.receivers) {
        QCOMPARE(state.device, QSize(198, 150));
        QVERIFY(state.onPixmap);
        QCOMPARE(state.pen, pen);
        QVERIFY(!state.transformed);
        QVERIFY(!state.clipped);
        QCOMPARE(state.opacity, 1.0);
        QCOMPARE(state.mode, int(QPainter::CompositionMode_SourceOver));
    }
    QCOMPARE(fast.receivers[0].arguments, QVector<int>({0, 0, 0, 0, 0}));
    QCOMPARE(fast.receivers[1].arguments, QVector<int>({1, 0, 0, 198, 150}));
    QVERIFY(fast.receivers == plain.receivers);
    QCOMPARE(fast.pixels, plain.pixels);
}

// Painted into the window's backing store, the frame leaves the pixels of a
// child widget on top of it as they are, and gives the plain route's pixels
// everywhere else.
void tst_KLNImageRoutes::childWidgetKeepsItsPixels()
{
    QWidget window;
    window.resize(320, 240);
    auto *view = new KLNImage(&window);
    view->setGeometry(15, 25, 280, 200);
    QRandomGenerator random(11);
    delete view->image;
    view->image = new QImage(noisePicture(random, QSize(120, 90), QImage::Format_ARGB32));
    view->setZoomIn(4);
    view->setGridGapX(1.0);
    view->setGridGapY(1.0);
    view->setGridMark(3);
    view->setGridColor(QColor(0, 0, 0, 100));
    view->setGrid(true);
    auto *child = new QWidget(view);
    child->setGeometry(40, 30, 50, 40);
    child->setAutoFillBackground(true);
    QPalette palette = child->palette();
    palette.setColor(QPalette::Window, QColor(250, 10, 200));
    child->setPalette(palette);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QImage fast = shownByTheRoute(window, *view, false);
    const QImage plain = shownByTheRoute(window, *view, true);
    QCOMPARE(fast.size(), window.size());
    const QRect childRect(view->mapTo(&window, child->pos()), child->size());
    for (int y = childRect.top(); y <= childRect.bottom(); ++y)
        for (int x = childRect.left(); x <= childRect.right(); ++x)
            QCOMPARE(fast.pixel(x, y), qRgb(250, 10, 200));
    QCOMPARE(fast, plain);
}

void tst_KLNImageRoutes::windowFrameMatchesPlainRoute_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<bool>("grid");
    QTest::addColumn<bool>("receiver");
    QTest::addColumn<bool>("child");

    QTest::newRow("1:1") << QPoint(15, 25) << 1 << 1 << false << false << false;
    QTest::newRow("1:1 at odd logical pixels") << QPoint(13, 27) << 1 << 1 << false << false
                                               << false;
    QTest::newRow("3:1 with the grid") << QPoint(13, 27) << 3 << 1 << true << false << false;
    QTest::newRow("5:2 with a receiver") << QPoint(7, 9) << 5 << 2 << true << true << false;
    QTest::newRow("1:3 with a child") << QPoint(15, 25) << 1 << 3 << false << false << true;
    QTest::newRow("8:1 with a child") << QPoint(11, 5) << 8 << 1 << true << false << true;
}

// A frame painted into the window's backing store (ctest runs this under
// QT_SCALE_FACTOR 1.25 and 1.75 too, where the widget starts between device
// pixels) has the plain route's pixels.
void tst_KLNImageRoutes::windowFrameMatchesPlainRoute()
{
    QFETCH(QPoint, at);
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(bool, grid);
    QFETCH(bool, receiver);
    QFETCH(bool, child);

    QWidget window;
    window.resize(330, 250);
    auto *view = new KLNImage(&window);
    view->setGeometry(QRect(at, QSize(301, 211)));
    QRandomGenerator random(13);
    delete view->image;
    view->image = new QImage(noisePicture(random, QSize(150, 110), QImage::Format_ARGB32));
    view->originX = 3;
    view->setZoomIn(zoomIn);
    view->setZoomOut(zoomOut);
    view->setGridGapX(2.0);
    view->setGridGapY(2.0);
    view->setGridMark(3);
    view->setGridColor(QColor(0, 0, 0, 100));
    view->setGrid(grid);
    if (receiver)
        connect(view, &KLImage::directlyPainted, [](QPainter &painter, int, int, int, int) {
            painter.fillRect(QRect(5, 4, 30, 20), QColor(0, 90, 200, 140));
        });
    if (child) {
        auto *cover = new QWidget(view);
        cover->setGeometry(40, 30, 50, 40);
        cover->setAutoFillBackground(true);
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage fast = shownByTheRoute(window, *view, false);
    const QImage plain = shownByTheRoute(window, *view, true);
    QCOMPARE(fast, plain);
}

void tst_KLNImageRoutes::backgroundOnlyBesideTheFrame_data()
{
    QTest::addColumn<bool>("child");
    QTest::addColumn<bool>("autoFill");
    QTest::newRow("window") << false << false;
    QTest::newRow("window that fills its background") << false << true;
    QTest::newRow("child") << true << false;
    QTest::newRow("child that fills its background") << true << true;
}

// Qt is spared the background under a frame that covers the widget; what is
// shown, and what render() gives, are the pixels of a widget that Qt gives
// its background: a twin that is never shown. Also after an update request
// that painted nothing of the widget, when the frame then shrinks before
// render() (the background left out is filled by the widget itself).
void tst_KLNImageRoutes::backgroundOnlyBesideTheFrame()
{
    QFETCH(bool, child);
    QFETCH(bool, autoFill);

    QRandomGenerator random(17);
    const QImage picture = noisePicture(random, QSize(400, 300), QImage::Format_ARGB32);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(30, 160, 90));
    palette.setColor(QPalette::Base, QColor(200, 40, 70));
    const auto setUpView = [&](KLNImage &view) {
        delete view.image;
        view.image = new QImage(picture);
        view.originX = 20;
        view.originY = 10;
        view.setPalette(palette);
        view.setBackgroundRole(QPalette::Base);
        view.setAutoFillBackground(autoFill);
        view.resize(240, 180);
    };
    QWidget window;
    window.setPalette(palette);
    window.resize(300, 220);
    KLNImage *view = child ? new KLNImage(&window) : new KLNImage;
    std::unique_ptr<KLNImage> ownView(child ? nullptr : view);
    setUpView(*view);
    if (child)
        view->move(30, 20);
    QWidget &shown = child ? window : *view;
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    KLNImage twin;
    setUpView(twin);

    const auto onScreen = [&] {
        const QImage all = shown.screen()->grabWindow(shown.winId()).toImage();
        return all.copy(QRect(view->mapTo(&shown, QPoint(0, 0)), view->size()))
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto rendered = [](KLNImage &widget) {
        QImage image(widget.size(), QImage::Format_RGB32);
        image.fill(0xff0000ffu);
        widget.render(&image);
        return image;
    };
    for (const int zoomOut : {1, 3}) {
        view->setZoomOut(zoomOut);
        twin.setZoomOut(zoomOut);
        view->repaint();
        QCOMPARE(onScreen(), rendered(twin));
        QCOMPARE(rendered(*view), rendered(twin));
    }
    // An update request that paints nothing, then a frame that no longer
    // covers the widget, rendered before the window paints again.
    view->setZoomOut(1);
    view->repaint();
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(view->window(), &request);
    view->setZoomOut(4);
    twin.setZoomOut(4);
    QCOMPARE(rendered(*view), rendered(twin));
    view->repaint();
    QCOMPARE(onScreen(), rendered(twin));
    // The mark lasts only for the paint; a widget the host marks itself
    // keeps its mark.
    QVERIFY(!view->testAttribute(Qt::WA_OpaquePaintEvent));
    view->setZoomOut(1);
    view->setAttribute(Qt::WA_OpaquePaintEvent);
    view->repaint();
    QCoreApplication::sendEvent(view->window(), &request);
    view->repaint();
    QVERIFY(view->testAttribute(Qt::WA_OpaquePaintEvent));
}

void tst_KLNImageRoutes::farZoomedOutViewFollowsTheRule_data()
{
    QTest::addColumn<bool>("receiver");
    QTest::newRow("straight into the target") << false;
    QTest::newRow("frame pixmap for a receiver") << true;
}

// A view whose crop would be mostly white margin, far more pixels than the
// plain route's crop budget, is drawn by the pass at the widget's cost: each
// frame pixel shows the image pixel the scaling rule picks, white off the
// picture.
void tst_KLNImageRoutes::farZoomedOutViewFollowsTheRule()
{
    QFETCH(bool, receiver);
    QImage picture(1000, 1000, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x & 0xff, y & 0xff, 0x80 | (x >> 8) | (y >> 8) << 2));
    const QPoint origin(-20000, -10000);
    const QSize widgetSize(1600, 1000);
    KLNImage widget;
    delete widget.image;
    widget.image = new QImage(picture);
    widget.originX = origin.x();
    widget.originY = origin.y();
    widget.setZoomOut(16);
    widget.setCenterCoordinate(false);
    widget.resize(widgetSize);
    if (receiver)
        connect(&widget, &KLImage::directlyPainted, [](QPainter &, int, int, int, int) {});
    const Geometry::FrameGeometry g =
        Geometry::frameGeometry(widgetSize.width(), widgetSize.height(), picture.width(),
                                picture.height(), origin.x(), origin.y(), 1, 16);
    QVERIFY(!Geometry::isCropAffordable(g.cropWidth, g.cropHeight, picture.width(),
                                        picture.height()));
    QCOMPARE(widget.frameRect(), QRect(0, 0, g.frameWidth, g.frameHeight));

    QImage expected(g.frameWidth, g.frameHeight, QImage::Format_RGB32);
    int shown = 0;
    for (int y = 0; y < g.frameHeight; ++y) {
        const int iy = origin.y() + Geometry::scaledSource(y, g.cropHeight, g.frameHeight);
        for (int x = 0; x < g.frameWidth; ++x) {
            const int ix = origin.x() + Geometry::scaledSource(x, g.cropWidth, g.frameWidth);
            const bool on = picture.rect().contains(ix, iy);
            shown += on;
            expected.setPixel(x, y, on ? picture.pixel(ix, iy) : qRgb(255, 255, 255));
        }
    }
    QVERIFY(shown > 0);
    QImage drawn(widgetSize, QImage::Format_RGB32);
    widget.render(&drawn);
    QCOMPARE(drawn.copy(0, 0, g.frameWidth, g.frameHeight), expected);
}

void tst_KLNImageRoutes::rgb32PictureIsOpaque_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<bool>("receiver");
    QTest::addColumn<QImage::Format>("target");
    // Whether a frame of the picture with 0xff top bytes comes first, which
    // the widget learns as opaque before the bytes change.
    QTest::addColumn<bool>("opaqueBefore");

    QTest::newRow("one pixel") << QSize(1, 1) << 1 << false << QImage::Format_RGB32 << false;
    QTest::newRow("one pixel, premultiplied target")
        << QSize(1, 1) << 1 << false << QImage::Format_ARGB32_Premultiplied << false;
    QTest::newRow("one pixel, receiver")
        << QSize(1, 1) << 1 << true << QImage::Format_RGB32 << false;
    QTest::newRow("rows at 1:1") << QSize(9, 5) << 1 << false << QImage::Format_RGB32 << false;
    QTest::newRow("rows at 3:1, premultiplied target")
        << QSize(9, 5) << 3 << false << QImage::Format_ARGB32_Premultiplied << false;
    QTest::newRow("rows at 1:1 after a frame of opaque bytes")
        << QSize(1500, 5) << 1 << false << QImage::Format_ARGB32_Premultiplied << true;
    QTest::newRow("rows at 1:1 after a frame of opaque bytes, receiver")
        << QSize(1500, 5) << 1 << true << QImage::Format_RGB32 << true;
}

// RGB32 pixels are opaque whatever their unused top byte holds: a picture
// whose top bytes are not 0xff gives opaque frame pixels on every route.
void tst_KLNImageRoutes::rgb32PictureIsOpaque()
{
    QFETCH(QSize, size);
    QFETCH(int, zoomIn);
    QFETCH(bool, receiver);
    QFETCH(QImage::Format, target);
    QFETCH(bool, opaqueBefore);

    for (const bool plain : {true, false}) {
        KLNImage widget;
        delete widget.image;
        widget.image = new QImage(size, QImage::Format_RGB32);
        widget.setZoomIn(zoomIn);
        widget.resize(size * zoomIn);
        KLNImagePrivate::forcePlainRoute(widget, plain);
        if (receiver)
            connect(&widget, &KLImage::directlyPainted, [](QPainter &, int, int, int, int) {});
        if (opaqueBefore) {
            widget.image->fill(0xff796f6du);
            QImage before(widget.size(), target);
            widget.render(&before);
        }
        widget.image->fill(0x48796f6du);
        QImage drawn(widget.size(), target);
        drawn.fill(0u);
        widget.render(&drawn);
        for (int y = 0; y < drawn.height(); ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(drawn.constScanLine(y));
            for (int x = 0; x < drawn.width(); ++x)
                QCOMPARE(line[x], 0xff796f6du);
        }
    }
}

void tst_KLNImageRoutes::renderIntoOwnPicture_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<bool>("background");

    QTest::newRow("RGB32 at 1:1") << QImage::Format_RGB32 << 1 << QPoint(0, 0) << true;
    QTest::newRow("RGB32 at 1:1, moved, no background")
        << QImage::Format_RGB32 << 1 << QPoint(7, 4) << false;
    QTest::newRow("premultiplied at 1:1, no background")
        << QImage::Format_ARGB32_Premultiplied << 1 << QPoint(0, 0) << false;
    QTest::newRow("RGB32 at 2:1, moved") << QImage::Format_RGB32 << 2 << QPoint(-5, 3) << false;
}

// Rendering the widget into its own picture, source and target the same
// pixels: the pass must not overwrite pixels it has yet to read, so the
// picture ends as the plain route leaves it.
void tst_KLNImageRoutes::renderIntoOwnPicture()
{
    QFETCH(QImage::Format, format);
    QFETCH(int, zoomIn);
    QFETCH(QPoint, offset);
    QFETCH(bool, background);

    QRandomGenerator random(23);
    QImage picture = noisePicture(random, QSize(120, 80), QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, picture.pixel(x, y) | (x % 4 ? 0xff000000u : 0u));
    picture = picture.convertToFormat(format);
    QImage rendered[2];
    for (const bool plain : {true, false}) {
        KLNImage widget;
        delete widget.image;
        widget.image = new QImage(picture);
        widget.originX = 5;
        widget.originY = 3;
        widget.setZoomIn(zoomIn);
        widget.resize(picture.size());
        KLNImagePrivate::forcePlainRoute(widget, plain);
        widget.render(widget.image, offset, QRegion(),
                      background ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        rendered[plain] = *widget.image;
    }
    QCOMPARE(rendered[false], rendered[true]);
}

// With a receiver of the paint signals the frame pixmap is kept from frame
// to frame, made anew only for a new frame size and released once the
// receivers go or the widget hides; each frame holds the pixels a fresh
// widget draws, what the receiver drew the frame before included.
void tst_KLNImageRoutes::receiversReuseTheFramePixmap()
{
    QRandomGenerator random(31);
    const QImage argb = noisePicture(random, QSize(90, 70), QImage::Format_ARGB32);
    const QImage rgb = noisePicture(random, QSize(90, 70), QImage::Format_RGB32);
    // The memory the receiver's painter draws into.
    const auto receive = [](KLNImage &widget, const uchar **pixels) {
        return connect(&widget, &KLImage::directlyPainted,
                       [pixels](QPainter &painter, int, int, int, int) {
                           if (pixels)
                               *pixels = static_cast<QImage *>(painter.paintEngine()->paintDevice())
                                             ->constBits();
                           // Translucent: drawn twice over, it would show.
                           painter.fillRect(QRect(2, 1, 5, 4), QColor(200, 30, 90, 120));
                       });
    };
    const auto setView = [](KLNImage &widget, const QImage &picture, QSize size, int zoomIn) {
        delete widget.image;
        widget.image = new QImage(picture);
        widget.setZoomIn(zoomIn);
        widget.resize(size);
    };
    const auto pixels = [](KLNImage &widget) {
        QImage drawn(widget.size(), QImage::Format_RGB32);
        drawn.fill(sentinel);
        widget.render(&drawn);
        return drawn;
    };
    const auto fresh = [&](const QImage &picture, QSize size, int zoomIn) {
        KLNImage widget;
        setView(widget, picture, size, zoomIn);
        receive(widget, nullptr);
        return pixels(widget);
    };

    KLNImage widget;
    const uchar *device = nullptr;
    QMetaObject::Connection connection = receive(widget, &device);
    const QPixmap &kept = KLNImagePrivate::get(widget)->framePixmap;
    setView(widget, argb, QSize(150, 100), 2);
    QCOMPARE(pixels(widget), fresh(argb, QSize(150, 100), 2));
    const uchar *const first = device;
    QVERIFY(!kept.isNull());
    QCOMPARE(pixels(widget), fresh(argb, QSize(150, 100), 2));
    QCOMPARE(device, first);

    // Another picture format on the same frame size keeps the pixmap.
    setView(widget, rgb, QSize(150, 100), 2);
    QCOMPARE(pixels(widget), fresh(rgb, QSize(150, 100), 2));
    QCOMPARE(device, first);

    // Another frame size makes it anew.
    setView(widget, rgb, QSize(120, 90), 3);
    QCOMPARE(pixels(widget), fresh(rgb, QSize(120, 90), 3));
    QVERIFY(device != first);

    // Without receivers there is no frame pixmap; with one again, a new one.
    disconnect(connection);
    pixels(widget);
    QVERIFY(kept.isNull());
    connection = receive(widget, &device);
    QCOMPARE(pixels(widget), fresh(rgb, QSize(120, 90), 3));
    QVERIFY(!kept.isNull());

    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.hide();
    QVERIFY(kept.isNull());
}

// What a paint-signal receiver does to the widget while its frame is built.
enum class ReceiverAction {
    Hide,
    Resize,
    DeletePicture,
    ReplacePicture,
    SetImage,
    SetSource,
    DeleteSource,
    ChangeZoomAndOrigin,
    GrabItself,
    GrabAnother,
    ModalDialog,
    HideAndShowDialog,
    DeleteLater,
    DeleteLaterAndShowDialog,
};
Q_DECLARE_METATYPE(ReceiverAction)

void tst_KLNImageRoutes::receiverChangesTheWidget_data()
{
    QTest::addColumn<ReceiverAction>("action");
    QTest::addColumn<bool>("fromVector");
    QTest::addColumn<bool>("plain");
    const std::pair<const char *, ReceiverAction> actions[] = {
        {"hide", ReceiverAction::Hide},
        {"resize", ReceiverAction::Resize},
        {"delete the picture", ReceiverAction::DeletePicture},
        {"replace the picture pointer", ReceiverAction::ReplacePicture},
        {"setImage", ReceiverAction::SetImage},
        {"setSource", ReceiverAction::SetSource},
        {"delete the source shown", ReceiverAction::DeleteSource},
        {"change zoom and origin", ReceiverAction::ChangeZoomAndOrigin},
        {"grab itself", ReceiverAction::GrabItself},
        {"grab another KLNImage", ReceiverAction::GrabAnother},
        {"modal dialog", ReceiverAction::ModalDialog},
        {"hide, then a modal dialog", ReceiverAction::HideAndShowDialog},
        {"deleteLater", ReceiverAction::DeleteLater},
        {"deleteLater, then a modal dialog", ReceiverAction::DeleteLaterAndShowDialog},
    };
    for (const auto &action : actions) {
        QTest::newRow(qPrintable(QStringLiteral("%1, one pass").arg(action.first)))
            << action.second << false << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, plain").arg(action.first)))
            << action.second << false << true;
    }
    // vectorPainted comes first, on the same painter.
    for (const ReceiverAction action : {ReceiverAction::Hide, ReceiverAction::HideAndShowDialog,
                                        ReceiverAction::DeleteLaterAndShowDialog}) {
        for (const bool plain : {false, true}) {
            const auto *name = std::find_if(std::begin(actions), std::end(actions),
                                            [&](const auto &a) { return a.second == action; });
            QTest::newRow(qPrintable(QStringLiteral("%1 from vectorPainted, %2")
                                         .arg(name->first, plain ? "plain" : "one pass")))
                << action << true << plain;
        }
    }
}

// A receiver of directlyPainted may do anything to the widget it paints for:
// the frame it draws on lives until the frame is done, which draws once,
// with what the receiver drew; a hidden widget keeps no frame pixmap, and
// the widget's next frame draws as a fresh widget's does.
void tst_KLNImageRoutes::receiverChangesTheWidget()
{
    QFETCH(ReceiverAction, action);
    QFETCH(bool, fromVector);
    QFETCH(bool, plain);

    QRandomGenerator random(43);
    const QImage picture = noisePicture(random, QSize(40, 30), QImage::Format_RGB32);
    const QImage other = noisePicture(random, QSize(25, 20), QImage::Format_ARGB32);
    const QColor mark(250, 20, 140);
    std::vector<quint32> samples(40 * 30, 0x40a0c0ffu);
    auto *source = new KLNImageBufferSource(samples.data(), 40, 30, 40 * 4,
                                            KLNImageSource::UInt8, 4);
    KLNImageBufferSource replacement(samples.data(), 20, 15, 40 * 4, KLNImageSource::UInt8, 4);

    QPointer<KLNImage> widget = new KLNImage;
    widget->setImage(picture);
    widget->setZoomIn(2);
    widget->resize(100, 80);
    if (action == ReceiverAction::DeleteSource)
        widget->setSource(source);
    KLNImagePrivate::forcePlainRoute(*widget, plain);
    KLNImage another;
    another.resize(30, 20);
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget));

    int received = 0;
    bool acted = false;
    const auto act = [&] {
        if (acted)
            return;
        acted = true;
        const auto dialog = [&] {
            QDialog shown(widget);
            shown.setModal(true);
            QTimer::singleShot(0, &shown, &QDialog::accept);
            shown.exec();
        };
        switch (action) {
        case ReceiverAction::Hide: widget->hide(); break;
        case ReceiverAction::Resize: widget->resize(60, 50); break;
        case ReceiverAction::DeletePicture:
            delete widget->image;
            widget->image = nullptr;
            break;
        case ReceiverAction::ReplacePicture:
            delete widget->image;
            widget->image = new QImage(other);
            break;
        case ReceiverAction::SetImage: widget->setImage(other); break;
        case ReceiverAction::SetSource: widget->setSource(&replacement); break;
        case ReceiverAction::DeleteSource: delete source; break;
        case ReceiverAction::ChangeZoomAndOrigin:
            widget->setZoomIn(1);
            widget->setZoomOut(3);
            widget->originX = -7;
            widget->originY = 4;
            break;
        case ReceiverAction::GrabItself: widget->grab(); break;
        case ReceiverAction::GrabAnother: another.grab(); break;
        case ReceiverAction::ModalDialog: dialog(); break;
        case ReceiverAction::HideAndShowDialog:
            widget->hide();
            dialog();
            break;
        case ReceiverAction::DeleteLater: widget->deleteLater(); break;
        case ReceiverAction::DeleteLaterAndShowDialog:
            widget->deleteLater();
            dialog();
            break;
        }
    };
    connect(widget, &KLImage::vectorPainted, widget, [&](QPainter &, int, int, int, int) {
        if (fromVector)
            act();
    });
    connect(widget, &KLImage::directlyPainted, widget, [&](QPainter &painter, int, int, int, int) {
        ++received;
        painter.fillRect(QRect(1, 2, 6, 5), mark);
        act();
    });

    // The frame being built when the receiver acts is drawn, mark and all.
    QImage drawn(100, 80, QImage::Format_RGB32);
    drawn.fill(sentinel);
    widget->render(&drawn);
    QVERIFY(widget);
    QCOMPARE(received, 1);
    QCOMPARE(drawn.pixel(int(widget->drawOffsetX) + 3, int(widget->drawOffsetY) + 4), mark.rgb());
    if (action == ReceiverAction::Hide || action == ReceiverAction::HideAndShowDialog)
        QVERIFY(KLNImagePrivate::get(*widget)->framePixmap.isNull());
    if (action != ReceiverAction::DeleteSource)
        delete source;

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (action == ReceiverAction::DeleteLater
        || action == ReceiverAction::DeleteLaterAndShowDialog) {
        QVERIFY(!widget);
        return;
    }
    // The next frame is the one a fresh widget in the same state draws.
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget));
    KLNImage fresh;
    fresh.resize(widget->size());
    fresh.setZoomIn(widget->zoomIn());
    fresh.setZoomOut(widget->zoomOut());
    fresh.originX = widget->originX;
    fresh.originY = widget->originY;
    delete fresh.image;
    fresh.image = widget->image ? new QImage(*widget->image) : nullptr;
    fresh.setSource(widget->source());
    connect(&fresh, &KLImage::directlyPainted, &fresh, [&](QPainter &painter, int, int, int, int) {
        painter.fillRect(QRect(1, 2, 6, 5), mark);
    });
    const auto rendered = [](KLNImage &view) {
        QImage image(view.size(), QImage::Format_RGB32);
        image.fill(sentinel);
        view.render(&image);
        return image;
    };
    const int receivedBefore = received;
    QCOMPARE(rendered(*widget), rendered(fresh));
    QCOMPARE(received - receivedBefore, widget->image || widget->source() ? 1 : 0);
    delete widget;
}

namespace {

// How the channels of a composite row look.
enum class Looks { DefaultColours, OwnColours, ColourMaps };

// The colour of one pixel of a composite by the documented rule, worked
// here on its own: each shown channel's display value d from its levels and
// gamma, d times its colour (or 255 times its map's entry d), summed per
// component, (sum + 127) / 255 in integers, at most 255.
quint32 compositeModel(const QVector<double> &values, const QVector<double> &lows,
                       const QVector<double> &highs, const QVector<double> &gammas,
                       const QVector<QColor> &colours, const QVector<const quint32 *> &maps,
                       const QVector<bool> &shown)
{
    int sums[3] = {0, 0, 0};
    for (int c = 0; c < values.size(); ++c) {
        const double v = values[c];
        if (!shown[c] || std::isnan(v))
            continue;
        const double low = lows[c];
        const double high = highs[c];
        double p = v <= low ? 0.0 : v >= high ? 255.0 : (v - low) * (255.0 / (high - low));
        if (gammas[c] != 1.0 && p > 0.0 && p < 255.0)
            p = 255.0 * std::pow(p / 255.0, gammas[c]);
        const int d = std::min(255, int(p + 0.5));
        const int rgb[3] = {maps[c] ? 255 * qRed(maps[c][d]) : d * colours[c].red(),
                            maps[c] ? 255 * qGreen(maps[c][d]) : d * colours[c].green(),
                            maps[c] ? 255 * qBlue(maps[c][d]) : d * colours[c].blue()};
        for (int k = 0; k < 3; ++k)
            sums[k] += rgb[k];
    }
    const auto component = [](int sum) { return std::min(255, (sum + 127) / 255); };
    return qRgb(component(sums[0]), component(sums[1]), component(sums[2]));
}

} // namespace

// Composites of 1 to 16 channels in every layout, drawn by both routes at
// zoom 2:1 and 1:2, against the rule worked out on its own above.
void tst_KLNImageRoutes::compositeFollowsTheRule_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("looks");
    const char *layouts[] = {"interleaved", "planar", "combined"};
    const char *looks[] = {"default colours", "own colours, gammas, one hidden", "colour maps"};
    for (const int channels : {1, 2, 4, 16})
        for (int layout = 0; layout < 3; ++layout)
            for (int look = 0; look < 3; ++look)
                if (channels > 1 || layout != View::Combined)
                    QTest::addRow("%d channels, %s, %s", channels, layouts[layout], looks[look])
                        << channels << layout << look;
}

void tst_KLNImageRoutes::compositeFollowsTheRule()
{
    QFETCH(int, channels);
    QFETCH(int, layout);
    QFETCH(int, looks);
    // 8 bits for one channel, 16 for two and four (the tables), floats with
    // NaN for sixteen (the samples mapped one by one).
    const KLNImageSource::SampleType type = channels == 1 ? KLNImageSource::UInt8
        : channels == 16                                  ? KLNImageSource::Float32
                                                          : KLNImageSource::UInt16;
    View view;
    view.seed = quint32(channels * 100 + layout * 10 + looks);
    QRandomGenerator random(view.seed);
    view.picture = QImage(13, 7, QImage::Format_RGB32);
    view.sourceType = type;
    view.sourceChannels = channels;
    view.layout = View::Layout(layout);
    const int size = KLNImageSource::sampleSize(type);
    const qsizetype count = qsizetype(13) * 7 * channels;
    view.samples = QByteArray(count * size, Qt::Uninitialized);
    QVector<double> truth(qsizetype(count), 0.0);
    for (qsizetype i = 0; i < count; ++i) {
        char *at = view.samples.data() + i * size;
        if (type == KLNImageSource::Float32) {
            const float f = i % 23 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                        : float(random.bounded(1200)) / 1000.0f - 0.1f;
            std::memcpy(at, &f, 4);
            truth[int(i)] = double(f);
        } else if (type == KLNImageSource::UInt16) {
            const quint16 v = quint16(random.bounded(65536));
            std::memcpy(at, &v, 2);
            truth[int(i)] = v;
        } else {
            *at = char(random.bounded(256));
            truth[int(i)] = uchar(*at);
        }
    }

    QVector<double> lows(channels), highs(channels), gammas(channels, 1.0);
    QVector<QColor> colours(channels);
    QVector<const quint32 *> maps(channels, nullptr);
    QVector<bool> shown(channels, true);
    const quint32 *tables[] = {KLNImageColorMaps::viridis, KLNImageColorMaps::magma,
                               KLNImageColorMaps::turbo};
    const double full = type == KLNImageSource::Float32 ? 1.0 : KLNImageSource::fullScale(type);
    for (int c = 0; c < channels; ++c) {
        // Every other channel keeps the type's range; the others their own.
        lows[c] = c % 2 ? full * 0.1 * (c % 5) : 0.0;
        highs[c] = c % 2 ? full * (0.5 + 0.03 * c) : full;
        colours[c] = QColor::fromRgb(
            QList<QRgb>{0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu, 0xff00ffffu,
                        0xffff00ffu, 0xffffff00u}[c % 7]);
        if (looks == int(Looks::OwnColours)) {
            colours[c] = QColor(random.bounded(256), random.bounded(256), random.bounded(256),
                                random.bounded(256));
            gammas[c] = c % 3 == 0 ? 1.0 : 0.4 + 0.3 * c;
            shown[c] = c != 1 || channels == 1;
        } else if (looks == int(Looks::ColourMaps)) {
            maps[c] = c % 2 ? tables[c % 3] : nullptr;
        }
    }

    for (const QPoint zoom : {QPoint(2, 1), QPoint(1, 2)}) {
        QImage painted[2];
        for (const bool plain : {true, false}) {
            KLNImageBufferSource interleaved;
            KLNImageBufferSource rest;
            KLNImageBufferSource first;
            KLNImageChannelsSource combined;
            QByteArray planes;
            QByteArray restSamples;
            const qsizetype pixels = 13 * 7;
            const qsizetype pixelBytes = qsizetype(channels) * size;
            KLNImage widget;
            widget.setCenterCoordinate(false);
            widget.setZoomIn(zoom.x());
            widget.setZoomOut(zoom.y());
            widget.resize(26, 14);
            if (layout == View::Interleaved) {
                interleaved.setData(view.samples.constData(), 13, 7, 13 * pixelBytes, type,
                                    channels);
                widget.setSource(&interleaved);
            } else {
                planes = QByteArray(pixels * pixelBytes, Qt::Uninitialized);
                for (qsizetype i = 0; i < pixels; ++i)
                    for (int c = 0; c < channels; ++c)
                        std::memcpy(planes.data() + (c * pixels + i) * size,
                                    view.samples.constData() + i * pixelBytes + c * size,
                                    size_t(size));
                if (layout == View::Planar) {
                    QVERIFY(combined.setPlanes(planes.constData(), 13, 7, 13 * size,
                                               pixels * size, type, channels));
                } else {
                    restSamples = QByteArray(pixels * (pixelBytes - size), Qt::Uninitialized);
                    for (qsizetype i = 0; i < pixels; ++i)
                        std::memcpy(restSamples.data() + i * (pixelBytes - size),
                                    view.samples.constData() + i * pixelBytes + size,
                                    size_t(pixelBytes - size));
                    first.setData(planes.constData(), 13, 7, 13 * size, type, 1);
                    rest.setData(restSamples.constData(), 13, 7, 13 * (pixelBytes - size), type,
                                 channels - 1);
                    QVERIFY(combined.setChannels({&first, &rest}));
                }
                QCOMPARE(combined.channelCount(), channels);
                widget.setSource(&combined);
            }
            widget.setCompositeChannels(true);
            QVERIFY(widget.showsComposite());
            for (int c = 0; c < channels; ++c) {
                if (c % 2)
                    widget.setLevels(c, lows[c], highs[c]);
                if (looks == int(Looks::OwnColours)) {
                    widget.setChannelColor(c, colours[c]);
                    widget.setChannelGamma(c, gammas[c]);
                    widget.setChannelVisible(c, shown[c]);
                } else if (looks == int(Looks::ColourMaps) && maps[c]) {
                    widget.setChannelColorMap(
                        c, maps[c] == KLNImageColorMaps::viridis ? KLNImage::Viridis
                            : maps[c] == KLNImageColorMaps::magma ? KLNImage::Magma
                                                                   : KLNImage::Turbo);
                }
            }
            KLNImagePrivate::forcePlainRoute(widget, plain);
            painted[plain ? 0 : 1] = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
        }
        const QString what = QStringLiteral("zoom %1:%2").arg(zoom.x()).arg(zoom.y());
        QCOMPARE(painted[0], painted[1]);
        const Geometry::FrameGeometry g =
            Geometry::frameGeometry(26, 14, 13, 7, 0, 0, zoom.x(), zoom.y());
        for (int y = 0; y < g.frameHeight; ++y) {
            for (int x = 0; x < g.frameWidth; ++x) {
                const int px = Geometry::scaledSource(x, g.cropWidth, g.frameWidth);
                const int py = Geometry::scaledSource(y, g.cropHeight, g.frameHeight);
                const int at = (py * 13 + px) * channels;
                const quint32 expected = compositeModel(truth.mid(at, channels), lows, highs,
                                                        gammas, colours, maps, shown);
                QVERIFY2(painted[1].pixel(x, y) == expected,
                         qPrintable(QStringLiteral("%1: frame pixel %2,%3 is %4, the rule gives %5")
                                        .arg(what).arg(x).arg(y)
                                        .arg(painted[1].pixel(x, y), 8, 16, QLatin1Char('0'))
                                        .arg(expected, 8, 16, QLatin1Char('0'))));
            }
        }
    }
}


namespace {

// What a far zoomed-out view shows: a QImage picture, or a buffer source in
// memory or over a mapped raw file.
enum class Held { Picture, Buffer, Mapped };

// Random samples of type with channels per pixel: NaN, infinities and
// signed zeros among floats.
QByteArray randomSamples(QRandomGenerator &random, qsizetype pixels, KLNImageSource::SampleType type,
                         int channels)
{
    const int size = KLNImageSource::sampleSize(type);
    const qsizetype count = pixels * channels;
    QByteArray samples(count * size, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
        char *at = samples.data() + i * size;
        const quint32 raw = random.generate();
        if (type != KLNImageSource::Float32 && type != KLNImageSource::Float64) {
            const quint64 wide = quint64(raw) << 32 | random.generate();
            std::memcpy(at, &wide, size_t(size));
            continue;
        }
        double v = double(raw % 200001) / 997.0 - 100.0;
        switch (raw % 251) {
        case 0: v = std::numeric_limits<double>::quiet_NaN(); break;
        case 1: v = std::numeric_limits<double>::infinity(); break;
        case 2: v = -std::numeric_limits<double>::infinity(); break;
        case 3: v = -0.0; break;
        case 4: v = 1e-30 * double(raw); break;
        default: break;
        }
        if (type == KLNImageSource::Float32) {
            const float f = float(v);
            std::memcpy(at, &f, 4);
        } else {
            std::memcpy(at, &v, 8);
        }
    }
    return samples;
}

// A widget showing what, far zoomed out; the source (and the file mapped)
// live in holder.
struct FarView
{
    QImage picture;
    QByteArray samples;
    std::unique_ptr<KLNImageBufferSource> source;
    std::unique_ptr<QTemporaryDir> directory;

    FarView(Held held, QSize size, QImage::Format format, KLNImageSource::SampleType type,
            int channels, quint32 seed)
    {
        QRandomGenerator random(seed);
        if (held == Held::Picture) {
            picture = noisePicture(random, size, format);
            return;
        }
        samples = randomSamples(random, qsizetype(size.width()) * size.height(), type, channels);
        const qsizetype stride =
            qsizetype(size.width()) * channels * KLNImageSource::sampleSize(type);
        if (held == Held::Buffer) {
            source.reset(new KLNImageBufferSource(samples.constData(), size.width(),
                                                  size.height(), stride, type, channels));
            return;
        }
        directory.reset(new QTemporaryDir);
        const QString path = directory->filePath(QStringLiteral("samples.raw"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(samples) != samples.size())
            return;
        file.close();
        KLNImageBufferSource::RawLayout layout;
        layout.width = size.width();
        layout.height = size.height();
        layout.sampleType = type;
        layout.channels = channels;
        source = KLNImageBufferSource::mapFile(path, layout);
    }

    void show(KLNImage &widget, KLNImage::ZoomOutSampling sampling, QSize widgetSize, int zoomOut,
              QPoint origin) const
    {
        if (source) {
            widget.setSource(source.get());
            widget.setLevels(-60.0, 90.0);
            widget.setLevels(1, 0.0, 40000.0);
            widget.setColorMap(KLNImage::Viridis);
            widget.setNanColor(QColor(0, 255, 0));
            widget.setZoomOutSampling(sampling);
        } else {
            widget.setImage(picture);
        }
        widget.resize(widgetSize);
        widget.setZoomOut(zoomOut);
        widget.originX = origin.x();
        widget.originY = origin.y();
    }
};

QImage rendered(KLNImage &widget)
{
    QImage pixels(widget.size(), QImage::Format_RGB32);
    pixels.fill(sentinel);
    widget.render(&pixels);
    return pixels;
}

// The same view drawn by a widget that keeps no reduced copy: the frame as
// it reads the picture.
QImage withoutCopy(const FarView &far, KLNImage::ZoomOutSampling sampling, QSize widgetSize,
                   int zoomOut, QPoint origin)
{
    KLNImage reference;
    KLNImagePrivate::reducedCopies(reference).setByteBound(0);
    far.show(reference, sampling, widgetSize, zoomOut, origin);
    return rendered(reference);
}

} // namespace

void tst_KLNImageRoutes::reducedCopyReadsAsThePicture_data()
{
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("sampling");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<QPoint>("origin");
    // Where the second frame's origin lies from the first's, and whether the
    // copy serves it (its blocks or positions are the first frame's).
    QTest::addColumn<QPoint>("pan");
    QTest::addColumn<bool>("served");

    const struct
    {
        const char *name;
        Held held;
        QImage::Format format;
        KLNImageSource::SampleType type;
        int channels;
    } kinds[] = {
        {"RGB32 picture", Held::Picture, QImage::Format_RGB32, KLNImageSource::UInt8, 0},
        {"ARGB32 picture", Held::Picture, QImage::Format_ARGB32, KLNImageSource::UInt8, 0},
        {"indexed picture", Held::Picture, QImage::Format_Indexed8, KLNImageSource::UInt8, 0},
        {"RGB888 picture", Held::Picture, QImage::Format_RGB888, KLNImageSource::UInt8, 0},
        {"uint16 buffer", Held::Buffer, QImage::Format_Invalid, KLNImageSource::UInt16, 1},
        {"float32 buffer", Held::Buffer, QImage::Format_Invalid, KLNImageSource::Float32, 1},
        {"float64 RGBA buffer", Held::Buffer, QImage::Format_Invalid, KLNImageSource::Float64, 4},
        {"int32 RGB buffer", Held::Buffer, QImage::Format_Invalid, KLNImageSource::Int32, 3},
        {"float32 mapped file", Held::Mapped, QImage::Format_Invalid, KLNImageSource::Float32, 1},
        {"uint8 RGB mapped file", Held::Mapped, QImage::Format_Invalid, KLNImageSource::UInt8, 3},
    };
    const struct
    {
        const char *name;
        int zoomOut;
        QPoint origin;
        QPoint pan;
        bool served;
    } views[] = {
        {"fit, again", 9, QPoint(0, 0), QPoint(0, 0), true},
        {"fit from before the picture, again", 10, QPoint(-37, -11), QPoint(0, 0), true},
        {"panned by whole frame pixels", 8, QPoint(-40, 100), QPoint(-16, 8), true},
        {"panned past the copy", 6, QPoint(0, 0), QPoint(600, 0), false},
        {"panned by a picture pixel", 7, QPoint(0, 0), QPoint(1, 0), false},
        {"even ratio, odd origin, again", 12, QPoint(-5, 3), QPoint(0, 0), true},
    };
    for (const auto &kind : kinds) {
        const int samplings = kind.held == Held::Picture ? 1 : 3;
        for (int sampling = 0; sampling < samplings; ++sampling) {
            for (const auto &view : views) {
                // A copy by another sampling: Nearest frames move by whole
                // positions, Maximum and Mean by whole blocks alike.
                QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3")
                                             .arg(QLatin1String(kind.name))
                                             .arg(QLatin1String(
                                                 sampling == 0 ? "Nearest"
                                                 : sampling == 1 ? "Maximum" : "Mean"))
                                             .arg(QLatin1String(view.name))))
                    << int(kind.held) << int(kind.format) << int(kind.type) << kind.channels
                    << sampling << view.zoomOut << view.origin << view.pan << view.served;
            }
        }
    }
}

// A frame that reads a reduced copy shows exactly the pixels of the frame
// that reads the picture, for every sampling; a view the copy cannot serve
// exactly reads the picture.
void tst_KLNImageRoutes::reducedCopyReadsAsThePicture()
{
    QFETCH(int, held);
    QFETCH(int, format);
    QFETCH(int, type);
    QFETCH(int, channels);
    QFETCH(int, sampling);
    QFETCH(int, zoomOut);
    QFETCH(QPoint, origin);
    QFETCH(QPoint, pan);
    QFETCH(bool, served);

    const QSize size(1403, 1031);
    const FarView far(Held(held), size, QImage::Format(format), KLNImageSource::SampleType(type),
                      channels, 71u + quint32(held * 13 + type));
    QVERIFY(Held(held) == Held::Picture || far.source);
    const auto how = KLNImage::ZoomOutSampling(sampling);
    const QSize widgetSize(160, 120);
    for (const int bands : {0, 3}) {
        KLNImage kept;
        KLNImagePrivate::forceBands(kept, bands);
        KLNImageReduced::Copies &copies = KLNImagePrivate::reducedCopies(kept);
        copies.setAlwaysCopy(true);
        far.show(kept, how, widgetSize, zoomOut, origin);
        QCOMPARE(rendered(kept), withoutCopy(far, how, widgetSize, zoomOut, origin));
        QVERIFY(copies.bytes() > 0);
        // The next frame makes no copy of its own: it reads the first one's
        // or the picture.
        copies.setAlwaysCopy(false);
        kept.originX += pan.x();
        kept.originY += pan.y();
        const quint64 before = copies.servedFrames();
        // A changed level, gamma or colour map keeps the copy: it holds
        // samples and values, not colours.
        if (far.source) {
            kept.setGamma(0.7);
            kept.setColorMap(KLNImage::Magma);
        }
        QImage expected;
        {
            KLNImage reference;
            KLNImagePrivate::reducedCopies(reference).setByteBound(0);
            far.show(reference, how, widgetSize, zoomOut, origin + pan);
            if (far.source) {
                reference.setGamma(0.7);
                reference.setColorMap(KLNImage::Magma);
            }
            expected = rendered(reference);
        }
        QCOMPARE(rendered(kept), expected);
        QCOMPARE(copies.servedFrames() > before, served);
    }
}

void tst_KLNImageRoutes::changedPictureDropsTheReducedCopy_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("picture written through setPixel") << 0;
    QTest::newRow("picture pointer replaced") << 1;
    QTest::newRow("picture painted on") << 2;
    QTest::newRow("buffer written, setData()") << 3;
    QTest::newRow("buffer written, regionChanged() emitted") << 4;
    QTest::newRow("another source") << 5;
    QTest::newRow("buffer byte order changed") << 6;
    QTest::newRow("sampling changed") << 7;
}

// A picture or source that changes after a reduced copy was made of it shows
// its new pixels at the next frame, not the copy's.
void tst_KLNImageRoutes::changedPictureDropsTheReducedCopy()
{
    QFETCH(int, change);
    const QSize size(900, 700);
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(qRgb(10, 20, 30));
    // Neighbours alternate, so that every sampling shows other pixels.
    std::vector<quint16> samples(size_t(size.width()) * size_t(size.height()));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = i % 2 ? 3000 : 1000;
    std::vector<quint16> others(samples.size(), 50000);
    KLNImageBufferSource source(samples.data(), size.width(), size.height(),
                                qsizetype(size.width()) * 2, KLNImageSource::UInt16, 1);
    KLNImageBufferSource another(others.data(), size.width(), size.height(),
                                 qsizetype(size.width()) * 2, KLNImageSource::UInt16, 1);
    const bool sourced = change >= 3;

    KLNImage widget;
    KLNImagePrivate::reducedCopies(widget).setAlwaysCopy(true);
    widget.setImage(picture);
    if (sourced) {
        widget.setSource(&source);
        widget.setLevels(0, 60000);
        widget.setZoomOutSampling(change == 7 ? KLNImage::Nearest : KLNImage::Maximum);
    }
    widget.resize(120, 100);
    widget.setZoomOut(8);
    rendered(widget);
    const QImage before = rendered(widget);
    QVERIFY(KLNImagePrivate::reducedCopies(widget).servedFrames() > 0);

    // Every picture pixel changes, so that a frame of the copy shows.
    switch (change) {
    case 0:
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                widget.image->setPixel(x, y, qRgb(200, 100, 0));
        break;
    case 1:
        delete widget.image;
        widget.image = new QImage(size, QImage::Format_RGB32);
        widget.image->fill(qRgb(0, 90, 200));
        break;
    case 2: {
        QPainter painter(widget.image);
        painter.fillRect(widget.image->rect(), QColor(250, 250, 0));
        break;
    }
    case 3:
        std::fill(samples.begin(), samples.end(), quint16(30000));
        source.setData(samples.data());
        break;
    case 4:
        std::fill(samples.begin(), samples.end(), quint16(30000));
        emit source.regionChanged(QRect(QPoint(0, 0), source.size()));
        break;
    case 5:
        widget.setSource(&another);
        break;
    case 6:
        source.setByteOrder(QSysInfo::ByteOrder == QSysInfo::LittleEndian ? QSysInfo::BigEndian
                                                                          : QSysInfo::LittleEndian);
        break;
    case 7:
        widget.setZoomOutSampling(KLNImage::Mean);
        break;
    }
    const QImage after = rendered(widget);
    KLNImage fresh;
    KLNImagePrivate::reducedCopies(fresh).setByteBound(0);
    fresh.setImage(*widget.image);
    if (sourced) {
        fresh.setSource(widget.source());
        fresh.setLevels(0, 60000);
        fresh.setZoomOutSampling(widget.zoomOutSampling());
    }
    fresh.resize(widget.size());
    fresh.setZoomOut(8);
    QCOMPARE(after, rendered(fresh));
    QVERIFY(after != before);
}

// A copy larger than the bound is not made; one within it is, and the
// widget holds one copy at a time, none while hidden.
void tst_KLNImageRoutes::reducedCopyStaysWithinItsBound()
{
    const QSize size(2000, 1500);
    QImage picture(size, QImage::Format_ARGB32);
    picture.fill(qRgba(10, 200, 30, 128));
    KLNImage widget;
    KLNImageReduced::Copies &copies = KLNImagePrivate::reducedCopies(widget);
    widget.setImage(picture);
    widget.resize(400, 300);
    widget.setZoomOut(5);
    // The view's 400 x 300 positions of 4 bytes take 480000 bytes.
    copies.setByteBound(479999);
    rendered(widget);
    const QImage first = rendered(widget);
    rendered(widget);
    QCOMPARE(copies.bytes(), qint64(0));
    QCOMPARE(copies.servedFrames(), quint64(0));
    copies.setByteBound(480000);
    rendered(widget);
    QCOMPARE(copies.bytes(), qint64(480000));
    QCOMPARE(rendered(widget), first);
    QVERIFY(copies.servedFrames() > 0);
    // Another view's copy takes the place of the first.
    widget.setZoomOut(10);
    rendered(widget);
    rendered(widget);
    QCOMPARE(copies.bytes(), qint64(200 * 150 * 4));
    // A smaller bound drops a larger copy.
    copies.setByteBound(1000);
    QCOMPARE(copies.bytes(), qint64(0));
    copies.setByteBound(qint64(64) << 20);
    rendered(widget);
    rendered(widget);
    QVERIFY(copies.bytes() > 0);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.hide();
    QCOMPARE(copies.bytes(), qint64(0));
}

QTEST_MAIN(tst_KLNImageRoutes)
#include "tst_klnimage_routes.moc"
