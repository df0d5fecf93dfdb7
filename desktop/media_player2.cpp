/*
 * Puts the player on D-Bus as an MPRIS media player that reads and drives the window's engine and
 * lists. Bus calls arrive at the adaptors, which hand them to MediaPlayer2; its playback commands
 * act on the engine and then call refresh(). That compares a fresh snapshot with m_shown, the
 * state last told, and sends the differences as one signal. Opening a URI takes two steps, because
 * a file can be selected only once its folder is listed.
 */
#include "media_player2.h"

#include "browser.h"
#include "directory_list.h"
#include "drive_list.h"
#include "file_list.h"
#include "file_names.h"
#include "name_pattern.h"
#include "transport.h"
#include "volumes.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QMetaProperty>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using std::chrono::microseconds;

namespace {

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// Object paths of the org.mpris namespace are the interface's own; a play of
// ours is named under the player's.
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
const QString kTrackPrefix = QStringLiteral("/org/vortelan/Vortelan/Play/");

// MPRIS knows just these three words, so every other engine state reads as Stopped.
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

bool isOpen(int state) {
    return state == wmppsPlaying || state == wmppsPaused;
}

// The last part of the path; with nothing selected the play button writes
// the folder's path and a separator, and that names the folder.
QString nameOf(const QString& path) {
    // cleanPath() drops the closing separator, so "/music/a/" gives "a"; otherwise the part after
    // the last slash would be empty.
    const QString clean = QDir::cleanPath(path);
    return displayFileName(clean.mid(clean.lastIndexOf(u'/') + 1));
}

// The play number is part of the id, so setPosition() can tell a request meant for an earlier play
// from one for the current play.
QString trackIdOf(const QString& mediaPath, const MediaInfo& info) {
    return mediaPath.isEmpty() ? kNoTrack : kTrackPrefix + QString::number(info.play);
}

// What the bus's clients write in microseconds is an int64: sums saturate
// rather than wrap.
microseconds plus(microseconds position, qlonglong offset) {
    constexpr qlonglong kMax = std::numeric_limits<qlonglong>::max();
    constexpr qlonglong kMin = std::numeric_limits<qlonglong>::min();
    const qlonglong at = position.count();
    // The test subtracts from the limit because the sum itself could overflow: with at = 5 and
    // offset = kMax, 5 > 0 holds and the result is kMax.
    if (offset > 0 && at > kMax - offset)
        return microseconds(kMax);
    if (offset < 0 && at < kMin - offset)
        return microseconds(kMin);
    return microseconds(at + offset);
}

} // namespace

// With no media the map holds the NoTrack id alone. Otherwise empty tags are left out, except the
// title, which falls back to the file's name.
QVariantMap mediaMetadata(const QString& mediaPath, const MediaInfo& info, const QString& artUrl) {
    QVariantMap metadata{{QStringLiteral("mpris:trackid"),
                          QVariant::fromValue(QDBusObjectPath(trackIdOf(mediaPath, info)))}};
    if (mediaPath.isEmpty())
        return metadata;
    metadata.insert(QStringLiteral("xesam:url"), fileUrl(mediaPath));
    metadata.insert(QStringLiteral("xesam:title"),
                    info.title.isEmpty() ? nameOf(mediaPath) : info.title);
    if (!info.artists.isEmpty())
        metadata.insert(QStringLiteral("xesam:artist"), info.artists);
    if (!info.album.isEmpty())
        metadata.insert(QStringLiteral("xesam:album"), info.album);
    // The cast fixes the variant's type to the 64-bit integer that MPRIS wants for the length.
    if (info.length)
        metadata.insert(QStringLiteral("mpris:length"), qlonglong(info.length->count()));
    if (!artUrl.isEmpty())
        metadata.insert(QStringLiteral("mpris:artUrl"), artUrl);
    return metadata;
}

// m_bus starts as an unconnected placeholder, which publish() replaces once it has a name on a
// real connection.
MediaPlayer2::MediaPlayer2(const ControlledWindow& window)
    : m_engine(window.WindowsMediaPlayer1)
    , m_Drive1(window.Drive1)
    , m_Dir1(window.Dir1)
    , m_File1(window.File1)
    , m_enemies(window.enemies)
    , m_window(window.form)
    , m_bus(QString()) {
    // Taken before any signal is connected, so the first refresh() has a state to compare with.
    m_shown = readNow();
    new MediaPlayer2Root(*this);
    new MediaPlayer2Player(*this);
    new MediaPlayer2Properties(*this);
    // CanPlay follows the selection. A new listing replaces the list's model
    // rows and with them the selection, which the selection model does not
    // signal.
    connect(m_File1.selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MediaPlayer2::refresh);
    connect(m_File1.model(), &QAbstractItemModel::modelReset, this, &MediaPlayer2::refresh);
    connect(&m_File1, &FileList::listed, this, &MediaPlayer2::finishOpening);
}

MediaPlayer2::~MediaPlayer2() {
    // An empty name means that publish() never succeeded, so there is nothing to withdraw.
    if (m_busName.isEmpty())
        return;
    // The reverse of the order in publish(): clients see the name go before the object stops
    // answering.
    m_bus.unregisterService(m_busName);
    m_bus.unregisterObject(QLatin1String(kObjectPath));
}

bool MediaPlayer2::publish(QDBusConnection bus) {
    if (!bus.isConnected())
        return false;
    // The object first: a client that sees the name appear reads it at once.
    if (!bus.registerObject(QLatin1String(kObjectPath), this, QDBusConnection::ExportAdaptors))
        return false;
    // The first player gets the plain name; when that is taken, the next one adds its process id,
    // as in ".instance1234".
    const QString names[] = {
        QLatin1String(kBusName),
        QLatin1String(kBusName) +
            QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid()),
    };
    for (const QString& name : names) {
        if (bus.registerService(name)) {
            // Both are set only on success. A non-empty m_busName is what refresh() and seekTo()
            // take as leave to send signals.
            m_bus = bus;
            m_busName = name;
            return true;
        }
    }
    // Without a name the object is withdrawn again, so a failed call leaves nothing registered.
    bus.unregisterObject(QLatin1String(kObjectPath));
    return false;
}

// Starts from a copy of m_shown, so what is not read here keeps its last value: the art URL in
// each case, and the media's fields while the engine is opening.
MediaPlayer2::Shown MediaPlayer2::readNow() const {
    Shown now = m_shown;
    now.volume = m_engine.settings().volume();
    const int state = m_engine.playState();
    // Opening: what was shown stands until the open's result is in.
    if (state != wmppsTransitioning) {
        now.status = statusOf(state);
        now.url = m_engine.URL();
        now.info = m_engine.mediaInfo();
        now.canPause = isOpen(state);
        now.canSeek = now.canPause && now.info.seekable;
    }
    // Open media can play with nothing selected; otherwise play needs a file selected in File1.
    now.canPlay = now.canPause || !m_File1.fileName().isEmpty();
    return now;
}

// Cheap to call when nothing has changed, as no signal goes out then. It is called after commands,
// by getters and on list changes alike, so a change is told once, by whichever call sees it first.
void MediaPlayer2::refresh() {
    Shown now = readNow();
    // The cover is asked for only when the media differs, because m_cover.show() may delete the
    // previous file; otherwise the URL that readNow() copied stays in use.
    const bool newMedia = now.url != m_shown.url || now.info != m_shown.info;
    if (newMedia)
        now.artUrl = m_cover.show(now.info.play, now.info.picture, now.info.pictureType);
    QVariantMap changed;
    if (now.status != m_shown.status)
        changed.insert(QStringLiteral("PlaybackStatus"), now.status);
    if (newMedia)
        changed.insert(QStringLiteral("Metadata"), mediaMetadata(now.url, now.info, now.artUrl));
    // The engine's own number is compared, but clients are sent the scaled one: 45 goes out as
    // 0.45.
    if (now.volume != m_shown.volume)
        changed.insert(QStringLiteral("Volume"), volume());
    if (now.canPlay != m_shown.canPlay)
        changed.insert(QStringLiteral("CanPlay"), now.canPlay);
    if (now.canPause != m_shown.canPause)
        changed.insert(QStringLiteral("CanPause"), now.canPause);
    if (now.canSeek != m_shown.canSeek)
        changed.insert(QStringLiteral("CanSeek"), now.canSeek);
    // Stored even when nothing is sent, since the getters answer from m_shown and the next call
    // compares with it.
    m_shown = now;
    if (changed.isEmpty() || m_busName.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    // The last argument lists properties whose values clients must fetch themselves; it is empty
    // because each changed value is sent along.
    signal << kPlayerInterface << changed << QStringList();
    m_bus.send(signal);
}

// Refreshing first makes the answer current, and other clients hear of a difference found on the
// way.
QString MediaPlayer2::playbackStatus() {
    refresh();
    return m_shown.status;
}

QVariantMap MediaPlayer2::metadata() {
    refresh();
    return mediaMetadata(m_shown.url, m_shown.info, m_shown.artUrl);
}

double MediaPlayer2::volume() {
    return std::clamp(m_engine.settings().volume() / 100.0, 0.0, 1.0);
}

// Clamped before rounding, as the engine would clamp after it: the same
// result, and a huge value never overflows the int.
void MediaPlayer2::setVolume(double volume) {
    // NaN compares false with both bounds, so clamp() would let it through to lround(), whose
    // result for it is unspecified.
    if (std::isnan(volume))
        return;
    const double scaled = std::clamp(volume * 100.0, double(MediaSettings::kMinVolume),
                                     double(MediaSettings::kMaxVolume));
    m_engine.settings().setVolume(int(std::lround(scaled)));
    refresh();
}

// Never past the end, which a length found late may have moved.
qlonglong MediaPlayer2::position() {
    const microseconds at = std::max(m_engine.position(), microseconds(0));
    const MediaInfo info = m_engine.mediaInfo();
    // With a length of 3 s, an engine position of 3.1 s reads as 3 s; when the length is unknown
    // there is no cap.
    return (info.length ? std::min(at, *info.length) : at).count();
}

bool MediaPlayer2::canPlay() {
    refresh();
    return m_shown.canPlay;
}

bool MediaPlayer2::canPause() {
    refresh();
    return m_shown.canPause;
}

bool MediaPlayer2::canSeek() {
    refresh();
    return m_shown.canSeek;
}

void MediaPlayer2::playPause() {
    // Refreshing right after the command tells clients its outcome without waiting for another
    // change; play() and pause() do likewise.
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
    // Only the minimized flag is cleared, so a maximized window comes back maximized.
    m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
    m_window.raise();
    m_window.activateWindow();
}

void MediaPlayer2::quit() {
    // Closing goes through the window's close event, as when the user closes it, rather than
    // ending the process here.
    m_window.close();
}

void MediaPlayer2::seek(qlonglong offset) {
    refresh();
    if (!m_shown.canSeek)
        return;
    // A target before the start becomes 0: at 2 s, an offset of -5000000 seeks to the beginning.
    // One past the end goes on to seekTo(), which treats it as the end.
    seekTo(std::max(plus(microseconds(position()), offset), microseconds(0)));
}

void MediaPlayer2::setPosition(const QDBusObjectPath& trackId, qlonglong position) {
    refresh();
    // These requests are dropped without an error. The track id guards against a client that acts
    // on a track it still shows after the media has changed.
    if (!m_shown.canSeek || trackId.path() != trackIdOf(m_shown.url, m_shown.info) || position < 0)
        return;
    // A position equal to the length passes and ends the media; one beyond it is ignored, unlike
    // in seek().
    if (m_shown.info.length && microseconds(position) > *m_shown.info.length)
        return;
    seekTo(microseconds(position));
}

// At or past the end the media ends, as played to its end, which the status
// tells; Seeked is for a media that goes on from elsewhere.
void MediaPlayer2::seekTo(microseconds target) {
    // Copied before the seek, so the target is judged by the length known when it was asked for.
    const std::optional<microseconds> length = m_shown.info.length;
    m_engine.controls().setCurrentPosition(target);
    const bool ends = length && target >= *length;
    // The state is read again after the seek, which may itself have changed it.
    if (!ends && isOpen(m_engine.playState()) && !m_busName.isEmpty()) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QLatin1String(kObjectPath), kPlayerInterface, QStringLiteral("Seeked"));
        // Sends where the engine says it is now, not the target that was asked for.
        signal << position();
        m_bus.send(signal);
    }
    refresh();
}

// Returns the reason for a refusal, or an empty string once the open is under way. All refusals
// come before the lists are touched, so a refused URI leaves the window as it was. If the file
// cannot be selected later, the caller is not told.
QString MediaPlayer2::openUri(const QString& uri) {
    const LocalFile file = localFileOfUri(uri);
    if (!file.error.isEmpty())
        return file.error;
    const QString shown = displayFileName(decodeFileName(file.path));
    struct stat st {};
    // stat() gets the raw bytes, so names that are not UTF-8 work, and it follows symlinks, so a
    // link to a regular file passes.
    if (::stat(file.path.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? QStringLiteral("No such file: %1").arg(shown)
                                                   : QStringLiteral("Cannot reach %1").arg(shown);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("Not a file: %1").arg(shown);
    const qsizetype slash = file.path.lastIndexOf('/');
    // For "/a.mp3" the slash is at 0, and left(0) would be empty instead of naming the root.
    const QByteArray folder = slash == 0 ? QByteArray("/") : file.path.left(slash);
    const QString name = decodeFileName(file.path.mid(slash + 1));
    if (!NamePattern(m_File1.pattern()).matches(name))
        return QStringLiteral("Not an MP3 or WAV file: %1").arg(shown);
    // What the file list would not show, it cannot select.
    if (name.startsWith(u'.'))
        return QStringLiteral("A hidden file is not listed: %1").arg(shown);
    if (::access(folder.constData(), R_OK | X_OK) != 0)
        return QStringLiteral("Its folder cannot be listed: %1").arg(shown);

    const QString path = decodeFileName(folder);
    // The drive goes first, so that the folder set after it is the one that stands.
    m_Drive1.setDrive(driveOfFolder(path));
    // The window follows Dir1 with File1, as for the user's moves; where Dir1
    // is there already, File1 lists the folder afresh unless it shows the file.
    m_Dir1.setPath(path);
    if (!m_File1.isListing() && !m_File1.fileNames().contains(name))
        Dir1_Change(m_Dir1, m_File1);
    // Replaces an open that is still waiting. The folder is recorded as File1 itself spells it,
    // because finishOpening() compares it with File1's path.
    m_opening = Opening{m_File1.path(), name};
    // With no listing running there is no signal to wait for, so the open is finished here;
    // otherwise FileList::listed does it.
    if (!m_File1.isListing())
        finishOpening();
    return QString();
}

// Only the listing that the open asked for: if the user moved the lists on
// meanwhile, or the file went, nothing plays.
void MediaPlayer2::finishOpening() {
    // Listings that the user causes arrive here too, with no open waiting.
    if (!m_opening)
        return;
    // Taken and cleared in one step, so a later listing cannot start the same file again.
    const Opening opening = *std::exchange(m_opening, std::nullopt);
    if (m_File1.path() != opening.folder)
        return;
    m_File1.setFileName(opening.name);
    // Reading the name back shows whether the selection took; without this, play would act on
    // whatever else is selected.
    if (m_File1.fileName() != opening.name)
        return;
    transportPlaySelected(m_engine, m_File1, m_enemies);
    refresh();
}

// Making the player the QObject parent lets it own the adaptor and attaches the interface to the
// object that publish() registers, so m_player outlives its use here.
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

// WAV is listed under two MIME names, as clients may look for either.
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
    // Any other rate is ignored, without an error to the client.
    if (rate == 0.0)
        m_player.pause();
}

void MediaPlayer2Player::OpenUri(const QString& Uri) {
    const QString refused = m_player.openUri(Uri);
    // The call's context belongs to MediaPlayer2, the registered object, not to the adaptor. With
    // no bus call in progress there is no message to answer.
    if (!refused.isEmpty() && m_player.calledFromDBus())
        m_player.sendErrorReply(QDBusError::InvalidArgs, refused);
}

// Answers property calls by looking through the Qt properties of the sibling adaptors, so a
// property declared on one of them is served without a change here.
MediaPlayer2Properties::MediaPlayer2Properties(MediaPlayer2& player)
    : QDBusAbstractAdaptor(&player)
    , m_player(player) {}

// With no interface named, the first that has the property, as the
// interface allows.
QDBusAbstractAdaptor* MediaPlayer2Properties::adaptorOf(const QString& interface,
                                                        const QString& property) const {
    for (QDBusAbstractAdaptor* adaptor :
         parent()->findChildren<QDBusAbstractAdaptor*>(Qt::FindDirectChildrenOnly)) {
        // This adaptor is among the children too, and is passed over so that it never answers for
        // itself.
        if (adaptor == this)
            continue;
        const QMetaObject* meta = adaptor->metaObject();
        // A named interface must equal the name the class declares in its class info; only without
        // one does the property's name decide.
        if (interface.isEmpty()
                ? meta->indexOfProperty(property.toUtf8().constData()) >= 0
                : interface ==
                      QLatin1String(
                          meta->classInfo(meta->indexOfClassInfo("D-Bus Interface")).value()))
            return adaptor;
    }
    return nullptr;
}

// On failure the error reply has already been sent and the adaptor is null, so callers must return
// without replying again.
std::pair<QDBusAbstractAdaptor*, int> MediaPlayer2Properties::find(const QString& interface,
                                                                   const QString& name) {
    QDBusAbstractAdaptor* adaptor = adaptorOf(interface, name);
    if (!adaptor && interface.isEmpty()) {
        m_player.sendErrorReply(QDBusError::UnknownProperty,
                                QStringLiteral("No property %1").arg(name));
        return {nullptr, -1};
    }
    if (!adaptor) {
        m_player.sendErrorReply(QDBusError::UnknownInterface,
                                QStringLiteral("No interface %1 here").arg(interface));
        return {nullptr, -1};
    }
    const int index = adaptor->metaObject()->indexOfProperty(name.toUtf8().constData());
    // The lookup covers base classes as well. Inherited properties such as objectName have indexes
    // below this count, and a missing one gives -1, so one test refuses both.
    if (index < QDBusAbstractAdaptor::staticMetaObject.propertyCount()) {
        m_player.sendErrorReply(QDBusError::UnknownProperty,
                                QStringLiteral("No property %1.%2").arg(interface, name));
        return {nullptr, -1};
    }
    return {adaptor, index};
}

QDBusVariant MediaPlayer2Properties::Get(const QString& interface_name,
                                         const QString& property_name) {
    const auto [adaptor, index] = find(interface_name, property_name);
    // The error reply has answered the call, so this empty value is not sent.
    if (!adaptor)
        return {};
    return QDBusVariant(adaptor->metaObject()->property(index).read(adaptor));
}

QVariantMap MediaPlayer2Properties::GetAll(const QString& interface_name) {
    // An empty interface name finds nothing here, because no property has an empty name, and so
    // ends in the error below.
    QDBusAbstractAdaptor* adaptor = adaptorOf(interface_name, QString());
    if (!adaptor) {
        m_player.sendErrorReply(QDBusError::UnknownInterface,
                                QStringLiteral("No interface %1 here").arg(interface_name));
        return {};
    }
    QVariantMap all;
    const QMetaObject* meta = adaptor->metaObject();
    // Starts after the inherited properties, which find() refuses as well.
    for (int i = QDBusAbstractAdaptor::staticMetaObject.propertyCount(); i < meta->propertyCount();
         ++i)
        all.insert(QLatin1String(meta->property(i).name()), meta->property(i).read(adaptor));
    return all;
}

void MediaPlayer2Properties::Set(const QString& interface_name, const QString& property_name,
                                 const QDBusVariant& value) {
    const auto [adaptor, index] = find(interface_name, property_name);
    if (!adaptor)
        return;
    const QMetaProperty property = adaptor->metaObject()->property(index);
    if (!property.isWritable()) {
        m_player.sendErrorReply(
            QDBusError::PropertyReadOnly,
            QStringLiteral("%1.%2 is read-only").arg(interface_name, property_name));
        return;
    }
    const QVariant written = value.variant();
    // The types must match exactly, because write() would convert where it can: an int32 sent for
    // a double is refused, not turned into one.
    if (written.metaType() != property.metaType()) {
        // Containers arrive still marshalled; their signature is what was sent.
        const QString sent =
            written.metaType() == QMetaType::fromType<QDBusArgument>()
                ? written.value<QDBusArgument>().currentSignature()
                : QLatin1String(QDBusMetaType::typeToSignature(written.metaType()));
        m_player.sendErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("%1.%2 is of type %3, not %4")
                .arg(interface_name, property_name,
                     QLatin1String(QDBusMetaType::typeToSignature(property.metaType())), sent));
        return;
    }
    // Runs the property's setter. A value that the setter ignores still gets a normal reply.
    property.write(adaptor, written);
}
