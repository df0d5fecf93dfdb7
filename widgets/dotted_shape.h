#pragma once

#include <QWidget>

// A rectangle drawn as a dotted one-pixel outline, transparent inside and to
// the mouse, so the controls it frames show and work through it.
// GUI thread only.
class DottedShape : public QWidget {
    Q_OBJECT
public:
    explicit DottedShape(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
