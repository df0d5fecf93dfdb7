#pragma once

#include "media_engine.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <thread>

// The real engine, loaded from its module (vortelan_audio) after start-up
// instead of at it. The audio stack is some thirty libraries, and each library
// in the process lengthens every symbol lookup that follows, those of Qt's
// plug-ins before the first paint among them.
//
// The module loads on a thread of its own, at the first URL write or once the
// window has first painted, whichever comes first. Until it is there the
// engine reads wmppsTransitioning if a URL was written and keeps what it is
// told (the last URL, the volume), then hands both on. A module that cannot be
// loaded leaves the state at wmppsReady, as a file that cannot be played would.
// The audio subsystem itself still starts at the first URL write.
class LazyAudioEngine final : public MediaEngine, MediaControls, MediaSettings {
public:
    // Loads the module from the first of `modulePlaces` that has one.
    explicit LazyAudioEngine(QStringList modulePlaces);
    ~LazyAudioEngine() override;

    // Loads the module in the background after `window`'s first paint, so the
    // first play need not wait for it.
    void loadAfterFirstPaint(QObject& window);

    int playState() const override;
    QString URL() const override;
    void setURL(const QString& url) override;
    MediaControls& controls() override { return *this; }
    MediaSettings& settings() override { return *this; }

    void pause() override;
    void play() override;

    int volume() const override;
    void setVolume(int volume) override;

    std::chrono::microseconds position() const override;
    MediaInfo mediaInfo() const override;
    void setChangeListener(std::function<void()> changed) override;

private:
    using MakeEngine = MediaEngine* (*)();
    enum class Load { NotStarted, Loading, Done, Failed };

    static MakeEngine loadFactory(const QStringList& places);
    void startLoading();
    void arrive(MakeEngine factory);

    const QStringList m_modulePlaces;
    QString m_url;
    bool m_written = false;
    int m_volume = kDefaultVolume;
    std::function<void()> m_listener;
    Load m_load = Load::NotStarted;
    std::unique_ptr<MediaEngine> m_engine;
    std::unique_ptr<QObject> m_firstPaint;
    std::thread m_loader;
    QObject m_context; // lives on the GUI thread: the loader's answer arrives through it
};

// Where the module of the program running may be: beside it in the build
// tree, or in lib/vortelan beside its bin folder once installed.
QStringList audioModulePlaces();
