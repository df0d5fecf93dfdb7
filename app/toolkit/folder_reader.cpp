/*
 * Reads one folder's names in a single blocking pass, over QDirIterator on Windows and readdir()
 * elsewhere. Both versions leave out hidden entries, apply the pattern to files only, and stop
 * early with a partial list when cancelled. A missing folder yields Gone and an ancestor, to which
 * DirectoryList then moves.
 */
#include "folder_reader.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QDirIterator>
#else
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#endif

// An empty name gives the folder with one trailing separator, the prefix by which
// DirectoryList::updateDrive() keeps /media from counting as inside /m.
QString childPath(const QString& folder, const QString& name) {
    return folder.endsWith(u'/') || folder.endsWith(u'\\') ? folder + name
                                                           : folder + QDir::separator() + name;
}

// An absolute `path` ignores `base`; ".." against /m/a gives /m.
QString absoluteFolder(const QString& base, const QString& path) {
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(base).absoluteFilePath(path)));
}

namespace {

// Entries between two polls: a folder of fewer than 512 is read without any.
constexpr int kPollEvery = 512;

// Walks up from a folder that is gone to the first ancestor that is a folder.
QString nearestExistingAncestor(const QString& folder) {
    QString path = QDir::cleanPath(folder);
    for (;;) {
        const QString parent = QFileInfo(path).path();
        // A root is its own parent, which ends the walk. With only /m left of /m/a/b, /m/a fails
        // the test and /m is returned.
        if (parent == path || QFileInfo(parent).isDir())
            return parent;
        path = parent;
    }
}

} // namespace

#ifdef Q_OS_WIN

FolderContents readFolder(const QString& folder, EntryKind kind, const NamePattern& pattern,
                          const std::function<bool()>& cancelled) {
    FolderContents contents;
    const QFileInfo info(folder);
    if (!info.isDir()) {
        contents.status = FolderContents::Status::Gone;
        contents.fallback = nearestExistingAncestor(folder);
        return contents;
    }
    const QDir::Filters filters =
        (kind == EntryKind::Folders ? QDir::Dirs : QDir::Files | QDir::System) |
        QDir::NoDotAndDotDot;
    QDirIterator it(folder, filters);
    int count = 0;
    while (it.hasNext()) {
        if (++count % kPollEvery == 0 && cancelled()) {
            contents.status = FolderContents::Status::Cancelled;
            return contents;
        }
        it.next();
        const QString name = it.fileName();
        if (kind == EntryKind::Folders || pattern.matches(name))
            contents.names.append(name);
    }
    // The iterator reports no error, so an unreadable folder looks empty until its permission is
    // checked.
    if (contents.names.isEmpty() && !info.isReadable())
        contents.status = FolderContents::Status::Unreadable;
    return contents;
}

#else

namespace {

enum class Type { Folder, File, Nothing };

// d_type saves a stat per entry on most file systems; links and file systems
// that do not fill it in need one, which also follows links.
Type typeOf(int dirFd, const dirent* entry) {
    switch (entry->d_type) {
    case DT_DIR:
        return Type::Folder;
    case DT_LNK:
    case DT_UNKNOWN:
        break;
    default:
        return Type::File;
    }
    struct stat st {};
    // Flags of 0 follow links, so a link to a folder is a Folder; a dangling one fails here and
    // matches neither kind.
    if (fstatat(dirFd, entry->d_name, &st, 0) != 0)
        return Type::Nothing;
    return S_ISDIR(st.st_mode) ? Type::Folder : Type::File;
}

} // namespace

FolderContents readFolder(const QString& folder, EntryKind kind, const NamePattern& pattern,
                          const std::function<bool()>& cancelled) {
    FolderContents contents;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(QFile::encodeName(folder).constData()),
                                            &closedir);
    if (!dir) {
        // Other errors, such as a refused permission, do not show the folder is missing, so no
        // fallback is given.
        if (errno == ENOENT || errno == ENOTDIR) {
            contents.status = FolderContents::Status::Gone;
            contents.fallback = nearestExistingAncestor(folder);
        } else {
            contents.status = FolderContents::Status::Unreadable;
        }
        return contents;
    }
    // Still owned by `dir`, so it must not be closed separately.
    const int fd = dirfd(dir.get());
    int count = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (++count % kPollEvery == 0 && cancelled()) {
            contents.status = FolderContents::Status::Cancelled;
            return contents;
        }
        const char* name = entry->d_name;
        // Also drops "." and "..".
        if (name[0] == '.')
            continue;
        // Matched on the raw bytes before typeOf(), so rejected names cost neither a stat nor a
        // decoding.
        if (kind == EntryKind::Files && !pattern.matchesEncoded(name, qsizetype(strlen(name))))
            continue;
        const Type type = typeOf(fd, entry);
        if (type == (kind == EntryKind::Folders ? Type::Folder : Type::File))
            contents.names.append(QFile::decodeName(name));
    }
    return contents;
}

#endif
