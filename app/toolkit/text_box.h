#pragma once

#include <QWidget>

// A locked text box: it shows its text word-wrapped from the top, cut off at
// its lower edge, and the user cannot type into it, yet it takes focus like any
// box. What setText() writes is what text() returns, code unit for code unit.
// GUI thread only.
class TextBox : public QWidget {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

    QString text() const;
    // Repaints this box alone.
    void setText(const QString& text);

    void setCentred(bool centred);
    void setBordered(bool bordered);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString m_text;
    bool m_centred = false;
    bool m_bordered = false;
};
