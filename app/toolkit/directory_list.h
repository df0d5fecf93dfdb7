#pragma once

#include <QListWidget>

// The current folder's ancestors as open folders, then its sub-folders.
// GUI thread only.
class DirectoryList : public QListWidget {
    Q_OBJECT
public:
    explicit DirectoryList(QWidget* parent = nullptr);

    QString path() const;
    // A folder path, or a drive string, which moves to that drive's last folder.
    void setPath(const QString& path);

signals:
    // The path changed, whether the user opened a folder or setPath() moved it.
    void changed();

private:
    QString m_path;
};
