#pragma once

#include "cover_file.h"
#include "desktop_controls.h"
#include "file_uri.h"
#include "media_engine.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// The player on the session bus as MPRIS 2 describes a media player
// (org.mpris.MediaPlayer2 and its Player interface at /org/mpris/MediaPlayer2),
// which desktop widgets, headsets and playerctl speak. It is a second way into
// the window's commands (see transport.h), reading and driving the window's
// one engine and lists. GUI thread only; QtDBus delivers the bus's calls there.
//
// What the bus reads is what the user can tell apart: while the engine opens a
// file (wmppsTransitioning) the status, the metadata and what can be done stay
// as they were, so a switch from one file to another reads Playing throughout
// and each play's metadata is told once, whole, when its file is open.
//
// QtDBus tells the bus of no property change by itself: refresh() compares
// what the bus was last told with what the engine and the file list read now
// and signals the difference, so it must be called after anything that may
// have changed them. The service does so itself after its own calls, before
// each read of a property, and when the file list's selection changes; the
// window calls it when the engine says it changed and after its buttons'
// commands.
// QtDBus gives the calls' context (for an error reply) to the object that
// carries the adaptors: the adaptors reply through it.
class MediaPlayer2 final : public QObject, public DesktopControls, public QDBusContext {
    Q_OBJECT
public:
    static constexpr const char* kBusName = "org.mpris.MediaPlayer2.vortelan";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

    explicit MediaPlayer2(const ControlledWindow& window);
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
    QString playbackStatus();
    QVariantMap metadata();
    double volume();
    void setVolume(double volume);
    qlonglong position();
    bool canPlay();
    bool canPause();
    bool canSeek();

    void playPause();
    void play();
    void pause();
    void raise();
    void quit();
    // Seeking as MPRIS has it, while the media can seek: by `offset` from the
    // position, before the start being the start and the end ending the media;
    // or to `position` of the track `trackId` if that is the current one and
    // the position lies within it. Each seek done is followed by Seeked.
    void seek(qlonglong offset);
    void setPosition(const QDBusObjectPath& trackId, qlonglong position);
    // A file:// URI of an MP3 or WAV file moves the lists to it, selects it
    // and presses play, once the file list lists its folder. Returns why not
    // when it will not, and then changes nothing.
    QString openUri(const QString& uri);

private:
    // What the bus was last told of the properties that signal their changes.
    struct Shown {
        QString status = QStringLiteral("Stopped");
        QString url;
        MediaInfo info;
        QString artUrl;
        int volume = MediaSettings::kDefaultVolume;
        bool canPlay = false;
        bool canPause = false;
        bool canSeek = false;
    };
    // The file an OpenUri moved the lists to, until they list its folder.
    struct Opening {
        QString folder;
        QString name;
    };

    Shown readNow() const;
    void seekTo(std::chrono::microseconds target);
    void finishOpening();

    MediaEngine& m_engine;
    DriveList& m_Drive1;
    DirectoryList& m_Dir1;
    FileList& m_File1;
    TextBox& m_enemies;
    QWidget& m_window;
    QDBusConnection m_bus;
    QString m_busName;
    CoverFile m_cover;
    Shown m_shown;
    std::optional<Opening> m_opening;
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
// time, so the track list's calls do nothing.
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
    Q_PROPERTY(bool CanSeek READ canSeek)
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
    bool canSeek() const { return m_player.canSeek(); }
    bool no() const { return false; }
    bool yes() const { return true; }

public slots:
    void PlayPause() { m_player.playPause(); }
    void Play() { m_player.play(); }
    void Pause() { m_player.pause(); }
    void Stop() { m_player.pause(); }
    void Next() {}
    void Previous() {}
    void Seek(qlonglong Offset) { m_player.seek(Offset); }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
        m_player.setPosition(TrackId, Position);
    }
    void OpenUri(const QString& Uri);

signals:
    // Sent by the player itself; declared as the interface has it.
    void Seeked(qlonglong Position);

private:
    MediaPlayer2& m_player;
};

// org.freedesktop.DBus.Properties for the two interfaces above, in place of
// QtDBus's own, which converts a written value to the property's type (a
// string "0.5" sets the volume, an array fails with an internal error and a
// warning printed): a value of another D-Bus type than the property's is
// refused with InvalidArgs, and nothing changes. Reads are as QtDBus's. It
// adds nothing to the introspection, which QtDBus gives for the interface.
class MediaPlayer2Properties final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Properties")
    Q_CLASSINFO("D-Bus Introspection", "")
public:
    explicit MediaPlayer2Properties(MediaPlayer2& player);

public slots:
    QDBusVariant Get(const QString& interface_name, const QString& property_name);
    QVariantMap GetAll(const QString& interface_name);
    void Set(const QString& interface_name, const QString& property_name,
             const QDBusVariant& value);

private:
    QDBusAbstractAdaptor* adaptorOf(const QString& interface, const QString& property) const;
    // The adaptor and the index of its property `name`; a null adaptor, the
    // error sent, when there is none.
    std::pair<QDBusAbstractAdaptor*, int> find(const QString& interface, const QString& name);

    MediaPlayer2& m_player;
};

// The player's metadata for its engine's current media, as the bus shows it:
// no track before anything was played, else the file's URL, tags and length,
// with the file's name as its title when it has none, and the cover's URL
// when there is one.
QVariantMap mediaMetadata(const QString& mediaPath, const MediaInfo& info,
                          const QString& artUrl = QString());
