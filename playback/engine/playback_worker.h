#pragma once

#include "audio_engine.h"
#include "decoder.h"
#include "play_state.h"
#include "renderer.h"
#include "sample_ring.h"
#include "wakeup.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

class MediaPump;

// One worker's life: it opens the media and the device, keeps the ring
// filled and takes the play state's moves, on a thread of its own, until it
// is told to quit or is given up. It sleeps only on its wake-up, which the
// commands, the device callback and the output's own loop post.
//
// Its calls into the device return within AudioOutput::kCallBound; one the
// server has not answered yet is made again when the output posts. A read
// of the media may block for good (a dead mount), so reads are timed, and a
// worker stuck in one while a write waits is given up; it finishes on its
// own when, if ever, the read returns, and changes nothing of the play state.
//
// Each kind of stop has one verb, the same in the renderer and the device:
//   hold     the sound fades out and the place is kept (a pause, an end, a
//            refused open); the device stops once the fade has played
//            (AudioOutput::stop()), so that a paused player costs the server
//            nothing, and is released a while later
//   release  the device lets go of its stream until it is reopened, by the
//            next resume or media
//   end      the media is done with: its decoder goes, and the state moves
//   close    the device is closed for good, and the ring with it
// The device starts (AudioOutput::start()) after its open and after a hold,
// and is reopened (reopen()) after a release or a loss found while paused.
// A lost device ends the media and closes the device; quitting holds, for
// a moment, and closes.
class PlaybackWorker {
public:
    PlaybackWorker(std::shared_ptr<PlayState> state, unsigned generation,
                   std::shared_ptr<Wakeup> wakeup, AudioOutputFactory output,
                   DecoderFactory decoders, EngineTimings timings);
    ~PlaybackWorker();
    PlaybackWorker(const PlaybackWorker&) = delete;
    PlaybackWorker& operator=(const PlaybackWorker&) = delete;

    // The worker thread's body; returns when told to quit or given up.
    void run();

    // The rest, any thread.
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    // How long the worker has been inside a read of the media, or zero.
    std::chrono::steady_clock::duration busyFor() const;
    const Renderer& renderer() const { return m_renderer; }
    // The device has taken samples of the media the worker last began.
    bool heardWhatItOpens() const {
        return m_begun.load(std::memory_order_acquire) && m_renderer.played().count() > 0;
    }

private:
    using Clock = std::chrono::steady_clock;
    class Busy;

    enum class Step { Done, Pending, Failed };
    struct Opening {
        std::string path;
        std::unique_ptr<Decoder> decoder;
    };

    void open(const std::string& path);
    void continueOpen();
    void startOutput();
    void seekTo(std::chrono::microseconds target, bool paused);
    void tellExactLength();
    void refused(const std::string& path, const char* why);
    void keepPlaying(bool paused);
    void hold();
    void resume();
    bool deviceStalled();
    bool reopenAfterSilentResume();
    void deviceLost(const char* what);
    void endMedia(int state);
    void releaseWhenDue();
    std::chrono::milliseconds nextWait() const;
    Step ensureOutput(std::string& why);
    void closeOutput();
    void quit();

    const std::shared_ptr<PlayState> m_state;
    const unsigned m_generation;
    const std::shared_ptr<Wakeup> m_wakeup;
    const AudioOutputFactory m_outputFactory;
    const DecoderFactory m_decoders;
    const EngineTimings m_timings;
    std::atomic<Clock::rep> m_busySince{0};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_begun{false}; // the media asked for last is in the renderer's hands

    // The renderer and the ring are shared with the device callback while the
    // device runs. Declared before the output so they outlive it.
    AudioFormat m_outputFormat;
    std::unique_ptr<SampleRing> m_ring;
    std::size_t m_switchRoom = 0; // samples the ring keeps free for a switch
    Renderer m_renderer;
    std::unique_ptr<AudioOutput> m_output;
    bool m_outputOpening = false; // made, and its open() still pending
    bool m_running = false;       // started, so the callback may run
    bool m_starting = false;      // its start() or reopen() still pending
    bool m_released = false;      // let go of: reopen() rather than start()

    // The media whose device is still opening.
    std::optional<Opening> m_opening;
    // The media being played, paused or not.
    std::unique_ptr<Decoder> m_decoder;
    std::unique_ptr<MediaPump> m_pump;
    bool m_decoding = false; // the decoder has samples not yet in the ring
    bool m_held = false;     // paused: the renderer fades out and holds
    bool m_heard = false;    // the device has taken its first samples
    int m_mediaRate = 0;     // of its first frames, which count its frames
    // Moved to another place: from m_placeBase on, and not yet heard there;
    // the renderer's play() of the new place left for the resume.
    std::chrono::microseconds m_placeBase{0};
    bool m_seekUnheard = false;
    bool m_playPending = false;
    bool m_lengthTold = false;
    std::optional<Clock::time_point> m_releaseAt;
    // The device's progress, for a device that stops calling back.
    std::uint64_t m_blocks = 0;
    Clock::time_point m_blocksAt;
    // The device's blocks at the last resume, until a device silent since
    // then has been opened again once, or another media starts.
    std::optional<std::uint64_t> m_blocksAtResume;
};
