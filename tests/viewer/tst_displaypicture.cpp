// SPDX-License-Identifier: BSD-3-Clause
#include "displaypicture.h"

#include <QtTest>

using DisplayPicture::Background;
using DisplayPicture::Levels;

// Lets Levels travel in a QVariant, as data columns and QFETCH need. It has to stand before their
// first use.
Q_DECLARE_METATYPE(Levels)

namespace {

// Values are repeated when there are fewer than pixels, so a single one fills the picture. The
// list must not be empty, as the index is taken modulo its size.
QImage grey16(QSize size, const QVector<quint16> &values)
{
    QImage picture(size, QImage::Format_Grayscale16);
    // One running index gives row and column: at width 40, i = 85 is row 2, column 5.
    for (int i = 0; i < size.width() * size.height(); ++i)
        reinterpret_cast<quint16 *>(picture.scanLine(i / size.width()))[i % size.width()] =
            values.at(i % values.size());
    return picture;
}

} // namespace

class tst_DisplayPicture : public QObject
{
    Q_OBJECT

private slots:
    void pixelText_data();
    void pixelText();
    void percentiles_data();
    void percentiles();
    void levelsMapValues_data();
    void levelsMapValues();
    void background_data();
    void background();
    void plainPictureIsShared();
};

void tst_DisplayPicture::pixelText_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QString>("expected");

    QImage g8(3, 2, QImage::Format_Grayscale8);
    g8.fill(84);
    // The text must end after the number: only deeper pictures carry a depth note.
    QTest::newRow("8-bit grey: one value") << g8 << "grey 84";
    // In 8 bits 21637 would come down to 84, the value of the row above, so this tells whether the
    // full depth is kept.
    QTest::newRow("16-bit grey in its own depth") << grey16(QSize(3, 2), {21637})
                                                  << "grey 21637 (16-bit)";
    // 255 is a tiny value in 16 bits and must not be taken for 8-bit white.
    QTest::newRow("16-bit grey with small values") << grey16(QSize(3, 2), {255})
                                                   << "grey 255 (16-bit)";
    QImage indexed(3, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(200, 200, 200)});
    // Every pixel holds index 1. The expected 200 is the colour found there, not the index.
    indexed.fill(1);
    QTest::newRow("indexed with a grey palette") << indexed << "grey 200";
    QImage rgba64(3, 2, QImage::Format_RGBA64);
    // The format is not premultiplied, so the colour channels come back exactly in spite of an
    // alpha of about a quarter.
    rgba64.fill(QColor::fromRgba64(65535, 0, 32768, 16384));
    QTest::newRow("16-bit colour with alpha") << rgba64
                                              << "RGBA 65535, 0, 32768, 16384 (16-bit)";
    QImage rgbx64(3, 2, QImage::Format_RGBX64);
    rgbx64.fill(QColor::fromRgba64(1000, 2000, 3000));
    QTest::newRow("16-bit colour") << rgbx64 << "RGB 1000, 2000, 3000 (16-bit)";
    QImage rgb(3, 2, QImage::Format_RGB32);
    rgb.fill(qRgb(10, 20, 30));
    QTest::newRow("8-bit colour without alpha") << rgb << "RGB 10, 20, 30  #0a141e";
    QImage premultiplied(3, 2, QImage::Format_ARGB32_Premultiplied);
    // Stored premultiplied, blue is 128 * 64 / 255, about 32; undoing that gives 127.5, rounded to
    // 128. The hex text puts alpha last: ff, 00, 80, 40.
    premultiplied.fill(QColor(255, 0, 128, 64));
    QTest::newRow("premultiplied reads unpremultiplied") << premultiplied
                                                         << "RGBA 255, 0, 128, 64  #ff008040";
}

void tst_DisplayPicture::pixelText()
{
    QFETCH(QImage, picture);
    QFETCH(QString, expected);
    // (2, 1) is the last pixel of a 3 x 2 picture and (3, 1) the first place beyond it, where the
    // text is empty.
    QCOMPARE(DisplayPicture::pixelText(picture, QPoint(2, 1)), expected);
    QVERIFY(DisplayPicture::pixelText(picture, QPoint(3, 1)).isEmpty());
}

void tst_DisplayPicture::percentiles_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<Levels>("expected");

    // 1000 values 0, 10, ..., 9990: the 5th is 40 and the 995th 9940.
    QVector<quint16> steps;
    // 40 x 25 pixels take each of the 1000 values exactly once, so a rank can be read off
    // directly: the 5th is 4 * 10.
    for (int i = 0; i < 1000; ++i)
        steps << quint16(i * 10);
    QTest::newRow("16-bit grey, known ranks") << grey16(QSize(40, 25), steps)
                                              << Levels{40, 9940};

    // Red, green and blue count together: 200 pixels give 600 values, of
    // which the 3rd (0.5 %) and the 597th (99.5 %) decide: red 2 and red 196,
    // three places below the largest red.
    QImage colour(20, 10, QImage::Format_ARGB32);
    // Red counts up from 0 to 199 while green and blue stay at 100 and 55, so both ends of the
    // pooled values are reds.
    for (int i = 0; i < 200; ++i)
        colour.setPixel(i % 20, i / 20, qRgb(i, 100, 55));
    QTest::newRow("8-bit colour, channels pooled") << colour << Levels{2, 196};

    // Fully transparent pixels do not count, whatever colour they hold: the
    // 540 values left put the 99.5 % rank at 538, red 177.
    QImage transparent = colour;
    // The last row held the reds 180 to 199. Its hidden white would make up 60 of 600 values and
    // push the high level to 255 if it counted.
    for (int x = 0; x < 20; ++x)
        transparent.setPixel(x, 9, qRgba(255, 255, 255, 0));
    QTest::newRow("transparent pixels left out") << transparent << Levels{2, 177};
    // Low and high would coincide and leave no range to stretch, so the default Levels are
    // expected.
    QTest::newRow("a single value gives none") << grey16(QSize(4, 4), {300}) << Levels();
}

void tst_DisplayPicture::percentiles()
{
    QFETCH(QImage, picture);
    QFETCH(Levels, expected);
    const Levels found = DisplayPicture::percentileLevels(picture);
    QCOMPARE(found.low, expected.low);
    QCOMPARE(found.high, expected.high);
}

void tst_DisplayPicture::levelsMapValues_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<Levels>("levels");
    QTest::addColumn<QVector<int>>("shown");

    const QImage scan = grey16(QSize(4, 1), {0, 128, 255, 300});
    // 16 bits come down to 8 by a division by 257: 128 gives 0.498, so 0, while 255 and 300 round
    // to 1.
    QTest::newRow("16-bit without levels looks black") << scan << Levels()
                                                       << QVector<int>{0, 0, 1, 1};
    // The range 0 to 255 maps each value to itself, and 300, above the high level, is clamped to
    // 255.
    QTest::newRow("16-bit levelled to its own range") << scan << Levels{0, 255}
                                                      << QVector<int>{0, 128, 255, 255};
    QImage g8(4, 1, QImage::Format_Grayscale8);
    for (int x = 0; x < 4; ++x)
        g8.setPixel(x, 0, qRgb(x * 60, x * 60, x * 60));
    QTest::newRow("8-bit grey shown as it is") << g8 << Levels() << QVector<int>{0, 60, 120, 180};
    // 60 becomes 0 and 120 becomes 255. The values outside, 0 and 180, are clamped to the nearer
    // end.
    QTest::newRow("8-bit grey stretched") << g8 << Levels{60, 120}
                                          << QVector<int>{0, 0, 255, 255};
    QImage colour(4, 1, QImage::Format_RGB32);
    // One pair of levels serves all channels: red 60 becomes 60 * 255 / 180 = 85, green 90 becomes
    // 127.5, rounded to 128, and blue 255 is clamped.
    for (int x = 0; x < 4; ++x)
        colour.setPixel(x, 0, qRgb(x * 60, 90, 255));
    // Shown are the red values; green 90 maps to 128 and blue to 255 alike.
    QTest::newRow("colour by channel") << colour << Levels{0, 180}
                                       << QVector<int>{0, 85, 170, 255};
}

void tst_DisplayPicture::levelsMapValues()
{
    QFETCH(QImage, picture);
    QFETCH(Levels, levels);
    QFETCH(QVector<int>, shown);
    // These pictures are opaque, so the background has no part in the result.
    const QImage result = DisplayPicture::render(picture, levels, Background::White);
    for (int x = 0; x < shown.size(); ++x) {
        const QRgb pixel = result.pixel(x, 0);
        QCOMPARE(qRed(pixel), shown.at(x));
        if (DisplayPicture::isGrey(picture)) {
            QCOMPARE(qGreen(pixel), shown.at(x));
            QCOMPARE(qBlue(pixel), shown.at(x));
        } else {
            // Fixed numbers that fit the one colour row; another colour row needs the same green,
            // blue and levels, or its own columns.
            QCOMPARE(qGreen(pixel), 128);
            QCOMPARE(qBlue(pixel), 255);
        }
    }
}

void tst_DisplayPicture::background_data()
{
    // Passed as int and cast back, which spares the enum a metatype declaration.
    QTest::addColumn<int>("background");
    QTest::addColumn<QVector<int>>("expected");
    // Pixels (0, 0) transparent, (8, 0) transparent in the next checker
    // square, (1, 0) half-transparent white.
    QTest::newRow("white") << int(Background::White) << QVector<int>{255, 255, 255};
    QTest::newRow("black") << int(Background::Black) << QVector<int>{0, 0, 128};
    // The half-transparent pixel lies in the 0xcc square: 204 * 127 / 255 + 128 is about 230,
    // which is 0xe6.
    QTest::newRow("checker") << int(Background::Checker) << QVector<int>{0xcc, 0x99, 0xe6};
}

void tst_DisplayPicture::background()
{
    QFETCH(int, background);
    QFETCH(QVector<int>, expected);
    // 16 pixels hold two checker squares of eight in each direction, so (8, 0) starts the second.
    QImage logo(16, 16, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    logo.setPixel(1, 0, qRgba(255, 255, 255, 128));
    const QImage shown = DisplayPicture::render(logo, Levels(), Background(background));
    if (Background(background) == Background::White) {
        // The widget's own rule takes care of white: the picture goes as it is.
        QCOMPARE(shown, logo);
        return;
    }
    // The background is blended in for good; with alpha left, the widget would blend a second
    // time.
    QVERIFY(!shown.hasAlphaChannel());
    QCOMPARE(qRed(shown.pixel(0, 0)), expected.at(0));
    QCOMPARE(qRed(shown.pixel(8, 0)), expected.at(1));
    QCOMPARE(qRed(shown.pixel(1, 0)), expected.at(2));
}

void tst_DisplayPicture::plainPictureIsShared()
{
    QImage photo(64, 64, QImage::Format_RGB32);
    photo.fill(qRgb(1, 2, 3));
    const QImage shown = DisplayPicture::render(photo, Levels(), Background::Checker);
    // Equal addresses mean that no pixel was copied: with neither alpha nor levels there is
    // nothing to change. constBits() is needed, as bits() would detach and give each picture its
    // own buffer.
    QCOMPARE(shown.constBits(), photo.constBits());
}

// QImage work needs no application object, so none is created.
QTEST_APPLESS_MAIN(tst_DisplayPicture)

#include "tst_displaypicture.moc"
