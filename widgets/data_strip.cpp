/*
 * Draws a strip of bevelled cells, two at each end. The paint event frames the strip, sets one pen
 * and brush, then calls the arrow helper four times, which relies on them for its triangles and
 * bars. Geometry and colours are worked out afresh on each paint.
 */
#include "data_strip.h"

#include <QPainter>
#include <QPolygon>
#include <qdrawutil.h>

namespace {
// The title box covers the middle of the strip, leaving 48 pixels at each end:
// room for two arrow cells of 24.
constexpr int kCellWidth = 24;
} // namespace

DataStrip::DataStrip(QWidget* parent)
    : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Painting adds only edges and arrows, so the panel's face comes from this fill.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setAccessibleName(tr("Track strip"));
}

void DataStrip::paintArrow(QPainter& painter, const QRect& cell, bool pointsLeft,
                           bool toEnd) const {
    qDrawShadePanel(&painter, cell, palette(), false, 1);
    const QPoint c = cell.center();
    // The shorter side sets the scale: a cell 24 wide and 30 high gives 4, putting the tip 4
    // pixels from the centre and the end bar 6.
    const int half = qMin(cell.width(), cell.height()) / 5;
    const int dir = pointsLeft ? -1 : 1;
    QPolygon triangle;
    triangle << QPoint(c.x() + dir * half, c.y()) << QPoint(c.x() - dir * half, c.y() - half)
             << QPoint(c.x() - dir * half, c.y() + half);
    painter.drawPolygon(triangle);
    if (toEnd) {
        const int x = c.x() + dir * (half + 2);
        painter.drawLine(x, c.y() - half, x, c.y() + half);
    }
}

void DataStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    qDrawShadePanel(&painter, rect(), palette(), false, 1);
    // Bound to nothing, every arrow is disabled.
    const QColor disabled = palette().color(QPalette::Disabled, QPalette::ButtonText);
    painter.setPen(disabled);
    painter.setBrush(disabled);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    const int top = inner.top();
    const int h = inner.height();
    paintArrow(painter, QRect(inner.left(), top, kCellWidth, h), true, true);
    paintArrow(painter, QRect(inner.left() + kCellWidth, top, kCellWidth, h), true, false);
    // QRect's right() is inclusive, hence the + 1: with inner.right() at 100, the cells cover 53
    // to 76 and 77 to 100.
    paintArrow(painter, QRect(inner.right() - 2 * kCellWidth + 1, top, kCellWidth, h), false,
               false);
    paintArrow(painter, QRect(inner.right() - kCellWidth + 1, top, kCellWidth, h), false, true);
}
