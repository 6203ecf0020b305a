// SPDX-License-Identifier: BSD-3-Clause
#include "contrastcontrols.h"

#include "picturesession.h"
#include "viewernames.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>

#include <cmath>

namespace {

// What no levels show: the sample type's range, as the widget takes it.
DisplayPicture::Levels orWhole(const DisplayPicture::Levels &levels, SampleType type)
{
    return levels.isValid() ? levels
                            : DisplayPicture::Levels{SampleValue::lowest(type),
                                                     KLNImageSource::fullScale(type)};
}

} // namespace

const QVector<double> &ContrastControls::gammaSteps()
{
    // Must stay in ascending order, as stepGamma() searches it with lower_bound.
    static const QVector<double> steps{0.5, 0.7, 1.0, 1.4, 2.0};
    return steps;
}

// The budget is kept in pixels, so 50 megapixels become 50,000,000 for viewChanged() to compare
// with. checkActions() returns at once here, as no menu has been made yet.
ContrastControls::ContrastControls(QMainWindow *window, KLNImage *view, PictureSession *session,
                                   double maxMegapixels)
    : QObject(window)
    , m_window(window)
    , m_view(view)
    , m_session(session)
    , m_maxPixels(maxMegapixels * 1e6)
{
    checkActions();
}

// Only a view that reads from m_display is cleared, because that member dies with this object; a
// source belonging to the session stays set.
ContrastControls::~ContrastControls()
{
    // The widget outlives nothing it was handed from here.
    if (m_view && m_view->source() == &m_display)
        m_view->setSource(nullptr);
}

// Builds the entries, each holding its value as the action's data, which checkActions() later
// compares with the current setting to place the ticks.
void ContrastControls::addMenus(QMenu *menu)
{
    // The action is added to the window as well, so that its key works there and not only through
    // the menu.
    const auto addKey = [this](QAction *action, const QKeySequence &key) {
        action->setShortcut(key);
        m_window->addAction(action);
    };

    // The tooltips say why an entry is disabled.
    menu->setToolTipsVisible(true);
    QMenu *maps = menu->addMenu(tr("Colour &Map"));
    m_mapMenu = maps;
    m_mapGroup = new QActionGroup(this);
    for (const ViewerNames::ColorMapName &entry : ViewerNames::colorMaps()) {
        QAction *action = maps->addAction(ViewerNames::tr(entry.menuName));
        action->setCheckable(true);
        action->setData(int(entry.value));
        m_mapGroup->addAction(action);
        const KLNImage::ColorMap map = entry.value;
        connect(action, &QAction::triggered, this, [this, map] { setColorMap(map); });
    }
    maps->addSeparator();
    QAction *nextMap = maps->addAction(tr("Next Colour Map"));
    addKey(nextMap, QKeySequence(Qt::Key_M));
    connect(nextMap, &QAction::triggered, this, [this] {
        // Relies on the map values counting up from 0 without gaps, one for each table entry;
        // after the last it wraps to 0.
        setColorMap(KLNImage::ColorMap((int(m_colorMap) + 1) % int(ViewerNames::colorMaps().size())));
    });

    QMenu *gammas = menu->addMenu(tr("&Gamma"));
    m_gammaMenu = gammas;
    m_gammaGroup = new QActionGroup(this);
    for (double step : gammaSteps()) {
        QAction *action = gammas->addAction(QString::number(step));
        action->setCheckable(true);
        action->setData(step);
        m_gammaGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, step] { setGamma(step); });
    }
    gammas->addSeparator();
    const auto stepGamma = [this](int steps) {
        const QVector<double> &all = gammaSteps();
        // Finds the first step not below the current gamma. From 1.0, index 2, one step up gives
        // index 3, which is 1.4. A gamma of 3.0 gives index 5, past the end, and the bound brings
        // it back to 4, which is 2.0.
        int at = int(std::lower_bound(all.cbegin(), all.cend(), m_gamma) - all.cbegin());
        at = qBound(0, at + steps, int(all.size()) - 1);
        setGamma(all.at(at));
    };
    QAction *gammaUp = gammas->addAction(tr("Raise Gamma (Darker Mid-Tones)"));
    addKey(gammaUp, QKeySequence(Qt::Key_Y));
    connect(gammaUp, &QAction::triggered, this, [stepGamma] { stepGamma(1); });
    QAction *gammaDown = gammas->addAction(tr("Lower Gamma (Brighter Mid-Tones)"));
    addKey(gammaDown, QKeySequence(Qt::SHIFT | Qt::Key_Y));
    connect(gammaDown, &QAction::triggered, this, [stepGamma] { stepGamma(-1); });

    m_logAction = menu->addAction(tr("Lo&garithmic Stretch"));
    m_logAction->setCheckable(true);
    addKey(m_logAction, QKeySequence(Qt::SHIFT | Qt::Key_L));
    // triggered() passes the new checked state, which becomes the logStretch argument.
    connect(m_logAction, &QAction::triggered, this, &ContrastControls::setLogStretch);

    m_channelMenu = menu->addMenu(tr("C&hannel"));
    m_channelGroup = new QActionGroup(this);
    // Owned by this object rather than by the menu, so that it survives the clearing in
    // updateChannelMenu().
    m_nextChannelAction = new QAction(tr("Next Channel"), this);
    addKey(m_nextChannelAction, QKeySequence(Qt::Key_K));
    connect(m_nextChannelAction, &QAction::triggered, this, [this] {
        const QList<QAction *> choices = m_channelGroup->actions();
        if (choices.size() < 2) {
            emit noted(tr("The picture has one channel to show"));
            return;
        }
        // A channel the menu does not offer counts as the first entry. With three channels the
        // choices are all, 1, 2 and 3; from the last, (3 + 1) % 4 leads back to all.
        int at = 0;
        for (int i = 0; i < choices.size(); ++i) {
            if (choices.at(i)->data().toInt() == m_channel)
                at = i;
        }
        setChannel(choices.at((at + 1) % choices.size())->data().toInt());
        // Must follow setChannel(), since channelName() reads the entry that is ticked by then.
        emit noted(tr("Showing %1").arg(channelName()));
    });

    QMenu *reduce = menu->addMenu(tr("&Zoomed-Out Pixels"));
    m_samplingGroup = new QActionGroup(this);
    for (const ViewerNames::SamplingName &entry : ViewerNames::zoomOutSamplings()) {
        QAction *action = reduce->addAction(ViewerNames::tr(entry.menuName));
        action->setCheckable(true);
        action->setData(int(entry.value));
        m_samplingGroup->addAction(action);
        const KLNImage::ZoomOutSampling sampling = entry.value;
        connect(action, &QAction::triggered, this,
                [this, sampling] { setZoomOutSampling(sampling); });
    }
    reduce->addSeparator();
    QAction *nextSampling = reduce->addAction(tr("Next Zoomed-Out Sampling"));
    addKey(nextSampling, QKeySequence(Qt::Key_Z));
    connect(nextSampling, &QAction::triggered, this, [this] {
        setZoomOutSampling(KLNImage::ZoomOutSampling((int(m_sampling) + 1) % 3));
    });
    // Has to come after the log action and the groups are made: checkActions(), called from here,
    // uses them all as soon as m_mapGroup exists.
    updateChannelMenu();
    checkActions();
}

// Channels can be picked only if the displayed source has as many as the session's picture. Four
// displayed channels for a picture of three give 1, so that no single channel is offered; no
// channels at all give 0.
int ContrastControls::pickableChannels() const
{
    const int shown = m_display.pictureChannels();
    return m_session->pictureChannels() == shown ? shown : std::min(shown, 1);
}

void ContrastControls::updateChannelMenu()
{
    if (!m_channelMenu)
        return;
    const int channels = pickableChannels();
    // Rebuilding deletes the entries, so they are left alone while the count is unchanged; one of
    // them may be the sender of the triggered() that led here through setChannel(). The check for
    // an empty menu lets the first fill through.
    if (channels == m_menuChannels && !m_channelMenu->isEmpty())
        return;
    m_menuChannels = channels;
    // clear() deletes the entries the menu created and merely takes out m_nextChannelAction, which
    // is added again below.
    m_channelMenu->clear();
    for (QAction *action : m_channelGroup->actions())
        m_channelGroup->removeAction(action);
    const auto addChoice = [this](const QString &text, int channel) {
        QAction *action = m_channelMenu->addAction(text);
        action->setCheckable(true);
        action->setData(channel);
        m_channelGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, channel] { setChannel(channel); });
    };
    addChoice(tr("&All Channels"), DisplaySource::allChannels);
    const bool colour = channels == 3 || channels == 4;
    const QStringList names{tr("&Red"), tr("&Green"), tr("&Blue"), tr("Al&pha")};
    // One channel gets no entry of its own, as it would show the same as all of them. In a picture
    // of three, c = 0 reads "Channel 1 (Red)"; in one of five the entries have numbers only.
    for (int c = 0; c < channels && channels > 1; ++c)
        addChoice(colour ? tr("Channel %1 (%2)").arg(c + 1).arg(names.at(c))
                         : tr("Channel &%1").arg(c + 1),
                  c);
    // Two channels give four choices (all, 1, 2, composite), three give four without a composite,
    // and four give six.
    if (channels == 2 || channels > 3)
        addChoice(tr("&Composite (Channels 1-3 as RGB)"), DisplaySource::composite);
    m_channelMenu->addSeparator();
    m_channelMenu->addAction(m_nextChannelAction);
    m_channelMenu->setEnabled(channels > 1);
    checkActions();
}

// Needs addMenus() to have run, as it reads the channel group. The fallback serves when no entry
// is ticked, such as when the chosen channel is one this picture lacks.
QString ContrastControls::channelName() const
{
    const QList<QAction *> choices = m_channelGroup->actions();
    for (const QAction *action : choices) {
        // text() returns a copy, so removing the mnemonic marks leaves the menu entry as it is.
        if (action->isChecked())
            return action->text().remove(QLatin1Char('&'));
    }
    return tr("All Channels");
}

QColor ContrastControls::nanColor()
{
    // Pure magenta: the grey map ends at black and white, and no colour map
    // passes through it.
    return QColor(255, 0, 255);
}

// Brings the ticks in line with the members. setChecked() does not emit triggered(), so no setter
// is called back from here.
void ContrastControls::checkActions()
{
    // m_mapGroup stands for all the menus, which addMenus() makes together.
    if (!m_mapGroup)
        return;
    for (QAction *action : m_mapGroup->actions())
        action->setChecked(action->data().toInt() == int(m_colorMap));
    // An exact comparison works because the data holds the very step that setGamma() was given; a
    // gamma between the steps ticks nothing.
    for (QAction *action : m_gammaGroup->actions())
        action->setChecked(action->data().toDouble() == m_gamma);
    for (QAction *action : m_samplingGroup->actions())
        action->setChecked(action->data().toInt() == int(m_sampling));
    for (QAction *action : m_channelGroup->actions())
        action->setChecked(action->data().toInt() == m_channel);
    m_logAction->setChecked(m_logStretch);
}

// The single channel whose own levels apply, or -1 when there is none. A chosen channel the
// picture lacks also gives -1, for example index 3 with three channels, while m_channel keeps the
// choice for a later picture.
int ContrastControls::levelledChannel() const
{
    return m_channel >= 0 && m_channel < pickableChannels() ? m_channel : -1;
}

// Rebuilds everything the view shows from the session and the settings: first the base, then the
// menus, then channel, stretch and levels in m_display, and at last the view itself. It can be
// called again at any time, and emits none of this class's signals.
void ContrastControls::showPicture()
{
    if (!m_view)
        return;
    KLNImageSource *base = m_session->source();
    const std::shared_ptr<const SamplePlane> samples = m_session->info().samples;
    // The base is set before updateChannelMenu(), which counts the channels of m_display. The cast
    // of nullptr chooses between the two overloads of setBase().
    if (base)
        m_display.setBase(base);
    else if (m_session->isShownFromSamples())
        m_display.setBase(samples);
    else
        m_display.setBase(static_cast<KLNImageSource *>(nullptr));
    updateChannelMenu();
    // The colour map, gamma and log stretch map samples as the widget reads
    // them from a source; a picture Qt reads is shown as the colours it
    // was prepared in, which they cannot change.
    const bool mapped = m_session->isShownFromSamples();
    const QString why = mapped ? QString()
                               : tr("Only for pictures read as samples (TIFF, FITS, JPEG 2000, "
                                    "...); this picture is read by Qt and shown as prepared.");
    for (QMenu *contrastMenu : {m_mapMenu, m_gammaMenu}) {
        if (!contrastMenu)
            continue;
        contrastMenu->setEnabled(mapped);
        contrastMenu->menuAction()->setToolTip(why);
        // The entries are disabled one by one as well, because their keys are registered with the
        // window and do not depend on the menu.
        for (QAction *action : contrastMenu->actions())
            action->setEnabled(mapped);
    }
    if (m_logAction) {
        m_logAction->setEnabled(mapped);
        m_logAction->setToolTip(mapped ? m_logAction->text().remove(QLatin1Char('&')) : why);
    }
    // Without channels there is nothing to map, but the menus above have been updated by now.
    if (m_display.pictureChannels() == 0) {
        m_view->setSource(nullptr);
        return;
    }
    // A choice this picture cannot show falls back to all channels for the display only; m_channel
    // is not changed.
    m_display.setChannel(levelledChannel() >= 0
                                 || (m_channel == DisplaySource::composite
                                     && pickableChannels() > 1)
                             ? m_channel
                             : DisplaySource::allChannels);
    m_display.setLogStretch(m_logStretch);
    QVector<DisplayPicture::Levels> levels;
    const bool alone = levelledChannel() >= 0;
    for (int c = 0; c < m_display.pictureChannels(); ++c)
        levels << m_session->channelLevels(c, alone);
    m_display.setLevels(levels);
    // If m_display only passes its base through, the view gets the base itself, which is why the
    // destructor checks which source is set.
    KLNImageSource *shown = m_display.isPassThrough() ? base : &m_display;
    m_view->setSource(shown);
    applyLevels(shown);
    m_view->setColorMap(m_colorMap);
    m_view->setGamma(m_gamma);
    m_view->setNanColor(nanColor());
    // Comes last, as the area covered depends on the source just set.
    viewChanged();
}

// Gives the view the low and high ends for each colour shown, with the full range of the source's
// sample type where the session has no valid levels.
void ContrastControls::applyLevels(KLNImageSource *shown)
{
    if (m_logStretch) {
        // The wrapper stretched the levels onto 0..1 already.
        m_view->setLevels(0.0, 1.0);
        return;
    }
    const SampleType type = shown->sampleType();
    const QVector<int> map = m_display.shownChannels();
    const bool alone = levelledChannel() >= 0;
    // At most three places get levels, so a fourth channel gets none. A negative entry in the map
    // borrows channel 0: {0, 1, -1} gives the third place the levels of channel 0.
    for (int j = 0; j < std::min(3, int(map.size())); ++j) {
        const int c = map.at(j) >= 0 ? map.at(j) : 0;
        const DisplayPicture::Levels levels = orWhole(m_session->channelLevels(c, alone), type);
        if (map.size() == 1)
            m_view->setLevels(levels.low, levels.high);
        else
            m_view->setLevels(j, levels.low, levels.high);
    }
}

void ContrastControls::viewChanged()
{
    if (!m_view)
        return;
    const QRect covered = m_view->shownImageRect();
    // Multiplied as doubles, since 60000 x 60000 is 3.6 billion and would overflow an int. With a
    // budget of 100 megapixels, a view covering 20000 x 10000 pixels is held back to nearest
    // pixel.
    const bool heldBack = m_sampling != KLNImage::Nearest && m_view->source()
        && double(covered.width()) * double(covered.height()) > m_maxPixels;
    // m_sampling keeps the user's choice, which returns once the view covers few enough pixels.
    m_view->setZoomOutSampling(heldBack ? KLNImage::Nearest : m_sampling);
    // The message appears only when the state changes, not at each pan or zoom while held back.
    if (heldBack != m_heldBack) {
        m_heldBack = heldBack;
        if (heldBack && m_window)
            m_window->statusBar()->showMessage(
                tr("Zoomed-out pixels by nearest pixel: the view covers more than %1 "
                   "megapixels, the budget that maximum and mean may read")
                    .arg(m_maxPixels / 1e6),
                10000);
    }
}

void ContrastControls::setColorMap(KLNImage::ColorMap map)
{
    m_colorMap = map;
    if (m_view)
        m_view->setColorMap(map);
    checkActions();
    emit settingsChanged();
}

void ContrastControls::setGamma(double gamma)
{
    // Written as a negation so that NaN is refused along with zero and negative values; isfinite()
    // refuses infinity.
    if (!(gamma > 0.0) || !std::isfinite(gamma))
        return;
    m_gamma = gamma;
    if (m_view)
        m_view->setGamma(gamma);
    checkActions();
    emit settingsChanged();
}

void ContrastControls::setLogStretch(bool logStretch)
{
    m_logStretch = logStretch;
    checkActions();
    // The stretch is done in m_display and changes the levels the view needs, so the whole picture
    // is set up again.
    showPicture();
    emit settingsChanged();
}

void ContrastControls::setChannel(int channel)
{
    if (channel == m_channel)
        return;
    m_channel = channel;
    checkActions();
    showPicture();
    // Sent after showPicture(), and with -1 when no single channel is shown.
    emit channelChanged(levelledChannel());
    emit settingsChanged();
}

void ContrastControls::setZoomOutSampling(KLNImage::ZoomOutSampling sampling)
{
    m_sampling = sampling;
    checkActions();
    // Goes through viewChanged() so that the pixel budget can still overrule the new choice.
    viewChanged();
    emit settingsChanged();
}

// Takes over the other controls' settings without emitting settingsChanged() or channelChanged(),
// so that controls following each other do not set off an endless exchange.
void ContrastControls::follow(const ContrastControls &other)
{
    m_colorMap = other.m_colorMap;
    m_gamma = other.m_gamma;
    m_logStretch = other.m_logStretch;
    m_channel = other.m_channel;
    m_sampling = other.m_sampling;
    showPicture();
}
