// Sends the top-level window of the given caption the WM_APPCOMMAND that a
// remote's or a headset's button sends, one that comes with no key press:
//   send_appcommand CAPTION COMMAND      (APPCOMMAND_MEDIA_PLAY_PAUSE is 14)
// Returns once the window has handled it; exits 2 when there is no such
// window.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    HWND window = FindWindowA(nullptr, argv[1]);
    if (!window)
        return 2;
    SendMessageA(window, WM_APPCOMMAND, WPARAM(window),
                 MAKELPARAM(0, FAPPCOMMAND_OEM | std::atoi(argv[2])));
    return 0;
}
