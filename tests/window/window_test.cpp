// The player window as the user meets it: what it shows where, how focus moves,
// what takes typing, and where its events go.
#include "compare_lists.h"
#include "form1.h"
#include "form1_layout.h"
#include "inert_engine.h"

#include "data_strip.h"
#include "directory_list.h"
#include "dotted_shape.h"
#include "drive_list.h"
#include "file_list.h"
#include "picture.h"
#include "text_box.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <memory>

namespace {

constexpr int px(int twips) {
    return twips / 15;
}

struct ShownWindow {
    InertEngine* engine = nullptr;
    std::unique_ptr<Form1> form;
};

ShownWindow showWindow() {
    auto engine = std::make_unique<InertEngine>();
    ShownWindow shown{engine.get(), std::make_unique<Form1>(std::move(engine))};
    shown.form->show();
    shown.form->activateWindow();
    return shown;
}

// Siblings paint in the order of their parent's children, the last on top.
bool drawnOver(const QWidget& upper, const QWidget& lower) {
    const QObjectList& stack = upper.parentWidget()->children();
    return stack.indexOf(&upper) > stack.indexOf(&lower);
}

// The control of the window under a point; an edit box's inner area is part of it.
QWidget* controlAt(const QWidget& form, QPoint point) {
    QWidget* w = form.childAt(point);
    while (w && w->parentWidget() != &form) {
        w = w->parentWidget();
    }
    return w;
}

// Every text the user could change by typing, by control name.
QMap<QString, QString> allTexts(const Form1& form) {
    QMap<QString, QString> texts;
    for (const TextBox* box : form.findChildren<TextBox*>()) {
        texts[box->objectName()] = box->text();
    }
    for (const QLineEdit* line : form.findChildren<QLineEdit*>()) {
        texts[line->objectName()] = line->text();
    }
    texts[QStringLiteral("Label1")] = form.Label1().text();
    return texts;
}

// Two empty files the file list shows, a WAV and an MP3.
bool writeTwoTunes(const QTemporaryDir& folder) {
    for (const char* name : {"a.wav", "b.mp3"}) {
        QFile file(folder.filePath(QLatin1String(name)));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

// The places of tests/fixtures/window_places.bash, by control name.
QMap<QString, QPoint> roadPlaces() {
    QFile file(QStringLiteral(":/roads/window_places.bash"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QMap<QString, QPoint> places;
    static const QRegularExpression entry(QStringLiteral(R"re(^\s*\[(\w+)\]="(\d+) (\d+)"\s*$)re"));
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (const QRegularExpressionMatch match = entry.match(line); match.hasMatch())
            places[match.captured(1)] =
                QPoint(match.captured(2).toInt(), match.captured(3).toInt());
    }
    return places;
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void captionSizeAndIcon();
    void titleSitsInsideTheTrackStrip();
    void dottedFrameSurroundsPictureAndPlayButton();
    void volumeButtonsOverlapByOnePixel();
    void focusStartsOnText1AndTabWalksTheOrder();
    void onlyText3TakesTyping();
    void loadStartsTheMarquee();
    void folderChangeReachesTheFileList();
    void buttonsReachTheEngine();
    void playingTheSameFileAgainShowsTheMessage();
    void defaultMessageBoxIsPlain();
    void storedTextsKeepTheirLayout();
    void storedFontsAreDrawnAsStored();
    void listRowsKeepTheirHeights();
    void picturesHaveTheirSizes_data();
    void picturesHaveTheirSizes();
    void roadPlacesFollowTheLayout();
};

void WindowTest::captionSizeAndIcon() {
    ShownWindow shown = showWindow();
    const Form1& form = *shown.form;
    QCOMPARE(form.windowTitle(), QStringLiteral("VORTELAN.EXE"));
    QCOMPARE(form.size(), QSize(760, 542));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    const QList<QSize> iconSizes{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {256, 256}};
    QCOMPARE(form.windowIcon().availableSizes(), iconSizes);
    // On a screen at twice the density the picture button draws its own 2x picture.
    QVERIFY(form.stopButton().icon().availableSizes().contains(QSize(118, 118)));
    QCOMPARE(form.stopButton().iconSize(), QSize(59, 59));
}

// The strip shows 720 twips either side of the title, 240 above, 120 below, and
// the title is drawn over it.
void WindowTest::titleSitsInsideTheTrackStrip() {
    ShownWindow shown = showWindow();
    const QRect strip = shown.form->trackbox().geometry();
    const QRect title = shown.form->enemies().geometry();
    QCOMPARE(title.left() - strip.left(), px(720));
    QCOMPARE(strip.right() - title.right(), px(720));
    QCOMPARE(title.top() - strip.top(), px(240));
    QCOMPARE(strip.bottom() - title.bottom(), px(120));
    QCOMPARE(controlAt(*shown.form, title.center()), &shown.form->enemies());
    QVERIFY(drawnOver(shown.form->enemies(), shown.form->trackbox()));
    QCOMPARE(shown.form->trackbox().focusPolicy(), Qt::NoFocus);
}

void WindowTest::dottedFrameSurroundsPictureAndPlayButton() {
    ShownWindow shown = showWindow();
    Form1& form = *shown.form;
    const QRect frame = form.Shape1().geometry();
    QVERIFY(frame.contains(form.Image1().geometry()));
    QVERIFY(frame.contains(form.playButton().geometry()));
    QVERIFY(drawnOver(form.Image1(), form.Shape1()));
    QVERIFY(drawnOver(form.playButton(), form.Shape1()));
    QCOMPARE(controlAt(form, form.playButton().geometry().center()), &form.playButton());
}

// "-" reaches one pixel under "+", and "+" is drawn over it.
void WindowTest::volumeButtonsOverlapByOnePixel() {
    ShownWindow shown = showWindow();
    Form1& form = *shown.form;
    const QRect minus = form.volumeDown().geometry();
    const QRect plus = form.volumeUp().geometry();
    QVERIFY(minus.left() < plus.left());
    QCOMPARE(minus.intersected(plus).width(), 1);
    QCOMPARE(controlAt(form, QPoint(plus.left(), plus.center().y())), &form.volumeUp());
}

void WindowTest::focusStartsOnText1AndTabWalksTheOrder() {
    ShownWindow shown = showWindow();
    QVERIFY(QTest::qWaitForWindowActive(shown.form.get()));
    QCOMPARE(QApplication::focusWidget(), &shown.form->Text1());

    const QStringList expected{"playButton", "Text2",      "Text3",    "Dir1",   "File1", "enemies",
                               "stopButton", "volumeDown", "volumeUp", "Drive1", "Text1"};
    QStringList walked;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(walked, expected);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), &shown.form->Drive1());
}

// Each control that can hold focus gets a few keys; only Text3 may change, and
// then nothing else does.
void WindowTest::onlyText3TakesTyping() {
    ShownWindow shown = showWindow();
    Form1& form = *shown.form;
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QMap<QString, QString> before = allTexts(form);

    for (QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->focusPolicy() == Qt::NoFocus || w->isHidden() || w == &form.Text3()) {
            continue;
        }
        w->setFocus();
        QTest::keyClicks(w, QStringLiteral("zq"));
        QTest::keyClick(w, Qt::Key_Backspace);
        QCOMPARE(allTexts(form), before);
    }

    form.Text3().setFocus();
    form.Text3().end(false);
    QTest::keyClicks(&form.Text3(), QStringLiteral("!"));
    QMap<QString, QString> after = before;
    after[QStringLiteral("Text3")] += QLatin1Char('!');
    QCOMPARE(allTexts(form), after);
}

void WindowTest::loadStartsTheMarquee() {
    ShownWindow shown = showWindow();
    Form1& form = *shown.form;
    QVERIFY(form.Timer1().isActive());
    QCOMPARE(form.Timer1().interval(), 200);

    const QString title = form.enemies().text();
    QVERIFY(title.startsWith(QLatin1Char(' ')));
    QCOMPARE(title.size(), 1 + 31);
    QTRY_COMPARE_WITH_TIMEOUT(form.enemies().text(), title.mid(1) + title.left(1), 1000);
}

void WindowTest::folderChangeReachesTheFileList() {
    ShownWindow shown = showWindow();
    Form1& form = *shown.form;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QCOMPARE(form.File1().pattern(), QStringLiteral("*.mp3;*.wav"));

    form.Dir1().setPath(folder.path());
    QTRY_COMPARE(form.File1().path(), form.Dir1().path());
    QVERIFY(form.File1().path() != QDir::currentPath());
}

void WindowTest::buttonsReachTheEngine() {
    ShownWindow shown = showWindow();
    Form1& form = *shown.form;
    InertEngine& engine = *shown.engine;

    QTest::mouseClick(&form.volumeUp(), Qt::LeftButton);
    QCOMPARE(engine.volume(), 60);
    QTest::mouseClick(&form.volumeDown(), Qt::LeftButton);
    QTest::mouseClick(&form.volumeDown(), Qt::LeftButton);
    QCOMPARE(engine.volume(), 40);

    engine.setURL(QStringLiteral("song.mp3"));
    QTest::mouseClick(&form.stopButton(), Qt::LeftButton);
    QCOMPARE(engine.playState(), int(wmppsPaused));
    QTest::mouseClick(&form.stopButton(), Qt::LeftButton);
    QCOMPARE(engine.playState(), int(wmppsPlaying));
}

// With nothing selected the first press hands the folder's path to the engine,
// which then plays it, so the same press finds it playing.
void WindowTest::playingTheSameFileAgainShowsTheMessage() {
    ShownWindow shown = showWindow();
    Form1& form = *shown.form;
    QStringList shownMessages;
    form.showMessage = [&](const QString& prompt) { shownMessages << prompt; };

    QTest::mouseClick(&form.playButton(), Qt::LeftButton);
    QCOMPARE(shownMessages, QStringList{QStringLiteral("You can't go back now.")});
    QCOMPARE(form.enemies().text(), QStringLiteral(" "));
}

void WindowTest::defaultMessageBoxIsPlain() {
    ShownWindow shown = showWindow();
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::Warning;
    QMessageBox::StandardButtons buttons;
    QTimer::singleShot(0, shown.form.get(), [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->accept();
    });
    shown.form->showMessage(QStringLiteral("You can't go back now."));

    QCOMPARE(caption, QStringLiteral("VORTELAN"));
    QCOMPARE(text, QStringLiteral("You can't go back now."));
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// The faces of "MS Sans Serif"'s widths that draw the window: the TrueType one
// Windows carries, and those that stand in where it is missing.
const QStringList kMetricFaces{QStringLiteral("Microsoft Sans Serif"),
                               QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")};

// Each control's text in the weight and size its row stores, as drawn: a
// face that only has bitmaps at a few sizes (Windows' own "MS Sans Serif")
// would give regular text and the nearest size it has.
void WindowTest::storedFontsAreDrawnAsStored() {
    ShownWindow shown = showWindow();
    const Form1& form = *shown.form;
    QVERIFY2(kMetricFaces.contains(QFontInfo(form.font()).family()),
             qPrintable(QFontInfo(form.font()).family()));
    int checked = 0;
    for (const layout::Row& row : layout::rows()) {
        const auto* widget =
            form.findChild<const QWidget*>(layout::text(row.name), Qt::FindDirectChildrenOnly);
        if (!widget || row.font.pointSize == 0)
            continue;
        const QFontInfo drawn(widget->font());
        const QString name = widget->objectName();
        QVERIFY2(kMetricFaces.contains(drawn.family()), qPrintable(name + ": " + drawn.family()));
        QVERIFY2(drawn.bold() == row.font.bold, qPrintable(name));
        QVERIFY2(qAbs(drawn.pointSizeF() - row.font.pointSize) < 0.5,
                 qPrintable(QStringLiteral("%1: %2 pt").arg(name).arg(drawn.pointSizeF())));
        ++checked;
    }
    QVERIFY(checked > 0);
}

// The rows of the folder and file lists are as tall as on Linux whatever face
// and style the platform brings: a line of text in the file list, a line
// beside a 16-pixel icon in the folder list. Taller rows would show fewer
// names and bring the scroll bars sooner.
void WindowTest::listRowsKeepTheirHeights() {
    ShownWindow shown = showWindow();
    Form1& form = *shown.form;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(writeTwoTunes(folder));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("inside")));
    form.Dir1().setPath(folder.path());
    QTRY_VERIFY(form.File1().path() == form.Dir1().path() && !form.File1().isListing() &&
                !form.Dir1().isListing());
    QTRY_COMPARE(form.File1().model()->rowCount(), 2);

    for (int row : {0, 1})
        QCOMPARE(form.File1().visualRect(form.File1().model()->index(row, 0)).height(), 13);
    const int folderRows = form.Dir1().model()->rowCount();
    QVERIFY(folderRows > 1);
    for (int row = 0; row < folderRows; ++row) {
        const int height = form.Dir1().visualRect(form.Dir1().model()->index(row, 0)).height();
        QVERIFY2(height >= 13 && height <= 17, qPrintable(QString::number(height)));
    }
}

// Laid out in a face of the stored face's widths, the label's prose ends inside
// its border and every box breaks its text only where the text does.
void WindowTest::storedTextsKeepTheirLayout() {
    ShownWindow shown = showWindow();
    Form1& form = *shown.form;
    const QString face = QFontInfo(form.Label1().font()).family();
    QVERIFY2(kMetricFaces.contains(face), qPrintable(face));

    QLabel& label = form.Label1();
    QVERIFY2(label.heightForWidth(label.width()) <= label.height(),
             qPrintable(QStringLiteral("%1 px needed, %2 px high")
                            .arg(label.heightForWidth(label.width()))
                            .arg(label.height())));

    for (TextBox* box : {&form.enemies(), &form.Text1(), &form.Text2()}) {
        QVERIFY2(QFontInfo(box->font()).family() == face, qPrintable(box->objectName()));
        int shownLines = 0;
        qreal height = 0;
        for (QTextBlock block = box->document()->firstBlock(); block.isValid();
             block = block.next()) {
            height += box->document()->documentLayout()->blockBoundingRect(block).height();
            shownLines += block.layout()->lineCount();
        }
        QCOMPARE(shownLines, box->text().count(QLatin1Char('\n')) + 1);
        QVERIFY2(height <= box->viewport()->height(), qPrintable(box->objectName()));
    }

    QLineEdit& note = form.Text3();
    QVERIFY(note.fontMetrics().horizontalAdvance(note.text()) <= note.width() - 4);
    QVERIFY(form.playButton().sizeHint().width() <= form.playButton().width());
}

void WindowTest::picturesHaveTheirSizes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");

    for (int size : {16, 24, 32, 48}) {
        QTest::addRow("window icon %d px", size)
            << QStringLiteral(":/vortelan/icon-%1.png").arg(size) << QSize(size, size) << true;
    }
    QTest::newRow("icon at 2x") << ":/vortelan/icon-64.png" << QSize(64, 64) << true;
    QTest::newRow("desktop icon") << ":/vortelan/icon-256.png" << QSize(256, 256) << true;
    QTest::newRow("pause or resume") << ":/vortelan/pause.png" << QSize(59, 59) << true;
    QTest::newRow("pause or resume at 2x") << ":/vortelan/pause@2x.png" << QSize(118, 118) << true;
    QTest::newRow("large picture") << ":/vortelan/image1.jpg" << QSize(1080, 1046) << false;
}

void WindowTest::picturesHaveTheirSizes() {
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(bool, alpha);

    // The window compiles the pictures in; make sure they are there.
    Form1 form(std::make_unique<InertEngine>());
    const QImage image(path);
    QCOMPARE(image.size(), size);
    QCOMPARE(image.hasAlphaChannel(), alpha);
}

// The shell roads click where the places file says: each place lands on its
// control, a button's at its middle, the file list's in its first row, so a
// click there picks the first file.
void WindowTest::roadPlacesFollowTheLayout() {
    ShownWindow shown = showWindow();
    Form1& form = *shown.form;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(writeTwoTunes(folder));
    form.File1().setPath(folder.path());
    QTRY_COMPARE(form.File1().fileNames().size(), 2);

    const QMap<QString, QPoint> places = roadPlaces();
    QVERIFY(places.contains(QStringLiteral("File1")));
    QVERIFY(places.contains(QStringLiteral("playButton")));
    for (auto place = places.begin(); place != places.end(); ++place) {
        const QWidget* control = controlAt(form, place.value());
        QVERIFY2(control && control->objectName() == place.key(),
                 qPrintable(QStringLiteral("%1 at %2,%3 lands on %4")
                                .arg(place.key())
                                .arg(place->x())
                                .arg(place->y())
                                .arg(control ? control->objectName() : QStringLiteral("nothing"))));
        if (control == &form.File1()) {
            const QPoint inView = form.File1().viewport()->mapFrom(&form, place.value());
            QCOMPARE(form.File1().indexAt(inView).row(), 0);
        } else {
            QCOMPARE(place.value(), control->geometry().center());
        }
    }
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
