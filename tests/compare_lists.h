#pragma once

// QCOMPARE and QTRY_COMPARE of two lists of different lengths print only the
// lengths, and of two std::vectors nothing at all; with these overloads a
// failing comparison of lists prints both, item by item. QCOMPARE calls
// QTest::qCompare, where a plain function beats Qt's templates, so including
// this header is all a test needs.

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTest>

#include <vector>

namespace QTest {
namespace listdetail {

template <typename List> const char* listText(const List& list) {
    QByteArray text = "(";
    for (const auto& item : list) {
        if (text.size() > 1)
            text += ", ";
        const char* itemText = QTest::toString(item);
        text += itemText ? itemText : "?";
        delete[] itemText;
    }
    text += ')';
    return qstrdup(text.constData());
}

template <typename List>
bool compareLists(const List& actual, const List& expected, const char* actualExpression,
                  const char* expectedExpression, const char* file, int line) {
    return compare_helper(
        actual == expected, "Compared lists are not the same",
        [&actual] { return listText(actual); }, [&expected] { return listText(expected); },
        actualExpression, expectedExpression, file, line);
}

} // namespace listdetail

inline bool qCompare(const QStringList& actual, const QStringList& expected,
                     const char* actualExpression, const char* expectedExpression, const char* file,
                     int line) {
    return listdetail::compareLists(actual, expected, actualExpression, expectedExpression, file,
                                    line);
}

inline bool qCompare(const QList<int>& actual, const QList<int>& expected,
                     const char* actualExpression, const char* expectedExpression, const char* file,
                     int line) {
    return listdetail::compareLists(actual, expected, actualExpression, expectedExpression, file,
                                    line);
}

template <typename T>
bool qCompare(const std::vector<T>& actual, const std::vector<T>& expected,
              const char* actualExpression, const char* expectedExpression, const char* file,
              int line) {
    return listdetail::compareLists(actual, expected, actualExpression, expectedExpression, file,
                                    line);
}

} // namespace QTest
