/*
 * Converts interleaved float frames between channel counts by averaging to mono, folding surround
 * to stereo, or copying the shared channels. Each output frame depends only on its own input
 * frame, so a stream can be mixed in blocks of whatever size.
 */
#include "channel_mix.h"

#include <algorithm>

namespace {

constexpr float kMinus3dB = 0.70710678f;

void foldToStereo(const float* in, int from, float* out, std::size_t frames) noexcept {
    // Channel 2 is the centre, 3 the LFE; from 4 on the surround pairs
    // alternate left and right.
    float sideWeight = 1.0f;
    // Adds up the weights that can land on one side, so that dividing by the sum keeps full-scale
    // input within full scale. Six channels give 1 + 0.707 + 0.707 = 2.414, a scale of about
    // 0.414.
    if (from > 2)
        sideWeight += kMinus3dB;
    for (int c = 4; c < from; c += 2)
        sideWeight += kMinus3dB;
    const float scale = 1.0f / sideWeight;
    for (std::size_t f = 0; f < frames; ++f, in += from, out += 2) {
        float left = in[0];
        float right = in[1];
        if (from > 2) {
            left += kMinus3dB * in[2];
            right += kMinus3dB * in[2];
        }
        for (int c = 4; c < from; ++c)
            (c % 2 == 0 ? left : right) += kMinus3dB * in[c];
        out[0] = left * scale;
        out[1] = right * scale;
    }
}

} // namespace

void mixChannels(const float* in, int from, float* out, int to, std::size_t frames) noexcept {
    const auto inStride = std::size_t(from);
    const auto outStride = std::size_t(to);
    if (to == 1) {
        const float scale = 1.0f / float(from);
        for (std::size_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (std::size_t c = 0; c < inStride; ++c)
                sum += in[f * inStride + c];
            out[f] = sum * scale;
        }
        return;
    }
    if (to == 2 && from > 2) {
        foldToStereo(in, from, out, frames);
        return;
    }
    // Mono counts as two fronts, which fits because one output channel has already returned above.
    // Stereo into six copies two channels and leaves four silent.
    const std::size_t fronts = from == 1 ? 2 : std::min(inStride, outStride);
    for (std::size_t f = 0; f < frames; ++f) {
        float* frame = out + f * outStride;
        std::fill(frame, frame + outStride, 0.0f);
        for (std::size_t c = 0; c < fronts; ++c)
            frame[c] = in[f * inStride + (from == 1 ? 0 : c)];
    }
}
