#include "lazy_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <algorithm>
#include <thread>

namespace {

using MakeEngine = MediaEngine* (*)();

// dlopen of the audio stack takes longer than a frame: never on the GUI thread.
MakeEngine loadFactory(const QString& path) {
    // Loaded without exporting its libraries' symbols, so they stay out of every
    // other lookup; never unloaded, for the engine's code lives in it.
    QLibrary module(path);
    // Every binding now, on this thread, not at the GUI thread's first calls.
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    const auto factory = reinterpret_cast<MakeEngine>(module.resolve("vortelan_make_audio_engine"));
    if (!factory)
        qWarning("vortelan: no audio engine: %s", qUtf8Printable(module.errorString()));
    return factory;
}

class LazyAudioEngine final : public MediaEngine, MediaControls, MediaSettings {
public:
    explicit LazyAudioEngine(QString modulePath)
        : m_modulePath(std::move(modulePath)) {}

    ~LazyAudioEngine() override {
        // The loader's last act is to post to m_context, which outlives the join;
        // a post not yet delivered dies with m_context.
        if (m_loader.joinable())
            m_loader.join();
    }

    int playState() const override {
        if (m_engine)
            return m_engine->playState();
        switch (m_load) {
        case Load::NotStarted:
            return wmppsUndefined;
        case Load::Loading:
            return wmppsTransitioning;
        case Load::Failed:
            break;
        }
        return wmppsReady;
    }

    QString URL() const override { return m_url; }

    void setURL(const QString& url) override {
        m_url = url;
        if (m_engine)
            m_engine->setURL(url);
        else if (m_load == Load::NotStarted)
            startLoading();
    }

    MediaControls& controls() override { return *this; }
    MediaSettings& settings() override { return *this; }

    // Before the engine is there the state is never wmppsPlaying or wmppsPaused,
    // from which alone these act.
    void pause() override {
        if (m_engine)
            m_engine->controls().pause();
    }
    void play() override {
        if (m_engine)
            m_engine->controls().play();
    }

    int volume() const override { return m_engine ? m_engine->settings().volume() : m_volume; }
    void setVolume(int volume) override {
        if (m_engine)
            m_engine->settings().setVolume(volume);
        else
            m_volume = std::clamp(volume, kMinVolume, kMaxVolume);
    }

private:
    enum class Load { NotStarted, Loading, Failed };

    void startLoading() {
        m_load = Load::Loading;
        m_loader = std::thread([this] {
            const MakeEngine factory = loadFactory(m_modulePath);
            QMetaObject::invokeMethod(
                &m_context, [this, factory] { arrive(factory); }, Qt::QueuedConnection);
        });
    }

    // GUI thread.
    void arrive(MakeEngine factory) {
        m_loader.join();
        m_engine.reset(factory ? factory() : nullptr);
        if (!m_engine) {
            m_load = Load::Failed;
            return;
        }
        m_engine->settings().setVolume(m_volume);
        m_engine->setURL(m_url);
    }

    const QString m_modulePath;
    QString m_url;
    int m_volume = 50; // the engine's own default
    Load m_load = Load::NotStarted;
    std::unique_ptr<MediaEngine> m_engine;
    std::thread m_loader;
    QObject m_context; // lives on the GUI thread: the loader's answer arrives through it
};

} // namespace

std::unique_ptr<MediaEngine> makeLazyAudioEngine(QString modulePath) {
    return std::make_unique<LazyAudioEngine>(std::move(modulePath));
}

QString audioModulePath() {
    const QDir program(QCoreApplication::applicationDirPath());
    const QString beside = program.filePath(QStringLiteral(VORTELAN_AUDIO_MODULE));
    if (QFileInfo::exists(beside))
        return beside;
    return QDir::cleanPath(
        program.filePath(QStringLiteral("../lib/vortelan/" VORTELAN_AUDIO_MODULE)));
}
