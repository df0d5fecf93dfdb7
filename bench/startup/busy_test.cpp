#include "busy.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// One point a millisecond; awake[i] is how much of millisecond i the thread ran or waited.
std::vector<SchedPoint> timeline(const std::vector<double>& awake) {
    const auto start = std::chrono::steady_clock::time_point{};
    std::vector<SchedPoint> points{{start, 0, 0}};
    for (std::size_t i = 0; i < awake.size(); ++i) {
        const auto ns = static_cast<std::int64_t>(awake[i] * 1e6);
        // Split between running and waiting, which count alike.
        points.push_back({start + milliseconds(i + 1), points.back().runNs + ns / 2,
                          points.back().waitNs + ns - ns / 2});
    }
    return points;
}

struct BusyCase {
    const char* name;
    std::vector<double> awake;
    double longestMs;
};

class Busy : public testing::TestWithParam<BusyCase> {};

TEST_P(Busy, FindsTheLongestAwakeStretch) {
    EXPECT_DOUBLE_EQ(longestBusyMs(timeline(GetParam().awake)), GetParam().longestMs);
}

INSTANTIATE_TEST_SUITE_P(Timelines, Busy,
                         testing::Values(BusyCase{"asleep", {0, 0.1, 0, 0}, 0},
                                         BusyCase{"one_stretch", {0, 1, 1, 1, 0}, 3},
                                         BusyCase{"longest_of_two", {1, 1, 0, 1, 1, 1, 1, 0, 1}, 4},
                                         BusyCase{"nine_tenths_counts", {0.95, 0.9, 1}, 3},
                                         BusyCase{"a_short_sleep_breaks_it", {1, 1, 0.5, 1, 1}, 2},
                                         BusyCase{"busy_to_the_end", {0, 1, 1}, 2},
                                         BusyCase{"no_interval", {}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Schedstat, ReadsRunAndWaitTimes) {
    const auto point = parseSchedstat("48213377 1200331 97\n");
    ASSERT_TRUE(point);
    EXPECT_EQ(point->runNs, 48213377);
    EXPECT_EQ(point->waitNs, 1200331);
    EXPECT_FALSE(parseSchedstat("48213377"));
    EXPECT_FALSE(parseSchedstat(""));
}

TEST(BusySampler, SeesAThreadThatSpins) {
    BusySampler sampler(getpid(), gettid());
    const auto until = std::chrono::steady_clock::now() + milliseconds(60);
    while (std::chrono::steady_clock::now() < until) {
    }
    const auto points = sampler.stop();
    ASSERT_GT(points.size(), 10u);
    // Spinning for 60 ms on a busy machine may be preempted, but not for long.
    EXPECT_GT(longestBusyMs(points), 30);
}

} // namespace
