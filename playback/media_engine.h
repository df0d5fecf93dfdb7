#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// The player's media engine as the commands and the window see it: the control
// `WindowsMediaPlayer1`, shaped after the operations the commands call on it.
//
// Contract shared by every implementation (the real engine and test doubles):
// - Every call is made on the GUI thread and returns at once; nothing here waits
//   for a file, a disk or the sound device.
// - playState() may be read at any moment and reports one of WMPPlayState.
// - URL() returns exactly the string last passed to setURL(), code unit for code
//   unit; it is empty before the first write.
// - setURL() makes the path the current media and, autoStart being on, plays it
//   from its beginning, also when it names the media already current. The state
//   read right after the write may still be other than wmppsPlaying.
// - settings().setVolume() clamps to 0..100; volume() returns the clamped value.
// - The listener given to setChangeListener() is called on the GUI thread, from
//   its event loop and never from inside an engine call, soon after playState()
//   or mediaInfo() changed, whoever caused it (a command, the end of the media, a
//   lost device). Several changes may arrive as one call; nothing is polled.

enum WMPPlayState : int {
    wmppsUndefined = 0,     // nothing opened since start-up
    wmppsStopped = 1,       // after the end, or the device was lost
    wmppsPaused = 2,        // paused; controls().play() resumes
    wmppsPlaying = 3,       // sound is flowing
    wmppsMediaEnded = 8,    // the media has just played to its end
    wmppsTransitioning = 9, // opening the media or the device
    wmppsReady = 10,        // the media could not be opened or played
};

// What the current media tells of itself, as its decoder read it on opening:
// its tags where it has them (ID3v2 or ID3v1 of an MP3, the INFO chunk of a
// WAV), its length where the decoder knows it, and its cover picture.
struct MediaInfo {
    // Counts the plays begun: every URL write that starts its media afresh
    // takes the next number, so a file played again is a new play.
    unsigned play = 0;
    QString title;
    QStringList artists;
    QString album;
    std::optional<std::chrono::microseconds> length;
    // The media can move to another position (see MediaControls::setCurrentPosition).
    bool seekable = false;
    // The picture the media carries (an MP3's ID3v2 picture, the front cover
    // first), its bytes as stored, and their MIME type ("image/jpeg",
    // "image/png"); both empty when it has none.
    QByteArray picture{};
    QString pictureType{};

    bool operator==(const MediaInfo&) const = default;
};

class MediaControls {
public:
    // From wmppsPlaying: pauses, the state becomes wmppsPaused. Otherwise nothing.
    virtual void pause() = 0;
    // From wmppsPaused: resumes where it paused, the state becomes wmppsPlaying.
    virtual void play() = 0;
    // While a seekable media plays or is paused: moves it to `position`, and
    // it goes on from there in the state it was in; position() reads the new
    // place at once. Before the start is the start; at or past the end, the
    // media ends as it does when played to its end. Otherwise nothing.
    virtual void setCurrentPosition(std::chrono::microseconds position) = 0;

protected:
    ~MediaControls() = default;
};

class MediaSettings {
public:
    static constexpr int kMinVolume = 0;
    static constexpr int kMaxVolume = 100;
    static constexpr int kDefaultVolume = 50; // before the first setVolume()

    virtual int volume() const = 0;
    virtual void setVolume(int volume) = 0;

    // The settings the engine is stored with. They never change, and every
    // engine behaves by them: a write of the URL plays at once, unmuted, at
    // normal speed, centred, once, and failures show no dialog.
    bool autoStart() const { return true; }
    bool mute() const { return false; }
    double rate() const { return 1.0; }
    int balance() const { return 0; }
    int playCount() const { return 1; }
    bool enableErrorDialogs() const { return false; }

protected:
    ~MediaSettings() = default;
};

class MediaEngine {
public:
    virtual ~MediaEngine() = default;

    virtual int playState() const = 0;
    virtual QString URL() const = 0;
    virtual void setURL(const QString& url) = 0;
    virtual MediaControls& controls() = 0;
    virtual MediaSettings& settings() = 0;

    // How far into the current media the device has played: the frames it has
    // taken from the engine, not those decoded ahead. Zero before the first
    // play; a paused media keeps its position.
    virtual std::chrono::microseconds position() const = 0;
    // The current play's number and what was read of its media; the tags and
    // length stay empty until the media is open, and when it cannot be.
    virtual MediaInfo mediaInfo() const = 0;
    // One listener; a new one replaces the old, an empty one removes it.
    virtual void setChangeListener(std::function<void()> changed) = 0;
};
