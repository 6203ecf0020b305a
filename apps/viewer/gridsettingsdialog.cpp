// SPDX-License-Identifier: BSD-3-Clause
#include "gridsettingsdialog.h"

#include "colortext.h"
#include "klimage.h"
#include "ui_gridsettingsdialog.h"

#include <QColorDialog>
#include <QPixmap>

// Fills a form from the view's grid properties and lets the user change them without touching the
// view until applyTo() is called. The spin values live in the form's widgets, while the two
// colours are kept in members, since their buttons only display them. chooseColor() updates a
// member and its button together.
GridSettingsDialog::GridSettingsDialog(const KLImage &view, QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::GridSettingsDialog)
    , m_gridColor(view.gridColor())
    , m_markColor(view.gridMarkColor())
{
    // Creates the widgets that the lines below fill and connect, so it comes first.
    m_ui->setupUi(this);
    m_ui->gapX->setValue(view.gridGapX());
    m_ui->gapY->setValue(view.gridGapY());
    m_ui->mark->setValue(view.gridMark());
    showColor(m_ui->gridColor, m_gridColor);
    showColor(m_ui->markColor, m_markColor);
    connect(m_ui->gridColor, &QPushButton::clicked, this,
            [this] { chooseColor(m_ui->gridColor, m_gridColor, tr("Grid Colour")); });
    connect(m_ui->markColor, &QPushButton::clicked, this,
            [this] { chooseColor(m_ui->markColor, m_markColor, tr("Mark Colour")); });
}

// Defined here because unique_ptr needs the complete form class to delete it.
GridSettingsDialog::~GridSettingsDialog() = default;

void GridSettingsDialog::applyTo(KLImage &view) const
{
    view.setGridGapX(m_ui->gapX->value());
    view.setGridGapY(m_ui->gapY->value());
    view.setGridMark(m_ui->mark->value());
    view.setGridColor(m_gridColor);
    view.setGridMarkColor(m_markColor);
}

void GridSettingsDialog::chooseColor(QPushButton *button, QColor &color, const QString &title)
{
    const QColor chosen =
        QColorDialog::getColor(color, this, title, QColorDialog::ShowAlphaChannel);
    // Cancelling the colour dialog returns an invalid colour, which leaves the member and its
    // button as they were.
    if (!chosen.isValid())
        return;
    color = chosen;
    showColor(button, color);
}

void GridSettingsDialog::showColor(QPushButton *button, const QColor &color)
{
    QPixmap swatch(24, 14);
    swatch.fill(color);
    button->setIcon(QIcon(swatch));
    button->setText(rgbaHex(color.rgba()));
}
