#pragma once

#include <QString>
#include <QStringList>

// The order people sort file names in: letter case ignored and runs of digits
// compared by value, so "2 b.mp3" comes before "10 a.mp3". It does not depend on
// the process's locale. Names equal but for case or leading zeros still get a
// fixed order, so sorting is deterministic. Thread-safe.
bool naturalLess(const QString& a, const QString& b);

// Sorts `names` by naturalLess, with the same result, but turns each name into
// a key once instead of decoding both names at every comparison: several times
// faster for a folder of 100,000 names. Thread-safe.
void sortNaturally(QStringList& names);
