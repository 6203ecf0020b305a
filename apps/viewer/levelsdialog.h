// SPDX-License-Identifier: BSD-3-Clause
#ifndef LEVELSDIALOG_H
#define LEVELSDIALOG_H

#include "displaypicture.h"

#include <QDialog>
#include <QImage>
#include <QPointer>

class QPushButton;
class QSpinBox;
class QThread;

/*
 * Asks for the black and white points of a picture's levels, in the
 * picture's own values (0..255 or 0..65535). Auto fills in the percentiles
 * that auto levels use (worked out on a worker thread), Reset the whole
 * range; the white point always stays above the black one, each value
 * taking effect once it is typed in full.
 */
class LevelsDialog : public QDialog
{
    Q_OBJECT

public:
    /// current: the levels in effect, invalid for none.
    LevelsDialog(const QImage &picture, const DisplayPicture::Levels &current,
                 QWidget *parent = nullptr);
    ~LevelsDialog() override;

    /// The levels chosen; invalid where they are the whole range, that is none.
    DisplayPicture::Levels levels() const;
    void setLevels(const DisplayPicture::Levels &levels);

private:
    void findAutoLevels();

    QImage m_picture;
    int m_top;
    QSpinBox *m_low;
    QSpinBox *m_high;
    QPushButton *m_autoButton = nullptr;
    QPointer<QThread> m_autoWorker;
};

#endif // LEVELSDIALOG_H
