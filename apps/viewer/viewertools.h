// SPDX-License-Identifier: BSD-3-Clause
#ifndef VIEWERTOOLS_H
#define VIEWERTOOLS_H

#include <QObject>
#include <QPointer>

class MainWindow;
class MeasureTools;
class QAction;
class QMenu;

/*
 * Puts the measuring tools on the viewer's window and keeps them in step
 * with it through the window's public interface: each picture shown goes
 * to the tools, the histogram's markers set the window's levels, the
 * overview moves its view, the page slider turns its pages. Adds an
 * Analyse menu with a key for each dock:
 *
 *   H histogram, P line profile, S statistics, N overview, T page slider,
 *   Ctrl+C copy the value under the pointer, Ctrl+E export the profile as
 *   CSV, Ctrl+M set the pixel size by hand.
 */
class ViewerTools : public QObject
{
    Q_OBJECT

public:
    explicit ViewerTools(MainWindow *window);
    ~ViewerTools() override;

    MeasureTools *tools() const { return m_tools; }
    QMenu *menu() const { return m_menu; }

    /// Follows the window's picture, page and levels; called after each
    /// load the window finishes and after each frame, doing nothing where
    /// nothing changed.
    void followWindow();

private:
    void applyLevels(double low, double high, bool final);
    // Between the window's picture values and the file's samples, for
    // pictures that show samples mapped onto 0..65535.
    double toSamples(double pictureValue) const;
    double fromSamples(double sampleValue) const;

    MainWindow *m_window;
    MeasureTools *m_tools;
    QMenu *m_menu;
    // The picture the tools were given, so that a re-prepared one (other
    // levels, background) keeps the line and the rectangle.
    qint64 m_pictureKey = 0;
};

#endif // VIEWERTOOLS_H
