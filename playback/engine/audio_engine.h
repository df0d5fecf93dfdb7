#pragma once

#include "media_engine.h"

#include <memory>

// The real engine: decodes MP3 and WAV and plays them through the sound system.
std::unique_ptr<MediaEngine> makeAudioEngine();
