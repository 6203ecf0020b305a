// SPDX-License-Identifier: BSD-3-Clause
#include "levelsdialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QDoubleSpinBox>
#include <QtTest>

using DisplayPicture::Levels;

// The data table stores Levels in QVariant, so the type has to be a known metatype.
Q_DECLARE_METATYPE(Levels)

namespace {

QImage grey16Ramp()
{
    // Ten equal rows give each of the 100 values from 1000 to 1990 one percent of the pixels, so
    // the 0.5th percentile falls on the lowest and the 99.5th on the highest.
    QImage picture(100, 10, QImage::Format_Grayscale16);
    for (int y = 0; y < picture.height(); ++y) {
        auto *row = reinterpret_cast<quint16 *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            row[x] = quint16(1000 + 10 * x);
    }
    return picture;
}

// The dialog's spin boxes: black point first.
QList<QDoubleSpinBox *> spinBoxes(LevelsDialog &dialog)
{
    return dialog.findChildren<QDoubleSpinBox *>();
}

} // namespace

class tst_LevelsDialog : public QObject
{
    Q_OBJECT

private slots:
    void typedValues_data();
    void typedValues();
    void autoRunsOffTheGuiThread();
};

void tst_LevelsDialog::typedValues_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Levels>("expected");

    // Typed key by key, 2500 passes through 2, 25 and 250, all below black; black stays at 1000
    // only if these partial values don't push it.
    QTest::newRow("white 2500 over 2000 keeps black 1000")
        << 1 << "2500" << Levels{1000, 2500};
    QTest::newRow("black 1500 under white 2000") << 0 << "1500" << Levels{1500, 2000};
    QTest::newRow("white typed below black pushes black under it")
        << 1 << "500" << Levels{499, 500};
}

void tst_LevelsDialog::typedValues()
{
    QFETCH(int, box);
    QFETCH(QString, typed);
    QFETCH(Levels, expected);

    LevelsDialog dialog(grey16Ramp(), Levels{1000, 2000});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QDoubleSpinBox *spin = spinBoxes(dialog).at(box);
    spin->setFocus();
    // With the old text selected, the typed digits replace it instead of being inserted into it.
    spin->selectAll();
    QTest::keyClicks(spin, typed);
    // Tab takes the focus away, which ends the edit before the levels are read.
    QTest::keyClick(spin, Qt::Key_Tab);
    QCOMPARE(dialog.levels(), expected);
}

void tst_LevelsDialog::autoRunsOffTheGuiThread()
{
    LevelsDialog dialog(grey16Ramp(), Levels{1000, 2000});
    QPushButton *autoButton = nullptr;
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("&Auto"))
            autoButton = button;
    }
    QVERIFY(autoButton);
    autoButton->click();
    // Nothing changes before the worker's answer comes back through the
    // event loop.
    QCOMPARE(dialog.levels(), (Levels{1000, 2000}));
    QVERIFY(!autoButton->isEnabled());
    // The 0.5th and 99.5th percentiles of 1000, 1010, ..., 1990.
    QTRY_COMPARE(dialog.levels(), (Levels{1000, 1990}));
    // This check doesn't wait, so the button must be enabled again by the time the new levels are
    // seen.
    QVERIFY(autoButton->isEnabled());
}

// Widgets need the QApplication that this macro creates.
QTEST_MAIN(tst_LevelsDialog)
#include "tst_levelsdialog.moc"
