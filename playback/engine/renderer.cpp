#include "renderer.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

Renderer::Renderer(const std::atomic<int>& volume, Wakeup& wakeup)
    : m_volume(volume)
    , m_wakeup(wakeup) {}

void Renderer::configure(SampleRing& ring, AudioFormat format) {
    m_rings[0] = &ring;
    m_rings[1] = nullptr;
    m_ring = &ring;
    m_reading = 0;
    m_wantedRing.store(0, std::memory_order_relaxed);
    m_readRing.store(0, std::memory_order_release);
    m_channels = std::size_t(std::max(format.channels, 1));
    m_rate.store(std::max(format.rate, 1), std::memory_order_relaxed);
    const float rate = float(std::max(format.rate, 1));
    m_fadeStep = 1.0f / std::max(1.0f, kFadeSeconds * rate);
    m_rampFrames = std::size_t(std::max(1.0f, kRampSeconds * rate));
}

float Renderer::gainFor(int volume) {
    const float v = float(std::clamp(volume, 0, 100)) / 100.0f;
    return v * v * v;
}

void Renderer::play(Start start) {
    command(start == Start::FadingIn ? Motion::PlayFadingIn : Motion::Play);
}

void Renderer::hold() {
    command(Motion::Hold);
}

void Renderer::command(Motion motion) {
    ++m_sequence;
    m_command.store(m_sequence << 2 | std::uint32_t(motion), std::memory_order_release);
}

// The release store publishes the pointer with the index: the callback reads
// m_rings[index] only after it has seen the index change.
void Renderer::useRing(unsigned index, SampleRing& ring) {
    m_rings[index] = &ring;
    m_media.store((m_media.load(std::memory_order_relaxed) + 1) & kMediaMask,
                  std::memory_order_relaxed);
    m_wantedRing.store(index, std::memory_order_release);
}

std::chrono::microseconds Renderer::played() const {
    const std::uint64_t taken = m_taken.load(std::memory_order_acquire);
    if ((taken >> kFrameBits) != m_media.load(std::memory_order_acquire))
        return {};
    const auto rate = std::uint64_t(m_rate.load(std::memory_order_relaxed));
    return std::chrono::microseconds((taken & kFrameMask) * 1'000'000 / rate);
}

// Counts from here the media that the last useRing() gave: the index it
// stored with release covers the media number stored before it.
void Renderer::beginMedia() noexcept {
    m_takingMedia = m_media.load(std::memory_order_relaxed);
    m_takenFrames = 0;
}

bool Renderer::onRing(unsigned index) const {
    return m_readRing.load(std::memory_order_acquire) == index;
}

bool Renderer::quiet() const {
    const std::uint32_t word = m_command.load(std::memory_order_relaxed);
    return Motion(word & 3) == Motion::Hold && m_quietAt.load(std::memory_order_acquire) == word;
}

// A new media starts at the current volume and at full level; a resume rises
// from silence, or from wherever a fade-out it interrupts had got to.
void Renderer::follow(std::uint32_t word) noexcept {
    m_followed = word;
    const auto motion = Motion(word & 3);
    if (motion == Motion::Hold) {
        m_motion = Motion::Hold;
        return;
    }
    if (motion == Motion::Play) {
        // On another ring the media begins when the callback switches to it.
        if (m_wantedRing.load(std::memory_order_acquire) == m_reading)
            beginMedia();
        startAsItIs();
        return;
    }
    if (m_quiet) {
        m_gain = m_target = gainFor(m_volume.load(std::memory_order_relaxed));
        m_rampLeft = 0;
        m_fade = 0;
    }
    m_quiet = false;
    m_motion = Motion::Play;
}

void Renderer::startAsItIs() noexcept {
    m_gain = m_target = gainFor(m_volume.load(std::memory_order_relaxed));
    m_rampLeft = 0;
    m_fade = 1;
    m_quiet = false;
    m_motion = Motion::Play;
}

void Renderer::retarget(float target) noexcept {
    m_target = target;
    m_gainStep = (target - m_gain) / float(m_rampFrames);
    m_rampLeft = m_rampFrames;
}

std::size_t Renderer::render(float* out, std::size_t frames) noexcept {
    const std::uint32_t word = m_command.load(std::memory_order_acquire);
    if (word != m_followed)
        follow(word);
    if (!m_ring) {
        std::fill(out, out + frames * m_channels, 0.0f);
        return 0;
    }
    const float target = gainFor(m_volume.load(std::memory_order_relaxed));
    if (target != m_target)
        retarget(target);

    // A new media in the other ring: what plays fades out first, or has
    // already; then, in the same block, the new media's own samples.
    const unsigned wanted = m_wantedRing.load(std::memory_order_acquire);
    std::size_t media = 0;
    std::size_t ofLastMedia = 0; // frames of the media switched from
    bool fadedOut = m_quiet;
    if (wanted != m_reading && !m_quiet)
        media = renderFrom(out, frames, true, fadedOut);
    if (wanted != m_reading && fadedOut) {
        m_reading = wanted;
        m_ring = m_rings[wanted];
        beginMedia();
        ofLastMedia = media;
        m_readRing.store(wanted, std::memory_order_release);
        if (m_motion == Motion::Play)
            startAsItIs();
    }
    if (!m_quiet && media < frames) {
        bool ended = false;
        media +=
            renderFrom(out + media * m_channels, frames - media, m_motion == Motion::Hold, ended);
    }
    m_takenFrames += media - ofLastMedia;
    m_taken.store(std::uint64_t(m_takingMedia) << kFrameBits | m_takenFrames,
                  std::memory_order_release);
    if (m_quiet) {
        std::fill(out + media * m_channels, out + frames * m_channels, 0.0f);
        // Told once per hold, whether this block faded out or an earlier one.
        if (m_motion == Motion::Hold && m_quietAt.load(std::memory_order_relaxed) != word) {
            m_quietAt.store(word, std::memory_order_release);
            m_wakeup.post();
        }
        return media;
    }
    if (m_ring->readable() <= m_ring->capacity() / 2 &&
        !m_wakePending.exchange(true, std::memory_order_acq_rel))
        m_wakeup.post();
    return media;
}

// Renders up to `frames` frames of the current ring, fading out when
// `holding`, and fills the rest of them with silence. A fade-out ends in this
// block (`fadedOut`) when it has the frames for it, or when the media has
// none left to fade.
std::size_t Renderer::renderFrom(float* out, std::size_t frames, bool holding,
                                 bool& fadedOut) noexcept {
    const std::size_t wanted = frames * m_channels;
    // Whole frames only: with 3, 5 or 6 channels the ring's power-of-two size
    // can leave a frame half written.
    std::size_t count = std::min(wanted, m_ring->readable() / m_channels * m_channels);
    fadedOut = false;
    if (holding) {
        const auto fadeSamples = std::size_t(std::ceil(m_fade / m_fadeStep)) * m_channels;
        fadedOut = count >= fadeSamples || count < wanted;
        count = std::min(count, fadeSamples);
    }
    if (!holding && m_fade == 1.0f && m_rampLeft == 0) {
        float* to = out;
        m_ring->readWith(count, [&](const float* from, std::size_t n) {
            scaleInto(to, from, n, m_gain);
            to += n;
        });
    } else {
        m_ring->read(out, count);
        applyRamps(out, count / m_channels, holding);
    }
    std::fill(out + count, out + wanted, 0.0f);
    if (fadedOut) {
        m_quiet = true;
        m_fade = 0;
    }
    return count / m_channels;
}

// Frame by frame while the volume ramps or a fade moves. A fade over N frames
// scales them by 1/N .. N/N coming in and N/N .. 1/N going out: no frame
// taken from the ring is silenced, so nothing of the media is left out.
void Renderer::applyRamps(float* out, std::size_t frames, bool fadingOut) noexcept {
    for (std::size_t frame = 0; frame < frames; ++frame) {
        if (m_rampLeft > 0) {
            m_gain += m_gainStep;
            if (--m_rampLeft == 0)
                m_gain = m_target;
        }
        if (!fadingOut)
            m_fade = std::min(1.0f, m_fade + m_fadeStep);
        float* sample = out + frame * m_channels;
        scaleInto(sample, sample, m_channels, m_gain * m_fade);
        if (fadingOut)
            m_fade = std::max(0.0f, m_fade - m_fadeStep);
    }
}

namespace {

// Decoders may overshoot full scale a little; the device must not wrap. What
// is not a number is silence.
inline float clampedProduct(float sample, float gain) {
    const float product = sample * gain;
    if (!(product == product))
        return 0.0f;
    return std::clamp(product, -1.0f, 1.0f);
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
        const __m128 number = _mm_and_ps(product, _mm_cmpord_ps(product, product));
        _mm_storeu_ps(to + i, _mm_min_ps(_mm_max_ps(number, low), high));
    }
#endif
    for (; i < count; ++i)
        to[i] = clampedProduct(from[i], gain);
}
