#pragma once

#include "decoder.h"
#include "sample_ring.h"

#include <memory>
#include <vector>

struct soxr;

// Moves a decoder's samples into the ring in the output's format: channels
// mixed to the output's count, then the rate converted by libsoxr. Where the
// formats already agree the decoder writes straight into the ring; where the
// rate differs libsoxr does, and only what does not fit at once waits in a
// stage. An MP3 whose format changes midway gets a converter for each format,
// the last samples of the old one flushed first. Worker thread only.
class MediaPump {
public:
    MediaPump(Decoder& decoder, AudioFormat output);
    ~MediaPump();
    MediaPump(const MediaPump&) = delete;
    MediaPump& operator=(const MediaPump&) = delete;

    // Fills the ring until no more than `keepFree` samples of it are free.
    // Returns false once every sample of the media is in the ring.
    bool fill(SampleRing& ring, std::size_t keepFree);

    static constexpr std::size_t kChunkFrames = 4096;

private:
    struct ResamplerDeleter {
        void operator()(soxr* resampler) const;
    };

    std::size_t room(const SampleRing& ring) const;
    std::span<float> freeStretch(SampleRing& ring) const;
    std::size_t write(SampleRing& ring, const float* samples, std::size_t count) const;
    bool writeStaged(SampleRing& ring);
    bool decodeInPlace(SampleRing& ring);
    void decodeNext(SampleRing& ring);
    void take(SampleRing& ring, const float* samples, std::size_t frames, AudioFormat format);
    void splitIntoPlanes(const float* samples, std::size_t frames);
    void joinPlanes(const float* planes, std::size_t frames, float* out) const;
    bool convertInto(SampleRing& ring);
    std::size_t resample(std::size_t frames, float* out, std::size_t room);
    void resampleIntoStage(std::size_t frames);
    void flushResampler();
    bool startResampler(int rate);

    Decoder& m_decoder;
    const AudioFormat m_output;
    std::vector<float> m_decoded;
    std::vector<float> m_mixed;
    // The converter's input, a plane of kChunkFrames per channel, then as
    // many for its output. Input frames [m_inputBegin, m_inputEnd) are yet to
    // be taken.
    std::vector<float> m_planes;
    std::size_t m_inputBegin = 0;
    std::size_t m_inputEnd = 0;
    // Output samples not yet in the ring: [m_stagedBegin, m_stagedEnd).
    std::vector<float> m_staged;
    std::size_t m_stagedBegin = 0;
    std::size_t m_stagedEnd = 0;
    std::unique_ptr<soxr, ResamplerDeleter> m_resampler;
    int m_resamplerRate = 0;
    bool m_finished = false;
    std::size_t m_keepFree = 0; // of the fill under way
};
