#pragma once

#include "decoder.h"
#include "sample_ring.h"

#include <SDL.h>

#include <memory>
#include <vector>

// Moves a decoder's samples into the ring in the output's format. Conversion
// (rate and channels, through SDL_AudioStream) is skipped when the formats
// already agree. Worker thread only.
class MediaPump {
public:
    MediaPump(Decoder& decoder, AudioFormat output);

    // Fills the ring as far as it has room. Returns false once every sample of
    // the media is in the ring.
    bool fill(SampleRing& ring);

    static constexpr std::size_t kChunkFrames = 4096;

private:
    enum class Direct { Done, RingFull, NotPossible };
    Direct decodeInPlace(SampleRing& ring);
    bool stageNext();
    void stageConverted(const float* samples, std::size_t frames, AudioFormat format);
    void takeConverted();
    void flushConverter();

    struct StreamDeleter {
        void operator()(SDL_AudioStream* stream) const { SDL_FreeAudioStream(stream); }
    };

    Decoder& m_decoder;
    const AudioFormat m_output;
    std::vector<float> m_decoded;
    std::vector<float> m_staged;
    std::size_t m_stagedBegin = 0;
    std::size_t m_stagedEnd = 0;
    std::unique_ptr<SDL_AudioStream, StreamDeleter> m_converter;
    AudioFormat m_converterInput;
    bool m_finished = false;
};
