#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

// How long one thread went without sleeping: the longest stretch in which it was running or
// waiting for a CPU, which is how long its event loop could not answer.

struct SchedPoint {
    std::chrono::steady_clock::time_point at;
    std::int64_t runNs = 0;  // on a CPU, in total
    std::int64_t waitNs = 0; // runnable but waiting for a CPU, in total
};

// Run and wait times from the first two fields of /proc/PID/task/TID/schedstat.
std::optional<SchedPoint> parseSchedstat(std::string_view text);

// The longest run of consecutive intervals in which the thread was awake (running or runnable)
// for at least nine tenths of the interval, in milliseconds; 0 if it slept in every one.
double longestBusyMs(const std::vector<SchedPoint>& points);

// Reads one thread's schedstat every millisecond on a thread of its own, from construction
// until stop().
class BusySampler {
public:
    BusySampler(pid_t pid, pid_t tid);
    ~BusySampler();

    BusySampler(const BusySampler&) = delete;
    BusySampler& operator=(const BusySampler&) = delete;

    std::vector<SchedPoint> stop();

private:
    std::atomic<bool> stopping_{false};
    std::vector<SchedPoint> points_;
    std::thread thread_;
};
