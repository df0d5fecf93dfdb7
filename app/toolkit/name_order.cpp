#include "name_order.h"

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
