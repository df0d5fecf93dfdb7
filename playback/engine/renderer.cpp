#include "renderer.h"

#include <algorithm>
#include <cmath>

namespace {

// Decoders may overshoot full scale a little; the device must not wrap. What
// is not a number is silence.
inline float clamped(float product) {
    const float number = product == product ? product : 0.0f;
    return std::min(1.0f, std::max(-1.0f, number));
}

} // namespace

Renderer::Renderer(const std::atomic<int>& volume, Wakeup& wakeup)
    : m_volume(volume)
    , m_wakeup(wakeup) {}

void Renderer::configure(SampleRing& ring, AudioFormat format) {
    m_ring = &ring;
    m_lastCut = 0;
    m_cut.store(0, std::memory_order_relaxed);
    m_start.store(0, std::memory_order_relaxed);
    m_mark = 0;
    m_cutting = false;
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

void Renderer::cutAt(std::size_t mark) {
    m_lastCut = mark;
    m_cut.store(mark, std::memory_order_release);
}

void Renderer::play(bool fadeIn) {
    // Published before the command, so that the callback, which acquires the
    // command, starts the new media at its cut and counts it under its word.
    const std::uint32_t word = (m_sequence + 1) << 2 | std::uint32_t(Motion::Play);
    m_start.store(m_lastCut, std::memory_order_release);
    m_startFadingIn.store(fadeIn, std::memory_order_release);
    m_media.store(word & kMediaMask, std::memory_order_release);
    command(Motion::Play);
}

void Renderer::hold() {
    command(Motion::Hold);
}

void Renderer::resume() {
    command(Motion::PlayFadingIn);
}

std::uint32_t Renderer::command(Motion motion) {
    ++m_sequence;
    const std::uint32_t word = m_sequence << 2 | std::uint32_t(motion);
    m_command.store(word, std::memory_order_release);
    return word;
}

bool Renderer::quiet() const {
    const std::uint32_t word = m_command.load(std::memory_order_relaxed);
    return Motion(word & 3) == Motion::Hold && m_quietAt.load(std::memory_order_acquire) == word;
}

std::chrono::microseconds Renderer::played() const {
    const std::uint64_t taken = m_taken.load(std::memory_order_acquire);
    if ((taken >> kFrameBits) != m_media.load(std::memory_order_acquire))
        return {};
    const auto rate = std::uint64_t(m_rate.load(std::memory_order_relaxed));
    return std::chrono::microseconds((taken & kFrameMask) * 1'000'000 / rate);
}

// A new media fades out what plays before its cut, unless that is quiet or
// already behind: reading passed the cut when the callback followed an
// older play and read the start of this one's, after a switch right after a
// switch, so it counts from the cut. A resume rises from silence, or from
// wherever a fade-out it interrupts had got to.
void Renderer::follow(std::uint32_t word) noexcept {
    m_followed = word;
    m_cutting = false;
    m_steadyFrames = 0;
    const auto motion = Motion(word & 3);
    if (motion == Motion::Hold) {
        m_motion = Motion::Hold;
        return;
    }
    if (motion == Motion::Play) {
        m_takingMedia = word & kMediaMask;
        m_takenFrames = 0;
        m_mark = m_start.load(std::memory_order_acquire);
        m_fadingIn = m_startFadingIn.load(std::memory_order_acquire);
        const std::size_t read = m_ring->readPosition();
        if (m_mark > read && !m_quiet) {
            m_cutting = true;
            m_motion = Motion::Hold;
            return;
        }
        m_ring->skipTo(m_mark);
        m_takenFrames = read > m_mark ? (read - m_mark) / m_channels : 0;
        startMedia();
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

// A new media starts at the current volume and at full level; a media moved
// to another place rises from silence.
void Renderer::startMedia() noexcept {
    m_gain = m_target = gainFor(m_volume.load(std::memory_order_relaxed));
    m_rampLeft = 0;
    m_fade = m_fadingIn ? 0.0f : 1.0f;
    m_quiet = false;
    m_cutting = false;
    m_announced = false;
    m_motion = Motion::Play;
}

void Renderer::retarget(float target) noexcept {
    m_target = target;
    m_gainStep = (target - m_gain) / float(m_rampFrames);
    m_rampLeft = m_rampFrames;
}

// Whole frames the callback may read: during a cut those before its mark,
// otherwise none past a cut it has not followed yet, and then `endsAtCut`.
// The head is acquired first, so that a cut published before the samples
// after it is seen along with them.
std::size_t Renderer::playableFrames(bool& endsAtCut) const noexcept {
    std::size_t readable = m_ring->readable();
    const std::size_t cut = m_cut.load(std::memory_order_acquire);
    endsAtCut = !m_cutting && cut != m_mark;
    if (m_cutting || endsAtCut) {
        const std::size_t end = m_cutting ? m_mark : cut;
        const std::size_t read = m_ring->readPosition();
        readable = std::min(readable, end > read ? end - read : 0);
    }
    // Whole frames only: with 3, 5 or 6 channels the ring's power-of-two size
    // can leave a frame half written.
    return readable / m_channels;
}

// What plays ends at a cut that the callback has not been told to cross
// when the next media is slow to open: it fades out over its last frames
// there, as for a hold, rather than stopping dead.
std::size_t Renderer::renderUpToCut(float* out, std::size_t frames) noexcept {
    bool endsAtCut = false;
    const std::size_t available = playableFrames(endsAtCut);
    const auto fade = std::size_t(std::ceil(1.0f / m_fadeStep));
    if (!endsAtCut || m_motion != Motion::Play || available >= frames + fade)
        return renderFrom(out, frames, available);
    const std::size_t plain = available > fade ? available - fade : 0;
    const std::size_t played = renderFrom(out, std::min(frames, plain), plain);
    m_motion = Motion::Hold;
    return played + renderFrom(out + played * m_channels, frames - played, available - played);
}

// The media before the mark fades out as for a hold; once it has, the rest
// of it is skipped and the new media starts at the mark.
std::size_t Renderer::cut(float* out, std::size_t frames) noexcept {
    bool endsAtCut = false;
    const std::size_t faded = renderFrom(out, frames, playableFrames(endsAtCut));
    if (m_quiet) {
        m_ring->skipTo(m_mark);
        startMedia();
    }
    return faded;
}

std::size_t Renderer::render(float* out, std::size_t frames) noexcept {
    m_blocks.store(m_blocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (!m_ring) {
        std::fill(out, out + frames * m_channels, 0.0f);
        return 0;
    }
    const std::uint32_t word = m_command.load(std::memory_order_acquire);
    if (word != m_followed)
        follow(word);
    const float target = gainFor(m_volume.load(std::memory_order_relaxed));
    if (target != m_target)
        retarget(target);

    const std::size_t before = m_cutting ? cut(out, frames) : 0;
    std::size_t media = 0;
    if (!m_quiet && !m_cutting)
        media = renderUpToCut(out + before * m_channels, frames - before);
    if (before > 0 || before + media < frames)
        m_steadyFrames = 0;
    std::fill(out + (before + media) * m_channels, out + frames * m_channels, 0.0f);
    m_takenFrames += media;
    m_taken.store(std::uint64_t(m_takingMedia) << kFrameBits | m_takenFrames,
                  std::memory_order_release);
    const bool first = !m_announced && m_takenFrames > 0;
    m_announced = m_announced || first;
    if (m_quiet) {
        // Told once per hold, whether this block faded out or an earlier one.
        if (m_motion == Motion::Hold && m_quietAt.load(std::memory_order_relaxed) != word) {
            m_quietAt.store(word, std::memory_order_release);
            m_wakeup.post();
        }
        return before + media;
    }
    if (first || (m_ring->readable() <= m_ring->capacity() / 2 &&
                  !m_wakePending.exchange(true, std::memory_order_acq_rel)))
        m_wakeup.post();
    return before + media;
}

// The frames taken back were all read at the gain and level that hold now,
// from the media counted now, so giving them again changes nothing else.
std::size_t Renderer::unrender(std::size_t frames) noexcept {
    if (!m_ring)
        return 0;
    const std::size_t back =
        m_ring->unread(std::min(frames, m_steadyFrames) * m_channels) / m_channels;
    m_steadyFrames -= back;
    m_takenFrames -= back;
    m_taken.store(std::uint64_t(m_takingMedia) << kFrameBits | m_takenFrames,
                  std::memory_order_release);
    return back;
}

// Renders up to `frames` of the `available` frames of the ring, fading out
// while holding. The fade-out ends in this block when it has the frames for
// it, or when the media has none left to fade. A fade over N frames scales
// them by 1/N .. N/N coming in and N/N .. 1/N going out: no frame taken from
// the ring is silenced, so nothing of the media is left out.
std::size_t Renderer::renderFrom(float* out, std::size_t frames, std::size_t available) noexcept {
    const bool holding = m_motion == Motion::Hold;
    std::size_t count = std::min(frames, available);
    if (holding) {
        const auto fadeFrames = std::size_t(std::ceil(m_fade / m_fadeStep));
        m_quiet = count >= fadeFrames || count < frames;
        count = std::min(count, fadeFrames);
    }
    if (!holding && m_fade == 1.0f && m_rampLeft == 0) {
        m_steadyFrames += count;
        float* to = out;
        m_ring->readWith(count * m_channels, [&](const float* from, std::size_t n) {
            scaleInto(to, from, n, m_gain);
            to += n;
        });
    } else {
        m_steadyFrames = 0;
        // Frame by frame while the volume ramps or a fade moves.
        m_ring->read(out, count * m_channels);
        for (std::size_t frame = 0; frame < count; ++frame) {
            if (m_rampLeft > 0) {
                m_gain += m_gainStep;
                if (--m_rampLeft == 0)
                    m_gain = m_target;
            }
            if (!holding)
                m_fade = std::min(1.0f, m_fade + m_fadeStep);
            float* sample = out + frame * m_channels;
            for (std::size_t channel = 0; channel < m_channels; ++channel)
                sample[channel] = clamped(sample[channel] * m_gain * m_fade);
            if (holding)
                m_fade = std::max(0.0f, m_fade - m_fadeStep);
        }
    }
    if (m_quiet)
        m_fade = 0;
    return count;
}

// Written so that the compiler vectorises it (a select and min/max, no
// branch, and buffers that do not overlap): GCC at -O2 does with
// -ftree-vectorize, as the build sets for this file, four samples at a time
// with SSE2.
void Renderer::scaleInto(float* __restrict to, const float* __restrict from, std::size_t count,
                         float gain) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        to[i] = clamped(from[i] * gain);
}
