#pragma once

#include "media_engine.h"

// An engine that plays nothing: a written URL counts as playing at once, pause
// and play flip the state, and the volume is clamped as the real one does.
class InertEngine final : public MediaEngine, MediaControls, MediaSettings {
public:
    int playState() const override { return m_state; }
    QString URL() const override { return m_url; }
    void setURL(const QString& url) override {
        m_url = url;
        m_state = wmppsPlaying;
    }
    MediaControls& controls() override { return *this; }
    MediaSettings& settings() override { return *this; }

    void pause() override {
        if (m_state == wmppsPlaying) {
            m_state = wmppsPaused;
        }
    }
    void play() override {
        if (m_state == wmppsPaused) {
            m_state = wmppsPlaying;
        }
    }

    void setCurrentPosition(std::chrono::microseconds) override {}

    std::chrono::microseconds position() const override { return {}; }
    MediaInfo mediaInfo() const override { return {}; }
    void setChangeListener(std::function<void()>) override {}

    int volume() const override { return m_volume; }
    void setVolume(int volume) override { m_volume = qBound(kMinVolume, volume, kMaxVolume); }

private:
    int m_state = wmppsUndefined;
    QString m_url;
    int m_volume = kDefaultVolume;
};
