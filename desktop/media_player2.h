#pragma once

#include "desktop_controls.h"
#include "media_engine.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class FileList;
class TextBox;
class QWidget;

// The player on the session bus as MPRIS 2 describes a media player
// (org.mpris.MediaPlayer2 and its Player interface at /org/mpris/MediaPlayer2),
// which desktop widgets, headsets and playerctl speak. It is a second way into
// the window's commands (see transport.h), reading and writing the window's
// one engine and file list. GUI thread only; QtDBus delivers the bus's calls
// there.
//
// QtDBus tells the bus of no property change by itself: refresh() compares
// what the bus was last told with what the engine and the file list read now
// and signals the difference, so it must be called after anything that may
// have changed them. The service does so itself after its own calls and when
// the file list's selection changes; the window calls it when the engine says
// it changed and after its buttons' commands.
class MediaPlayer2 final : public QObject, public DesktopControls {
    Q_OBJECT
public:
    static constexpr const char* kBusName = "org.mpris.MediaPlayer2.vortelan";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

    // `window` is what Raise shows and Quit closes.
    MediaPlayer2(MediaEngine& WindowsMediaPlayer1, const FileList& File1, TextBox& enemies,
                 QWidget& window);
    ~MediaPlayer2() override;

    // Puts the player on `bus` under kBusName or, when another player holds
    // that, kBusName + ".instance<PID>". False, and nothing said, when the bus
    // is not connected or takes neither.
    bool publish(QDBusConnection bus);
    // The name taken by publish(); empty before.
    QString busName() const { return m_busName; }

    void refresh() override;

    // What the bus reads, as the MPRIS types: a{sv} metadata, microseconds
    // as int64, the volume as 0..1.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    qlonglong position() const;
    bool canPlay() const;
    bool canPause() const;

    void playPause();
    void play();
    void pause();
    void raise();
    void quit();

private:
    // What the bus was last told of the properties that signal their changes.
    struct Shown {
        QString status;
        QString url;
        MediaInfo info;
        int volume = 0;
        bool canPlay = false;
        bool canPause = false;
    };

    Shown readNow() const;

    MediaEngine& m_engine;
    const FileList& m_File1;
    TextBox& m_enemies;
    QWidget& m_window;
    QDBusConnection m_bus;
    QString m_busName;
    Shown m_shown;
};

// org.mpris.MediaPlayer2: the application.
class MediaPlayer2Root final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    explicit MediaPlayer2Root(MediaPlayer2& player);

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const;
    QString desktopEntry() const;
    QStringList supportedUriSchemes() const;
    QStringList supportedMimeTypes() const;

public slots:
    void Raise();
    void Quit();

private:
    MediaPlayer2& m_player;
};

// org.mpris.MediaPlayer2.Player: playback. The window plays one file at a
// time and cannot seek, so the track list's and the seeking calls do nothing.
class MediaPlayer2Player final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanControl READ yes)
public:
    explicit MediaPlayer2Player(MediaPlayer2& player);

    QString playbackStatus() const { return m_player.playbackStatus(); }
    double rate() const { return 1.0; }
    void setRate(double rate);
    QVariantMap metadata() const { return m_player.metadata(); }
    double volume() const { return m_player.volume(); }
    void setVolume(double volume) { m_player.setVolume(volume); }
    qlonglong position() const { return m_player.position(); }
    bool canPlay() const { return m_player.canPlay(); }
    bool canPause() const { return m_player.canPause(); }
    bool no() const { return false; }
    bool yes() const { return true; }

public slots:
    void PlayPause() { m_player.playPause(); }
    void Play() { m_player.play(); }
    void Pause() { m_player.pause(); }
    void Stop() { m_player.pause(); }
    void Next() {}
    void Previous() {}
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    void OpenUri(const QString& Uri);

signals:
    // Never sent: nothing here jumps within a file. Declared as the interface
    // has it, for the clients that look for it.
    void Seeked(qlonglong Position);

private:
    MediaPlayer2& m_player;
};

// The player's metadata for its engine's current media, as the bus shows it:
// no track before anything was played, else the file's URL, tags and length,
// with the file's name as its title when it has none.
QVariantMap mediaMetadata(const QString& mediaPath, const MediaInfo& info);

// `path` as a percent-encoded file:// URL, of the bytes the engine opens.
QString fileUrl(const QString& path);
