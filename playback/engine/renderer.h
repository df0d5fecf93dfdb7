#pragma once

#include "audio_output.h"
#include "sample_ring.h"
#include "wakeup.h"

#include <atomic>
#include <chrono>
#include <cstdint>

// The engine's side of the device callback: copies from a ring, applies the
// volume's gain and the fades, fills any shortfall with silence, and wakes
// the worker once the ring is half empty.
//
// The worker steers it with play(), hold() and useRing(), never waiting on it:
//
//   hold()       fade out over kFadeSeconds, then silence, the ring untouched:
//                quiet() turns true and the worker is woken
//   play()       from the next block on, the ring's samples; after a pause
//                they fade in, a new media's start plays as it is
//   useRing(i)   the other of the two rings holds the next media: what plays
//                fades out, and in the same block the new media starts, as it
//                is; onRing(i) turns true once the old ring is no longer read
//
// Volume changes ramp linearly over kRampSeconds, however large the step.
class Renderer final : public AudioSource {
public:
    static constexpr float kFadeSeconds = 0.005f;
    static constexpr float kRampSeconds = 0.010f;

    Renderer(const std::atomic<int>& volume, Wakeup& wakeup);

    // Binds the device's format and reads `ring` as ring 0; only while the
    // callback cannot run (the device paused or not yet resumed).
    void configure(SampleRing& ring, AudioFormat format);

    std::size_t render(float* out, std::size_t frames) noexcept override;

    // Called by the worker before it refills, so that the next dip wakes it again.
    void rearm() { m_wakePending.store(false, std::memory_order_release); }

    enum class Start { AsItIs, FadingIn };
    void play(Start start);
    void hold();
    // The callback has faded out after the last hold() and no longer touches
    // the ring.
    bool quiet() const;
    // Sets the ring the callback reads, as ring `index` (0 or 1), once what
    // plays has faded out; a play() or hold() that follows applies to it.
    // Only for a ring the callback is not reading: onRing() of the other.
    void useRing(unsigned index, SampleRing& ring);
    bool onRing(unsigned index) const;

    // How much the callback has taken of the media the last useRing() gave
    // it, as time at the device's rate: zero until its first block, held
    // while paused. Any thread.
    std::chrono::microseconds played() const;

    // Perceived loudness grows about with the cube root of power, so a cubic
    // curve makes each step of 10 sound alike. 100 is unity, never above.
    static float gainFor(int volume);

private:
    enum class Motion : std::uint32_t { Play, PlayFadingIn, Hold };
    void command(Motion motion);
    void follow(std::uint32_t word) noexcept;
    void startAsItIs() noexcept;
    void beginMedia() noexcept;
    void retarget(float target) noexcept;
    std::size_t renderFrom(float* out, std::size_t frames, bool holding, bool& fadedOut) noexcept;
    void applyRamps(float* out, std::size_t frames, bool fadingOut) noexcept;
    static void scaleInto(float* to, const float* from, std::size_t count, float gain) noexcept;

    SampleRing* m_rings[2]{};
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
    std::atomic<unsigned> m_wantedRing{0};
    std::atomic<unsigned> m_readRing{0};
    // The media given by the last useRing() (its low kMediaBits), and what
    // the callback has taken of the media it plays: its number above the
    // frame count.
    static constexpr int kFrameBits = 40;
    static constexpr std::uint64_t kFrameMask = (std::uint64_t(1) << kFrameBits) - 1;
    static constexpr std::uint32_t kMediaMask = (1u << (64 - kFrameBits)) - 1;
    std::atomic<std::uint32_t> m_media{0};
    std::atomic<std::uint64_t> m_taken{0};
    std::atomic<int> m_rate{0};

    // Callback side.
    SampleRing* m_ring = nullptr;
    unsigned m_reading = 0;
    std::uint32_t m_takingMedia = 0;
    std::uint64_t m_takenFrames = 0;
    std::uint32_t m_followed = kFirst;
    Motion m_motion = Motion::Hold;
    bool m_quiet = true;
    float m_fade = 0;
    float m_gain = 0;
    float m_target = 0;
    float m_gainStep = 0;
    std::size_t m_rampLeft = 0;
};
