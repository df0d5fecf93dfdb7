/*
 * Runs a command once and turns what it did into figures: times to the first mapped and painted
 * window, then memory, CPU share and wake-ups. measureOnce() drives the phases in a fixed order:
 * launch, first paint, settle, idle window, then playing and pausing when there are clicks for
 * them. CPU and wake-up figures come from a pair of process samples taken around a sleep, whose
 * difference is divided by the length of that sleep. The phases fill one shared RunFigures, and
 * the first one that fails ends the run with a reason in error.
 */
#include "measure.h"

#include "busy.h"
#include "launch.h"
#include "proc_stats.h"
#include "x_session.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

constexpr double kibPerMib = 1024.0;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A window of 1 ms holds 1e6 ns of one core, so 50,000,000 ns of CPU time in 5,000 ms gives 1.0.
// The CPU time is summed over threads, so the result can pass 100 when several run at once. The
// window must not be zero.
double percentOfCore(double cpuNs, std::chrono::milliseconds window) {
    return 100.0 * cpuNs / (static_cast<double>(window.count()) * 1e6);
}

std::string wakeupsByThread(const ProcessSample& before, const ProcessSample& after,
                            std::chrono::milliseconds window) {
    std::vector<std::pair<double, std::string>> busiest;
    for (const auto& [name, activity] : activityByName(before, after)) {
        if (activity.switches > 0)
            busiest.emplace_back(activity.switches, name);
    }
    // Sorting through reverse iterators puts the largest count first; equal counts fall in
    // descending order of name.
    std::sort(busiest.rbegin(), busiest.rend());
    std::string text;
    for (const auto& [switches, name] : busiest) {
        char figure[32];
        // The count is scaled to a second: 60 switches in a window of 5,000 ms print as " 12.0/s".
        std::snprintf(figure, sizeof figure, " %.1f/s",
                      switches / (static_cast<double>(window.count()) / 1000.0));
        text += (text.empty() ? "" : ", ") + name + figure;
    }
    return text;
}

// Ends the child on every way out of measureOnce().
struct Child {
    pid_t pid;
    ~Child() { stop(pid); }
};

// The pause follows the last click too, so a caller's own wait starts 200 ms after that click.
void clickAll(XSession& x, std::uint32_t window, const std::vector<Point>& points) {
    for (const Point& point : points) {
        x.click(window, point.x, point.y);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

bool play(XSession& x, std::uint32_t window, const RunOptions& options, pid_t pid,
          RunFigures& figures, std::string& error) {
    // The sampler starts before the first click, so the work that the clicks cause falls inside
    // its span. On Linux the main thread's id equals the process id, hence pid twice.
    BusySampler gui(pid, pid);
    clickAll(x, window, options.playClicks);
    std::this_thread::sleep_for(options.playSettle / 2);
    figures.clickBusyMs = longestBusyMs(gui.stop());
    // The settling time is split: the first half still counts towards clickBusyMs, the second
    // passes before the playing window opens. With the default of 2,000 ms each half is 1,000 ms.
    std::this_thread::sleep_for(options.playSettle / 2);
    const auto before = sampleProcess(pid);
    std::this_thread::sleep_for(options.playWindow);
    const auto after = sampleProcess(pid);
    if (!before || !after) {
        error = "the program ended while playing";
        return false;
    }
    figures.playRssMib = static_cast<double>(after->rssKib) / kibPerMib;
    figures.playCpuPercent =
        percentOfCore(activityBetween(*before, *after).cpuNs, options.playWindow);
    figures.playThreads = static_cast<int>(after->threads.size());
    return true;
}

// Must run after a successful play(), which sets clickBusyMs; this reads it without a check and
// keeps the larger of the two stretches.
bool pause(XSession& x, std::uint32_t window, const RunOptions& options, pid_t pid,
           RunFigures& figures, std::string& error) {
    BusySampler gui(pid, pid);
    clickAll(x, window, options.pauseClicks);
    std::this_thread::sleep_for(options.settle);
    figures.clickBusyMs = std::max(*figures.clickBusyMs, longestBusyMs(gui.stop()));
    // The settle time has already passed under the sampler, so only the remainder is slept: 4,500
    // - 1,000 = 3,500 ms by default. pauseSettle therefore has to be at least as long as settle.
    std::this_thread::sleep_for(options.pauseSettle - options.settle);
    const auto before = sampleProcess(pid);
    std::this_thread::sleep_for(options.idle);
    const auto after = sampleProcess(pid);
    if (!before || !after) {
        error = "the program ended while paused";
        return false;
    }
    const Activity activity = activityBetween(*before, *after);
    figures.pausedCpuPercent = percentOfCore(activity.cpuNs, options.idle);
    figures.pausedWakeupsPerSecond =
        activity.switches / (static_cast<double>(options.idle.count()) / 1000.0);
    figures.pausedWakeupsByThread = wakeupsByThread(*before, *after, options.idle);
    return true;
}

} // namespace

std::optional<RunFigures> measureOnce(XSession& x, const RunOptions& options, std::string& error) {
    x.reset();
    // Taken before launch(), so both start-up times and the time-out include the cost of starting
    // the process.
    const Clock::time_point start = Clock::now();
    const Child child{launch(options.command, options.logPath, error)};
    if (child.pid < 0)
        return std::nullopt;
    const auto painted = x.waitForFirstPaint(start + options.timeout);
    if (!painted) {
        error = "no window was mapped and painted within the time-out";
        return std::nullopt;
    }
    RunFigures figures;
    figures.mapMs = millisecondsBetween(start, painted->mapped);
    figures.paintMs = millisecondsBetween(start, painted->painted);
    // An empty earlier sample makes the threads count from zero, which gives their whole CPU time
    // so far. If this sample fails, startCpuMs stays 0 and the run goes on.
    if (const auto atPaint = sampleProcess(child.pid))
        figures.startCpuMs = activityBetween({}, *atPaint).cpuNs / 1e6;

    std::this_thread::sleep_for(options.settle);
    // Serves twice: as the memory reading and as the starting point of the idle counters.
    const auto settled = sampleProcess(child.pid);
    BusySampler gui(child.pid, child.pid);
    std::this_thread::sleep_for(options.idle);
    figures.idleBusyMs = longestBusyMs(gui.stop());
    const auto idle = sampleProcess(child.pid);
    if (!settled || !idle) {
        error = "the program ended before its idle window was over";
        return std::nullopt;
    }
    figures.rssMib = static_cast<double>(settled->rssKib) / kibPerMib;
    figures.pssMib = static_cast<double>(settled->pssKib) / kibPerMib;
    const Activity activity = activityBetween(*settled, *idle);
    figures.idleCpuPercent = percentOfCore(activity.cpuNs, options.idle);
    figures.idleWakeupsPerSecond =
        activity.switches / (static_cast<double>(options.idle.count()) / 1000.0);
    figures.idleThreads = static_cast<int>(idle->threads.size());
    figures.idleWakeupsByThread = wakeupsByThread(*settled, *idle, options.idle);

    // Without play clicks the pause clicks are not looked at either.
    if (options.playClicks.empty())
        return figures;
    if (!play(x, painted->window, options, child.pid, figures, error))
        return std::nullopt;
    if (!options.pauseClicks.empty() &&
        !pause(x, painted->window, options, child.pid, figures, error))
        return std::nullopt;
    return figures;
}
