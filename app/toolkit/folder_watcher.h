#pragma once

#include <QObject>
#include <QThread>

class QFileSystemWatcher;

// Tells when the entries of one folder change. The watch is set up on a thread
// of its own: adding one stats the folder, which hangs on a dead device, and
// makes the kernel visit every cached entry of the folder, which takes tens of
// milliseconds for a folder of 100,000 entries. Lives on the GUI thread and
// emits there.
class FolderWatcher : public QObject {
    Q_OBJECT
public:
    explicit FolderWatcher(QObject* parent = nullptr);
    ~FolderWatcher() override;

    // Watches `folder` instead of the folder watched so far; empty stops watching.
    void watch(const QString& folder);

signals:
    // The watch asked for by the latest watch() is in place: changes from now
    // on are told. Whatever changed before may be missed.
    void armed();
    // Something in the folder, or the folder itself, changed. May come late
    // for a folder no longer watched.
    void changed();

private:
    class Host;

    quint64 m_generation = 0;
    QThread m_thread;
    Host* m_host; // lives on m_thread and is deleted there
};
