#include "followed_folder.h"

namespace {

// Changes on disk come in bursts (a copy of many files); relist once per burst.
constexpr int kRefreshDelayMs = 100;

} // namespace

FollowedFolder::FollowedFolder(EntryKind kind, const NameListModel& shown, QObject* parent)
    : QObject(parent)
    , m_shown(shown)
    , m_lister(kind) {
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(kRefreshDelayMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &FollowedFolder::refresh);
    connect(&m_watcher, &FolderWatcher::changed, &m_refreshTimer, qOverload<>(&QTimer::start));
    // The folder is read while the watch is being set up; what changed in
    // between shows only in a second reading.
    connect(&m_watcher, &FolderWatcher::armed, &m_refreshTimer, qOverload<>(&QTimer::start));
    connect(&m_lister, &FolderLister::finished, this, &FollowedFolder::receive);
}

void FollowedFolder::follow(const QString& folder, const NamePattern& pattern) {
    m_folder = folder;
    m_pattern = pattern;
    m_watcher.watch(m_folder);
    m_refreshTimer.stop();
    m_refreshing = false;
    m_refreshPending = false;
    m_lister.list(m_folder, m_pattern);
}

void FollowedFolder::refresh() {
    if (m_lister.isBusy() && !m_refreshing) {
        m_refreshPending = true;
        return;
    }
    m_refreshing = true;
    m_lister.list(m_folder, m_pattern, m_shown.names(), m_watcher.identity());
}

void FollowedFolder::receive(const FolderContents& contents) {
    if (contents.status == FolderContents::Status::Gone) {
        emit gone(contents.fallback);
        return;
    }
    emit read(contents, std::exchange(m_refreshing, false));
    if (std::exchange(m_refreshPending, false))
        refresh();
}
