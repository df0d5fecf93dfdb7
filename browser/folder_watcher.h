#pragma once

#include "folder_reader.h"
#include "volumes.h"

#include <QObject>
#include <QThread>

// Tells when the entries of one folder change, and when its path may have
// stopped naming it: the folder or one above it renamed, moved or removed, or
// a volume mounted or unmounted. Nothing is polled: while nothing changes the
// watch costs no wake-up. The watch is set up on a thread of its own: adding
// one stats the folder, which hangs on a dead device, and makes the kernel
// visit every cached entry of the folder, which takes tens of milliseconds
// for a folder of 100,000 entries. Lives on the GUI thread and emits there.
class FolderWatcher : public QObject {
    Q_OBJECT
public:
    explicit FolderWatcher(QObject* parent = nullptr);
    ~FolderWatcher() override;

    // Watches `folder` instead of the folder watched so far; empty stops watching.
    void watch(const QString& folder);
    // The folder the watch asked for by the latest watch() is on, once armed()
    // has told it is in place; invalid before that, or when the path named no
    // folder then. A listing held to it (see readFolder()) finds out whether
    // the path still names that folder.
    FolderIdentity identity() const { return m_identity; }

signals:
    // The watch asked for by the latest watch() is in place: changes from now
    // on are told. Whatever changed before may be missed.
    void armed();
    // Something in the folder, or the folder itself, or a folder above it,
    // changed, or the volumes did. May come late for a folder no longer watched.
    void changed();

private:
    class Host;

    quint64 m_generation = 0;
    FolderIdentity m_identity;
    VolumeWatcher m_volumes;
    QThread m_thread;
    Host* m_host; // lives on m_thread and is deleted there
};
