#pragma once

#include "decoder.h"
#include "unique_fd.h"

// Decodes WAV-family files (RIFF, RIFX, RF64, extensible) through libsndfile.
// Anything else libsndfile recognises, and a WAV with no frames, is refused.
std::unique_ptr<Decoder> openSndfileDecoder(UniqueFd file, std::string& why);
