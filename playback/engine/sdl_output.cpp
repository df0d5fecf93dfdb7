#include "audio_output.h"
#include "engine_log.h"
#include "system_audio_log.h"
#include "trial_run.h"
#ifdef VORTELAN_ASK_PULSE
#include "pulse_sink.h"
#endif

#include <SDL.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

// A music player's buffer, not a game's. A pause fades out at the next
// callback, so whatever was handed over before it still plays out.
//
// PulseAudio: SDL hands over a stream buffer of one callback at a time, and
// the server runs its sink at about a quarter of it. At about 85 ms (4096
// frames at 44.1 or 48 kHz) player and server together cost less than mpv,
// while the server wakes about 180 times a second (mpv: 100) and a pause is
// heard about 100 ms after the click. Half of it hears the pause within
// 80 ms but doubles the wake-ups, and costs more than mpv; twice it halves
// them but the pause takes a quarter of a second. SDL's driver cannot drop
// what the server holds, so no size does both.
constexpr double kCallbackSeconds = 0.064;
// PipeWire runs its whole graph in cycles of the latency its streams ask
// for; SDL's driver asks for one callback and renders one a cycle. A pause is
// heard two or three cycles after the click (the cycle handed over, the one
// rendered before the fade, the fade's own), so at about 21 ms (1024 frames
// at 44.1 or 48 kHz) within 80 ms, while the server wakes half as often as
// for mpv; twice it halves the wake-ups but takes 125 ms.
constexpr double kPipeWireCallbackSeconds = 0.016;
constexpr AudioFormat kFallbackFormat{48000, 2};

bool isDriver(const char* name) {
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver && std::string_view(driver) == name;
}

Uint16 callbackFrames(int rate) {
    const double seconds = isDriver("pipewire") ? kPipeWireCallbackSeconds : kCallbackSeconds;
    return Uint16(std::bit_ceil(unsigned(seconds * rate)));
}

// Whether a PipeWire server listens for this user, by its socket: where its clients look for
// it, so without loading a library to ask.
bool pipeWireRuns() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    std::filesystem::path socket = remote && *remote ? remote : "pipewire-0";
    if (socket.is_relative()) {
        const char* folder = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (!folder || !*folder)
            folder = std::getenv("XDG_RUNTIME_DIR");
        if (!folder || !*folder)
            return false;
        socket = std::filesystem::path(folder) / socket;
    }
    std::error_code error;
    return std::filesystem::status(socket, error).type() == std::filesystem::file_type::socket;
}

#ifdef VORTELAN_ASK_PULSE
// SDL 2.26's PulseAudio driver copies the server's default sink name without
// looking, and a server with no sink has none: setting up the subsystem then
// crashes in the driver. The trial run below cannot see it once the process
// has used libpulse, for libpulse refuses to work in a forked copy of such a
// process; so the server is asked first, here, every time, while SDL's order
// would reach it.
constexpr std::chrono::milliseconds kPulseAnswerTime{1000};

bool pulseAudioWouldCrashSdl(const char* chosen) {
    if (chosen && *chosen && !std::string_view(chosen).starts_with("pulse"))
        return false;
    switch (askPulseForItsSink(kPulseAnswerTime)) {
    case PulseSink::Missing:
        SDL_SetError("the PulseAudio server has no sink");
        return true;
    case PulseSink::Silent:
        SDL_SetError("the PulseAudio server does not answer");
        return true;
    case PulseSink::NoServer:
    case PulseSink::Present:
        return false;
    }
    return false;
}
#endif

// SDL tries PulseAudio first, which on a PipeWire desktop is pipewire-pulse in
// between; PipeWire's own interface costs the server fewer wake-ups for the
// same buffer. A PipeWire without a sink (one that serves only video, beside a
// PulseAudio) is passed over for SDL's own order. What the user names in
// SDL_AUDIODRIVER wins: SDL prefers it to any hint.
//
// A sound server without a sink has no device to give, whichever interface
// is asked: pipewire-pulse would take a stream that nothing plays.
int initialiseAudio() {
    const char* chosen = std::getenv("SDL_AUDIODRIVER");
    if ((!chosen || !*chosen) && pipeWireRuns()) {
        SDL_SetHint(SDL_HINT_AUDIODRIVER, "pipewire");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
            if (SDL_GetNumAudioDevices(0) > 0)
                return 0;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        SDL_SetHint(SDL_HINT_AUDIODRIVER, nullptr);
    }
#ifdef VORTELAN_ASK_PULSE
    if (pulseAudioWouldCrashSdl(chosen))
        return -1;
#endif
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return -1;
    if ((isDriver("pulseaudio") || isDriver("pipewire")) && SDL_GetNumAudioDevices(0) <= 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return SDL_SetError("the sound server has no sink");
    }
    return 0;
}

#ifndef _WIN32
// SDL 2.26's PulseAudio driver copies the server's default sink name without
// looking, and a server with no sink has none: initialising the subsystem
// then crashes in the driver's callback, and so does every later try until a
// sink is there. So the set-up is tried first in a copy of the process, which
// also keeps a server that does not answer (stopped) from holding the worker.
constexpr std::chrono::milliseconds kTrialTime{2000};

int initialiseAudioInTrial(std::string& message) {
    silenceSystemAudioMessages();
    if (initialiseAudio() == 0)
        return 0;
    message = SDL_GetError();
    return 1;
}
#endif

// False, saying why, where the subsystem cannot be set up, or would end the
// process in trying.
bool setUpSurvives(std::string& why) {
#ifndef _WIN32
    std::string message;
    switch (runTrial(&initialiseAudioInTrial, kTrialTime, message)) {
    case TrialOutcome::Succeeded:
    case TrialOutcome::NotRun:
        return true;
    case TrialOutcome::Failed:
        why = "SDL_InitSubSystem() failed: " + message;
        return false;
    case TrialOutcome::Crashed:
        why = "SDL_InitSubSystem() crashed in a trial run; a PulseAudio server with no sink does "
              "that to SDL 2.26";
        return false;
    case TrialOutcome::TimedOut:
        why = "SDL_InitSubSystem() did not return within 2 s in a trial run: the sound server "
              "does not answer";
        return false;
    }
#endif
    (void)why;
    return true;
}

AudioFormat preferredFormat() {
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(nullptr, &spec, 0) == 0 && spec.freq > 0 && spec.channels > 0)
        return {spec.freq, std::min<int>(spec.channels, Decoder::kMaxChannels)};
    return kFallbackFormat;
}

class SdlOutput final : public AudioOutput {
public:
    ~SdlOutput() override { close(); }

    bool open(AudioSource& source, AudioFormat& format, std::string& why) override {
        m_source = &source;
        const AudioFormat preferred = preferredFormatAfterInit(why);
        if (!m_initialised)
            return false;
        m_want.freq = preferred.rate;
        m_want.channels = Uint8(preferred.channels);
        m_want.format = AUDIO_F32SYS;
        m_want.samples = callbackFrames(preferred.rate);
        m_want.callback = &SdlOutput::callback;
        m_want.userdata = this;
        SDL_AudioSpec have{};
        m_device =
            SDL_OpenAudioDevice(nullptr, 0, &m_want, &have,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (m_device == 0) {
            why = std::string("SDL_OpenAudioDevice() failed: ") + SDL_GetError();
            return false;
        }
        // Any later open asks for exactly this, so what the ring holds still fits.
        m_want.freq = have.freq;
        m_want.channels = have.channels;
        format = {have.freq, have.channels};
        return true;
    }

    bool resume() override {
        if (m_device == 0 && !reopen())
            return false;
        SDL_PauseAudioDevice(m_device, 0);
        return true;
    }

    // Closing waits for the callback to return, so render() is not running
    // afterwards either.
    void release() override { close(); }

    bool lost() const override {
        return m_lost || (m_device != 0 && SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED);
    }

private:
    AudioFormat preferredFormatAfterInit(std::string& why) {
        // Without this hint SDL takes SIGINT and SIGTERM from the program.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        routeSystemAudioMessages();
        if (!setUpSurvives(why))
            return {};
        if (initialiseAudio() != 0) {
            why = std::string("SDL_InitSubSystem() failed: ") + SDL_GetError();
            return {};
        }
        m_initialised = true;
        return preferredFormat();
    }

    // SDL converts, if the device now plays another format, to the one asked for.
    bool reopen() {
        std::string why;
        preferredFormatAfterInit(why);
        if (m_initialised) {
            m_want.samples = callbackFrames(m_want.freq);
            m_device = SDL_OpenAudioDevice(nullptr, 0, &m_want, nullptr, 0);
            if (m_device == 0)
                why = std::string("SDL_OpenAudioDevice() failed: ") + SDL_GetError();
        }
        m_lost = m_device == 0;
        if (m_lost)
            qCInfo(lcEngine, "the sound device could not be opened again: %s", why.c_str());
        return !m_lost;
    }

    // The whole subsystem goes: with no device open some of SDL's drivers
    // still poll for hot-plugged ones.
    void close() {
        if (m_device != 0)
            SDL_CloseAudioDevice(m_device);
        m_device = 0;
        if (m_initialised)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_initialised = false;
    }

    static void callback(void* self, Uint8* stream, int length) {
        auto* output = static_cast<SdlOutput*>(self);
        const auto frames = std::size_t(length) / (sizeof(float) * output->m_want.channels);
        output->m_source->render(reinterpret_cast<float*>(stream), frames);
    }

    AudioSource* m_source = nullptr;
    SDL_AudioSpec m_want{};
    SDL_AudioDeviceID m_device = 0;
    bool m_initialised = false;
    bool m_lost = false;
};

} // namespace

std::unique_ptr<AudioOutput> makeSdlOutput() {
    return std::make_unique<SdlOutput>();
}
