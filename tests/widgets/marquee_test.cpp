// The title box and its scrolling step, without the window around them.
#include "marquee.h"
#include "text_box.h"

#include <QAccessible>
#include <QTest>

namespace {

// A step that cut a character in two would leave half of it at one end of the
// text: a low surrogate or a combining mark in front, a high surrogate behind.
bool endsAreWhole(const QString& text) {
    // The empty case comes first because front() and back() need at least one code unit.
    return text.isEmpty() || (!text.front().isLowSurrogate() && !text.front().isMark() &&
                              !text.back().isHighSurrogate());
}

} // namespace

// Qt Test runs the private slots and feeds the rows of a slot ending in _data to the slot of the
// same name, so each pair must be renamed together.
class MarqueeTest : public QObject {
    Q_OBJECT
private slots:
    void stepMovesOneCharacterAndComesBack_data();
    void stepMovesOneCharacterAndComesBack();
    void showTitleThenOneStep();
    void emptyNameLeavesASpaceThatStaysPut();
    void textReadsBackExactly_data();
    void textReadsBackExactly();
};

void MarqueeTest::stepMovesOneCharacterAndComesBack_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("afterOneStep");
    // Counts what one step moves as a unit, not code units, so it is also the number of steps in a
    // full turn: the flag row holds 7 code units but comes back after 4 steps.
    QTest::addColumn<int>("characters");

    QTest::newRow("one character") << "x"
                                   << "x" << 1;
    QTest::newRow("three letters") << "abc"
                                   << "bca" << 3;
    QTest::newRow("plain file name, code unit by code unit")
        << " 01 Intro; take #2 (50%).mp3"
        << "01 Intro; take #2 (50%).mp3 " << 28;
    QTest::newRow("emoji first") << QString::fromUtf8("\U0001F3B5 ab")
                                 << QString::fromUtf8(" ab\U0001F3B5") << 4;
    // Four code units but three characters: the letter and its accent go to the end together.
    QTest::newRow("combining accent after the first letter")
        << QString::fromUtf8("e\u0301te") << QString::fromUtf8("tee\u0301") << 3;
    QTest::newRow("emoji and combining mark in a title")
        << QString::fromUtf8(" Cafe\u0301 \U0001F3B6 n\u0303o.wav")
        << QString::fromUtf8("Cafe\u0301 \U0001F3B6 n\u0303o.wav ") << 14;
    QTest::newRow("flag is one character of four code units")
        << QString::fromUtf8("\U0001F1EB\U0001F1F7 fr")
        << QString::fromUtf8(" fr\U0001F1EB\U0001F1F7") << 4;
    QTest::newRow("CJK") << QString::fromUtf8("日本の歌") << QString::fromUtf8("本の歌日") << 4;
}

void MarqueeTest::stepMovesOneCharacterAndComesBack() {
    QFETCH(QString, title);
    QFETCH(QString, afterOneStep);
    QFETCH(int, characters);

    TextBox enemies;
    enemies.setText(title);
    scrollTitle(enemies);
    QCOMPARE(enemies.text(), afterOneStep);

    // One step is already done, so the count starts at 2. "abc" with 3 characters is checked as
    // "bca" and then "cab", and the last pass brings "abc" back. With 1 character the loop does
    // not run.
    for (int step = 2; step <= characters; ++step) {
        if (characters > 1) {
            QVERIFY2(enemies.text() != title,
                     qPrintable(QStringLiteral("back early, step %1").arg(step)));
        }
        QVERIFY2(endsAreWhole(enemies.text()), qPrintable(enemies.text()));
        // Sizes are in code units, so a step that dropped or doubled half a character would show
        // here.
        QCOMPARE(enemies.text().size(), title.size());
        scrollTitle(enemies);
    }
    QCOMPARE(enemies.text(), title);
}

// showTitle replaces the old text and puts one space in front of the name; the first step then
// moves that space to the end, where it parts the name's end from its beginning.
void MarqueeTest::showTitleThenOneStep() {
    TextBox enemies;
    enemies.setText(QStringLiteral("old title"));
    showTitle(enemies, QStringLiteral("song.mp3"));
    QCOMPARE(enemies.text(), QStringLiteral(" song.mp3"));
    scrollTitle(enemies);
    QCOMPARE(enemies.text(), QStringLiteral("song.mp3 "));
}

// A null name still leaves the leading space, and turning a text of one character gives the same
// text.
void MarqueeTest::emptyNameLeavesASpaceThatStaysPut() {
    TextBox enemies;
    showTitle(enemies, QString());
    for (int step = 0; step < 3; ++step) {
        QCOMPARE(enemies.text(), QStringLiteral(" "));
        scrollTitle(enemies);
    }
}

void MarqueeTest::textReadsBackExactly_data() {
    QTest::addColumn<QString>("name");

    QTest::newRow("spaces") << "  two  spaces  .mp3";
    QTest::newRow("separators and signs") << "a;b#c%d&e.wav";
    QTest::newRow("markup-like") << "<b>loud</b> &amp; clear.mp3";
    QTest::newRow("CJK") << QString::fromUtf8("夜の歌.mp3");
    QTest::newRow("emoji") << QString::fromUtf8("\U0001F3B5 tune.mp3");
    QTest::newRow("combining marks") << QString::fromUtf8("Cafe\u0301 n\u0303.wav");
    QTest::newRow("newline") << "first\nsecond.mp3";
    QTest::newRow("carriage return and tab") << "a\r\nb\tc.wav";
    // Built from a QChar because half a surrogate pair has no valid UTF-8 form.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + "x.mp3";
    // Characters a text document keeps in its own way.
    QTest::newRow("carriage return alone") << "a\rb.mp3";
    // QTextDocument's own plain text turns this into an ordinary space, so reading back through
    // that alone would fail the row.
    QTest::newRow("no-break space") << QString::fromUtf8("a\u00A0b.mp3");
    // QTextDocument uses these two for its paragraph and line breaks, and its plain text gives
    // both back as newlines.
    QTest::newRow("paragraph and line separators") << QString::fromUtf8("a\u2029b\u2028c.wav");
    QTest::newRow("frame marks") << QString::fromUtf8("a\uFDD0b\uFDD1c.mp3");
}

void MarqueeTest::textReadsBackExactly() {
    QFETCH(QString, name);

    TextBox box;
    box.setText(name);
    QCOMPARE(box.text(), name);
    // A screen reader reads the same.
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&box);
    QVERIFY(reader);
    QCOMPARE(reader->text(QAccessible::Value), name);
    QVERIFY(reader->state().readOnly);
    QAccessibleTextInterface* text = reader->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), name.size());
    QCOMPARE(text->text(0, text->characterCount()), name);
    // One place in the shown text for each code unit, so offsets agree.
    QCOMPARE(box.document()->characterCount() - 1, name.size());
    showTitle(box, name);
    QCOMPARE(box.text(), QLatin1Char(' ') + name);
}

// The class is declared in a .cpp file, so its moc output has to be included after it; without
// that the Q_OBJECT members would not link.
QTEST_MAIN(MarqueeTest)
#include "marquee_test.moc"
