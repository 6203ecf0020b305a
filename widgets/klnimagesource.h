// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLNIMAGESOURCE_H
#define KLNIMAGESOURCE_H

#include "klnimage_export.h"
#include "klnimagepixelsize.h"

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QSysInfo>
#include <QVector>

#include <memory>

class KLNImageSourcePrivate;
class KLNImageBufferSourcePrivate;

/**
 * @brief The data behind a KLNImage frame: samples of one or more channels,
 * not yet display-ready.
 *
 * A source is to KLNImage what a model is to a view. It has a size, a sample
 * type and a channel count (1 to maxChannels, interleaved: 1 grey, 3 RGB, 4
 * RGBA, or any number shown as a composite, see KLNImage), and it
 * answers one question: the samples of one picture row at the picture columns
 * that a frame shows (readRow()). The widget reads only those samples, maps
 * them to colours with its levels, gamma and colour map, and draws them; a
 * picture much larger than the screen costs what the frame shows, not what
 * the picture holds.
 *
 * A source that does not hold all of its picture at once (tiles, a slow
 * file, a network) answers from what it holds and reports the rest as not
 * ready; the frame shows the placeholder colour there, and the source emits
 * regionChanged() once it has the missing part, which repaints the widget.
 *
 * The widget does not own the source. All calls come from the thread that
 * owns the widget, inside its paint events; readRow() must not block.
 *
 * KLNImageBufferSource shows data in memory or in a mapped file.
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImageSource : public QObject
{
    Q_OBJECT

public:
    /// The type of one sample of one channel, in the machine's byte order
    /// as readRow() hands it over.
    enum SampleType {
        UInt8,   ///< quint8
        Int8,    ///< qint8
        UInt16,  ///< quint16
        Int16,   ///< qint16
        UInt32,  ///< quint32
        Int32,   ///< qint32
        Float32, ///< IEEE 754 single precision
        Float64  ///< IEEE 754 double precision
    };
    Q_ENUM(SampleType)

    /// What readRow() could deliver.
    enum RowStatus {
        RowReady,    ///< every requested sample was written
        RowPartial,  ///< some were; the ready flags tell which
        RowNotReady  ///< none were: the frame shows the placeholder colour
    };
    Q_ENUM(RowStatus)

    /// The most channels a source has: enough for the channels of
    /// fluorescence and spectral pictures.
    /// @since 2.0
    static constexpr int maxChannels = 64;

    /// A source of 0 x 0 pixels, one channel of UInt8.
    explicit KLNImageSource(QObject *parent = nullptr);
    ~KLNImageSource() override;

    /// The picture's size in pixels; 0 x 0 while there is nothing to show.
    QSize size() const;
    /// The picture's width, size().width().
    int width() const { return size().width(); }
    /// The picture's height, size().height().
    int height() const { return size().height(); }
    /// The type of every channel's samples.
    SampleType sampleType() const;
    /// The channels of each pixel, interleaved, from 1 to maxChannels: 1
    /// grey or a scalar map, 3 RGB and 4 RGBA (unless shown as a composite),
    /// any other count an additive composite of its channels.
    int channelCount() const;

    /// Bytes of one sample of type: 1, 2, 4 or 8.
    static int sampleSize(SampleType type);
    /// The largest value of an integer type, as a double; 1.0 for the float
    /// types. The alpha channel of a four-channel source is read against it.
    static double fullScale(SampleType type);

    /**
     * Reads the samples of picture row y at the count picture columns in
     * columns into samples: count x channelCount() values of sampleType(),
     * the channels of each pixel together, in the machine's byte order.
     *
     * y lies in [0, height()); the columns lie in [0, width()) and ascend
     * strictly. samples has room for the whole answer.
     *
     * A source that holds every sample writes them and returns RowReady. One
     * that holds none of the row returns RowNotReady and writes nothing. One
     * that holds part of it writes the samples it holds, sets ready[i] to 1
     * for each column i it wrote and to 0 for the others, and returns
     * RowPartial; ready has room for count flags and is only read after
     * RowPartial. A source that cannot answer now emits regionChanged() for
     * the missing part once it can.
     */
    virtual RowStatus readRow(int y, const int *columns, int count, void *samples,
                              uchar *ready) const = 0;

    /// The samples of picture pixel (x, y) as doubles, one per channel; empty
    /// outside the picture and where the source has not got the pixel yet.
    /// Integers and floats convert exactly; NaN and infinities stay as they are.
    QVector<double> valuesAt(int x, int y) const;

    /**
     * Called by a KLNImage on its own thread before a frame reads its first
     * row, and matched by endFrame() after its last: every readRow() of that
     * frame comes between the two calls, whichever route draws the frame and
     * however its rows are read.
     *
     * region is the part of the picture that the frame shows, in picture
     * coordinates and within the picture (never empty: a frame that shows
     * nothing of the picture reads no rows and makes neither call). scale is
     * how many picture pixels one pixel of the frame spans along each axis,
     * the zoom ratio's zoomOut / zoomIn: above 1 zoomed out, where a frame
     * reads about one picture row and column in scale, below 1 zoomed in.
     *
     * A source that fetches its samples starts fetching region here, at the
     * detail scale needs; one that reads a file asks for the rows ahead.
     * readRow() calls outside a frame (valuesAt(), a host's own) come
     * without these calls. The default implementation does nothing.
     */
    virtual void beginFrame(const QRect &region, double scale);
    /// Called after the last readRow() of the frame that beginFrame() began,
    /// on the same thread; the default implementation does nothing.
    virtual void endFrame();

    /**
     * Whether readRow() may be called from several threads at once, each
     * for other rows of one frame. A KLNImage builds frames of many pixels
     * in bands of rows on threads of its own; it reads a source from those
     * threads only where this returns true, and otherwise reads every row on
     * its own thread. beginFrame() and endFrame() stay on the widget's
     * thread, before the first and after the last row of the frame is read
     * on any thread. The default implementation returns false; a subclass
     * whose readRow() only reads memory that does not change during the
     * frame returns true.
     *
     * KLNImageAutoLevels and KLNImageRegionStatisticsJob read such a source
     * on the library's pool of background threads as well, outside frames,
     * while the source's own thread goes on: a subclass that returns true
     * keeps what readRow() reads valid until their finished() or cancel().
     * KLNImageBufferSource does it by itself: setData(), setByteOrder() and
     * its destructor wait for the rows being read off its thread. A
     * KLNImageStackSource and its pinned sources hand their reads on to
     * slices they may switch at any time: the tools read those on their own
     * thread.
     */
    virtual bool supportsConcurrentReads() const;

    /// The physical size of a pixel (and of a slice's step, a frame's
    /// interval) as the picture's metadata gives it; not valid by default,
    /// and then lengths are in pixels.
    /// @since 2.0
    KLNImagePixelSize pixelSize() const;
    /// Sets pixelSize(); emits pixelSizeChanged() when it changes.
    /// @since 2.0
    void setPixelSize(const KLNImagePixelSize &size);

Q_SIGNALS:
    /// The samples inside region (picture coordinates) changed, or became
    /// ready; a widget showing the source repaints.
    void regionChanged(const QRect &region);
    /// The picture's size changed (to size); a widget showing the source
    /// places its frame anew.
    void sizeChanged(const QSize &size);
    /// pixelSize() changed (to size).
    /// @since 2.0
    void pixelSizeChanged(const KLNImagePixelSize &size);

protected:
    /// Sets the size, sample type and channel count (1 to maxChannels;
    /// anything else is taken as 1) that the getters report; emits sizeChanged() when
    /// the size changes. For subclasses.
    void setFormat(const QSize &size, SampleType type, int channels);

private:
    friend class KLNImageSourcePrivate;
    std::unique_ptr<KLNImageSourcePrivate> const d;

    Q_DISABLE_COPY(KLNImageSource)
};

/**
 * @brief A KLNImageSource over data in memory or in a mapped file, without
 * a copy.
 *
 * The buffer holds height rows of width pixels, each pixel channels samples
 * of one type, rows bytesPerLine bytes apart (any stride at least one row's
 * bytes, negative for rows stored bottom up; the first row at data). Samples
 * need no alignment. The source reads the buffer only while a frame is
 * drawn or a value is asked for, or while auto levels or region statistics
 * read it on the library's pool of background threads; the host keeps the
 * memory alive and unchanged in between, or calls setData() (or emits
 * regionChanged()) when it changes it. setData() and the destructor return
 * once no thread of the pool reads the old buffer any more; a host that
 * writes into the buffer it shows does so after those tools' finished() or
 * cancel(). Far zoomed out, a widget keeps what a frame read (the samples at
 * the frame's positions, or the values of its Maximum and Mean blocks) for
 * the next frames of the same view, and drops it at setData(),
 * regionChanged() and sizeChanged(): a host that changes the memory and only
 * repaints may see the samples from before the change in those frames.
 *
 * A layout that does not fit (a bytesPerLine smaller than a row, a channel
 * count outside 1 to maxChannels, a size without pixels, a buffer larger than
 * the address space) is refused: the source is then empty, isValid() is
 * false and errorString() says why. Nothing is read from a refused buffer.
 *
 * mapFile() maps a NumPy .npy file or a raw file into memory with QFile::map:
 * the pages are read when a frame shows them, so a picture of many
 * gigabytes shows at once and costs only the memory of what was shown. A
 * mapped file cut short on disk while it is shown is read only up to its
 * new end: readRow() checks the file's size at each call, and the pixels
 * past the end are not ready (the frame shows the placeholder colour there).
 *
 * @since 2.0
 */
class KLNIMAGE_EXPORT KLNImageBufferSource : public KLNImageSource
{
    Q_OBJECT

public:
    /// The layout of a raw file for mapFile().
    struct RawLayout
    {
        /// Pixels per row.
        int width = 0;
        /// Rows.
        int height = 0;
        /// The type of each sample.
        SampleType sampleType = UInt8;
        /// Samples per pixel, interleaved: 1 to maxChannels.
        int channels = 1;
        /// Bytes before the first row.
        qint64 offset = 0;
        /// Bytes from one row to the next; 0 for rows without padding.
        qsizetype bytesPerLine = 0;
        /// The byte order of the samples in the file; the machine's by default.
        QSysInfo::Endian byteOrder = QSysInfo::ByteOrder;
    };

    /// An empty source (0 x 0, not valid) for a host that sets its data later.
    explicit KLNImageBufferSource(QObject *parent = nullptr);
    /// A source over data; see setData() for the layout and what is refused.
    KLNImageBufferSource(const void *data, int width, int height, qsizetype bytesPerLine,
                         KLNImageSource::SampleType type, int channels,
                         QObject *parent = nullptr);
    ~KLNImageBufferSource() override;

    /**
     * Shows data with the given layout from now on, nothing copied; emits
     * regionChanged() for the whole picture, and sizeChanged() when the size
     * differs. Returns false and leaves the source empty where the layout is
     * refused (errorString() says why). The byte order stays as it was.
     *
     * On a mapped source, a buffer that lies in the mapped file (the same
     * data, or another frame of a raw file) keeps the file mapped; one that
     * lies only partly in it is refused; any other lets the file go.
     */
    bool setData(const void *data, int width, int height, qsizetype bytesPerLine,
                 KLNImageSource::SampleType type, int channels);
    /// The same with the layout as it is: the call a streaming host makes
    /// for each new frame (one call, one repaint). Refused on an empty source.
    bool setData(const void *data);

    /// Whether the source holds a buffer with an accepted layout.
    bool isValid() const;
    /// Why the last layout or file was refused; empty while valid.
    QString errorString() const;
    /// The first row's first sample; null while empty.
    const void *data() const;
    /// Bytes from one row to the next.
    qsizetype bytesPerLine() const;
    /// The byte order of the samples in the buffer; the machine's by default.
    QSysInfo::Endian byteOrder() const;
    /// Sets byteOrder(); samples in the other order are swapped as they are
    /// read. Emits regionChanged() for the whole picture when it changes.
    void setByteOrder(QSysInfo::Endian order);
    /// Whether the buffer is a file that mapFile() mapped.
    bool isMapped() const;

    /**
     * Maps the NumPy .npy file at path (format versions 1 to 3): a C-ordered
     * array of shape (height, width) or (height, width, channels) with 1 to
     * maxChannels channels, of dtype uint8, int8, uint16, int16, uint32, int32,
     * float32 or float64 in either byte order. Returns null and sets *error
     * (where error is not null) for a file that cannot be opened or mapped,
     * is no .npy file, has another dtype or shape, is in Fortran order, or is
     * shorter than its header says, and for anything but a regular file (a
     * pipe, a device, a folder), which is refused without being opened for
     * reading. The file stays mapped as long as the source lives.
     */
    static std::unique_ptr<KLNImageBufferSource> mapFile(const QString &path,
                                                         QString *error = nullptr);
    /// Maps the raw file at path with the given layout, with the same
    /// checks as the constructor's, a check of the file's length, and the
    /// same refusal of anything but a regular file.
    static std::unique_ptr<KLNImageBufferSource> mapFile(const QString &path,
                                                         const RawLayout &layout,
                                                         QString *error = nullptr);

    RowStatus readRow(int y, const int *columns, int count, void *samples,
                      uchar *ready) const override;
    /// For a mapped file, asks the kernel to read the rows of region that a
    /// frame at scale reads (every row of it at scales below 2, one row in
    /// scale above), so that they come in at once instead of one page per
    /// sample. Does nothing for data in memory.
    void beginFrame(const QRect &region, double scale) override;
    /// True: readRow() reads the buffer (or the mapped file) and nothing else.
    bool supportsConcurrentReads() const override;

private:
    friend class KLNImageBufferSourcePrivate;
    std::unique_ptr<KLNImageBufferSourcePrivate> const d;

    Q_DISABLE_COPY(KLNImageBufferSource)
};

#endif // KLNIMAGESOURCE_H
