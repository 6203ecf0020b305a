// SPDX-License-Identifier: BSD-3-Clause
#include "levelsdialog.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

// Lets the user pick a black and a white point in two spin boxes that push each other apart. Each
// constructor settles the whole range, the bounds, the step and the decimals before it calls
// setUp(), which builds the boxes from them. Auto, Reset and the starting levels go through
// setLevels(), and levels() reads the result back from the boxes.
LevelsDialog::LevelsDialog(const QImage &picture, const DisplayPicture::Levels &current,
                           QWidget *parent)
    : QDialog(parent)
    , m_picture(picture)
    , m_whole{0.0, double(DisplayPicture::maxValue(picture))}
    , m_bottom(0.0)
    , m_top(m_whole.high)
{
    setUp(current, tr("In the picture's own values (0 to %1). Grey pictures are levelled on "
                      "their one value, colour ones on red, green and blue alike; no colour is "
                      "converted to grey.")
                       .arg(m_top));
}

LevelsDialog::LevelsDialog(SampleType type, const DisplayPicture::Levels &autoLevels,
                           const DisplayPicture::Levels &current, QWidget *parent)
    : QDialog(parent)
    , m_autoLevels(autoLevels)
    , m_whole{SampleValue::lowest(type), KLNImageSource::fullScale(type)}
    , m_bottom(m_whole.low)
    , m_top(m_whole.high)
{
    QString range = tr("%1 to %2").arg(SampleValue::text(m_bottom, type),
                                      SampleValue::text(m_top, type));
    if (SampleValue::isFloat(type)) {
        // Any finite value; the boxes reach well past the values seen, with
        // enough decimals for a thousandth of their spread.
        const double extent = 1000.0
            * std::max({1.0, std::abs(autoLevels.low), std::abs(autoLevels.high),
                        std::abs(current.low), std::abs(current.high)});
        m_bottom = -extent;
        m_top = extent;
        const double spread = autoLevels.isValid() ? autoLevels.high - autoLevels.low : 1.0;
        // A spread of 0.5 gives ceil(0.301) + 3 = 4 decimals and a step of 0.0001; a spread of
        // 1000 gives 0, raised to 2.
        m_decimals = qBound(2, int(std::ceil(-std::log10(spread))) + 3, 12);
        m_step = std::pow(10.0, -m_decimals);
        range = tr("any value; none shows 0 to 1");
    }
    setUp(current, tr("In the picture's own values (%1, %2). Colour pictures are levelled on "
                      "red, green and blue alike.")
                       .arg(SampleValue::typeName(type), range));
}

void LevelsDialog::setUp(const DisplayPicture::Levels &current, const QString &text)
{
    setWindowTitle(tr("Levels"));
    m_low = new QDoubleSpinBox(this);
    m_high = new QDoubleSpinBox(this);
    auto *layout = new QFormLayout(this);
    auto *note = new QLabel(text, this);
    note->setWordWrap(true);
    layout->addRow(note);
    for (QDoubleSpinBox *box : {m_low, m_high}) {
        // Set ahead of the range and the value, since the box rounds both to its decimals.
        box->setDecimals(m_decimals);
        box->setSingleStep(m_step);
        // A value counts once it is typed in full: while "2500" is typed
        // over 2000, the "2" alone must not push the black point down.
        box->setKeyboardTracking(false);
    }
    // Each range stops one step short of the other's end, so there is room for the pushed value:
    // with 0 to 255 in steps of 1, black goes to 254 and white starts at 1.
    m_low->setRange(m_bottom, m_top - m_step);
    m_high->setRange(m_bottom + m_step, m_top);
    layout->addRow(tr("Shown &black at or below:"), m_low);
    layout->addRow(tr("Shown &white at or above:"), m_high);
    // Black moved to 200 with white at 150 sends white to 201. That fires the handler below, which
    // finds 200 under 201 and changes nothing, so the two do not loop.
    connect(m_low, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double low) {
        if (m_high->value() <= low)
            m_high->setValue(low + m_step);
    });
    connect(m_high, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double high) {
        if (m_low->value() >= high)
            m_low->setValue(high - m_step);
    });
    // Needs the ranges above, as a box clamps what it is given.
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

LevelsDialog::~LevelsDialog() = default;

void LevelsDialog::findAutoLevels()
{
    // A null picture means the dialog was built for samples, whose auto levels were handed in.
    if (m_picture.isNull()) {
        if (m_autoLevels.isValid())
            setLevels(m_autoLevels);
        return;
    }
    if (m_autoJob.isBusy())
        return;
    // The percentiles of a large picture take seconds: they are found on a
    // worker, and the dialog stays responsive meanwhile.
    m_autoButton->setEnabled(false);
    // The job captures its own QImage, which shares the pixels, so the worker does not read the
    // member.
    const QImage picture = m_picture;
    m_autoJob.start([this, picture](WorkerJobs::Job &job) {
        const DisplayPicture::Levels found = DisplayPicture::percentileLevels(picture);
        job.finish([this, found] {
            // Enabled again even if no valid levels were found; the boxes then keep their values.
            m_autoButton->setEnabled(true);
            if (found.isValid())
                setLevels(found);
        });
    });
}

DisplayPicture::Levels LevelsDialog::levels() const
{
    const DisplayPicture::Levels chosen{m_low->value(), m_high->value()};
    // For samples of a floating type the whole range is narrower than the bounds of the boxes, so
    // the comparison is with m_whole, not with m_bottom and m_top.
    return chosen == m_whole ? DisplayPicture::Levels() : chosen;
}

void LevelsDialog::setLevels(const DisplayPicture::Levels &levels)
{
    const DisplayPicture::Levels shown = levels.isValid() ? levels : m_whole;
    // The white point first where it moves down, so that neither pushes the other.
    if (shown.high < m_high->value()) {
        // From 100 and 200 to 10 and 50: black drops to 10 first, then white to 50. White first
        // would land below 100 and push black to a value nobody chose.
        m_low->setValue(shown.low);
        m_high->setValue(shown.high);
    } else {
        // From 100 and 200 to 300 and 400: white rises first, so black at 300 does not push it.
        m_high->setValue(shown.high);
        m_low->setValue(shown.low);
    }
}
