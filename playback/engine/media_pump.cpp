#include "media_pump.h"

#include "channel_mix.h"
#include "engine_log.h"

#include <soxr.h>

#include <algorithm>

namespace {

// libsoxr's high quality: 20-bit precision, a pass band to 91 % of Nyquist.
// Its noise sits near -120 dB, far under what a float sink shows, at half the
// decoder's own cost for 44.1 to 48 kHz stereo.
constexpr unsigned long kQuality = SOXR_HQ;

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
    const auto room = [&] {
        const std::size_t free = ring.writable();
        return free > keepFree ? free - keepFree : 0;
    };
    for (;;) {
        if (m_stagedBegin < m_stagedEnd) {
            const float* from = m_staged.data() + m_stagedBegin;
            m_stagedBegin += ring.write(from, std::min(m_stagedEnd - m_stagedBegin, room()));
            if (m_stagedBegin < m_stagedEnd)
                return true;
        }
        if (m_finished)
            return false;
        if (!m_resampler && m_decoder.format() == m_output) {
            const std::size_t free = room();
            if (free == 0)
                return true;
            if (decodeInPlace(ring, free))
                continue;
        }
        if (!stageNext())
            return false;
    }
}

// With nothing to convert the decoder writes straight into the ring and saves
// a copy of every sample. False when the ring's free stretch is too short for
// a decoder that may change its format (and so its channel count) midway.
bool MediaPump::decodeInPlace(SampleRing& ring, std::size_t room) {
    std::span<float> region = ring.writableRegion();
    region = region.first(std::min(region.size(), room));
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
    m_stagedBegin = m_stagedEnd = 0;
    stage(m_decoded.data(), got, format);
    return true;
}

// Leaves the next output samples in m_staged; false at the end of the media.
bool MediaPump::stageNext() {
    m_stagedBegin = m_stagedEnd = 0;
    while (m_stagedEnd == 0) {
        const std::size_t frames = m_decoder.read(m_decoded.data(), kChunkFrames);
        if (frames == 0) {
            flushResampler();
            m_finished = true;
            return m_stagedEnd > 0;
        }
        stage(m_decoded.data(), frames, m_decoder.format());
    }
    return true;
}

void MediaPump::stage(const float* samples, std::size_t frames, AudioFormat format) {
    if (format.channels != m_output.channels) {
        mixChannels(samples, format.channels, m_mixed.data(), m_output.channels, frames);
        samples = m_mixed.data();
    }
    if (m_resampler && m_resamplerRate != format.rate)
        flushResampler();
    if (!m_resampler && format.rate != m_output.rate && !startResampler(format.rate))
        return;
    if (m_resampler) {
        resample(samples, frames);
        return;
    }
    const std::size_t count = frames * std::size_t(m_output.channels);
    if (m_staged.size() < m_stagedEnd + count)
        m_staged.resize(m_stagedEnd + count);
    std::copy_n(samples, count, m_staged.data() + m_stagedEnd);
    m_stagedEnd += count;
}

bool MediaPump::startResampler(int rate) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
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
    return true;
}

// Appends the converted frames to m_staged, growing it as libsoxr asks.
void MediaPump::resample(const float* samples, std::size_t frames) {
    const auto channels = std::size_t(m_output.channels);
    const double ratio = double(m_output.rate) / double(m_resamplerRate);
    for (;;) {
        const std::size_t room = std::size_t(double(frames) * ratio) + 64;
        if (m_staged.size() < m_stagedEnd + room * channels)
            m_staged.resize(m_stagedEnd + room * channels);
        std::size_t used = 0;
        std::size_t made = 0;
        soxr_process(m_resampler.get(), samples, frames, &used, m_staged.data() + m_stagedEnd, room,
                     &made);
        m_stagedEnd += made * channels;
        // At the end (samples null) libsoxr is drained once it makes nothing more.
        if (!samples) {
            if (made == 0)
                return;
            continue;
        }
        samples += used * channels;
        frames -= used;
        if (frames == 0)
            return;
    }
}

// Takes the frames the resampler still holds back (its filter's length) into
// m_staged, ready for another input rate or the end.
void MediaPump::flushResampler() {
    if (!m_resampler)
        return;
    resample(nullptr, 0);
    m_resampler.reset();
    m_resamplerRate = 0;
}
