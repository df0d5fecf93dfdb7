#pragma once

#include <QWidget>

// A text box whose text reads back exactly as written.
class TextBox : public QWidget {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);

private:
    QString m_text;
};
