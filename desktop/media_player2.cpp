#include "media_player2.h"

#include "file_list.h"
#include "file_names.h"
#include "transport.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDir>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// Object paths of the org.mpris namespace are the interface's own; a play of
// ours is named under the player's.
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
const QString kTrackPrefix = QStringLiteral("/org/vortelan/Vortelan/Play/");

QString statusOf(int state) {
    switch (state) {
    case wmppsPlaying:
        return QStringLiteral("Playing");
    case wmppsPaused:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Stopped");
    }
}

// The last part of the path; with nothing selected the play button writes
// the folder's path and a separator, and that names the folder.
QString nameOf(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    return displayFileName(clean.mid(clean.lastIndexOf(u'/') + 1));
}

} // namespace

QString fileUrl(const QString& path) {
    // The engine opens the path's exact bytes, so the URL carries them, also
    // those that are not UTF-8; QUrl would spell them U+FFFD. A name joined at
    // a root holds a doubled separator, which a URL would read as an empty
    // authority.
    QByteArray bytes = encodeFileName(QDir::cleanPath(path));
    while (bytes.startsWith("//"))
        bytes.remove(0, 1);
    return QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/"));
}

QVariantMap mediaMetadata(const QString& mediaPath, const MediaInfo& info) {
    if (mediaPath.isEmpty())
        return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kNoTrack))}};
    QVariantMap metadata{
        {QStringLiteral("mpris:trackid"),
         QVariant::fromValue(QDBusObjectPath(kTrackPrefix + QString::number(info.play)))},
        {QStringLiteral("xesam:url"), fileUrl(mediaPath)},
        {QStringLiteral("xesam:title"), info.title.isEmpty() ? nameOf(mediaPath) : info.title},
    };
    if (!info.artists.isEmpty())
        metadata.insert(QStringLiteral("xesam:artist"), info.artists);
    if (!info.album.isEmpty())
        metadata.insert(QStringLiteral("xesam:album"), info.album);
    if (info.length)
        metadata.insert(QStringLiteral("mpris:length"), qlonglong(info.length->count()));
    return metadata;
}

MediaPlayer2::MediaPlayer2(MediaEngine& WindowsMediaPlayer1, const FileList& File1,
                           TextBox& enemies, QWidget& window)
    : m_engine(WindowsMediaPlayer1)
    , m_File1(File1)
    , m_enemies(enemies)
    , m_window(window)
    , m_bus(QString())
    , m_shown(readNow()) {
    new MediaPlayer2Root(*this);
    new MediaPlayer2Player(*this);
    // CanPlay follows the selection. A new listing replaces the list's model
    // rows and with them the selection, which the selection model does not
    // signal.
    connect(File1.selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MediaPlayer2::refresh);
    connect(File1.model(), &QAbstractItemModel::modelReset, this, &MediaPlayer2::refresh);
}

MediaPlayer2::~MediaPlayer2() {
    if (m_busName.isEmpty())
        return;
    m_bus.unregisterService(m_busName);
    m_bus.unregisterObject(QLatin1String(kObjectPath));
}

bool MediaPlayer2::publish(QDBusConnection bus) {
    if (!bus.isConnected())
        return false;
    // The object first: a client that sees the name appear reads it at once.
    if (!bus.registerObject(QLatin1String(kObjectPath), this, QDBusConnection::ExportAdaptors))
        return false;
    const QString names[] = {
        QLatin1String(kBusName),
        QLatin1String(kBusName) +
            QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid()),
    };
    for (const QString& name : names) {
        if (bus.registerService(name)) {
            m_bus = bus;
            m_busName = name;
            return true;
        }
    }
    bus.unregisterObject(QLatin1String(kObjectPath));
    return false;
}

MediaPlayer2::Shown MediaPlayer2::readNow() const {
    const int state = m_engine.playState();
    return {
        .status = statusOf(state),
        .url = m_engine.URL(),
        .info = m_engine.mediaInfo(),
        .volume = m_engine.settings().volume(),
        .canPlay = transportCanPlay(m_engine, m_File1),
        .canPause = state == wmppsPlaying,
    };
}

void MediaPlayer2::refresh() {
    const Shown now = readNow();
    QVariantMap changed;
    if (now.status != m_shown.status)
        changed.insert(QStringLiteral("PlaybackStatus"), now.status);
    if (now.url != m_shown.url || now.info != m_shown.info)
        changed.insert(QStringLiteral("Metadata"), mediaMetadata(now.url, now.info));
    if (now.volume != m_shown.volume)
        changed.insert(QStringLiteral("Volume"), volume());
    if (now.canPlay != m_shown.canPlay)
        changed.insert(QStringLiteral("CanPlay"), now.canPlay);
    if (now.canPause != m_shown.canPause)
        changed.insert(QStringLiteral("CanPause"), now.canPause);
    m_shown = now;
    if (changed.isEmpty() || m_busName.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << changed << QStringList();
    m_bus.send(signal);
}

QString MediaPlayer2::playbackStatus() const {
    return statusOf(m_engine.playState());
}

QVariantMap MediaPlayer2::metadata() const {
    return mediaMetadata(m_engine.URL(), m_engine.mediaInfo());
}

double MediaPlayer2::volume() const {
    return std::clamp(m_engine.settings().volume() / 100.0, 0.0, 1.0);
}

// Clamped before rounding, as the engine would clamp after it: the same
// result, and a huge value never overflows the int.
void MediaPlayer2::setVolume(double volume) {
    if (std::isnan(volume))
        return;
    const double scaled = std::clamp(volume * 100.0, double(MediaSettings::kMinVolume),
                                     double(MediaSettings::kMaxVolume));
    m_engine.settings().setVolume(int(std::lround(scaled)));
    refresh();
}

qlonglong MediaPlayer2::position() const {
    return m_engine.position().count();
}

bool MediaPlayer2::canPlay() const {
    return transportCanPlay(m_engine, m_File1);
}

bool MediaPlayer2::canPause() const {
    return m_engine.playState() == wmppsPlaying;
}

void MediaPlayer2::playPause() {
    transportPlayPause(m_engine, m_File1, m_enemies);
    refresh();
}

void MediaPlayer2::play() {
    transportPlay(m_engine, m_File1, m_enemies);
    refresh();
}

void MediaPlayer2::pause() {
    transportPause(m_engine);
    refresh();
}

void MediaPlayer2::raise() {
    m_window.show();
    m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
    m_window.raise();
    m_window.activateWindow();
}

void MediaPlayer2::quit() {
    m_window.close();
}

MediaPlayer2Root::MediaPlayer2Root(MediaPlayer2& player)
    : QDBusAbstractAdaptor(&player)
    , m_player(player) {}

QString MediaPlayer2Root::identity() const {
    return QStringLiteral("VORTELAN");
}

QString MediaPlayer2Root::desktopEntry() const {
    return QStringLiteral("org.vortelan.Vortelan");
}

QStringList MediaPlayer2Root::supportedUriSchemes() const {
    return {QStringLiteral("file")};
}

QStringList MediaPlayer2Root::supportedMimeTypes() const {
    return {QStringLiteral("audio/mpeg"), QStringLiteral("audio/x-wav"),
            QStringLiteral("audio/wav")};
}

void MediaPlayer2Root::Raise() {
    m_player.raise();
}

void MediaPlayer2Root::Quit() {
    m_player.quit();
}

MediaPlayer2Player::MediaPlayer2Player(MediaPlayer2& player)
    : QDBusAbstractAdaptor(&player)
    , m_player(player) {}

// The rate is fixed; a client setting 0 means pause, as the interface asks.
void MediaPlayer2Player::setRate(double rate) {
    if (rate == 0.0)
        m_player.pause();
}

void MediaPlayer2Player::Seek(qlonglong) {}

void MediaPlayer2Player::SetPosition(const QDBusObjectPath&, qlonglong) {}

void MediaPlayer2Player::OpenUri(const QString&) {}
