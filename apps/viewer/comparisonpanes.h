// SPDX-License-Identifier: BSD-3-Clause
#ifndef COMPARISONPANES_H
#define COMPARISONPANES_H

#include <QPointer>
#include <QWidget>

/*
 * Lays out one view, or two side by side with a narrow gap between them.
 * The two always get exactly one size, whatever the width (an odd pixel
 * widens the gap), so that linked views share one navigator's pan range
 * and frame placement.
 */
class ComparisonPanes : public QWidget
{
    Q_OBJECT

public:
    /// Pixels between the two views, at the least.
    static constexpr int gap = 4;

    explicit ComparisonPanes(QWidget *parent = nullptr);

    /// The view shown alone, or on the left; taken as a child.
    void setFirst(QWidget *view);
    /// The view on the right, taken as a child; nullptr shows the first
    /// alone. The panes do not delete a view they are given.
    void setSecond(QWidget *view);
    QWidget *first() const { return m_first; }
    QWidget *second() const { return m_second; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void adopt(QWidget *view);
    void place();

    QPointer<QWidget> m_first;
    QPointer<QWidget> m_second;
};

#endif // COMPARISONPANES_H
