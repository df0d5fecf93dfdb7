#pragma once

#include "folder_lister.h"
#include "folder_watcher.h"
#include "name_list_model.h"

#include <QTimer>

// The folder a list shows, followed: read off the GUI thread (see
// FolderLister), watched while it is shown (see FolderWatcher), and read again
// once a burst of changes on disk has settled. A refresh asked for while the
// first reading is under way comes after it, not instead of it. Lives on the
// GUI thread and emits there.
class FollowedFolder : public QObject {
    Q_OBJECT
public:
    // `shown` holds the names the list shows now, which a refresh compares
    // with what it reads; it must outlive this.
    FollowedFolder(EntryKind kind, const NameListModel& shown, QObject* parent = nullptr);

    // Reads `folder` afresh, keeping the names `pattern` matches, and follows
    // it from now on; a reading or refresh under way is dropped.
    void follow(const QString& folder, const NamePattern& pattern);
    // Reads the folder followed again, as a change on disk does.
    void refresh();
    bool isListing() const { return m_lister.isBusy(); }

signals:
    // A reading is complete: the first of the folder followed when `refreshed`
    // is false, else a refresh (whose `contents.unchanged` may say that the
    // names shown still stand).
    void read(const FolderContents& contents, bool refreshed);
    // The path stopped naming the folder followed; `fallback` is the nearest
    // folder that exists there. Nothing more is read until follow().
    void gone(const QString& fallback);

private:
    void receive(const FolderContents& contents);

    const NameListModel& m_shown;
    QString m_folder;
    NamePattern m_pattern;
    FolderLister m_lister;
    FolderWatcher m_watcher;
    QTimer m_refreshTimer;
    bool m_refreshing = false;
    bool m_refreshPending = false;
};
