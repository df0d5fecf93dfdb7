#pragma once

#include "name_pattern.h"

#include <QString>
#include <QStringList>

#include <functional>

// Reading one folder's entries. Blocking: call it off the GUI thread.

enum class EntryKind { Folders, Files };

// Which folder a path names: the volume and the folder's number on it. A
// folder keeps its identity when it is renamed or moved on its volume; one
// made anew at the same path, or a volume mounted over it, has another.
struct FolderIdentity {
    quint64 device = 0;
    quint64 node = 0;
    bool valid = false;

    bool operator==(const FolderIdentity&) const = default;
};

// The identity of the folder `folder` names now; invalid when it names none.
FolderIdentity identityOf(const QString& folder);

struct FolderContents {
    enum class Status { Listed, Unreadable, Gone, Cancelled };
    Status status = Status::Listed;
    // For Gone: where the folder asked for was, the nearest folder that
    // exists: the path itself when it now names another folder, else an
    // ancestor, else (a drive letter gone) the system's drive. A root that
    // cannot be opened is Unreadable, never Gone, unless its drive is gone,
    // so following `fallback` ends.
    QString fallback;
    QStringList names;
    // Set by FolderLister when the names came out as those it was told are
    // shown already; `names` is then left empty.
    bool unchanged = false;
};

// Folders: the sub-folders (links to folders included), hidden ones left out.
// Files: the entries that are not folders and match `pattern`, hidden ones left
// out; special files such as FIFOs count as files but are never opened; a link
// that leads nowhere names no file. Names come in no particular order.
// `cancelled` is polled while reading so a stale request stops early. When
// `expected` is valid and `folder` no longer names that folder (it was
// renamed, moved, removed, replaced, or its volume unmounted), the result is
// Gone.
FolderContents readFolder(const QString& folder, EntryKind kind, const NamePattern& pattern,
                          const std::function<bool()>& cancelled,
                          const FolderIdentity& expected = {});

// Appends a name to a folder path: "/" + "a" is "/a", "/m" + "a" is "/m/a".
QString childPath(const QString& folder, const QString& name);

// `path` made absolute against `base` and cleaned, in native separators.
QString absoluteFolder(const QString& base, const QString& path);

// How paths are spelt. The folder paths below are absolute and cleaned; they
// are taken apart as text alone, so they can be tried with either style on
// any platform. Windows: "c:\" is a root, "/" and "\" both separate, and so
// is "\\server\share" a root. POSIX: "/" is the root and the only separator.
enum class PathStyle { Posix, Windows };
#ifdef Q_OS_WIN
constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// The folder holding `folder`, or `folder` itself at a root.
QString parentFolder(const QString& folder, PathStyle style = kNativePathStyle);
// The folders from the root of `folder` down to `folder` itself, in the
// style's own separators, without a trailing separator except at the root.
QStringList ancestorsOf(const QString& folder, PathStyle style = kNativePathStyle);

// `folder` if it is a folder, else its nearest ancestor that is (a root at
// worst, or the system's drive's root when the drive letter is gone).
QString nearestExistingFolder(const QString& folder);

// The process's current folder. One that has been deleted since (the
// program was started in it, or it went away later) no longer has a path of
// its own, so this is the nearest existing ancestor of where it was.
QString processFolder();
