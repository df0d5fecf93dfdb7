/*
 * Builds the MPRIS player and hands it out only once it is on the session bus; without
 * VORTELAN_MPRIS a stub returns null.
 */
#include "desktop_controls.h"

#ifdef VORTELAN_MPRIS
#include "media_player2.h"

std::unique_ptr<DesktopControls> publishDesktopControls(MediaEngine& WindowsMediaPlayer1,
                                                        const FileList& File1, TextBox& enemies,
                                                        QWidget& window) {
    auto player = std::make_unique<MediaPlayer2>(WindowsMediaPlayer1, File1, enemies, window);
    if (player->publish(QDBusConnection::sessionBus()))
        return player;
    // The unpublished player is destroyed on return, and its signal connections with it.
    return nullptr;
}

#else

std::unique_ptr<DesktopControls> publishDesktopControls(MediaEngine&, const FileList&, TextBox&,
                                                        QWidget&) {
    return nullptr;
}

#endif
