// SPDX-License-Identifier: BSD-3-Clause
#include "picturepane.h"

#include "contrastcontrols.h"
#include "laterfree.h"
#include "levelsdialog.h"
#include "samplevalue.h"
#include "viewnavigator.h"
#include "vipspicture.h"
#include "vipstilesource.h"

#include <klnimage.h>

#include <QFileInfo>
#include <QMainWindow>
#include <QMetaProperty>
#include <QMouseEvent>

namespace {

// A mouse event's position in widget pixels, in a form Qt 5 and Qt 6 share.
QPointF eventPosition(const QMouseEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->position();
#else
    return event->localPos();
#endif
}

// A second view is made like the first: the properties the form sets
// (grid, its colours and gaps, centring) are read from it.
void copyViewSettings(const KLNImage &from, KLNImage &to)
{
    const QMetaObject &meta = KLNImage::staticMetaObject;
    for (int i = KLImage::staticMetaObject.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        if (property.isWritable())
            property.write(&to, property.read(&from));
    }
}

QString depthText(const QImage &picture)
{
    const bool grey = DisplayPicture::isGrey(picture);
    const int bits = DisplayPicture::isDeep(picture) ? 16 : 8;
    if (grey)
        return PicturePane::tr("grey, %1-bit").arg(bits);
    return picture.hasAlphaChannel() ? PicturePane::tr("colour with alpha, %1-bit").arg(bits)
                                     : PicturePane::tr("colour, %1-bit").arg(bits);
}

} // namespace

PicturePane::PicturePane(KLNImage *view, QMainWindow *window, double maxMegapixels,
                         QObject *parent)
    : PicturePane(view, false, window, maxMegapixels, parent)
{
}

PicturePane::PicturePane(KLNImage *view, bool ownsView, QMainWindow *window,
                         double maxMegapixels, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_ownsView(ownsView)
    , m_session(std::make_unique<PictureSession>(maxMegapixels))
    , m_contrast(new ContrastControls(window, view, m_session.get(), maxMegapixels))
{
    view->installEventFilter(this);
    connect(view, &KLNImage::mouseMoved, this, &PicturePane::pointerMoved);
    connect(view, &KLNImage::leaved, this, [this] {
        m_hasPointer = false;
        emit readoutChanged();
    });
}

std::unique_ptr<PicturePane> PicturePane::besides(PicturePane &first, QMainWindow *window)
{
    auto *view = new KLNImage;
    view->setObjectName(QStringLiteral("secondView"));
    copyViewSettings(*first.view(), *view);
    std::unique_ptr<PicturePane> pane(new PicturePane(view, true, window,
                                                      first.session().maxMegapixels(), nullptr));
    PictureSession &second = pane->session();
    // The compared picture follows the first's levels, those by hand too.
    second.setHandSetLevelsPerPicture(false);
    second.setLevelsChoice(first.session().levelsChoice());
    second.setBackground(first.session().background());
    pane->contrast()->follow(*first.contrast());
    return pane;
}

PicturePane::~PicturePane()
{
    // The controls hand the view a source of their own: they go first, and
    // the session's source goes before the session itself.
    delete m_contrast;
    if (!m_view)
        return;
    m_view->setSource(nullptr);
    m_view->removeEventFilter(this);
    if (m_ownsView) {
        m_view->disconnect(this);
        m_view->hide();
        m_view->deleteLater();
    }
}

void PicturePane::showSession()
{
    const QImage shown = m_session->isShownFromSamples() ? QImage() : m_session->shown();
    // Where the widget held the last reference to a large picture, its
    // memory is freed off the GUI thread.
    QImage old = m_view->image ? *m_view->image : QImage();
    m_view->setImage(shown);
    LaterFree::freeElsewhere(old, old.sizeInBytes());
    m_contrast->showPicture();
    // The readout of a picture read tile by tile waits for the tile under
    // the pointer, which comes on the source's worker.
    if (const auto *tiles = qobject_cast<const VipsTileSource *>(m_session->source()))
        connect(tiles, &KLNImageSource::regionChanged, this, &PicturePane::readoutChanged,
                Qt::UniqueConnection);
}

void PicturePane::applyView(const ViewNavigator &navigator)
{
    const ZoomRatio ratio = navigator.ratio();
    m_view->setZoomIn(ratio.in);
    m_view->setZoomOut(ratio.out);
    m_view->originX = navigator.origin().x();
    m_view->originY = navigator.origin().y();
    // The widget's centring setter only stores: the repaint follows.
    m_view->setCenterCoordinate(navigator.isCentred());
    m_view->update();
    m_contrast->viewChanged();
}

void PicturePane::setOverlay(const QImage &overlay)
{
    m_view->setOverlayImage(overlay);
    m_view->overlayEnabled = true;
    m_view->overlayRect.setSize(overlay.size());
}

bool PicturePane::loadOverlay(const QString &path, QString *error)
{
    PictureLoader loader(m_session->maxMegapixels());
    const QImage overlay = loader.load(path);
    if (overlay.isNull()) {
        *error = loader.errorString();
        return false;
    }
    setOverlay(overlay);
    return true;
}

void PicturePane::setOverlayShown(bool shown)
{
    m_view->overlayVisible = shown;
    m_view->update();
    emit overlayShownChanged(shown);
}

void PicturePane::setOverlayAnchor(QPoint anchor)
{
    m_view->overlayRect.moveTopLeft(anchor);
    m_view->update();
}

void PicturePane::setOverlayCentred(bool centred)
{
    m_view->setCenterBase(centred);
    m_view->update();
}

bool PicturePane::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::MouseMove) {
        m_pointer = eventPosition(static_cast<QMouseEvent *>(event));
        m_hasPointer = true;
    }
    return QObject::eventFilter(watched, event);
}

void PicturePane::restPointerOn(QPoint pixel)
{
    m_pointer = m_view->mapFromImage(QPointF(pixel) + QPointF(0.5, 0.5));
    m_hasPointer = true;
    emit readoutChanged();
}

QString PicturePane::valueUnderPointer(QPoint *pixel) const
{
    // Worked out for the view's state as it is now, which the next frame
    // shows, rather than taken from the last pointer event.
    *pixel = ViewNavigator::pixelAt(m_view->mapToImage(m_pointer));
    if (!m_view->shownImageRect().contains(*pixel)
        || !QRect(QPoint(0, 0), m_session->pictureSize()).contains(*pixel))
        return QString();
    return pixelText(*pixel);
}

QString PicturePane::pixelText(QPoint pixel) const
{
    // Samples the picture cannot hold (signed, 32-bit, float) are read from
    // the file's own values, not from the picture that shows them mapped.
    // A picture read tile by tile: from the tile cached, or else read.
    const PictureInfo info = m_session->info();
    // Never decoded on the GUI thread: the tile comes from the source's
    // worker, and one that failed is not read again.
    if (const std::shared_ptr<VipsPicture> tiles = info.tiles) {
        const auto *source = qobject_cast<const VipsTileSource *>(m_session->source());
        if (!source)
            return SampleValue::pixelText(tiles->sampleAt(pixel), tiles->info().sampleType);
        bool failed = false;
        const QVector<double> values = source->heldValuesAt(pixel, &failed);
        if (failed)
            return tr("unreadable");
        if (values.isEmpty())
            return tr("reading…");
        return SampleValue::pixelText(values, tiles->info().sampleType);
    }
    const std::shared_ptr<const SamplePlane> samples = info.samples;
    if (samples && pixel.x() < samples->width && pixel.y() < samples->height) {
        QVector<double> values;
        for (int c = 0; c < samples->channels; ++c)
            values << samples->value(pixel.x(), pixel.y(), c);
        return SampleValue::pixelText(values, samples->type);
    }
    return DisplayPicture::pixelText(m_session->picture(), pixel);
}

QString PicturePane::infoText(const PicturePane *compared) const
{
    QStringList lines;
    const PictureSession &session = *m_session;
    const QSize size = session.pictureSize();
    const PictureInfo info = session.info();
    const QString file = session.currentFile();
    lines << tr("File: %1").arg(file.isEmpty() ? tr("built-in test card")
                                               : QFileInfo(file).fileName());
    if (!info.format.isEmpty())
        lines << tr("Format: %1").arg(info.format);
    lines << tr("Size: %1 × %2 px").arg(size.width()).arg(size.height());
    if (info.tiles) {
        lines << tr("Samples: %1, %2 channel(s), shown as they are, read tile by tile "
                    "(%3 pyramid level(s))")
                     .arg(SampleValue::typeName(info.tiles->info().sampleType))
                     .arg(info.tiles->info().channels)
                     .arg(info.tiles->info().levels.size());
    } else if (session.isShownFromSamples()) {
        lines << tr("Samples: %1, %2 channel(s), shown as they are")
                     .arg(SampleValue::typeName(info.samples->type))
                     .arg(info.samples->channels);
    } else if (info.samples) {
        lines << tr("Samples: %1, %2 channel(s), shown mapped from %3..%4 onto 0..65535 "
                    "(the levels apply to the mapped values)")
                     .arg(SampleValue::typeName(info.samples->type))
                     .arg(info.samples->channels)
                     .arg(SampleValue::text(info.mappedLow, info.samples->type),
                          SampleValue::text(info.mappedHigh, info.samples->type));
    } else {
        lines << tr("Depth: %1").arg(depthText(session.picture()));
    }
    if (!info.reader.isEmpty())
        lines << tr("Read by: %1").arg(info.reader);
    if (compared) {
        const QString other = compared->session().currentFile();
        lines << tr("Compared with: %1 (right)").arg(QFileInfo(other).fileName());
    }
    lines << (info.animated ? tr("Frames: %1 (frame %2 shown)")
                            : tr("Pages: %1 (page %2 shown)"))
                 .arg(info.pageCount)
                 .arg(info.page + 1);
    lines << tr("Colour space: %1")
                 .arg(info.colorSpace.isEmpty() ? tr("not given") : info.colorSpace);
    lines << tr("Values are read as the file holds them; grey pictures keep their one "
                "value and no colour is converted to grey.");
    return lines.join(QLatin1Char('\n'));
}

DisplayPicture::LevelsChoice
PicturePane::channelLevelsChoice(int channel, const DisplayPicture::Levels &levels) const
{
    DisplayPicture::LevelsChoice choice = m_session->levelsChoice();
    if (choice.mode != LevelsMode::Manual) {
        // The other channels keep what they show now.
        choice.manual = m_session->levels();
        choice.channels.clear();
        choice.mode = LevelsMode::Manual;
    }
    if (choice.channels.size() <= channel)
        choice.channels.resize(channel + 1);
    choice.channels[channel] = levels;
    return choice;
}

bool PicturePane::askLevels(QWidget *parent, DisplayPicture::LevelsChoice *choice) const
{
    const auto manual = [](const DisplayPicture::Levels &levels) {
        return DisplayPicture::LevelsChoice(levels.isValid() ? LevelsMode::Manual : LevelsMode::None,
                                            levels);
    };
    if (!m_session->isShownFromSamples()) {
        LevelsDialog dialog(m_session->picture(), m_session->levels(), parent);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        *choice = manual(dialog.levels());
        return true;
    }
    // In the samples' own values, for the channel shown alone if any.
    const int channel = m_contrast->levelledChannel();
    LevelsDialog dialog(m_session->sampleType(), m_session->autoLevels(channel),
                        channel >= 0 ? m_session->channelLevels(channel, true)
                                     : m_session->levels(),
                        parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *choice = channel >= 0 ? channelLevelsChoice(channel, dialog.levels())
                           : manual(dialog.levels());
    return true;
}
