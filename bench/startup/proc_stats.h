#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// What /proc tells about a running process. Readers return nullopt when the process or the
// field is gone (the process may exit between two reads); nothing here throws.

// The value of a "Key:   1234 kB" line, as in /proc/PID/status and /proc/PID/smaps_rollup.
std::optional<std::int64_t> kibField(std::string_view text, std::string_view key);

// The number on a "key: N" line, as voluntary_ctxt_switches in /proc/PID/task/TID/status.
std::optional<std::int64_t> countField(std::string_view text, std::string_view key);

// Nanoseconds on a CPU from the first field of /proc/PID/task/TID/schedstat.
std::optional<std::int64_t> schedRuntimeNs(std::string_view schedstat);

// utime + stime, in clock ticks, from /proc/PID/stat; the command name may hold spaces and ')'.
std::optional<std::int64_t> statCpuTicks(std::string_view stat);

struct ThreadSample {
    std::string name; // from comm, as the thread named itself
    std::int64_t cpuNs = 0;
    std::int64_t switches = 0; // voluntary and involuntary: each one is a wake-up or a preemption
};

struct ProcessSample {
    std::int64_t rssKib = 0;
    std::int64_t pssKib = 0;
    std::map<pid_t, ThreadSample> threads;
};

// Reads memory and every thread's counters of pid at one moment.
std::optional<ProcessSample> sampleProcess(pid_t pid);

struct Activity {
    double cpuNs = 0;
    double switches = 0;
};

// What the threads did between two samples. A thread that was born in between counts from
// zero; one that ended in between is lost with its counters, as /proc keeps nothing of it.
Activity activityBetween(const ProcessSample& before, const ProcessSample& after);

// The same, summed by thread name, so a pool of threads shows as one entry.
std::map<std::string, Activity> activityByName(const ProcessSample& before,
                                               const ProcessSample& after);

std::string readWholeFile(const std::string& path);
