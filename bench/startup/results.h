#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One figure of a benchmark against its floor, as every benchmark of the project prints it:
//
//   result<TAB>figure<TAB>ours<TAB>floor<TAB>unit<TAB>goal
//
// floor is "-" when the figure has none. goal is "1.15x" (ours at most 1.15 times the floor),
// "+2" (ours at most 2 units above the floor) or "-" (shown, not judged).
struct ResultRow {
    std::string figure;
    double ours = 0;
    std::optional<double> floor;
    std::string unit;
    std::string goal = "-";
};

std::string resultLine(const ResultRow& row);

// nullopt for any line that is not a well-formed result line, so other output passes by.
std::optional<ResultRow> parseResultLine(std::string_view line);

enum class Verdict { NotJudged, Met, Missed };

// How ours compares with the floor under the goal, and that comparison as text
// ("1.07x", "+0.8"); the text is "-" when there is no floor.
struct Comparison {
    std::string text = "-";
    Verdict verdict = Verdict::NotJudged;
};

Comparison compare(const ResultRow& row);

// The rows as one aligned table: figure, ours, floor, ratio, goal and whether it is met.
std::string formatTable(const std::vector<ResultRow>& rows);

// The median of values; 0 for none. Even counts take the mean of the two middle values.
double median(std::vector<double> values);
