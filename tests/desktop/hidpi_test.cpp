// The window on a screen of twice the density (run with QT_SCALE_FACTOR=2):
// twice as many pixels each way, and pictures drawn from sources of that
// density rather than blown up from the small ones.
#include "audio_engine.h"
#include "form1.h"
#include "picture.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>

namespace {

// Mean difference per colour channel over the pixels of `a` at `offset` in
// `b`, both ARGB32.
double meanDifference(const QImage& a, const QImage& b, QPoint offset) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x + offset.x(), y + offset.y());
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

// The best match of `shown` (a grab in device pixels) in `reference` over a
// few pixels of shift, so the test does not hang on where the style puts it.
double bestMatch(const QImage& shown, const QImage& reference, QPoint centreOffset) {
    double best = 1e9;
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            best = std::min(best, meanDifference(shown, reference, centreOffset + QPoint(dx, dy)));
        }
    }
    return best;
}

QImage flattened(const QImage& image, const QColor& background, QSize size) {
    QImage out(size, QImage::Format_ARGB32);
    out.fill(background);
    QPainter painter(&out);
    painter.drawImage(QRect(QPoint(), size), image);
    return out;
}

} // namespace

class HiDpiTest : public QObject {
    Q_OBJECT

private slots:
    void windowHasTwiceThePixels();
    void pictureButtonDrawsItsDoubleSizedPicture();
    void largePictureIsDecodedAtDeviceSize();
    void labelTextStillFits();
};

void HiDpiTest::windowHasTwiceThePixels() {
    Form1 form(makeAudioEngine());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.devicePixelRatio(), 2.0);
    QCOMPARE(form.size(), QSize(760, 542));
    const QPixmap shot = form.grab();
    QCOMPARE(shot.deviceIndependentSize().toSize(), QSize(760, 542));
    QCOMPARE(shot.size(), QSize(1520, 1084));
}

// The button cuts the 59-pixel picture to its middle; that middle, as drawn,
// must match the 2x picture far better than the 1x one scaled up.
void HiDpiTest::pictureButtonDrawsItsDoubleSizedPicture() {
    Form1 form(makeAudioEngine());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QPushButton& button = form.stopButton();
    const QImage grabbed = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(grabbed.size(), button.size() * 2);

    const QColor face = button.palette().color(QPalette::Button);
    const QSize device(118, 118);
    const QImage sharp = flattened(QImage(QStringLiteral(":/vortelan/pause@2x.png")), face, device);
    const QImage blown = flattened(QImage(QStringLiteral(":/vortelan/pause.png")), face, device);
    // The middle 60 device pixels, well inside the round face and the button's frame.
    const QRect middle(grabbed.rect().center() - QPoint(30, 30), QSize(60, 60));
    const QImage shown = grabbed.copy(middle);
    const QPoint offset = QPoint(59, 59) - QPoint(30, 30);

    const double toSharp = bestMatch(shown, sharp, offset);
    const double toBlown = bestMatch(shown, blown, offset);
    QVERIFY2(toSharp * 4 < toBlown,
             qPrintable(QStringLiteral("2x %1, 1x blown up %2").arg(toSharp).arg(toBlown)));
}

void HiDpiTest::largePictureIsDecodedAtDeviceSize() {
    Form1 form(makeAudioEngine());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Picture& picture = form.Image1();
    const QImage grabbed = picture.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(grabbed.size(), picture.size() * 2);

    const QImage source(QStringLiteral(":/vortelan/image1.jpg"));
    // Inside the one-pixel border, in device pixels.
    const QRect inner = QRect(QPoint(), picture.size()).adjusted(1, 1, -1, -1);
    const QSize device = inner.size() * 2;
    const QImage sharp = source.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32);
    const QImage blown =
        source.scaled(inner.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .scaled(device, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .convertToFormat(QImage::Format_ARGB32);
    const QImage shown = grabbed.copy(QRect(inner.topLeft() * 2, device).adjusted(8, 8, -8, -8));

    const double toSharp = bestMatch(shown, sharp, QPoint(8, 8));
    const double toBlown = bestMatch(shown, blown, QPoint(8, 8));
    QVERIFY2(toSharp * 2 < toBlown,
             qPrintable(QStringLiteral("2x %1, 1x blown up %2").arg(toSharp).arg(toBlown)));
}

// Text is laid out in device pixels, where the glyphs' widths round otherwise
// than at scale 1: the label's prose must still end inside its border.
void HiDpiTest::labelTextStillFits() {
    Form1 form(makeAudioEngine());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QLabel& label = form.Label1();
    QVERIFY2(label.heightForWidth(label.width()) <= label.height(),
             qPrintable(QStringLiteral("%1 px needed, %2 px high")
                            .arg(label.heightForWidth(label.width()))
                            .arg(label.height())));
}

QTEST_MAIN(HiDpiTest)
#include "hidpi_test.moc"
