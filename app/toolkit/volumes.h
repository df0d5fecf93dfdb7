#pragma once

#include <QList>
#include <QString>

// Everything about drives that differs between platforms lives here.
//
// A drive string names a volume and always ends in ':'. On Windows it is the
// drive letter ("c:"), whose root folder is "c:\". On POSIX it is the volume's
// mount point followed by ':' ("/:", "/media/usb:"), whose root folder is the
// mount point itself. A folder path never ends in ':' as written by the lists,
// which is how DirectoryList::setPath() tells the two apart.

struct Volume {
    QString drive; // drive string
    QString label; // may be empty
};

// The machine's real, ready volumes, in mount order. May block on a slow
// device: call it off the GUI thread.
QList<Volume> readVolumes();

// The drive holding `folder`, found from the mount table alone (no access to
// the volume itself, so a dead device cannot stall the caller).
QString driveOfFolder(const QString& folder);

bool isDriveString(const QString& text);
QString rootOfDrive(const QString& drive);
// What the drive list shows for a volume.
QString driveCaption(const Volume& volume);
