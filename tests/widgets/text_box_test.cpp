// The locked text box as a user and a screen reader meet it: it refuses every
// change yet selects and copies, wraps long words inside the box, shows whole
// lines only, and tells a screen reader its text, caret, selection and where
// each character lies.
#include "marquee.h"
#include "text_box.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>
#include <memory>

namespace {

// Has 54 characters and no space, so at the size showBox sets it takes more than one line and has
// to break inside a word.
const QString kLongName = QStringLiteral("01_a_very_long_track_name_without_any_spaces_in_it.mp3");

// A box of the title's size and face, shown, active and focused.
struct ShownBox {
    // Must stay declared before box: members are initialised in order, and box takes this window
    // as its parent. The window also deletes the box, which is why box is a plain pointer.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    TextBox* box = new TextBox(window.get());
};

// Returns null when the window does not become active in time, so callers check the result before
// they touch the box. Whatever is shown lives only as long as the returned pointer.
std::unique_ptr<ShownBox> showBox(const QString& text, bool centred = true) {
    auto shown = std::make_unique<ShownBox>();
    shown->window->resize(500, 120);
    shown->box->setGeometry(64, 24, 369, 33);
    QFont font(QStringLiteral("MS Sans Serif"));
    // Where the named family is not installed, the hint steers Qt to another sans serif face. Line
    // breaks therefore differ between machines, and the tests compare with measured lines instead
    // of fixed positions.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(18);
    shown->box->setFont(font);
    shown->box->setCentred(centred);
    shown->box->setText(text);
    shown->window->show();
    shown->window->activateWindow();
    // A widget gets keyboard focus only in an active window, so setFocus() comes after this wait.
    if (!QTest::qWaitForWindowActive(shown->window.get())) {
        return nullptr;
    }
    shown->box->setFocus();
    return shown;
}

struct ShownLine {
    // Counted in code units from the start of the document, not of the paragraph, so it can index
    // the box's text directly.
    int start = 0;
    int length = 0;
    double width = 0;
};

// The lines the box lays its text out in, all paragraphs, top to bottom.
QList<ShownLine> shownLines(TextBox& box) {
    QList<ShownLine> lines;
    for (QTextBlock block = box.document()->firstBlock(); block.isValid(); block = block.next()) {
        // Called for its effect, not its result: Qt lays a document out lazily, and asking for a
        // block's rectangle makes it lay out that far. Without it the line count below could be
        // that of an unfinished layout.
        box.document()->documentLayout()->blockBoundingRect(block);
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // textStart() counts from the paragraph, so the block's position is added: in "first
            // line\nsecond" the second paragraph's line starts at 11 + 0.
            lines.append(
                {block.position() + line.textStart(), line.textLength(), line.naturalTextWidth()});
        }
    }
    return lines;
}

// Null when Qt has no accessible interface, or no text interface, for the box. Qt keeps the
// interface, so callers must not delete it.
QAccessibleTextInterface* textInterface(TextBox& box) {
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&box);
    return reader ? reader->textInterface() : nullptr;
}

// Looks actions up by object name, since the visible text changes with language and shortcuts.
// Null means the menu has no such action.
QAction* contextAction(QMenu& menu, const char* name) {
    for (QAction* action : menu.actions()) {
        if (action->objectName() == QLatin1String(name)) {
            return action;
        }
    }
    return nullptr;
}

enum class Change { Keys, InputMethod, Drop };

} // namespace

// Each test builds its own box with showBox, so no text, caret or selection carries over from one
// to the next. The clipboard is shared by the whole program and does carry over.
class TextBoxTest : public QObject {
    Q_OBJECT
private slots:
    void refusesEveryChange_data();
    void refusesEveryChange();
    void selectsAndCopiesByKeyboard();
    void selectsByMouse();
    void contextMenuCopiesAndChangesNothing();
    void wrapsInsideTheBox_data();
    void wrapsInsideTheBox();
    void longNameFitsOnEveryStepOfItsScroll();
    void showsWholeLinesOnly();
    void caretAndSelectionOutliveANewText();
    void screenReaderReadsTextCaretAndSelection();
    void screenReaderFindsEachCharacterOfTheFirstLine();
};

void TextBoxTest::refusesEveryChange_data() {
    QTest::addColumn<Change>("change");
    QTest::addColumn<QKeySequence>("keys");

    // Commas separate the key presses, and a QKeySequence holds at most four, which "T, y, p, e"
    // uses up. PortableText keeps the key names independent of the user's language.
    const auto keys = [](const char* sequence) {
        return QKeySequence(QString::fromLatin1(sequence), QKeySequence::PortableText);
    };
    QTest::newRow("typing") << Change::Keys << keys("T, y, p, e");
    QTest::newRow("backspace and delete") << Change::Keys << keys("Backspace, Del");
    QTest::newRow("enter") << Change::Keys << keys("Return, Enter, Shift+Return");
    // Takes the platform's own paste shortcut, so this row follows the system the test runs on.
    QTest::newRow("paste") << Change::Keys << QKeySequence(QKeySequence::Paste);
    QTest::newRow("paste, Shift+Insert") << Change::Keys << keys("Shift+Ins");
    // Selecting everything first gives the cut something to remove; with no selection it would
    // change nothing even in an editable box.
    QTest::newRow("select all and cut") << Change::Keys << keys("Ctrl+A, Ctrl+X");
    QTest::newRow("cut, Shift+Delete") << Change::Keys << keys("Ctrl+A, Shift+Del");
    QTest::newRow("delete words") << Change::Keys << keys("Ctrl+Backspace, Ctrl+Del");
    QTest::newRow("undo and redo") << Change::Keys << keys("Ctrl+Z, Ctrl+Shift+Z, Ctrl+Y");
    // Only Change::Keys reads the key column, so this row and the next leave it empty.
    QTest::newRow("input method") << Change::InputMethod << QKeySequence();
    QTest::newRow("drop") << Change::Drop << QKeySequence();
}

void TextBoxTest::refusesEveryChange() {
    QFETCH(Change, change);
    QFETCH(QKeySequence, keys);

    const QString locked = QStringLiteral(" locked\nsecond");
    auto shown = showBox(locked);
    QVERIFY(shown);
    TextBox& box = *shown->box;
    // Focus may arrive after setFocus() has returned, so this polls instead of checking once.
    QTRY_VERIFY(box.hasFocus());
    // Gives the paste rows something to insert; with an empty clipboard they would pass without
    // testing anything.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    // An earlier change, had one been let through, would be what undo brings back.
    box.setText(locked);

    switch (change) {
    case Change::Keys:
        // Sends the sequence one key press at a time, with its modifiers: "Ctrl+A, Ctrl+X" becomes
        // two clicks.
        for (int i = 0; i < keys.count(); ++i) {
            QTest::keyClick(&box, keys[i].key(), keys[i].keyboardModifiers());
        }
        break;
    case Change::InputMethod: {
        QInputMethodEvent event;
        // The commit string is the finished text an input method hands over. It reaches a widget
        // as this event and not as key presses, so it needs a case of its own.
        event.setCommitString(QStringLiteral("composed"));
        QApplication::sendEvent(&box, &event);
        break;
    }
    case Change::Drop: {
        QMimeData data;
        data.setText(QStringLiteral("dropped"));
        const QPoint at = box.viewport()->rect().center();
        // A drop follows a drag enter, so both are sent in that order, and to the viewport, which
        // is the part of the box under the pointer.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box.viewport(), &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box.viewport(), &drop);
        QVERIFY(!box.acceptDrops());
        break;
    }
    }

    QCOMPARE(box.text(), locked);
    // Both readings are compared, so a change that reached only one of them would still fail.
    QCOMPARE(box.toPlainText(), locked);
    QVERIFY(box.hasFocus());
}

void TextBoxTest::selectsAndCopiesByKeyboard() {
    const QString text = QStringLiteral("Pick a drive\nthen a song");
    auto shown = showBox(text, false);
    QVERIFY(shown);
    TextBox& box = *shown->box;
    QTRY_VERIFY(box.hasFocus());
    QVERIFY(box.textInteractionFlags() & Qt::TextSelectableByKeyboard);

    // Puts the caret at 0, so the two Shift+Right presses select exactly positions 0 to 2, "Pi".
    QTest::keyClick(&box, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&box, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(box.textCursor().selectedText(), QStringLiteral("Pi"));
    QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Pi"));

    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
    // The clipboard held "Pi" until now, so a match proves this copy took place. It also shows
    // that the paragraph break is copied as "\n", whereas selectedText() would give Qt's paragraph
    // separator.
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QTest::keyClick(&box, Qt::Key_Insert, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QCOMPARE(box.text(), text);
}

void TextBoxTest::selectsByMouse() {
    // Not centred, so the text begins at the left edge, where the drag starts.
    auto shown = showBox(QStringLiteral("Welcome to the player"), false);
    QVERIFY(shown);
    TextBox& box = *shown->box;
    QWidget* area = box.viewport();
    const int y = area->height() / 2;
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(1, y));
    QTest::mouseMove(area, QPoint(area->width() - 2, y));
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(area->width() - 2, y));
    QVERIFY(box.textCursor().hasSelection());
    // How far the drag reaches depends on the font, so the test asks for a beginning of the text
    // with more than 10 of its 21 characters, not for an exact selection.
    QVERIFY(QStringLiteral("Welcome to the player").startsWith(box.textCursor().selectedText()));
    QVERIFY(box.textCursor().selectedText().size() > 10);
}

// What the menu offers is Qt's, with a change let through only where the box is editable.
void TextBoxTest::contextMenuCopiesAndChangesNothing() {
    const QString text = QStringLiteral("Copy me");
    auto shown = showBox(text, false);
    QVERIFY(shown);
    TextBox& box = *shown->box;
    // With text selected, cut and delete would be enabled in an editable box, so finding them off
    // below means something.
    box.selectAll();

    // createStandardContextMenu() leaves the menu to its caller, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
    QVERIFY(menu);
    QAction* copy = contextAction(*menu, "edit-copy");
    QAction* selectAll = contextAction(*menu, "select-all");
    QVERIFY(copy && copy->isEnabled());
    QVERIFY(selectAll && selectAll->isEnabled());
    for (const char* change : {"edit-undo", "edit-redo", "edit-cut", "edit-paste", "edit-delete"}) {
        const QAction* action = contextAction(*menu, change);
        // An action may be missing or merely disabled; either way the user cannot change the text
        // with it.
        QVERIFY2(!action || !action->isEnabled(), change);
    }
    // Other text goes in first, so that the comparison after the trigger can only pass if the copy
    // was made.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QCOMPARE(box.text(), text);
}

void TextBoxTest::wrapsInsideTheBox_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("centred");
    // True only where every word fits on a line; a row with the long name must break inside it, so
    // its break points are not checked.
    QTest::addColumn<bool>("atWords");

    QTest::newRow("long name without spaces, centred")
        << QLatin1Char(' ') + kLongName << true << false;
    QTest::newRow("long name without spaces, left") << kLongName << false << false;
    QTest::newRow("words") << QStringLiteral(" one two three four five six seven eight nine ten")
                           << true << true;
    QTest::newRow("words, then a word longer than a line")
        << QStringLiteral("a song called ") + kLongName + QStringLiteral(" live") << true << false;
}

// No shown line is wider than the box; where the text has spaces, lines break
// only there.
void TextBoxTest::wrapsInsideTheBox() {
    QFETCH(QString, text);
    QFETCH(bool, centred);
    QFETCH(bool, atWords);

    auto shown = showBox(text, centred);
    QVERIFY(shown);
    TextBox& box = *shown->box;
    const QList<ShownLine> lines = shownLines(box);
    // A text on a single line would pass the checks below without any wrapping.
    QVERIFY(lines.size() > 1);
    // Where the following line has to start. Lines must join without gap or overlap and end at the
    // text's size. This works because each row is one paragraph; a line break would take a
    // position that belongs to no line.
    int next = 0;
    for (const ShownLine& line : lines) {
        QCOMPARE(line.start, next);
        QVERIFY2(line.width <= box.viewport()->width(),
                 qPrintable(QStringLiteral("%1 px: \"%2\"")
                                .arg(line.width)
                                .arg(text.mid(line.start, line.length))));
        // The first line has no character before it. For the others the break must come after a
        // space: if the second line began at "four", index 15, index 14 would have to be a space.
        if (atWords && line.start > 0) {
            QCOMPARE(text.at(line.start - 1), QLatin1Char(' '));
        }
        next = line.start + line.length;
    }
    QCOMPARE(next, text.size());
}

// The wrap point moves as the title scrolls; on every step the first line
// still fits.
void TextBoxTest::longNameFitsOnEveryStepOfItsScroll() {
    auto shown = showBox(QString());
    QVERIFY(shown);
    TextBox& box = *shown->box;
    showTitle(box, kLongName);
    QSet<int> firstLineLengths;
    // A full turn: the space and the 54 characters of the name make 55 steps, each moving one code
    // unit. The text is checked before it moves, so the unscrolled title is covered too.
    for (qsizetype step = 0; step < box.text().size(); ++step) {
        const QList<ShownLine> lines = shownLines(box);
        QVERIFY(lines.size() > 1);
        QVERIFY2(lines.first().width <= box.viewport()->width(), qPrintable(box.text()));
        QVERIFY(lines.first().length > 0);
        firstLineLengths.insert(lines.first().length);
        scrollTitle(box);
    }
    // A wrap point left over from an earlier step would give one and the same length throughout.
    QVERIFY(firstLineLengths.size() > 1);
}

// The text area ends at the last whole line: of a title that wraps, no part of
// the second line shows.
void TextBoxTest::showsWholeLinesOnly() {
    auto shown = showBox(QLatin1Char(' ') + kLongName);
    QVERIFY(shown);
    TextBox& box = *shown->box;
    // Rounded up because widget heights are whole pixels and a fraction of a line must not be cut
    // off.
    const int lineHeight = int(std::ceil(QFontMetricsF(box.font()).lineSpacing()));
    // Needed beside the next check, which a height of 0 would also pass. With a line height of 30,
    // an area of 30 passes both, while the box's full 33 would leave a remainder of 3.
    QVERIFY(box.viewport()->height() >= lineHeight);
    QCOMPARE(box.viewport()->height() % lineHeight, 0);
    QVERIFY(box.viewport()->height() <= box.height());

    QTextCursor second(box.document());
    second.setPosition(shownLines(box).at(1).start);
    // cursorRect() is measured from the top of the viewport, so a top at or beyond its height lies
    // out of sight.
    QVERIFY(box.cursorRect(second).top() >= box.viewport()->height());
    QCOMPARE(box.cursorRect(QTextCursor(box.document())).top(), 0);
}

void TextBoxTest::caretAndSelectionOutliveANewText() {
    auto shown = showBox(QStringLiteral(" abcdefgh"), false);
    QVERIFY(shown);
    TextBox& box = *shown->box;
    QTextCursor cursor = box.textCursor();
    // Anchor 2 and caret 5 select "bcd". After the step the same positions cover "cde": places are
    // kept, not characters.
    cursor.setPosition(2);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);

    scrollTitle(box);
    QCOMPARE(box.text(), QStringLiteral("abcdefgh "));
    QCOMPARE(box.textCursor().anchor(), 2);
    QCOMPARE(box.textCursor().position(), 5);

    // The new text has 3 characters, so anchor 2 still fits and caret 5 is pulled back to the end.
    // The empty text below brings both to 0, which leaves no selection.
    box.setText(QStringLiteral("abc"));
    QCOMPARE(box.textCursor().anchor(), 2);
    QCOMPARE(box.textCursor().position(), 3);
    box.setText(QString());
    QCOMPARE(box.textCursor().position(), 0);
    QVERIFY(!box.textCursor().hasSelection());
}

void TextBoxTest::screenReaderReadsTextCaretAndSelection() {
    const QString text = QStringLiteral("first line\nsecond");
    auto shown = showBox(text, false);
    QVERIFY(shown);
    TextBox& box = *shown->box;
    QAccessibleTextInterface* reader = textInterface(box);
    QVERIFY(reader);
    QCOMPARE(reader->characterCount(), text.size());
    QCOMPARE(reader->text(0, reader->characterCount()), text);
    // The end offset is exclusive: 6 to 10 covers the four letters.
    QCOMPARE(reader->text(6, 10), QStringLiteral("line"));

    QTest::keyClick(&box, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(reader->cursorPosition(), text.size());
    QCOMPARE(reader->selectionCount(), 0);
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(reader->selectionCount(), 1);
    // Starting at -1, which is no valid offset, makes a call that fills in nothing fail the
    // comparisons.
    int start = -1;
    int end = -1;
    reader->selection(0, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, text.size());

    // A screen reader may move the caret and select, as a user can; the text stays.
    reader->setSelection(0, 6, 10);
    QCOMPARE(box.textCursor().selectedText(), QStringLiteral("line"));
    reader->setCursorPosition(3);
    QCOMPARE(box.textCursor().position(), 3);
    QCOMPARE(reader->selectionCount(), 0);
    QCOMPARE(box.text(), text);

    QCOMPARE(reader->textAtOffset(3, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("first line\n"));
    QCOMPARE(reader->textAfterOffset(3, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("second"));
    // "first line" takes offsets 0 to 9 and its line break 10, so the next line starts at 11.
    QCOMPARE(start, 11);
    QCOMPARE(reader->textBeforeOffset(3, QAccessible::LineBoundary, &start, &end), QString());
    QCOMPARE(reader->textAtOffset(2, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("first"));
}

// Lines are read as shown, wrapped; each character of the first line lies in
// the box on the screen, and pointing at it finds it again.
void TextBoxTest::screenReaderFindsEachCharacterOfTheFirstLine() {
    auto shown = showBox(QString());
    QVERIFY(shown);
    TextBox& box = *shown->box;
    showTitle(box, kLongName);
    // Moves the leading space to the end, so the first line begins with the name itself.
    scrollTitle(box);
    QAccessibleTextInterface* reader = textInterface(box);
    QVERIFY(reader);

    int start = -1;
    int end = -1;
    const QString first = reader->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
    QCOMPARE(start, 0);
    // The line starts at 0, so its end equals the length of the first line as laid out. A reader
    // that took the whole paragraph for a line would give the full text's length.
    QCOMPARE(end, shownLines(box).first().length);
    QVERIFY(first.size() > 10 && end < reader->characterCount());
    // This also overwrites start and end, which from here on describe the second line. The sum
    // below holds only while the title takes exactly two lines, so a longer name or a narrower box
    // would need another check.
    const QString rest = reader->textAfterOffset(0, QAccessible::LineBoundary, &start, &end);
    QCOMPARE(first + rest, box.text());

    // characterRect() answers in screen coordinates, so the box's rectangle is mapped to the
    // screen before the two are compared.
    const QRect onScreen(box.mapToGlobal(QPoint(0, 0)), box.size());
    for (int i = 0; i < first.size(); ++i) {
        const QRect character = reader->characterRect(i);
        QVERIFY2(character.width() > 0 && onScreen.contains(character),
                 qPrintable(QStringLiteral("%1 '%2' at %3,%4 %5x%6")
                                .arg(i)
                                .arg(first.at(i))
                                .arg(character.x())
                                .arg(character.y())
                                .arg(character.width())
                                .arg(character.height())));
        // The way back: the middle of a character's rectangle must lead to the same offset, or
        // pointing and reading would disagree.
        QCOMPARE(reader->offsetAtPoint(character.center()), i);
    }
    // Here end belongs to the second line, so this is the last character of the text. It lies
    // below the one line that shows, and its rectangle must say so instead of being moved into the
    // box.
    QVERIFY(!onScreen.contains(reader->characterRect(end - 1)));
}

QTEST_MAIN(TextBoxTest)
#include "text_box_test.moc"
