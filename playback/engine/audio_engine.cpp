#include "audio_engine.h"

#include "file_names.h"
#include "playback_worker.h"

#include <algorithm>

namespace {

class AudioEngine final : public MediaEngine, MediaControls, MediaSettings {
public:
    AudioEngine(AudioOutputFactory output, PlayStateObserver observer, EngineTimings timings)
        : m_worker(std::move(output), std::move(observer), timings) {}

    int playState() const override { return m_worker.state(); }
    QString URL() const override { return m_url; }
    void setURL(const QString& url) override {
        m_url = url;
        m_worker.open(encodeFileName(url).toStdString());
    }
    MediaControls& controls() override { return *this; }
    MediaSettings& settings() override { return *this; }

    void pause() override { m_worker.pause(); }
    void play() override { m_worker.resume(); }

    int volume() const override { return m_worker.volume(); }
    void setVolume(int volume) override {
        m_worker.setVolume(std::clamp(volume, kMinVolume, kMaxVolume));
    }

private:
    QString m_url;
    PlaybackWorker m_worker;
};

} // namespace

std::unique_ptr<MediaEngine> makeAudioEngine() {
    return makeAudioEngine(&makeSdlOutput);
}

std::unique_ptr<MediaEngine> makeAudioEngine(AudioOutputFactory output, PlayStateObserver observer,
                                             EngineTimings timings) {
    return std::make_unique<AudioEngine>(std::move(output), std::move(observer), timings);
}
