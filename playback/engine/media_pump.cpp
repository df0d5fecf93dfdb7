#include "media_pump.h"

MediaPump::MediaPump(Decoder& decoder, AudioFormat output)
    : m_decoder(decoder)
    , m_output(output)
    , m_decoded(kChunkFrames * Decoder::kMaxChannels) {}

bool MediaPump::fill(SampleRing& ring) {
    for (;;) {
        if (m_stagedBegin < m_stagedEnd) {
            const float* from = m_staged.data() + m_stagedBegin;
            m_stagedBegin += ring.write(from, m_stagedEnd - m_stagedBegin);
            if (m_stagedBegin < m_stagedEnd)
                return true;
        }
        if (m_finished)
            return false;
        if (!m_converter && m_decoder.format() == m_output) {
            const Direct direct = decodeInPlace(ring);
            if (direct == Direct::RingFull)
                return true;
            if (direct == Direct::Done)
                continue;
        }
        if (!stageNext())
            return false;
    }
}

// With no conversion to do, the decoder writes straight into the ring and
// saves a copy of every sample.
MediaPump::Direct MediaPump::decodeInPlace(SampleRing& ring) {
    const std::span<float> region = ring.writableRegion();
    if (ring.writable() == 0)
        return Direct::RingFull;
    // read() may write up to kMaxChannels samples a frame if the format
    // changes; the stretch must hold that much.
    const std::size_t frames = std::min(region.size() / Decoder::kMaxChannels, kChunkFrames);
    if (frames == 0)
        return Direct::NotPossible;
    const std::size_t got = m_decoder.read(region.data(), frames);
    if (got == 0) {
        m_finished = true;
        return Direct::Done;
    }
    const AudioFormat format = m_decoder.format();
    if (format == m_output) {
        ring.commit(got * std::size_t(format.channels));
        return Direct::Done;
    }
    std::copy_n(region.data(), got * std::size_t(format.channels), m_decoded.data());
    m_stagedBegin = m_stagedEnd = 0;
    stageConverted(m_decoded.data(), got, format);
    return Direct::Done;
}

// Leaves the next block of output samples in m_staged; false at the end.
bool MediaPump::stageNext() {
    m_stagedBegin = m_stagedEnd = 0;
    while (m_stagedEnd == 0) {
        const std::size_t frames = m_decoder.read(m_decoded.data(), kChunkFrames);
        if (frames == 0) {
            flushConverter();
            m_finished = true;
            return m_stagedEnd > 0;
        }
        const AudioFormat format = m_decoder.format();
        if (format == m_output && !m_converter) {
            m_staged.swap(m_decoded);
            m_stagedEnd = frames * std::size_t(format.channels);
            m_decoded.resize(kChunkFrames * Decoder::kMaxChannels);
        } else {
            stageConverted(m_decoded.data(), frames, format);
        }
    }
    return true;
}

void MediaPump::stageConverted(const float* samples, std::size_t frames, AudioFormat format) {
    if (m_converter && !(format == m_converterInput))
        flushConverter();
    if (!m_converter) {
        m_converter.reset(SDL_NewAudioStream(AUDIO_F32SYS, Uint8(format.channels), format.rate,
                                             AUDIO_F32SYS, Uint8(m_output.channels),
                                             m_output.rate));
        m_converterInput = format;
        if (!m_converter)
            return;
    }
    const auto bytes = int(frames * std::size_t(format.channels) * sizeof(float));
    if (SDL_AudioStreamPut(m_converter.get(), samples, bytes) != 0)
        return;
    takeConverted();
}

// Appends what the converter has ready to m_staged.
void MediaPump::takeConverted() {
    const auto available = std::size_t(SDL_AudioStreamAvailable(m_converter.get()));
    const std::size_t count = available / sizeof(float);
    if (m_staged.size() < m_stagedEnd + count)
        m_staged.resize(m_stagedEnd + count);
    const int got = SDL_AudioStreamGet(m_converter.get(), m_staged.data() + m_stagedEnd,
                                       int(count * sizeof(float)));
    if (got > 0)
        m_stagedEnd += std::size_t(got) / sizeof(float);
}

// Takes what the converter still holds (the resampler keeps a few frames back)
// into m_staged and drops it, ready for a new input format or the end.
void MediaPump::flushConverter() {
    if (!m_converter)
        return;
    SDL_AudioStreamFlush(m_converter.get());
    takeConverted();
    m_converter.reset();
}
