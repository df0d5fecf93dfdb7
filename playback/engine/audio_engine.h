#pragma once

#include "audio_output.h"
#include "decoder.h"
#include "media_engine.h"

#include <chrono>
#include <functional>
#include <memory>

// Told of every play state the engine takes, in order, on whichever thread
// set it (the caller's, for a command, or the worker's) and under the
// engine's lock: it must return quickly and must not call the engine.
using PlayStateObserver = std::function<void(int state)>;

struct EngineTimings {
    // Paused, or with nothing left to play, the device is kept this long, so
    // a resume or the next file starts on the same stream, then let go, so
    // that an idle player costs the sound system nothing.
    std::chrono::milliseconds releaseAfter{3000};
};

// Opens the media at a path, as openDecoder() does; tests give the worker
// decoders that block or stall.
using DecoderFactory =
    std::function<std::unique_ptr<Decoder>(const std::string& path, std::string& why)>;

// The real engine: decodes MP3 and WAV and plays them on the system's sound
// device (makeSystemOutput()), which it opens on first use.
std::unique_ptr<MediaEngine> makeAudioEngine();

// The same engine on another output, and other decoders, for tests and
// benchmarks; empty `decoders` are openDecoder().
std::unique_ptr<MediaEngine> makeAudioEngine(AudioOutputFactory output,
                                             PlayStateObserver observer = {},
                                             EngineTimings timings = {},
                                             DecoderFactory decoders = {});
