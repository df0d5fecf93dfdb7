#include "media_pump.h"

#include "channel_mix.h"
#include "engine_log.h"

#include <soxr.h>

#include <algorithm>
#include <array>

namespace {

// libsoxr's high quality: 20-bit precision, a pass band to 91 % of Nyquist.
// Its noise sits near -120 dB, far under what a float sink shows, at half the
// decoder's own cost for 44.1 to 48 kHz stereo.
constexpr unsigned long kQuality = SOXR_HQ;

// Where the ring's free stretch ends inside a frame (3, 5 or 6 channels in a
// ring of a power-of-two size), this many frames go through the stage, whose
// write splits them across the ring's end.
constexpr std::size_t kStagedFrames = 16;

} // namespace

void MediaPump::ResamplerDeleter::operator()(soxr* resampler) const {
    soxr_delete(resampler);
}

MediaPump::MediaPump(Decoder& decoder, AudioFormat output)
    : m_decoder(decoder)
    , m_output(output)
    , m_decoded(kChunkFrames * Decoder::kMaxChannels)
    , m_mixed(kChunkFrames * std::size_t(std::max(output.channels, 1))) {}

MediaPump::~MediaPump() = default;

bool MediaPump::fill(SampleRing& ring, std::size_t keepFree) {
    m_keepFree = keepFree;
    for (;;) {
        if (!writeStaged(ring))
            return true;
        if (m_inputBegin < m_inputEnd) {
            if (!convertInto(ring))
                return true;
            continue;
        }
        if (m_finished)
            return false;
        if (room(ring) == 0)
            return true;
        if (!m_resampler && m_decoder.format() == m_output && decodeInPlace(ring))
            continue;
        decodeNext(ring);
    }
}

std::size_t MediaPump::room(const SampleRing& ring) const {
    const std::size_t free = ring.writable();
    return free > m_keepFree ? free - m_keepFree : 0;
}

// The ring's free stretch at its write position, as far as the room goes.
std::span<float> MediaPump::freeStretch(SampleRing& ring) const {
    const std::span<float> region = ring.writableRegion();
    return region.first(std::min(region.size(), room(ring)));
}

std::size_t MediaPump::write(SampleRing& ring, const float* samples, std::size_t count) const {
    return ring.write(samples, std::min(count, room(ring)));
}

// True once nothing is left staged.
bool MediaPump::writeStaged(SampleRing& ring) {
    m_stagedBegin += write(ring, m_staged.data() + m_stagedBegin, m_stagedEnd - m_stagedBegin);
    if (m_stagedBegin < m_stagedEnd)
        return false;
    m_stagedBegin = m_stagedEnd = 0;
    return true;
}

// With nothing to convert the decoder writes straight into the ring and saves
// a copy of every sample. False when the ring's free stretch is too short for
// a decoder that may change its format (and so its channel count) midway.
bool MediaPump::decodeInPlace(SampleRing& ring) {
    const std::span<float> region = freeStretch(ring);
    const std::size_t frames = std::min(region.size() / Decoder::kMaxChannels, kChunkFrames);
    if (frames == 0)
        return false;
    const std::size_t got = m_decoder.read(region.data(), frames);
    if (got == 0) {
        m_finished = true;
        return true;
    }
    const AudioFormat format = m_decoder.format();
    if (format == m_output) {
        ring.commit(got * std::size_t(format.channels));
        return true;
    }
    std::copy_n(region.data(), got * std::size_t(format.channels), m_decoded.data());
    take(ring, m_decoded.data(), got, format);
    return true;
}

void MediaPump::decodeNext(SampleRing& ring) {
    const std::size_t frames = m_decoder.read(m_decoded.data(), kChunkFrames);
    if (frames == 0) {
        flushResampler();
        m_finished = true;
        return;
    }
    take(ring, m_decoded.data(), frames, m_decoder.format());
}

// Mixes a decoded block to the output's channels, then hands it to the
// converter, or, at the output's rate, to the ring.
void MediaPump::take(SampleRing& ring, const float* samples, std::size_t frames,
                     AudioFormat format) {
    const auto channels = std::size_t(m_output.channels);
    if (format.channels != m_output.channels) {
        mixChannels(samples, format.channels, m_mixed.data(), m_output.channels, frames);
        samples = m_mixed.data();
    }
    if (m_resampler && m_resamplerRate != format.rate)
        flushResampler();
    if (!m_resampler && format.rate != m_output.rate && !startResampler(format.rate))
        return;
    if (m_resampler) {
        splitIntoPlanes(samples, frames);
        m_inputBegin = 0;
        m_inputEnd = frames;
        return;
    }
    // After the old converter's last samples, if it left any.
    const std::size_t count = frames * channels;
    const std::size_t written = m_stagedEnd == 0 ? write(ring, samples, count) : 0;
    if (m_staged.size() < m_stagedEnd + count - written)
        m_staged.resize(m_stagedEnd + count - written);
    std::copy(samples + written, samples + count, m_staged.data() + m_stagedEnd);
    m_stagedEnd += count - written;
}

// libsoxr works on one plane per channel. Given interleaved frames, or asked
// for them, it splits and joins them itself with a loop that costs a fifth of
// its whole conversion; these cost a tenth of that.
void MediaPump::splitIntoPlanes(const float* __restrict samples, std::size_t frames) {
    float* __restrict planes = m_planes.data();
    if (m_output.channels == 2) {
        for (std::size_t frame = 0; frame < frames; ++frame) {
            planes[frame] = samples[2 * frame];
            planes[kChunkFrames + frame] = samples[2 * frame + 1];
        }
        return;
    }
    const auto channels = std::size_t(m_output.channels);
    for (std::size_t channel = 0; channel < channels; ++channel) {
        for (std::size_t frame = 0; frame < frames; ++frame)
            planes[channel * kChunkFrames + frame] = samples[frame * channels + channel];
    }
}

void MediaPump::joinPlanes(const float* __restrict planes, std::size_t frames,
                           float* __restrict out) const {
    if (m_output.channels == 2) {
        for (std::size_t frame = 0; frame < frames; ++frame) {
            out[2 * frame] = planes[frame];
            out[2 * frame + 1] = planes[kChunkFrames + frame];
        }
        return;
    }
    const auto channels = std::size_t(m_output.channels);
    for (std::size_t channel = 0; channel < channels; ++channel) {
        for (std::size_t frame = 0; frame < frames; ++frame)
            out[frame * channels + channel] = planes[channel * kChunkFrames + frame];
    }
}

// libsoxr writes into the ring's free stretch; what of its input it has not
// taken when the ring is full waits for the next fill. True once it has taken
// all of it.
bool MediaPump::convertInto(SampleRing& ring) {
    const auto channels = std::size_t(m_output.channels);
    while (m_inputBegin < m_inputEnd) {
        const std::span<float> region = freeStretch(ring);
        if (const std::size_t frames = region.size() / channels; frames > 0) {
            ring.commit(resample(m_inputEnd - m_inputBegin, region.data(), frames) * channels);
            continue;
        }
        if (room(ring) == 0)
            return false;
        resampleIntoStage(std::min(m_inputEnd - m_inputBegin, kStagedFrames));
        if (!writeStaged(ring))
            return false;
    }
    return true;
}

bool MediaPump::startResampler(int rate) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(kQuality, 0);
    // One thread: the worker is the only one that converts, and libsoxr's own
    // threads would wake on other cores for a few milliseconds of work.
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // Smaller transforms than its default of up to 2^17 points: the same
    // output and cost for 44.1 to 48 kHz, and 120 KB less memory.
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 12;
    m_resampler.reset(soxr_create(double(rate), double(m_output.rate), unsigned(m_output.channels),
                                  &error, &io, &quality, &runtime));
    if (error) {
        qCInfo(lcEngine, "soxr_create(%d Hz to %d Hz) failed: %s", rate, m_output.rate, error);
        m_resampler.reset();
        return false;
    }
    m_resamplerRate = rate;
    m_planes.resize(2 * kChunkFrames * std::size_t(m_output.channels));
    return true;
}

// Converts up to `frames` frames of the input, 0 to flush what libsoxr holds
// back, into `out`, with room for `room` frames; returns the frames made.
// libsoxr takes input in proportion to the room it is given, so with room
// for one frame it takes at least one.
std::size_t MediaPump::resample(std::size_t frames, float* out, std::size_t room) {
    const auto channels = std::size_t(m_output.channels);
    std::array<const float*, Decoder::kMaxChannels> in{};
    std::array<float*, Decoder::kMaxChannels> planes{};
    for (std::size_t channel = 0; channel < channels; ++channel) {
        in[channel] = m_planes.data() + channel * kChunkFrames + m_inputBegin;
        planes[channel] = m_planes.data() + (channels + channel) * kChunkFrames;
    }
    std::size_t used = 0;
    std::size_t made = 0;
    if (const soxr_error_t error =
            soxr_process(m_resampler.get(), frames > 0 ? in.data() : nullptr, frames, &used,
                         planes.data(), std::min(room, kChunkFrames), &made)) {
        // Nothing will come of the rest of this input either.
        qCInfo(lcEngine, "soxr_process() failed: %s", error);
        used = frames;
    }
    m_inputBegin += used;
    joinPlanes(m_planes.data() + channels * kChunkFrames, made, out);
    return made;
}

void MediaPump::resampleIntoStage(std::size_t frames) {
    const auto channels = std::size_t(m_output.channels);
    const double ratio = double(m_output.rate) / double(m_resamplerRate);
    const std::size_t room = std::size_t(double(frames) * ratio) + 64;
    const std::size_t end = m_inputBegin + frames;
    do {
        if (m_staged.size() < m_stagedEnd + room * channels)
            m_staged.resize(m_stagedEnd + room * channels);
        const std::size_t made = resample(end - m_inputBegin, m_staged.data() + m_stagedEnd, room);
        m_stagedEnd += made * channels;
        if (frames == 0 && made == 0)
            return;
    } while (frames == 0 || m_inputBegin < end);
}

// Takes the frames the resampler still holds back (its filter's length) into
// the stage, ready for another input rate or the end.
void MediaPump::flushResampler() {
    if (!m_resampler)
        return;
    resampleIntoStage(0);
    m_resampler.reset();
    m_resamplerRate = 0;
}
