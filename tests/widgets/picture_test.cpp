// The stretched picture control.
#include "picture.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

class PictureTest : public QObject {
    Q_OBJECT
private slots:
    void fillsTheControlWithoutKeepingTheAspect_data();
    void fillsTheControlWithoutKeepingTheAspect();
};

void PictureTest::fillsTheControlWithoutKeepingTheAspect_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("png") << "png";
    QTest::newRow("jpeg, scaled while decoding") << "jpg";
}

// A wide source, red on the left and blue on the right, in a tall control: the
// left half of the control is red from top to bottom, the right half blue.
void PictureTest::fillsTheControlWithoutKeepingTheAspect() {
    QFETCH(QString, format);
    QTemporaryDir dir;
    QImage source(400, 100, QImage::Format_RGB32);
    source.fill(Qt::red);
    for (int y = 0; y < source.height(); ++y) {
        for (int x = source.width() / 2; x < source.width(); ++x) {
            source.setPixel(x, y, qRgb(0, 0, 255));
        }
    }
    const QString path = dir.filePath("wide." + format);
    QVERIFY(source.save(path, nullptr, 100));

    Picture picture;
    picture.resize(60, 200);
    picture.setSource(path);
    const QImage shown = picture.grab().toImage();
    QCOMPARE(shown.size(), QSize(60, 200));

    const auto near = [](QRgb pixel, QColor expected) {
        const QColor c(pixel);
        return qAbs(c.red() - expected.red()) < 40 && qAbs(c.blue() - expected.blue()) < 40;
    };
    for (int y : {0, 100, 199}) {
        QVERIFY2(near(shown.pixel(5, y), Qt::red), qPrintable(QString::number(y)));
        QVERIFY2(near(shown.pixel(54, y), Qt::blue), qPrintable(QString::number(y)));
    }
}

QTEST_MAIN(PictureTest)
#include "picture_test.moc"
