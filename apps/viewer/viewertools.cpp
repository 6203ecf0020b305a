// SPDX-License-Identifier: BSD-3-Clause
#include "viewertools.h"

#include "contrastcontrols.h"
#include "mainwindow.h"
#include "viewerstatusbar.h"
#include "measuretools.h"
#include "vipspicture.h"

#include <klnimage.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDockWidget>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPaintEvent>
#include <QStatusBar>

#include <cmath>

namespace {

// Levels re-render the whole picture in the window where it is shown as a
// QImage; live while dragging only where that is quick. A picture shown
// from its samples maps only what the frame shows: always live.
constexpr double liveLevelsPixels = 4e6;

} // namespace

ViewerTools::ViewerTools(MainWindow *window)
    : QObject(window)
    , m_window(window)
    , m_tools(new MeasureTools(window, window->view()))
    , m_menu(window->menuBar()->addMenu(tr("&Analyse")))
{
    const struct
    {
        QDockWidget *dock;
        const char *key;
    } docks[] = {{m_tools->histogramDock(), "H"},
                 {m_tools->profileDock(), "P"},
                 {m_tools->statisticsDock(), "S"},
                 {m_tools->overviewDock(), "N"},
                 {m_tools->pagesDock(), "T"}};
    for (const auto &entry : docks) {
        QAction *toggle = entry.dock->toggleViewAction();
        toggle->setShortcut(QKeySequence(QString::fromLatin1(entry.key)));
        m_menu->addAction(toggle);
        window->addAction(toggle);
    }
    m_menu->addSeparator();
    QAction *copy = m_menu->addAction(tr("&Copy Value Under Pointer"));
    copy->setShortcut(QKeySequence::Copy);
    connect(copy, &QAction::triggered, this, [this] {
        // The pixel the readout shows, as the view is now: a page turned or
        // a zoom under a resting pointer moves it without a mouse move.
        // Over the compared picture its own value is copied; the tools
        // follow the first view only.
        QPoint pixel;
        QString value;
        QString text;
        if (m_window->secondValueUnderPointer(&pixel, &value)) {
            if (!value.isEmpty()) {
                text = MeasureTools::copiedText(pixel, value);
                QApplication::clipboard()->setText(text);
            }
        } else if (m_window->readoutPixel(&pixel)) {
            // The tools take a new picture at the next frame: read the one
            // the readout reads.
            followWindow();
            text = m_tools->copyValueAt(pixel);
        }
        // Said beside the readout, which stays in view.
        if (!text.isEmpty())
            m_window->viewerStatusBar()->showNote(tr("Copied “%1”").arg(text), 3000);
    });
    QAction *exportProfile = m_menu->addAction(tr("&Export Profile as CSV..."));
    exportProfile->setShortcut(QKeySequence(tr("Ctrl+E")));
    connect(exportProfile, &QAction::triggered, this, [this] {
        if (m_tools->profilePlot() && m_tools->profileCsv().count(QLatin1Char('\n')) <= 1) {
            m_window->statusBar()->showMessage(
                tr("No profile yet: drag with the right mouse button on the picture"), 5000);
            return;
        }
        const QString path = QFileDialog::getSaveFileName(m_window, tr("Export Profile"),
                                                          QString(), tr("CSV (*.csv)"));
        QString error;
        if (!path.isEmpty() && !m_tools->saveProfile(path, &error))
            QMessageBox::warning(m_window, tr("Export Profile"), error);
    });
    QAction *pixelSize = m_menu->addAction(tr("Pixel &Size..."));
    pixelSize->setShortcut(QKeySequence(tr("Ctrl+M")));
    connect(pixelSize, &QAction::triggered, this, [this] {
        bool ok = false;
        const double microns = QInputDialog::getDouble(
            m_window, tr("Pixel Size"),
            tr("Size of one pixel in micrometres (0: the file's own, if it gives one):"),
            m_tools->pixelWidthMicrons(), 0.0, 1e9, 6, &ok);
        if (ok)
            m_tools->setPixelSize(microns);
    });
    for (QAction *action : {copy, exportProfile, pixelSize})
        window->addAction(action);

    connect(m_tools, &MeasureTools::levelsRequested, this, &ViewerTools::applyLevels);
    connect(m_tools, &MeasureTools::centreRequested, this, [this](QPoint centre) {
        const QRect shown = m_window->view()->shownImageRect();
        m_window->setOrigin(centre - QPoint(shown.width() / 2, shown.height() / 2));
    });
    connect(m_tools, &MeasureTools::pageRequested, this, [this](int page) {
        if (page != m_window->pictureInfo().page)
            m_window->showPage(page);
    });
    connect(m_tools, &MeasureTools::measured, this,
            [this](const QString &text) { m_window->statusBar()->showMessage(text, 10000); });
    connect(window, &MainWindow::loadFinished, this, &ViewerTools::followWindow);
    connect(window->contrast(), &ContrastControls::channelChanged, this,
            &ViewerTools::followWindow);
    // Pictures the window shows without a load (the test card, a picture
    // handed over), and levels changed by key, show at the next frame.
    connect(window->view(), &KLNImage::painted, this, [this] {
        QMetaObject::invokeMethod(this, &ViewerTools::followWindow, Qt::QueuedConnection);
    });
    followWindow();
}

ViewerTools::~ViewerTools() = default;

void ViewerTools::followWindow()
{
    const QImage picture = m_window->picture();
    // A picture read tile by tile has no QImage; the tools' values keep it
    // alive, so that another one cannot take its address.
    const std::shared_ptr<VipsPicture> tiles = m_window->pictureInfo().tiles;
    const qint64 key = tiles ? qint64(quintptr(tiles.get())) : picture.cacheKey();
    if (key != m_pictureKey) {
        m_pictureKey = key;
        const std::shared_ptr<const SamplePlane> samples = m_window->pictureInfo().samples;
        PictureValues values = tiles ? PictureValues::of(tiles)
            : samples                ? PictureValues::of(samples)
                                     : PictureValues::of(picture);
        // The file's resolution, from its header, where libvips reads it.
        const QString file = m_window->currentFile();
        if (!tiles && !file.isEmpty() && VipsPicture::handles(file)) {
            VipsPicture header;
            if (header.open(file, m_window->pictureInfo().page)) {
                values.pixelWidthMicrons = header.info().pixelWidthMicrons;
                values.pixelHeightMicrons = header.info().pixelHeightMicrons;
            }
        }
        m_tools->setPicture(values);
    }
    m_tools->setPages(m_window->pictureInfo().pageCount, m_window->pictureInfo().page);
    // The histogram counts the channel shown alone, and its markers stand
    // at that channel's levels.
    const int channel = m_window->contrast()->levelledChannel();
    m_tools->setHistogramChannel(channel);
    // The window's levels are in the picture's values; where it shows
    // samples mapped onto 0..65535, the markers stand at the samples' values.
    const DisplayPicture::Levels levels =
        channel >= 0 ? m_window->session().channelLevels(channel, true) : m_window->levels();
    if (levels.isValid()) {
        m_tools->setLevels(toSamples(levels.low), toSamples(levels.high));
    } else if (m_window->session().isShownFromSamples()) {
        // No levels: the widget shows the sample type's range.
        const SampleType type = m_tools->picture().type;
        m_tools->setLevels(SampleValue::lowest(type), KLNImageSource::fullScale(type));
    } else {
        m_tools->setLevels(toSamples(0.0),
                           toSamples(picture.isNull() ? 255 : DisplayPicture::maxValue(picture)));
    }
}

double ViewerTools::toSamples(double pictureValue) const
{
    const PictureInfo info = m_window->pictureInfo();
    if (!info.samples || m_window->session().isShownFromSamples())
        return pictureValue;
    return info.mappedLow + pictureValue / 65535.0 * (info.mappedHigh - info.mappedLow);
}

double ViewerTools::fromSamples(double sampleValue) const
{
    const PictureInfo info = m_window->pictureInfo();
    if (!info.samples || m_window->session().isShownFromSamples()
        || info.mappedHigh <= info.mappedLow)
        return sampleValue;
    return qBound(0.0, (sampleValue - info.mappedLow) / (info.mappedHigh - info.mappedLow) * 65535.0,
                  65535.0);
}

void ViewerTools::applyLevels(double low, double high, bool final)
{
    if (m_window->session().isShownFromSamples()) {
        const DisplayPicture::Levels levels{low, high};
        const int channel = m_window->contrast()->levelledChannel();
        if (!levels.isValid())
            return;
        if (channel >= 0) {
            if (!(levels == m_window->session().channelLevels(channel, true)))
                m_window->setChannelLevels(channel, levels);
        } else if (!(levels == m_window->levels())) {
            m_window->setManualLevels(levels);
        }
        return;
    }
    const QImage picture = m_window->picture();
    if (picture.isNull())
        return;
    if (!final && double(picture.width()) * picture.height() > liveLevelsPixels)
        return;
    // The window's levels are whole values of the picture's depth.
    const DisplayPicture::Levels levels{std::round(fromSamples(low)),
                                        std::round(fromSamples(high))};
    if (levels.isValid() && !(levels == m_window->levels()))
        m_window->setManualLevels(levels);
}
