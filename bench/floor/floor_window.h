#pragma once

#include <QTimer>
#include <QWidget>

class QTextEdit;

// A plain Qt window shaped like the player: what any Qt program of its size pays for.
class FloorWindow : public QWidget {
    Q_OBJECT
public:
    FloorWindow();

private:
    void rotateTitle();

    QTextEdit* title_ = nullptr;
    QTimer timer_;
};
