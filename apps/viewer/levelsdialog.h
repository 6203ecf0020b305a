// SPDX-License-Identifier: BSD-3-Clause
#ifndef LEVELSDIALOG_H
#define LEVELSDIALOG_H

#include "displaypicture.h"
#include "samplevalue.h"
#include "workerjobs.h"

#include <QDialog>
#include <QImage>

class QDoubleSpinBox;
class QPushButton;

/*
 * Asks for the black and white points of a picture's levels, in the
 * picture's own values: 0..255 or 0..65535 for a picture Qt decoded, the
 * sample type's range (any finite value for floats) for one shown from its
 * samples. Auto fills in the percentiles that auto levels use (worked out
 * on a worker thread for a decoded picture, known beforehand for samples),
 * Reset the whole range; the white point always stays above the black one,
 * each value taking effect once it is typed in full.
 */
class LevelsDialog : public QDialog
{
    Q_OBJECT

public:
    /// current: the levels in effect, invalid for none.
    LevelsDialog(const QImage &picture, const DisplayPicture::Levels &current,
                 QWidget *parent = nullptr);
    /// For a picture shown from its samples of type, whose auto levels are
    /// autoLevels.
    LevelsDialog(SampleType type, const DisplayPicture::Levels &autoLevels,
                 const DisplayPicture::Levels &current, QWidget *parent = nullptr);
    ~LevelsDialog() override;

    /// The levels chosen; invalid where they are the whole range, that is none.
    DisplayPicture::Levels levels() const;
    void setLevels(const DisplayPicture::Levels &levels);

private:
    void setUp(const DisplayPicture::Levels &current, const QString &text);
    void findAutoLevels();

    QImage m_picture;
    DisplayPicture::Levels m_autoLevels;
    // What no levels show; the range the boxes go over, and the least step
    // between black and white.
    DisplayPicture::Levels m_whole;
    double m_bottom = 0.0;
    double m_top = 255.0;
    double m_step = 1.0;
    int m_decimals = 0;
    QDoubleSpinBox *m_low = nullptr;
    QDoubleSpinBox *m_high = nullptr;
    QPushButton *m_autoButton = nullptr;
    WorkerJobs m_autoJob{WorkerJobs::Policy::OneAtATime};
};

#endif // LEVELSDIALOG_H
