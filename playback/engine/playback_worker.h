#pragma once

#include "audio_engine.h"
#include "decoder.h"
#include "renderer.h"
#include "sample_ring.h"
#include "wakeup.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class MediaPump;

// Opens media and the device and keeps the ring filled, on one thread of its
// own started by the first open(). The public calls are for one caller thread
// (the GUI's); each takes the lock only briefly and never waits for the worker.
class PlaybackWorker {
public:
    PlaybackWorker(AudioOutputFactory output, PlayStateObserver observer);
    // Stops the worker and closes the device, whatever is playing.
    ~PlaybackWorker();

    int state() const { return m_state.load(std::memory_order_acquire); }
    // Replaces whatever plays by `path`, from its beginning; the state is 9 at once.
    void open(std::string path);
    // 3 -> 2, and the device is released until the resume; otherwise nothing.
    void pause();
    // 2 -> 3, and playback goes on where it paused; otherwise nothing.
    void resume();

    int volume() const { return m_volume.load(std::memory_order_relaxed); }
    void setVolume(int volume) { m_volume.store(volume, std::memory_order_relaxed); }

private:
    enum class Command { Open, Pause, Resume, Quit };
    struct Request {
        Command command;
        std::string path;
    };

    void postLocked(Request request);
    void setStateLocked(int state);
    void publish(int state);

    void run();
    Request waitForRequest();
    bool takeControlRequests(bool& paused);
    void play(const std::string& path);
    bool ensureOutput();
    void closeOutput();
    bool stream(MediaPump& pump);

    const AudioOutputFactory m_outputFactory;
    const PlayStateObserver m_observer;
    std::atomic<int> m_state{0};
    std::atomic<int> m_volume{MediaSettings::kDefaultVolume};

    std::mutex m_mutex;
    std::condition_variable m_requested;
    std::deque<Request> m_requests;
    Wakeup m_wakeup;
    std::thread m_thread;

    // Worker thread only; the renderer and the ring are shared with the
    // device callback while the device runs. Declared before the output so
    // they outlive it.
    AudioFormat m_outputFormat;
    std::unique_ptr<SampleRing> m_ring;
    Renderer m_renderer{m_volume, m_wakeup};
    std::unique_ptr<AudioOutput> m_output;
};
