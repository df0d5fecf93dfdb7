/*
 * Checks the result-line format, the verdicts, the table layout and the median. Parsing and
 * judging are driven by tables of named cases, so a new case is one more entry and runs as a test
 * of its own. The round trip ties resultLine() and parseResultLine() together, and the table test
 * compares the complete text, so a change in rounding, padding or wording shows up there.
 */
#include "results.h"

#include <gtest/gtest.h>

namespace {

// name becomes part of the test's name, so it must be unique within its list and hold only
// letters, digits and underscores.
struct LineCase {
    const char* name;
    const char* line;
    bool valid;
};

class ResultLineParse : public testing::TestWithParam<LineCase> {};

TEST_P(ResultLineParse, AcceptsOnlyWellFormedLines) {
    // The line is added to the message because a failed true-or-false check would not show which
    // text caused it.
    EXPECT_EQ(parseResultLine(GetParam().line).has_value(), GetParam().valid) << GetParam().line;
}

// Most of the refused lines differ from a good one in a single respect, so each points at one
// check: the tag, the number of fields, an empty figure, a bad number or a bad goal. The accepted
// ones cover both goal forms, an absent floor, an empty unit and a trailing '\r'.
INSTANTIATE_TEST_SUITE_P(
    Lines, ResultLineParse,
    testing::Values(LineCase{"ratio_goal", "result\tstart-up\t61.5\t55\tms\t1.15x", true},
                    LineCase{"additive_goal", "result\tRSS playing\t39.5\t38\tMiB\t+2", true},
                    LineCase{"no_floor", "result\tCPU playing\t0.9\t-\t% core\t-", true},
                    LineCase{"empty_unit", "result\tcount\t3\t3\t\t-", true},
                    LineCase{"windows_line_end", "result\tx\t1\t1\tms\t-\r", true},
                    LineCase{"google_benchmark_row", "BM_List/100000   44.1 ms   44.0 ms   16",
                             false},
                    LineCase{"other_tag", "figure\tx\t1\t1\tms\t-", false},
                    LineCase{"missing_goal", "result\tx\t1\t1\tms", false},
                    LineCase{"extra_field", "result\tx\t1\t1\tms\t-\tmore", false},
                    LineCase{"empty_figure", "result\t\t1\t1\tms\t-", false},
                    LineCase{"ours_not_a_number", "result\tx\tfast\t1\tms\t-", false},
                    LineCase{"number_with_tail", "result\tx\t1.5ms\t1\tms\t-", false},
                    LineCase{"floor_not_a_number", "result\tx\t1\t?\tms\t-", false},
                    LineCase{"goal_without_number", "result\tx\t1\t1\tms\tx", false},
                    LineCase{"goal_in_words", "result\tx\t1\t1\tms\tsmall", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResultLine, RoundTripsThroughItsText) {
    // The figure holds blanks and a comma, which must survive since only tabs separate fields.
    // Both numbers have three decimals, as many as the line keeps, so nothing is lost to rounding.
    const ResultRow row{"idle CPU, title scrolling", 0.412, 0.375, "% core", "1.5x"};
    const auto parsed = parseResultLine(resultLine(row));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->figure, row.figure);
    EXPECT_DOUBLE_EQ(parsed->ours, 0.412);
    // The fallback of -1 makes a lost floor fail the comparison instead of reading an empty
    // optional.
    EXPECT_DOUBLE_EQ(parsed->floor.value_or(-1), 0.375);
    EXPECT_EQ(parsed->unit, row.unit);
    EXPECT_EQ(parsed->goal, row.goal);

    // An absent floor is written as "-" and has to come back as absent, not as 0.
    const auto noFloor = parseResultLine(resultLine({"CPU playing", 1, std::nullopt, "%", "-"}));
    ASSERT_TRUE(noFloor);
    EXPECT_FALSE(noFloor->floor);
}

// text and verdict are expected separately, since a ratio can be shown without being judged.
struct CompareCase {
    const char* name;
    double ours;
    std::optional<double> floor;
    const char* goal;
    const char* text;
    Verdict verdict;
};

class Comparing : public testing::TestWithParam<CompareCase> {};

TEST_P(Comparing, JudgesAgainstTheGoal) {
    const auto& c = GetParam();
    // The figure's name and unit are fillers here; compare() looks only at the numbers and the
    // goal.
    const Comparison result = compare({"figure", c.ours, c.floor, "ms", c.goal});
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.verdict, c.verdict);
}

// The cases around 1.15x pin down the rounding: 63.26 / 55 = 1.1502 is shown as 1.15 and meets the
// goal, while 63.6 / 55 = 1.1564 is shown as 1.16 and misses it. The additive ones cover a
// difference within the goal, above it and below zero. The two with a zero floor keep the division
// from being reached.
INSTANTIATE_TEST_SUITE_P(
    Goals, Comparing,
    testing::Values(CompareCase{"under_ratio", 60, 55, "1.15x", "1.09x", Verdict::Met},
                    CompareCase{"ratio_at_goal_as_shown", 63.26, 55, "1.15x", "1.15x",
                                Verdict::Met},
                    CompareCase{"ratio_just_over", 63.6, 55, "1.15x", "1.16x", Verdict::Missed},
                    CompareCase{"faster_than_floor", 40, 50, "1.15x", "0.80x", Verdict::Met},
                    CompareCase{"ratio_not_judged", 80, 40, "-", "2.00x", Verdict::NotJudged},
                    CompareCase{"additive_under", 39.5, 38, "+2", "+1.50", Verdict::Met},
                    CompareCase{"additive_over", 41, 38, "+2", "+3.00", Verdict::Missed},
                    CompareCase{"additive_below_floor", 37, 38, "+2", "-1.00", Verdict::Met},
                    CompareCase{"no_floor", 1, std::nullopt, "1.5x", "-", Verdict::NotJudged},
                    CompareCase{"zero_floor_zero_ours", 0, 0, "1.5x", "1.00x", Verdict::Met},
                    CompareCase{"zero_floor_some_ours", 0.2, 0, "1.5x", "inf", Verdict::Missed}),
    [](const auto& info) { return std::string(info.param.name); });

// The two rows mix a ratio with a difference in one column, and units of different length, so the
// padding has to follow the widest cell: "70.0 ms" gets one blank more than "39.0 MiB". The
// heading line must end at "goal", because its last cell is empty.
TEST(Table, AlignsColumnsAndFlagsMissedGoals) {
    const std::string table = formatTable({{"start-up", 70, 50, "ms", "1.15x"},
                                           {"RSS playing, over ours idle", 39, 38, "MiB", "+2"}});
    EXPECT_EQ(table, "figure                           ours     floor  ratio  goal\n"
                     "start-up                      70.0 ms   50.0 ms  1.40x  <= 1.15x  MISSED\n"
                     "RSS playing, over ours idle  39.0 MiB  38.0 MiB  +1.00  <= +2     met\n");
}

// The inputs are unsorted and cover no values, one, an odd and an even count. In the last one 2
// appears twice and 1000 is far off, yet the middle of 2, 2, 3, 100, 1000 is still 3.
TEST(Median, TakesTheMiddleOfAnyOrder) {
    EXPECT_DOUBLE_EQ(median({}), 0);
    EXPECT_DOUBLE_EQ(median({7}), 7);
    EXPECT_DOUBLE_EQ(median({9, 1, 5}), 5);
    EXPECT_DOUBLE_EQ(median({9, 1, 5, 3}), 4);
    EXPECT_DOUBLE_EQ(median({2, 100, 2, 3, 1000}), 3);
}

} // namespace
