// Reads every benchmark's output on standard input and prints its result lines as one table.
// Exits 1 when a judged figure misses its goal, 2 when there is no result line at all.

#include "results.h"

#include <iostream>
#include <string>

int main() {
    std::vector<ResultRow> rows;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (auto row = parseResultLine(line))
            rows.push_back(std::move(*row));
    }
    if (rows.empty()) {
        std::cerr << "no result lines\n";
        return 2;
    }
    std::cout << formatTable(rows);
    for (const ResultRow& row : rows) {
        if (compare(row).verdict == Verdict::Missed)
            return 1;
    }
    return 0;
}
