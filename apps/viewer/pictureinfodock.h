// SPDX-License-Identifier: BSD-3-Clause
#ifndef PICTUREINFODOCK_H
#define PICTUREINFODOCK_H

#include <QDockWidget>

class QLabel;

/*
 * The Picture Info dock: what PicturePane::infoText() says of the picture
 * shown, as selectable text that wraps at the dock's width rather than
 * widening the dock over the picture. Hidden at first; I shows and hides it.
 */
class PictureInfoDock : public QDockWidget
{
    Q_OBJECT

public:
    explicit PictureInfoDock(QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);

private:
    QLabel *m_label;
};

#endif // PICTUREINFODOCK_H
