// SPDX-License-Identifier: BSD-3-Clause
#include "klnimagechannelssource.h"

#include <QPointer>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// Copies count pixels of Bytes bytes from in (adjacent) to out, outStride
// bytes apart.
template<int Bytes>
void scatterPixels(uchar *out, qsizetype outStride, const uchar *in, int count)
{
    // Going through memcpy keeps this correct for an output address that is not aligned for the
    // pixel's type, and the size fixed at compile time lets the compiler turn each copy into a
    // plain load and store.
    for (int i = 0; i < count; ++i)
        std::memcpy(out + qsizetype(i) * outStride, in + qsizetype(i) * Bytes, Bytes);
}

// Spreads one source's packed pixels into its slot of the interleaved row. For a second source of
// two 2-byte channels after a first of one channel, out starts 2 bytes in, outStride is 6 and
// pixelBytes is 4.
void scatter(uchar *out, qsizetype outStride, const uchar *in, int count, int pixelBytes)
{
    switch (pixelBytes) {
    case 1:
        for (int i = 0; i < count; ++i)
            out[qsizetype(i) * outStride] = in[i];
        return;
    case 2:
        scatterPixels<2>(out, outStride, in, count);
        return;
    case 4:
        scatterPixels<4>(out, outStride, in, count);
        return;
    case 8:
        scatterPixels<8>(out, outStride, in, count);
        return;
    // Takes the sizes without a case of their own, such as 3 bytes for three one-byte channels.
    default:
        for (int i = 0; i < count; ++i)
            std::memcpy(out + qsizetype(i) * outStride, in + qsizetype(i) * pixelBytes,
                        size_t(pixelBytes));
        return;
    }
}

} // namespace

// sources and channels run in parallel: while valid is set, channels.at(i) is the channel count of
// sources.at(i), and totalChannels is their sum. After a refusal channels may still hold older
// counts, so valid has to be checked before they are used.
class KLNImageChannelsSourcePrivate
{
public:
    explicit KLNImageChannelsSourcePrivate(KLNImageChannelsSource *source)
        : q(source)
    {
    }

    // Takes sources as the channels, or empties the source with the reason.
    bool take(const QVector<KLNImageSource *> &sources);
    void empty(const QString &why);
    void disconnectAll();

    // Held as QPointer because the caller's sources are not owned here and may be destroyed at any
    // time; only those also in planes are owned.
    KLNImageChannelsSource *const q;
    QVector<QPointer<KLNImageSource>> sources;
    // The channels of each source, in order.
    QVector<int> channels;
    int totalChannels = 0;
    bool valid = false;
    QString error = QStringLiteral("no channels");
    // The planes of setPlanes(), owned.
    std::vector<std::unique_ptr<KLNImageBufferSource>> planes;
    QVector<QMetaObject::Connection> connections;
};

void KLNImageChannelsSourcePrivate::disconnectAll()
{
    for (const QMetaObject::Connection &connection : std::as_const(connections))
        QObject::disconnect(connection);
    connections.clear();
}

void KLNImageChannelsSourcePrivate::empty(const QString &why)
{
    // The state is settled before setFormat(), so that code run from there already finds the
    // source invalid, with the reason in place. The list of sources is left to the caller.
    error = why;
    valid = false;
    totalChannels = 0;
    q->setFormat(QSize(0, 0), KLNImageSource::UInt8, 1);
}

bool KLNImageChannelsSourcePrivate::take(const QVector<KLNImageSource *> &list)
{
    QString why;
    int total = 0;
    // Gathered apart from the members, so that a list refused halfway does not leave a mix of old
    // and new counts.
    QVector<int> counts;
    if (list.isEmpty())
        why = QStringLiteral("no channels");
    // Stops at the first reason found. Source 0 goes through the null check before any later one
    // is compared with it, which makes list.first() usable below.
    for (int i = 0; i < list.size() && why.isEmpty(); ++i) {
        const KLNImageSource *source = list.at(i);
        if (!source) {
            why = QStringLiteral("source %1 is null").arg(i);
        } else if (source->size().isEmpty()) {
            why = QStringLiteral("source %1 has no pixels").arg(i);
        } else if (source->size() != list.first()->size()) {
            why = QStringLiteral("source %1 is %2 x %3 pixels, source 0 %4 x %5")
                      .arg(i)
                      .arg(source->width())
                      .arg(source->height())
                      .arg(list.first()->width())
                      .arg(list.first()->height());
        } else if (source->sampleType() != list.first()->sampleType()) {
            why = QStringLiteral("source %1 has another sample type than source 0").arg(i);
        } else {
            total += source->channelCount();
            counts.append(source->channelCount());
            if (total > KLNImageSource::maxChannels)
                why = QStringLiteral("more than %1 channels").arg(KLNImageSource::maxChannels);
        }
    }
    if (!why.isEmpty()) {
        empty(why);
        return false;
    }
    // Everything readRow() needs is stored before the format and the region are announced, since a
    // directly connected receiver may read rows from within the signal.
    channels = counts;
    totalChannels = total;
    valid = true;
    error.clear();
    const QSize size = list.first()->size();
    q->setFormat(size, list.first()->sampleType(), total);
    emit q->regionChanged(QRect(QPoint(0, 0), size));
    return true;
}

KLNImageChannelsSource::KLNImageChannelsSource(QObject *parent)
    : KLNImageSource(parent)
    , d(new KLNImageChannelsSourcePrivate(this))
{
}

KLNImageChannelsSource::~KLNImageChannelsSource()
{
    // Cut before the members go: an owned plane destroyed with them would otherwise call empty()
    // on an object that is being torn down.
    d->disconnectAll();
}

bool KLNImageChannelsSource::setChannels(const QVector<KLNImageSource *> &sources)
{
    d->disconnectAll();
    d->sources.clear();
    for (KLNImageSource *source : sources)
        d->sources.append(source);
    // Planes that are not among the new channels go.
    std::vector<std::unique_ptr<KLNImageBufferSource>> kept;
    for (auto &plane : d->planes)
        if (sources.contains(plane.get()))
            kept.push_back(std::move(plane));
    // The planes left out are destroyed here. Their connections were cut above, so their
    // destroyed() signals do not empty the source that is about to be filled.
    d->planes = std::move(kept);
    const bool taken = d->take(sources);
    for (KLNImageSource *source : sources) {
        if (!source)
            continue;
        // The region is passed on as it is, because the sources all have this source's size and so
        // share its coordinates.
        d->connections.append(connect(source, &KLNImageSource::regionChanged, this,
                                      [this](const QRect &region) {
                                          if (d->valid)
                                              emit regionChanged(region);
                                      }));
        // A source that changes its size or format is fitted to the others
        // again; one that goes leaves this source empty.
        d->connections.append(connect(source, &KLNImageSource::sizeChanged, this, [this] {
            QVector<KLNImageSource *> list;
            for (const QPointer<KLNImageSource> &s : std::as_const(d->sources))
                list.append(s.data());
            // The list of sources survives a refusal here, so sources may change one after the
            // other. When two of 100 x 100 pixels both grow to 200 x 200, the first change empties
            // this source and the second makes it valid again.
            d->take(list);
        }));
        d->connections.append(connect(source, &QObject::destroyed, this, [this] {
            d->empty(QStringLiteral("a source of the channels was destroyed"));
        }));
    }
    // A refused list is not held on to, so beginFrame() and endFrame() reach none of its sources.
    if (!taken)
        d->sources.clear();
    return taken;
}

QVector<KLNImageSource *> KLNImageChannelsSource::channelSources() const
{
    QVector<KLNImageSource *> list;
    if (!d->valid)
        return list;
    for (const QPointer<KLNImageSource> &source : std::as_const(d->sources))
        list.append(source.data());
    return list;
}

bool KLNImageChannelsSource::setPlanes(const void *data, int width, int height,
                                       qsizetype bytesPerLine, qsizetype bytesPerPlane,
                                       KLNImageSource::SampleType type, int channels)
{
    if (channels < 1 || channels > maxChannels) {
        setChannels({});
        // Comes after setChannels(), which leaves "no channels" as the error for an empty list;
        // this puts the actual reason in its place.
        d->empty(QStringLiteral("%1 channels are not offered: 1 to %2")
                     .arg(channels)
                     .arg(maxChannels));
        return false;
    }
    std::vector<std::unique_ptr<KLNImageBufferSource>> planes;
    QVector<KLNImageSource *> list;
    for (int c = 0; c < channels; ++c) {
        // Plane c starts c times bytesPerPlane into data: with 1000 bytes per plane, plane 2
        // starts at byte 2000.
        const auto *plane = static_cast<const uchar *>(data) + qsizetype(c) * bytesPerPlane;
        auto source = std::make_unique<KLNImageBufferSource>(plane, width, height, bytesPerLine,
                                                             type, 1);
        if (!data || !source->isValid()) {
            setChannels({});
            d->empty(QStringLiteral("plane %1: %2")
                         .arg(c)
                         .arg(data ? source->errorString() : QStringLiteral("no data")));
            return false;
        }
        list.append(source.get());
        planes.push_back(std::move(source));
    }
    // The planes have to be owned before setChannels() runs, as it keeps just those it finds both
    // here and in the list. Moving the pointers leaves the objects where they are, so the
    // addresses in list stay good.
    d->planes = std::move(planes);
    return setChannels(list);
}

bool KLNImageChannelsSource::isValid() const
{
    return d->valid;
}

QString KLNImageChannelsSource::errorString() const
{
    return d->error;
}

KLNImageSource::RowStatus KLNImageChannelsSource::readRow(int y, const int *columns, int count,
                                                          void *samples, uchar *ready) const
{
    if (!d->valid || y < 0 || y >= height() || count <= 0)
        return RowNotReady;
    const int size = sampleSize(sampleType());
    const qsizetype pixelBytes = qsizetype(d->totalChannels) * size;
    // Local buffers rather than members, so that calls on several threads share no scratch memory.
    std::vector<uchar> read;
    std::vector<uchar> readyOfSource;
    bool partial = false;
    int offset = 0;
    for (int i = 0; i < d->sources.size(); ++i) {
        const KLNImageSource *source = d->sources.at(i);
        const int channels = d->channels.at(i);
        const qsizetype sourcePixelBytes = qsizetype(channels) * size;
        if (!source)
            return RowNotReady;
        read.resize(size_t(count) * size_t(sourcePixelBytes));
        readyOfSource.resize(size_t(count));
        const RowStatus status =
            source->readRow(y, columns, count, read.data(), readyOfSource.data());
        // One source without the row holds back the whole row. Sources before it may have written
        // to samples already, so the caller must not use them after RowNotReady.
        if (status == RowNotReady)
            return RowNotReady;
        if (status == RowPartial) {
            // Without a ready array the caller cannot be told which pixels are missing, so a
            // partial row counts as not ready.
            if (!ready)
                return RowNotReady;
            // Sources before the first partial one had every pixel, so the flags start at 1 and
            // are only ever cleared after that. If no source is partial, ready is left untouched.
            if (!partial)
                std::memset(ready, 1, size_t(count));
            partial = true;
            for (int k = 0; k < count; ++k)
                ready[k] = ready[k] && readyOfSource[size_t(k)] ? 1 : 0;
        }
        scatter(static_cast<uchar *>(samples) + qsizetype(offset) * size, pixelBytes,
                read.data(), count, int(sourcePixelBytes));
        offset += channels;
    }
    if (!partial)
        return RowReady;
    // Partial sources may have no pixel in common: flags 1, 0 from one and 0, 1 from another
    // combine to 0, 0, which is reported as not ready.
    for (int k = 0; k < count; ++k)
        if (ready[k])
            return RowPartial;
    return RowNotReady;
}

void KLNImageChannelsSource::beginFrame(const QRect &region, double scale)
{
    for (const QPointer<KLNImageSource> &source : std::as_const(d->sources))
        if (source)
            source->beginFrame(region, scale);
}

void KLNImageChannelsSource::endFrame()
{
    for (const QPointer<KLNImageSource> &source : std::as_const(d->sources))
        if (source)
            source->endFrame();
}

bool KLNImageChannelsSource::supportsConcurrentReads() const
{
    // readRow() reads the sources on the thread that calls it, so one source that cannot be read
    // concurrently rules it out for them all.
    if (!d->valid)
        return false;
    for (const QPointer<KLNImageSource> &source : std::as_const(d->sources))
        if (!source || !source->supportsConcurrentReads())
            return false;
    return true;
}
