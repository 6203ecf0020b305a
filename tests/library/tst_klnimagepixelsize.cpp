// SPDX-License-Identifier: BSD-3-Clause
#include <klnimage.h>
#include <klnimagepixelsize.h>
#include <klnimageregion.h>
#include <klnimagescalebar.h>
#include <klnimagesource.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

// The micro sign U+00B5, not the Greek letter mu, which looks alike but compares unequal. Units
// are compared as exact strings, so the expected values share this constant.
const QString micrometres = QString::fromUtf8("\u00b5m");

// Header cards of 80 characters each, as a FITS file holds them.
QByteArray fitsCards(const QStringList &cards)
{
    // leftJustified() pads but does not cut, so a card of more than 80 characters would push the
    // later ones off their 80-byte places. Keep the cards in the tables shorter.
    QByteArray header;
    for (const QString &card : cards)
        header += card.toLatin1().leftJustified(80, ' ');
    return header + QByteArray("END").leftJustified(80, ' ');
}

// NaN counts as equal to NaN, because it marks an axis without a size; NaN against a number is
// false. The tolerance is relative to b, the expected value, so sizes as small as 2.8E-04 are held
// to the same twelve digits.
bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= 1e-12 * std::fabs(b);
}

} // namespace

class tst_KLNImagePixelSize : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTheMetadata_data();
    void readsTheMetadata();
    void lengthsAndAreasInUnits();
    void formatsLengths_data();
    void formatsLengths();
    void fitsCoordinates_data();
    void fitsCoordinates();
    void drawsTheScaleBar_data();
    void drawsTheScaleBar();
};

// kind picks the reader and with it the meaning of numbers: the x and y resolutions for ImageJ,
// with the unit code third for TIFF, and empty for the others.
void tst_KLNImagePixelSize::readsTheMetadata_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVector<double>>("numbers"); // resolutions, and TIFF's unit
    QTest::addColumn<QVector<double>>("sizes");   // x, y, z, t
    QTest::addColumn<QStringList>("units");       // x, y, z, t

    // Marks an axis for which the metadata gives no size; its unit is then the empty string.
    const double nan = std::nan("");
    // Sizes stay in the unit the metadata names: z is expected as 500 nm, not converted to 0.5
    // micrometres like its neighbours.
    QTest::newRow("OME-XML, micrometres by default, z in nm, t in s")
        << "ome"
        << "<?xml version=\"1.0\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
           "<Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" DimensionOrder=\"XYCZT\" Type=\"uint16\" "
           "SizeX=\"512\" SizeY=\"256\" SizeZ=\"10\" SizeC=\"2\" SizeT=\"3\" PhysicalSizeX=\"0.1625\" "
           "PhysicalSizeY=\"0.325\" PhysicalSizeZ=\"500\" PhysicalSizeZUnit=\"nm\" "
           "TimeIncrement=\"2.5\"/></Image></OME>"
        << QVector<double>{} << QVector<double>{0.1625, 0.325, 500, 2.5}
        << QStringList{micrometres, micrometres, "nm", "s"};
    QTest::newRow("OME-XML in millimetres")
        << "ome"
        << "<OME><Image><Pixels PhysicalSizeX=\"0.002\" PhysicalSizeXUnit=\"mm\" "
           "PhysicalSizeY=\"0.002\" PhysicalSizeYUnit=\"mm\"/></Image></OME>"
        << QVector<double>{} << QVector<double>{0.002, 0.002, nan, nan}
        << QStringList{"mm", "mm", "", ""};
    // The numbers are pixels per unit, so 4 and 2 become sizes of 1 / 4 = 0.25 and 1 / 2 = 0.5.
    // The spacing and the frame interval are sizes already and are taken as they stand.
    QTest::newRow("ImageJ, micron, spacing and frame interval")
        << "imagej"
        << "ImageJ=1.53t\nimages=60\nchannels=2\nslices=10\nframes=3\nhyperstack=true\n"
           "unit=micron\nspacing=0.3\nfinterval=5\nloop=false\n"
        << QVector<double>{4.0, 2.0} << QVector<double>{0.25, 0.5, 0.3, 5}
        << QStringList{micrometres, micrometres, micrometres, "s"};
    // The text holds a backslash, u and four digits as six characters, not the sign itself. The y
    // resolution is missing, so y takes x's 1 / 10.
    QTest::newRow("ImageJ, the escaped micro sign")
        << "imagej"
        << "ImageJ=1.54f\nunit=\\u00B5m\n" << QVector<double>{10.0, nan}
        << QVector<double>{0.1, 0.1, nan, nan} << QStringList{micrometres, micrometres, "", ""};
    // A resolution of 1 without a unit says nothing about real size, so no axis gets one.
    QTest::newRow("ImageJ without a unit")
        << "imagej"
        << "ImageJ=1.53t\nimages=5\nslices=5\n" << QVector<double>{1.0, 1.0}
        << QVector<double>{nan, nan, nan, nan} << QStringList{"", "", "", ""};
    // Without the ImageJ= line the unit and the spacing are not used, although both could be read.
    QTest::newRow("a description that is not ImageJ's")
        << "imagej"
        << "unit=micron\nspacing=2\n" << QVector<double>{4.0, 4.0}
        << QVector<double>{nan, nan, nan, nan} << QStringList{"", "", "", ""};
    // Unit code 2 is the inch, 25400 micrometres, which makes a pixel about 84.67 micrometres.
    QTest::newRow("TIFF, 300 dpi")
        << "tiff" << "" << QVector<double>{300, 300, 2}
        << QVector<double>{25400.0 / 300, 25400.0 / 300, nan, nan}
        << QStringList{micrometres, micrometres, "", ""};
    // Unit code 3 is the centimetre: 10000 / 10000 = 1 and 10000 / 5000 = 2 micrometres.
    QTest::newRow("TIFF, pixels per centimetre")
        << "tiff" << "" << QVector<double>{10000, 5000, 3} << QVector<double>{1, 2, nan, nan}
        << QStringList{micrometres, micrometres, "", ""};
    QTest::newRow("TIFF, no absolute unit")
        << "tiff" << "" << QVector<double>{72, 72, 1} << QVector<double>{nan, nan, nan, nan}
        << QStringList{"", "", "", ""};
    // CDELT1 is negative because right ascension grows to the left; the size is its magnitude.
    // There is no CUNIT, so degrees come from the celestial axis types. The bars separate cards
    // and are no part of FITS.
    QTest::newRow("FITS, CDELT on celestial axes")
        << "fits"
        << "SIMPLE  =                    T|NAXIS   =                    2|"
           "CTYPE1  = 'RA---TAN'           / right ascension|CTYPE2  = 'DEC--TAN'|"
           "CDELT1  = -2.777777777778E-04 / degrees|CDELT2  =  2.777777777778E-04"
        << QVector<double>{} << QVector<double>{2.777777777778E-04, 2.777777777778E-04, nan, nan}
        << QStringList{"deg", "deg", "", ""};
    // Here the scale comes from the CD matrix. 0.05D0 is a Fortran exponent, which ordinary number
    // parsing does not take, and the blanks that pad 'arcsec  ' have to go.
    QTest::newRow("FITS, CD matrix with CUNIT and a third axis")
        << "fits"
        << "NAXIS   =                    3|CD1_1   =               0.05D0|"
           "CD2_2   =                 0.05|CUNIT1  = 'arcsec  '|CUNIT2  = 'arcsec'|"
           "CDELT3  =                  1.5|CUNIT3  = 'um'"
        << QVector<double>{} << QVector<double>{0.05, 0.05, 1.5, nan}
        << QStringList{"arcsec", "arcsec", micrometres, ""};
}

void tst_KLNImagePixelSize::readsTheMetadata()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QVector<double>, numbers);
    QFETCH(QVector<double>, sizes);
    QFETCH(QStringList, units);
    KLNImagePixelSize size;
    if (kind == "ome")
        size = KLNImagePixelSize::fromOmeXml(text);
    else if (kind == "imagej")
        size = KLNImagePixelSize::fromImageJDescription(text, numbers.at(0), numbers.at(1));
    else if (kind == "tiff")
        size = KLNImagePixelSize::fromTiffResolution(numbers.at(0), numbers.at(1), int(numbers.at(2)));
    else
        size = KLNImagePixelSize::fromFitsHeader(fitsCards(text.split('|')));
    // The columns list x, y, z, t, so the test relies on the Axis values 0 to 3 standing in that
    // order.
    for (int axis = 0; axis < 4; ++axis) {
        const auto a = KLNImagePixelSize::Axis(axis);
        // 17 significant digits are enough to tell two different doubles apart in the failure
        // message.
        QVERIFY2(same(size.size(a), sizes.at(axis)),
                 qPrintable(QStringLiteral("axis %1: %2").arg(axis).arg(size.size(a), 0, 'g', 17)));
        QCOMPARE(size.unit(a), units.at(axis));
    }
    // In these rows an x size is present exactly when the result is valid, so that axis serves as
    // the expected value.
    QCOMPARE(size.isValid(), !std::isnan(sizes.at(0)));
    // One card a line reads the same as cards on disk.
    if (kind == "fits")
        QCOMPARE(KLNImagePixelSize::fromFitsHeader(text.replace('|', '\n').toLatin1()), size);
}

void tst_KLNImagePixelSize::lengthsAndAreasInUnits()
{
    const KLNImagePixelSize square(0.5, 0.5, "um");
    QVERIFY(square.isValid());
    QCOMPARE(square.unit(), micrometres);
    // 30 and 40 pixels make a distance of 50, at 0.5 each 25.
    QCOMPARE(square.length(QPointF(0, 0), QPointF(30, 40)), 25.0);
    // An area scales with both sides: 100 x 0.5 x 0.5 = 25.
    QCOMPARE(square.area(100), 25.0);
    QCOMPARE(square.pixelsForLength(10), 20.0);
    // y in another unit of length adds up in x's.
    KLNImagePixelSize mixed(0.5, 0.5, "um");
    // 1000 nm is 1 micrometre, so the pixels are now twice as high as wide, and lengths have to
    // scale each axis before adding them up.
    mixed.setSize(KLNImagePixelSize::Y, 1000, "nm");
    QCOMPARE(mixed.heightInUnit(), 1.0);
    // 30 x 0.5 = 15 across and 40 x 1 = 40 down.
    QCOMPARE(mixed.length(QPointF(0, 0), QPointF(30, 40)), std::hypot(15.0, 40.0));
    QVERIFY(std::isnan(KLNImagePixelSize().length(QPointF(), QPointF(1, 1))));

    // Regions measure in the units where they have them, in pixels otherwise.
    const KLNImageRegion line(KLNImageRegion::Line, {QPointF(0, 0), QPointF(30, 40)});
    QCOMPARE(line.length(square), 25.0);
    QCOMPARE(line.length(KLNImagePixelSize()), 50.0);
    const KLNImageRegion box(KLNImageRegion::Rectangle, {QPointF(0, 0), QPointF(10, 10)});
    QCOMPARE(box.area(QSize(100, 100), square), 25.0);
    QCOMPARE(box.area(QSize(100, 100), KLNImagePixelSize()), 100.0);
    // A rectangle has no length, with or without a pixel size, and answers NaN instead of 0.
    QVERIFY(std::isnan(box.length(square)));

    // Profiles carry the source's units beside the pixels.
    const QByteArray zeros(20 * 4, '\0');
    KLNImageBufferSource source(zeros.constData(), 20, 4, 20, KLNImageSource::UInt8, 1);
    // Runs from pixel centre to pixel centre along the first row, exactly 10 pixels.
    const KLNImageRegion across(KLNImageRegion::Line, {QPointF(0.5, 0.5), QPointF(10.5, 0.5)});
    // The source has no pixel size yet, so the physical distance is NaN and the table leaves its
    // column out.
    QVERIFY(std::isnan(across.profile(source).last().physicalDistance));
    QVERIFY(!KLNImageRegion::profileCsv(across.profile(source)).contains("physical"));
    QSignalSpy changed(&source, &KLNImageSource::pixelSizeChanged);
    source.setPixelSize(square);
    source.setPixelSize(square);
    // The second call sets an equal size and must not signal again.
    QCOMPARE(changed.count(), 1);
    const QVector<KLNImageRegion::ProfilePoint> profile = across.profile(source);
    QCOMPARE(profile.last().distance, 10.0);
    QCOMPARE(profile.last().physicalDistance, 5.0);
    QVERIFY(KLNImageRegion::profileCsv(profile).startsWith("distance,distance_physical,x,y,value\n"));
    // The last point: 10 pixels, 10 x 0.5 = 5 in units, then pixel (10, 0) with the value 0. The
    // position is written as a pixel index, not as 10.5.
    QVERIFY(KLNImageRegion::profileCsv(profile).contains("\n10,5,10,0,0\n"));
}

// Lengths move to the metric unit that reads best, whatever spelling of the unit comes in. Units
// that are not lengths keep their number.
void tst_KLNImagePixelSize::formatsLengths_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("text");

    QTest::newRow("micrometres to millimetres") << 1250.0 << "um" << "1.25 mm";
    QTest::newRow("micrometres to nanometres") << 0.5 << "micron" << "500 nm";
    QTest::newRow("micrometres kept") << 20.0 << micrometres << "20 " + micrometres;
    // 2 x 25.4 mm; the result is metric although the input is not.
    QTest::newRow("inches to millimetres") << 2.0 << "inch" << "50.8 mm";
    QTest::newRow("an angle as it is") << 3.0 << "deg" << "3 deg";
    // Without a unit there is no trailing space either.
    QTest::newRow("no unit") << 12.0 << "" << "12";
}

void tst_KLNImagePixelSize::formatsLengths()
{
    QFETCH(double, value);
    QFETCH(QString, unit);
    QFETCH(QString, text);
    QCOMPARE(KLNImagePixelSize::formatLength(value, unit), text);
}

// Picture y runs down from 0 at the top edge, with pixel centres at halves. FITS puts the first
// pixel's centre at (1, 1) and, for an upright picture, counts rows from the bottom. array is the
// zero-based column and row in the stored data.
void tst_KLNImagePixelSize::fitsCoordinates_data()
{
    QTest::addColumn<QPointF>("picture");
    QTest::addColumn<bool>("flipped");
    QTest::addColumn<QPointF>("fits");
    QTest::addColumn<QPoint>("array");

    // A picture of 10 rows; pixel centres.
    QTest::newRow("bottom-left pixel, shown upright") << QPointF(0.5, 9.5) << true << QPointF(1, 1)
                                                      << QPoint(0, 0);
    QTest::newRow("top-left pixel, shown upright") << QPointF(0.5, 0.5) << true << QPointF(1, 10)
                                                   << QPoint(0, 9);
    // x is 3 + 0.5 and y is 10 - 4 + 0.5 = 6.5. The pixel at (3, 4) is stored in row 10 - 1 - 4 =
    // 5.
    QTest::newRow("a pixel corner, upright") << QPointF(3, 4) << true << QPointF(3.5, 6.5)
                                             << QPoint(3, 5);
    QTest::newRow("top-left pixel, as stored") << QPointF(0.5, 0.5) << false << QPointF(1, 1)
                                               << QPoint(0, 0);
}

void tst_KLNImagePixelSize::fitsCoordinates()
{
    QFETCH(QPointF, picture);
    QFETCH(bool, flipped);
    QFETCH(QPointF, fits);
    QFETCH(QPoint, array);
    // The 10 is the picture's row count, needed to turn y round. The next line takes the result
    // back, so both directions have to agree.
    QCOMPARE(KLNImageFitsCoordinates::fromPicture(picture, 10, flipped), fits);
    QCOMPARE(KLNImageFitsCoordinates::toPicture(fits, 10, flipped), picture);
    const QPoint pixel(int(std::floor(picture.x())), int(std::floor(picture.y())));
    QCOMPARE(KLNImageFitsCoordinates::arrayIndex(pixel, 10, flipped), array);
}

// A length of 0 leaves the choice to the bar. pixels is the expected width on screen, so it
// changes with the zoom while the label names the real length.
void tst_KLNImagePixelSize::drawsTheScaleBar_data()
{
    QTest::addColumn<int>("zoomIn");
    QTest::addColumn<int>("zoomOut");
    QTest::addColumn<double>("length");
    QTest::addColumn<bool>("ownSize");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<QString>("label");

    // 0.5 um pixels on a 200 x 100 view of a 200 x 100 black picture.
    QTest::newRow("10 um at 1:1") << 1 << 1 << 10.0 << false << 20 << "10 " + micrometres;
    // 10 / 0.5 = 20 picture pixels, each two screen pixels wide.
    QTest::newRow("10 um at 2:1") << 2 << 1 << 10.0 << false << 40 << "10 " + micrometres;
    // A fifth of 200 is 40 screen pixels, at 1:1 and 0.5 per pixel just 20 micrometres.
    QTest::newRow("a fifth of the view at 1:1") << 1 << 1 << 0.0 << false << 40
                                                << "20 " + micrometres;
    // A fifth of the view is now 80 picture pixels or 40 micrometres. The bar takes the round
    // length below, 20, which is 40 picture pixels or 20 on screen.
    QTest::newRow("a fifth of the view at 1:2") << 1 << 2 << 0.0 << false << 20
                                                << "20 " + micrometres;
    QTest::newRow("the bar's own pixel size") << 1 << 1 << 0.0 << true << 40
                                              << "20 " + micrometres;
}

void tst_KLNImagePixelSize::drawsTheScaleBar()
{
    QFETCH(int, zoomIn);
    QFETCH(int, zoomOut);
    QFETCH(double, length);
    QFETCH(bool, ownSize);
    QFETCH(int, pixels);
    QFETCH(QString, label);
    const QByteArray black(200 * 100, '\0');
    KLNImageBufferSource source(black.constData(), 200, 100, 200, KLNImageSource::UInt8, 1);
    const KLNImagePixelSize size(0.5, 0.5, micrometres);
    // Either the source or the bar gets the size, never both, so each row shows that one of them
    // is enough.
    if (!ownSize)
        source.setPixelSize(size);
    KLNImage view;
    view.resize(200, 100);
    view.setCenterCoordinate(false);
    view.setSource(&source);
    view.setZoomIn(zoomIn);
    view.setZoomOut(zoomOut);
    KLNImageScaleBar bar;
    if (ownSize)
        bar.setPixelSize(size);
    bar.setLength(length);
    // Keeps text out of the pixels compared below; label() still returns it.
    bar.setLabelVisible(false);
    bar.setView(&view);
    QCOMPARE(bar.label(), label);

    const QImage frame = view.grab().toImage();
    const QRect shown = view.frameRect();
    // The bar: pixels long, 4 high, 12 pixels in from the bottom-right corner.
    const int right = shown.right() - 12;
    const int bottom = shown.bottom() - 12;
    // In a frame rectangle of 200 x 100 at (0, 0), right is 187 and bottom 87. A bar of 20 then
    // covers x 168 to 187 and y 84 to 87; the + 1 and - 3 are there because both ends count.
    const QRect expected(right - pixels + 1, bottom - 3, pixels, 4);
    // Goes one pixel beyond the bar on each side, so that a bar too long, too thick or out of
    // place fails as well as one too small.
    for (int y = expected.top() - 1; y <= expected.bottom() + 1; ++y)
        for (int x = expected.left() - 1; x <= expected.right() + 1; ++x)
            QVERIFY2(QColor(frame.pixel(x, y)) == (expected.contains(x, y) ? QColor(Qt::white)
                                                                           : QColor(Qt::black)),
                     qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));

    // Hidden, or without a pixel size, there is no bar.
    bar.setVisible(false);
    QCOMPARE(QColor(view.grab().toImage().pixel(expected.center())), QColor(Qt::black));
    // Shown again, so that the black pixel below can only come from the missing size.
    bar.setVisible(true);
    // Both sizes have to be cleared, as the bar can draw from its own or from the source's.
    bar.setPixelSize(KLNImagePixelSize());
    source.setPixelSize(KLNImagePixelSize());
    QCOMPARE(QColor(view.grab().toImage().pixel(expected.center())), QColor(Qt::black));
    QVERIFY(bar.label().isEmpty());
}

QTEST_MAIN(tst_KLNImagePixelSize)
#include "tst_klnimagepixelsize.moc"
