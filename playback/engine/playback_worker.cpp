#include "playback_worker.h"

#include "engine_log.h"
#include "media_pump.h"

namespace {

// Well under a second of audio: long enough to ride out a slow read, short
// enough that memory stays small whatever the file's length.
constexpr double kRingSeconds = 0.25;

// While sound flows the callback wakes the worker; this bounds how late a
// device that stopped calling back (unplugged) is noticed.
constexpr std::chrono::milliseconds kLostCheck{100};

// A running device calls back at least this often; one that has not faded
// out by then is not calling back at all.
constexpr std::chrono::milliseconds kFadeTimeout{400};

constexpr std::chrono::milliseconds kForever{std::chrono::hours(1)};

} // namespace

PlaybackWorker::PlaybackWorker(AudioOutputFactory output, PlayStateObserver observer,
                               std::function<void()> infoChanged, EngineTimings timings)
    : m_outputFactory(std::move(output))
    , m_observer(std::move(observer))
    , m_infoChanged(std::move(infoChanged))
    , m_timings(timings) {}

PlaybackWorker::~PlaybackWorker() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_mailbox.quit = true;
        postLocked();
    }
    m_thread.join();
}

void PlaybackWorker::open(std::string path) {
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread(&PlaybackWorker::run, this);
    // A new media supersedes whatever was still asked of the old one.
    m_mailbox.open = std::move(path);
    m_mailbox.paused = false;
    postLocked();
    const unsigned play = m_info.play + 1;
    m_info = {};
    m_info.play = play;
    setStateLocked(wmppsTransitioning);
    if (m_infoChanged)
        m_infoChanged();
}

// Only the states after an open that reached the device have a position of
// their own; until then the last media's would be read.
std::chrono::microseconds PlaybackWorker::position() const {
    switch (state()) {
    case wmppsUndefined:
    case wmppsTransitioning:
    case wmppsReady:
        return {};
    default:
        return m_renderer.played();
    }
}

MediaInfo PlaybackWorker::info() const {
    std::lock_guard lock(m_mutex);
    return m_info;
}

void PlaybackWorker::pause() {
    std::lock_guard lock(m_mutex);
    if (state() != wmppsPlaying)
        return;
    m_mailbox.paused = true;
    postLocked();
    setStateLocked(wmppsPaused);
}

void PlaybackWorker::resume() {
    std::lock_guard lock(m_mutex);
    if (state() != wmppsPaused)
        return;
    m_mailbox.paused = false;
    postLocked();
    setStateLocked(wmppsPlaying);
}

void PlaybackWorker::postLocked() {
    m_wakeup.post();
}

void PlaybackWorker::setStateLocked(int state) {
    m_state.store(state, std::memory_order_release);
    if (m_observer)
        m_observer(state);
}

// The worker's own move, with what the decoder of a media it `opened` read.
// A media asked for since stands (its 9 is the truth until the worker takes
// it up); a pause or resume of the media that has stopped no longer applies.
void PlaybackWorker::settle(int state, const Decoder* opened) {
    std::lock_guard lock(m_mutex);
    if (m_mailbox.open)
        return;
    if (state != wmppsPlaying)
        m_mailbox.paused = false;
    if (opened) {
        const MediaTags tags = opened->tags();
        m_info.title = QString::fromStdString(tags.title);
        for (const std::string& artist : tags.artists)
            m_info.artists.append(QString::fromStdString(artist));
        m_info.album = QString::fromStdString(tags.album);
        if (const int rate = opened->format().rate; tags.frames && rate > 0)
            m_info.length = std::chrono::microseconds(*tags.frames * 1'000'000 / unsigned(rate));
    }
    setStateLocked(state);
    if (opened && m_infoChanged)
        m_infoChanged();
}

void PlaybackWorker::run() {
    for (;;) {
        Mailbox mail;
        {
            std::lock_guard lock(m_mutex);
            mail.quit = m_mailbox.quit;
            mail.open = std::exchange(m_mailbox.open, std::nullopt);
            mail.paused = m_mailbox.paused;
        }
        if (mail.quit)
            break;
        if (mail.open)
            start(*mail.open);
        else if (m_pump)
            keepPlaying(mail.paused);
        releaseWhenDue();
        m_wakeup.waitFor(nextWait());
    }
    if (m_pump && m_running && !m_held)
        quiesce();
    closeOutput();
}

std::chrono::milliseconds PlaybackWorker::nextWait() const {
    std::chrono::milliseconds wait = m_pump && !m_held ? kLostCheck : kForever;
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
    if (m_output && m_running)
        m_output->release();
    m_running = false;
}

void PlaybackWorker::start(const std::string& path) {
    std::string why;
    auto decoder = openDecoder(path, why);
    if (decoder && !ensureOutput(why))
        decoder.reset();
    m_pump.reset();
    m_decoder.reset();
    m_held = false;
    if (!decoder) {
        qCInfo(lcEngine, "cannot play \"%s\": %s", path.c_str(), why.c_str());
        stopSound();
        settle(wmppsReady);
        return;
    }
    // While the device runs the new media goes into the ring the callback
    // does not read, and the callback switches over after the old one's
    // fade-out; otherwise the callback is not running and any ring will do.
    const unsigned next = m_running ? spareRing() : m_current;
    // The second ring is made at the first switch: a player that plays one
    // file at a time never needs it.
    if (!m_rings[next])
        m_rings[next] = std::make_unique<SampleRing>(m_rings[m_current]->capacity());
    SampleRing& ring = *m_rings[next];
    ring.clear();
    auto pump = std::make_unique<MediaPump>(*decoder, m_outputFormat);
    m_renderer.rearm();
    m_decoding = pump->fill(ring);
    if (!m_decoding && ring.readable() == 0) {
        qCInfo(lcEngine, "cannot play \"%s\": no samples in it", path.c_str());
        stopSound();
        settle(wmppsReady);
        return;
    }
    m_renderer.useRing(next, ring);
    m_renderer.play(Renderer::Start::AsItIs);
    m_current = next;
    if (!m_running && !m_output->resume()) {
        // Let go of after the last media, and no device to be had now.
        qCInfo(lcEngine, "cannot play \"%s\": the sound device could not be taken back",
               path.c_str());
        closeOutput();
        settle(wmppsReady);
        return;
    }
    m_running = true;
    m_releaseAt.reset();
    m_decoder = std::move(decoder);
    m_pump = std::move(pump);
    settle(wmppsPlaying, m_decoder.get());
}

// Whatever played fades out; the device is let go of a while later.
void PlaybackWorker::stopSound() {
    if (m_running)
        m_renderer.hold();
    m_releaseAt = Clock::now() + m_timings.releaseAfter;
}

// The ring the callback does not read, once it has switched over to the
// current one after the last start. A device that does not call back is
// paused instead, after which the callback reads no ring at all.
unsigned PlaybackWorker::spareRing() {
    const auto deadline = Clock::now() + kFadeTimeout;
    while (!m_renderer.onRing(m_current)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            m_output->pause();
            m_running = false;
            break;
        }
        m_wakeup.waitFor(left);
    }
    return 1 - m_current;
}

void PlaybackWorker::keepPlaying(bool paused) {
    if (paused && !m_held)
        pausePlayback();
    else if (!paused && m_held)
        resumePlayback();
    if (!m_pump)
        return;
    if (m_running && m_output->lost()) {
        qCInfo(lcEngine, "the sound device stopped while playing");
        closeOutput();
        endMedia(wmppsStopped);
        return;
    }
    SampleRing& ring = *m_rings[m_current];
    m_renderer.rearm();
    if (m_decoding)
        m_decoding = m_pump->fill(ring);
    // The media's last sample has been rendered, held or not: it has ended.
    if (!m_decoding && ring.readable() == 0) {
        m_renderer.hold();
        m_releaseAt = Clock::now() + m_timings.releaseAfter;
        endMedia(wmppsMediaEnded);
    }
}

// The fade starts at the callback's next block; the device keeps running
// (on silence) until the release.
void PlaybackWorker::pausePlayback() {
    m_renderer.hold();
    m_held = true;
    m_releaseAt = Clock::now() + m_timings.releaseAfter;
}

void PlaybackWorker::resumePlayback() {
    m_held = false;
    m_releaseAt.reset();
    if (m_output->lost()) {
        qCInfo(lcEngine, "the sound device was lost while paused");
        closeOutput();
        endMedia(wmppsStopped);
        return;
    }
    m_renderer.play(Renderer::Start::FadingIn);
    if (!m_running && !m_output->resume()) {
        qCInfo(lcEngine, "the sound device could not be taken back at the resume");
        closeOutput();
        endMedia(wmppsStopped);
        return;
    }
    m_running = true;
}

void PlaybackWorker::endMedia(int state) {
    m_pump.reset();
    m_decoder.reset();
    m_held = false;
    settle(state);
    if (state == wmppsMediaEnded)
        settle(wmppsStopped);
}

bool PlaybackWorker::ensureOutput(std::string& why) {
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
    m_rings[0] = std::make_unique<SampleRing>(samples);
    m_rings[1].reset();
    m_renderer.configure(*m_rings[0], format);
    m_current = 0;
    m_outputFormat = format;
    m_output = std::move(output);
    m_running = false;
    return true;
}

// Fades out what plays and waits until the callback no longer touches the
// ring. A device that does not call back is paused instead, which gives the
// same guarantee.
void PlaybackWorker::quiesce() {
    m_renderer.hold();
    const auto deadline = Clock::now() + kFadeTimeout;
    while (!m_renderer.quiet()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || m_output->lost()) {
            m_output->pause();
            m_running = false;
            return;
        }
        m_wakeup.waitFor(left);
    }
}

void PlaybackWorker::closeOutput() {
    m_output.reset();
    for (auto& ring : m_rings)
        ring.reset();
    m_running = false;
    m_pump.reset();
    m_decoder.reset();
}
