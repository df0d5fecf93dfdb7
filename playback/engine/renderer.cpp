#include "renderer.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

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
    const std::size_t count = std::min(wanted, whole);
    const float target = gainFor(m_volume.load(std::memory_order_relaxed));
    if (m_gain == target) {
        float* to = out;
        m_ring->readWith(count, [&](const float* from, std::size_t n) {
            scaleInto(to, from, n, m_gain);
            to += n;
        });
    } else {
        m_ring->read(out, count);
        applyGain(out, count / m_channels, target);
    }
    std::fill(out + count, out + wanted, 0.0f);
    if (m_ring->readable() <= m_ring->capacity() / 2 &&
        !m_wakePending.exchange(true, std::memory_order_acq_rel))
        m_wakeup.post();
    return count / m_channels;
}

void Renderer::applyGain(float* out, std::size_t frames, float target) noexcept {
    std::size_t frame = 0;
    for (; frame < frames && m_gain != target; ++frame) {
        m_gain =
            m_gain < target ? std::min(target, m_gain + m_step) : std::max(target, m_gain - m_step);
        float* sample = out + frame * m_channels;
        scaleInto(sample, sample, m_channels, m_gain);
    }
    float* rest = out + frame * m_channels;
    scaleInto(rest, rest, (frames - frame) * m_channels, m_gain);
}

namespace {

// Decoders may overshoot full scale a little; the device must not wrap.
// A NaN comes out as -1 here and in the vector form alike.
inline float clampedProduct(float sample, float gain) {
    return std::min(1.0f, std::max(-1.0f, sample * gain));
}

} // namespace

// Four samples at a time where SSE is there (every x86-64): the compiler
// leaves the plain loop scalar at the default optimisation.
void Renderer::scaleInto(float* to, const float* from, std::size_t count, float gain) noexcept {
    std::size_t i = 0;
#if defined(__SSE__) || defined(_M_X64)
    const __m128 factor = _mm_set1_ps(gain);
    const __m128 low = _mm_set1_ps(-1.0f);
    const __m128 high = _mm_set1_ps(1.0f);
    for (; i + 4 <= count; i += 4) {
        const __m128 product = _mm_mul_ps(_mm_loadu_ps(from + i), factor);
        _mm_storeu_ps(to + i, _mm_min_ps(_mm_max_ps(product, low), high));
    }
#endif
    for (; i < count; ++i)
        to[i] = clampedProduct(from[i], gain);
}
