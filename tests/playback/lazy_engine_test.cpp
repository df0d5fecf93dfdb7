// The engine the program plays with: nothing of the audio stack in the process
// before the window's first paint or the first URL write, then the real engine
// with what it was told meanwhile; and a module that is not there costs a
// warning, never the program.
#include "audio_fixtures.h"
#include "lazy_engine.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#endif

namespace {

// A case-sensitive substring search, so it serves both for one module name and for the whole text
// of a memory map.
bool namesAudioLibrary(const QByteArray& name) {
    return name.contains("SDL2") || name.contains("sndfile") || name.contains("mpg123");
}

#ifdef Q_OS_WIN
// Looks through the modules of the current process, which is what process id 0 selects. A snapshot
// that can't be taken counts as nothing loaded.
bool audioStackLoaded() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    MODULEENTRY32W module{};
    // Module32FirstW fails unless the structure's size is filled in beforehand.
    module.dwSize = sizeof module;
    bool found = false;
    // After a match the step expression still fetches one more module before the condition ends
    // the loop; found is not overwritten by it.
    for (BOOL more = Module32FirstW(snapshot, &module); more && !found;
         more = Module32NextW(snapshot, &module))
        found = namesAudioLibrary(QString::fromWCharArray(module.szModule).toUtf8());
    CloseHandle(snapshot);
    return found;
}
#else
// The map lists the path of each file mapped into the process, shared libraries included. If it
// can't be opened, the answer is false.
bool audioStackLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && namesAudioLibrary(maps.readAll());
}
#endif

} // namespace

// The tests share two tone files but build their own engines. What they can't undo is the loaded
// module, so only the first test can observe a process without it. Qt Test runs the slots in the
// order declared here; keep that order.
class LazyEngineTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // First: once loaded, the module stays for the process's life.
    void startsWithoutTheAudioStack();
    void keepsWhatItIsToldWhileLoading();
    void destroyedWhileLoading();
    void withoutItsModule();

private:
    QString m_first;
    QString m_second;
    QTemporaryDir m_dir;
};

void LazyEngineTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Twenty seconds outlasts the ten-second waits below, so a tone won't run out while a test
    // still expects it to be playing.
    const fixtures::Tone tone{.frequency = 440.0, .amplitude = 0.3, .seconds = 20.0};
    m_first = m_dir.filePath(QStringLiteral("first.wav"));
    m_second = m_dir.filePath(QStringLiteral("second.wav"));
    QVERIFY(fixtures::writeSineWav(m_first, tone));
    QVERIFY(fixtures::writeSineWav(m_second, tone));
}

void LazyEngineTest::startsWithoutTheAudioStack() {
    QWidget window;
    LazyAudioEngine engine({QStringLiteral(VORTELAN_AUDIO_MODULE_PATH)});
    engine.loadAfterFirstPaint(window);
    QCOMPARE(engine.playState(), int(wmppsUndefined));
    QCOMPARE(engine.URL(), QString());
    // The volume reads 50 before there is a real engine to ask.
    QCOMPARE(engine.settings().volume(), 50);
    engine.settings().setVolume(80);
    // With no URL set, play and pause neither change the state nor bring on the load, as the check
    // after the event loop has run shows.
    engine.controls().play();
    engine.controls().pause();
    QCOMPARE(engine.playState(), int(wmppsUndefined));
    // Gives a load that was queued too early the chance to happen, so that the next check would
    // catch it. The window isn't shown yet, so no paint can occur here.
    QCoreApplication::processEvents();
    QVERIFY2(!audioStackLoaded(), "an audio library was loaded before the first paint");

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(audioStackLoaded());
    // Loaded, not started: nothing has been asked to play.
    QTest::qWait(50);
    QCOMPARE(engine.playState(), int(wmppsUndefined));
    // The 80 set before the load has outlived it.
    QCOMPARE(engine.settings().volume(), 80);

    engine.setURL(m_first);
    QTRY_COMPARE_WITH_TIMEOUT(engine.playState(), int(wmppsPlaying), 10000);
}

void LazyEngineTest::keepsWhatItIsToldWhileLoading() {
    const auto engine =
        std::make_unique<LazyAudioEngine>(QStringList{QStringLiteral(VORTELAN_AUDIO_MODULE_PATH)});
    // Limited to 0..100 even before the load: 130 reads back as 100 at once, and -5 further down
    // as 0.
    engine->settings().setVolume(130);
    QCOMPARE(engine->settings().volume(), 100);
    engine->settings().setVolume(70);
    engine->setURL(m_first);
    // The load is answered through the event loop: until then nothing plays.
    QCOMPARE(engine->playState(), int(wmppsTransitioning));
    // A pause during the load isn't kept for later: the state still goes on to playing below.
    engine->controls().pause();
    QCOMPARE(engine->playState(), int(wmppsTransitioning));
    // The last URL written before the load is answered is the one that plays.
    engine->setURL(m_second);
    QCOMPARE(engine->URL(), m_second);

    QTRY_COMPARE_WITH_TIMEOUT(engine->playState(), int(wmppsPlaying), 10000);
    QCOMPARE(engine->URL(), m_second);
    QCOMPARE(engine->settings().volume(), 70);
    engine->controls().pause();
    QCOMPARE(engine->playState(), int(wmppsPaused));
    engine->controls().play();
    QCOMPARE(engine->playState(), int(wmppsPlaying));
    engine->settings().setVolume(-5);
    QCOMPARE(engine->settings().volume(), 0);
}

void LazyEngineTest::destroyedWhileLoading() {
    for (int run = 0; run < 20; ++run) {
        auto engine = std::make_unique<LazyAudioEngine>(
            QStringList{QStringLiteral(VORTELAN_AUDIO_MODULE_PATH)});
        engine->setURL(m_first);
        // Odd runs let the event loop turn once before the engine goes, even runs destroy it right
        // after the URL write, so both stages of the load are met.
        if (run % 2 == 1)
            QCoreApplication::processEvents();
    }
    // Any answer still queued went with its engine.
    QTest::qWait(50);
}

// Nothing is printed by default; the engine's log names every place looked in.
void LazyEngineTest::withoutItsModule() {
    // Neither path is ever created, so both places are tried and fail.
    const QString missing = m_dir.filePath(QStringLiteral("no-such-module"));
    const QString alsoMissing = m_dir.filePath(QStringLiteral("lib/no-such-module"));
    const auto engine = std::make_unique<LazyAudioEngine>(QStringList{missing, alsoMissing});
    QLoggingCategory::setFilterRules(QStringLiteral("vortelan.engine.info=true"));
    // Must be registered before the URL write that causes the message; Qt Test fails the test if
    // it never arrives. The paths are escaped because backslashes and dots mean something in a
    // pattern, and they must appear in the order given to the engine.
    QTest::ignoreMessage(
        QtInfoMsg, QRegularExpression(
                       QStringLiteral("^no audio engine; looked in: .*") +
                       QRegularExpression::escape(QDir::toNativeSeparators(missing)) + ".*; .*" +
                       QRegularExpression::escape(QDir::toNativeSeparators(alsoMissing))));
    engine->setURL(m_first);
    // The state is the same as with a module present, until the failed load is answered and it
    // settles at ready.
    QCOMPARE(engine->playState(), int(wmppsTransitioning));
    QTRY_COMPARE(engine->playState(), int(wmppsReady));
    QCOMPARE(engine->URL(), m_first);
    // Without a real engine, the URL and volume are still remembered and read back, but play
    // leaves the state at ready.
    engine->setURL(m_second);
    engine->controls().play();
    engine->settings().setVolume(40);
    QCOMPARE(engine->playState(), int(wmppsReady));
    QCOMPARE(engine->URL(), m_second);
    QCOMPARE(engine->settings().volume(), 40);
    // Drops the rule set above, so the log category is back to its default.
    QLoggingCategory::setFilterRules({});
}

// The window in the first test needs a QApplication, which this macro creates when the test is
// built with Qt Widgets.
QTEST_MAIN(LazyEngineTest)
#include "lazy_engine_test.moc"
