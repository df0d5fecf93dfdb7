/*
 * Writes and reads benchmark results as tab-separated lines, judges them against a floor, and
 * prints them as a table. A line passes through parseResultLine(), which checks its shape and its
 * goal, and becomes a ResultRow; formatTable() then calls compare() for its rows and lays out the
 * cells. compare() takes the goal's form on trust, so rows built by hand must use one that
 * validGoal() accepts. median() stands apart and works on plain numbers.
 */
#include "results.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

// Empty fields are kept, so a line with five tabs always gives six parts, even when the unit is
// empty. The parts are views into line and must not outlive its text.
std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (true) {
        const auto tab = line.find('\t', pos);
        // On the last field tab is npos; the count is then far too large and substr() cuts it to
        // the end of the line.
        parts.push_back(line.substr(pos, tab - pos));
        if (tab == std::string_view::npos)
            return parts;
        pos = tab + 1;
    }
}

// The whole text has to be the number, so "1.5ms" is refused. std::from_chars takes no leading
// '+', which is why callers strip the sign of an additive goal first.
std::optional<double> number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Enough digits to tell apart the values a row of the table holds.
std::string shown(double value) {
    // The size is taken without the sign, so -39.5 gets as many decimals as 39.5. Examples: 250
    // shows as "250", 39.5 as "39.5", 1.5 as "1.50" and 0.05 as "0.050".
    const double magnitude = value < 0 ? -value : value;
    return fixed(value, magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : magnitude >= 0.1 ? 2 : 3);
}

bool validGoal(std::string_view goal) {
    if (goal == "-")
        return true;
    if (goal.size() > 1 && goal.back() == 'x')
        return number(goal.substr(0, goal.size() - 1)).has_value();
    if (goal.size() > 1 && goal.front() == '+')
        return number(goal.substr(1)).has_value();
    return false;
}

std::string verdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Met:
        return "met";
    case Verdict::Missed:
        return "MISSED";
    case Verdict::NotJudged:
        break;
    }
    return "";
}

// Text already as wide as the column is returned whole; the test keeps the unsigned subtraction
// from wrapping round.
std::string padded(const std::string& text, std::size_t width, bool right) {
    const std::string fill(width > text.size() ? width - text.size() : 0, ' ');
    return right ? fill + text : text + fill;
}

} // namespace

// Values are rounded to three decimals, so finer differences are lost on the way through a line.
// The figure and unit must hold no tab, or the line would split into too many fields.
std::string resultLine(const ResultRow& row) {
    return "result\t" + row.figure + "\t" + fixed(row.ours, 3) + "\t" +
           (row.floor ? fixed(*row.floor, 3) : std::string("-")) + "\t" + row.unit + "\t" +
           row.goal;
}

std::optional<ResultRow> parseResultLine(std::string_view line) {
    // A line ending in CR LF would otherwise leave the '\r' on the goal and fail the check.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const auto parts = splitTabs(line);
    // The count is tested first because the later conditions index into parts.
    if (parts.size() != 6 || parts[0] != "result" || parts[1].empty() || !validGoal(parts[5]))
        return std::nullopt;
    const auto ours = number(parts[2]);
    const auto floor = parts[3] == "-" ? std::optional<double>() : number(parts[3]);
    // An absent floor and an unreadable one both leave floor empty; only the "-" in the text tells
    // them apart.
    if (!ours || (parts[3] != "-" && !floor))
        return std::nullopt;
    return ResultRow{std::string(parts[1]), *ours, floor, std::string(parts[4]),
                     std::string(parts[5])};
}

Comparison compare(const ResultRow& row) {
    Comparison result;
    if (!row.floor)
        return result;
    const bool additive = row.goal.front() == '+';
    const double difference = row.ours - *row.floor;
    if (additive) {
        // Only the plus needs adding, as a negative difference prints its own minus. The verdict
        // uses the unrounded difference: 39.5 against 38 gives 1.5, which meets "+2".
        result.text = (difference >= 0 ? "+" : "") + shown(difference);
        result.verdict = difference <= *number(std::string_view(row.goal).substr(1))
                             ? Verdict::Met
                             : Verdict::Missed;
        return result;
    }
    if (*row.floor <= 0) {
        // A floor of nothing: ours meets any ratio goal only by being nothing too.
        result.text = row.ours <= 0 ? "1.00x" : "inf";
        if (row.goal != "-")
            result.verdict = row.ours <= 0 ? Verdict::Met : Verdict::Missed;
        return result;
    }
    const double ratio = row.ours / *row.floor;
    result.text = fixed(ratio, 2) + "x";
    if (row.goal != "-") {
        // Drops the closing 'x' before reading the limit.
        const auto limit = *number(std::string_view(row.goal).substr(0, row.goal.size() - 1));
        // Compare as shown, so a ratio printed as "1.15x" meets a goal of 1.15x.
        result.verdict = *number(fixed(ratio, 2)) <= limit ? Verdict::Met : Verdict::Missed;
    }
    return result;
}

std::string formatTable(const std::vector<ResultRow>& rows) {
    // The headings are the first row of cells, so they count towards the column widths like the
    // rest.
    std::vector<std::vector<std::string>> cells{{"figure", "ours", "floor", "ratio", "goal", ""}};
    for (const ResultRow& row : rows) {
        const Comparison comparison = compare(row);
        const std::string unit = row.unit.empty() ? "" : " " + row.unit;
        cells.push_back({row.figure, shown(row.ours) + unit,
                         row.floor ? shown(*row.floor) + unit : "-", comparison.text,
                         row.goal == "-" ? "" : "<= " + row.goal, verdictText(comparison.verdict)});
    }
    std::vector<std::size_t> widths(cells.front().size(), 0);
    for (const auto& line : cells)
        for (std::size_t i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], line[i].size());
    std::string table;
    for (const auto& line : cells) {
        std::string text;
        // Columns 1 to 3, the numbers, are aligned right; the others left.
        for (std::size_t i = 0; i < line.size(); ++i)
            text += padded(line[i], widths[i], i > 0 && i < 4) + "  ";
        // Removes the padding after the last cell with text, so a row without a verdict has no
        // trailing blanks.
        text.erase(text.find_last_not_of(' ') + 1);
        table += text + "\n";
    }
    return table;
}

// Takes a copy, so sorting leaves the caller's order alone. For 1, 3, 5, 9 the middle index is 2
// and the result (3 + 5) / 2 = 4.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
