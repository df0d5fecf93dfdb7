#pragma once

#include <QByteArray>
#include <QString>

// The cover picture of the play the desktop is shown, as a file its widgets
// load by URL. It lives in a folder of the player's own, "vortelan" under
// $XDG_RUNTIME_DIR (the user's private, memory-backed runtime folder), made
// mode 0700 and refused when it is a symlink, not a folder, or another user's.
// Each picture goes into a new file (created exclusively, mode 0600) named
// after the process and the play, so two players share the folder safely.
// With no absolute $XDG_RUNTIME_DIR, or when the folder or the file cannot be
// made, there is no file and nothing is written anywhere else. GUI thread
// only; nothing is printed.
class CoverFile {
public:
    CoverFile() = default;
    // Removes the file written last.
    ~CoverFile();
    CoverFile(const CoverFile&) = delete;
    CoverFile& operator=(const CoverFile&) = delete;

    // Makes `picture` (of MIME type `type`) play `play`'s cover and returns
    // its file:// URL: the same file again for the same play and picture,
    // else a new one, the last one removed first. An empty picture removes
    // the last and returns an empty URL, as does a failure.
    QString show(unsigned play, const QByteArray& picture, const QString& type);

private:
    void remove();

    QByteArray m_name; // within the folder; empty when none is written
    QString m_url;
    unsigned m_play = 0;
    QByteArray m_picture;
};
