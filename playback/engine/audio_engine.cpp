#include "audio_engine.h"

#include "engine_control.h"
#include "file_names.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {

class AudioEngine final : public MediaEngine, MediaControls, MediaSettings {
public:
    AudioEngine(AudioOutputFactory output, PlayStateObserver observer, EngineTimings timings,
                DecoderFactory decoders)
        : m_control(
              std::move(output), std::move(decoders),
              [this, observer = std::move(observer)](int state) {
                  if (observer)
                      observer(state);
                  tellTheListener();
              },
              [this] { tellTheListener(); }, timings) {}

    int playState() const override { return m_control.state(); }
    QString URL() const override { return m_url; }
    void setURL(const QString& url) override {
        m_url = url;
        m_control.open(encodeFileName(url).toStdString());
        checkForAStuckRead();
    }
    MediaControls& controls() override { return *this; }
    MediaSettings& settings() override { return *this; }

    void pause() override { m_control.pause(); }
    void play() override { m_control.resume(); }
    void setCurrentPosition(std::chrono::microseconds position) override {
        m_control.seek(position);
    }

    int volume() const override { return m_control.volume(); }
    void setVolume(int volume) override {
        m_control.setVolume(std::clamp(volume, kMinVolume, kMaxVolume));
    }

    std::chrono::microseconds position() const override { return m_control.position(); }
    MediaInfo mediaInfo() const override { return m_control.info(); }
    void setChangeListener(std::function<void()> changed) override {
        m_listening.store(bool(changed), std::memory_order_relaxed);
        m_listener = std::move(changed);
    }

private:
    // A read of a dead mount never returns: a write must not wait for it for good.
    void checkForAStuckRead() {
        QTimer::singleShot(EngineControl::stuckAfter() + std::chrono::milliseconds(50), &m_context,
                           [this] {
                               if (m_control.takeOverIfStuck())
                                   checkForAStuckRead();
                           });
    }

    // The worker reports each change under its lock, on whichever thread made
    // it; the listener hears of them on the GUI thread, one call for however
    // many came while the last call was pending.
    void tellTheListener() {
        if (!m_listening.load(std::memory_order_relaxed) ||
            m_notifying.exchange(true, std::memory_order_acq_rel))
            return;
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_notifying.store(false, std::memory_order_release);
                if (m_listener)
                    m_listener();
            },
            Qt::QueuedConnection);
    }

    // Lives on the GUI thread and outlives the worker, so that no call posted
    // by the worker outlives what it calls.
    QObject m_context;
    std::function<void()> m_listener;
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_notifying{false};
    QString m_url;
    EngineControl m_control;
};

} // namespace

std::unique_ptr<MediaEngine> makeAudioEngine() {
    return makeAudioEngine(&makeSystemOutput);
}

std::unique_ptr<MediaEngine> makeAudioEngine(AudioOutputFactory output, PlayStateObserver observer,
                                             EngineTimings timings, DecoderFactory decoders) {
    return std::make_unique<AudioEngine>(std::move(output), std::move(observer), timings,
                                         std::move(decoders));
}
