#include "engine_control.h"

#include "engine_log.h"
#include "mpg123_decoder.h"
#include "playback_worker.h"

#include <thread>

namespace {

// The worker's calls into the device return within a bound of their own; a
// read of the media does not where its mount has died. A worker that has
// been in a read this long while a write waits for it is taken for stuck.
constexpr std::chrono::milliseconds kReadGivenUpAfter{1000};
// How long closing waits for the worker to fade out and close the device.
constexpr std::chrono::milliseconds kQuitWait{700};
// And then for the length scans of its media, which stop at their next read:
// a process that exits with one still reading may crash in its exit (seen
// under Wine).
constexpr std::chrono::milliseconds kScansWait{200};

} // namespace

EngineControl::EngineControl(AudioOutputFactory output, DecoderFactory decoders,
                             PlayStateObserver observer, std::function<void()> infoChanged,
                             EngineTimings timings)
    : m_outputFactory(std::move(output))
    , m_decoders(decoders ? std::move(decoders) : DecoderFactory(&openDecoder))
    , m_timings(timings)
    , m_state(std::make_shared<PlayState>(std::move(observer), std::move(infoChanged))) {}

EngineControl::~EngineControl() {
    std::unique_lock lock(m_state->m_mutex);
    m_state->m_closing = true;
    m_state->m_mail.quit = true;
    if (m_state->m_wakeup)
        m_state->m_wakeup->post();
    m_state->m_changed.notify_all();
    const bool finished = !m_worker || m_state->m_changed.wait_for(lock, kQuitWait, [this] {
        return m_worker->finished();
    });
    if (!finished) {
        qCInfo(lcEngine, "the worker did not finish: left to the process's exit");
        giveUpLocked();
    }
    // No worker calls the observers from here on.
    ++m_state->m_generation;
    lock.unlock();
    if (m_thread.joinable())
        m_thread.join();
    const auto deadline = std::chrono::steady_clock::now() + kScansWait;
    while (runningLengthScans() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void EngineControl::open(std::string path) {
    std::lock_guard lock(m_state->m_mutex);
    PlayState& s = *m_state;
    if (s.state() == wmppsTransitioning && m_worker && m_worker->busyFor() < kReadGivenUpAfter) {
        const bool pending = s.m_mail.open == path;
        const bool opening = !s.m_mail.open && s.m_opening == path && !m_worker->heardWhatItOpens();
        if (pending || opening)
            return;
    }
    if (m_worker && m_worker->busyFor() >= kReadGivenUpAfter) {
        qCInfo(lcEngine, "the worker is stuck in a read: a new one takes over");
        giveUpLocked();
    }
    // A new media supersedes whatever was still asked of the old one.
    s.m_mail.open = std::move(path);
    s.m_mail.seek.reset();
    s.m_mail.paused = false;
    s.m_newPlay = true;
    s.m_place = {};
    s.setStateLocked(wmppsTransitioning);
    if (!m_worker)
        startLocked();
    s.m_wakeup->post();
}

bool EngineControl::takeOverIfStuck() {
    std::lock_guard lock(m_state->m_mutex);
    PlayState& s = *m_state;
    if (s.m_closing || !m_worker || !s.m_mail.open)
        return false;
    if (m_worker->busyFor() < kReadGivenUpAfter)
        return m_worker->busyFor().count() > 0;
    qCInfo(lcEngine, "the worker is stuck in a read: a new one takes the write");
    giveUpLocked();
    startLocked();
    s.m_wakeup->post();
    return false;
}

std::chrono::milliseconds EngineControl::stuckAfter() {
    return kReadGivenUpAfter;
}

void EngineControl::seek(std::chrono::microseconds position) {
    std::lock_guard lock(m_state->m_mutex);
    PlayState& s = *m_state;
    if ((state() != wmppsPlaying && state() != wmppsPaused) || !s.m_info.seekable || s.m_newPlay)
        return;
    position = std::max(position, std::chrono::microseconds(0));
    if (s.m_info.length)
        position = std::min(position, *s.m_info.length);
    s.m_mail.seek = position;
    s.m_place = {position, false};
    if (s.m_wakeup)
        s.m_wakeup->post();
}

void EngineControl::pause() {
    std::lock_guard lock(m_state->m_mutex);
    if (state() != wmppsPlaying)
        return;
    m_state->m_mail.paused = true;
    if (m_state->m_wakeup)
        m_state->m_wakeup->post();
    m_state->setStateLocked(wmppsPaused);
}

void EngineControl::resume() {
    std::lock_guard lock(m_state->m_mutex);
    if (state() != wmppsPaused)
        return;
    m_state->m_mail.paused = false;
    if (m_state->m_wakeup)
        m_state->m_wakeup->post();
    m_state->setStateLocked(wmppsPlaying);
}

// Only the states after an open that reached the device have a position of
// their own; until then the last media's would be read.
std::chrono::microseconds EngineControl::position() const {
    std::lock_guard lock(m_state->m_mutex);
    switch (state()) {
    case wmppsUndefined:
    case wmppsTransitioning:
    case wmppsReady:
        return {};
    default: {
        const PlayState::Place& place = m_state->m_place;
        if (!place.counting || !m_worker)
            return place.base;
        return place.base + m_worker->renderer().played();
    }
    }
}

void EngineControl::startLocked() {
    PlayState& s = *m_state;
    s.m_wakeup = std::make_shared<Wakeup>();
    m_worker = std::make_shared<PlaybackWorker>(m_state, s.m_generation, s.m_wakeup,
                                                m_outputFactory, m_decoders, m_timings);
    m_thread = std::thread([worker = m_worker, state = m_state] {
        worker->run();
        std::lock_guard lock(state->m_mutex);
        state->m_changed.notify_all();
    });
}

// The worker keeps what it holds (its decoder, its device) and finishes on
// its own, if ever; the next command starts another.
void EngineControl::giveUpLocked() {
    ++m_state->m_generation;
    m_state->m_opening.reset();
    m_state->m_wakeup.reset();
    m_thread.detach();
    m_worker.reset();
}
