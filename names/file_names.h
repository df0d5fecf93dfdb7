#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// File names as the file system spells them, carried in a QString without
// losing a byte.
//
// On POSIX a name is any run of bytes. Most are UTF-8, but names from old
// disks and archives may hold Latin-1 or stray bytes, and such a file must
// still open. decodeFileName() reads UTF-8 and turns each byte that is not
// part of a well-formed sequence into the lone surrogate U+DC80..U+DCFF
// (0x80..0xFF; ASCII is always well-formed); encodeFileName() turns those
// surrogates back into their bytes. So for any bytes b,
// encodeFileName(decodeFileName(b)) == b. A QString that did not come from
// decoding may hold other lone surrogates, which encode to U+FFFD and name no
// file such a string could not name anyway.
//
// On Windows names are UTF-16 already; the bytes are plain UTF-8.
//
// Use these instead of QFile::encodeName()/decodeName(), which put U+FFFD in
// place of every undecodable byte, so the name no longer names the file.
// Thread-safe.

QString decodeFileName(QByteArrayView bytes);
QByteArray encodeFileName(QStringView name);

// `name` for people to read: each undecodable byte shows as U+FFFD.
QString displayFileName(const QString& name);
