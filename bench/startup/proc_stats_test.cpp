/*
 * Checks the /proc parsers on fixed text, the subtraction of samples on hand-made ones, and
 * sampleProcess() on real processes. The first two groups need no running process and have exact
 * expected numbers. The last group reads the test process itself and a child that has already
 * ended, so it can only check bounds and presence, and it needs a system with /proc.
 */
#include "proc_stats.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Cut from a real /proc/PID/smaps_rollup: Pss is followed by fields that start with "Pss_".
constexpr const char* smapsRollup = "55d0c0a00000-7ffd3b7f2000 ---p 00000000 00:00 0  [rollup]\n"
                                    "Rss:               38212 kB\n"
                                    "Pss_Anon:           9132 kB\n"
                                    "Pss:               21044 kB\n"
                                    "Pss_File:          11900 kB\n";

// The tabs and the padding before the numbers are part of what is tested, as is the shorter switch
// key being the tail of the longer one.
constexpr const char* status = "Name:\tvortelan\n"
                               "VmHWM:\t   40100 kB\n"
                               "VmRSS:\t   38212 kB\n"
                               "Threads:\t4\n"
                               "voluntary_ctxt_switches:\t1520\n"
                               "nonvoluntary_ctxt_switches:\t31\n";

// In the rollup text "Pss_Anon" stands before "Pss", so a search by prefix alone would return 9132
// instead of 21044.
TEST(ProcFields, FindsTheExactKeyAmongSimilarOnes) {
    EXPECT_EQ(kibField(smapsRollup, "Pss"), 21044);
    EXPECT_EQ(kibField(smapsRollup, "Pss_File"), 11900);
    EXPECT_EQ(kibField(status, "VmRSS"), 38212);
    EXPECT_EQ(countField(status, "voluntary_ctxt_switches"), 1520);
    EXPECT_EQ(countField(status, "nonvoluntary_ctxt_switches"), 31);
}

TEST(ProcFields, MissingOrMalformedFieldsGiveNothing) {
    EXPECT_FALSE(kibField(status, "VmSwap"));
    EXPECT_FALSE(kibField(status, "Threads")); // a count, not a size
    // The unit is there but no digits are, so the line is found and the number is still missing.
    EXPECT_FALSE(kibField("VmRSS:\t  kB\n", "VmRSS"));
    EXPECT_FALSE(kibField("", "VmRSS"));
    EXPECT_FALSE(countField("Threads:\n", "Threads"));
    EXPECT_FALSE(schedRuntimeNs(""));
}

TEST(ProcFields, ReadsCpuTimeFromStatWhateverTheName) {
    // utime 250 and stime 40 are fields 14 and 15; the name holds a space and a parenthesis.
    constexpr const char* stat =
        "4242 (Qt bar) (thread) S 1 4242 4242 0 -1 4194560 2300 0 12 0 250 40 0 0 20 0 4 0";
    EXPECT_EQ(statCpuTicks(stat), 290);
    // Cut off after field 5, so the walk to field 15 runs out of text. The next case has no ')' to
    // start from.
    EXPECT_FALSE(statCpuTicks("4242 (cut) S 1 4242"));
    EXPECT_FALSE(statCpuTicks("no name at all"));
    EXPECT_EQ(schedRuntimeNs("48213377 1200331 97\n"), 48213377);
}

// "main" adds 600 ns and 3 switches, and the new "worker" its full 200 ns and 2. Matching the
// workers by name instead of by id would give 200 - 5,000 and make the total negative.
TEST(Activity, CountsNewThreadsFromZeroAndDropsEndedOnes) {
    ProcessSample before;
    before.threads = {{100, {"main", 1'000, 10}}, {101, {"worker", 5'000, 50}}};
    ProcessSample after;
    // 101 ended, 102 was born
    after.threads = {{100, {"main", 1'600, 13}}, {102, {"worker", 200, 2}}};
    const Activity activity = activityBetween(before, after);
    EXPECT_DOUBLE_EQ(activity.cpuNs, 600 + 200);
    EXPECT_DOUBLE_EQ(activity.switches, 3 + 2);
}

// The two "pool" threads have different starting points, so each must be subtracted from its own:
// 30 - 0 and 80 - 50 ns, 2 - 0 and 4 - 1 switches.
TEST(Activity, SumsThreadsOfOneName) {
    ProcessSample before;
    before.threads = {{100, {"main", 1'000, 10}}, {101, {"pool", 0, 0}}, {102, {"pool", 50, 1}}};
    ProcessSample after;
    after.threads = {{100, {"main", 1'500, 20}}, {101, {"pool", 30, 2}}, {102, {"pool", 80, 4}}};
    const auto byName = activityByName(before, after);
    ASSERT_EQ(byName.size(), 2u);
    EXPECT_DOUBLE_EQ(byName.at("main").switches, 10);
    EXPECT_DOUBLE_EQ(byName.at("pool").cpuNs, 30 + 30);
    EXPECT_DOUBLE_EQ(byName.at("pool").switches, 2 + 3);
}

TEST(Sample, ReadsALiveProcessAndEveryThread) {
    std::atomic<bool> stopping{false};
    // Spins until told to stop, so a second thread is sure to exist while the sample is taken.
    std::thread second([&stopping] {
        while (!stopping.load())
            std::this_thread::yield();
    });
    const auto sample = sampleProcess(getpid());
    // The thread is stopped and joined before the first ASSERT, which returns from the test on
    // failure; destroying a thread that is still joinable would end the whole program.
    stopping = true;
    second.join();
    ASSERT_TRUE(sample);
    EXPECT_GT(sample->rssKib, 0);
    EXPECT_GT(sample->pssKib, 0);
    EXPECT_GE(sample->threads.size(), 2u);
    // The main thread has the process id as its thread id.
    ASSERT_TRUE(sample->threads.count(getpid()));
    EXPECT_FALSE(sample->threads.at(getpid()).name.empty());
}

TEST(Sample, GoneProcessGivesNothing) {
    const pid_t child = fork();
    // The child leaves through _exit() so that it neither runs the remaining tests nor the exit
    // handlers it inherited.
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    // Waits for the child to end and reaps it, which removes its entry from /proc before the
    // sample is tried.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(sampleProcess(child));
}

} // namespace
