#pragma once

#include <QComboBox>

// Drop-down list of the machine's ready volumes (drive letters on Windows).
// GUI thread only.
class DriveList : public QComboBox {
    Q_OBJECT
public:
    explicit DriveList(QWidget* parent = nullptr);

    // The current drive: a string that DirectoryList::setPath() accepts.
    QString drive() const;

signals:
    // The user picked another drive.
    void changed();
};
