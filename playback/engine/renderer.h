#pragma once

#include "audio_output.h"
#include "sample_ring.h"
#include "wakeup.h"

#include <atomic>

// The engine's side of the device callback: copies from the ring, applies the
// volume's gain ramped per frame, fills any shortfall with silence, and wakes
// the worker once the ring is half empty.
class Renderer final : public AudioSource {
public:
    Renderer(const std::atomic<int>& volume, Wakeup& wakeup);

    // Binds the ring and the device's format; only while the device is paused,
    // before the first resume() after open().
    void configure(SampleRing& ring, AudioFormat format);

    std::size_t render(float* out, std::size_t frames) noexcept override;

    // Called by the worker before it refills, so that the next dip wakes it again.
    void rearm() { m_wakePending.store(false, std::memory_order_release); }

    // Jumps to the current volume's gain; only while the device is paused.
    void settle();

    // Perceived loudness grows about with the cube root of power, so a cubic
    // curve makes each step of 10 sound alike. 100 is unity, never above.
    static float gainFor(int volume);

private:
    void applyGain(float* out, std::size_t frames, float target) noexcept;
    static void scaleInto(float* to, const float* from, std::size_t count, float gain) noexcept;

    SampleRing* m_ring = nullptr;
    const std::atomic<int>& m_volume;
    Wakeup& m_wakeup;
    std::size_t m_channels = 1;
    float m_step = 1;
    float m_gain = 0;
    std::atomic<bool> m_wakePending{false};
};
