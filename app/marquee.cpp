/*
 * The leading space parts the text's end from its start as scrollTitle() rotates it.
 */
#include "marquee.h"

#include "text_box.h"

void showTitle(TextBox& enemies, const QString& text) { enemies.setText(QLatin1Char(' ') + text); }

void scrollTitle(TextBox& enemies)
{
    const QString t = enemies.text();
    enemies.setText(t.mid(1) + t.left(1));
}
