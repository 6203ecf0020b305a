#include "ui_consumerform.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QTextStream>
#include <QVariant>

#include <cstdio>

// Builds the form made in Designer, checks that the KLNImage on it carries
// the properties set there and draws, and that the widget library it runs
// is the one below the prefix named on the command line.
//
// Exit codes: 0 all good, 1 usage, 2 wrong widget, 3 wrong property,
// 4 nothing drawn, 5 widget library not loaded from the prefix.

namespace {

int fail(int code, const QString &message)
{
    std::fprintf(stderr, "klnimage-consumer: %s\n", qPrintable(message));
    return code;
}

// Path of the widget library that this process mapped, from /proc/self/maps.
QString loadedWidgetLibrary()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream lines(&maps);
    for (QString line = lines.readLine(); !line.isNull(); line = lines.readLine()) {
        const int path = line.indexOf(QLatin1Char('/'));
        if (path >= 0 && line.contains(QLatin1String("/libklnimage.so")))
            return line.mid(path);
    }
    return QString();
}

struct PropertyCheck
{
    const char *name;
    QVariant expected;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2)
        return fail(1, QStringLiteral("usage: klnimage-consumer INSTALL_PREFIX"));
    const QString prefix = QFileInfo(QString::fromLocal8Bit(argv[1])).canonicalFilePath();

    QWidget form;
    Ui::ConsumerForm ui;
    ui.setupUi(&form);

    KLNImage *view = ui.imageView;
    if (!view || qstrcmp(view->metaObject()->className(), "KLNImage") != 0)
        return fail(2, QStringLiteral("the form holds no KLNImage"));

    const PropertyCheck checks[] = {
        {"zoomIn", 4},
        {"zoomOut", 2},
        {"grid", true},
        {"gridColor", QColor(255, 0, 0)},
        {"gridGapX", 5.0},
        {"gridGapY", 5.0},
        {"centerCoordinate", false},
    };
    for (const PropertyCheck &check : checks) {
        const QVariant actual = view->property(check.name);
        if (actual != check.expected)
            return fail(3, QStringLiteral("property %1 is %2, the form sets %3")
                               .arg(QLatin1String(check.name), actual.toString(),
                                    check.expected.toString()));
    }
    if (view->geometry() != QRect(10, 10, 200, 160))
        return fail(3, QStringLiteral("geometry differs from the form's"));

    // The white picture with the form's red grid over it: both colours show
    // that the installed library drew the frame.
    const QImage frame = view->grab().toImage();
    if (frame.isNull() || frame.size() != QSize(200, 160))
        return fail(4, QStringLiteral("grab gave no picture of the widget's size"));
    if (frame.pixelColor(0, 0) != QColor(Qt::red) || frame.pixelColor(1, 1) != QColor(Qt::white))
        return fail(4, QStringLiteral("the frame shows neither the grid nor the picture"));

    const QString library = QFileInfo(loadedWidgetLibrary()).canonicalFilePath();
    std::printf("widget library: %s\n", qPrintable(library));
    if (library.isEmpty() || !library.startsWith(prefix + QLatin1Char('/')))
        return fail(5, QStringLiteral("widget library %1 is not below %2").arg(library, prefix));
    return 0;
}
