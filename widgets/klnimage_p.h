// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGE_P_H
#define KLNIMAGE_P_H

//
//  W A R N I N G
//  -------------
//
// This header is not part of KLNImage's public interface. It holds the
// widget's private state, which the frame, the tests, the benchmark and the
// fuzzer reach through KLNImagePrivate::get().
//

#include "klnimage.h"
#include "klnimagedisplaymap_p.h"
#include "klnimagegeometry_p.h"
#include "klnimagereduced_p.h"
#include "klnimagesource.h"

#include <QPointer>

#include <QPixmap>

#include <memory>
#include <optional>

class KLNImageOpacity;
class KLNImageBackdrop;

class KLNImagePrivate
{
public:
    explicit KLNImagePrivate(KLNImage *view)
        : q(view)
    {
    }

    static KLNImagePrivate *get(KLNImage &view) { return view.d.get(); }
    static const KLNImagePrivate *get(const KLNImage &view) { return view.d.get(); }

    // Holds view to the plain QPainter calls (or lets it choose its route
    // again), so that the tests, the benchmark and the fuzzer can compare the
    // routes on the same paint. The library itself never sets it.
    static void forcePlainRoute(KLNImage &view, bool plain) { get(view)->plainRouteForced = plain; }
    // Builds view's frames in that many bands of rows whatever their size
    // (0: as many as their size calls for), so that the tests and the fuzzer
    // compare banded frames of small views too. The library never sets it.
    static void forceBands(KLNImage &view, int bands) { get(view)->forcedBands = bands; }

    // The reduced copies of view's far zoomed-out frames (KLNImageReduced),
    // for the tests, the benchmark and the fuzzer to make at every frame,
    // bound and count.
    static KLNImageReduced::Copies &reducedCopies(KLNImage &view) { return get(view)->reduced; }

    // The source's samples or size changed: a reduced copy of them is stale.
    void sourceChanged()
    {
        ++sourceGeneration;
        reduced.drop();
    }

    // Whether vectorPainted or directlyPainted has a receiver.
    bool hasPaintReceivers() const;
    // Whether QPixmap(w, h) is an RGB32 raster image here, so that the pass
    // can fill a frame pixmap and its pixels are those the plain calls give.
    // Learned at the first frame after the widget is shown.
    bool pixmapsAreRgb32() const;

    // Where drawOverlay copies the overlay into a crop of cropWidth x
    // cropHeight pixels that starts at the image point (originX, originY);
    // both pictures are there.
    struct OverlayPlacement
    {
        KLNImageGeometry::OverlayAxis x;
        KLNImageGeometry::OverlayAxis y;
    };
    OverlayPlacement overlayPlacement(int originX, int originY, int cropWidth,
                                      int cropHeight) const;

    // Forgets what the widget keeps between frames (it is hidden). A frame
    // being built when this runs keeps its own pixmap until it is done, and
    // drops it then (frameStateReleases tells it).
    void releaseFrameState();

    // The picture the frame shows: the source while one is set, else image.
    // Whether there is one to draw, its size, and whether pointer positions
    // are mapped onto it (a picture that is not null).
    bool hasPicture() const { return source || q->image; }
    QSize pictureSize() const;
    bool mapsPointer() const;
    // Whether the next paint event draws a frame (frameRect() is not empty):
    // a picture, a drawable geometry, and a crop that the frame's route
    // takes on (KLNImageFrame::isRefused()).
    bool drawsFrame() const;

    // The mapping of the source's samples under the current settings,
    // prepared again after a setting or the source's format changed.
    const KLNImageDisplay::Mapper &mapper();
    // Stores a changed setting and repaints; nothing where it is the same.
    template<typename T>
    void change(T &member, const T &value)
    {
        if (member == value)
            return;
        member = value;
        mapperReady = false;
        q->update();
    }

    KLNImage *const q;
    double realPosX = 0.0;
    double realPosY = 0.0;
    bool centerBase = false;
    bool centerCoordinate = true;
    bool plainRouteForced = false;
    int forcedBands = 0;
    mutable std::optional<bool> rgb32Pixmaps;

    QPointer<KLNImageSource> source;
    // How often the source's samples or size changed, or another came.
    quint64 sourceGeneration = 0;
    KLNImageReduced::Copies reduced;
    QMetaObject::Connection sourceConnections[3];
    KLNImageDisplay::Settings display;
    KLNImageDisplay::Sampling sampling = KLNImageDisplay::Sampling::Nearest;
    KLNImageDisplay::Mapper preparedMapper;
    bool mapperReady = false;
    KLNImageSource::SampleType mappedType = KLNImageSource::UInt8;
    int mappedChannels = 0;
    // The frame pixmap of the frames with receivers, kept from frame to
    // frame: made anew only when the frame's size changes, released when a
    // frame needs none (the receivers went) and when the widget is hidden.
    // The frame being built holds it while the receivers paint on it and
    // hands it back when it is done.
    QPixmap framePixmap;
    // How often releaseFrameState() ran, so that a frame learns whether the
    // widget was hidden while its receivers ran.
    quint64 frameStateReleases = 0;
    // Which of the picture's pixels are opaque, kept from frame to frame
    // while the picture stays the same.
    std::shared_ptr<KLNImageOpacity> opacity;
    // Spares Qt the background under a frame that covers the widget.
    std::shared_ptr<KLNImageBackdrop> backdrop;
    // Whether the last renderFrame() drew its frame.
    bool frameDrawn = false;
};

#endif // KLNIMAGE_P_H
