// SPDX-License-Identifier: BSD-3-Clause
#ifndef KLIMAGEPLUGIN_H
#define KLIMAGEPLUGIN_H

#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

/*
 * The Qt Designer plug-in that offers KLNImage in the widget box under
 * "Corvane Widgets". It answers Designer's questions and creates widgets;
 * the widget itself lives in the widget library.
 */
class KlimagePlugin : public QObject, public QDesignerCustomWidgetInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface" FILE "knimageplugin.json")
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    explicit KlimagePlugin(QObject *parent = nullptr);

    QString name() const override;
    QString group() const override;
    QString toolTip() const override;
    QString whatsThis() const override;
    QString includeFile() const override;
    QIcon icon() const override;
    bool isContainer() const override;
    QWidget *createWidget(QWidget *parent) override;
    bool isInitialized() const override;
    void initialize(QDesignerFormEditorInterface *core) override;
    QString domXml() const override;

private:
    bool initialized;
};

#endif // KLIMAGEPLUGIN_H
