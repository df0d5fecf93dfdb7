#include "playback_session.h"

#include "engine_log.h"
#include "media_pump.h"

namespace {

// Well under a second of audio: long enough to ride out a slow read, short
// enough that memory stays small whatever the file's length.
constexpr double kRingSeconds = 0.25;

// While sound flows the callback wakes the worker several times a second;
// this bounds how late a device that stopped (unplugged) is noticed.
constexpr std::chrono::milliseconds kLostCheck{100};

// A running device calls back at least this often; one that has not faded
// out by then is not calling back at all.
constexpr std::chrono::milliseconds kFadeTimeout{400};

// A device that has asked for nothing for this long while it should be
// playing is not playing, whatever it says.
constexpr std::chrono::milliseconds kStallTime{1000};

// At quitting, what plays fades out if the device lets it this soon.
constexpr std::chrono::milliseconds kQuitFade{150};

constexpr std::chrono::milliseconds kForever{std::chrono::hours(1)};

} // namespace

// Marks the worker as inside a call that may block, for busyFor().
class PlaybackSession::Busy {
public:
    explicit Busy(PlaybackSession& session)
        : m_since(session.m_busySince) {
        m_since.store(std::max<Clock::rep>(Clock::now().time_since_epoch().count(), 1),
                      std::memory_order_relaxed);
    }
    ~Busy() { m_since.store(0, std::memory_order_relaxed); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    std::atomic<Clock::rep>& m_since;
};

PlaybackSession::PlaybackSession(std::shared_ptr<PlayState> state, unsigned generation,
                                 std::shared_ptr<Wakeup> wakeup, AudioOutputFactory output,
                                 DecoderFactory decoders, EngineTimings timings)
    : m_state(std::move(state))
    , m_generation(generation)
    , m_wakeup(std::move(wakeup))
    , m_outputFactory(std::move(output))
    , m_decoders(std::move(decoders))
    , m_timings(timings)
    , m_renderer(m_state->volume, *m_wakeup) {}

PlaybackSession::~PlaybackSession() = default;

std::chrono::steady_clock::duration PlaybackSession::busyFor() const {
    const Clock::rep since = m_busySince.load(std::memory_order_relaxed);
    if (since == 0)
        return {};
    return Clock::now() - Clock::time_point(Clock::duration(since));
}

void PlaybackSession::run() {
    for (;;) {
        const std::optional<PlayState::Mail> mail = m_state->take(m_generation);
        if (!mail || mail->quit)
            break;
        if (mail->open)
            start(*mail->open);
        if (m_next) {
            if (m_renderer.quiet() || Clock::now() >= m_nextBy)
                open(*std::exchange(m_next, std::nullopt));
        } else if (m_pump) {
            keepPlaying(mail->paused);
        }
        releaseWhenDue();
        m_wakeup->waitFor(nextWait());
    }
    finish();
    m_finished.store(true, std::memory_order_release);
}

std::chrono::milliseconds PlaybackSession::nextWait() const {
    std::chrono::milliseconds wait = kForever;
    if (m_next)
        wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(m_nextBy - Clock::now()),
                          std::chrono::milliseconds(1), kFadeTimeout);
    else if (m_pump && !m_held)
        wait = kLostCheck;
    if (m_releaseAt) {
        const auto due = std::chrono::ceil<std::chrono::milliseconds>(*m_releaseAt - Clock::now());
        wait = std::clamp(due, std::chrono::milliseconds(1), wait);
    }
    return wait;
}

// The device is let go of a while after the sound stopped, not at once: a
// resume or a next file soon after starts on the same stream.
void PlaybackSession::releaseWhenDue() {
    if (!m_releaseAt || Clock::now() < *m_releaseAt)
        return;
    m_releaseAt.reset();
    if (m_output && m_running) {
        Busy busy(*this);
        m_output->release();
    }
    m_running = false;
}

// What plays fades out first; the new media starts once the callback has
// gone quiet (or at once, where it does not run), in open().
void PlaybackSession::start(const std::string& path) {
    m_begun.store(false, std::memory_order_release);
    m_pump.reset();
    m_decoder.reset();
    m_held = false;
    if (m_running && !m_renderer.quiet()) {
        m_renderer.hold();
        m_next = path;
        m_nextBy = Clock::now() + kFadeTimeout;
        return;
    }
    m_next.reset();
    open(path);
}

void PlaybackSession::open(const std::string& path) {
    if (m_running && !m_renderer.quiet()) {
        qCInfo(lcEngine, "the sound device does not call back: opening it again");
        closeOutput();
    }
    std::string why;
    std::unique_ptr<Decoder> decoder;
    {
        Busy busy(*this);
        decoder = m_decoders(path, why);
    }
    if (decoder) {
        Busy busy(*this);
        if (!ensureOutput(why))
            decoder.reset();
    }
    if (!decoder) {
        qCInfo(lcEngine, "cannot play \"%s\": %s", path.c_str(), why.c_str());
        stopSound();
        m_state->settle(m_generation, wmppsReady);
        return;
    }
    // The callback is quiet or not running: it reads nothing of the ring.
    m_ring->clear();
    auto pump = std::make_unique<MediaPump>(*decoder, m_outputFormat);
    m_renderer.rearm();
    {
        Busy busy(*this);
        m_decoding = pump->fill(*m_ring);
    }
    if (!m_decoding && m_ring->readable() == 0) {
        qCInfo(lcEngine, "cannot play \"%s\": no samples in it", path.c_str());
        stopSound();
        m_state->settle(m_generation, wmppsReady);
        return;
    }
    m_renderer.play(Renderer::Start::AsItIs);
    m_begun.store(true, std::memory_order_release);
    if (!m_running) {
        Busy busy(*this);
        if (!m_output->resume()) {
            // Let go of after the last media, and no device to be had now.
            qCInfo(lcEngine, "cannot play \"%s\": the sound device could not be taken back",
                   path.c_str());
            closeOutput();
            m_state->settle(m_generation, wmppsReady);
            return;
        }
    }
    m_running = true;
    m_releaseAt.reset();
    m_decoder = std::move(decoder);
    m_pump = std::move(pump);
    m_heard = false;
    m_blocks = m_renderer.blocks();
    m_blocksAt = Clock::now();
    m_blocksAtResume.reset();
}

// Whatever played fades out; the device is let go of a while later.
void PlaybackSession::stopSound() {
    if (m_running)
        m_renderer.hold();
    m_releaseAt = Clock::now() + m_timings.releaseAfter;
}

void PlaybackSession::keepPlaying(bool paused) {
    // The state says 3 once sound flows, not before.
    if (!m_heard && m_renderer.played().count() > 0) {
        m_heard = true;
        m_state->settle(m_generation, wmppsPlaying, m_decoder.get());
    }
    if (paused && !m_held)
        pause();
    else if (!paused && m_held)
        resume();
    if (!m_pump)
        return;
    if (m_running && !m_held) {
        if (m_output->lost()) {
            deviceLost("the sound device stopped while playing");
            return;
        }
        if (deviceStalled() && !reopenAfterSilentResume()) {
            deviceLost("the sound device took nothing for a second");
            return;
        }
    }
    m_renderer.rearm();
    if (m_decoding) {
        Busy busy(*this);
        m_decoding = m_pump->fill(*m_ring);
    }
    // The media's last sample has been rendered, held or not: it has ended.
    if (!m_decoding && m_ring->readable() == 0) {
        m_renderer.hold();
        m_releaseAt = Clock::now() + m_timings.releaseAfter;
        endMedia(wmppsMediaEnded);
    }
}

bool PlaybackSession::deviceStalled() {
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
bool PlaybackSession::reopenAfterSilentResume() {
    if (m_blocksAtResume != m_renderer.blocks())
        return false;
    m_blocksAtResume.reset();
    qCInfo(lcEngine, "the sound device took nothing since the resume: opening it again");
    Busy busy(*this);
    m_output->release();
    if (!m_output->resume()) {
        m_running = false;
        return false;
    }
    m_blocks = m_renderer.blocks();
    m_blocksAt = Clock::now();
    return true;
}

// The state tells first; closing a device that hangs may take long.
void PlaybackSession::deviceLost(const char* what) {
    qCInfo(lcEngine, "%s", what);
    endMedia(m_heard ? wmppsStopped : wmppsReady);
    closeOutput();
}

// The fade starts at the callback's next block; the device keeps running
// (on silence) until the release.
void PlaybackSession::pause() {
    m_renderer.hold();
    m_held = true;
    m_releaseAt = Clock::now() + m_timings.releaseAfter;
}

// A device lost while paused is opened again in the same format, so what the
// ring holds plays on from where it paused.
void PlaybackSession::resume() {
    m_held = false;
    m_releaseAt.reset();
    if (m_running && m_output->lost()) {
        qCInfo(lcEngine, "the sound device was lost while paused: opening it again");
        Busy busy(*this);
        m_output->release();
        m_running = false;
    }
    m_renderer.play(Renderer::Start::FadingIn);
    if (!m_running) {
        Busy busy(*this);
        if (!m_output->resume()) {
            qCInfo(lcEngine, "no sound device to resume on; still paused");
            m_renderer.hold();
            m_held = true;
            m_state->settle(m_generation, wmppsPaused);
            return;
        }
    }
    m_running = true;
    m_blocks = m_renderer.blocks();
    m_blocksAt = Clock::now();
    m_blocksAtResume = m_blocks;
}

void PlaybackSession::endMedia(int state) {
    m_pump.reset();
    m_decoder.reset();
    m_held = false;
    m_state->settle(m_generation, state);
    if (state == wmppsMediaEnded)
        m_state->settle(m_generation, wmppsStopped);
}

bool PlaybackSession::ensureOutput(std::string& why) {
    if (m_output && m_output->lost())
        closeOutput();
    if (m_output)
        return true;
    auto output = m_outputFactory();
    AudioFormat format;
    if (!output || !output->open(m_renderer, format, why)) {
        if (!output)
            why = "no sound output";
        return false;
    }
    const auto samples = std::size_t(kRingSeconds * format.rate) * std::size_t(format.channels);
    m_ring = std::make_unique<SampleRing>(samples);
    m_renderer.configure(*m_ring, format);
    m_outputFormat = format;
    m_output = std::move(output);
    m_running = false;
    return true;
}

void PlaybackSession::closeOutput() {
    {
        Busy busy(*this);
        m_output.reset();
    }
    m_ring.reset();
    m_running = false;
    m_pump.reset();
    m_decoder.reset();
    m_next.reset();
}

// What plays fades out if the device calls back soon; then the device closes.
void PlaybackSession::finish() {
    if (m_output && m_running && !m_renderer.quiet()) {
        m_renderer.hold();
        const auto deadline = Clock::now() + kQuitFade;
        while (!m_renderer.quiet() && Clock::now() < deadline)
            m_wakeup->waitFor(
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    }
    closeOutput();
}
