#pragma once

#include <QString>

class TextBox;

// The title box's scrolling. GUI thread only; the title lives in the box alone.

// Puts a single space followed by text into the title box.
void showTitle(TextBox& enemies, const QString& text);

// One step: the title's first character (a whole grapheme cluster) moves to its end.
void scrollTitle(TextBox& enemies);
