// SPDX-License-Identifier: BSD-3-Clause
#include "klnimage.h"
#include "viewtestsupport.h"

#include <QtTest>

#include <cmath>
#include <limits>

// Call a getter or a setter directly, with the value in a variant.
using Getter = QVariant (*)(const KLImage &);
using Setter = void (*)(KLImage &, const QVariant &);
// QTest stores column values by metatype, so both function pointer types are declared here, ahead
// of the addColumn<Getter>() and addColumn<Setter>() calls that rely on it.
Q_DECLARE_METATYPE(Getter)
Q_DECLARE_METATYPE(Setter)

class tst_KLImage : public QObject
{
    Q_OBJECT

private slots:
    void defaults_data();
    void defaults();
    void propertyDeclarations_data();
    void propertyDeclarations();
    void signalDeclarations_data();
    void signalDeclarations();
    void drawnSettingRepaint_data();
    void drawnSettingRepaint();
    void notANumberGapAlwaysChanges_data();
    void notANumberGapAlwaysChanges();
    void zoomSettersSignalEveryCall_data();
    void zoomSettersSignalEveryCall();
    void releaseImages_data();
    void releaseImages();
    void releaseSharedImages_data();
    void releaseSharedImages();
    void copyPictureIn_data();
    void copyPictureIn();
};

namespace {

// A QColor rather than the enum value Qt::black, so that a variant made from it holds a QColor and
// passes the userType() check in defaults(). It has to stay above drawnSettings, which copies it
// during static initialisation in order of definition.
const QColor black(Qt::black);

// One row of the table that drives both repaint tests. The setter is a plain function pointer, so
// the lambdas in the table must not capture anything.
struct DrawnSetting
{
    // Serves as the property name for property() and setProperty() as well as in the row titles,
    // so it must match the declared property exactly.
    const char *name;
    Setter set;
    // Has to be the value a new widget starts with: drawnSettingRepaint() compares it with the
    // property before writing anything.
    QVariant initial;
    QVariant other;
};

// The settings that schedule a repaint when they change, each with its
// default and another value of its type.
const DrawnSetting drawnSettings[] = {
    {"grid", [](KLImage &w, const QVariant &v) { w.setGrid(v.toBool()); }, false, true},
    {"gridColor", [](KLImage &w, const QVariant &v) { w.setGridColor(v.value<QColor>()); },
     black, QColor(Qt::red)},
    {"gridGapX", [](KLImage &w, const QVariant &v) { w.setGridGapX(v.toDouble()); }, 1.0, 2.5},
    {"gridGapY", [](KLImage &w, const QVariant &v) { w.setGridGapY(v.toDouble()); }, 1.0, 0.5},
    {"gridMark", [](KLImage &w, const QVariant &v) { w.setGridMark(v.toInt()); }, 0, 5},
    {"gridMarkColor",
     [](KLImage &w, const QVariant &v) { w.setGridMarkColor(v.value<QColor>()); }, black,
     QColor(10, 20, 30, 40)},
    {"coordinationTransfer",
     [](KLImage &w, const QVariant &v) { w.setCoordinationTransfer(v.toBool()); }, false, true},
};

// Writes value either through the setter or through the property system.
void write(KLImage &widget, const char *property, Setter setter, bool viaProperty,
           const QVariant &value)
{
    // setProperty() returns false for a name that is not a declared property, so a misspelt name
    // fails here instead of quietly adding a dynamic property. A failing QVERIFY returns from this
    // helper only; the calling test records the failure but runs on.
    if (viaProperty)
        QVERIFY(widget.setProperty(property, value));
    else
        setter(widget, value);
}

const char *route(bool viaProperty)
{
    return viaProperty ? "setProperty" : "setter";
}

} // namespace

// Builds one row per class and setting, nine settings for each of the two classes. The class name
// goes into the title, as in "KLNImage gridGapX", which keeps the titles distinct.
void tst_KLImage::defaults_data()
{
    QTest::addColumn<bool>("derived");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<Getter>("getter");
    QTest::addColumn<QVariant>("expected");

    // KLNImage's constructor must leave every inherited setting alone.
    for (const bool derived : {false, true}) {
        const char *className = derived ? "KLNImage" : "KLImage";
        const auto row = [&](const char *property, Getter getter, const QVariant &expected) {
            QTest::addRow("%s %s", className, property)
                << derived << QByteArray(property) << getter << expected;
        };
        // The explicit QVariant return type is what lets each lambda convert to Getter. Without it
        // this one would return the type of zoomIn() and no longer match the function pointer.
        row("zoomIn", [](const KLImage &w) -> QVariant { return w.zoomIn(); }, 1);
        row("zoomOut", [](const KLImage &w) -> QVariant { return w.zoomOut(); }, 1);
        row("grid", [](const KLImage &w) -> QVariant { return w.grid(); }, false);
        row("gridColor", [](const KLImage &w) -> QVariant { return w.gridColor(); }, black);
        row("gridGapX", [](const KLImage &w) -> QVariant { return w.gridGapX(); }, 1.0);
        row("gridGapY", [](const KLImage &w) -> QVariant { return w.gridGapY(); }, 1.0);
        row("gridMark", [](const KLImage &w) -> QVariant { return w.gridMark(); }, 0);
        row("gridMarkColor", [](const KLImage &w) -> QVariant { return w.gridMarkColor(); },
            black);
        row("coordinationTransfer",
            [](const KLImage &w) -> QVariant { return w.coordinationTransfer(); }, false);
    }
}

// Reads the setting once through the getter and once through the property system, so that a
// property bound to the wrong getter shows up. The type is compared before the value both times,
// because variants of different number types can compare equal.
void tst_KLImage::defaults()
{
    QFETCH(bool, derived);
    QFETCH(QByteArray, property);
    QFETCH(Getter, getter);
    QFETCH(QVariant, expected);

    const QScopedPointer<const KLImage> widget(derived ? new KLNImage : new KLImage);
    const QVariant fromGetter = getter(*widget);
    QCOMPARE(fromGetter.userType(), expected.userType());
    QCOMPARE(fromGetter, expected);
    const QVariant read = widget->property(property.constData());
    QCOMPARE(read.userType(), expected.userType());
    QCOMPARE(read, expected);
}

// The rows number the properties 0 to 8, in step with the total of 9 that propertyDeclarations()
// passes on. Adding, removing or reordering a property means changing both. An empty notify signal
// stands for a property that has none, which holds for all but the two zoom factors.
void tst_KLImage::propertyDeclarations_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("notifySignal");

    QTest::newRow("zoomIn") << 0 << QByteArray("zoomIn") << int(QMetaType::Int)
                            << QByteArray("zoomInChanged(int)");
    QTest::newRow("zoomOut") << 1 << QByteArray("zoomOut") << int(QMetaType::Int)
                             << QByteArray("zoomOutChanged(int)");
    QTest::newRow("grid") << 2 << QByteArray("grid") << int(QMetaType::Bool) << QByteArray();
    QTest::newRow("gridColor") << 3 << QByteArray("gridColor") << int(QMetaType::QColor)
                               << QByteArray();
    QTest::newRow("gridGapX") << 4 << QByteArray("gridGapX") << int(QMetaType::Double)
                              << QByteArray();
    QTest::newRow("gridGapY") << 5 << QByteArray("gridGapY") << int(QMetaType::Double)
                              << QByteArray();
    QTest::newRow("gridMark") << 6 << QByteArray("gridMark") << int(QMetaType::Int)
                              << QByteArray();
    QTest::newRow("gridMarkColor") << 7 << QByteArray("gridMarkColor") << int(QMetaType::QColor)
                                   << QByteArray();
    QTest::newRow("coordinationTransfer") << 8 << QByteArray("coordinationTransfer")
                                          << int(QMetaType::Bool) << QByteArray();
}

void tst_KLImage::propertyDeclarations()
{
    QFETCH(int, index);
    QFETCH(QByteArray, name);
    QFETCH(int, type);
    QFETCH(QByteArray, notifySignal);

    checkOwnProperty(KLImage::staticMetaObject, 9, index, name, type, true, notifySignal);
}

void tst_KLImage::signalDeclarations_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArrayList>("parameterNames");

    // A list with one empty name, not an empty list: a signal with a single unnamed parameter
    // still reports one entry for it.
    const QByteArrayList unnamed{QByteArray()};
    const QByteArrayList paintParameters{"painter", "x", "y", "w", "h"};
    QTest::newRow("zoomInChanged") << 0 << QByteArray("zoomInChanged(int)") << unnamed;
    QTest::newRow("zoomOutChanged") << 1 << QByteArray("zoomOutChanged(int)") << unnamed;
    QTest::newRow("positionChanged") << 2 << QByteArray("positionChanged(QPoint)") << unnamed;
    // Signatures are written in Qt's normalised form, without spaces after commas. A non-const
    // reference such as QPainter& keeps its ampersand there, while a const reference would appear
    // as the plain type.
    QTest::newRow("vectorPainted") << 3 << QByteArray("vectorPainted(QPainter&,int,int,int,int)")
                                   << paintParameters;
    QTest::newRow("directlyPainted")
        << 4 << QByteArray("directlyPainted(QPainter&,int,int,int,int)") << paintParameters;
}

void tst_KLImage::signalDeclarations()
{
    QFETCH(int, index);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArrayList, parameterNames);

    const QMetaObject &mo = KLImage::staticMetaObject;
    QCOMPARE(QByteArray(mo.className()), QByteArray("KLImage"));
    QCOMPARE(mo.superClass(), &QWidget::staticMetaObject);
    // Five signals and no slot or invokable method of its own.
    checkOwnSignal(mo, 5, index, signature, parameterNames);
}

void tst_KLImage::drawnSettingRepaint_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<bool>("viaProperty");
    QTest::addColumn<QVariant>("initial");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<int>("expectedPaints");

    for (const DrawnSetting &s : drawnSettings) {
        for (const bool viaProperty : {false, true}) {
            QTest::addRow("%s unchanged via %s", s.name, route(viaProperty))
                << QByteArray(s.name) << s.set << viaProperty << s.initial << s.initial << 0;
            QTest::addRow("%s changed via %s", s.name, route(viaProperty))
                << QByteArray(s.name) << s.set << viaProperty << s.initial << s.other << 1;
        }
    }
}

void tst_KLImage::drawnSettingRepaint()
{
    QFETCH(QByteArray, property);
    QFETCH(Setter, setter);
    QFETCH(bool, viaProperty);
    QFETCH(QVariant, initial);
    QFETCH(QVariant, written);
    QFETCH(int, expectedPaints);

    KLNImage widget;
    widget.resize(60, 40);
    PaintCounter counter(&widget);
    QSignalSpy zoomIn(&widget, &KLImage::zoomInChanged);
    QSignalSpy zoomOut(&widget, &KLImage::zoomOutChanged);
    // The widget must be visible before anything is written, because QWidget::update() does
    // nothing on a hidden widget and every count would then be 0.
    QVERIFY(counter.showAndSettle());
    // Guards the table itself: if its initial value were not the real default, an "unchanged" row
    // would in truth write a change.
    QCOMPARE(widget.property(property.constData()), initial);

    write(widget, property.constData(), setter, viaProperty, written);
    QCOMPARE(widget.property(property.constData()), written);
    // In a "changed" row the three counts in this test are 1, 0 and 1, so each call has to report
    // only the paints since the previous one, not a running total.
    QCOMPARE(counter.paintsAfterPostedEvents(), expectedPaints);
    QCOMPARE(zoomIn.count(), 0);
    QCOMPARE(zoomOut.count(), 0);

    // Writing the value that is now stored is not noticed either.
    write(widget, property.constData(), setter, viaProperty, written);
    QCOMPARE(counter.paintsAfterPostedEvents(), 0);

    // The counter is live: an explicit update is seen.
    widget.update();
    QCOMPARE(counter.paintsAfterPostedEvents(), 1);
}

void tst_KLImage::notANumberGapAlwaysChanges_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<bool>("viaProperty");

    for (const DrawnSetting &s : drawnSettings) {
        // Selects by the type of the default, which leaves gridGapX and gridGapY and so four rows.
        // A further double setting in the table would join this test without any edit here.
        if (s.initial.userType() != QMetaType::Double)
            continue;
        for (const bool viaProperty : {false, true})
            QTest::addRow("%s via %s", s.name, route(viaProperty))
                << QByteArray(s.name) << s.set << viaProperty;
    }
}

// NaN is unequal to everything, itself included, so a setter that compares old and new values sees
// a change even when NaN replaces NaN. The test therefore expects a paint for each of three
// identical writes, where any ordinary value would give one for the first write only.
void tst_KLImage::notANumberGapAlwaysChanges()
{
    QFETCH(QByteArray, property);
    QFETCH(Setter, setter);
    QFETCH(bool, viaProperty);

    KLNImage widget;
    widget.resize(60, 40);
    PaintCounter counter(&widget);
    QVERIFY(counter.showAndSettle());

    const QVariant nan = std::numeric_limits<double>::quiet_NaN();
    for (int call = 1; call <= 3; ++call) {
        write(widget, property.constData(), setter, viaProperty, nan);
        // Checked with isnan(), because comparing the stored value with the written one by ==
        // would be false even when NaN was stored correctly.
        QVERIFY2(std::isnan(widget.property(property.constData()).toDouble()),
                 qPrintable(QString("call %1").arg(call)));
        QVERIFY2(counter.paintsAfterPostedEvents() == 1, qPrintable(QString("call %1").arg(call)));
    }

    // A number replaces the NaN like any other change.
    write(widget, property.constData(), setter, viaProperty, 1.0);
    QCOMPARE(widget.property(property.constData()).toDouble(), 1.0);
    QCOMPARE(counter.paintsAfterPostedEvents(), 1);
}

// Three value lists for each zoom property and each way of writing make twelve rows. Zero and -2
// are in the lists to show that the setters store what they are given instead of limiting it to 1.
void tst_KLImage::zoomSettersSignalEveryCall_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<bool>("viaProperty");
    QTest::addColumn<QList<int>>("values");

    const QList<int> repeated{3, 3};
    const QList<int> sameAsDefault{1, 1};
    const QList<int> belowOne{0, -2};
    for (const char *property : {"zoomIn", "zoomOut"}) {
        for (const bool viaProperty : {false, true}) {
            const char *via = route(viaProperty);
            QTest::addRow("%s 3 twice via %s", property, via)
                << QByteArray(property) << viaProperty << repeated;
            QTest::addRow("%s default again via %s", property, via)
                << QByteArray(property) << viaProperty << sameAsDefault;
            QTest::addRow("%s below one via %s", property, via)
                << QByteArray(property) << viaProperty << belowOne;
        }
    }
}

// Unlike the drawn settings, a zoom factor announces every write, equal or not, and causes no
// repaint. The test follows that through a list of writes and makes sure the opposite zoom factor
// neither changes nor signals.
void tst_KLImage::zoomSettersSignalEveryCall()
{
    QFETCH(QByteArray, property);
    QFETCH(bool, viaProperty);
    QFETCH(QList<int>, values);

    KLNImage widget;
    widget.resize(60, 40);
    PaintCounter counter(&widget);
    const bool in = property == "zoomIn";
    // Both alternatives are KLImage signals taking an int, so they share one member pointer type
    // and the choice can be made at run time.
    QSignalSpy own(&widget, in ? &KLImage::zoomInChanged : &KLImage::zoomOutChanged);
    QSignalSpy other(&widget, in ? &KLImage::zoomOutChanged : &KLImage::zoomInChanged);
    QVERIFY(counter.showAndSettle());

    for (int i = 0; i < values.size(); ++i) {
        const int value = values.at(i);
        if (viaProperty)
            QVERIFY(widget.setProperty(property.constData(), value));
        else if (in)
            widget.setZoomIn(value);
        else
            widget.setZoomOut(value);
        // The count must grow on every pass. With the values 3 and 3 the second write changes
        // nothing, yet the spy has to hold two signals after it.
        QCOMPARE(own.count(), i + 1);
        QCOMPARE(own.last().at(0).toInt(), value);
        QCOMPARE(in ? widget.zoomIn() : widget.zoomOut(), value);
        QCOMPARE(counter.paintsAfterPostedEvents(), 0);
    }
    QCOMPARE(other.count(), 0);
    QCOMPARE(in ? widget.zoomOut() : widget.zoomIn(), 1);
}

void tst_KLImage::releaseImages_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<bool>("byDestructor");

    // The order matters: releaseImages() compares this list with the deletion log entry by entry.
    // It states the expected order of deletion, with overlayImage between the first and second
    // spare, and shorter lists must keep the same order.
    const QStringList all{"image", "spareImage1", "overlayImage", "spareImage2", "spareImage3"};
    for (const bool byDestructor : {false, true}) {
        const char *how = byDestructor ? "destroyed" : "released";
        QTest::addRow("all five %s", how) << all << byDestructor;
        QTest::addRow("spare images only %s", how)
            << QStringList{"spareImage1", "spareImage2", "spareImage3"} << byDestructor;
        QTest::addRow("overlay and last spare %s", how)
            << QStringList{"overlayImage", "spareImage3"} << byDestructor;
        QTest::addRow("none %s", how) << QStringList() << byDestructor;
    }
}

void tst_KLImage::releaseImages()
{
    QFETCH(QStringList, stored);
    QFETCH(bool, byDestructor);

    QStringList log;
    // A plain KLImage, since a KLNImage brings a picture of its own in image, which storing a
    // tracked one would overwrite and leak.
    auto *widget = new KLImage;
    // Taking the pointer as auto *& lets one lambda assign members of different pointer types,
    // such as image and the spares, and write to the member itself instead of a copy.
    const auto storeIfListed = [&](const QString &name, auto *&pointer) {
        if (stored.contains(name))
            pointer = new TrackedImage(name, &log);
    };
    storeIfListed("image", widget->image);
    storeIfListed("spareImage1", widget->spareImage1);
    storeIfListed("overlayImage", widget->overlayImage);
    storeIfListed("spareImage2", widget->spareImage2);
    storeIfListed("spareImage3", widget->spareImage3);

    // Once the widget is gone its members cannot be read, so this path can judge by the log alone.
    // The log is a local of the test and outlives the widget.
    if (byDestructor) {
        delete widget;
        QCOMPARE(log, stored);
        return;
    }

    widget->releaseImages();
    QCOMPARE(log, stored);
    QVERIFY(!widget->image);
    QVERIFY(!widget->spareImage1);
    QVERIFY(!widget->overlayImage);
    QVERIFY(!widget->spareImage2);
    QVERIFY(!widget->spareImage3);

    // A second release and then the destructor find null pointers only. The log must stay as it
    // was, which proves that nothing is deleted twice.
    widget->releaseImages();
    delete widget;
    QCOMPARE(log, stored);
}

void tst_KLImage::releaseSharedImages_data()
{
    QTest::addColumn<QStringList>("sharing");
    QTest::addColumn<bool>("widget");
    QTest::addColumn<bool>("byDestructor");

    // The pointers listed hold one and the same picture.
    const QList<QPair<const char *, QStringList>> cases{
        {"image as overlay", {"image", "overlayImage"}},
        {"image as first spare", {"image", "spareImage1"}},
        {"overlay as last spare", {"overlayImage", "spareImage3"}},
        {"one picture in all five",
         {"image", "spareImage1", "overlayImage", "spareImage2", "spareImage3"}},
    };
    // Every sharing pattern runs three ways: an explicit release on KLImage, destruction of
    // KLImage and destruction of KLNImage. The two flags after the list are widget and
    // byDestructor, in that order.
    for (const auto &sharing : cases) {
        QTest::addRow("%s, KLImage released", sharing.first) << sharing.second << false << false;
        QTest::addRow("%s, KLImage destroyed", sharing.first) << sharing.second << false << true;
        QTest::addRow("%s, KLNImage destroyed", sharing.first) << sharing.second << true << true;
    }
}

// A host may store one picture in two pointers; it is deleted once.
void tst_KLImage::releaseSharedImages()
{
    QFETCH(QStringList, sharing);
    QFETCH(bool, widget);
    QFETCH(bool, byDestructor);

    QStringList log;
    KLImage *view = widget ? new KLNImage : new KLImage;
    // The constructor of KLNImage has already put a picture in image. It is deleted here because
    // the assignments below replace the pointer and nothing else would free it.
    if (widget)
        delete view->image;
    auto *shared = new TrackedImage(QStringLiteral("shared"), &log);
    // Pointers that are not listed are set to null, not left alone as in releaseImages(). In the
    // "overlay as last spare" row of a KLNImage, image would otherwise still point to the picture
    // just deleted.
    const auto storeIfListed = [&](const QString &name, auto *&pointer) {
        pointer = sharing.contains(name) ? shared : nullptr;
    };
    storeIfListed("image", view->image);
    storeIfListed("spareImage1", view->spareImage1);
    storeIfListed("overlayImage", view->overlayImage);
    storeIfListed("spareImage2", view->spareImage2);
    storeIfListed("spareImage3", view->spareImage3);

    if (!byDestructor) {
        view->releaseImages();
        QVERIFY(!view->image && !view->spareImage1 && !view->overlayImage && !view->spareImage2
                && !view->spareImage3);
    }
    delete view;
    // Exactly one entry is right: an empty log would mean a leak, and a second entry a double
    // deletion.
    QCOMPARE(log, QStringList{"shared"});
}

// What the pointer under test holds before the setter runs: null, a picture that no other pointer
// has, or one that spareImage2 points to as well.
enum class Held { Nothing, OwnPicture, SharedPicture };
Q_DECLARE_METATYPE(Held)

void tst_KLImage::copyPictureIn_data()
{
    QTest::addColumn<bool>("overlay");
    QTest::addColumn<Held>("held");

    for (const bool overlay : {false, true}) {
        const char *member = overlay ? "overlayImage" : "image";
        QTest::addRow("%s null", member) << overlay << Held::Nothing;
        QTest::addRow("%s holds its own picture", member) << overlay << Held::OwnPicture;
        QTest::addRow("%s shares its picture with a spare", member) << overlay << Held::SharedPicture;
    }
}

// setImage() and setOverlayImage() copy into the owned picture, keep its
// address, leave a picture another pointer shares alone, repaint, and every
// picture is still deleted exactly once.
void tst_KLImage::copyPictureIn()
{
    QFETCH(bool, overlay);
    QFETCH(Held, held);

    QStringList log;
    auto *widget = new KLNImage;
    widget->resize(60, 40);
    // Drops the picture from the constructor so that image and overlayImage both start out null
    // and the row alone decides what is held.
    delete widget->image;
    widget->image = nullptr;
    // A reference to the member, so that it shows whatever pointer the setter leaves there. By
    // contrast, other and before are copies taken ahead of the call, for comparison afterwards.
    QImage *&slot = overlay ? widget->overlayImage : widget->image;
    QImage *const other = overlay ? widget->image : widget->overlayImage;
    QImage *before = nullptr;
    if (held != Held::Nothing)
        slot = before = new TrackedImage(QStringLiteral("held"), &log);
    if (held == Held::SharedPicture)
        widget->spareImage2 = before;

    PaintCounter counter(widget);
    QVERIFY(counter.showAndSettle());
    QImage picture(7, 5, QImage::Format_RGB32);
    picture.fill(QColor(10, 20, 30));
    if (overlay)
        widget->setOverlayImage(picture);
    else
        widget->setImage(picture);

    QVERIFY(slot);
    QCOMPARE(QImage(*slot), picture);
    QCOMPARE(overlay ? widget->image : widget->overlayImage, other);
    // The address may stay only where the widget was sole holder. With null, before is null and
    // slot is not; with a shared picture, slot must have moved to a new one. Both give false on
    // each side.
    QCOMPARE(slot == before, held == Held::OwnPicture);
    if (held == Held::SharedPicture) {
        QCOMPARE(widget->spareImage2, static_cast<QPaintDevice *>(before));
        // The picture copied in is 7 by 5, so a size still at 4 by 4 shows that the shared one was
        // not written to.
        QCOMPARE(before->size(), QSize(4, 4));
    }
    QCOMPARE(counter.paintsAfterPostedEvents(), 1);

    // The caller's picture is its own: changing it leaves the widget's alone.
    picture.fill(Qt::black);
    QCOMPARE(slot->pixelColor(0, 0), QColor(10, 20, 30));

    delete widget;
    // Only the tracked picture writes to the log. In the null row the setter made an ordinary
    // picture, so nothing is logged; in the other two rows "held" must appear once, whether slot
    // or spareImage2 still points to it.
    QCOMPARE(log, held == Held::Nothing ? QStringList() : QStringList{"held"});
}

QTEST_MAIN(tst_KLImage)
#include "tst_klimage.moc"
