// SPDX-License-Identifier: BSD-3-Clause
#ifndef VIEWERNAMES_H
#define VIEWERNAMES_H

#include "displaypicture.h"

#include <klnimage.h>

#include <QCoreApplication>
#include <QString>
#include <QVector>

/*
 * The viewer's name tables, in one place: the colour maps, zoomed-out
 * samplings and backgrounds by the names the command line takes and the
 * menus show, and
 * the keys and mouse actions that the Keys dialog lists and --help (and so
 * the manual page written from it) prints.
 */
class ViewerNames
{
    Q_DECLARE_TR_FUNCTIONS(ViewerNames)

public:
    /// A value by the command line's name ("viridis") and the menu's
    /// ("&Viridis", to be translated in the context ViewerNames).
    template <typename T>
    struct Name
    {
        T value;
        const char *key;
        const char *menuName;
    };
    using ColorMapName = Name<KLNImage::ColorMap>;
    using SamplingName = Name<KLNImage::ZoomOutSampling>;
    using BackgroundName = Name<DisplayPicture::Background>;
    /// One line of the keys: the keys or mouse action, and what it does.
    struct Key
    {
        QString keys;
        QString action;
    };

    /// Every colour map, in the order M goes through them.
    static const QVector<ColorMapName> &colorMaps();
    /// Every zoomed-out sampling, in the order Z goes through them.
    static const QVector<SamplingName> &zoomOutSamplings();
    /// Every background, in the order B goes through them.
    static const QVector<BackgroundName> &backgrounds();
    /// Reads a command-line name; map, sampling and background may be null.
    static bool parseColorMap(const QString &text, KLNImage::ColorMap *map);
    static bool parseZoomOutSampling(const QString &text, KLNImage::ZoomOutSampling *sampling);
    static bool parseBackground(const QString &text, DisplayPicture::Background *background);
    /// The command-line names as a list for a sentence: "grey, viridis, ...
    /// or turbo".
    static QString colorMapChoices();
    static QString zoomOutSamplingChoices();
    static QString backgroundChoices();

    /// The keys and mouse actions, translated.
    static QVector<Key> keys();
    /// keys() as the Keys dialog's table (rich text).
    static QString keysTable();
    /// keys() as plain text for --help: a heading and one line per key.
    static QString keysText();
};

#endif // VIEWERNAMES_H
