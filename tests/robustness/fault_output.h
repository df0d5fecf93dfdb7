#pragma once

#include "audio_output.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The faults a test injects into the devices one factory makes, and what
// those devices saw. Shared by the test's thread and the devices' threads.
struct DeviceFaults {
    std::atomic<bool> noDevice{false};           // open(), and resume() after release(), fail
    std::atomic<std::size_t> loseAfterFrames{0}; // a device stops after so many media frames
    std::atomic<int> opens{0};                   // open() calls, failed ones included
    std::atomic<int> releases{0};
    std::atomic<std::size_t> mediaFrames{0};
    std::atomic<int> blocks{0}; // rendered, by any device

    // The device open now stops for good, as when unplugged; the next one
    // opened is healthy.
    void unplug() { ++m_unplugs; }
    int unplugs() const { return m_unplugs.load(); }

    // A device that stops calling back without a word, as SDL's does when its
    // server is stopped: after so many media frames (0: at once, 1: after
    // its first block), and closing it waits, as SDL waits for its audio
    // thread, until the stall is lifted.
    std::atomic<bool> stalls{false};
    std::atomic<std::size_t> stallAfterFrames{0};
    std::atomic<int> stalled{0}; // devices stalled now
    // Every stalled device, and any that stalls later, goes on.
    void lift();
    void waitUntilLifted();
    // Devices made and not yet destroyed.
    std::atomic<int> alive{0};

    // Media samples rendered, interleaved, in the devices' format.
    std::vector<float> captured() const;
    void record(const float* samples, std::size_t count);

private:
    std::atomic<int> m_unplugs{0};
    bool m_lifted = false;
    std::mutex m_stallMutex;
    std::condition_variable m_liftedChanged;
    mutable std::mutex m_mutex;
    std::vector<float> m_captured;
};

// A sound card with no hardware behind it, pulling blocks from the engine on
// a thread of its own at several times real time, with faults on demand.
class FaultOutput final : public AudioOutput {
public:
    FaultOutput(AudioFormat format, std::shared_ptr<DeviceFaults> faults);
    ~FaultOutput() override;

    bool open(AudioSource& source, AudioFormat& format, std::string& why) override;
    bool resume() override;
    void release() override;
    bool lost() const override;

private:
    void run();
    void renderBlockLocked(std::vector<float>& block);
    void stallLocked(std::unique_lock<std::mutex>& lock);

    const AudioFormat m_format;
    const std::shared_ptr<DeviceFaults> m_faults;
    AudioSource* m_source = nullptr;
    std::atomic<int> m_unplugsAtOpen{0};
    std::size_t m_played = 0;
    bool m_released = false;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_stalled{false};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_running = false;
    bool m_quit = false;
    std::thread m_thread;
};

AudioOutputFactory faultFactory(AudioFormat format, std::shared_ptr<DeviceFaults> faults);
