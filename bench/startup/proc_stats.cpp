/*
 * Reads the text files under /proc for a process and turns them into memory sizes and per-thread
 * counters, then subtracts two such samples to get activity. sampleProcess() reads the process's
 * memory first, then lists its threads and has sampleThread() read them one by one. The parsers
 * take plain text and touch no files, so they can be tried on fixed strings. A file that can't be
 * opened reads as empty text, the parsers find nothing in that, and so a vanished process or
 * thread ends up as nullopt without a separate error path.
 */
#include "proc_stats.h"

#include <charconv>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

// Skips blanks itself because std::from_chars does not, and ignores whatever follows the digits: "
// 1234 kB" gives 1234, " kB" gives nullopt.
std::optional<std::int64_t> leadingNumber(std::string_view text) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(start);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    return value;
}

// The rest of the line that starts with key followed by ':', or nullopt.
std::optional<std::string_view> lineValue(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const auto line = text.substr(pos, end - pos);
        // The key has to start the line and be followed at once by the colon, so "Pss" passes over
        // "Pss_Anon:". The size test comes first because it keeps line[key.size()] in range.
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == ':')
            return line.substr(key.size() + 1);
        pos = end + 1;
    }
    return std::nullopt;
}

std::vector<pid_t> threadIds(pid_t pid) {
    std::vector<pid_t> ids;
    const std::string path = "/proc/" + std::to_string(pid) + "/task";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), &closedir);
    if (!dir)
        return ids;
    while (const dirent* entry = readdir(dir.get())) {
        // The entries "." and ".." hold no leading number and drop out here.
        if (const auto id = leadingNumber(entry->d_name))
            ids.push_back(static_cast<pid_t>(*id));
    }
    return ids;
}

std::optional<ThreadSample> sampleThread(const std::string& taskDir) {
    const auto status = readWholeFile(taskDir + "/status");
    const auto voluntary = countField(status, "voluntary_ctxt_switches");
    const auto involuntary = countField(status, "nonvoluntary_ctxt_switches");
    // The thread may have ended since its id was listed; its files then read as empty and the
    // caller leaves it out.
    if (!voluntary || !involuntary)
        return std::nullopt;
    ThreadSample sample;
    sample.name = readWholeFile(taskDir + "/comm");
    if (!sample.name.empty() && sample.name.back() == '\n')
        sample.name.pop_back();
    sample.switches = *voluntary + *involuntary;
    // schedstat counts in nanoseconds and is preferred. Where it gives no number, the clock ticks
    // of stat are scaled instead: at 100 ticks a second one tick is 10,000,000 ns, so 290 ticks
    // become 2,900,000,000 ns.
    if (const auto ns = schedRuntimeNs(readWholeFile(taskDir + "/schedstat"))) {
        sample.cpuNs = *ns;
    } else if (const auto ticks = statCpuTicks(readWholeFile(taskDir + "/stat"))) {
        sample.cpuNs = *ticks * (1'000'000'000 / sysconf(_SC_CLK_TCK));
    } else {
        return std::nullopt;
    }
    return sample;
}

} // namespace

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path);
    // The file is streamed to its end without asking for its size, since files in /proc commonly
    // report a size of 0.
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::int64_t> kibField(std::string_view text, std::string_view key) {
    const auto value = lineValue(text, key);
    // The unit is required, so a plain count such as "Threads: 4" is not taken for a size.
    if (!value || value->find("kB") == std::string_view::npos)
        return std::nullopt;
    return leadingNumber(*value);
}

std::optional<std::int64_t> countField(std::string_view text, std::string_view key) {
    const auto value = lineValue(text, key);
    return value ? leadingNumber(*value) : std::nullopt;
}

std::optional<std::int64_t> schedRuntimeNs(std::string_view schedstat) {
    return leadingNumber(schedstat);
}

std::optional<std::int64_t> statCpuTicks(std::string_view stat) {
    // The last ')' closes the name even if the name holds others, so the fields after it can be
    // counted by blanks.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    // After the name come state (field 3) ... utime (14) and stime (15).
    std::istringstream fields{std::string(stat.substr(close + 1))};
    std::string field;
    std::int64_t utime = 0;
    std::int64_t stime = 0;
    for (int number = 3; number <= 15; ++number) {
        if (!(fields >> field))
            return std::nullopt;
        if (number == 14 || number == 15) {
            const auto value = leadingNumber(field);
            if (!value)
                return std::nullopt;
            (number == 14 ? utime : stime) = *value;
        }
    }
    return utime + stime;
}

std::optional<ProcessSample> sampleProcess(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const auto rss = kibField(readWholeFile(dir + "/status"), "VmRSS");
    // An ended process that has not been reaped still has a status file but no VmRSS line, so it
    // too counts as gone.
    if (!rss)
        return std::nullopt;
    ProcessSample sample;
    sample.rssKib = *rss;
    // Pss is optional: when it can't be read it becomes 0 and the sample still stands.
    sample.pssKib = kibField(readWholeFile(dir + "/smaps_rollup"), "Pss").value_or(0);
    for (const pid_t tid : threadIds(pid)) {
        if (const auto thread = sampleThread(dir + "/task/" + std::to_string(tid)))
            sample.threads[tid] = *thread;
    }
    return sample;
}

std::map<std::string, Activity> activityByName(const ProcessSample& before,
                                               const ProcessSample& after) {
    std::map<std::string, Activity> byName;
    for (const auto& [tid, now] : after.threads) {
        const auto then = before.threads.find(tid);
        // Threads are matched by id, not by name, since several may share one name. An id absent
        // from the earlier sample starts from a zeroed ThreadSample.
        const ThreadSample start = then == before.threads.end() ? ThreadSample{} : then->second;
        // Grouped under the name in the later sample, so a thread renamed between the two counts
        // wholly under its new name.
        Activity& activity = byName[now.name];
        activity.cpuNs += static_cast<double>(now.cpuNs - start.cpuNs);
        activity.switches += static_cast<double>(now.switches - start.switches);
    }
    return byName;
}

Activity activityBetween(const ProcessSample& before, const ProcessSample& after) {
    Activity total;
    for (const auto& [name, activity] : activityByName(before, after)) {
        total.cpuNs += activity.cpuNs;
        total.switches += activity.switches;
    }
    return total;
}
