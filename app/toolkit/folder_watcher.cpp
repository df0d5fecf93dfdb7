#include "folder_watcher.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

FolderWatcher::FolderWatcher(QObject* parent)
    : QObject(parent)
    , m_watcher(new QFileSystemWatcher) {
    m_watcher->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_watcher, &QObject::deleteLater);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatcher::changed);
    m_thread.setObjectName(QStringLiteral("folder watcher"));
    m_thread.start();
}

FolderWatcher::~FolderWatcher() {
    m_thread.quit();
    m_thread.wait();
}

void FolderWatcher::watch(const QString& folder) {
    const quint64 generation = ++m_generation;
    QMetaObject::invokeMethod(m_watcher, [this, watcher = m_watcher, folder, generation] {
        if (!watcher->directories().isEmpty())
            watcher->removePaths(watcher->directories());
        // inotify refuses a folder it may not read; so does the listing.
        if (!folder.isEmpty() && QFileInfo(folder).isReadable())
            watcher->addPath(folder);
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == m_generation)
                    emit armed();
            },
            Qt::QueuedConnection);
    });
}
