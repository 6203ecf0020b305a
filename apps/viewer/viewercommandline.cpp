// SPDX-License-Identifier: BSD-3-Clause
#include "viewercommandline.h"

#include "viewernames.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace {
// Turns the program's arguments into a ViewerOptions, or into one translated message about the
// first thing found wrong. The constructor declares the options on the Qt parser; parse() lets
// that parser split the arguments, then checks the values one option at a time and stores them,
// leaving the defaults for what was not given. Small helpers read comma-separated numbers and file
// URLs, and ViewerNames judges the named choices. Each refusal goes through fail() and ends the
// parse at once, so the options are complete only after parse() returned true. The constant here
// is the largest width or height --size accepts.
constexpr int maxWindowLength = 16384;

// "X,Y" in whole pixels.
// Whole numbers separated by commas, as many as numbers holds.
bool parseNumbers(const QString &text, QVector<int> *numbers)
{
    // The caller sizes the vector to say how many numbers it expects, so the count is checked
    // before anything is written through an index.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != numbers->size())
        return false;
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        (*numbers)[i] = parts.at(i).toInt(&ok);
        // The ten characters include a sign: 2147483647 passes, -1000000000 with its eleven does
        // not. A refusal can come after earlier numbers were already stored, so the vector is of
        // use only when this returns true.
        if (!ok || parts.at(i).size() > 10)
            return false;
    }
    return true;
}

bool parsePoint(const QString &text, QPoint *point)
{
    // At most nine digits always fit an int, so the toInt() calls below need no check of their
    // own. Signs are allowed, as in "-5,20", but no spaces and no plus.
    static const QRegularExpression pattern(QStringLiteral("^(-?\\d{1,9}),(-?\\d{1,9})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    // The point is left as it was when the text does not match.
    if (!match.hasMatch())
        return false;
    *point = QPoint(match.captured(1).toInt(), match.captured(2).toInt());
    return true;
}

// A picture argument as a local path: desktops hand file:// URLs to
// programs (Exec=... %U, drops, portals), percent-encoded. A file URL of
// another host cannot be read as a local file; empty then.
QString localPath(const QString &argument)
{
    // Anything without the scheme is taken as a path as it stands, so a percent sign in a plain
    // file name is not decoded.
    if (!argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return argument;
    QUrl url(argument);
    if (url.host() == QLatin1String("localhost"))
        url.setHost(QString());
    if (!url.isValid() || !url.host().isEmpty())
        return QString();
    return url.toLocalFile();
}
} // namespace

// m_parser is declared before the options in the class and is therefore built first, which the
// addHelpOption() and addVersionOption() calls here rely on. The texts are translated as the
// object is built, so a translator has to be installed before that. Limits and choices in the help
// come from the constants and ViewerNames functions that parse() also uses, which keeps the two in
// step.
ViewerCommandLine::ViewerCommandLine()
    : m_help(m_parser.addHelpOption())
    , m_version(m_parser.addVersionOption())
    , m_screenshot(QStringLiteral("screenshot"),
                   tr("Render the window without showing it, write it to <file> and exit; "
                      "the file's suffix picks the format (png, jpg, bmp, ...). Needs no "
                      "display."),
                   tr("file"))
    , m_size(QStringLiteral("size"), tr("Window size, e.g. 1000x700."), tr("WxH"))
    , m_zoom(QStringLiteral("zoom"),
             tr("Zoom ratio N:M, N and M from 1 to %1, e.g. 8:1 or 1:4, or \"fit\" (the "
                "default): the largest ratio at which the whole picture shows.")
                 .arg(ZoomRatio::maxTerm),
             tr("N:M|fit"))
    , m_origin(QStringLiteral("origin"),
               tr("Image point at the view's top-left corner, kept on the picture."),
               tr("X,Y"))
    , m_grid(QStringLiteral("grid"), tr("Show the pixel grid."))
    , m_maxMegapixels(QStringLiteral("max-megapixels"),
                      tr("Refuse pictures larger than this, before decoding them "
                         "(default %1).")
                          .arg(PictureLoader::defaultMaxMegapixels),
                      tr("N"))
    , m_page(QStringLiteral("page"),
             tr("Show page or frame N of a multi-page or animated picture, from 1."), tr("N"))
    , m_pointer(QStringLiteral("pointer"),
                tr("With --screenshot: the status bar reads image pixel X,Y as if the "
                   "pointer rested on it."),
                tr("X,Y"))
    , m_levels(QStringLiteral("levels"),
               tr("Map the picture's values to the screen: \"auto\" (the default for "
                  "pictures deeper than 8 bits) stretches the 0.5th to the 99.5th percentile "
                  "to black and white, MIN:MAX does so for values in the picture's own "
                  "values (0..65535 for 16-bit, any number for float samples), \"none\" "
                  "shows the sample type's whole range. The readout keeps the original "
                  "values."),
               tr("auto|none|MIN:MAX"))
    , m_background(QStringLiteral("background"),
                   tr("What shows under transparent pixels: %1 (white is the default).")
                       .arg(ViewerNames::backgroundChoices()),
                   tr("white|black|checker"))
    , m_colorMap(QStringLiteral("colormap"),
                 tr("Colour map of one-channel pictures: %1 (grey is the default).")
                     .arg(ViewerNames::colorMapChoices()),
                 tr("name"))
    , m_gamma(QStringLiteral("gamma"),
              tr("Raise the positions between the levels to this power (1: linear, the "
                 "default; above 1 darkens the mid-tones)."),
              tr("G"))
    , m_pageRate(QStringLiteral("page-rate"),
                 tr("The pages a second that Space shows of a file of several pages "
                    "(a z-stack, a time series), from 0.1 to 100 (default 10); each page "
                    "is shown whole before the next is read."),
                 tr("N"))
    , m_logStretch(QStringLiteral("log-stretch"),
                   tr("Stretch the values between the levels logarithmically, so that faint "
                      "detail shows next to bright stars."))
    , m_channel(QStringLiteral("channel"),
                tr("Show channel N of a multi-channel picture alone (from 1), or "
                   "\"composite\": channels 1 to 3 as red, green and blue."),
                tr("N|composite"))
    , m_zoomedOut(QStringLiteral("zoomed-out"),
                  tr("How a zoomed-out frame takes its pixels from a picture read as samples: "
                     "nearest (the default), maximum (single bright pixels stay visible) or "
                     "mean."),
                  tr("nearest|maximum|mean"))
    , m_info(QStringLiteral("info"),
             tr("Print the picture's size, sample type, channels, pages and pyramid levels, "
                "one per line, and exit. Needs no display."))
    , m_value(QStringLiteral("value"),
              tr("Print the value of image pixel X,Y as the status bar shows it, in the "
                 "picture's own sample type, and exit; exit code 1 for a pixel outside the "
                 "picture. Needs no display."),
              tr("X,Y"))
    , m_dock(QStringLiteral("dock"),
             tr("With --screenshot: show these docks, separated by commas: histogram, "
                "profile, statistics, overview, pages."),
             tr("names"))
    , m_line(QStringLiteral("line"),
             tr("With --screenshot: draw a line profile from image pixel X1,Y1 to X2,Y2."),
             tr("X1,Y1,X2,Y2"))
    , m_rectangle(QStringLiteral("rectangle"),
                  tr("With --screenshot: measure the statistics of the rectangle of W x H "
                     "image pixels at X,Y."),
                  tr("X,Y,W,H"))
    , m_compare(QStringLiteral("compare"),
                tr("Show <file> beside the picture, in a second view with zoom and position "
                   "linked to the first."),
                tr("file"))
{
    m_parser.setApplicationDescription(
        tr("Shows pictures with the KLNImage widget: pixel-exact integer zoom, pixel grid, "
           "overlay and the image pixel under the pointer. Without a file it shows a "
           "built-in test card."));
    // An option has to be in this list as well as among the members: one left out would be
    // reported as unknown when given. Help and version are missing because the initialisers above
    // have already added them.
    m_parser.addOptions({m_screenshot, m_size, m_zoom, m_origin, m_grid, m_maxMegapixels,
                         m_page, m_pointer, m_levels, m_background, m_colorMap, m_gamma, m_pageRate,
                         m_logStretch, m_channel, m_zoomedOut, m_info, m_value, m_dock, m_line,
                         m_rectangle, m_compare});
    // This only describes the arguments for the help text; the parser does not limit their number,
    // so parse() counts the files itself.
    m_parser.addPositionalArgument(QStringLiteral("pictures"),
                                   tr("Picture files to show, as paths or file:// URLs."),
                                   tr("[pictures...]"));
}

bool ViewerCommandLine::parse(const QStringList &arguments)
{
    // Starts from the defaults, so that a second parse keeps nothing of the first.
    m_options = ViewerOptions();
    // QCommandLineParser::parse() reports errors and returns, where process() would print them and
    // exit the program.
    if (!m_parser.parse(arguments))
        return fail(m_parser.errorText());
    // Returns before the values are checked, so --help works next to a bad value; the other
    // options then still hold their defaults.
    if (helpRequested() || versionRequested())
        return true;

    for (const QString &argument : m_parser.positionalArguments()) {
        // An empty argument comes back empty as well and is refused with the same message as a URL
        // of another host.
        const QString path = localPath(argument);
        if (path.isEmpty())
            return fail(tr("“%1” is no local file: pictures are files or file:// URLs of "
                           "this computer")
                            .arg(argument));
        m_options.files.append(path);
    }
    m_options.grid = m_parser.isSet(m_grid);
    m_options.screenshotPath = m_parser.value(m_screenshot);
    // "--screenshot=" sets the option with an empty value. An empty path stands for the window
    // mode, so letting it through would open a window instead of writing a file.
    if (m_parser.isSet(m_screenshot) && m_options.screenshotPath.isEmpty())
        return fail(tr("--screenshot needs a file name"));
    // No picture at all is accepted here; the --info and --value check below is stricter.
    if (!m_options.screenshotPath.isEmpty() && m_options.files.size() > 1)
        return fail(tr("--screenshot takes at most one picture"));
    if (m_parser.isSet(m_compare)) {
        m_options.compared = localPath(m_parser.value(m_compare));
        // An empty string means "no comparison" in the options, so a value that yields none must
        // end the parse.
        if (m_options.compared.isEmpty())
            return fail(tr("“%1” is no local file: --compare takes a file or a file:// URL "
                           "of this computer")
                            .arg(m_parser.value(m_compare)));
    }

    m_options.info = m_parser.isSet(m_info);
    // The pixel is parsed only when the option is set, and valueGiven follows after the check, so
    // a true flag comes with a valid pixel. The flag is needed because 0,0 is a pixel like any
    // other.
    if (m_parser.isSet(m_value)
        && !parsePoint(m_parser.value(m_value), &m_options.valuePixel))
        return fail(tr("bad --value value “%1”: expected X,Y in whole pixels")
                        .arg(m_parser.value(m_value)));
    m_options.valueGiven = m_parser.isSet(m_value);
    // These checks read files, screenshotPath and compared, so they have to come after the blocks
    // that fill them.
    if ((m_options.info || m_options.valueGiven) && m_options.files.size() != 1)
        return fail(tr("--info and --value take exactly one picture"));
    if ((m_options.info || m_options.valueGiven) && !m_options.screenshotPath.isEmpty())
        return fail(tr("--info and --value do not go with --screenshot"));
    if ((m_options.info || m_options.valueGiven) && !m_options.compared.isEmpty())
        return fail(tr("--info and --value do not go with --compare"));

    // Names must match exactly, case included; the order here is the order in the error message.
    static const QStringList dockNames{QStringLiteral("histogram"), QStringLiteral("profile"),
                                       QStringLiteral("statistics"), QStringLiteral("overview"),
                                       QStringLiteral("pages")};
    // values() returns every use of the option, so "--dock histogram --dock profile,pages" gives
    // three names. Empty parts are skipped, but spaces are not trimmed: "histogram, pages" fails
    // on " pages".
    for (const QString &value : m_parser.values(m_dock)) {
        for (const QString &name : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (!dockNames.contains(name))
                return fail(tr("bad --dock value “%1”: expected %2")
                                .arg(name, dockNames.join(QStringLiteral(", "))));
            m_options.docks << name;
        }
    }
    if (m_parser.isSet(m_line)) {
        QVector<int> numbers(4);
        if (!parseNumbers(m_parser.value(m_line), &numbers))
            return fail(tr("bad --line value “%1”: expected X1,Y1,X2,Y2 in whole pixels")
                            .arg(m_parser.value(m_line)));
        m_options.line = QLine(numbers[0], numbers[1], numbers[2], numbers[3]);
        // A flag is kept because the line alone cannot tell: a line from 5,5 to 5,5 is as null to
        // QLine as the default one.
        m_options.lineGiven = true;
    }
    if (m_parser.isSet(m_rectangle)) {
        QVector<int> numbers(4);
        // The rectangle has no flag; an empty one stands for "not given". A width or height of 0
        // would look just like that, so both must be at least 1, while X and Y may be negative.
        if (!parseNumbers(m_parser.value(m_rectangle), &numbers) || numbers[2] < 1
            || numbers[3] < 1)
            return fail(tr("bad --rectangle value “%1”: expected X,Y,W,H in whole pixels, W "
                           "and H from 1")
                            .arg(m_parser.value(m_rectangle)));
        m_options.rectangle = QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
    }
    // Tests what the three blocks above have stored, so it has to stay below them.
    if ((!m_options.docks.isEmpty() || m_options.lineGiven || !m_options.rectangle.isEmpty())
        && m_options.screenshotPath.isEmpty())
        return fail(tr("--dock, --line and --rectangle go with --screenshot"));

    if (m_parser.isSet(m_size)) {
        static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
        const QRegularExpressionMatch match = pattern.match(m_parser.value(m_size));
        // Text that does not match gives the default QSize, whose sides are -1, so it fails the
        // same range test as "0x700" or "99999x700".
        const QSize size = match.hasMatch()
            ? QSize(match.captured(1).toInt(), match.captured(2).toInt())
            : QSize();
        if (size.width() < 1 || size.height() < 1 || size.width() > maxWindowLength
            || size.height() > maxWindowLength)
            return fail(tr("bad --size value “%1”: expected WxH with W and H from 1 to %2")
                            .arg(m_parser.value(m_size))
                            .arg(maxWindowLength));
        m_options.windowSize = size;
        m_options.sizeGiven = true;
    }

    // "fit" is handled like a missing option: zoom keeps its invalid 0:0, which stands for fitting
    // the picture.
    if (m_parser.isSet(m_zoom) && m_parser.value(m_zoom) != QLatin1String("fit")) {
        m_options.zoom = ZoomRatio::fromString(m_parser.value(m_zoom));
        if (!m_options.zoom.isValid())
            return fail(tr("bad --zoom value “%1”: expected fit, or N:M with N and M from 1 "
                           "to %2")
                            .arg(m_parser.value(m_zoom))
                            .arg(ZoomRatio::maxTerm));
    }

    if (m_parser.isSet(m_origin)
        && !parsePoint(m_parser.value(m_origin), &m_options.origin))
        return fail(tr("bad --origin value “%1”: expected X,Y in whole pixels")
                        .arg(m_parser.value(m_origin)));
    // Set after the parse has succeeded; it tells a given 0,0 from the default point.
    m_options.originGiven = m_parser.isSet(m_origin);

    if (m_parser.isSet(m_pointer)
        && !parsePoint(m_parser.value(m_pointer), &m_options.pointer))
        return fail(tr("bad --pointer value “%1”: expected X,Y in whole pixels")
                        .arg(m_parser.value(m_pointer)));
    m_options.pointerGiven = m_parser.isSet(m_pointer);

    if (m_parser.isSet(m_maxMegapixels)) {
        bool ok = false;
        const double megapixels = m_parser.value(m_maxMegapixels).toDouble(&ok);
        // The text "inf" can convert successfully, so a successful conversion is not enough and
        // the number must also be finite.
        if (!ok || !std::isfinite(megapixels) || megapixels <= 0.0)
            return fail(tr("bad --max-megapixels value “%1”: expected a number above 0")
                            .arg(m_parser.value(m_maxMegapixels)));
        m_options.maxMegapixels = megapixels;
    }

    if (m_parser.isSet(m_page)) {
        bool ok = false;
        const int page = m_parser.value(m_page).toInt(&ok);
        if (!ok || page < 1)
            return fail(tr("bad --page value “%1”: expected a page number from 1")
                            .arg(m_parser.value(m_page)));
        // Users count from 1 and the options from 0: "--page 1" stores 0.
        m_options.page = page - 1;
    }

    if (m_parser.isSet(m_levels)) {
        const QString text = m_parser.value(m_levels);
        // The search starts at the second character, so MIN cannot be empty. "-100:250.5" has its
        // colon at 4 and gives -100 and 250.5. Without a colon both flags stay false, and only the
        // two words can still match.
        const int colon = text.indexOf(QLatin1Char(':'), 1);
        bool lowOk = false;
        bool highOk = false;
        // The C locale makes the point the decimal sign whatever the user's language. A missing
        // MAX, as in "100:", or a second colon fails the conversion and with it the whole value.
        const DisplayPicture::Levels levels{
            colon > 0 ? QLocale::c().toDouble(text.left(colon), &lowOk) : 0.0,
            colon > 0 ? QLocale::c().toDouble(text.mid(colon + 1), &highOk) : 0.0};
        // Each branch sets one field only; when --levels is not given, autoLevels and noLevels
        // stay false and levels keeps its default.
        if (text == QLatin1String("auto")) {
            m_options.autoLevels = true;
        } else if (text == QLatin1String("none")) {
            m_options.noLevels = true;
        } else if (lowOk && highOk && std::isfinite(levels.low) && std::isfinite(levels.high)
                   && levels.isValid()) {
            m_options.levels = levels;
        } else {
            return fail(tr("bad --levels value “%1”: expected auto, none, or MIN:MAX with "
                           "MIN < MAX")
                            .arg(text));
        }
    }

    if (m_parser.isSet(m_background)
        && !ViewerNames::parseBackground(m_parser.value(m_background), &m_options.background))
        return fail(tr("bad --background value “%1”: expected %2")
                        .arg(m_parser.value(m_background), ViewerNames::backgroundChoices()));
    if (m_parser.isSet(m_colorMap)) {
        m_options.colorMap = m_parser.value(m_colorMap);
        // The options keep the name and not the parsed map, so the call is made for its verdict
        // alone and passes no place for a result.
        if (!ViewerNames::parseColorMap(m_options.colorMap, nullptr))
            return fail(tr("bad --colormap value “%1”: expected %2")
                            .arg(m_options.colorMap, ViewerNames::colorMapChoices()));
    }
    if (m_parser.isSet(m_gamma)) {
        bool ok = false;
        m_options.gamma = QLocale::c().toDouble(m_parser.value(m_gamma), &ok);
        // Written as !(gamma > 0) because each comparison with NaN is false: this form refuses
        // NaN, where gamma <= 0 would let it by.
        if (!ok || !(m_options.gamma > 0.0) || !std::isfinite(m_options.gamma))
            return fail(tr("bad --gamma value “%1”: expected a number above 0")
                            .arg(m_parser.value(m_gamma)));
    }
    if (m_parser.isSet(m_pageRate)) {
        bool ok = false;
        m_options.pageRate = QLocale::c().toDouble(m_parser.value(m_pageRate), &ok);
        // Both ends are allowed. The negated range refuses NaN too, and the upper bound takes care
        // of infinity.
        if (!ok || !(m_options.pageRate >= 0.1 && m_options.pageRate <= 100.0))
            return fail(tr("bad --page-rate value “%1”: expected a number from 0.1 to 100")
                            .arg(m_parser.value(m_pageRate)));
    }
    m_options.logStretch = m_parser.isSet(m_logStretch);
    if (m_parser.isSet(m_channel)) {
        const QString text = m_parser.value(m_channel);
        bool ok = false;
        // "3" is stored as 2 and "composite" as -2. Channel 0 has to be refused, since 0 - 1 would
        // give -1, the value that stands for all channels.
        const int channel = text.toInt(&ok);
        if (text == QLatin1String("composite"))
            m_options.channel = -2;
        else if (ok && channel >= 1)
            m_options.channel = channel - 1;
        else
            return fail(tr("bad --channel value “%1”: expected a channel number from 1, or "
                           "composite")
                            .arg(text));
    }
    if (m_parser.isSet(m_zoomedOut)) {
        m_options.zoomedOut = m_parser.value(m_zoomedOut);
        // As with the colour map, the name is checked here and kept as text.
        if (!ViewerNames::parseZoomOutSampling(m_options.zoomedOut, nullptr))
            return fail(tr("bad --zoomed-out value “%1”: expected %2")
                            .arg(m_options.zoomedOut, ViewerNames::zoomOutSamplingChoices()));
    }
    return true;
}

QString ViewerCommandLine::helpText() const
{
    return m_parser.helpText() + QLatin1Char('\n') + ViewerNames::keysText();
}

bool ViewerCommandLine::helpRequested() const
{
    // Meaningful only once parse() has run, since the Qt parser knows of no set options before
    // that.
    return m_parser.isSet(m_help);
}

bool ViewerCommandLine::versionRequested() const
{
    return m_parser.isSet(m_version);
}

// Returns false so that parse() can store the message and leave in one statement. Nothing clears
// the message on a later success, so errorText() is to be read only after parse() returned false.
bool ViewerCommandLine::fail(const QString &message)
{
    m_error = message;
    return false;
}
