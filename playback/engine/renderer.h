#pragma once

#include "audio_output.h"
#include "sample_ring.h"
#include "wakeup.h"

#include <atomic>
#include <chrono>
#include <cstdint>

// The engine's side of the device callback: copies from the ring, applies
// the volume's gain and the fades, fills any shortfall with silence, and
// wakes the worker when the ring is half empty, when a media's first samples
// have been taken, and when a hold has faded out.
//
// The worker steers it with play() and hold(), never waiting on it:
//
//   hold()   fade out over kFadeSeconds, then silence, the ring untouched:
//            quiet() turns true, and from then on the callback reads nothing
//            of the ring until the next play()
//   play()   from the next block on, the ring's samples; after a pause they
//            fade in, a new media's start plays as it is
//
// A switch to another media is hold, quiet, clear the ring, fill, play.
// Volume changes ramp linearly over kRampSeconds, however large the step. The
// fades and the ramp run sample by sample, across as many blocks as they
// take: they assume nothing of the block length.
class Renderer final : public AudioSource {
public:
    static constexpr float kFadeSeconds = 0.005f;
    static constexpr float kRampSeconds = 0.010f;

    Renderer(const std::atomic<int>& volume, Wakeup& wakeup);

    // Binds the device's format and the ring; only while the callback cannot
    // run (the device paused or not yet resumed).
    void configure(SampleRing& ring, AudioFormat format);

    std::size_t render(float* out, std::size_t frames) noexcept override;

    // Called by the worker before it refills, so that the next dip wakes it again.
    void rearm() { m_wakePending.store(false, std::memory_order_release); }

    enum class Start { AsItIs, FadingIn };
    // Start::AsItIs begins a new media: what the ring holds from now on.
    void play(Start start);
    void hold();
    // The callback has faded out after the last hold() and no longer touches
    // the ring.
    bool quiet() const;

    // How much the callback has taken of the media the last play(AsItIs)
    // began, as time at the device's rate: zero until its first block, held
    // while paused. Any thread.
    std::chrono::microseconds played() const;
    // Blocks the device has asked for since configure(); any thread.
    std::uint64_t blocks() const { return m_blocks.load(std::memory_order_relaxed); }

    // Perceived loudness grows about with the cube root of power, so a cubic
    // curve makes each step of 10 sound alike. 100 is unity, never above.
    static float gainFor(int volume);

    // to[i] = from[i] * gain, clamped to full scale, NaN as silence; the two
    // must not overlap.
    static void scaleInto(float* __restrict to, const float* __restrict from, std::size_t count,
                          float gain) noexcept;

private:
    enum class Motion : std::uint32_t { Play, PlayFadingIn, Hold };
    std::uint32_t command(Motion motion);
    void follow(std::uint32_t word) noexcept;
    void retarget(float target) noexcept;
    std::size_t renderFrom(float* out, std::size_t frames) noexcept;

    SampleRing* m_ring = nullptr;
    const std::atomic<int>& m_volume;
    Wakeup& m_wakeup;
    std::size_t m_channels = 1;
    float m_fadeStep = 1;
    std::size_t m_rampFrames = 1;

    // Worker side: the last command, a sequence number above a Motion.
    static constexpr std::uint32_t kFirst = std::uint32_t(Motion::Hold);
    std::uint32_t m_sequence = 0;
    std::atomic<std::uint32_t> m_command{kFirst};
    std::atomic<std::uint32_t> m_quietAt{kFirst};
    std::atomic<bool> m_wakePending{false};
    // The word of the last play(AsItIs), and what the callback has taken of
    // the media it began: the low bits of that word above the frame count.
    static constexpr int kFrameBits = 40;
    static constexpr std::uint64_t kFrameMask = (std::uint64_t(1) << kFrameBits) - 1;
    static constexpr std::uint32_t kMediaMask = (1u << (64 - kFrameBits)) - 1;
    std::atomic<std::uint32_t> m_media{kFirst};
    std::atomic<std::uint64_t> m_taken{0};
    std::atomic<std::uint64_t> m_blocks{0};
    std::atomic<int> m_rate{1};

    // Callback side.
    std::uint32_t m_followed = kFirst;
    Motion m_motion = Motion::Hold;
    bool m_quiet = true;
    float m_fade = 0;
    float m_gain = 0;
    float m_target = 0;
    float m_gainStep = 0;
    std::size_t m_rampLeft = 0;
    std::uint32_t m_takingMedia = 0;
    std::uint64_t m_takenFrames = 0;
};
