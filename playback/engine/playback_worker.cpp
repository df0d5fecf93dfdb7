#include "playback_worker.h"

#include "media_pump.h"

#include <chrono>

namespace {

// Well under a second of audio: long enough to ride out a slow read, short
// enough that memory stays small whatever the file's length.
constexpr double kRingSeconds = 0.25;

// While sound flows the callback wakes the worker; this bounds how late a
// device that stopped calling back (unplugged) is noticed.
constexpr std::chrono::milliseconds kLostCheck{100};

} // namespace

PlaybackWorker::PlaybackWorker(AudioOutputFactory output, PlayStateObserver observer)
    : m_outputFactory(std::move(output))
    , m_observer(std::move(observer)) {}

PlaybackWorker::~PlaybackWorker() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
        postLocked({Command::Quit, {}});
    }
    m_thread.join();
}

void PlaybackWorker::open(std::string path) {
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread(&PlaybackWorker::run, this);
    // A new media supersedes whatever was still asked of the old one.
    m_requests.clear();
    postLocked({Command::Open, std::move(path)});
    setStateLocked(wmppsTransitioning);
}

void PlaybackWorker::pause() {
    std::lock_guard lock(m_mutex);
    if (state() != wmppsPlaying)
        return;
    postLocked({Command::Pause, {}});
    setStateLocked(wmppsPaused);
}

void PlaybackWorker::resume() {
    std::lock_guard lock(m_mutex);
    if (state() != wmppsPaused)
        return;
    postLocked({Command::Resume, {}});
    setStateLocked(wmppsPlaying);
}

void PlaybackWorker::postLocked(Request request) {
    m_requests.push_back(std::move(request));
    m_requested.notify_one();
    m_wakeup.post();
}

void PlaybackWorker::setStateLocked(int state) {
    m_state.store(state, std::memory_order_release);
    if (m_observer)
        m_observer(state);
}

// The worker's view is stale while requests wait: the caller has already set
// the state they lead to, and the worker will act on them next.
void PlaybackWorker::publish(int state) {
    std::lock_guard lock(m_mutex);
    if (m_requests.empty())
        setStateLocked(state);
}

void PlaybackWorker::run() {
    for (;;) {
        const Request request = waitForRequest();
        if (request.command == Command::Quit)
            break;
        if (request.command == Command::Open)
            play(request.path);
    }
    closeOutput();
}

PlaybackWorker::Request PlaybackWorker::waitForRequest() {
    std::unique_lock lock(m_mutex);
    m_requested.wait(lock, [this] { return !m_requests.empty(); });
    Request request = std::move(m_requests.front());
    m_requests.pop_front();
    return request;
}

// Carries out pauses and resumes; returns true, leaving it queued, when a new
// media or the end of the engine is asked for.
bool PlaybackWorker::takeControlRequests(bool& paused) {
    for (;;) {
        Command command{};
        {
            std::lock_guard lock(m_mutex);
            if (m_requests.empty())
                return false;
            command = m_requests.front().command;
            if (command == Command::Open || command == Command::Quit)
                return true;
            m_requests.pop_front();
        }
        if (command == Command::Pause && !paused)
            m_output->release();
        else if (command == Command::Resume && paused)
            m_output->resume();
        paused = command == Command::Pause;
    }
}

bool PlaybackWorker::ensureOutput() {
    if (m_output && m_output->lost())
        closeOutput();
    if (m_output)
        return true;
    auto output = m_outputFactory();
    AudioFormat format;
    std::string why;
    if (!output || !output->open(m_renderer, format, why))
        return false;
    const auto samples = std::size_t(kRingSeconds * format.rate) * std::size_t(format.channels);
    m_ring = std::make_unique<SampleRing>(samples);
    m_renderer.configure(*m_ring, format);
    m_outputFormat = format;
    m_output = std::move(output);
    return true;
}

void PlaybackWorker::closeOutput() {
    m_output.reset();
    m_ring.reset();
}

void PlaybackWorker::play(const std::string& path) {
    if (!ensureOutput()) {
        publish(wmppsReady);
        return;
    }
    // Whatever played before stops here, also when the new file fails. With
    // the device paused the callback is not running, so the ring may be emptied.
    // Paused, not released: the new media follows at once.
    m_output->pause();
    m_ring->clear();
    std::string why;
    const auto decoder = openDecoder(path, why);
    if (!decoder) {
        m_output->release();
        publish(wmppsReady);
        return;
    }
    m_renderer.settle();
    MediaPump pump(*decoder, m_outputFormat);
    m_renderer.rearm();
    m_wakeup.drain();
    const bool more = pump.fill(*m_ring);
    if (!more && m_ring->readable() == 0) {
        m_output->release();
        publish(wmppsReady);
        return;
    }
    if (!m_output->resume()) {
        // Released after the last media, and no device to be had now.
        closeOutput();
        publish(wmppsReady);
        return;
    }
    publish(wmppsPlaying);
    if (stream(pump)) {
        m_output->release();
        publish(wmppsMediaEnded);
        publish(wmppsStopped);
    }
}

// Keeps the ring filled until the media has been played out (true), or until
// a new media is asked for or the device is lost (false).
bool PlaybackWorker::stream(MediaPump& pump) {
    bool paused = false;
    bool more = true;
    for (;;) {
        if (takeControlRequests(paused))
            return false;
        if (paused) {
            // No callbacks while paused: wait for the next request alone.
            std::unique_lock lock(m_mutex);
            m_requested.wait(lock, [this] { return !m_requests.empty(); });
            continue;
        }
        if (m_output->lost()) {
            publish(wmppsStopped);
            closeOutput();
            return false;
        }
        m_renderer.rearm();
        if (more)
            more = pump.fill(*m_ring);
        if (!more && m_ring->readable() == 0)
            return true;
        m_wakeup.waitFor(kLostCheck);
    }
}
