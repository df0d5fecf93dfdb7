#pragma once

#include "audio_engine.h"
#include "decoder.h"
#include "renderer.h"
#include "sample_ring.h"
#include "wakeup.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class MediaPump;

// Opens media and the device and keeps the ring filled, on one thread of its
// own started by the first open(). The public calls are for one caller thread
// (the GUI's); each takes the lock only briefly and never waits for the worker.
//
// The worker owns the play state. A command sets the state it leads to at
// once, so that it reads back right away, and leaves a note in the mailbox;
// the worker acts on the note when it next wakes. The worker's own moves (the
// end of the media, a lost device, a failed open) are made under the same lock
// and win over notes that no longer apply: a pause that comes after the end
// is dropped, and the state is then the worker's. Only a newer open() is
// never overridden, for its 9 stands until the worker gets to it.
class PlaybackWorker {
public:
    // `infoChanged` is called like `observer`, under the lock, after info() changed.
    PlaybackWorker(AudioOutputFactory output, PlayStateObserver observer,
                   std::function<void()> infoChanged, EngineTimings timings);
    // Fades out whatever plays, closes the device and stops the worker.
    ~PlaybackWorker();

    int state() const { return m_state.load(std::memory_order_acquire); }
    // Replaces whatever plays by `path`, from its beginning; the state is 9 at
    // once, and info() that of a new play, its tags to follow.
    void open(std::string path);
    // 3 -> 2; otherwise nothing.
    void pause();
    // 2 -> 3, and playback goes on where it paused; otherwise nothing.
    void resume();

    // See MediaEngine::position() and mediaInfo().
    std::chrono::microseconds position() const;
    MediaInfo info() const;

    int volume() const { return m_volume.load(std::memory_order_relaxed); }
    void setVolume(int volume) { m_volume.store(volume, std::memory_order_relaxed); }

private:
    using Clock = std::chrono::steady_clock;

    // What the caller has asked for and the worker not yet seen; under m_mutex.
    struct Mailbox {
        std::optional<std::string> open;
        bool paused = false;
        bool quit = false;
    };

    void postLocked();
    void setStateLocked(int state);
    void settle(int state, const Decoder* opened = nullptr);

    void run();
    void start(const std::string& path);
    void stopSound();
    unsigned spareRing();
    void keepPlaying(bool paused);
    void pausePlayback();
    void resumePlayback();
    void endMedia(int state);
    void releaseWhenDue();
    std::chrono::milliseconds nextWait() const;

    bool ensureOutput(std::string& why);
    void quiesce();
    void closeOutput();

    const AudioOutputFactory m_outputFactory;
    const PlayStateObserver m_observer;
    const std::function<void()> m_infoChanged;
    const EngineTimings m_timings;
    std::atomic<int> m_state{0};
    std::atomic<int> m_volume{MediaSettings::kDefaultVolume};

    mutable std::mutex m_mutex;
    Mailbox m_mailbox;
    MediaInfo m_info;
    Wakeup m_wakeup;
    std::thread m_thread;

    // Worker thread only; the renderer and the rings are shared with the
    // device callback while the device runs. Declared before the output so
    // they outlive it.
    AudioFormat m_outputFormat;
    // Two rings: a new media fills the one the callback does not read.
    std::unique_ptr<SampleRing> m_rings[2];
    unsigned m_current = 0;
    Renderer m_renderer{m_volume, m_wakeup};
    std::unique_ptr<AudioOutput> m_output;
    bool m_running = false; // resumed, so the callback may run

    // The media being played, paused or not.
    std::unique_ptr<Decoder> m_decoder;
    std::unique_ptr<MediaPump> m_pump;
    bool m_decoding = false; // the decoder has samples not yet in the ring
    bool m_held = false;     // paused: the renderer fades out and holds
    std::optional<Clock::time_point> m_releaseAt;
};
