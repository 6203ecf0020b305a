// SPDX-License-Identifier: BSD-3-Clause
#include "klnimage.h"
#include "viewtestsupport.h"

#include <QtTest>

// What the widget's image pointer holds in a size-hint case.
enum class Picture { NullPointer, NullImage, Sized };
Q_DECLARE_METATYPE(Picture)

using Getter = QVariant (*)(const KLNImage &);
Q_DECLARE_METATYPE(Getter)

class tst_KLNImage : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void propertyDefaults_data();
    void propertyDefaults();
    void propertyDeclarations_data();
    void propertyDeclarations();
    void readOnlyPositions_data();
    void readOnlyPositions();
    void centringSettersOnlyStore_data();
    void centringSettersOnlyStore();
    void sizeHint_data();
    void sizeHint();
    void destructionDeletesEachPictureOnce();
    void signalDeclarations_data();
    void signalDeclarations();
};

void tst_KLNImage::construction()
{
    QWidget parent;
    const KLNImage widget(&parent);
    QCOMPARE(widget.parentWidget(), &parent);

    QVERIFY(widget.image);
    QCOMPARE(widget.image->size(), QSize(500, 500));
    QCOMPARE(widget.image->format(), QImage::Format_ARGB32);
    QImage white(500, 500, QImage::Format_ARGB32);
    white.fill(QColor(255, 255, 255, 255));
    QVERIFY(*widget.image == white);
    QVERIFY(!widget.overlayImage);
    QVERIFY(!widget.spareImage1);
    QVERIFY(!widget.spareImage2);
    QVERIFY(!widget.spareImage3);

    QVERIFY(widget.hasMouseTracking());
    QCOMPARE(widget.focusPolicy(), Qt::NoFocus);
    QVERIFY(!widget.acceptDrops());
    QVERIFY(widget.objectName().isEmpty());
    QCOMPARE(widget.drawOffsetX, 0.0);
    QCOMPARE(widget.drawOffsetY, 0.0);
}

void tst_KLNImage::propertyDefaults_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<Getter>("getter");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("realPosX") << QByteArray("realPosX")
                              << Getter([](const KLNImage &w) -> QVariant { return w.realPosX(); })
                              << QVariant(0.0);
    QTest::newRow("realPosY") << QByteArray("realPosY")
                              << Getter([](const KLNImage &w) -> QVariant { return w.realPosY(); })
                              << QVariant(0.0);
    QTest::newRow("centerBase")
        << QByteArray("centerBase")
        << Getter([](const KLNImage &w) -> QVariant { return w.centerBase(); }) << QVariant(false);
    QTest::newRow("centerCoordinate")
        << QByteArray("centerCoordinate")
        << Getter([](const KLNImage &w) -> QVariant { return w.centerCoordinate(); })
        << QVariant(true);
}

void tst_KLNImage::propertyDefaults()
{
    QFETCH(QByteArray, property);
    QFETCH(Getter, getter);
    QFETCH(QVariant, expected);

    const KLNImage widget;
    const QVariant read = widget.property(property.constData());
    QCOMPARE(read.userType(), expected.userType());
    QCOMPARE(read, expected);
    QCOMPARE(getter(widget), expected);
}

void tst_KLNImage::propertyDeclarations_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("writable");

    QTest::newRow("realPosX") << 0 << QByteArray("realPosX") << int(QMetaType::Double) << false;
    QTest::newRow("realPosY") << 1 << QByteArray("realPosY") << int(QMetaType::Double) << false;
    QTest::newRow("centerBase") << 2 << QByteArray("centerBase") << int(QMetaType::Bool) << true;
    QTest::newRow("centerCoordinate")
        << 3 << QByteArray("centerCoordinate") << int(QMetaType::Bool) << true;
}

void tst_KLNImage::propertyDeclarations()
{
    QFETCH(int, index);
    QFETCH(QByteArray, name);
    QFETCH(int, type);
    QFETCH(bool, writable);

    const QMetaObject &mo = KLNImage::staticMetaObject;
    // The inherited nine come first, in KLImage's own order.
    QCOMPARE(mo.propertyOffset(), KLImage::staticMetaObject.propertyCount());
    checkOwnProperty(mo, 4, index, name, type, writable, QByteArray());
}

void tst_KLNImage::readOnlyPositions_data()
{
    QTest::addColumn<QByteArray>("property");

    QTest::newRow("realPosX") << QByteArray("realPosX");
    QTest::newRow("realPosY") << QByteArray("realPosY");
}

void tst_KLNImage::readOnlyPositions()
{
    QFETCH(QByteArray, property);

    KLNImage widget;
    QVERIFY(!widget.setProperty(property.constData(), 42.5));
    QCOMPARE(widget.property(property.constData()), QVariant(0.0));
    // A rejected write must not turn into a dynamic property either.
    QVERIFY(widget.dynamicPropertyNames().isEmpty());
}

void tst_KLNImage::centringSettersOnlyStore_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<bool>("viaProperty");
    QTest::addColumn<bool>("value");

    for (const char *property : {"centerBase", "centerCoordinate"}) {
        for (const bool viaProperty : {false, true}) {
            for (const bool value : {false, true}) {
                QTest::addRow("%s %s via %s", property, value ? "true" : "false",
                              viaProperty ? "setProperty" : "setter")
                    << QByteArray(property) << viaProperty << value;
            }
        }
    }
}

void tst_KLNImage::centringSettersOnlyStore()
{
    QFETCH(QByteArray, property);
    QFETCH(bool, viaProperty);
    QFETCH(bool, value);

    KLNImage widget;
    widget.resize(60, 40);
    PaintCounter counter(&widget);
    QSignalSpy zoomIn(&widget, &KLImage::zoomInChanged);
    QVERIFY(counter.showAndSettle());

    // Twice: the second write stores the value that is already there.
    for (int call = 0; call < 2; ++call) {
        if (viaProperty)
            QVERIFY(widget.setProperty(property.constData(), value));
        else if (property == "centerBase")
            widget.setCenterBase(value);
        else
            widget.setCenterCoordinate(value);
        QCOMPARE(widget.property(property.constData()).toBool(), value);
        QCOMPARE(property == "centerBase" ? widget.centerBase() : widget.centerCoordinate(),
                 value);
        QCOMPARE(counter.paintsAfterPostedEvents(), 0);
    }
    QCOMPARE(zoomIn.count(), 0);
}

void tst_KLNImage::sizeHint_data()
{
    QTest::addColumn<Picture>("picture");
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<QSize>("widgetSize");
    QTest::addColumn<QSize>("expected");

    const QSize large(500, 500);
    const QSize own(500, 500);
    const QSize sixteenthOfOwn(31, 31);
    QTest::newRow("own picture, 30 wide and 200 high")
        << Picture::Sized << own << QSize(30, 200) << sixteenthOfOwn;
    QTest::newRow("own picture, 30 wide and 31 high")
        << Picture::Sized << own << QSize(30, 31) << sixteenthOfOwn;
    QTest::newRow("own picture, 200 wide and 30 high")
        << Picture::Sized << own << QSize(200, 30) << sixteenthOfOwn;
    QTest::newRow("own picture, 31 x 31") << Picture::Sized << own << QSize(31, 31) << large;
    QTest::newRow("own picture, 105 x 105") << Picture::Sized << own << QSize(105, 105) << large;
    QTest::newRow("800 x 320 picture, 49 x 500")
        << Picture::Sized << QSize(800, 320) << QSize(49, 500) << QSize(50, 20);
    QTest::newRow("800 x 320 picture, 500 x 19")
        << Picture::Sized << QSize(800, 320) << QSize(500, 19) << QSize(50, 20);
    QTest::newRow("800 x 320 picture, 50 x 20")
        << Picture::Sized << QSize(800, 320) << QSize(50, 20) << large;
    QTest::newRow("15 x 15 picture, 1 x 1")
        << Picture::Sized << QSize(15, 15) << QSize(1, 1) << large;
    QTest::newRow("15 x 15 picture, 0 x 0")
        << Picture::Sized << QSize(15, 15) << QSize(0, 0) << large;
    QTest::newRow("no picture, 1 x 1") << Picture::NullPointer << QSize() << QSize(1, 1) << large;
    QTest::newRow("no picture, 600 x 600")
        << Picture::NullPointer << QSize() << QSize(600, 600) << large;
    QTest::newRow("null picture, 1 x 1") << Picture::NullImage << QSize() << QSize(1, 1) << large;
}

void tst_KLNImage::sizeHint()
{
    QFETCH(Picture, picture);
    QFETCH(QSize, pictureSize);
    QFETCH(QSize, widgetSize);
    QFETCH(QSize, expected);

    KLNImage widget;
    if (picture != Picture::Sized || pictureSize != widget.image->size()) {
        delete widget.image;
        widget.image = nullptr;
        if (picture == Picture::NullImage)
            widget.image = new QImage;
        else if (picture == Picture::Sized)
            widget.image = new QImage(pictureSize, QImage::Format_ARGB32);
    }
    widget.resize(widgetSize);
    QCOMPARE(widget.size(), widgetSize);

    QCOMPARE(widget.sizeHint(), expected);
}

void tst_KLNImage::destructionDeletesEachPictureOnce()
{
    QStringList log;
    auto *widget = new KLNImage;
    delete widget->image;
    widget->image = new TrackedImage("image", &log);
    widget->spareImage1 = new TrackedImage("spareImage1", &log);
    widget->overlayImage = new TrackedImage("overlayImage", &log);
    widget->spareImage2 = new TrackedImage("spareImage2", &log);
    widget->spareImage3 = new TrackedImage("spareImage3", &log);

    delete widget;
    QCOMPARE(log, QStringList({"image", "spareImage1", "overlayImage", "spareImage2",
                               "spareImage3"}));
}

void tst_KLNImage::signalDeclarations_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArrayList>("parameterNames");

    int index = 0;
    for (const QByteArray &s : klnimageSignalSignatures()) {
        // Event signals carry the event; the mouse signals what it reports.
        const QByteArrayList parameterNames = s.contains("Mouse")
            ? QByteArrayList{"mouse", "keyboard", "x", "y"}
            : QByteArrayList{"event"};
        QTest::newRow(s.left(s.indexOf('(')).constData()) << index++ << s << parameterNames;
    }
}

void tst_KLNImage::signalDeclarations()
{
    QFETCH(int, index);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArrayList, parameterNames);

    const QMetaObject &mo = KLNImage::staticMetaObject;
    QCOMPARE(QByteArray(mo.className()), QByteArray("KLNImage"));
    QCOMPARE(mo.superClass(), &KLImage::staticMetaObject);
    // 23 signals and no slot or invokable method of its own.
    checkOwnSignal(mo, 23, index, signature, parameterNames);
}

QTEST_MAIN(tst_KLNImage)
#include "tst_klnimage.moc"
