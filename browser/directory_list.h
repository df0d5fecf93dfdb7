#pragma once

#include "followed_folder.h"
#include "name_list_model.h"

// The current folder's ancestors as open folders, from the root down, then its
// sub-folders as closed folders, indented one step further and in natural
// order. Double-click or Enter opens the folder under the cursor. Sub-folders
// are read off the GUI thread and followed while shown. If the path stops
// naming the current folder (it is removed, renamed or moved, so is a folder
// above it, its volume is unmounted, or another folder takes its place), the
// list moves to the nearest folder that exists there: the path itself when
// it names another folder now, else the nearest ancestor. It starts at the
// process's folder (see processFolder()). GUI thread only.
class DirectoryList : public NameListView {
    Q_OBJECT
public:
    explicit DirectoryList(QWidget* parent = nullptr);

    // The current folder, without a trailing separator except at a root.
    QString path() const;
    // A folder path (relative ones are taken from the current path), or a drive
    // string (see volumes.h), which moves to that drive's current folder: the
    // folder the list started at for the drive it started on, the root for
    // every other. Emits changed() if the path differs.
    void setPath(const QString& path);

    // The sub-folders listed, in order; none while the first listing of a
    // folder is under way.
    QStringList subFolders() const;
    // How many rows are the open folders, from the root to the current one.
    int openFolderCount() const { return m_openCount; }
    bool isListing() const;
    // How far in from the list's left edge a row is drawn.
    int indentOf(int row) const;

signals:
    // The path changed, whether the user opened a folder or setPath() moved
    // it, or another folder took the place of the current one at its path.
    void changed();
    // The sub-folders of the current path are all listed (also after a refresh).
    void listed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void open(const QModelIndex& index);
    void moveTo(const QString& folder);
    void enter(const QString& folder);
    void updateDrive();
    void startListing();
    void finishListing(const FolderContents& contents, bool refreshed);
    void showOpenFolders(const QStringList& subFolders);

    QString m_path;
    QString m_drive;
    const QString m_startFolder;
    const QString m_startDrive;
    QStringList m_openFolders; // full paths, root first
    int m_openCount = 0;
    NameListModel m_model;
    FollowedFolder m_folder;
};
