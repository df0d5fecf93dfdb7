#include "volumes.h"

#include "file_names.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QStorageInfo>
#include <qt_windows.h>

// After the types it is written in.
#include <dbt.h>
#else
#include <QFile>
#include <QSet>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#endif

bool isDriveString(const QString& text, PathStyle style) {
    if (style == PathStyle::Posix)
        return text.size() > 1 && text.endsWith(u':');
    return text.size() >= 2 && text[0].isLetter() && text[1] == u':' &&
           (text.size() == 2 || text[2] == u' ');
}

QString driveOfDriveString(const QString& text, PathStyle style) {
    return style == PathStyle::Windows ? text.left(2).toLower() : text;
}

// Windows' own spelling of a root, the letter capital, which is how the start
// folder comes: the root reads the same whether reached from there or through
// the drive list.
QString rootOfDrive(const QString& drive, PathStyle style) {
    return style == PathStyle::Windows ? drive.toUpper() + u'\\' : drive.chopped(1);
}

QString driveCaption(const Volume& volume, PathStyle style) {
    // A colon after a mount point would read as part of the folder's name.
    const QString name = style == PathStyle::Windows ? volume.drive : volume.drive.chopped(1);
    return volume.label.isEmpty() ? name : name + QStringLiteral(" [") + volume.label + u']';
}

QString driveString(const Volume& volume, PathStyle style) {
    return style == PathStyle::Windows ? driveCaption(volume, style) : volume.drive;
}

#ifdef Q_OS_WIN

QString driveOfFolder(const QString& folder) {
    return folder.left(2).toLower();
}

QList<Volume> readVolumes() {
    QList<Volume> volumes;
    for (const QStorageInfo& info : QStorageInfo::mountedVolumes()) {
        if (info.isValid() && info.isReady())
            volumes.append({info.rootPath().left(2).toLower(), info.name()});
    }
    return volumes;
}

class VolumeWatcher::Listener : public QAbstractNativeEventFilter {
public:
    explicit Listener(VolumeWatcher* owner)
        : m_owner(owner) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~Listener() override {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        const auto* msg = static_cast<const MSG*>(message);
        if (type != "windows_generic_MSG" || msg->message != WM_DEVICECHANGE ||
            (msg->wParam != DBT_DEVICEARRIVAL && msg->wParam != DBT_DEVICEREMOVECOMPLETE))
            return false;
        // Each top-level window hears it; the owner takes a few alike as one.
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(msg->lParam);
        if (header && header->dbch_devicetype == DBT_DEVTYP_VOLUME)
            emit m_owner->changed();
        return false;
    }

private:
    VolumeWatcher* const m_owner;
};

VolumeWatcher::VolumeWatcher(QObject* parent)
    : QObject(parent)
    , m_listener(std::make_unique<Listener>(this)) {}

VolumeWatcher::~VolumeWatcher() = default;

#else

namespace {

struct Mount {
    QString point;
    QByteArray source;
    QByteArray type;
    QByteArray root;
};

// mountinfo escapes space, tab, newline and backslash as \ooo.
QByteArray unescapeOctal(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

QList<Mount> readMountTable() {
    QList<Mount> mounts;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return mounts;
    // procfs files report size 0, so read to the end rather than by size.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (dash < 6 || dash + 2 >= fields.size())
            continue;
        mounts.append({decodeFileName(unescapeOctal(fields[4])), unescapeOctal(fields[dash + 2]),
                       fields[dash + 1], unescapeOctal(fields[3])});
    }
    return mounts;
}

bool isUnder(const QString& path, const QString& point) {
    return point == u"/" || path == point || path.startsWith(point + u'/');
}

bool isNetworkType(const QByteArray& type) {
    static const QSet<QByteArray> types{"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs"};
    return types.contains(type);
}

// A real volume is a block device or a network share mounted at its own root,
// outside the system's pseudo trees. Snap packages are squashfs loop mounts.
bool isRealVolume(const Mount& mount) {
    if (mount.root != "/" || mount.type == "squashfs")
        return false;
    if (!mount.source.startsWith("/dev/") && !isNetworkType(mount.type))
        return false;
    for (const char* pseudo : {"/proc", "/sys", "/dev", "/snap", "/var/lib/docker"}) {
        if (isUnder(mount.point, QString::fromLatin1(pseudo)))
            return false;
    }
    return !isUnder(mount.point, QStringLiteral("/run")) ||
           isUnder(mount.point, QStringLiteral("/run/media"));
}

// udev publishes labels as links in /dev/disk/by-label, with \x20 style escapes.
QString labelOf(const QByteArray& source) {
    const QDir labels(QStringLiteral("/dev/disk/by-label"));
    const QString device = QFileInfo(QFile::decodeName(source)).canonicalFilePath();
    for (const QString& entry : labels.entryList(QDir::System | QDir::Files)) {
        if (QFileInfo(labels.filePath(entry)).canonicalFilePath() != device)
            continue;
        QByteArray raw = QFile::encodeName(entry);
        QByteArray out;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw.mid(i, 2) == "\\x" && i + 3 < raw.size()) {
                out.append(char(raw.mid(i + 2, 2).toInt(nullptr, 16)));
                i += 3;
            } else {
                out.append(raw[i]);
            }
        }
        return QString::fromUtf8(out);
    }
    return {};
}

} // namespace

QString driveOfFolder(const QString& folder) {
    QString best = QStringLiteral("/");
    for (const Mount& mount : readMountTable()) {
        if (isRealVolume(mount) && isUnder(folder, mount.point) && mount.point.size() > best.size())
            best = mount.point;
    }
    return best + u':';
}

QList<Volume> readVolumes() {
    QList<Volume> volumes;
    QSet<QString> seen;
    for (const Mount& mount : readMountTable()) {
        if (!isRealVolume(mount) || seen.contains(mount.point))
            continue;
        seen.insert(mount.point);
        const QString label = mount.source.startsWith("/dev/") ? labelOf(mount.source) : QString();
        volumes.append({mount.point + u':', label});
    }
    // Inside containers the root is an overlay, but it is still where everything lives.
    if (!seen.contains(QStringLiteral("/")))
        volumes.prepend({QStringLiteral("/:"), QString()});
    return volumes;
}

// The table always reads as ready; a change shows as an exceptional
// condition, which each wait that reports it also clears.
class VolumeWatcher::Listener {
public:
    explicit Listener(VolumeWatcher* owner)
        : m_fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {
        if (m_fd < 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Exception);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, owner,
                         &VolumeWatcher::changed);
    }
    ~Listener() {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    const int m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

VolumeWatcher::VolumeWatcher(QObject* parent)
    : QObject(parent)
    , m_listener(std::make_unique<Listener>(this)) {}

VolumeWatcher::~VolumeWatcher() = default;

#endif
