#pragma once

#include "followed_folder.h"
#include "name_list_model.h"

// The files of one folder whose names match a pattern such as "*.mp3;*.wav"
// (see NamePattern), in natural order (see naturalLess). The folder is read off
// the GUI thread and its names land all at once; while it is shown, files that
// appear, are renamed or vanish are followed, and if the path stops naming the
// folder listed, the list moves as DirectoryList does. Selecting or double-clicking
// a file does nothing but select it. GUI thread only.
class FileList : public NameListView {
    Q_OBJECT
public:
    explicit FileList(QWidget* parent = nullptr);

    // The folder listed, without a trailing separator except at a root.
    QString path() const;
    // Lists `path` (relative paths are taken from the current one) and clears
    // the selection. Returns at once; listed() follows.
    void setPath(const QString& path);
    QString pattern() const;
    void setPattern(const QString& pattern);

    // The selected file's bare name, exactly as the file system spells it;
    // empty when nothing is selected.
    QString fileName() const;
    // Selects `name` if it is listed; an empty name clears the selection.
    void setFileName(const QString& name);
    // The names listed, in order; empty while the first listing of a folder
    // is under way.
    QStringList fileNames() const;
    bool isListing() const;

signals:
    // A listing, or a refresh after a change on disk, is complete.
    void listed();

private:
    void startListing();
    void finishListing(const FolderContents& contents, bool refreshed);

    QString m_path;
    QString m_pattern;
    NameListModel m_model;
    FollowedFolder m_folder;
};
