#include "audio_output.h"

#include <SDL.h>

namespace {

// About 20 ms per callback at 48 kHz: short enough for a quick start, long
// enough to spare wake-ups.
constexpr Uint16 kCallbackFrames = 1024;
constexpr AudioFormat kFallbackFormat{48000, 2};

AudioFormat preferredFormat() {
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(nullptr, &spec, 0) == 0 && spec.freq > 0 && spec.channels > 0)
        return {spec.freq, std::min<int>(spec.channels, Decoder::kMaxChannels)};
    return kFallbackFormat;
}

class SdlOutput final : public AudioOutput {
public:
    ~SdlOutput() override {
        if (m_device != 0)
            SDL_CloseAudioDevice(m_device);
        if (m_initialised)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool open(AudioSource& source, AudioFormat& format, std::string& why) override {
        // Without this hint SDL takes SIGINT and SIGTERM from the program.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            why = std::string("SDL_InitSubSystem() failed: ") + SDL_GetError();
            return false;
        }
        m_initialised = true;
        const AudioFormat preferred = preferredFormat();
        SDL_AudioSpec want{};
        want.freq = preferred.rate;
        want.channels = Uint8(preferred.channels);
        want.format = AUDIO_F32SYS;
        want.samples = kCallbackFrames;
        want.callback = &SdlOutput::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        m_source = &source;
        m_device =
            SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (m_device == 0) {
            why = std::string("SDL_OpenAudioDevice() failed: ") + SDL_GetError();
            return false;
        }
        m_channels = have.channels;
        format = {have.freq, have.channels};
        return true;
    }

    void pause() override { SDL_PauseAudioDevice(m_device, 1); }
    void resume() override { SDL_PauseAudioDevice(m_device, 0); }
    bool lost() const override { return SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED; }

private:
    static void callback(void* self, Uint8* stream, int length) {
        auto* output = static_cast<SdlOutput*>(self);
        const auto frames = std::size_t(length) / (sizeof(float) * output->m_channels);
        output->m_source->render(reinterpret_cast<float*>(stream), frames);
    }

    AudioSource* m_source = nullptr;
    SDL_AudioDeviceID m_device = 0;
    int m_channels = 2;
    bool m_initialised = false;
};

} // namespace

std::unique_ptr<AudioOutput> makeSdlOutput() {
    return std::make_unique<SdlOutput>();
}
