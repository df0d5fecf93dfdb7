#pragma once

#include "name_pattern.h"

#include <QString>
#include <QStringList>

#include <functional>

// Reading one folder's entries. Blocking: call it off the GUI thread.

enum class EntryKind { Folders, Files };

struct FolderContents {
    enum class Status { Listed, Unreadable, Gone, Cancelled };
    Status status = Status::Listed;
    // For Gone: the nearest ancestor that still exists (a root at worst).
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
// `cancelled` is polled while reading so a stale request stops early.
FolderContents readFolder(const QString& folder, EntryKind kind, const NamePattern& pattern,
                          const std::function<bool()>& cancelled);

// Appends a name to a folder path: "/" + "a" is "/a", "/m" + "a" is "/m/a".
QString childPath(const QString& folder, const QString& name);

// `path` made absolute against `base` and cleaned, in native separators.
QString absoluteFolder(const QString& base, const QString& path);
