#pragma once

#include "audio_engine.h"
#include "play_state.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

class PlaybackWorker;

// The engine's commands and their rules (see PlayState), and the worker that
// carries them out: started by the first open(), and replaced by a new one
// when it has been stuck in a read (of a dead mount) for a second while a
// write waits for it, so that the next play is heard. The calls are for one caller
// thread (the GUI's); each takes the lock only briefly and never waits for
// the worker, but for the destructor, which waits a bounded time.
class EngineControl {
public:
    // `infoChanged` is called like `observer`, under the lock, after info() changed.
    EngineControl(AudioOutputFactory output, DecoderFactory decoders, PlayStateObserver observer,
                  std::function<void()> infoChanged, EngineTimings timings);
    // Fades out whatever plays and closes the device; a worker that has not
    // finished within a second is left to the process's exit.
    ~EngineControl();

    int state() const { return m_state->state(); }
    // Replaces whatever plays by `path`, from its beginning: the state is 9
    // at once; info() becomes that of the new play, tags and length with it,
    // when the open has its answer. A write of the path being opened, while
    // nothing of it has been heard, continues that open instead.
    void open(std::string path);
    // Called stuckAfter() after an open(): gives a worker stuck in a read
    // for that long, the write not taken, up for a new one that takes it.
    // True when it should be called again as long again from now: the
    // worker is in a read that has not lasted that long yet.
    bool takeOverIfStuck();
    static std::chrono::milliseconds stuckAfter();
    // In 3 or 2, for a seekable media: moves it to `position` (clamped to
    // its start and its end), position() reading the new place at once; it
    // goes on there in the state it was in, or ends there at the end.
    void seek(std::chrono::microseconds position);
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

    const AudioOutputFactory m_outputFactory;
    const DecoderFactory m_decoders;
    const EngineTimings m_timings;
    const std::shared_ptr<PlayState> m_state;

    // The current worker and its thread, under the state's lock.
    std::shared_ptr<PlaybackWorker> m_worker;
    std::thread m_thread;
};
