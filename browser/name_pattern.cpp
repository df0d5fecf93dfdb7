/*
 * Splits a pattern at ';' once, into cheap byte suffixes and case-insensitive regular expressions,
 * so that matching a name parses nothing. Both matching methods try match-all first, then
 * suffixes, then expressions. Encoded names are decoded only when the suffixes fail and
 * expressions exist.
 */
#include "name_pattern.h"

#include "file_names.h"

namespace {

// Non-ASCII parts are left to the regular expressions because the byte comparison folds only A to
// Z. The scan starts at 1 to skip the leading '*'.
bool isPlainAsciiSuffix(const QString& part) {
    if (!part.startsWith(u"*.") || part.size() < 3)
        return false;
    for (qsizetype i = 1; i < part.size(); ++i) {
        const QChar c = part[i];
        if (c.unicode() > 0x7f || c == u'*' || c == u'?' || c == u'[' || c == u']')
            return false;
    }
    return true;
}

// Folds only the name's bytes, so `suffix` must already be lower case: ".mp3" accepts "A.MP3", but
// ".MP3" would not.
bool endsWithIgnoringAsciiCase(QByteArrayView name, const QByteArray& suffix) {
    if (name.size() < suffix.size())
        return false;
    const char* tail = name.data() + name.size() - suffix.size();
    for (qsizetype i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

} // namespace

NamePattern::NamePattern(const QString& pattern) {
    for (const QString& raw : pattern.split(u';', Qt::SkipEmptyParts)) {
        const QString part = raw.trimmed();
        if (part.isEmpty())
            continue;
        if (part == u"*" || part == u"*.*")
            m_matchesAll = true;
        else if (isPlainAsciiSuffix(part))
            m_suffixes.append(part.mid(1).toLower().toLatin1());
        else
            m_others.append(QRegularExpression::fromWildcard(part, Qt::CaseInsensitive));
    }
    // Reached with nothing stored for "" or " ; ", which must match every name rather than none.
    if (m_suffixes.isEmpty() && m_others.isEmpty())
        m_matchesAll = true;
}

bool NamePattern::matches(const QString& name) const {
    if (m_matchesAll)
        return true;
    const QByteArray encoded = encodeFileName(name);
    for (const QByteArray& suffix : m_suffixes) {
        if (endsWithIgnoringAsciiCase(encoded, suffix))
            return true;
    }
    for (const QRegularExpression& re : m_others) {
        if (re.match(name).hasMatch())
            return true;
    }
    return false;
}

bool NamePattern::matchesEncoded(QByteArrayView name) const {
    if (m_matchesAll)
        return true;
    for (const QByteArray& suffix : m_suffixes) {
        if (endsWithIgnoringAsciiCase(name, suffix))
            return true;
    }
    if (m_others.isEmpty())
        return false;
    return matches(decodeFileName(name));
}
