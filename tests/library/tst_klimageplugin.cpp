// SPDX-License-Identifier: BSD-3-Clause
#include "klnimage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QPointer>
#include <QResource>
#include <QTranslator>
#include <QtEndian>
#include <QtTest>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

// Reads one of the plug-in's texts.
using TextQuery = QString (*)(const QDesignerCustomWidgetInterface &);
Q_DECLARE_METATYPE(TextQuery)

// What qt_metacast is expected to answer for a class or interface name.
enum class CastResult { Object, Interface, Null };
Q_DECLARE_METATYPE(CastResult)

namespace {

// Registered when the plug-in is loaded, so the icon tests depend on initTestCase() having run.
const char iconPath[] = ":/images/knimageplugin.png";
const char pluginClassName[] = "KlimagePlugin";

// The text that a widget dropped on a form starts from, line by line: the
// number of leading blanks, then the rest of the line.
const QPair<int, const char *> domXmlLines[] = {
    {0, "<ui language=\"c++\">"},
    {1, "<widget class=\"KLNImage\" name=\"Klnimage\">"},
    {2, "<property name=\"geometry\">"},
    {3, "<rect>"},
    {4, "<x>0</x>"},
    {4, "<y>0</y>"},
    {4, "<width>105</width>"},
    {4, "<height>105</height>"},
    {3, "</rect>"},
    {2, "</property>"},
    {2, "<property name=\"toolTip\" >"},
    {3, "<string>A KLNImage widget</string>"},
    {2, "</property>"},
    {2, "<property name=\"whatsThis\" >"},
    {3, "<string>This is KLNImage widget for Corvane Program.</string>"},
    {2, "</property>"},
    {1, "</widget>"},
    {0, "</ui>"},
};

QByteArray expectedDomXml()
{
    // Each line gets its blanks, its text and a newline, the last line included. The entry {4,
    // "<x>0</x>"} becomes four blanks, the tag and a line end.
    QByteArray xml;
    for (const auto &line : domXmlLines)
        xml += QByteArray(line.first, ' ') + line.second + '\n';
    return xml;
}

// Answers every lookup with a text that names its context, so that a test
// sees which texts go through translation and under which context.
class TaggingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        // A plain tr() call passes no disambiguation and -1 for n. Any other lookup gets a null
        // string, which Qt treats as not translated, so the source text would appear without the
        // tag.
        if (disambiguation || n != -1)
            return QString();
        // Both values go into a single arg() call, so a place marker inside the source text would
        // not be replaced in a second pass.
        return QStringLiteral("translated:%1:%2")
            .arg(QLatin1String(context), QString::fromUtf8(sourceText));
    }
    // The base class reports an empty translator when no file is loaded, and installTranslator()
    // refuses an empty one.
    bool isEmpty() const override { return false; }
};

// CRC-32 as PNG chunks carry it (ISO 3309, reflected polynomial 0xEDB88320).
quint32 pngCrc(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        // Without the cast, a byte of 0x80 or above would be sign-extended where char is signed
        // and would disturb the upper 24 bits.
        crc ^= quint8(byte);
        // The term 0u - (crc & 1u) is all ones when the lowest bit is set and zero otherwise, so
        // the polynomial is applied only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// The type is the four-letter chunk name, and data is the payload alone, without length and CRC.
struct PngChunk
{
    QByteArray type;
    QByteArray data;
};

// Splits a PNG file into its chunks; fails on a bad signature, a truncated
// chunk or a CRC mismatch.
bool parsePng(const QByteArray &file, QVector<PngChunk> *chunks, QString *error)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!file.startsWith(signature)) {
        *error = "no PNG signature";
        return false;
    }
    int at = signature.size();
    while (at < file.size()) {
        // Twelve bytes are the least a chunk can take: four each for length, type and CRC around
        // empty data.
        if (file.size() - at < 12) {
            *error = QString("truncated chunk header at %1").arg(at);
            return false;
        }
        const quint32 length = qFromBigEndian<quint32>(file.constData() + at);
        // Compares the length with what is left instead of adding it to the position, so a huge
        // value cannot overflow. The check above ensures the difference is not negative; with 20
        // bytes left, at most 8 may be data.
        if (length > quint32(file.size() - at - 12)) {
            *error = QString("truncated chunk at %1").arg(at);
            return false;
        }
        // The CRC covers type and data but not the length field, hence the start at at + 4.
        const QByteArray typeAndData = file.mid(at + 4, 4 + int(length));
        const quint32 crc = qFromBigEndian<quint32>(file.constData() + at + 8 + length);
        if (crc != pngCrc(typeAndData)) {
            *error = QString("CRC mismatch in chunk %1").arg(QString(typeAndData.left(4)));
            return false;
        }
        chunks->append({typeAndData.left(4), typeAndData.mid(4)});
        // Moves past the data and the twelve bytes around it. A first chunk at 8 with 13 bytes of
        // data puts the next one at 33.
        at += 12 + int(length);
    }
    // A file that ends right after the signature also gets here, with no chunks, so the caller has
    // to check for an empty list.
    return true;
}

} // namespace

// All tests work on one plug-in loaded by initTestCase(), which QTest runs before the others. Two
// of the tests delete its root object, so no test may keep that pointer for a later one; each asks
// plugin() or the loader again.
class tst_KlimagePlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void metaData_data();
    void metaData();
    void metaDataMatchesBuild();
    void instanceIsSharedUntilDeleted();
    void initializeOnce();
    void casts_data();
    void casts();
    void texts_data();
    void texts();
    void textsWithTranslator_data();
    void textsWithTranslator();
    void description();
    void createWidget_data();
    void createWidget();
    void iconResource();
    void iconLattice();
    void iconSwatches_data();
    void iconSwatches();
    void iconPngChunks();

private:
    QDesignerCustomWidgetInterface *plugin();

    QPluginLoader m_loader;
};

// Asks the loader on every call, because instance() creates a new root object after the old one
// was deleted. The result is null if there is no instance or if it lacks the Designer interface.
QDesignerCustomWidgetInterface *tst_KlimagePlugin::plugin()
{
    return qobject_cast<QDesignerCustomWidgetInterface *>(m_loader.instance());
}

void tst_KlimagePlugin::initTestCase()
{
    // The icon comes with the plug-in and with nothing that the test links.
    QVERIFY(!QFile::exists(iconPath));
    m_loader.setFileName(QStringLiteral(KLNIMAGE_PLUGIN_FILE));
    QVERIFY2(m_loader.load(), qPrintable(m_loader.errorString()));
    QVERIFY(plugin());
}

void tst_KlimagePlugin::metaData_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("expected");

    QTest::newRow("interface identifier")
        << "IID" << QJsonValue("org.qt-project.Qt.QDesignerCustomWidgetInterface");
    QTest::newRow("class name") << "className" << QJsonValue(pluginClassName);
    QTest::newRow("keys")
        << "MetaData" << QJsonValue(QJsonObject{{"Keys", QJsonArray{"knimageplugin"}}});
}

void tst_KlimagePlugin::metaData()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, expected);

    const QJsonObject metaData = m_loader.metaData();
    QVERIFY2(metaData.contains(key), qPrintable(key));
    QCOMPARE(metaData.value(key), expected);
}

void tst_KlimagePlugin::metaDataMatchesBuild()
{
#ifdef QT_NO_DEBUG
    const bool debugBuild = false;
#else
    const bool debugBuild = true;
#endif
    const QJsonObject metaData = m_loader.metaData();
    // Compares the plug-in's flag with the way this test was compiled, so both have to be built in
    // the same configuration.
    QCOMPARE(metaData.value("debug"), QJsonValue(debugBuild));
    // Qt records the version it was built with; the patch level may be left out.
    const int version = metaData.value("version").toInt();
    // The version is packed as 0xMMNNPP; shifting by eight bits drops the patch byte and leaves
    // major and minor to compare.
    QCOMPARE(version >> 8, QT_VERSION >> 8);
}

void tst_KlimagePlugin::instanceIsSharedUntilDeleted()
{
    QObject *first = m_loader.instance();
    QVERIFY(first);
    QCOMPARE(m_loader.instance(), first);
    QCOMPARE(QByteArray(first->metaObject()->className()), QByteArray(pluginClassName));
    QVERIFY(!first->parent());

    QPointer<QObject> guard(first);
    // Marks the old object as initialised before it goes. The check at the end, that the new one
    // is not, then shows that a different object was made.
    plugin()->initialize(nullptr);
    delete first;
    QVERIFY(guard.isNull());

    // The new pointer is not compared with first, since the allocator may hand out the same
    // address again.
    QObject *fresh = m_loader.instance();
    QVERIFY(fresh);
    QCOMPARE(m_loader.instance(), fresh);
    QVERIFY(!qobject_cast<QDesignerCustomWidgetInterface *>(fresh)->isInitialized());
}

void tst_KlimagePlugin::initializeOnce()
{
    // Earlier tests may have initialised the shared object, so this one starts by discarding it.
    // The second initialize() below must leave the state as it is.
    delete m_loader.instance();
    QDesignerCustomWidgetInterface *fresh = plugin();
    QVERIFY(fresh);
    QVERIFY(!fresh->isInitialized());
    fresh->initialize(nullptr);
    QVERIFY(fresh->isInitialized());
    fresh->initialize(nullptr);
    QVERIFY(fresh->isInitialized());
    QCOMPARE(plugin(), fresh);
}

void tst_KlimagePlugin::casts_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<CastResult>("expected");

    QTest::newRow("own class name") << QByteArray(pluginClassName) << CastResult::Object;
    QTest::newRow("interface class name")
        << QByteArray("QDesignerCustomWidgetInterface") << CastResult::Interface;
    QTest::newRow("interface identifier")
        << QByteArray(qobject_interface_iid<QDesignerCustomWidgetInterface *>())
        << CastResult::Interface;
    QTest::newRow("base class name") << QByteArray("QObject") << CastResult::Object;
    // The plug-in identifier in the metadata is not an interface of the object.
    QTest::newRow("metadata identifier")
        << QByteArray("org.qt-project.Qt.QDesignerCustomWidgetInterface") << CastResult::Null;
    QTest::newRow("widget class name") << QByteArray("KLNImage") << CastResult::Null;
}

void tst_KlimagePlugin::casts()
{
    QFETCH(QByteArray, name);
    QFETCH(CastResult, expected);

    QObject *object = m_loader.instance();
    auto *iface = qobject_cast<QDesignerCustomWidgetInterface *>(object);
    QVERIFY(iface);
    // The interface is a second base and sits at another address than the QObject. If both were
    // equal, the Object and Interface cases could not be told apart.
    QVERIFY(static_cast<void *>(iface) != static_cast<void *>(object));

    // The result is a void pointer that a caller casts straight to the requested type, so it must
    // already be adjusted to the right base.
    void *const result = object->qt_metacast(name.constData());
    switch (expected) {
    case CastResult::Object:
        QCOMPARE(result, static_cast<void *>(object));
        break;
    case CastResult::Interface:
        QCOMPARE(result, static_cast<void *>(iface));
        break;
    case CastResult::Null:
        QCOMPARE(result, nullptr);
        break;
    }
}

void tst_KlimagePlugin::texts_data()
{
    QTest::addColumn<TextQuery>("query");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("translated");

    // The conversion to TextQuery is needed because the stream operator takes its type from the
    // argument; a bare lambda would not match the column's type.
    QTest::newRow("name")
        << TextQuery([](const QDesignerCustomWidgetInterface &p) { return p.name(); })
        << QByteArray("KLNImage") << false;
    QTest::newRow("group")
        << TextQuery([](const QDesignerCustomWidgetInterface &p) { return p.group(); })
        << QByteArray("Corvane Widgets") << true;
    QTest::newRow("tool tip")
        << TextQuery([](const QDesignerCustomWidgetInterface &p) { return p.toolTip(); })
        << QByteArray("A KLNImage widget") << true;
    QTest::newRow("what's this")
        << TextQuery([](const QDesignerCustomWidgetInterface &p) { return p.whatsThis(); })
        << QByteArray("This is KLNImage widgetFor Corvane Programwidget.") << true;
    QTest::newRow("include file")
        << TextQuery([](const QDesignerCustomWidgetInterface &p) { return p.includeFile(); })
        << QByteArray("klnimage.h") << false;
    QTest::newRow("DOM XML")
        << TextQuery([](const QDesignerCustomWidgetInterface &p) { return p.domXml(); })
        << expectedDomXml() << false;
    QTest::newRow("code template")
        << TextQuery([](const QDesignerCustomWidgetInterface &p) { return p.codeTemplate(); })
        << QByteArray() << false;
}

void tst_KlimagePlugin::texts()
{
    QFETCH(TextQuery, query);
    QFETCH(QByteArray, expected);

    const QString text = query(*plugin());
    QCOMPARE(text.toUtf8(), expected);
    QCOMPARE(text, QString::fromLatin1(expected));
}

void tst_KlimagePlugin::textsWithTranslator_data()
{
    texts_data();
}

void tst_KlimagePlugin::textsWithTranslator()
{
    QFETCH(TextQuery, query);
    QFETCH(QByteArray, expected);
    QFETCH(bool, translated);

    TaggingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // The plug-in object existed before the translator was installed, so a text that it had
    // translated and stored earlier would come back without the tag.
    const QString text = query(*plugin());
    QCoreApplication::removeTranslator(&translator);

    // The context must be the plug-in's class name: the tool tip, for instance, has to read
    // "translated:KlimagePlugin:A KLNImage widget".
    const QString shown = translated
        ? QStringLiteral("translated:%1:%2").arg(pluginClassName, QString::fromLatin1(expected))
        : QString::fromLatin1(expected);
    QCOMPARE(text, shown);
}

void tst_KlimagePlugin::description()
{
    QDesignerCustomWidgetInterface *p = plugin();
    QVERIFY(p->icon().isNull());
    QVERIFY(p->isContainer());

    const QMetaObject *mo = m_loader.instance()->metaObject();
    QCOMPARE(mo->superClass(), &QObject::staticMetaObject);
    // The counts include inherited members and the offsets are the number inherited, so equality
    // means that the class adds none of its own.
    QCOMPARE(mo->methodCount(), mo->methodOffset());
    QCOMPARE(mo->propertyCount(), mo->propertyOffset());
    QCOMPARE(mo->classInfoCount(), mo->classInfoOffset());
}

void tst_KlimagePlugin::createWidget_data()
{
    QTest::addColumn<bool>("withParent");

    QTest::newRow("no parent") << false;
    QTest::newRow("form parent") << true;
}

void tst_KlimagePlugin::createWidget()
{
    QFETCH(bool, withParent);

    QWidget form;
    QWidget *const parent = withParent ? &form : nullptr;
    // Declared after form and so destroyed first. The widget then leaves its parent before form
    // goes; in the opposite order form would delete the child and this pointer would do so again.
    QScopedPointer<QWidget> created(plugin()->createWidget(parent));
    QVERIFY(created);
    QCOMPARE(created->parentWidget(), parent);
    QCOMPARE(QByteArray(created->metaObject()->className()), QByteArray("KLNImage"));
#ifdef KLNIMAGE_STATIC_DEFINE
    QSKIP("The plug-in of a static build holds its own copy of KLNImage, not this program's");
#endif
    // qobject_cast compares meta-object addresses, so it succeeds only if plug-in and test share
    // one KLNImage library.
    const auto *widget = qobject_cast<KLNImage *>(created.data());
    QVERIFY(widget);

    // Every setting of a directly built widget, the picture included.
    const KLNImage reference;
    const QMetaObject &mo = KLNImage::staticMetaObject;
    // Starting at the offset of KLImage skips the QWidget properties and covers those of KLImage
    // and KLNImage.
    for (int i = KLImage::staticMetaObject.propertyOffset(); i < mo.propertyCount(); ++i) {
        const QMetaProperty p = mo.property(i);
        QVERIFY2(p.read(widget) == p.read(&reference), p.name());
    }
    QVERIFY(widget->image);
    QVERIFY(*widget->image == *reference.image);
    QCOMPARE(widget->image->format(), QImage::Format_ARGB32);
    QVERIFY(widget->hasMouseTracking());
    QVERIFY(widget->objectName().isEmpty());
    QVERIFY(!widget->overlayImage);
    QCOMPARE(widget->originX, 0);
    QCOMPARE(widget->originY, 0);
}

void tst_KlimagePlugin::iconResource()
{
    QVERIFY(QFile::exists(iconPath));
    const QResource resource(iconPath);
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);

    const QImage icon(iconPath);
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.size(), QSize(17, 17));
    QVERIFY(icon.hasAlphaChannel());
}

void tst_KlimagePlugin::iconLattice()
{
    const QImage icon = QImage(iconPath).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(icon.size(), QSize(17, 17));
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 17; ++x) {
            // Lines run at 0, 4, 8, 12 and 16 in both directions. A pixel on neither kind of line
            // belongs to a swatch, which iconSwatches() checks.
            if (x % 4 != 0 && y % 4 != 0)
                continue;
            QVERIFY2(icon.pixel(x, y) == qRgba(0, 0, 0, 255),
                     qPrintable(QString("lattice pixel %1, %2").arg(x).arg(y)));
        }
    }
}

void tst_KlimagePlugin::iconSwatches_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QColor>("colour");

    const QColor lightBlue(168, 220, 255);
    const QColor paleYellow(255, 255, 192);
    const QColor white(255, 255, 255);
    const struct
    {
        const char *name;
        QColor colour;
    } swatches[4][4] = {
        {{"light blue", lightBlue},
         {"medium blue", QColor(88, 168, 255)},
         {"blue", QColor(0, 128, 255)},
         {"transparent", QColor(0, 0, 0, 0)}},
        {{"pale pink", QColor(255, 192, 192)},
         {"red", QColor(255, 0, 0)},
         {"dark red", QColor(192, 0, 0)},
         {"maroon", QColor(128, 0, 0)}},
        {{"pale yellow", paleYellow},
         {"pale yellow", paleYellow},
         {"yellow", QColor(255, 255, 0)},
         {"olive", QColor(192, 192, 0)}},
        {{"light blue", lightBlue},
         {"light blue", lightBlue},
         {"white", white},
         {"white", white}},
    };
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // Titles count rows and columns from 1 while the data counts from 0. The position
            // keeps titles distinct where a colour name repeats.
            QTest::addRow("row %d column %d %s", row + 1, column + 1, swatches[row][column].name)
                << row << column << swatches[row][column].colour;
        }
    }
}

void tst_KlimagePlugin::iconSwatches()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QColor, colour);

    const QImage icon = QImage(iconPath).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(icon.size(), QSize(17, 17));
    // Covers the 3 by 3 pixels between the lattice lines. Row 1 and column 2 give y from 5 to 7
    // and x from 9 to 11.
    for (int y = 4 * row + 1; y < 4 * row + 4; ++y) {
        for (int x = 4 * column + 1; x < 4 * column + 4; ++x) {
            const QRgb pixel = icon.pixel(x, y);
            const QString where = QString("pixel %1, %2 is %3").arg(x).arg(y).arg(pixel, 8, 16);
            // A fully transparent pixel has no colour worth comparing.
            if (colour.alpha() == 0)
                QVERIFY2(qAlpha(pixel) == 0, qPrintable(where));
            else
                QVERIFY2(pixel == colour.rgba(), qPrintable(where));
        }
    }
}

void tst_KlimagePlugin::iconPngChunks()
{
    QFile file(iconPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVector<PngChunk> chunks;
    QString error;
    QVERIFY2(parsePng(file.readAll(), &chunks, &error), qPrintable(error));

    QVERIFY(!chunks.isEmpty());
    QCOMPARE(chunks.first().type, QByteArray("IHDR"));
    QCOMPARE(chunks.last().type, QByteArray("IEND"));
    // IHDR holds width and height as four big-endian bytes each, then one byte for the bit depth
    // and one for the colour type, followed by three more.
    const QByteArray header = chunks.first().data;
    QCOMPARE(header.size(), 13);
    QCOMPARE(qFromBigEndian<quint32>(header.constData()), 17u);
    QCOMPARE(qFromBigEndian<quint32>(header.constData() + 4), 17u);
    QCOMPARE(int(quint8(header.at(8))), 8); // bits per channel
    QCOMPARE(int(quint8(header.at(9))), 6); // colour type: RGB with alpha

    // The background colour must come before the image data to count.
    int background = -1;
    int firstData = -1;
    for (int i = 0; i < chunks.size(); ++i) {
        if (chunks.at(i).type == "bKGD" && background < 0)
            background = i;
        if (chunks.at(i).type == "IDAT" && firstData < 0)
            firstData = i;
    }
    QVERIFY(background > 0);
    // This also fails when there is no IDAT at all, since firstData is then still -1.
    QVERIFY(firstData > background);
    // Three 16-bit big-endian samples of 255 each. The length has to be given because the first
    // byte is zero and would end the string at once.
    const QByteArray white("\x00\xff\x00\xff\x00\xff", 6);
    QCOMPARE(chunks.at(background).data, white);
}

QTEST_MAIN(tst_KlimagePlugin)
#include "tst_klimageplugin.moc"
