#include "text_box.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace {
constexpr int kBorderWidth = 2;
constexpr int kMargin = 2;

// The document breaks a paragraph at each of these, and at "\r\n" as one; the
// box must show every code unit it was given at the offset it was given, so
// each becomes a line break of its own. The text itself is kept unchanged.
QString shownText(const QString& text) {
    QString shown = text;
    for (QChar& c : shown) {
        if (c == QLatin1Char('\r') || c == QChar(0xFDD0) || c == QChar(0xFDD1)) {
            c = QLatin1Char('\n');
        }
    }
    return shown;
}

// The text interface a screen reader reads over AT-SPI (or UI Automation):
// the exact text, the caret, the selection and where each character lies on
// the screen, as Qt's own edit boxes offer. Offsets count UTF-16 code units;
// the box's document has one position for each.
class AccessibleTextBox : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleTextBox(TextBox* box)
        : QAccessibleWidget(box, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return box()->text();
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.editable = false;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(int startOffset, int endOffset) const override {
        const QString t = box()->text();
        if (endOffset < 0 || endOffset > t.size()) {
            endOffset = int(t.size());
        }
        startOffset = std::clamp(startOffset, 0, endOffset);
        return t.mid(startOffset, endOffset - startOffset);
    }

    int characterCount() const override { return int(box()->text().size()); }

    int cursorPosition() const override { return box()->textCursor().position(); }

    void setCursorPosition(int position) override {
        QTextCursor cursor = box()->textCursor();
        cursor.setPosition(clamped(position));
        box()->setTextCursor(cursor);
    }

    int selectionCount() const override { return box()->textCursor().hasSelection() ? 1 : 0; }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        const QTextCursor cursor = box()->textCursor();
        if (selectionIndex != 0 || !cursor.hasSelection()) {
            *startOffset = *endOffset = 0;
            return;
        }
        *startOffset = cursor.selectionStart();
        *endOffset = cursor.selectionEnd();
    }

    // One selection, as in any edit box: adding one replaces it.
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }

    void removeSelection(int selectionIndex) override {
        if (selectionIndex != 0) {
            return;
        }
        QTextCursor cursor = box()->textCursor();
        cursor.clearSelection();
        box()->setTextCursor(cursor);
    }

    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex != 0) {
            return;
        }
        QTextCursor cursor = box()->textCursor();
        cursor.setPosition(clamped(startOffset));
        cursor.setPosition(clamped(endOffset), QTextCursor::KeepAnchor);
        box()->setTextCursor(cursor);
    }

    // In screen coordinates; a character on a line cut off at the lower edge
    // lies below the box, as it does in any edit box scrolled that way.
    QRect characterRect(int offset) const override {
        if (offset < 0 || offset >= characterCount()) {
            return {};
        }
        QTextCursor cursor(box()->document());
        cursor.setPosition(offset);
        const QRect caret = box()->cursorRect(cursor);
        cursor.setPosition(offset + 1);
        const QRect next = box()->cursorRect(cursor);
        // After a line's last character the next caret stands on the next line;
        // a space hanging there at a wrap is cut at the edge, as it is drawn.
        const int width =
            next.top() == caret.top() && next.left() > caret.left()
                ? next.left() - caret.left()
                : std::clamp(box()->fontMetrics().horizontalAdvance(box()->text().at(offset)), 0,
                             std::max(0, box()->viewport()->width() - caret.left()));
        const QRect shown(caret.left(), caret.top(), width, caret.height());
        return shown.translated(box()->viewport()->mapToGlobal(QPoint(0, 0)));
    }

    int offsetAtPoint(const QPoint& point) const override {
        const QPoint inViewport = box()->viewport()->mapFromGlobal(point);
        if (!box()->viewport()->rect().contains(inViewport)) {
            return -1;
        }
        return std::min(box()->cursorForPosition(inViewport).position(), characterCount());
    }

    // The caret goes to the start of the text asked for, which brings its line
    // into view.
    void scrollToSubstring(int startIndex, int) override { setCursorPosition(startIndex); }

    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        Q_UNUSED(offset);
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    // Lines are the lines as shown, wrapped, not only those the text's line
    // breaks end. Each line holds the break that ends it, so lines tile the text.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override {
        if (boundaryType != QAccessible::LineBoundary) {
            return QAccessibleTextInterface::textAtOffset(offset, boundaryType, startOffset,
                                                          endOffset);
        }
        std::tie(*startOffset, *endOffset) = lineAt(clamped(offset));
        return text(*startOffset, *endOffset);
    }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int* startOffset, int* endOffset) const override {
        if (boundaryType != QAccessible::LineBoundary) {
            return QAccessibleTextInterface::textBeforeOffset(offset, boundaryType, startOffset,
                                                              endOffset);
        }
        const int lineStart = lineAt(clamped(offset)).first;
        if (lineStart == 0) {
            *startOffset = *endOffset = -1;
            return {};
        }
        std::tie(*startOffset, *endOffset) = lineAt(lineStart - 1);
        return text(*startOffset, *endOffset);
    }

    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int* startOffset, int* endOffset) const override {
        if (boundaryType != QAccessible::LineBoundary) {
            return QAccessibleTextInterface::textAfterOffset(offset, boundaryType, startOffset,
                                                             endOffset);
        }
        const int lineEnd = lineAt(clamped(offset)).second;
        if (lineEnd >= characterCount()) {
            *startOffset = *endOffset = -1;
            return {};
        }
        std::tie(*startOffset, *endOffset) = lineAt(lineEnd);
        return text(*startOffset, *endOffset);
    }

private:
    TextBox* box() const { return static_cast<TextBox*>(widget()); }

    int clamped(int offset) const { return std::clamp(offset, 0, characterCount()); }

    // The shown line that holds offset: [start, end).
    std::pair<int, int> lineAt(int offset) const {
        QTextDocument* document = box()->document();
        const QTextBlock block = document->findBlock(offset);
        if (!block.isValid()) {
            return {offset, offset};
        }
        // Lays the paragraph out if it has not been drawn yet.
        document->documentLayout()->blockBoundingRect(block);
        const QTextLine line = block.layout()->lineForTextPosition(offset - block.position());
        if (!line.isValid()) {
            return {offset, offset};
        }
        const int start = block.position() + line.textStart();
        int end = start + line.textLength();
        if (line.lineNumber() == block.layout()->lineCount() - 1 && block.next().isValid()) {
            ++end;
        }
        return {start, std::min(end, characterCount())};
    }
};

QAccessibleInterface* accessibleTextBox(const QString& className, QObject* object) {
    auto* box = qobject_cast<TextBox*>(object);
    return className == QLatin1String("TextBox") && box ? new AccessibleTextBox(box) : nullptr;
}
} // namespace

TextBox::TextBox(QWidget* parent)
    : QPlainTextEdit(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleTextBox);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
    setTabChangesFocus(true);
    // Read-only alone would hide the caret and refuse keyboard selection.
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);
    setAcceptDrops(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFrameStyle(QFrame::NoFrame);
    document()->setDocumentMargin(0);
    // The strips beside and beneath the text are the box's own, so they take
    // its colour.
    setAutoFillBackground(true);
    setBackground(QPalette::Base);
    fitWholeLines();
}

QString TextBox::text() const {
    return m_text;
}

void TextBox::setText(const QString& text) {
    m_text = text;
    // Offsets, not a cursor: a cursor would follow the old text out.
    const int anchor = textCursor().anchor();
    const int position = textCursor().position();
    const int scrolled = verticalScrollBar()->value();
    setPlainText(shownText(text));
    const int length = int(text.size());
    QTextCursor after(document());
    after.setPosition(std::min(anchor, length));
    after.setPosition(std::min(position, length), QTextCursor::KeepAnchor);
    setTextCursor(after);
    verticalScrollBar()->setValue(scrolled);
}

void TextBox::setCentred(bool centred) {
    QTextOption option = document()->defaultTextOption();
    option.setAlignment(centred ? Qt::AlignHCenter : Qt::AlignLeft);
    document()->setDefaultTextOption(option);
}

void TextBox::setBordered(bool bordered) {
    if (bordered) {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setLineWidth(kBorderWidth);
    } else {
        setFrameStyle(QFrame::NoFrame);
    }
    fitWholeLines();
}

void TextBox::setBackground(QPalette::ColorRole role) {
    setBackgroundRole(role);
    viewport()->setBackgroundRole(role);
}

// Read-only alone lets an input method's committed text through.
void TextBox::inputMethodEvent(QInputMethodEvent* event) {
    event->ignore();
}

void TextBox::resizeEvent(QResizeEvent* event) {
    fitWholeLines();
    QPlainTextEdit::resizeEvent(event);
}

void TextBox::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fitWholeLines();
    }
}

// The text area ends at the last whole line: a sliver of the next line's tops
// beneath it reads as noise.
void TextBox::fitWholeLines() {
    const int inside = height() - 2 * frameWidth();
    const int line = int(std::ceil(QFontMetricsF(font()).lineSpacing()));
    const int shown = std::max(1, inside / std::max(1, line)) * line;
    setViewportMargins(kMargin, 0, kMargin, std::max(0, inside - shown));
}
