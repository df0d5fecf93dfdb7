#include "text_box.h"

TextBox::TextBox(QWidget* parent) : QWidget(parent) {}

QString TextBox::text() const { return m_text; }

void TextBox::setText(const QString& text)
{
    m_text = text;
    update();
}
