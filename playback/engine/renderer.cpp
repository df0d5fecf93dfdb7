#include "renderer.h"

#include <algorithm>
#include <cmath>

namespace {

// A gain step spread over this long does not click.
constexpr float kRampSeconds = 0.005f;

} // namespace

Renderer::Renderer(const std::atomic<int>& volume, Wakeup& wakeup)
    : m_volume(volume)
    , m_wakeup(wakeup) {}

void Renderer::configure(SampleRing& ring, AudioFormat format) {
    m_ring = &ring;
    m_channels = std::size_t(std::max(format.channels, 1));
    m_step = 1.0f / (kRampSeconds * float(std::max(format.rate, 1)));
    settle();
}

float Renderer::gainFor(int volume) {
    const float v = float(std::clamp(volume, 0, 100)) / 100.0f;
    return v * v * v;
}

void Renderer::settle() {
    m_gain = gainFor(m_volume.load(std::memory_order_relaxed));
}

std::size_t Renderer::render(float* out, std::size_t frames) noexcept {
    const std::size_t wanted = frames * m_channels;
    if (!m_ring) {
        std::fill(out, out + wanted, 0.0f);
        return 0;
    }
    // Whole frames only: with 3, 5 or 6 channels the ring's power-of-two size
    // can leave a frame half written.
    const std::size_t whole = m_ring->readable() / m_channels * m_channels;
    const std::size_t got = m_ring->read(out, std::min(wanted, whole));
    std::fill(out + got, out + wanted, 0.0f);
    applyGain(out, got / m_channels);
    if (m_ring->readable() <= m_ring->capacity() / 2 &&
        !m_wakePending.exchange(true, std::memory_order_acq_rel))
        m_wakeup.post();
    return got / m_channels;
}

void Renderer::applyGain(float* out, std::size_t frames) noexcept {
    const float target = gainFor(m_volume.load(std::memory_order_relaxed));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        if (m_gain < target)
            m_gain = std::min(target, m_gain + m_step);
        else if (m_gain > target)
            m_gain = std::max(target, m_gain - m_step);
        float* sample = out + frame * m_channels;
        // Decoders may overshoot full scale a little; the device must not wrap.
        for (std::size_t c = 0; c < m_channels; ++c)
            sample[c] = std::clamp(sample[c] * m_gain, -1.0f, 1.0f);
    }
}
