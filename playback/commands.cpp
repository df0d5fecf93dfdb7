#include "commands.h"

#include "browser.h"
#include "file_list.h"
#include "marquee.h"
#include "media_engine.h"

namespace {
const QString kCantGoBack = QStringLiteral("You can't go back now.");
} // namespace

// Two decisions, always both: the first press after start-up hands the file to
// the engine, and the second then finds it either playing (and refuses) or not
// yet playing (and hands it over once more).
void playButton_Click(MediaEngine& WindowsMediaPlayer1, const FileList& File1, TextBox& enemies,
                      const ShowMessage& showMessage) {
    if (WindowsMediaPlayer1.playState() == wmppsUndefined) {
        WindowsMediaPlayer1.setURL(selectedFilePath(File1));
        showTitle(enemies, File1.fileName());
    }

    const QString path = selectedFilePath(File1);
    const QString url = WindowsMediaPlayer1.URL();
    const int state = WindowsMediaPlayer1.playState();
    if (path == url && state == wmppsPlaying) {
        showMessage(kCantGoBack);
    } else {
        WindowsMediaPlayer1.setURL(path);
        showTitle(enemies, File1.fileName());
    }
}

void stopButton_Click(MediaEngine& WindowsMediaPlayer1) {
    if (WindowsMediaPlayer1.playState() == wmppsPlaying) {
        WindowsMediaPlayer1.controls().pause();
    } else if (WindowsMediaPlayer1.playState() == wmppsPaused) {
        WindowsMediaPlayer1.controls().play();
    }
}

void volumeUp_Click(MediaEngine& WindowsMediaPlayer1) {
    MediaSettings& settings = WindowsMediaPlayer1.settings();
    settings.setVolume(settings.volume() + 10);
}

void volumeDown_Click(MediaEngine& WindowsMediaPlayer1) {
    MediaSettings& settings = WindowsMediaPlayer1.settings();
    settings.setVolume(settings.volume() - 10);
}
