#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

// How long one thread went without sleeping: the longest stretch in which it was running,
// waiting for a CPU or blocked on the disk, which is how long its event loop could not answer.
// The thread's state is sampled rather than its CPU time, which the kernel brings up to date
// only at scheduler ticks.

struct StatePoint {
    std::chrono::steady_clock::time_point at;
    bool awake = false; // state R (running or runnable) or D (waiting on the disk)
};

// Whether the thread whose /proc/PID/task/TID/stat this is was awake; nullopt if unreadable.
std::optional<bool> awakeFromStat(std::string_view stat);

// The longest time from a sample that found the thread awake to the next that found it asleep
// (or the last sample), in milliseconds; 0 if no sample found it awake.
double longestBusyMs(const std::vector<StatePoint>& points);

// Samples one thread's state about every 200 microseconds on a thread of its own, from
// construction until stop().
class BusySampler {
public:
    BusySampler(pid_t pid, pid_t tid);
    ~BusySampler();

    BusySampler(const BusySampler&) = delete;
    BusySampler& operator=(const BusySampler&) = delete;

    std::vector<StatePoint> stop();

private:
    std::atomic<bool> stopping_{false};
    std::vector<StatePoint> points_;
    std::thread thread_;
};
