// SPDX-License-Identifier: BSD-3-Clause
#include "levelsdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>

LevelsDialog::LevelsDialog(const QImage &picture, const DisplayPicture::Levels &current,
                           QWidget *parent)
    : QDialog(parent)
    , m_picture(picture)
    , m_top(DisplayPicture::maxValue(picture))
    , m_low(new QSpinBox(this))
    , m_high(new QSpinBox(this))
{
    setWindowTitle(tr("Levels"));
    auto *layout = new QFormLayout(this);
    auto *note = new QLabel(tr("In the picture's own values (0 to %1). Grey pictures are "
                               "levelled on their one value, colour ones on red, green and "
                               "blue alike; no colour is converted to grey.")
                                .arg(m_top),
                            this);
    note->setWordWrap(true);
    layout->addRow(note);
    m_low->setRange(0, m_top - 1);
    m_high->setRange(1, m_top);
    // A value counts once it is typed in full: while "2500" is typed over
    // 2000, the "2" alone must not push the black point down.
    m_low->setKeyboardTracking(false);
    m_high->setKeyboardTracking(false);
    layout->addRow(tr("Shown &black at or below:"), m_low);
    layout->addRow(tr("Shown &white at or above:"), m_high);
    connect(m_low, qOverload<int>(&QSpinBox::valueChanged), this, [this](int low) {
        if (m_high->value() <= low)
            m_high->setValue(low + 1);
    });
    connect(m_high, qOverload<int>(&QSpinBox::valueChanged), this, [this](int high) {
        if (m_low->value() >= high)
            m_low->setValue(high - 1);
    });
    setLevels(current);

    auto *buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Reset, this);
    m_autoButton = buttons->addButton(tr("&Auto"), QDialogButtonBox::ActionRole);
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons->button(QDialogButtonBox::Reset), &QPushButton::clicked, this,
            [this] { setLevels(DisplayPicture::Levels()); });
    connect(m_autoButton, &QPushButton::clicked, this, &LevelsDialog::findAutoLevels);
}

LevelsDialog::~LevelsDialog()
{
    if (m_autoWorker)
        m_autoWorker->wait();
}

void LevelsDialog::findAutoLevels()
{
    if (m_autoWorker)
        return;
    // The percentiles of a large picture take seconds: they are found on a
    // worker, and the dialog stays responsive meanwhile.
    m_autoButton->setEnabled(false);
    const QImage picture = m_picture;
    m_autoWorker = QThread::create([this, picture] {
        const DisplayPicture::Levels found = DisplayPicture::percentileLevels(picture);
        QMetaObject::invokeMethod(
            this,
            [this, found] {
                m_autoButton->setEnabled(true);
                if (found.isValid())
                    setLevels(found);
            },
            Qt::QueuedConnection);
    });
    connect(m_autoWorker, &QThread::finished, m_autoWorker, &QObject::deleteLater);
    m_autoWorker->start();
}

DisplayPicture::Levels LevelsDialog::levels() const
{
    if (m_low->value() == 0 && m_high->value() == m_top)
        return DisplayPicture::Levels();
    return DisplayPicture::Levels{double(m_low->value()), double(m_high->value())};
}

void LevelsDialog::setLevels(const DisplayPicture::Levels &levels)
{
    const DisplayPicture::Levels shown =
        levels.isValid() ? levels : DisplayPicture::Levels{0.0, double(m_top)};
    // The white point first where it moves down, so that neither pushes the other.
    if (int(shown.high) < m_high->value()) {
        m_low->setValue(int(shown.low));
        m_high->setValue(int(shown.high));
    } else {
        m_high->setValue(int(shown.high));
        m_low->setValue(int(shown.low));
    }
}
