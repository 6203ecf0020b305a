// SPDX-License-Identifier: BSD-3-Clause
#include "klnimage.h"
#include "ui_klnimageform.h"

#include <QtTest>

// Each test builds a plain QWidget, lets the generated Ui::KLNImageForm fill it, and inspects the
// KLNImage that setupUi() made. One test checks class, name, parent, geometry and picture; the
// other takes a single property per data row and reads it back through the meta-object. No state
// passes between rows, since form and ui are locals.
class tst_DesignerForm : public QObject
{
    Q_OBJECT

private slots:
    void setupUiCreatesTheWidget();
    void setupUiSetsProperties_data();
    void setupUiSetsProperties();
};

void tst_DesignerForm::setupUiCreatesTheWidget()
{
    QWidget form;
    Ui::KLNImageForm ui;
    ui.setupUi(&form);

    QVERIFY(ui.imageView);
    QCOMPARE(QByteArray(ui.imageView->metaObject()->className()), QByteArray("KLNImage"));
    QCOMPARE(ui.imageView->objectName(), QString("imageView"));
    QCOMPARE(ui.imageView->parentWidget(), &form);
    QCOMPARE(ui.imageView->geometry(), QRect(10, 20, 105, 105));
    QCOMPARE(form.findChild<KLNImage *>("imageView"), ui.imageView);
    // The form sets properties only: the widget keeps its own picture.
    QVERIFY(ui.imageView->image);
    QCOMPARE(ui.imageView->image->size(), QSize(500, 500));
}

void tst_DesignerForm::setupUiSetsProperties_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("zoomIn") << QByteArray("zoomIn") << QVariant(4);
    QTest::newRow("zoomOut") << QByteArray("zoomOut") << QVariant(3);
    QTest::newRow("grid") << QByteArray("grid") << QVariant(true);
    QTest::newRow("gridColor") << QByteArray("gridColor") << QVariant(QColor(255, 0, 0));
    QTest::newRow("gridGapX") << QByteArray("gridGapX") << QVariant(2.5);
    QTest::newRow("gridMark") << QByteArray("gridMark") << QVariant(5);
    QTest::newRow("gridMarkColor")
        << QByteArray("gridMarkColor") << QVariant(QColor(0, 128, 255, 128));
    QTest::newRow("coordinationTransfer") << QByteArray("coordinationTransfer") << QVariant(true);
    QTest::newRow("centerBase") << QByteArray("centerBase") << QVariant(true);
    QTest::newRow("centerCoordinate") << QByteArray("centerCoordinate") << QVariant(false);
    // The other rows show that values from the form arrive; this one shows that setting gridGapX
    // to 2.5 leaves its neighbour at 1.0.
    QTest::newRow("gridGapY left at its default") << QByteArray("gridGapY") << QVariant(1.0);
}

void tst_DesignerForm::setupUiSetsProperties()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);

    QWidget form;
    Ui::KLNImageForm ui;
    ui.setupUi(&form);

    const QVariant value = ui.imageView->property(property.constData());
    // Comparing variants may convert between number types, so an int 1 can equal a double 1.0.
    // Checking the type first makes the gridGapY row insist on a double.
    QCOMPARE(value.userType(), expected.userType());
    QCOMPARE(value, expected);
}

QTEST_MAIN(tst_DesignerForm)
#include "tst_designerform.moc"
