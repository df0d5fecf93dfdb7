#pragma once

#include <QPlainTextEdit>

// A locked multi-line text box: a real edit box that takes focus, shows a
// caret, lets the user select with the mouse, Shift+arrows or Ctrl+A and copy
// with Ctrl+C or its context menu, yet refuses every change (typing, paste,
// cut, drop, undo). Its text wraps at word boundaries, and inside a word too
// long for a line; only whole lines show, what wraps past the lower edge is cut
// off. What setText() writes is what text() returns, code unit for code unit,
// and what a screen reader reads. GUI thread only.
class TextBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

    QString text() const;
    // Shows the text at once. The caret and the selection keep their offsets
    // (cut to the new length), so a scrolling title does not snatch them from
    // a user who is reading or copying it.
    void setText(const QString& text);

    void setCentred(bool centred);
    void setBordered(bool bordered);
    // The colour role the box is filled with, inside its border; Base by default.
    void setBackground(QPalette::ColorRole role);

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitWholeLines();

    QString m_text;
};
