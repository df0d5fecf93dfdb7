#pragma once

#include <QWidget>

// The record-navigation strip of a data control that is bound to nothing: a
// raised panel with first/previous arrows at its left end and next/last at its
// right, all disabled, and no caption. It never takes focus, reacts to nothing
// and holds no data. GUI thread only.
class DataStrip : public QWidget {
    Q_OBJECT
public:
    explicit DataStrip(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintArrow(QPainter& painter, const QRect& cell, bool pointsLeft, bool toEnd) const;
};
