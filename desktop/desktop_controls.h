#pragma once

#include <memory>

class DirectoryList;
class DriveList;
class FileList;
class MediaEngine;
class QWidget;
class TextBox;

// The player as the desktop's media controls see it, where the platform has a
// way to them: on Linux, MPRIS on the session bus (see media_player2.h).
// Windows has none within reach; the window's media keys act there as here.
class DesktopControls {
public:
    virtual ~DesktopControls() = default;

    // What they show may have changed: they look and tell of what did.
    virtual void refresh() = 0;
};

// What of the window the controls read and drive, through the window's own
// commands and the lists' handlers: the engine, the three lists (which an
// opened file moves, as the user would), the title, and the window itself,
// which they raise and close. The window must wire the lists' changes to their
// handlers as it does for the user, so that moving Dir1 moves File1.
struct ControlledWindow {
    MediaEngine& WindowsMediaPlayer1;
    DriveList& Drive1;
    DirectoryList& Dir1;
    FileList& File1;
    TextBox& enemies;
    QWidget& form;
};

// Null where there are no controls: on Windows, or with no session bus.
// Nothing is printed either way. The controls read and drive what they are
// given until they are destroyed. GUI thread only.
std::unique_ptr<DesktopControls> publishDesktopControls(const ControlledWindow& window);
