/*
 * Plays the part of a sound card: a thread of the device's own pulls blocks from the source at a
 * paced rate, records the media in them, and stops or stalls when the shared DeviceFaults say so.
 * open() starts the thread, but it renders nothing until resume() sets m_running; release() clears
 * that again, and the destructor ends the thread. m_mutex guards the run flags and is held while a
 * block is rendered.
 */
#include "fault_output.h"

#include <chrono>
#include <utility>

namespace {

constexpr std::size_t kBlockFrames = 256;
constexpr double kSpeed = 8; // times real time

} // namespace

std::vector<float> DeviceFaults::captured() const {
    std::lock_guard lock(m_mutex);
    return m_captured;
}

void DeviceFaults::lift() {
    {
        std::lock_guard lock(m_stallMutex);
        m_lifted = true;
    }
    m_liftedChanged.notify_all();
}

void DeviceFaults::waitUntilLifted() {
    std::unique_lock lock(m_stallMutex);
    m_liftedChanged.wait(lock, [this] { return m_lifted; });
}

void DeviceFaults::record(const float* samples, std::size_t count) {
    std::lock_guard lock(m_mutex);
    m_captured.insert(m_captured.end(), samples, samples + count);
}

FaultOutput::FaultOutput(AudioFormat format, std::shared_ptr<DeviceFaults> faults)
    : m_format(format)
    , m_faults(std::move(faults)) {
    ++m_faults->alive;
}

FaultOutput::~FaultOutput() {
    // m_stalled is never cleared, so this also runs after a stall has ended, when
    // waitUntilLifted() returns at once.
    if (m_stalled)
        m_faults->waitUntilLifted();
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    --m_faults->alive;
}

bool FaultOutput::open(AudioSource& source, AudioFormat& format, std::string& why) {
    ++m_faults->opens;
    if (m_faults->noDevice) {
        why = "no device (injected)";
        return false;
    }
    m_source = &source;
    // Only an unplug after this moment counts: with 2 here, lost() turns true when the count
    // reaches 3.
    m_unplugsAtOpen = m_faults->unplugs();
    format = m_format;
    m_thread = std::thread(&FaultOutput::run, this);
    return true;
}

bool FaultOutput::resume() {
    // A released device goes back to the sound system, which may have none
    // now; one it has, it opens afresh, whatever became of the last.
    if (std::exchange(m_released, false)) {
        if (m_faults->noDevice) {
            m_stopped = true;
            return false;
        }
        ++m_faults->opens;
        std::lock_guard lock(m_mutex);
        m_unplugsAtOpen = m_faults->unplugs();
        m_stopped = false;
        // The limits for loss and stall count from the reopening.
        m_played = 0;
    }
    {
        std::lock_guard lock(m_mutex);
        m_running = true;
    }
    m_changed.notify_all();
    return true;
}

void FaultOutput::release() {
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
    }
    m_released = true;
    ++m_faults->releases;
}

bool FaultOutput::lost() const {
    return m_stopped || m_faults->unplugs() > m_unplugsAtOpen;
}

// Rendering under the lock is what makes release() wait for a block to finish.
void FaultOutput::renderBlockLocked(std::vector<float>& block) {
    const std::size_t media = m_source->render(block.data(), kBlockFrames);
    m_faults->record(block.data(), media * std::size_t(m_format.channels));
    m_faults->mediaFrames += media;
    ++m_faults->blocks;
    m_played += media;
    const std::size_t limit = m_faults->loseAfterFrames;
    // Tested after a whole block, so with 256 media frames in each, a limit of 24000 stops the
    // device after 94 blocks, at 24064.
    if (limit > 0 && m_played >= limit)
        m_stopped = true;
}

// Calls back no more, and says nothing of it.
void FaultOutput::stallLocked(std::unique_lock<std::mutex>& lock) {
    m_stalled = true;
    ++m_faults->stalled;
    // Released so that release() and resume() do not hang on a stalled device; the caller must
    // check its state again afterwards.
    lock.unlock();
    m_faults->waitUntilLifted();
    lock.lock();
    --m_faults->stalled;
}

void FaultOutput::run() {
    std::vector<float> block(kBlockFrames * std::size_t(m_format.channels));
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(double(kBlockFrames) / m_format.rate / kSpeed));
    auto due = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A lost device calls back no more, as SDL's does once it reports stopped.
        m_changed.wait(lock, [this] { return m_quit || (m_running && !lost()); });
        if (m_quit)
            return;
        if (m_faults->stalls && m_played >= m_faults->stallAfterFrames && !m_stalled) {
            stallLocked(lock);
            continue;
        }
        renderBlockLocked(block);
        // Stepping from the last due time keeps the average rate when a wake-up is late. The bound
        // limits the catching up after a pause to about ten blocks; at 48 kHz a period is 256 /
        // 48000 / 8 s, or 0.67 ms.
        due = std::max(due + period, std::chrono::steady_clock::now() - 10 * period);
        m_changed.wait_until(lock, due, [this] { return m_quit || !m_running; });
    }
}

AudioOutputFactory faultFactory(AudioFormat format, std::shared_ptr<DeviceFaults> faults) {
    return [format, faults] { return std::make_unique<FaultOutput>(format, faults); };
}
