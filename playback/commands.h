#pragma once

#include <QString>

#include <functional>

class FileList;
class MediaEngine;
class TextBox;

// The four button commands. Each reads what it needs from the file list and the
// engine at the moment it runs, acts, and keeps nothing. GUI thread only.

// Shows a prompt modally and returns when the user has closed it.
using ShowMessage = std::function<void(const QString& prompt)>;

// Plays the file selected in File1; refuses, with a message, to restart the
// file that is already playing.
void playButton_Click(MediaEngine& WindowsMediaPlayer1, const FileList& File1, TextBox& enemies,
                      const ShowMessage& showMessage);

// Pauses what plays, resumes what is paused, and otherwise does nothing.
void stopButton_Click(MediaEngine& WindowsMediaPlayer1);

// Steps the volume by 10; the engine clamps what falls outside its range.
void volumeUp_Click(MediaEngine& WindowsMediaPlayer1);
void volumeDown_Click(MediaEngine& WindowsMediaPlayer1);
