#pragma once

#include "decoder.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class Wakeup;

// What a device pulls its samples from.
class AudioSource {
public:
    // Called on the device's own thread, never concurrently with itself. Fills
    // all `frames` frames of `out` (interleaved float, the output's format) and
    // returns how many of them came from the media; the rest is silence.
    // Must not block, lock, allocate or do I/O.
    virtual std::size_t render(float* out, std::size_t frames) noexcept = 0;
    // Takes back up to `frames` of the last frames render() gave, which the
    // device dropped before they were heard: the next render() gives them
    // again, as they would have been given had render() not been called for
    // them, so that a fade asked for meanwhile starts at them. Returns how
    // many it took back: none where those frames were not the media's own
    // at a steady level (a fade, a ramp, a cut, silence), or are gone. Same
    // thread and rules as render().
    virtual std::size_t unrender(std::size_t frames) noexcept {
        (void)frames;
        return 0;
    }

protected:
    ~AudioSource() = default;
};

// A sound device, driven by one thread (the engine's worker). Destroying it
// closes the device for good and never fails; render() is not running once
// the destructor has returned.
//
// No call waits for a sound server longer than kCallBound. An output that
// talks to a server asynchronously returns false from open(), start() or
// reopen() with pending() true while the server has not answered yet; its own loop
// finishes the step and posts the wake-up given to watch(), and the worker
// then makes the same call again, which completes it. A server that is
// slow to answer is waited for, however long: only its own word (refused,
// gone, no sink) fails a step.
class AudioOutput {
public:
    static constexpr std::chrono::milliseconds kCallBound{200};

    virtual ~AudioOutput() = default;

    // Where to post news of a pending step or of a loss; before open().
    virtual void watch(Wakeup& wakeup) { (void)wakeup; }

    // Opens the device stopped, pulling from `source` once started, and
    // reports the format it plays. Returns false and says why when there is
    // no device (or, with pending(), not yet).
    virtual bool open(AudioSource& source, AudioFormat& format, std::string& why) = 0;
    // Starts pulling from the source: after open(), and after stop(), where
    // the stream stopped. False when it could not (or, with pending(), not
    // yet).
    virtual bool start() = 0;
    // After release(), or a loss found while released or stopped: opens the
    // device again in the same format and starts it, which is how a pause
    // outlives the device. False when it could not (or, with pending(), not
    // yet); a device that starts and is lost a moment later is not a failed
    // reopen: the media did reach it.
    virtual bool reopen() = 0;
    // The source has been told to fall silent: once what was handed over has
    // played out, the device stops asking for more (corked, inactive) and
    // costs the server nothing, until start(). An output that cannot stop
    // without closing keeps calling back; release() closes it later.
    virtual void stop() {}
    // Lets go of the stream for a while of unknown length, after what was
    // handed over has played out: when it returns, render() is not running
    // and is not called again until reopen(). The connection to the sound
    // system, where there is one, is kept.
    virtual void release() = 0;
    // True once the device has stopped for good (unplugged, or its server
    // gone), until a reopen() that opens it again.
    virtual bool lost() const = 0;
    // The last open(), start() or reopen() that returned false still waits
    // for the server's answer.
    virtual bool pending() const { return false; }
    // The output learns of a lost device from its server: a device that has
    // not asked for samples for a while is only a slow one. Without this the
    // worker takes a device silent for a second while it should be playing
    // for a lost one.
    virtual bool reportsLoss() const { return false; }
};

using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

// The system's default device: on Linux PipeWire's where a PipeWire server
// runs, then PulseAudio's, then SDL2's order (ALSA and the rest); elsewhere
// SDL2's. SDL_AUDIODRIVER, when set, names SDL's driver to use, but for
// "pipewire" and "pulseaudio", which name our own output for that server.
std::unique_ptr<AudioOutput> makeSystemOutput();

std::unique_ptr<AudioOutput> makeSdlOutput();
#ifdef VORTELAN_SOUND_SERVERS
std::unique_ptr<AudioOutput> makePulseOutput();
std::unique_ptr<AudioOutput> makePipeWireOutput();
#endif
