#include "folder_reader.h"

#include "file_names.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QDirIterator>
#include <qt_windows.h>
#else
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString childPath(const QString& folder, const QString& name) {
    return folder.endsWith(u'/') || folder.endsWith(u'\\') ? folder + name
                                                           : folder + QDir::separator() + name;
}

QString absoluteFolder(const QString& base, const QString& path) {
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(base).absoluteFilePath(path)));
}

namespace {

constexpr int kPollEvery = 512;

QChar separatorOf(PathStyle style) {
    return style == PathStyle::Windows ? u'\\' : u'/';
}

QString inStyle(const QString& folder, PathStyle style) {
    if (style == PathStyle::Posix)
        return folder;
    QString path = folder;
    return path.replace(u'/', u'\\');
}

// How much of `path` (in its style's separators) is its root, separator
// included: c:\ and \\server\share\ on Windows, / on POSIX; 0 for a path
// with no root.
qsizetype rootLength(const QString& path, PathStyle style) {
    if (style == PathStyle::Posix)
        return path.startsWith(u'/') ? 1 : 0;
    if (path.size() >= 2 && path[1] == u':' && path[0].isLetter())
        return 3;
    if (path.startsWith(u"\\\\")) {
        const qsizetype share = path.indexOf(u'\\', 2);
        if (share < 0)
            return path.size();
        const qsizetype end = path.indexOf(u'\\', share + 1);
        return end < 0 ? path.size() : end + 1;
    }
    return 0;
}

// `folder` without a trailing separator, except at a root, which keeps (or
// gets) its own.
QString trimmedFolder(const QString& folder, PathStyle style) {
    QString path = inStyle(folder, style);
    const qsizetype root = rootLength(path, style);
    const QChar separator = separatorOf(style);
    while (path.size() > root && path.endsWith(separator))
        path.chop(1);
    if (root > 0 && path.size() < root)
        path += separator; // "c:" is the root "c:\" with its separator
    return path;
}

bool isFolder(const QString& path) {
#ifdef Q_OS_WIN
    return QFileInfo(path).isDir();
#else
    struct stat st {};
    return ::stat(encodeFileName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

// Where to go from a root that names no folder: the system's own drive when
// the root's drive letter is gone (a stick pulled, a substitute drive
// removed), since nothing is left above it; a drive that is there but not
// ready, or a share, stays where it is. POSIX's root is always there.
QString rootInPlaceOf(const QString& root) {
#ifdef Q_OS_WIN
    if (root.size() < 2 || root.at(1) != u':' || root.at(0) < u'A' || root.at(0).toUpper() > u'Z')
        return root;
    const int drive = root.at(0).toUpper().unicode() - u'A';
    if ((GetLogicalDrives() & (1u << drive)) != 0)
        return root;
    return QDir::toNativeSeparators(QDir::rootPath());
#else
    return root;
#endif
}

} // namespace

QString parentFolder(const QString& folder, PathStyle style) {
    const QString path = trimmedFolder(folder, style);
    const qsizetype root = rootLength(path, style);
    if (path.size() <= root)
        return path;
    const qsizetype last = path.lastIndexOf(separatorOf(style));
    return last < root ? path.left(root) : path.left(last);
}

QStringList ancestorsOf(const QString& folder, PathStyle style) {
    QStringList chain{trimmedFolder(folder, style)};
    // Each parent is shorter than its child until the root, which is its own.
    for (QString parent = parentFolder(chain.first(), style); parent != chain.first();
         parent = parentFolder(parent, style))
        chain.prepend(parent);
    return chain;
}

QString nearestExistingFolder(const QString& folder) {
    QString path = QDir::toNativeSeparators(folder);
    while (!isFolder(path)) {
        const QString parent = parentFolder(path);
        if (parent == path)
            return rootInPlaceOf(path);
        path = parent;
    }
    return path;
}

#ifdef Q_OS_WIN

// Windows does not let a folder in use as a current folder be removed.
QString processFolder() {
    return QDir::toNativeSeparators(QDir::currentPath());
}

#else

namespace {

// Where a deleted current folder was. Linux still names it in /proc, as the
// path it had with " (deleted)" after it.
QString deletedProcessFolder() {
    QByteArray link(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink("/proc/self/cwd", link.data(), size_t(link.size()));
    link.truncate(length > 0 ? length : 0);
    const QByteArray deleted(" (deleted)");
    if (link.endsWith(deleted))
        link.chop(deleted.size());
    return link.startsWith('/') ? decodeFileName(link) : QStringLiteral("/");
}

} // namespace

QString processFolder() {
    QByteArray buffer(256, Qt::Uninitialized);
    while (::getcwd(buffer.data(), size_t(buffer.size())) == nullptr) {
        if (errno != ERANGE)
            return nearestExistingFolder(deletedProcessFolder());
        buffer.resize(buffer.size() * 2);
    }
    return decodeFileName(QByteArrayView(buffer.constData()));
}

#endif

namespace {

// `folder` names no folder.
void setGone(FolderContents& contents, const QString& folder) {
    const QString parent = parentFolder(folder);
    if (parent == folder) {
        const QString instead = rootInPlaceOf(folder);
        contents.status =
            instead == folder ? FolderContents::Status::Unreadable : FolderContents::Status::Gone;
        contents.fallback = instead;
        return;
    }
    contents.status = FolderContents::Status::Gone;
    contents.fallback = nearestExistingFolder(parent);
}

// `folder` names a folder, but not the one asked for. The lists take what is
// there now as a new folder and read it with no identity to hold it to, so
// following the fallback ends even when it is `folder` itself.
void setReplaced(FolderContents& contents, const QString& folder) {
    contents.status = FolderContents::Status::Gone;
    contents.fallback = nearestExistingFolder(folder);
}

} // namespace

#ifdef Q_OS_WIN

FolderIdentity identityOf(const QString& folder) {
    const QString path = QDir::toNativeSeparators(folder);
    // Backup semantics open a folder; reading its attributes needs no right to list it.
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(handle, &info) &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(handle);
    if (!ok)
        return {};
    return {info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            true};
}

FolderContents readFolder(const QString& folder, EntryKind kind, const NamePattern& pattern,
                          const std::function<bool()>& cancelled, const FolderIdentity& expected) {
    FolderContents contents;
    const QFileInfo info(folder);
    if (!info.isDir()) {
        setGone(contents, folder);
        return contents;
    }
    if (expected.valid && identityOf(folder) != expected) {
        setReplaced(contents, folder);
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
    if (fstatat(dirFd, entry->d_name, &st, 0) != 0)
        return Type::Nothing;
    return S_ISDIR(st.st_mode) ? Type::Folder : Type::File;
}

FolderIdentity identityFrom(const struct stat& st) {
    return {quint64(st.st_dev), quint64(st.st_ino), true};
}

} // namespace

FolderIdentity identityOf(const QString& folder) {
    struct stat st {};
    if (::stat(encodeFileName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return identityFrom(st);
}

FolderContents readFolder(const QString& folder, EntryKind kind, const NamePattern& pattern,
                          const std::function<bool()>& cancelled, const FolderIdentity& expected) {
    FolderContents contents;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(encodeFileName(folder).constData()), &closedir);
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR) {
            setGone(contents, folder);
        } else {
            contents.status = FolderContents::Status::Unreadable;
        }
        return contents;
    }
    const int fd = dirfd(dir.get());
    // The folder just opened, not whatever the path names a moment later.
    if (struct stat st{}; expected.valid && (fstat(fd, &st) != 0 || identityFrom(st) != expected)) {
        setReplaced(contents, folder);
        return contents;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (++count % kPollEvery == 0 && cancelled()) {
            contents.status = FolderContents::Status::Cancelled;
            return contents;
        }
        const char* name = entry->d_name;
        if (name[0] == '.')
            continue;
        const QByteArrayView encoded(name, qsizetype(strlen(name)));
        if (kind == EntryKind::Files && !pattern.matchesEncoded(encoded))
            continue;
        const Type type = typeOf(fd, entry);
        if (type == (kind == EntryKind::Folders ? Type::Folder : Type::File))
            contents.names.append(decodeFileName(encoded));
    }
    return contents;
}

#endif
