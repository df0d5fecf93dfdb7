#pragma once

#include <cstddef>

// Mixes interleaved frames of `from` channels into `to` channels, WAV's
// channel order assumed (front left, front right, centre, LFE, then the
// surround pairs). Mono goes to both fronts; to mono, every channel is
// averaged; more channels to stereo are folded down, centre and surrounds at
// -3 dB and the LFE left out, scaled so a full-scale input cannot clip more
// than it did; otherwise the channels both have are kept and the rest silent.
void mixChannels(const float* in, int from, float* out, int to, std::size_t frames) noexcept;
