/*
 * Turns file URIs into path bytes and paths into file URLs. Parsing checks the scheme, control
 * characters, host, absolute path, and query or fragment in that order, then decodes the escapes.
 * The first check that fails returns an empty path with its reason. Dot segments go last, so
 * escaped dots count as dots too. All of it works on bytes rather than characters.
 */
#include "file_uri.h"

#include "file_names.h"

#include <QByteArrayList>
#include <QDir>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

LocalFile refused(const QString& why) {
    return {QByteArray(), why};
}

// Dot segments go as RFC 3986's remove_dot_segments takes them away; empty
// segments name nothing either.
QByteArray withoutDotSegments(const QByteArray& path) {
    QByteArrayList kept;
    for (const QByteArray& segment : path.split('/')) {
        if (segment.isEmpty() || segment == ".")
            continue;
        // A ".." with nothing left to remove is dropped, so "/../a" gives "/a".
        if (segment == "..") {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(segment);
    }
    // With no segment kept this is "/"; a trailing slash is lost, so "/a/b/" gives "/a/b".
    return '/' + kept.join('/');
}

} // namespace

LocalFile localFileOfUri(const QString& uri) {
    const QByteArray text = uri.toUtf8();
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0 || text.left(colon).toLower() != "file")
        return refused(QStringLiteral("Only file:// URIs can be opened"));
    for (const char c : text) {
        if (uchar(c) < 0x20 || c == 0x7f)
            return refused(QStringLiteral("The URI holds a control character"));
    }
    QByteArray rest = text.mid(colon + 1);
    if (rest.startsWith("//")) {
        const qsizetype slash = rest.indexOf('/', 2);
        const QByteArray host = rest.mid(2, slash < 0 ? -1 : slash - 2);
        if (!host.isEmpty() && host.toLower() != "localhost")
            return refused(
                QStringLiteral("The file is on another machine (%1)").arg(QString::fromUtf8(host)));
        rest = slash < 0 ? QByteArray() : rest.mid(slash);
    }
    if (!rest.startsWith('/'))
        return refused(QStringLiteral("The URI names no absolute path"));
    if (rest.contains('?') || rest.contains('#'))
        return refused(QStringLiteral("A file URI has no query or fragment"));

    QByteArray path;
    path.reserve(rest.size());
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.append(rest[i]);
            continue;
        }
        // Both digits must lie within the text, so a closing "%4" is refused, while "%C3" gives 12
        // * 16 + 3 = 195.
        const int high = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
        const int low = high < 0 ? -1 : hexValue(rest[i + 2]);
        if (low < 0)
            return refused(QStringLiteral("The URI holds a bad %-escape"));
        const char byte = char(high * 16 + low);
        // No file name holds either; a decoded '/' would split a name in two.
        if (byte == '\0' || byte == '/')
            return refused(QStringLiteral("The URI escapes a NUL or a '/'"));
        path.append(byte);
        i += 2;
    }
    return {withoutDotSegments(path), QString()};
}

QString fileUrl(const QString& path) {
    // A name joined at a root holds a doubled separator, which a URL would
    // read as an empty authority.
    QByteArray bytes = encodeFileName(QDir::cleanPath(path));
    while (bytes.startsWith("//"))
        bytes.remove(0, 1);
    // Slashes stay as separators, and a literal '%' becomes "%25", so decoding gives the name
    // back.
    return QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/"));
}
