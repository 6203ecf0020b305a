// SPDX-License-Identifier: BSD-3-Clause
#ifndef GRIDSETTINGSDIALOG_H
#define GRIDSETTINGSDIALOG_H

#include <QColor>
#include <QDialog>

#include <memory>

class KLImage;
class QPushButton;

namespace Ui {
class GridSettingsDialog;
}

/*
 * Edits a view's grid: both gaps, the mark interval and both colours. The
 * dialog reads the view's properties when it opens and writes them back on
 * applyTo(); it keeps nothing of its own.
 */
class GridSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit GridSettingsDialog(const KLImage &view, QWidget *parent = nullptr);
    ~GridSettingsDialog() override;

    /// Writes the settings shown into the view's grid properties.
    void applyTo(KLImage &view) const;

private:
    void chooseColor(QPushButton *button, QColor &color, const QString &title);
    static void showColor(QPushButton *button, const QColor &color);

    std::unique_ptr<Ui::GridSettingsDialog> m_ui;
    QColor m_gridColor;
    QColor m_markColor;
};

#endif // GRIDSETTINGSDIALOG_H
