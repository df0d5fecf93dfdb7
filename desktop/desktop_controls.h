#pragma once

#include <memory>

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

// Null where there are no controls: on Windows, or with no session bus.
// Nothing is printed either way. The controls read and drive what they are
// given until they are destroyed; `window` is what they raise and close. GUI
// thread only.
std::unique_ptr<DesktopControls> publishDesktopControls(MediaEngine& WindowsMediaPlayer1,
                                                        const FileList& File1, TextBox& enemies,
                                                        QWidget& window);
