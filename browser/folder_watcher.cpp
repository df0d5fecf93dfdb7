#include "folder_watcher.h"

#include "file_names.h"

#ifdef Q_OS_WIN
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <memory>
#else
#include <QList>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#endif

namespace {

// Tells `owner` on its own thread.
void tellChanged(FolderWatcher* owner) {
    QMetaObject::invokeMethod(owner, &FolderWatcher::changed, Qt::QueuedConnection);
}

} // namespace

#ifdef Q_OS_WIN

// Owns the QFileSystemWatcher on the watch thread. The watcher must be made
// there, not made elsewhere and moved: on Windows it installs a native event
// filter on the thread that makes it and takes it off on the thread that
// destroys it, and a filter left behind on the GUI thread crashes the next
// native event there.
class FolderWatcher::Host : public QObject {
public:
    explicit Host(FolderWatcher* owner)
        : m_owner(owner) {}

    // On the watch thread.
    FolderIdentity watch(const QString& folder) {
        if (!m_watcher) {
            m_watcher = std::make_unique<QFileSystemWatcher>();
            connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this,
                    [this] { tellChanged(m_owner); });
        }
        if (!m_watcher->directories().isEmpty())
            m_watcher->removePaths(m_watcher->directories());
        // A folder that cannot be read is not listed either.
        if (folder.isEmpty() || !QFileInfo(folder).isReadable())
            return {};
        // Windows tells of a folder's entries, not of the folder itself: the
        // folder or one above it renamed or moved shows among its parent's.
        m_watcher->addPaths(ancestorsOf(folder));
        return identityOf(folder);
    }

private:
    FolderWatcher* const m_owner;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
};

#else

namespace {

// What changes in a folder's list of entries, and the folder going away:
// moved, removed, or its volume unmounted (the kernel always tells that).
constexpr uint32_t kFolderEvents =
    IN_ATTRIB | IN_MOVE | IN_CREATE | IN_DELETE | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
// A folder above it moved or removed. Its other changes are none of ours.
constexpr uint32_t kAncestorEvents = IN_MOVE_SELF | IN_DELETE_SELF;

// The folders on the way to `folder`, from the one below the root (which
// cannot move) down to `folder` itself, or to its parent.
QStringList pathTo(const QString& folder, bool itself) {
    const QStringList chain = ancestorsOf(folder);
    return chain.mid(1, chain.size() - (itself ? 1 : 2));
}

} // namespace

// One inotify instance, on the watch thread, holds a watch on the folder for
// its entries and one on each folder above it for that folder itself. The
// path's own spelling is watched without following its links, so a link
// renamed or pointed elsewhere is seen (the folder's own name too), and so is
// the path the links lead to. inotify says nothing when a volume is mounted over a folder on the
// path, nor when one is unmounted lazily while a file on it stays open: the
// owner's VolumeWatcher tells those.
class FolderWatcher::Host : public QObject {
public:
    explicit Host(FolderWatcher* owner)
        : m_owner(owner) {}
    ~Host() override {
        delete m_notifier;
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // On the watch thread.
    FolderIdentity watch(const QString& folder) {
        start();
        for (const int wd : std::as_const(m_watches))
            inotify_rm_watch(m_fd, wd);
        m_watches.clear();
        if (folder.isEmpty() || m_fd < 0)
            return {};
        // The watch and the identity come from one opening, so they are of
        // the same folder whatever happens to the path meanwhile. A handle
        // that only locates the folder needs no right to read it.
        const int handle =
            ::open(encodeFileName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (handle < 0)
            return {};
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(handle);
        struct stat st {};
        const bool located = fstat(handle, &st) == 0;
        add(self, kFolderEvents);
        QByteArray resolved(4096, Qt::Uninitialized);
        const ssize_t length =
            ::readlink(self.constData(), resolved.data(), size_t(resolved.size()));
        resolved.truncate(length > 0 ? length : 0);
        // Held open, the handle would keep a lazily unmounted volume alive.
        ::close(handle);
        for (const QString& step : pathTo(folder, true))
            add(encodeFileName(step), kAncestorEvents | IN_DONT_FOLLOW);
        if (const QString real = decodeFileName(resolved);
            real.startsWith(u'/') && real != folder) {
            for (const QString& step : pathTo(real, false))
                add(encodeFileName(step), kAncestorEvents);
        }
        if (!located)
            return {};
        return {quint64(st.st_dev), quint64(st.st_ino), true};
    }

private:
    void start() {
        if (std::exchange(m_started, true))
            return;
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return;
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
        connect(m_notifier, &QSocketNotifier::activated, this, &Host::readEvents);
    }

    // A folder that may not be read cannot be watched; the listing says so.
    void add(const QByteArray& path, uint32_t events) {
        // The same folder may come twice (through a link and as itself): the
        // events add up instead of the later replacing the earlier.
        const int wd = inotify_add_watch(m_fd, path.constData(), events | IN_MASK_ADD);
        if (wd >= 0 && !m_watches.contains(wd))
            m_watches.append(wd);
    }

    void readEvents() {
        alignas(inotify_event) char buffer[4096];
        bool ours = false;
        for (;;) {
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Watches taken off for the previous folder still report
                // going; only the current ones count. An overflow (wd -1)
                // may have lost anything.
                ours = ours || event->wd < 0 || m_watches.contains(event->wd);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        if (ours)
            tellChanged(m_owner);
    }

    FolderWatcher* const m_owner;
    bool m_started = false;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QList<int> m_watches;
};

#endif

FolderWatcher::FolderWatcher(QObject* parent)
    : QObject(parent)
    , m_host(new Host(this)) {
    // A volume mounted over the path, or one unmounted that stays alive.
    connect(&m_volumes, &VolumeWatcher::changed, this, &FolderWatcher::changed);
    m_host->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_host, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("folder watcher"));
    m_thread.start();
}

FolderWatcher::~FolderWatcher() {
    m_thread.quit();
    m_thread.wait();
}

void FolderWatcher::watch(const QString& folder) {
    const quint64 generation = ++m_generation;
    m_identity = {};
    QMetaObject::invokeMethod(m_host, [this, host = m_host, folder, generation] {
        const FolderIdentity identity = host->watch(folder);
        QMetaObject::invokeMethod(
            this,
            [this, generation, identity] {
                if (generation != m_generation)
                    return;
                m_identity = identity;
                emit armed();
            },
            Qt::QueuedConnection);
    });
}
