// Times the player and the bare floor window from exec to first paint, and reads their memory
// and idle cost, in alternation, and prints the medians as result lines.
//
//   vortelan_startup_bench --ours PROGRAM --floor PROGRAM [--rounds N] [--idle SECONDS]
//                          [--click X,Y]... [--play SECONDS] [--pause-click X,Y]... [--log FILE]
//
// Runs under the X server named by DISPLAY. Clicks (window coordinates) are sent to ours only,
// after its idle window, and should start playback; its memory and CPU are then read again.
// Pause clicks follow, and its activity is read once more while paused.

#include "measure.h"
#include "results.h"
#include "x_session.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string_view>

namespace {

struct Options {
    RunOptions ours;
    RunOptions floor;
    int rounds = 5;
};

std::optional<Point> parsePoint(std::string_view text) {
    Point point;
    char tail = 0;
    if (std::sscanf(std::string(text).c_str(), "%d,%d%c", &point.x, &point.y, &tail) != 2)
        return std::nullopt;
    return point;
}

std::chrono::milliseconds seconds(const char* text) {
    return std::chrono::milliseconds(static_cast<long>(std::atof(text) * 1000));
}

bool parseOptions(int argc, char* argv[], Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--ours") {
            options.ours.command = {value};
        } else if (flag == "--floor") {
            options.floor.command = {value};
        } else if (flag == "--rounds") {
            options.rounds = std::max(1, std::atoi(value));
        } else if (flag == "--idle") {
            options.ours.idle = options.floor.idle = seconds(value);
        } else if (flag == "--play") {
            options.ours.playWindow = seconds(value);
        } else if (flag == "--log") {
            options.ours.logPath = options.floor.logPath = value;
        } else if (flag == "--click" || flag == "--pause-click") {
            const auto point = parsePoint(value);
            if (!point)
                return false;
            (flag == "--click" ? options.ours.playClicks : options.ours.pauseClicks)
                .push_back(*point);
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !options.ours.command.empty() && !options.floor.command.empty();
}

void logRun(const char* who, int round, const RunFigures& f) {
    std::fprintf(
        stderr,
        "round %d %-5s map %6.1f ms  paint %6.1f ms  cpu %6.1f ms  rss %5.1f MiB  pss %5.1f MiB  "
        "idle cpu %5.2f%%  wake-ups %5.1f/s  busy %4.1f ms  threads %d",
        round, who, f.mapMs, f.paintMs, f.startCpuMs, f.rssMib, f.pssMib, f.idleCpuPercent,
        f.idleWakeupsPerSecond, f.idleBusyMs, f.idleThreads);
    if (f.playRssMib)
        std::fprintf(stderr, "  playing: rss %5.1f MiB cpu %5.2f%% threads %d, click busy %4.1f ms",
                     *f.playRssMib, *f.playCpuPercent, f.playThreads, f.clickBusyMs.value_or(0));
    std::fprintf(stderr, "\n    idle wake-ups by thread: %s\n", f.idleWakeupsByThread.c_str());
    // Decoding costs a few tenths of a per cent of a core at the least; no more CPU than idle
    // means the clicks missed and the playing figures measure nothing.
    if (f.playCpuPercent && *f.playCpuPercent < f.idleCpuPercent + 0.1)
        std::fprintf(stderr,
                     "    warning: no more CPU after the play click than idle: did it play?\n");
    if (f.pausedCpuPercent)
        std::fprintf(stderr, "    paused: cpu %5.2f%%  wake-ups by thread: %s\n",
                     *f.pausedCpuPercent, f.pausedWakeupsByThread.c_str());
}

double medianOf(const std::vector<RunFigures>& runs,
                const std::function<double(const RunFigures&)>& field) {
    std::vector<double> values;
    for (const auto& run : runs)
        values.push_back(field(run));
    return median(values);
}

void printResults(const std::vector<RunFigures>& ours, const std::vector<RunFigures>& floor) {
    const auto row = [&](const char* figure, const char* unit, const char* goal, auto field) {
        std::cout << resultLine({figure, medianOf(ours, field), medianOf(floor, field), unit, goal})
                  << "\n";
    };
    row("start-up, exec to first paint", "ms", "1.15x", [](const auto& f) { return f.paintMs; });
    row("start-up, exec to window mapped", "ms", "-", [](const auto& f) { return f.mapMs; });
    // Less disturbed than the wall clock by other work on the machine.
    row("start-up CPU, to first paint", "ms", "-", [](const auto& f) { return f.startCpuMs; });
    row("RSS after start", "MiB", "1.15x", [](const auto& f) { return f.rssMib; });
    row("PSS after start", "MiB", "-", [](const auto& f) { return f.pssMib; });
    row("idle CPU, title scrolling", "% core", "1.5x",
        [](const auto& f) { return f.idleCpuPercent; });
    // Each wake-up costs power beyond its CPU time: held to the same bound as the CPU.
    row("idle wake-ups", "/s", "1.5x", [](const auto& f) { return f.idleWakeupsPerSecond; });
    // One frame is the most any event may keep the GUI thread from answering.
    row("GUI thread longest busy, idle", "ms", "+16", [](const auto& f) { return f.idleBusyMs; });
    if (ours.empty() || !ours.front().playRssMib)
        return;
    // Playing is judged against the same program idle: what playback adds.
    const double playing = medianOf(ours, [](const auto& f) { return *f.playRssMib; });
    const double idle = medianOf(ours, [](const auto& f) { return f.rssMib; });
    std::cout << resultLine({"RSS playing, over ours idle", playing, idle, "MiB", "+3"}) << "\n";
    const auto floorBusy = medianOf(floor, [](const auto& f) { return f.idleBusyMs; });
    std::cout << resultLine({"GUI thread longest busy, play/pause click",
                             medianOf(ours, [](const auto& f) { return *f.clickBusyMs; }),
                             floorBusy, "ms", "+16"})
              << "\n";
    std::cout << resultLine({"CPU playing",
                             medianOf(ours, [](const auto& f) { return *f.playCpuPercent; }),
                             std::nullopt, "% core", "-"})
              << "\n";
    if (!ours.front().pausedCpuPercent)
        return;
    // Paused, the player should cost what the bare window costs idle.
    const auto floorIdle = medianOf(floor, [](const auto& f) { return f.idleCpuPercent; });
    const auto floorWakeups = medianOf(floor, [](const auto& f) { return f.idleWakeupsPerSecond; });
    std::cout << resultLine({"paused CPU, title scrolling",
                             medianOf(ours, [](const auto& f) { return *f.pausedCpuPercent; }),
                             floorIdle, "% core", "1.5x"})
              << "\n";
    std::cout << resultLine(
                     {"paused wake-ups",
                      medianOf(ours, [](const auto& f) { return *f.pausedWakeupsPerSecond; }),
                      floorWakeups, "/s", "1.5x"})
              << "\n";
}

bool runOne(XSession& x, const char* who, int round, const RunOptions& options,
            std::vector<RunFigures>& into) {
    std::string error;
    const auto figures = measureOnce(x, options, error);
    if (!figures) {
        std::fprintf(stderr, "%s: %s\n", options.command.front().c_str(), error.c_str());
        return false;
    }
    logRun(who, round, *figures);
    into.push_back(*figures);
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --ours PROGRAM --floor PROGRAM [--rounds N] "
                     "[--idle SECONDS] [--click X,Y]... [--play SECONDS] [--pause-click X,Y]... "
                     "[--log FILE]\n",
                     argv[0]);
        return 2;
    }
    std::string error;
    const auto x = XSession::open(error);
    if (!x) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<RunFigures> ours;
    std::vector<RunFigures> floor;
    // Round 0 warms the page cache and is not counted; the order swaps every round so that
    // neither program always runs first after the other.
    for (int round = 0; round <= options.rounds; ++round) {
        std::vector<RunFigures> warm;
        const bool oursFirst = round % 2 == 0;
        auto& oursInto = round == 0 ? warm : ours;
        auto& floorInto = round == 0 ? warm : floor;
        const bool ok = oursFirst ? runOne(*x, "ours", round, options.ours, oursInto) &&
                                        runOne(*x, "floor", round, options.floor, floorInto)
                                  : runOne(*x, "floor", round, options.floor, floorInto) &&
                                        runOne(*x, "ours", round, options.ours, oursInto);
        if (!ok)
            return 1;
    }
    printResults(ours, floor);
    return 0;
}
