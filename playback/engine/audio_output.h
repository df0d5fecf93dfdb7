#pragma once

#include "decoder.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// What a device pulls its samples from.
class AudioSource {
public:
    // Called on the device's own thread, never concurrently with itself. Fills
    // all `frames` frames of `out` (interleaved float, the output's format) and
    // returns how many of them came from the media; the rest is silence.
    // Must not block, lock, allocate or do I/O.
    virtual std::size_t render(float* out, std::size_t frames) noexcept = 0;

protected:
    ~AudioSource() = default;
};

// A sound device, driven by one thread (the engine's worker). Destroying it
// closes the device for good and never fails; render() is not running once
// the destructor has returned.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Opens the device paused, pulling from `source` once resumed, and reports
    // the format it plays. Returns false and says why when there is no device.
    virtual bool open(AudioSource& source, AudioFormat& format, std::string& why) = 0;
    // Starts calling back, and after release() takes the sound system back
    // first: the device opened again in the same format, also after it was
    // lost, which is how a pause outlives the device. False when it could not
    // be taken back; it is then lost(). A device that starts and is lost a
    // moment later is not a failed resume: the media did reach it.
    virtual bool resume() = 0;
    // Lets go of the sound system for a while of unknown length, after what
    // was handed over has played out: when it returns, render() is not
    // running and is not called again until resume(). A device whose pause
    // still costs wake-ups (SDL feeds a paused device silence) closes here.
    virtual void release() = 0;
    // True once the device has stopped for good (unplugged, or its server
    // gone), until a release() and a resume() that opens it again.
    virtual bool lost() const = 0;
};

using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

// The system's default device through SDL2's audio subsystem.
std::unique_ptr<AudioOutput> makeSdlOutput();
