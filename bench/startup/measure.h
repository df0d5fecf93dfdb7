#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class XSession;

struct Point {
    int x = 0;
    int y = 0;
};

struct RunOptions {
    std::vector<std::string> command;
    std::string logPath;
    std::chrono::milliseconds timeout{20'000}; // for the window to appear
    std::chrono::milliseconds settle{1'000};   // from first paint to the memory reading
    std::chrono::milliseconds idle{5'000};     // the idle window
    std::vector<Point> playClicks;             // none: the run ends after the idle window
    std::chrono::milliseconds playSettle{2'000};
    std::chrono::milliseconds playWindow{4'000};
    std::vector<Point> pauseClicks; // after playing; none: no paused window
    // A paused player keeps its sound stream for a few seconds, so that a
    // quick resume loses nothing, then lets it go: the paused window begins
    // after that.
    std::chrono::milliseconds pauseSettle{4'500};
};

struct RunFigures {
    double mapMs = 0;
    double paintMs = 0;
    double startCpuMs = 0; // all threads' CPU time up to the first paint
    double rssMib = 0;
    double pssMib = 0;
    double idleCpuPercent = 0; // of one core
    double idleWakeupsPerSecond = 0;
    int idleThreads = 0;
    double idleBusyMs = 0;           // the GUI thread's longest stretch awake while idle
    std::string idleWakeupsByThread; // "name 12.0/s, ..." busiest first
    std::optional<double> playRssMib;
    std::optional<double> playCpuPercent;
    int playThreads = 0;
    std::optional<double> clickBusyMs; // the same from each click to a second after it
    std::optional<double> pausedCpuPercent;
    std::optional<double> pausedWakeupsPerSecond;
    std::string pausedWakeupsByThread;
};

// Starts the command, times it to its first paint, reads its memory after it settles, its idle
// activity, and, when there are clicks, its memory and CPU after they started playback and
// its activity once paused.
// The process is always ended before returning. nullopt with a reason in error on failure.
std::optional<RunFigures> measureOnce(XSession& x, const RunOptions& options, std::string& error);
