// SPDX-License-Identifier: BSD-3-Clause
#include "klimageplugin.h"

#include "klnimage.h"

#include <QIcon>

// Answers Qt Designer's queries with fixed values and creates KLNImage widgets on request; the
// only state is a flag that initialize() sets and isInitialized() reports.
KlimagePlugin::KlimagePlugin(QObject *parent)
    : QObject(parent)
    , initialized(false)
{
}

QString KlimagePlugin::name() const
{
    // Designer takes this as the class name, so it must match the class attribute in domXml() and
    // the type createWidget() returns.
    return QStringLiteral("KLNImage");
}

QString KlimagePlugin::group() const
{
    return tr("Corvane Widgets");
}

QString KlimagePlugin::toolTip() const
{
    return tr("A KLNImage widget");
}

QString KlimagePlugin::whatsThis() const
{
    return tr("This is KLNImage widgetFor Corvane Programwidget.");
}

QString KlimagePlugin::includeFile() const
{
    // Ends up as the include in code uic generates from a form.
    return QStringLiteral("klnimage.h");
}

QIcon KlimagePlugin::icon() const
{
    return QIcon();
}

bool KlimagePlugin::isContainer() const
{
    // True lets Designer drop other widgets onto a KLNImage as its children.
    return true;
}

QWidget *KlimagePlugin::createWidget(QWidget *parent)
{
    // The parent owns the widget; the plug-in keeps no pointer to it.
    return new KLNImage(parent);
}

bool KlimagePlugin::isInitialized() const
{
    return initialized;
}

void KlimagePlugin::initialize(QDesignerFormEditorInterface * /*core*/)
{
    if (initialized)
        return;
    initialized = true;
}

QString KlimagePlugin::domXml() const
{
    // Describes a freshly dropped widget: 105 by 105 pixels, with Klnimage as its object name.
    return QStringLiteral(
        "<ui language=\"c++\">\n"
        " <widget class=\"KLNImage\" name=\"Klnimage\">\n"
        "  <property name=\"geometry\">\n"
        "   <rect>\n"
        "    <x>0</x>\n"
        "    <y>0</y>\n"
        "    <width>105</width>\n"
        "    <height>105</height>\n"
        "   </rect>\n"
        "  </property>\n"
        "  <property name=\"toolTip\" >\n"
        "   <string>A KLNImage widget</string>\n"
        "  </property>\n"
        "  <property name=\"whatsThis\" >\n"
        "   <string>This is KLNImage widget for Corvane Program.</string>\n"
        "  </property>\n"
        " </widget>\n"
        "</ui>\n");
}
