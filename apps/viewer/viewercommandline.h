// SPDX-License-Identifier: BSD-3-Clause
#ifndef VIEWERCOMMANDLINE_H
#define VIEWERCOMMANDLINE_H

#include "displaypicture.h"
#include "pictureloader.h"
#include "viewnavigator.h"

#include <QCommandLineParser>
#include <QLine>
#include <QRect>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

/*
 * What klnimage-view was asked to do, read from its command line.
 */
struct ViewerOptions
{
    QStringList files;
    /// Where the headless mode writes its picture; empty for the window.
    QString screenshotPath;
    QSize windowSize{1000, 700};
    /// Whether --size gave windowSize; otherwise the window fits the screen.
    bool sizeGiven = false;
    /// Invalid while --zoom is not given or is "fit": the picture is then fitted.
    ZoomRatio zoom{0, 0};
    /// Page or frame of the picture, counted from 0 (--page counts from 1).
    int page = 0;
    bool autoLevels = false;
    /// --levels none: no levels, whatever the picture's depth.
    bool noLevels = false;
    /// Levels by hand; invalid for none.
    DisplayPicture::Levels levels;
    /// --colormap: the colour map's name, empty for the default (grey).
    QString colorMap;
    /// --gamma; 1 by default.
    double gamma = 1.0;
    /// --page-rate: the pages a second that Space plays through a stack.
    double pageRate = 10.0;
    /// --log-stretch.
    bool logStretch = false;
    /// --channel, from 0; -1 for all, -2 for the composite.
    int channel = -1;
    /// --zoomed-out: nearest, maximum or mean; empty for the default.
    QString zoomedOut;
    DisplayPicture::Background background = DisplayPicture::Background::White;
    bool originGiven = false;
    QPoint origin;
    bool grid = false;
    bool pointerGiven = false;
    /// The image pixel the headless mode's readout reads.
    QPoint pointer;
    double maxMegapixels = PictureLoader::defaultMaxMegapixels;
    /// --info: print the picture's facts and exit.
    bool info = false;
    /// --value X,Y: print the value at image pixel X,Y and exit.
    bool valueGiven = false;
    QPoint valuePixel;
    /// --dock: the docks the screenshot shows, by name.
    QStringList docks;
    /// --line X1,Y1,X2,Y2: the profile's line; null when not given.
    QLine line;
    bool lineGiven = false;
    /// --rectangle X,Y,W,H: the rectangle measured; empty when not given.
    QRect rectangle;
    /// --compare FILE: the picture shown beside the first; empty for none.
    QString compared;
};

/*
 * Declares the viewer's options on a parser and reads them into
 * ViewerOptions. --help and --version are declared here and left to the
 * caller, which handles them after a successful parse.
 */
class ViewerCommandLine
{
    Q_DECLARE_TR_FUNCTIONS(ViewerCommandLine)

public:
    ViewerCommandLine();

    /// Parses arguments (the program name first). On a usage error returns
    /// false and errorText() says what was wrong.
    bool parse(const QStringList &arguments);
    bool helpRequested() const;
    /// What --help prints: the options, then the keys and mouse actions
    /// of the window (the manual page is written from it).
    QString helpText() const;
    bool versionRequested() const;
    const ViewerOptions &options() const { return m_options; }
    QString errorText() const { return m_error; }
    QCommandLineParser &parser() { return m_parser; }

private:
    bool fail(const QString &message);

    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_screenshot;
    QCommandLineOption m_size;
    QCommandLineOption m_zoom;
    QCommandLineOption m_origin;
    QCommandLineOption m_grid;
    QCommandLineOption m_maxMegapixels;
    QCommandLineOption m_page;
    QCommandLineOption m_pointer;
    QCommandLineOption m_levels;
    QCommandLineOption m_background;
    QCommandLineOption m_colorMap;
    QCommandLineOption m_gamma;
    QCommandLineOption m_pageRate;
    QCommandLineOption m_logStretch;
    QCommandLineOption m_channel;
    QCommandLineOption m_zoomedOut;
    QCommandLineOption m_info;
    QCommandLineOption m_value;
    QCommandLineOption m_dock;
    QCommandLineOption m_line;
    QCommandLineOption m_rectangle;
    QCommandLineOption m_compare;
    ViewerOptions m_options;
    QString m_error;
};

#endif // VIEWERCOMMANDLINE_H
