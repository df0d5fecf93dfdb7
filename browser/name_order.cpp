#include "name_order.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Case folding with a fast path for ASCII, which most file names are.
char16_t folded(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u;
    return c.toCaseFolded().unicode();
}

// Compares the digit runs starting at a[i] and b[j] by value and advances past
// them. Returns <0, 0 or >0; `zeros` records the first difference in leading
// zeros for the final tie-break.
int compareNumbers(const QString& a, qsizetype& i, const QString& b, qsizetype& j, int& zeros) {
    const qsizetype startA = i;
    const qsizetype startB = j;
    while (i < a.size() && a[i] == u'0')
        ++i;
    while (j < b.size() && b[j] == u'0')
        ++j;
    if (zeros == 0)
        zeros = int((i - startA) - (j - startB));
    const qsizetype digitsA = i;
    const qsizetype digitsB = j;
    while (i < a.size() && isDigit(a[i]))
        ++i;
    while (j < b.size() && isDigit(b[j]))
        ++j;
    if (i - digitsA != j - digitsB)
        return (i - digitsA) < (j - digitsB) ? -1 : 1;
    for (qsizetype k = 0; k < i - digitsA; ++k) {
        if (a[digitsA + k] != b[digitsB + k])
            return a[digitsA + k] < b[digitsB + k] ? -1 : 1;
    }
    return 0;
}

} // namespace

bool naturalLess(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    int zeros = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            if (const int order = compareNumbers(a, i, b, j, zeros))
                return order < 0;
            continue;
        }
        const char16_t ca = folded(a[i]);
        const char16_t cb = folded(b[j]);
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return j < b.size();
    if (zeros != 0)
        return zeros < 0;
    return a < b;
}

namespace {

// A name's key holds what naturalLess compares, in the order it decides by:
// first the folded text, where a digit run becomes a unit inside the digit range
// (so it meets other characters as a digit does), its count of significant
// digits and those digits; then each run's count of leading zeros; then the name
// itself. Units are stored as UTF-8 stores code points, which keeps their order
// and lets a plain byte comparison decide. Keys live side by side in one pool,
// so building 100,000 of them allocates a handful of times, not 100,000.
struct NaturalKey {
    std::size_t text = 0;
    std::size_t textLength = 0;
    std::size_t zerosLength = 0;
    qsizetype name = 0;
};

constexpr char16_t kDigitRun = u'0';

void appendUnit(char16_t unit, std::string& pool) {
    if (unit < 0x80) {
        pool.push_back(char(unit));
    } else if (unit < 0x800) {
        pool.push_back(char(0xC0 | (unit >> 6)));
        pool.push_back(char(0x80 | (unit & 0x3F)));
    } else {
        pool.push_back(char(0xE0 | (unit >> 12)));
        pool.push_back(char(0x80 | ((unit >> 6) & 0x3F)));
        pool.push_back(char(0x80 | (unit & 0x3F)));
    }
}

NaturalKey appendKey(const QString& name, std::string& pool, std::string& zeros) {
    NaturalKey key;
    key.text = pool.size();
    zeros.clear();
    for (qsizetype i = 0; i < name.size();) {
        if (!isDigit(name[i])) {
            appendUnit(folded(name[i++]), pool);
            continue;
        }
        const qsizetype start = i;
        while (i < name.size() && name[i] == u'0')
            ++i;
        appendUnit(char16_t(i - start), zeros);
        const qsizetype digits = i;
        while (i < name.size() && isDigit(name[i]))
            ++i;
        appendUnit(kDigitRun, pool);
        appendUnit(char16_t(i - digits), pool);
        for (qsizetype k = digits; k < i; ++k)
            pool.push_back(char(name[k].unicode()));
    }
    key.textLength = pool.size() - key.text;
    pool += zeros;
    key.zerosLength = zeros.size();
    return key;
}

} // namespace

void sortNaturally(QStringList& names) {
    std::string pool;
    pool.reserve(std::size_t(names.size()) * 16);
    std::string zeros;
    std::vector<NaturalKey> keys;
    keys.reserve(std::size_t(names.size()));
    for (qsizetype n = 0; n < names.size(); ++n) {
        keys.push_back(appendKey(names[n], pool, zeros));
        keys.back().name = n;
    }
    // Views into the pool are taken after it stops growing.
    const auto text = [&](const NaturalKey& key) {
        return std::string_view(pool.data() + key.text, key.textLength);
    };
    const auto leadingZeros = [&](const NaturalKey& key) {
        return std::string_view(pool.data() + key.text + key.textLength, key.zerosLength);
    };
    const QStringList& unsorted = names;
    std::sort(keys.begin(), keys.end(), [&](const NaturalKey& a, const NaturalKey& b) {
        if (const int order = text(a).compare(text(b)))
            return order < 0;
        if (const int order = leadingZeros(a).compare(leadingZeros(b)))
            return order < 0;
        return unsorted[a.name] < unsorted[b.name];
    });
    QStringList sorted;
    sorted.reserve(names.size());
    for (const NaturalKey& key : keys)
        sorted.append(std::move(names[key.name]));
    names = std::move(sorted);
}
