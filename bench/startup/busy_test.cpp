#include "busy.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// One sample a millisecond; awake[i] is what sample i found.
std::vector<StatePoint> timeline(const std::vector<bool>& awake) {
    std::vector<StatePoint> points;
    for (std::size_t i = 0; i < awake.size(); ++i)
        points.push_back({std::chrono::steady_clock::time_point{} + milliseconds(i), awake[i]});
    return points;
}

struct BusyCase {
    const char* name;
    std::vector<bool> awake;
    double longestMs;
};

class Busy : public testing::TestWithParam<BusyCase> {};

TEST_P(Busy, FindsTheLongestAwakeStretch) {
    EXPECT_DOUBLE_EQ(longestBusyMs(timeline(GetParam().awake)), GetParam().longestMs);
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, Busy,
    testing::Values(
        BusyCase{"asleep", {false, false, false}, 0},
        // Awake at 1, 2 and 3 ms, asleep again by 4 ms.
        BusyCase{"one_stretch", {false, true, true, true, false}, 3},
        BusyCase{"longest_of_two", {true, true, false, true, true, true, true, false, true}, 4},
        BusyCase{"awake_at_one_sample", {false, true, false}, 1},
        BusyCase{"busy_to_the_end", {false, true, true}, 1}, BusyCase{"no_samples", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatCase {
    const char* name;
    const char* stat;
    std::optional<bool> awake;
};

class StatState : public testing::TestWithParam<StatCase> {};

TEST_P(StatState, ReadsTheStateAfterTheName) {
    EXPECT_EQ(awakeFromStat(GetParam().stat), GetParam().awake);
}

INSTANTIATE_TEST_SUITE_P(States, StatState,
                         testing::Values(StatCase{"running", "4242 (vortelan) R 1 4242", true},
                                         StatCase{"on_the_disk", "4242 (vortelan) D 1 4242", true},
                                         StatCase{"sleeping", "4242 (vortelan) S 1 4242", false},
                                         StatCase{"name_with_parenthesis",
                                                  "4242 (a) R (b) S 1 4242", false},
                                         StatCase{"cut_short", "4242 (vortelan)", std::nullopt},
                                         StatCase{"no_name", "garbage", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BusySampler, SeesAThreadThatSpinsAndOneThatSleeps) {
    BusySampler spinning(getpid(), gettid());
    const auto until = std::chrono::steady_clock::now() + milliseconds(60);
    while (std::chrono::steady_clock::now() < until) {
    }
    const auto spun = spinning.stop();
    ASSERT_GT(spun.size(), 2u);
    // A preempted thread is still runnable, so every sample finds it awake, however late the
    // sampler itself got a CPU on a busy machine; all but the last, which may see it waiting
    // in stop() for the sampler to end.
    for (std::size_t i = 0; i + 1 < spun.size(); ++i)
        EXPECT_TRUE(spun[i].awake) << "sample " << i;
    const double span =
        std::chrono::duration<double, std::milli>(spun.back().at - spun.front().at).count();
    EXPECT_DOUBLE_EQ(longestBusyMs(spun), span);

    BusySampler sleeping(getpid(), gettid());
    std::this_thread::sleep_for(milliseconds(60));
    EXPECT_LT(longestBusyMs(sleeping.stop()), 20);
}

} // namespace
