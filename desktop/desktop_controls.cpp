/*
 * Publishes the window to the desktop over D-Bus in MPRIS builds; without MPRIS, or when
 * publishing fails, the caller gets null.
 */
#include "desktop_controls.h"

#ifdef VORTELAN_MPRIS
#include "media_player2.h"

std::unique_ptr<DesktopControls> publishDesktopControls(const ControlledWindow& window) {
    auto player = std::make_unique<MediaPlayer2>(window);
    if (player->publish(QDBusConnection::sessionBus()))
        return player;
    return nullptr;
}

#else

std::unique_ptr<DesktopControls> publishDesktopControls(const ControlledWindow&) {
    return nullptr;
}

#endif
