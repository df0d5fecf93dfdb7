#pragma once

#include "audio_engine.h"
#include "play_state.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

class PlaybackSession;

// The engine's commands and their rules (see PlayState), and the worker that
// carries them out: started by the first open(), and replaced by a new one
// when it is stuck in a call that does not return (a read of a dead mount, a
// device whose server stopped), so that the state tells the truth within a
// second and the next play is heard. The calls are for one caller thread
// (the GUI's); each takes the lock only briefly and never waits for the
// worker, but for the destructor, which waits a bounded time.
class PlaybackWorker {
public:
    // `infoChanged` is called like `observer`, under the lock, after info() changed.
    PlaybackWorker(AudioOutputFactory output, DecoderFactory decoders, PlayStateObserver observer,
                   std::function<void()> infoChanged, EngineTimings timings);
    // Fades out whatever plays and closes the device; a worker that has not
    // finished within a second is left to the process's exit.
    ~PlaybackWorker();

    int state() const { return m_state->state(); }
    // Replaces whatever plays by `path`, from its beginning: the state is 9
    // at once, and info() that of a new play, its tags to follow. A write of
    // the path being opened, while nothing of it has been heard, continues
    // that open instead.
    void open(std::string path);
    // 3 -> 2; otherwise nothing.
    void pause();
    // 2 -> 3, and playback goes on where it paused; otherwise nothing.
    void resume();

    // See MediaEngine::position() and mediaInfo().
    std::chrono::microseconds position() const;
    MediaInfo info() const { return m_state->info(); }

    int volume() const { return m_state->volume.load(std::memory_order_relaxed); }
    void setVolume(int volume) { m_state->volume.store(volume, std::memory_order_relaxed); }

private:
    void startLocked();
    void giveUpLocked();
    void watch();

    const AudioOutputFactory m_outputFactory;
    const DecoderFactory m_decoders;
    const EngineTimings m_timings;
    const std::shared_ptr<PlayState> m_state;

    // The current worker and its thread, under the state's lock.
    std::shared_ptr<PlaybackSession> m_session;
    std::thread m_thread;
    // Gives up a worker stuck while the state says 3.
    std::thread m_watcher;
};
