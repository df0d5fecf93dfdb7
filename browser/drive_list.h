#pragma once

#include "volumes.h"

#include <QComboBox>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

// Drop-down list of the machine's real, ready volumes, each shown with its
// label (drive letters on Windows: "c: [SYSTEM]"). The volumes are read off the GUI thread,
// at start, each time the list is opened and each time a volume is mounted or
// unmounted (see VolumeWatcher), so a stick plugged in later appears and a
// removed one disappears. When the current drive goes, the drive that now
// holds its root takes its place, or the first drive; that is no pick of the
// user's, so changed() stays silent, and the directory list leaves the gone
// drive on its own. It starts at the drive holding the process's current
// folder. GUI thread only.
class DriveList : public QComboBox {
    Q_OBJECT
public:
    explicit DriveList(QWidget* parent = nullptr);
    ~DriveList() override;

    // The current drive: a drive string (see volumes.h) that
    // DirectoryList::setPath() accepts.
    QString drive() const;
    // Makes `drive` (a drive, see volumes.h) the current one, as when the
    // lists are moved to a file on it from elsewhere: no pick of the user's,
    // so changed() stays silent. A drive not listed yet is added, until the
    // next reading of the volumes says what it is.
    void setDrive(const QString& drive);
    // Reads the volumes again; volumesListed() follows.
    void refresh();
    // Where the volumes come from (readVolumes() unless replaced, as tests do).
    // Called on a worker thread.
    void setVolumeSource(std::function<QList<Volume>()> source);

    void showPopup() override;

signals:
    // The user picked another drive.
    void changed();
    // The volume list has been read and shown.
    void volumesListed();

private:
    void showVolumes(quint64 generation, const QList<Volume>& volumes);
    int indexOfDrive(const QString& drive) const;
    void pick();

    QString m_drive;
    std::function<QList<Volume>()> m_source = readVolumes;
    VolumeWatcher m_volumes;
    std::shared_ptr<std::atomic<quint64>> m_generation;
    // Last, so it is destroyed (and waits for its worker) first.
    QThreadPool m_pool;
};
