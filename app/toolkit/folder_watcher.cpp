#include "folder_watcher.h"

#include "file_names.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <memory>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

// Owns the QFileSystemWatcher on the watch thread. The watcher must be made
// there, not made elsewhere and moved: on Windows it installs a native event
// filter on the thread that makes it and takes it off on the thread that
// destroys it, and a filter left behind on the GUI thread crashes the next
// native event there.
class FolderWatcher::Host : public QObject {
public:
    explicit Host(FolderWatcher* owner)
        : m_owner(owner) {}
    ~Host() override { closeHandle(); }

    // On the watch thread.
    void watch(const QString& folder) {
        if (!m_watcher) {
            m_watcher = std::make_unique<QFileSystemWatcher>();
            connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, m_owner,
                    &FolderWatcher::changed);
        }
        if (!m_watcher->directories().isEmpty())
            m_watcher->removePaths(m_watcher->directories());
        closeHandle();
        if (const QString path = folder.isEmpty() ? QString() : watchablePath(folder);
            !path.isEmpty())
            m_watcher->addPath(path);
    }

private:
#ifdef Q_OS_WIN
    // A folder that cannot be read is not listed either.
    QString watchablePath(const QString& folder) {
        return QFileInfo(folder).isReadable() ? folder : QString();
    }
    void closeHandle() {}
#else
    // Qt spells every path it hands the system in UTF-8, which names no file
    // when the name is not UTF-8. Such a folder is watched through a handle
    // of its own, whose name in /proc is plain ASCII.
    QString watchablePath(const QString& folder) {
        const QByteArray bytes = encodeFileName(folder);
        // inotify refuses a folder it may not read; so does the listing.
        if (::access(bytes.constData(), R_OK) != 0)
            return {};
        if (QFile::encodeName(folder) == bytes)
            return folder;
        m_handle = ::open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return m_handle < 0 ? QString() : QStringLiteral("/proc/self/fd/%1").arg(m_handle);
    }
    void closeHandle() {
        if (m_handle >= 0)
            ::close(m_handle);
        m_handle = -1;
    }

    int m_handle = -1;
#endif

    FolderWatcher* const m_owner;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
};

FolderWatcher::FolderWatcher(QObject* parent)
    : QObject(parent)
    , m_host(new Host(this)) {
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
    QMetaObject::invokeMethod(m_host, [this, host = m_host, folder, generation] {
        host->watch(folder);
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == m_generation)
                    emit armed();
            },
            Qt::QueuedConnection);
    });
}
