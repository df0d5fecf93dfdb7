#include "audio_output.h"
#include "engine_log.h"
#include "system_audio_log.h"

#include <SDL.h>

#include <bit>

namespace {

// A music player's buffer, not a game's: about 64 ms. A pause fades out at
// the next callback, so whatever was handed over before it still plays out.
constexpr double kCallbackSeconds = 0.064;
constexpr AudioFormat kFallbackFormat{48000, 2};

Uint16 callbackFrames(int rate) {
    return Uint16(std::bit_ceil(unsigned(kCallbackSeconds * rate)));
}

AudioFormat preferredFormat() {
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(nullptr, &spec, 0) == 0 && spec.freq > 0 && spec.channels > 0)
        return {spec.freq, std::min<int>(spec.channels, Decoder::kMaxChannels)};
    return kFallbackFormat;
}

// SDL counts SDL_InitSubSystem() calls: this output holds at most one at a
// time, from the set-up before a device is opened to the close after it, so
// that each open chooses SDL's driver afresh (one taken while a server was
// down does not stay for good).
class SdlOutput final : public AudioOutput {
public:
    ~SdlOutput() override { close(); }

    bool open(AudioSource& source, AudioFormat& format, std::string& why) override {
        m_source = &source;
        if (!initialise(why))
            return false;
        const AudioFormat preferred = preferredFormat();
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
            close();
            return false;
        }
        // Any later open asks for exactly this, so what the ring holds still fits.
        m_want.freq = have.freq;
        m_want.channels = have.channels;
        format = {have.freq, have.channels};
        return true;
    }

    bool start() override {
        if (m_device == 0)
            return false;
        SDL_PauseAudioDevice(m_device, 0);
        return true;
    }

    bool reopen() override { return openAgain() && start(); }

    // Closing waits for the callback to return, so render() is not running
    // afterwards either. The whole subsystem goes: with no device open some
    // of SDL's drivers still poll for hot-plugged ones.
    void release() override { close(); }

    bool lost() const override {
        return m_lost || (m_device != 0 && SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED);
    }

private:
    bool initialise(std::string& why) {
        if (m_initialised)
            return true;
        // Without this hint SDL takes SIGINT and SIGTERM from the program.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        routeSystemAudioMessages();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            why = std::string("SDL_InitSubSystem() failed: ") + SDL_GetError();
            return false;
        }
        m_initialised = true;
        return true;
    }

    // SDL converts, if the device now plays another format, to the one asked for.
    bool openAgain() {
        std::string why;
        if (m_lost || m_device != 0)
            close();
        if (initialise(why)) {
            m_want.samples = callbackFrames(m_want.freq);
            m_device = SDL_OpenAudioDevice(nullptr, 0, &m_want, nullptr, 0);
            if (m_device == 0) {
                why = std::string("SDL_OpenAudioDevice() failed: ") + SDL_GetError();
                close();
            }
        }
        m_lost = m_device == 0;
        if (m_lost)
            qCInfo(lcEngine, "the sound device could not be opened again: %s", why.c_str());
        return !m_lost;
    }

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
