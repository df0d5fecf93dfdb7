#pragma once

#include <QByteArray>
#include <QString>

// The local file a file:// URI names (RFC 8089), as the file system spells it:
// its path's bytes, percent-decoded, so a name that is not UTF-8 survives.
// Only this machine's files: no host, or "localhost". The path is taken as
// RFC 3986 resolves it, its "." and ".." segments removed. A URI of another
// scheme, of another host, with a query or a fragment, a bad escape, or an
// escaped NUL or '/' names none; the error then says why, in words for the
// caller to pass on. Nothing is looked up on disk. Thread-safe.
struct LocalFile {
    QByteArray path; // absolute; empty when the URI names no local file
    QString error;
};

LocalFile localFileOfUri(const QString& uri);

// `path` (as file_names.h carries it) as a percent-encoded file:// URL of the
// bytes it names, also those that are not UTF-8, where QUrl would put U+FFFD.
QString fileUrl(const QString& path);
