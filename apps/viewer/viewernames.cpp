// SPDX-License-Identifier: BSD-3-Clause
#include "viewernames.h"

#include <QStringList>

namespace {

// "a, b or c", the names translated where they are words of the sentence.
QString choices(const QStringList &names)
{
    // An empty list gives an empty string and a single name comes back as it is. The code below
    // relies on this, as names.last() needs at least one entry.
    if (names.size() < 2)
        return names.join(QString());
    // For white, black and checker this is "white, black", which the next line completes to
    // "white, black or checker".
    const QString allButLast = names.mid(0, names.size() - 1).join(QStringLiteral(", "));
    // The pattern is translated as a whole, so that a language can choose its own word and order.
    // Both names go in with one arg() call, so a percent sign in the first is not taken for a
    // place marker.
    return ViewerNames::tr("%1 or %2").arg(allButLast, names.last());
}

// Works for all three tables, whatever their value type, since it needs only the member key. The
// table's order is kept and carries through to the lists shown to the user.
template <typename Entries>
QStringList keysOf(const Entries &entries)
{
    QStringList names;
    for (const auto &entry : entries)
        names << QLatin1String(entry.key);
    return names;
}

// The value of entries named text into value (which may be null).
template <typename T>
bool parseName(const QVector<ViewerNames::Name<T>> &entries, const QString &text, T *value)
{
    // The comparison is exact and minds the case: "viridis" is found, "Viridis" and "&Viridis" are
    // not.
    for (const ViewerNames::Name<T> &entry : entries) {
        if (text == QLatin1String(entry.key)) {
            // The target is written only on a match, so a caller's default survives an unknown
            // name. With a null pointer the call just tells whether the name exists.
            if (value)
                *value = entry.value;
            return true;
        }
    }
    return false;
}

} // namespace

// The table is built at the first call and lives until the program ends, so the reference may be
// kept. QT_TRANSLATE_NOOP only marks the menu names for the translation tools; whoever shows one
// has to translate it.
const QVector<ViewerNames::ColorMapName> &ViewerNames::colorMaps()
{
    // The second column is what parseColorMap() accepts and what the help texts list, so changing
    // an entry there changes the command line. The ampersand marks the menu's access key, a
    // different letter for each map.
    static const QVector<ColorMapName> maps{
        {KLNImage::Grey, "grey", QT_TRANSLATE_NOOP("ViewerNames", "&Grey")},
        {KLNImage::Viridis, "viridis", QT_TRANSLATE_NOOP("ViewerNames", "&Viridis")},
        {KLNImage::Magma, "magma", QT_TRANSLATE_NOOP("ViewerNames", "&Magma")},
        {KLNImage::Inferno, "inferno", QT_TRANSLATE_NOOP("ViewerNames", "&Inferno")},
        {KLNImage::Plasma, "plasma", QT_TRANSLATE_NOOP("ViewerNames", "&Plasma")},
        {KLNImage::Cividis, "cividis", QT_TRANSLATE_NOOP("ViewerNames", "&Cividis")},
        {KLNImage::Turbo, "turbo", QT_TRANSLATE_NOOP("ViewerNames", "&Turbo")}};
    return maps;
}

const QVector<ViewerNames::SamplingName> &ViewerNames::zoomOutSamplings()
{
    // Maximum and Mean begin with the same letter, so their access keys are x and e.
    static const QVector<SamplingName> samplings{
        {KLNImage::Nearest, "nearest", QT_TRANSLATE_NOOP("ViewerNames", "&Nearest Pixel")},
        {KLNImage::Maximum, "maximum",
         QT_TRANSLATE_NOOP("ViewerNames", "Ma&ximum (Single Bright Pixels Stay)")},
        {KLNImage::Mean, "mean", QT_TRANSLATE_NOOP("ViewerNames", "M&ean")}};
    return samplings;
}

const QVector<ViewerNames::BackgroundName> &ViewerNames::backgrounds()
{
    // A background added here must also be added by hand to the B line in keys(), which spells out
    // its names; the lines for M and Z take theirs from the tables.
    static const QVector<BackgroundName> backgrounds{
        {DisplayPicture::Background::White, "white", QT_TRANSLATE_NOOP("ViewerNames", "&White")},
        {DisplayPicture::Background::Black, "black", QT_TRANSLATE_NOOP("ViewerNames", "&Black")},
        {DisplayPicture::Background::Checker, "checker",
         QT_TRANSLATE_NOOP("ViewerNames", "&Checkerboard")}};
    return backgrounds;
}

bool ViewerNames::parseColorMap(const QString &text, KLNImage::ColorMap *map)
{
    // The value type is deduced from the table, which must therefore match the type that map
    // points to.
    return parseName(colorMaps(), text, map);
}

bool ViewerNames::parseZoomOutSampling(const QString &text, KLNImage::ZoomOutSampling *sampling)
{
    return parseName(zoomOutSamplings(), text, sampling);
}

bool ViewerNames::parseBackground(const QString &text, DisplayPicture::Background *background)
{
    return parseName(backgrounds(), text, background);
}

QString ViewerNames::colorMapChoices()
{
    return choices(keysOf(colorMaps()));
}

QString ViewerNames::zoomOutSamplingChoices()
{
    // Gives "nearest, maximum or mean".
    return choices(keysOf(zoomOutSamplings()));
}

QString ViewerNames::backgroundChoices()
{
    return choices(keysOf(backgrounds()));
}

// Built anew at each call, so the texts are in the language of the translators installed at that
// moment. The order here is the order of lines in both keysTable() and keysText().
QVector<ViewerNames::Key> ViewerNames::keys()
{
    // These are the untranslated command-line names, not the menu names, so the help shows words
    // that can be typed as they stand.
    const QString maps = keysOf(colorMaps()).join(QStringLiteral(", "));
    const QString samplings = keysOf(zoomOutSamplings()).join(QStringLiteral(", "));
    return {
        {tr("Wheel"), tr("zoom about the pointer")},
        {tr("+ / -"), tr("zoom in / out along the ladder 1:64 … 64:1")},
        {tr("0"), tr("actual size (1:1)")},
        {tr("F"), tr("fit the whole picture, and keep fitting it as the window changes until "
                     "the next zoom")},
        {tr("Drag, arrows"), tr("pan (Shift+arrow: one image pixel)")},
        {tr("G"), tr("grid on / off (Ctrl+G: grid settings)")},
        {tr("C"), tr("centre the picture in the view")},
        {tr("L"), tr("auto levels on / off (Ctrl+L: levels by hand)")},
        {tr("M"), tr("next colour map: %1").arg(maps)},
        {tr("Y / Shift+Y"), tr("gamma up / down (0.5 … 2)")},
        {tr("Shift+L"), tr("logarithmic stretch on / off")},
        {tr("K"), tr("next channel: all, each alone, composite")},
        {tr("Z"), tr("zoomed-out pixels: %1").arg(samplings)},
        {tr("B"), tr("background under transparent pixels: white, black, checkerboard")},
        {tr("O"), tr("overlay on / off")},
        {tr("Shift+click"), tr("anchor the overlay at the pixel clicked")},
        {tr("A"), tr("centre the overlay on its anchor")},
        {tr("Ctrl+O, F5"), tr("open, reload; PgUp / PgDown: previous / next picture of the "
                              "folder or list; or drop files on the window")},
        {tr("[ / ], Home / End"), tr("previous / next page or frame, first / last page")},
        {tr("Space"), tr("play / pause an animation or the pages of a stack")},
        {tr("Ctrl+K"), tr("compare with another picture, side by side with zoom and position "
                          "linked (Ctrl+Shift+K: back to one view)")},
        {tr("I, F11, Esc"), tr("picture info; full screen; cancel a load or leave full screen")},
    };
}

QString ViewerNames::keysTable()
{
    QString table = QStringLiteral("<table cellspacing='4'>");
    for (const Key &key : keys()) {
        // The texts are escaped because they are plain text put into rich text: a "<" or "&" in
        // one of them, or in its translation, would otherwise be read as markup.
        table += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
                     .arg(key.keys.toHtmlEscaped(), key.action.toHtmlEscaped());
    }
    return table + QStringLiteral("</table>");
}

QString ViewerNames::keysText()
{
    QString text = tr("Keys and mouse in the window:") + QLatin1Char('\n');
    // The width of -14 pads the keys on the right, so that the actions line up: "Space" gets nine
    // blanks. Longer keys are not cut; "[ / ], Home / End" has 17 characters and pushes its action
    // three columns to the right.
    for (const Key &key : keys())
        text += QStringLiteral("  %1  %2\n").arg(key.keys, -14).arg(key.action);
    return text;
}
