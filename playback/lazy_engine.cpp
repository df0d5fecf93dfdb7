#include "lazy_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// The engine's log (see engine_log.h), which this side of the module cannot
// link: the engine lives in the module.
Q_LOGGING_CATEGORY(lcModule, "vortelan.engine", QtWarningMsg)

// Calls `then` from the event loop once `watched` has painted, after the paint
// has reached the screen.
class AfterFirstPaint final : public QObject {
public:
    AfterFirstPaint(QObject& watched, std::function<void()> then)
        : m_then(std::move(then)) {
        watched.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_then) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, std::exchange(m_then, {}));
        }
        return false;
    }

private:
    std::function<void()> m_then;
};

} // namespace

// dlopen of the audio stack takes longer than a frame: never on the GUI thread.
// The first place that holds a module wins; when none does, every place and
// what it said go to the engine's log.
LazyAudioEngine::MakeEngine LazyAudioEngine::loadFactory(const QStringList& places) {
    QStringList tried;
    for (const QString& path : places) {
        // Loaded without exporting its libraries' symbols, so they stay out of
        // every other lookup; never unloaded, for the engine's code lives in it.
        QLibrary module(path);
        // Every binding now, on this thread, not at the GUI thread's first calls.
        module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        const auto factory =
            reinterpret_cast<MakeEngine>(module.resolve("vortelan_make_audio_engine"));
        if (factory)
            return factory;
        tried << module.errorString();
    }
    qCInfo(lcModule, "no audio engine; looked in: %s", qUtf8Printable(tried.join("; ")));
    return nullptr;
}

LazyAudioEngine::LazyAudioEngine(QStringList modulePlaces)
    : m_modulePlaces(std::move(modulePlaces)) {}

LazyAudioEngine::~LazyAudioEngine() {
    // The loader's last act is to post to m_context, which outlives the join;
    // a post not yet delivered dies with m_context.
    if (m_loader.joinable())
        m_loader.join();
}

void LazyAudioEngine::loadAfterFirstPaint(QObject& window) {
    m_firstPaint = std::make_unique<AfterFirstPaint>(window, [this] { startLoading(); });
}

int LazyAudioEngine::playState() const {
    if (m_engine)
        return m_engine->playState();
    if (!m_written)
        return wmppsUndefined;
    return m_load == Load::Failed ? wmppsReady : wmppsTransitioning;
}

QString LazyAudioEngine::URL() const {
    return m_url;
}

void LazyAudioEngine::setURL(const QString& url) {
    m_url = url;
    m_written = true;
    if (m_engine)
        m_engine->setURL(url);
    else
        startLoading();
}

// Before the engine is there the state is never wmppsPlaying or wmppsPaused,
// from which alone these act.
void LazyAudioEngine::pause() {
    if (m_engine)
        m_engine->controls().pause();
}

void LazyAudioEngine::play() {
    if (m_engine)
        m_engine->controls().play();
}

int LazyAudioEngine::volume() const {
    return m_engine ? m_engine->settings().volume() : m_volume;
}

void LazyAudioEngine::setVolume(int volume) {
    if (m_engine)
        m_engine->settings().setVolume(volume);
    else
        m_volume = std::clamp(volume, kMinVolume, kMaxVolume);
}

std::chrono::microseconds LazyAudioEngine::position() const {
    return m_engine ? m_engine->position() : std::chrono::microseconds{};
}

MediaInfo LazyAudioEngine::mediaInfo() const {
    return m_engine ? m_engine->mediaInfo() : MediaInfo{};
}

void LazyAudioEngine::setChangeListener(std::function<void()> changed) {
    m_listener = std::move(changed);
    if (m_engine)
        m_engine->setChangeListener(m_listener);
}

void LazyAudioEngine::startLoading() {
    if (m_load != Load::NotStarted)
        return;
    m_load = Load::Loading;
    m_loader = std::thread([this] {
        const MakeEngine factory = loadFactory(m_modulePlaces);
        QMetaObject::invokeMethod(
            &m_context, [this, factory] { arrive(factory); }, Qt::QueuedConnection);
    });
}

// GUI thread.
void LazyAudioEngine::arrive(MakeEngine factory) {
    m_loader.join();
    m_engine.reset(factory ? factory() : nullptr);
    if (!m_engine) {
        m_load = Load::Failed;
        if (m_written && m_listener)
            m_listener(); // 9 became 10
        return;
    }
    m_load = Load::Done;
    m_engine->settings().setVolume(m_volume);
    m_engine->setChangeListener(m_listener);
    if (m_written)
        m_engine->setURL(m_url);
}

QStringList audioModulePlaces() {
    const QDir program(QCoreApplication::applicationDirPath());
    return {program.filePath(QStringLiteral(VORTELAN_AUDIO_MODULE)),
            QDir::cleanPath(
                program.filePath(QStringLiteral("../lib/vortelan/" VORTELAN_AUDIO_MODULE)))};
}
