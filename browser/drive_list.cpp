#include "drive_list.h"

#include <QAbstractItemView>

DriveList::DriveList(QWidget* parent)
    : QComboBox(parent)
    , m_drive(driveOfFolder(processFolder()))
    , m_generation(std::make_shared<std::atomic<quint64>>(0)) {
    // Its label is known once the volumes are read.
    addItem(driveCaption({m_drive, QString()}), m_drive);
    connect(this, &QComboBox::activated, this, &DriveList::pick);
    connect(&m_volumes, &VolumeWatcher::changed, this, &DriveList::refresh);
    refresh();
}

DriveList::~DriveList() {
    ++*m_generation;
}

QString DriveList::drive() const {
    return m_drive;
}

void DriveList::setDrive(const QString& drive) {
    int index = indexOfDrive(drive);
    if (index < 0) {
        addItem(driveCaption({drive, QString()}), drive);
        index = count() - 1;
    }
    m_drive = itemData(index).toString();
    setCurrentIndex(index);
}

void DriveList::refresh() {
    const quint64 generation = ++*m_generation;
    auto current = m_generation;
    m_pool.start([this, generation, current, source = m_source] {
        const QList<Volume> volumes = source();
        if (*current != generation)
            return;
        QMetaObject::invokeMethod(
            this, [this, generation, volumes] { showVolumes(generation, volumes); },
            Qt::QueuedConnection);
    });
}

void DriveList::setVolumeSource(std::function<QList<Volume>()> source) {
    m_source = std::move(source);
    refresh();
}

void DriveList::showPopup() {
    refresh();
    QComboBox::showPopup();
}

void DriveList::showVolumes(quint64 generation, const QList<Volume>& volumes) {
    if (generation != *m_generation)
        return;
    {
        // Rebuilding the items is not the user picking a drive.
        const QSignalBlocker blocker(this);
        clear();
        for (const Volume& volume : volumes)
            addItem(driveCaption(volume), driveString(volume));
        const QString current = driveOfDriveString(m_drive);
        int index = indexOfDrive(current);
        // The current drive went away. Where its root was is now on another
        // drive (a mount point left behind), or nowhere (a drive letter).
        if (index < 0)
            index = indexOfDrive(driveOfFolder(rootOfDrive(current)));
        if (index < 0 && count() > 0)
            index = 0;
        // Its label may have changed, and the drive string holds it.
        if (index >= 0)
            m_drive = itemData(index).toString();
        setCurrentIndex(index);
        // Rebuilding an open list loses its cursor; the keyboard carries on
        // from the current drive, not from the top.
        view()->setCurrentIndex(model()->index(index, modelColumn()));
    }
    emit volumesListed();
}

int DriveList::indexOfDrive(const QString& drive) const {
    for (int i = 0; i < count(); ++i) {
        if (driveOfDriveString(itemData(i).toString()) == drive)
            return i;
    }
    return -1;
}

void DriveList::pick() {
    const QString picked = currentData().toString();
    if (picked.isEmpty() || driveOfDriveString(picked) == driveOfDriveString(m_drive))
        return;
    m_drive = picked;
    emit changed();
}
