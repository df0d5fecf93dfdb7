/*
 * Runs launch and stop on real processes and judges them by the child's log and by whether its pid
 * still exists. The fixture gives each test an empty log file of its own, and logShows polls it
 * because the child writes at its own pace.
 */
#include "launch.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

bool alive(pid_t pid) {
    // Signal 0 is not delivered and only checks the pid. A zombie still counts as alive, so false
    // means the child was reaped as well as ended.
    return kill(pid, 0) == 0;
}

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls until every text is in the file, or five seconds have passed.
bool logShows(const std::string& path, std::initializer_list<const char*> texts) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string now = contents(path);
        bool all = true;
        for (const char* text : texts)
            all = all && now.find(text) != std::string::npos;
        if (all)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Launch : public testing::Test {
protected:
    void SetUp() override {
        // mkstemp overwrites the X's in place, so this has to be a writable array.
        char name[] = "launch_test_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        log = name;
    }
    void TearDown() override { std::remove(log.c_str()); }

    std::string log;
};

TEST_F(Launch, ReportsAProgramThatCannotBeExecuted) {
    std::string error;
    EXPECT_EQ(launch({"vortelan-no-such-program"}, log, error), -1);
    EXPECT_NE(error.find("cannot execute vortelan-no-such-program"), std::string::npos) << error;

    // Cleared so that the message from the first launch cannot satisfy the last check.
    error.clear();
    EXPECT_EQ(launch({}, log, error), -1);
    EXPECT_FALSE(error.empty());
}

TEST_F(Launch, SendsBothOutputsToTheLogAndStopReapsTheChild) {
    std::string error;
    // exec puts sleep in the shell's place, so the pid that stop signals is the sleep itself.
    const pid_t pid = launch({"sh", "-c", "echo out; echo err >&2; exec sleep 30"}, log, error);
    ASSERT_GT(pid, 0) << error;
    EXPECT_TRUE(logShows(log, {"out", "err"})) << contents(log);
    stop(pid);
    // Reaped: the pid names no process, not even a zombie.
    EXPECT_FALSE(alive(pid));
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(Launch, StopKillsAChildThatIgnoresTheRequest) {
    std::string error;
    const pid_t pid =
        launch({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.1; done"}, log, error);
    ASSERT_GT(pid, 0) << error;
    // The shell prints ready only after setting the trap, so from here on SIGTERM is ignored and
    // stop has to fall back on SIGKILL.
    ASSERT_TRUE(logShows(log, {"ready"}));
    stop(pid);
    EXPECT_FALSE(alive(pid));
}

} // namespace
