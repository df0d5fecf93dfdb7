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
// The worker steers it with cutAt(), play(), hold() and resume(), never
// waiting on it:
//
//   cutAt(m)  what plays ends at m, a write position of the ring: from now on
//             the callback plays nothing after m until the next play(), and
//             fades out before m if it gets there first
//   play()    a new media, written in the ring from the last cut on: what
//             plays before the cut fades out over kFadeSeconds (less where
//             less of it is left, none where it is quiet), the rest of it is
//             skipped, and the new media plays from the cut as it is, in the
//             same block when the block has room after the fade
//   play(true) the same, for the same media moved to another place (written
//             from the cut on): what plays before the cut fades out, and the
//             media fades in from the cut; after a hold, the same media goes
//             on from where the ring is read, fading in
//   hold()    fade out over kFadeSeconds, then silence, the ring untouched:
//             quiet() turns true, and from then on the callback reads nothing
//             of the ring until the next play() or resume()
//   resume()  from the next block on, the ring's samples again, fading in
//
// A switch to another media is cutAt() at the ring's write position, the new
// media written after it, play(): one ring, one write path, and the new
// media starts in the block that fades the old one out.
// Volume changes ramp linearly over kRampSeconds, however large the step. The
// fades, the cut and the ramp run sample by sample, across as many blocks as
// they take: they assume nothing of the block length.
class Renderer final : public AudioSource {
public:
    static constexpr float kFadeSeconds = 0.005f;
    static constexpr float kRampSeconds = 0.010f;

    Renderer(const std::atomic<int>& volume, Wakeup& wakeup);

    // Binds the device's format and a new ring, whose positions start at 0;
    // only while the callback cannot run (the device released or not yet
    // resumed).
    void configure(SampleRing& ring, AudioFormat format);

    std::size_t render(float* out, std::size_t frames) noexcept override;
    std::size_t unrender(std::size_t frames) noexcept override;

    // Called by the worker before it refills, so that the next dip wakes it again.
    void rearm() { m_wakePending.store(false, std::memory_order_release); }

    // Worker side; see above. The worker writes a new media after the mark
    // it cut at, through the ring's ordinary write path, and only then plays it.
    void cutAt(std::size_t mark);
    void play(bool fadeIn = false);
    void hold();
    void resume();
    // The callback has faded out after the last hold() and no longer touches
    // the ring.
    bool quiet() const;

    // How much the callback has taken of the media the last play() began,
    // counted from its cut, as time at the device's rate: zero until its
    // first sample, held while paused. Any thread.
    std::chrono::microseconds played() const;
    // Blocks asked for by every device this renderer served; any thread.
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
    void startMedia() noexcept;
    void retarget(float target) noexcept;
    std::size_t playableFrames(bool& endsAtCut) const noexcept;
    std::size_t cut(float* out, std::size_t frames) noexcept;
    std::size_t renderUpToCut(float* out, std::size_t frames) noexcept;
    std::size_t renderFrom(float* out, std::size_t frames, std::size_t available) noexcept;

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
    // The last cut's mark, published before the samples after it, so that a
    // callback that sees them sees the mark too; and the cut the last play()
    // starts from, published before its command. A later cut may be
    // published before the callback follows that play.
    std::size_t m_lastCut = 0;
    std::atomic<std::size_t> m_cut{0};
    std::atomic<std::size_t> m_start{0};
    std::atomic<bool> m_startFadingIn{false};
    // The word of the last play(), and what the callback has taken of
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
    bool m_cutting = false;   // fading out what plays before m_mark, the new media after it
    std::size_t m_mark = 0;   // the cut of the play followed last
    bool m_fadingIn = false;  // and whether it fades in
    bool m_announced = false; // the first samples of the media have been told
    float m_fade = 0;
    float m_gain = 0;
    float m_target = 0;
    float m_gainStep = 0;
    std::size_t m_rampLeft = 0;
    std::uint32_t m_takingMedia = 0;
    std::uint64_t m_takenFrames = 0;
    // The last frames given, read straight from the ring at the steady gain
    // and full level: those unrender() can take back.
    std::size_t m_steadyFrames = 0;
};
