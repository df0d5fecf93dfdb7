#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct xcb_connection_t;

using Clock = std::chrono::steady_clock;

// When the first top-level window of a new client appeared on screen, and which window it is.
struct FirstPaint {
    std::uint32_t window = 0;
    Clock::time_point mapped;
    Clock::time_point painted;
};

// A connection to the X server that watches top-level windows map and get drawn (through the
// Damage extension) and can click into them (through XTest). One thread only.
class XSession {
public:
    // Connects to $DISPLAY; nullptr with a reason in error when the server or an extension lacks.
    static std::unique_ptr<XSession> open(std::string& error);
    ~XSession();

    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Forgets earlier windows, so the next waitForFirstPaint() sees only a new client's.
    void reset();

    // Waits for a top-level window, created after the last reset(), to be mapped and then
    // drawn into for the first time. nullopt when that has not happened by the deadline.
    std::optional<FirstPaint> waitForFirstPaint(Clock::time_point deadline);

    // A left click at (x, y) in the window's own coordinates, as if from the mouse.
    void click(std::uint32_t window, int x, int y);

private:
    explicit XSession(xcb_connection_t* connection);
    struct State;
    std::unique_ptr<State> state_;
};
