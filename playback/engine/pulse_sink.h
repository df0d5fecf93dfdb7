#pragma once

#include <chrono>

// What a PulseAudio server, asked directly, says of its default sink.
enum class PulseSink {
    NoServer, // none answers for this user; SDL will look elsewhere
    Present,
    Missing, // it answers, but names no default sink
    Silent,  // it took the connection but did not answer in time (stopped)
};

// Asks the server that SDL's PulseAudio driver would reach, found as libpulse
// finds it (PULSE_SERVER, the user's runtime folder, client.conf), and never
// starts one. Blocks the calling thread for at most `timeout`. In a forked
// copy of a process that has used libpulse, libpulse refuses to work, and
// the answer is NoServer.
PulseSink askPulseForItsSink(std::chrono::milliseconds timeout);
