// SPDX-License-Identifier: BSD-3-Clause
#ifndef DISPLAYPICTURE_H
#define DISPLAYPICTURE_H

#include "samplevalue.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <QVector>

#include <atomic>

/*
 * What the viewer does with a decoded picture before the widget sees it, and
 * how it reads the picture's own values back.
 *
 * Every picture is read as one of four kinds: grey or colour, 8 or 16 bits
 * per channel. Grey pictures (Grayscale8, Grayscale16, and indexed ones whose
 * palette is all grey) keep their single value; the viewer never converts
 * colour to grey, so Qt's colour-to-grey conversion, which differs between
 * Qt 5 and Qt 6, plays no part. A grey value v is shown as the colour
 * (g, g, g), g being v mapped through the levels; colour channels are mapped
 * one by one through the same levels.
 */
namespace DisplayPicture {

/// A range of the picture's own values, low shown black and high shown
/// white; values between map linearly to 0..255, values outside are clipped.
/// Invalid (the default) means the whole range the depth holds.
struct Levels
{
    double low = 0.0;
    double high = 0.0;

    bool isValid() const { return high > low; }
    friend bool operator==(const Levels &a, const Levels &b)
    {
        return a.low == b.low && a.high == b.high;
    }
};

enum class Background { White, Black, Checker };

/// Which levels a picture is shown with: none, its own auto levels, or
/// levels given by hand; ByDepth, until one of them is chosen, is auto
/// levels for pictures deeper than 8 bits and none for the others.
enum class LevelsMode { None, Auto, Manual, ByDepth };

/// The viewer's one rule for the levels in effect: the mode, and the levels
/// by hand that the manual mode uses (kept while another mode is on).
struct LevelsChoice
{
    LevelsChoice(LevelsMode chosenMode = LevelsMode::ByDepth, const Levels &byHand = Levels())
        : mode(chosenMode)
        , manual(byHand)
    {
    }

    LevelsMode mode;
    Levels manual;
    /// Levels by hand of single channels (from 0) of a picture shown from
    /// its samples; a valid entry replaces manual for its channel.
    QVector<Levels> channels;

    /// The mode in effect for a picture deeper than 8 bits or not.
    LevelsMode modeFor(bool deep) const;

    /// The levels in effect for picture, invalid for none: the auto mode's
    /// percentiles (see percentileLevels()), or the levels by hand. Invalid
    /// too where cancelled turns true while the auto levels are counted.
    Levels resolve(const QImage &picture, const std::atomic<bool> *cancelled = nullptr) const;
    /// The same for a picture shown from its own samples, deep or not,
    /// whose auto levels were found before (see sampleLevels()).
    Levels resolve(const Levels &autoLevels, bool deep) const;
    /// The levels of one channel of such a picture: its levels by hand
    /// where it has its own, else as resolve() with autoLevels, which are
    /// the channel's own or those of every channel.
    Levels resolveChannel(int channel, const Levels &autoLevels, bool deep) const;

    friend bool operator==(const LevelsChoice &a, const LevelsChoice &b)
    {
        return a.mode == b.mode
            && (a.mode != LevelsMode::Manual
                || (a.manual == b.manual && a.channels == b.channels));
    }
    friend bool operator!=(const LevelsChoice &a, const LevelsChoice &b) { return !(a == b); }
};

/// Whether the picture is read as grey: one value per pixel.
bool isGrey(const QImage &picture);
/// Whether the picture holds 16 bits per channel.
bool isDeep(const QImage &picture);
/// A picture Qt decoded, as samples: grey pictures as one channel, colour
/// ones as RGB or RGBA (unpremultiplied), in 8 or 16 bits as they were read.
/// With step above 1, only every step-th pixel of every step-th row, read
/// row by row, so that a sample of a large picture costs no copy of it.
SamplePlane planeOf(const QImage &picture, int step = 1);
/// 255 or 65535: the largest value of the picture's depth.
int maxValue(const QImage &picture);

/// The pixel's own values: "grey 84", "grey 21637 (16-bit)",
/// "RGB 10, 20, 30  #0a141e", "RGBA 255, 0, 128, 64  #ff008040",
/// "RGBA 65535, 0, 32768, 16384 (16-bit)". Alpha is listed where the picture
/// has it; premultiplied pictures give their unpremultiplied values.
QString pixelText(const QImage &picture, QPoint pixel);

/// The nearest-rank percentiles lowPercent and highPercent of the picture's
/// values: the grey values, or the red, green and blue values taken
/// together (one range for all three, so that hues stay), fully
/// transparent pixels left out. Invalid when both come out equal, or where
/// cancelled turns true first (it is looked at between bands of rows).
Levels percentileLevels(const QImage &picture, double lowPercent = 0.5,
                        double highPercent = 99.5, const std::atomic<bool> *cancelled = nullptr);

/// The auto levels of a picture shown from its own samples: the
/// nearest-rank percentiles 0.5 and 99.5 of sample (the whole picture, or a
/// bounded sample of a large one), of channel or (-1) of its colour
/// channels pooled, alpha left out; NaN and infinities left out. Invalid
/// where both come out equal or no value is finite.
Levels sampleLevels(const SamplePlane &sample, int channel = -1);
/// Whether samples of type are deeper than 8 bits.
bool isDeep(SampleType type);
/// "none", "auto", "manual" (the name the settings keep), and back.
QString levelsModeName(LevelsMode mode);
bool parseLevelsMode(const QString &text, LevelsMode *mode);

/// The picture as the widget is to show it: mapped through levels (or the
/// depth's whole range while they are invalid) and composed over
/// background. An 8-bit colour picture that needs neither is returned as it
/// is (sharing its pixels), leaving transparent pixels to the widget, which
/// shows them white. A null image where cancelled turns true first (it is
/// looked at between bands of rows) or memory runs out.
QImage render(const QImage &picture, const Levels &levels, Background background,
              const std::atomic<bool> *cancelled = nullptr);

} // namespace DisplayPicture

#endif // DISPLAYPICTURE_H
