#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

// A PipeWire sink's monitor recorded by a native capture stream, which reads the graph's clock
// at each cycle: a frame's time is the time of the sink's cycle that took it, and its place in
// that cycle. parec, through pipewire-pulse, says only when its data arrived, which runs ahead
// of the sink's clock by an amount that changes with the quantum. Same interface as
// fixtures::MonitorRecorder.
class PipeWireMonitor {
public:
    PipeWireMonitor(QString sink, int rate, int channels);
    ~PipeWireMonitor();
    PipeWireMonitor(const PipeWireMonitor&) = delete;
    PipeWireMonitor& operator=(const PipeWireMonitor&) = delete;

    bool start(QString& why);
    std::size_t frames() const;
    // When the sink played `frame` of the recording, on the steady clock.
    std::optional<std::chrono::steady_clock::time_point> playedAt(std::size_t frame) const;
    std::vector<float> stop();

    struct State;

private:
    std::unique_ptr<State> m_state;
};
