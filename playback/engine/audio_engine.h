#pragma once

#include "audio_output.h"
#include "media_engine.h"

#include <functional>
#include <memory>

// Told of every play state the engine takes, in order, on whichever thread
// set it (the caller's or the worker's) and under the engine's lock: it must
// return quickly and must not call the engine.
using PlayStateObserver = std::function<void(int state)>;

// The real engine: decodes MP3 and WAV and plays them on the system's sound
// device through SDL2, which it initialises on first use.
std::unique_ptr<MediaEngine> makeAudioEngine();

// The same engine on another output, for tests and benchmarks.
std::unique_ptr<MediaEngine> makeAudioEngine(AudioOutputFactory output,
                                             PlayStateObserver observer = {});
