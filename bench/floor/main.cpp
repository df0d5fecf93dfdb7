/*
 * Creates the application first, as widgets need it, then shows the window and runs the event
 * loop.
 */
#include "floor_window.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    FloorWindow window;
    window.show();
    return app.exec();
}
