#include "audio_engine.h"

#include <algorithm>

namespace {

// Placeholder until the decoding engine lands: keeps the stored settings and
// reports every media as unplayable.
class AudioEngine final : public MediaEngine, MediaControls, MediaSettings {
public:
    int playState() const override { return m_state; }
    QString URL() const override { return m_url; }
    void setURL(const QString& url) override
    {
        m_url = url;
        m_state = wmppsReady;
    }
    MediaControls& controls() override { return *this; }
    MediaSettings& settings() override { return *this; }

    void pause() override {}
    void play() override {}

    int volume() const override { return m_volume; }
    void setVolume(int volume) override { m_volume = std::clamp(volume, kMinVolume, kMaxVolume); }
    bool autoStart() const override { return true; }
    bool mute() const override { return false; }
    double rate() const override { return 1.0; }
    int balance() const override { return 0; }
    int playCount() const override { return 1; }
    bool enableErrorDialogs() const override { return false; }

private:
    QString m_url;
    int m_state = wmppsUndefined;
    int m_volume = 50;
};

} // namespace

std::unique_ptr<MediaEngine> makeAudioEngine() { return std::make_unique<AudioEngine>(); }
