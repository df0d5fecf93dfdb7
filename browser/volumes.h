#pragma once

#include "folder_reader.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// Everything about drives that differs between platforms lives here.
//
// A drive names a volume and always ends in ':'. On Windows it is the drive
// letter in lower case ("c:"), whose root folder is "c:\". On POSIX it is the
// volume's mount point followed by ':' ("/:", "/media/usb:"), whose root
// folder is the mount point itself.
//
// A drive string is what the drive list gives as its current drive. On
// Windows that is the text it shows, the drive and the volume's label in
// brackets ("c: [SYSTEM]"), of which the first two characters are the drive.
// On POSIX it is the drive itself. A folder path never ends in ':' as written
// by the lists, nor has a space after a drive letter's colon, which is how
// DirectoryList::setPath() tells the two apart.
//
// The functions that only take text apart accept either style, so each can be
// tried on any platform.

struct Volume {
    QString drive; // a drive, as above
    QString label; // may be empty
};

// The machine's real, ready volumes, in mount order. May block on a slow
// device: call it off the GUI thread.
QList<Volume> readVolumes();

// The drive holding `folder`, found from the mount table alone (no access to
// the volume itself, so a dead device cannot stall the caller).
QString driveOfFolder(const QString& folder);

bool isDriveString(const QString& text, PathStyle style = kNativePathStyle);
// The drive a drive string names.
QString driveOfDriveString(const QString& text, PathStyle style = kNativePathStyle);
QString rootOfDrive(const QString& drive, PathStyle style = kNativePathStyle);
// What the drive list shows for a volume.
QString driveCaption(const Volume& volume, PathStyle style = kNativePathStyle);
// The drive string of a volume.
QString driveString(const Volume& volume, PathStyle style = kNativePathStyle);

// Tells when a volume is mounted or unmounted, at no cost while none is. On
// Linux the kernel marks the mount table's file when the table changes, and
// the watcher sleeps until it does. On Windows the system tells every
// top-level window when a volume arrives or goes; the watcher hears it
// through the application, so make it on the GUI thread there. Lives and
// emits on the thread that makes it.
class VolumeWatcher : public QObject {
    Q_OBJECT
public:
    explicit VolumeWatcher(QObject* parent = nullptr);
    ~VolumeWatcher() override;

signals:
    void changed();

private:
    class Listener;
    std::unique_ptr<Listener> m_listener;
};
