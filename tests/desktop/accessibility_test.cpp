// What a screen reader hears: each control that takes focus, met along the tab
// order, has a name, a role and, where its look does not say what it does, a
// description; the lists read out their entries.
#include "audio_engine.h"
#include "audio_fixtures.h"
#include "compare_lists.h"
#include "data_strip.h"
#include "directory_list.h"
#include "file_list.h"
#include "form1.h"
#include "text_box.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

struct Expected {
    const char* control;
    QAccessible::Role role;
    const char* name;
    // Matched against the description; empty where the control's look or its
    // value already says it all (the text boxes read out their text, which is
    // checked too).
    const char* description;
};

// Along the tab order, from the control that holds focus at start-up.
const Expected kTabOrder[] = {
    {"Text1", QAccessible::EditableText, "How to play", ""},
    {"playButton", QAccessible::Button, "Play", "[Pp]lays the song selected"},
    {"Text2", QAccessible::EditableText, "About", ""},
    {"Text3", QAccessible::EditableText, "Note", ""},
    {"Dir1", QAccessible::List, "Folders", "folders"},
    {"File1", QAccessible::List, "Audio files", "MP3 and WAV files"},
    {"enemies", QAccessible::EditableText, "Title", "name of the song that plays"},
    {"stopButton", QAccessible::Button, "Pause or resume", "[Pp]auses.*resumes"},
    {"volumeDown", QAccessible::Button, "Volume down", "sound down"},
    {"volumeUp", QAccessible::Button, "Volume up", "sound up"},
    {"Drive1", QAccessible::ComboBox, "Drives", "drives"},
};

// The control, or the item of it, that the window tells a screen reader has
// focus (as Orca asks it over AT-SPI).
QObject* focusedInWindow(QWidget& window) {
    QAccessibleInterface* focus = QAccessible::queryAccessibleInterface(&window)->focusChild();
    while (focus && !focus->object()) {
        focus = focus->parent(); // a list's item has no object of its own
    }
    return focus ? focus->object() : nullptr;
}

QStringList childNames(QAccessibleInterface* list) {
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) {
        names << list->child(i)->text(QAccessible::Name);
    }
    return names;
}

// What a text box shows, read from the widget itself.
QString shownText(const QWidget& box) {
    if (const auto* line = qobject_cast<const QLineEdit*>(&box)) {
        return line->text();
    }
    return qobject_cast<const TextBox*>(&box)->text();
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tabOrderNamesEveryControl();
    void listsReadOutTheirEntries();
    void decorationsStayOutOfTheWay();

private:
    QTemporaryDir m_dir;
};

void AccessibilityTest::initTestCase() {
    QVERIFY(m_dir.isValid());
}

void AccessibilityTest::tabOrderNamesEveryControl() {
    Form1 form(makeAudioEngine());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
    QVERIFY(window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("VORTELAN.EXE"));

    // The walk ends back at its start, so the first control is checked after
    // a Tab too.
    for (std::size_t step = 0; step <= std::size(kTabOrder); ++step) {
        const Expected& expected = kTabOrder[step % std::size(kTabOrder)];
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        QCOMPARE(focused->objectName(), QLatin1String(expected.control));

        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(focused);
        QVERIFY(control);
        QCOMPARE(control->role(), expected.role);
        QString name = QLatin1String(expected.name);
#ifdef Q_OS_UNIX
        // There Qt names a drop-down list by the text it shows; the list's
        // description says what it holds.
        if (auto* box = qobject_cast<QComboBox*>(focused)) {
            name = box->currentText();
        }
#endif
        QCOMPARE(control->text(QAccessible::Name), name);
        QVERIFY(control->state().focusable);
        QVERIFY2(control->state().focused, expected.control);
        QCOMPARE(control->parent()->object(), &form);
        const QString description = control->text(QAccessible::Description);
        if (*expected.description) {
            QVERIFY2(description.contains(QRegularExpression(QLatin1String(expected.description))),
                     qPrintable(QStringLiteral("%1: \"%2\"").arg(expected.control, description)));
        }
        if (expected.role == QAccessible::EditableText) {
            QCOMPARE(control->text(QAccessible::Value), shownText(*focused));
            // A screen reader on Linux reads text boxes through this interface alone.
            QAccessibleTextInterface* text = control->textInterface();
            QVERIFY2(text, expected.control);
            QCOMPARE(text->text(0, text->characterCount()), shownText(*focused));
        }
        QCOMPARE(focusedInWindow(form), focused);
        QTest::keyClick(focused, Qt::Key_Tab);
    }
}

void AccessibilityTest::listsReadOutTheirEntries() {
    const QDir root(m_dir.path());
    QVERIFY(root.mkpath(QStringLiteral("Songs/Live")));
    QVERIFY(root.mkpath(QStringLiteral("Songs/Studio")));
    const fixtures::Tone tone{.seconds = 0.1};
    QVERIFY(fixtures::writeSineWav(root.filePath(QStringLiteral("Songs/Évora.wav")), tone));
    QVERIFY(fixtures::writeSineWav(root.filePath(QStringLiteral("Songs/night.wav")), tone));

    Form1 form(makeAudioEngine());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Dir1().setPath(root.filePath(QStringLiteral("Songs")));
    QTRY_COMPARE(form.Dir1().subFolders().size(), 2);
    QTRY_COMPARE(form.File1().fileNames().size(), 2);

    QAccessibleInterface* folders = QAccessible::queryAccessibleInterface(&form.Dir1());
    const QStringList folderNames = childNames(folders);
    QCOMPARE(folderNames.mid(folderNames.size() - 3), (QStringList{"Songs", "Live", "Studio"}));

    QAccessibleInterface* files = QAccessible::queryAccessibleInterface(&form.File1());
    const QStringList fileNames = childNames(files);
    QCOMPARE(fileNames, form.File1().fileNames());
    QVERIFY(fileNames.contains(QStringLiteral("Évora.wav")));
    const int night = int(fileNames.indexOf(QStringLiteral("night.wav")));
    form.File1().setFileName(QStringLiteral("night.wav"));
    QVERIFY(files->child(night)->state().selected);
    QVERIFY(!files->child(1 - night)->state().selected);
}

// The label is read like any text; it, the strip, the picture and the frame
// never take focus.
void AccessibilityTest::decorationsStayOutOfTheWay() {
    Form1 form(makeAudioEngine());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // A name of its own would hide the label's prose from a screen reader.
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(&form.Label1());
    QCOMPARE(label->role(), QAccessible::StaticText);
    QCOMPARE(label->text(QAccessible::Name), form.Label1().text());

    for (const char* name : {"Label1", "trackbox", "Image1", "Shape1"}) {
        auto* w = form.findChild<QWidget*>(QLatin1String(name));
        QVERIFY2(w, name);
        QVERIFY2(!QAccessible::queryAccessibleInterface(w)->state().focusable, name);
    }
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
