/*
 * Maps each desktop control to a press of stopButton_Click or playButton_Click, chosen from the
 * engine's play state and the file list's selection.
 */
#include "transport.h"

#include "commands.h"
#include "file_list.h"
#include "media_engine.h"

namespace {

// The refusal would come only when the engine reports the file playing at
// once after its first write; the transport controls let it pass unseen.
void showNothing(const QString&) {}

// A file still opening (wmppsTransitioning) counts as not open, so transportPlayPause then presses
// play on the selection instead of toggling.
bool isOpen(int state) {
    return state == wmppsPlaying || state == wmppsPaused;
}

bool hasSelection(const FileList& File1) {
    return !File1.fileName().isEmpty();
}

} // namespace

void transportPlayPause(MediaEngine& WindowsMediaPlayer1, const FileList& File1, TextBox& enemies) {
    if (isOpen(WindowsMediaPlayer1.playState()))
        stopButton_Click(WindowsMediaPlayer1);
    else if (hasSelection(File1))
        playButton_Click(WindowsMediaPlayer1, File1, enemies, showNothing);
}

void transportPlay(MediaEngine& WindowsMediaPlayer1, const FileList& File1, TextBox& enemies) {
    const int state = WindowsMediaPlayer1.playState();
    // stopButton_Click toggles, so without this return a play command would pause what plays.
    if (state == wmppsPlaying)
        return;
    if (state == wmppsPaused)
        stopButton_Click(WindowsMediaPlayer1);
    else if (hasSelection(File1))
        playButton_Click(WindowsMediaPlayer1, File1, enemies, showNothing);
}

void transportPlaySelected(MediaEngine& WindowsMediaPlayer1, const FileList& File1,
                           TextBox& enemies) {
    // Neither state nor selection is tested here; an empty selection is left to playButton_Click.
    playButton_Click(WindowsMediaPlayer1, File1, enemies, showNothing);
}

void transportPause(MediaEngine& WindowsMediaPlayer1) {
    // Paused media must not reach the toggle, which would resume it.
    if (WindowsMediaPlayer1.playState() == wmppsPlaying)
        stopButton_Click(WindowsMediaPlayer1);
}
