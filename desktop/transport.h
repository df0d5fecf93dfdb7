#pragma once

class FileList;
class MediaEngine;
class TextBox;

// What the desktop's transport controls do (the media keys in the window and,
// on Linux, the player on the session bus), told in the window's own commands:
// each one presses the button that would do it, or nothing. They read the
// engine and the file list at the moment they run and keep nothing. None of
// them ever shows the refusal: a key, a headset's button or a desktop widget
// has no one at the window to close a box. GUI thread only.

// Pauses what plays, resumes what is paused (the picture button); otherwise
// plays the selected file (the play button), and with nothing selected does
// nothing.
void transportPlayPause(MediaEngine& WindowsMediaPlayer1, const FileList& File1, TextBox& enemies);

// Resumes what is paused and leaves what plays alone; otherwise plays the
// selected file, and with nothing selected does nothing.
void transportPlay(MediaEngine& WindowsMediaPlayer1, const FileList& File1, TextBox& enemies);

// Presses the play button on the file selected, as the user would, but with
// no refusal shown: the file that plays already goes on.
void transportPlaySelected(MediaEngine& WindowsMediaPlayer1, const FileList& File1,
                           TextBox& enemies);

// Pauses what plays, and otherwise does nothing. The window has no stop: the
// desktop's stop pauses too.
void transportPause(MediaEngine& WindowsMediaPlayer1);
