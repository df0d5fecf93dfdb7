#include "playback_worker.h"

#include "engine_log.h"
#include "media_pump.h"

namespace {

// Well under a second of audio: long enough to ride out a slow read, short
// enough that memory stays small whatever the file's length.
constexpr double kRingSeconds = 0.25;

// Beyond that the ring keeps room for a device's block of the next media, so
// that a switch starts it in the block that fades the last one out. SDL is
// asked for blocks shorter than this (sdl_output.cpp).
constexpr double kSwitchRoomSeconds = 0.13;

// What a device may hold handed over but unheard, and drop at a pause so
// that the fade is heard at once: the ring keeps that much of what was read,
// for the resume to play it again. PulseAudio's stream holds 0.25 s
// (pulse_output.cpp).
constexpr double kUnheardSeconds = 0.3;

// While sound flows the callback wakes the worker several times a second;
// this bounds how late a device that stopped (unplugged) is noticed.
constexpr std::chrono::milliseconds kLostCheck{100};

// A device that has asked for nothing for this long while it should be
// playing is not playing, whatever it says.
constexpr std::chrono::milliseconds kStallTime{1000};

// At quitting, what plays fades out if the device lets it this soon.
constexpr std::chrono::milliseconds kQuitFade{150};

constexpr std::chrono::milliseconds kForever{std::chrono::hours(1)};

} // namespace

// Marks the worker as inside a call that may block, for busyFor().
class PlaybackWorker::Busy {
public:
    explicit Busy(PlaybackWorker& worker)
        : m_since(worker.m_busySince) {
        m_since.store(std::max<Clock::rep>(Clock::now().time_since_epoch().count(), 1),
                      std::memory_order_relaxed);
    }
    ~Busy() { m_since.store(0, std::memory_order_relaxed); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    std::atomic<Clock::rep>& m_since;
};

PlaybackWorker::PlaybackWorker(std::shared_ptr<PlayState> state, unsigned generation,
                               std::shared_ptr<Wakeup> wakeup, AudioOutputFactory output,
                               DecoderFactory decoders, EngineTimings timings)
    : m_state(std::move(state))
    , m_generation(generation)
    , m_wakeup(std::move(wakeup))
    , m_outputFactory(std::move(output))
    , m_decoders(std::move(decoders))
    , m_timings(timings)
    , m_renderer(m_state->volume, *m_wakeup) {}

PlaybackWorker::~PlaybackWorker() = default;

std::chrono::steady_clock::duration PlaybackWorker::busyFor() const {
    const Clock::rep since = m_busySince.load(std::memory_order_relaxed);
    if (since == 0)
        return {};
    return Clock::now() - Clock::time_point(Clock::duration(since));
}

void PlaybackWorker::run() {
    for (;;) {
        const std::optional<PlayState::Mail> mail = m_state->take(m_generation);
        if (!mail || mail->quit)
            break;
        if (mail->open)
            open(*mail->open);
        else if (m_opening)
            continueOpen();
        if (mail->seek && m_pump)
            seekTo(*mail->seek, mail->paused);
        if (m_pump)
            keepPlaying(mail->paused);
        releaseWhenDue();
        m_wakeup->waitFor(nextWait());
    }
    quit();
    m_finished.store(true, std::memory_order_release);
}

std::chrono::milliseconds PlaybackWorker::nextWait() const {
    std::chrono::milliseconds wait = kForever;
    // An output that reports its own loss posts the wake-up when it does.
    if (m_pump && !m_held && !(m_output && m_output->reportsLoss()))
        wait = kLostCheck;
    if (m_releaseAt) {
        const auto due = std::chrono::ceil<std::chrono::milliseconds>(*m_releaseAt - Clock::now());
        wait = std::clamp(due, std::chrono::milliseconds(1), wait);
    }
    return wait;
}

// The device is let go of a while after the sound stopped, not at once: a
// resume or a next file soon after starts on the same stream.
void PlaybackWorker::releaseWhenDue() {
    if (!m_releaseAt || Clock::now() < *m_releaseAt)
        return;
    m_releaseAt.reset();
    if (m_output && (m_running || m_starting)) {
        m_output->release();
        m_released = true;
    }
    m_running = false;
    m_starting = false;
}

// What plays goes on while the new media opens, and ends where the ring holds
// no more of it: the new media is written after that mark, and the callback
// fades the old one out and starts the new one in the same block.
void PlaybackWorker::open(const std::string& path) {
    m_begun.store(false, std::memory_order_release);
    m_pump.reset();
    m_decoder.reset();
    m_opening.reset();
    m_starting = false;
    m_held = false;
    // Nothing more of what plays comes: should the open be slow, it fades out
    // at the end of what the ring holds.
    if (m_ring)
        m_renderer.cutAt(m_ring->writePosition());
    std::string why;
    std::unique_ptr<Decoder> decoder;
    {
        Busy busy(*this);
        decoder = m_decoders(path, why);
    }
    if (!decoder) {
        refused(path, why.c_str());
        return;
    }
    m_opening = Opening{path, std::move(decoder)};
    continueOpen();
}

// The device may still be opening (its server has not answered yet): the
// media waits for it, decoded as far as its first fill, until the output
// posts the wake-up.
void PlaybackWorker::continueOpen() {
    std::string why;
    const Step step = ensureOutput(why);
    if (step == Step::Pending)
        return;
    Opening opening = std::move(*m_opening);
    m_opening.reset();
    if (step == Step::Failed) {
        refused(opening.path, why.c_str());
        return;
    }
    const std::size_t mark = m_ring->writePosition();
    m_renderer.cutAt(mark);
    m_mediaRate = opening.decoder->format().rate;
    m_playPending = false;
    m_seekUnheard = false;
    m_lengthTold = false;
    auto pump = std::make_unique<MediaPump>(*opening.decoder, m_outputFormat);
    m_renderer.rearm();
    m_decoding = true;
    // Without room for a block after the mark (a switch again before the
    // callback reached the last one), the first fill waits for the callback
    // to skip to it, and the new media starts a block later.
    if (m_ring->writable() >= m_switchRoom) {
        Busy busy(*this);
        m_decoding = pump->fill(*m_ring, 0);
    }
    if (!m_decoding && m_ring->writePosition() == mark) {
        refused(opening.path, "no samples in it");
        return;
    }
    m_renderer.play();
    m_begun.store(true, std::memory_order_release);
    m_releaseAt.reset();
    m_decoder = std::move(opening.decoder);
    m_pump = std::move(pump);
    m_heard = false;
    m_blocks = m_renderer.blocks();
    m_blocksAt = Clock::now();
    m_blocksAtResume.reset();
    // Also a device that is still open: stopped after the last media, it asks
    // for nothing until started again.
    startOutput();
}

// Starts the device, or goes on starting it; a device that could not be
// started ends an open unheard (10) and keeps a resumed media paused.
void PlaybackWorker::startOutput() {
    if (m_released ? m_output->reopen() : m_output->start()) {
        m_released = false;
        m_starting = false;
        m_running = true;
        m_blocks = m_renderer.blocks();
        m_blocksAt = Clock::now();
        return;
    }
    m_running = false;
    m_starting = m_output->pending();
    if (m_starting)
        return;
    if (!m_heard) {
        qCInfo(lcEngine, "the sound device could not be started");
        hold();
        endMedia(wmppsReady);
        closeOutput();
        return;
    }
    qCInfo(lcEngine, "no sound device to resume on; still paused");
    m_renderer.hold();
    m_held = true;
    m_state->settle(m_generation, wmppsPaused);
}

// Whatever played fades out, and the media cannot be played: 10.
void PlaybackWorker::refused(const std::string& path, const char* why) {
    qCInfo(lcEngine, "cannot play \"%s\": %s", path.c_str(), why);
    hold();
    m_state->settle(m_generation, wmppsReady);
}

void PlaybackWorker::keepPlaying(bool paused) {
    // The state says 3 once sound flows, not before.
    if (!m_heard && m_renderer.played().count() > 0) {
        m_heard = true;
        m_state->settle(m_generation, wmppsPlaying, m_decoder.get());
    }
    if (m_seekUnheard && m_renderer.played().count() > 0)
        m_seekUnheard = false;
    tellExactLength();
    if (paused && !m_held) {
        m_held = true;
        hold();
    } else if (!paused && m_held) {
        resume();
    }
    if (!m_pump)
        return;
    if (m_starting && !m_held) {
        startOutput();
        if (!m_pump)
            return;
    }
    if (m_running && !m_held) {
        if (m_output->lost()) {
            deviceLost("the sound device stopped while playing");
            return;
        }
        if (!m_output->reportsLoss() && deviceStalled() && !reopenAfterSilentResume()) {
            deviceLost("the sound device took nothing for a second");
            return;
        }
    }
    m_renderer.rearm();
    if (m_decoding) {
        Busy busy(*this);
        m_decoding = m_pump->fill(*m_ring, m_switchRoom);
    }
    // The media's last sample has been rendered, held or not: it has ended.
    // One that ends unheard had nothing in it (its first fill waited).
    if (!m_decoding && m_ring->drained()) {
        const bool heard = m_heard || m_renderer.played().count() > 0;
        hold();
        endMedia(heard ? wmppsMediaEnded : wmppsReady);
    }
}

bool PlaybackWorker::deviceStalled() {
    const std::uint64_t blocks = m_renderer.blocks();
    const Clock::time_point now = Clock::now();
    if (blocks != m_blocks) {
        m_blocks = blocks;
        m_blocksAt = now;
        return false;
    }
    return now - m_blocksAt >= kStallTime;
}

// SDL's PipeWire driver does not report a server that died while the device
// was held paused: the resume then plays to a stream that takes nothing. That
// is a device lost while paused, found late, and it is opened again once; the
// ring, untouched since the pause, plays on from where it paused.
bool PlaybackWorker::reopenAfterSilentResume() {
    if (m_blocksAtResume != m_renderer.blocks())
        return false;
    m_blocksAtResume.reset();
    qCInfo(lcEngine, "the sound device took nothing since the resume: opening it again");
    m_output->release();
    if (!m_output->reopen()) {
        m_released = true;
        m_running = false;
        return false;
    }
    m_blocks = m_renderer.blocks();
    m_blocksAt = Clock::now();
    return true;
}

// The state tells first; closing a device that hangs may take long.
void PlaybackWorker::deviceLost(const char* what) {
    qCInfo(lcEngine, "%s", what);
    endMedia(m_heard ? wmppsStopped : wmppsReady);
    closeOutput();
}

// What plays fades out from the callback's next block on, the place kept;
// the device keeps running (on silence) until the release.
void PlaybackWorker::hold() {
    // A hold overrides a move the callback has not followed yet: the resume
    // makes it again.
    if (m_seekUnheard && m_renderer.played().count() == 0)
        m_playPending = true;
    m_renderer.hold();
    if (m_output)
        m_output->stop();
    m_releaseAt = Clock::now() + m_timings.releaseAfter;
}

// A device lost while paused is opened again in the same format, so what the
// ring holds plays on from where it paused.
void PlaybackWorker::resume() {
    m_held = false;
    m_releaseAt.reset();
    if (m_running && m_output->lost()) {
        qCInfo(lcEngine, "the sound device was lost while paused: opening it again");
        m_output->release();
        m_released = true;
        m_running = false;
    }
    if (std::exchange(m_playPending, false)) {
        // Moved while paused, or before the move was heard: the new place fades in.
        m_renderer.play(true);
        m_state->settlePlace(m_generation, {m_placeBase, true});
    } else {
        m_renderer.resume();
    }
    // Also a device that is still open: stopped, it asks for nothing until started again.
    startOutput();
    if (m_running)
        m_blocksAtResume = m_blocks;
}

// The decoder moves to the frame asked for; what the ring holds of the old
// place fades out at its cut, and the new place is written after it and
// fades in, as a switch to another media does. Paused, it stays paused: the
// resume starts the new place.
void PlaybackWorker::seekTo(std::chrono::microseconds target, bool paused) {
    const auto frame =
        std::uint64_t(target.count()) * std::uint64_t(std::max(m_mediaRate, 0)) / 1'000'000u;
    m_placeBase = target;
    bool moved = false;
    {
        Busy busy(*this);
        moved = m_decoder->seek(frame);
    }
    if (!moved) {
        qCInfo(lcEngine, "the media could not move to %lld us", (long long)target.count());
        return;
    }
    const std::size_t mark = m_ring->writePosition();
    m_renderer.cutAt(mark);
    m_pump = std::make_unique<MediaPump>(*m_decoder, m_outputFormat);
    m_renderer.rearm();
    m_decoding = true;
    if (m_ring->writable() >= m_switchRoom) {
        Busy busy(*this);
        m_decoding = m_pump->fill(*m_ring, 0);
    }
    m_state->settlePlace(m_generation, {target, false});
    if (!m_decoding && m_ring->writePosition() == mark) {
        // At or past the end: the media ends there, as played to its end.
        hold();
        endMedia(wmppsMediaEnded);
        return;
    }
    if (paused || m_held) {
        m_playPending = true;
        return;
    }
    m_renderer.play(true);
    m_seekUnheard = true;
    m_state->settlePlace(m_generation, {target, true});
}

// A decoder that scans for the exact length tells it once, when found.
void PlaybackWorker::tellExactLength() {
    if (m_lengthTold || !m_heard || !m_decoder || m_mediaRate <= 0)
        return;
    const std::optional<std::uint64_t> frames = m_decoder->exactFrames();
    if (!frames)
        return;
    m_lengthTold = true;
    m_state->settleLength(m_generation,
                          std::chrono::microseconds(*frames * 1'000'000 / unsigned(m_mediaRate)));
}

void PlaybackWorker::endMedia(int state) {
    m_pump.reset();
    m_decoder.reset();
    m_held = false;
    m_state->settle(m_generation, state);
    if (state == wmppsMediaEnded)
        m_state->settle(m_generation, wmppsStopped);
}

PlaybackWorker::Step PlaybackWorker::ensureOutput(std::string& why) {
    if (m_output && !m_outputOpening && m_output->lost())
        closeOutput();
    if (m_output && !m_outputOpening)
        return Step::Done;
    if (!m_output) {
        m_output = m_outputFactory();
        if (!m_output) {
            why = "no sound output";
            return Step::Failed;
        }
        m_output->watch(*m_wakeup);
        m_outputOpening = true;
    }
    AudioFormat format;
    if (!m_output->open(m_renderer, format, why)) {
        if (m_output->pending())
            return Step::Pending;
        m_output.reset();
        m_outputOpening = false;
        return Step::Failed;
    }
    m_outputOpening = false;
    m_released = false;
    const auto samples = [&](double seconds) {
        return std::size_t(seconds * format.rate) * std::size_t(format.channels);
    };
    m_ring = std::make_unique<SampleRing>(samples(kRingSeconds + kSwitchRoomSeconds),
                                          samples(kUnheardSeconds));
    m_switchRoom = samples(kSwitchRoomSeconds);
    m_renderer.configure(*m_ring, format);
    m_outputFormat = format;
    m_running = false;
    m_starting = false;
    return Step::Done;
}

void PlaybackWorker::closeOutput() {
    m_output.reset();
    m_outputOpening = false;
    m_ring.reset();
    m_running = false;
    m_starting = false;
    m_opening.reset();
    m_pump.reset();
    m_decoder.reset();
}

// What plays fades out if the device calls back soon; then the device closes.
void PlaybackWorker::quit() {
    if (m_output && m_running && !m_renderer.quiet()) {
        m_renderer.hold();
        const auto deadline = Clock::now() + kQuitFade;
        while (!m_renderer.quiet() && Clock::now() < deadline)
            m_wakeup->waitFor(
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    }
    closeOutput();
}
