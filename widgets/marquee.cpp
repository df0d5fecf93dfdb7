#include "marquee.h"

#include "text_box.h"

#include <QTextBoundaryFinder>

void showTitle(TextBox& enemies, const QString& text) {
    enemies.setText(QLatin1Char(' ') + text);
}

// The step moves a whole user-perceived character: moving a lone code unit would
// split an emoji's surrogate pair or leave a combining accent on the wrong letter.
// For text without either, the first cluster is the first code unit.
void scrollTitle(TextBox& enemies) {
    const QString t = enemies.text();
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, t);
    const qsizetype first = clusters.toNextBoundary();
    if (first <= 0) {
        return;
    }
    enemies.setText(t.mid(first) + t.left(first));
}
