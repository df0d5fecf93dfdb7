#pragma once

#include <QByteArrayView>
#include <QList>
#include <QRegularExpression>
#include <QString>

// A file list's pattern such as "*.mp3;*.wav": wildcard patterns joined by ';',
// any of which may match, without regard to letter case. "*" and "*.*" match
// every name, as they do on the platform the lists come from. An empty pattern
// matches every name too. Immutable, so one instance may be shared by threads.
class NamePattern {
public:
    explicit NamePattern(const QString& pattern = QString());

    bool matches(const QString& name) const;
    // Matches a name as the file system spells it (see file_names.h) without
    // decoding it when every part is of the "*.ext" form.
    bool matchesEncoded(QByteArrayView name) const;

private:
    bool m_matchesAll = false;
    QList<QByteArray> m_suffixes; // lower-case ASCII "*.ext" parts, as ".ext"
    QList<QRegularExpression> m_others;
};
