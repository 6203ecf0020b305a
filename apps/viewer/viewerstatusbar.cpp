// SPDX-License-Identifier: BSD-3-Clause
#include "viewerstatusbar.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>

namespace {

// Hiding the label, rather than just emptying it, gives its margins and spacing back to the other
// fields.
void setOccasionalText(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// Gives "x 12, y 7", or "A: x 12, y 7" for a view named A. The prefix is a pattern of its own, so
// that a translation can change the punctuation.
QString positionText(QPoint pixel, const QString &viewName)
{
    const QString position = ViewerStatusBar::tr("x %1, y %2").arg(pixel.x()).arg(pixel.y());
    return viewName.isEmpty() ? position
                              : ViewerStatusBar::tr("%1: %2").arg(viewName, position);
}

} // namespace

ViewerStatusBar::ViewerStatusBar(QWidget *parent)
    : QStatusBar(parent)
    , m_positionLabel(new QLabel(this))
    , m_pixelLabel(new QLabel(this))
    , m_noteLabel(new QLabel(this))
    , m_shortNoteLabel(new QLabel(this))
    , m_shortNoteTimer(new QTimer(this))
    , m_levelsLabel(new QLabel(this))
    , m_pageLabel(new QLabel(this))
    , m_zoomLabel(new QLabel(this))
    , m_sizeLabel(new QLabel(this))
    , m_progress(new QProgressBar(this))
    , m_cancelButton(new QToolButton(this))
{
    for (QLabel *label : {m_positionLabel, m_pixelLabel, m_shortNoteLabel, m_noteLabel, m_levelsLabel,
                          m_pageLabel, m_zoomLabel, m_sizeLabel})
        label->setContentsMargins(6, 0, 6, 0);
    // Long readouts are cut where the window is narrow rather than widening it.
    setMinimumWidth(1);
    // The range matches the permille that setProgress() takes, while %p in the format shows
    // percent: a value of 250 reads 25%.
    m_progress->setRange(0, 1000);
    m_progress->setMaximumWidth(160);
    m_progress->setFormat(tr("loading %p%"));
    m_cancelButton->setText(tr("Cancel"));
    // The click is only handed on. Neither the load nor this bar changes until the receiver acts
    // and calls setLoading().
    connect(m_cancelButton, &QToolButton::clicked, this, &ViewerStatusBar::cancelRequested);
    // Widgets added with addWidget() are covered while showMessage() shows its text; the permanent
    // ones further down stay in view.
    addWidget(m_positionLabel);
    addWidget(m_pixelLabel);
    addWidget(m_shortNoteLabel);
    // The stretch lets this note take the spare width when it is shown, as its text is the
    // longest.
    addWidget(m_noteLabel, 1);
    addPermanentWidget(m_progress);
    addPermanentWidget(m_cancelButton);
    addPermanentWidget(m_levelsLabel);
    addPermanentWidget(m_pageLabel);
    addPermanentWidget(m_zoomLabel);
    addPermanentWidget(m_sizeLabel);
    // These four start empty and appear with their first text through setOccasionalText(). The
    // position, pixel, zoom and size labels are not hidden when empty.
    for (QLabel *label : {m_shortNoteLabel, m_noteLabel, m_levelsLabel, m_pageLabel})
        label->hide();
    m_shortNoteTimer->setSingleShot(true);
    // Emptying the text as well as hiding the label is what makes note() return an empty string
    // once the time is up.
    connect(m_shortNoteTimer, &QTimer::timeout, this,
            [this] { setOccasionalText(m_shortNoteLabel, QString()); });
    // Starts with the progress bar and its button hidden, until a load is announced.
    setLoading(false);
}

void ViewerStatusBar::showPointer(QPoint pixel, const QString &value, const QString &viewName)
{
    m_positionLabel->setText(positionText(pixel, viewName));
    m_pixelLabel->setText(value);
}

void ViewerStatusBar::showPointerOutside(QPoint pixel, const QString &viewName)
{
    m_positionLabel->setText(tr("%1 (outside the picture)").arg(positionText(pixel, viewName)));
    // There is no pixel to read out here, so the value of the last one must not stay beside the
    // new position.
    m_pixelLabel->clear();
}

void ViewerStatusBar::clearPointer()
{
    m_positionLabel->clear();
    m_pixelLabel->clear();
}

void ViewerStatusBar::setLevels(const DisplayPicture::Levels &levels,
                                DisplayPicture::LevelsMode mode)
{
    // Invalid levels give an empty text, which hides the field. Only Auto is worded as "auto";
    // valid levels in any other mode read "by hand", as in "levels 10–200 (by hand)".
    setOccasionalText(m_levelsLabel,
                      levels.isValid()
                          ? tr("levels %1–%2 (%3)")
                                .arg(levels.low)
                                .arg(levels.high)
                                .arg(mode == DisplayPicture::LevelsMode::Auto ? tr("auto")
                                                                              : tr("by hand"))
                          : QString());
}

void ViewerStatusBar::setPage(int page, int count, bool animated)
{
    // Pages count from 0 inside and from 1 for the reader: page 0 of 5 shows as "page 1 / 5". With
    // a count of 1 or less the field disappears.
    setOccasionalText(m_pageLabel, count > 1 ? (animated ? tr("frame %1 / %2")
                                                         : tr("page %1 / %2"))
                                                   .arg(page + 1)
                                                   .arg(count)
                                             : QString());
}

void ViewerStatusBar::setZoom(ZoomRatio ratio, bool fitting)
{
    m_zoomLabel->setText(fitting ? tr("Zoom %1 (fit)").arg(ratio.toString())
                                 : tr("Zoom %1").arg(ratio.toString()));
}

void ViewerStatusBar::setPictureSize(QSize size, QSize comparedSize)
{
    const QString text = tr("%1 × %2 px").arg(size.width()).arg(size.height());
    // A default QSize is invalid, so callers without a compared picture get one size. With both,
    // it reads "640 × 480 px | 800 × 600 px".
    m_sizeLabel->setText(comparedSize.isValid()
                             ? tr("%1 | %2 × %3 px")
                                   .arg(text)
                                   .arg(comparedSize.width())
                                   .arg(comparedSize.height())
                             : text);
}

void ViewerStatusBar::setGridTooDense(bool dense, ZoomRatio ratio)
{
    // To be called with false as well once the grid can be drawn again: this note has no timer and
    // stays until it is replaced by an empty text.
    setOccasionalText(m_noteLabel, dense ? tr("grid too dense to draw at %1 (its lines "
                                              "need 5 screen pixels)")
                                               .arg(ratio.toString())
                                         : QString());
}

void ViewerStatusBar::setLoading(bool loading)
{
    m_progress->setVisible(loading);
    m_cancelButton->setVisible(loading);
}

void ViewerStatusBar::setProgress(int permille)
{
    // QProgressBar ignores a value outside its range, so a number above 1000 leaves the bar where
    // it was.
    m_progress->setValue(permille);
}

void ViewerStatusBar::showCancelled()
{
    // A temporary message covers the readout on the left for three seconds, after which Qt brings
    // it back.
    showMessage(tr("Loading cancelled"), 3000);
}

void ViewerStatusBar::showOverlayAnchored(QPoint pixel)
{
    showMessage(tr("Overlay anchored at x %1, y %2").arg(pixel.x()).arg(pixel.y()), 3000);
}

void ViewerStatusBar::showNote(const QString &text, int timeout)
{
    setOccasionalText(m_shortNoteLabel, text);
    // Starting a running timer begins its time anew, so a later note is not cut short by an
    // earlier one: with 3000 ms each, a second note after 2000 ms goes at 5000 ms.
    m_shortNoteTimer->start(timeout);
}

QString ViewerStatusBar::note() const
{
    // The label itself holds the note; there is no second copy to keep in step.
    return m_shortNoteLabel->text();
}
