#include "audio_engine.h"
#include "audio_fixtures.h"
#include "compare_lists.h"
#include "not_audio.h"

#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <random>
#include <set>

using namespace fixtures;

namespace {

// Every move the play state may make, as the engine's contract has them;
// anything else is a fault. A URL write leads anywhere to 9.
bool allowed(int from, int to) {
    static const std::set<std::pair<int, int>> moves{
        // The commands; 3 -> 2 also the worker's, when a resume finds no
        // device to play on.
        {wmppsPlaying, wmppsPaused},
        {wmppsPaused, wmppsPlaying},
        // The worker's: the first samples heard, or the open failed.
        {wmppsTransitioning, wmppsPlaying},
        {wmppsTransitioning, wmppsReady},
        // The end, or the device lost.
        {wmppsPlaying, wmppsMediaEnded},
        {wmppsMediaEnded, wmppsStopped},
        {wmppsPlaying, wmppsStopped},
        // A pause pressed after the last sample was heard, or as the device
        // went: the end and the loss win over it.
        {wmppsPaused, wmppsMediaEnded},
        {wmppsPaused, wmppsStopped},
    };
    return to == wmppsTransitioning || moves.contains({from, to});
}

class TransitionChecker {
public:
    PlayStateObserver observer() {
        return [this](int state) {
            std::lock_guard lock(m_mutex);
            if (!allowed(m_last, state))
                m_faults.push_back(QString("%1 -> %2").arg(m_last).arg(state));
            m_last = state;
            ++m_seen[state];
        };
    }
    QStringList faults() const {
        std::lock_guard lock(m_mutex);
        return m_faults;
    }
    int seen(int state) const {
        std::lock_guard lock(m_mutex);
        const auto it = m_seen.find(state);
        return it == m_seen.end() ? 0 : it->second;
    }

private:
    mutable std::mutex m_mutex;
    int m_last = wmppsUndefined;
    QStringList m_faults;
    std::map<int, int> m_seen;
};

// Whatever the commands before, a media paused is resumed and every media
// then plays out: 2 and 3 are states of a media being played, and none of
// the test's files lasts half a second. A state stuck at 2 or 3 with nothing
// playing fails here.
bool playsOut(MediaEngine& engine) {
    engine.controls().play();
    return QTest::qWaitFor(
        [&] {
            const int state = engine.playState();
            return state == wmppsStopped || state == wmppsReady || state == wmppsUndefined;
        },
        10000);
}

} // namespace

// Thousands of random operations against the real engine on SDL's dummy
// driver: no crash, no deadlock, and the state rules hold throughout.
class SoakTest : public QObject {
    Q_OBJECT

private slots:
    void randomOperationsKeepTheRules() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QStringList files;
        for (int i = 0; i < 3; ++i) {
            const QString path = dir.filePath(QString("tone%1.wav").arg(i));
            QVERIFY(writeSineWav(path, Tone{220.0 * (i + 1), 0.5, 0.15 * (i + 1), 44100, 2}));
            files << path;
        }
        files << dir.filePath("tone.mp3");
        QVERIFY(encodeMp3(files.first(), files.last()));
        for (const NotAudio& media : makeNotAudio(dir.filePath("bad")))
            files << media.path;

        TransitionChecker checker;
        auto engine = makeAudioEngine(&makeSdlOutput, checker.observer());
        std::mt19937 random(20240611);
        QString lastUrl;
        int lastVolume = 50;
        for (int step = 0; step < 4000; ++step) {
            const int pick = int(random() % 100);
            if (pick < 30) {
                lastUrl = files[int(random() % unsigned(files.size()))];
                engine->setURL(lastUrl);
                // A quick worker may have opened it already, never more.
                const int state = engine->playState();
                QVERIFY2(state == wmppsTransitioning || state == wmppsPlaying ||
                             state == wmppsReady,
                         qPrintable(QString::number(state)));
            } else if (pick < 50) {
                engine->controls().pause();
            } else if (pick < 70) {
                engine->controls().play();
            } else if (pick < 90) {
                lastVolume = int(random() % 161) - 30;
                engine->settings().setVolume(lastVolume);
            } else if (pick < 95) {
                // Let the worker catch up now and then, so states past
                // opening are reached too.
                QTRY_VERIFY(engine->playState() != wmppsTransitioning);
            } else {
                QVERIFY2(playsOut(*engine), qPrintable(QString::number(engine->playState())));
            }
            QCOMPARE(engine->URL(), lastUrl);
            QCOMPARE(engine->settings().volume(), std::clamp(lastVolume, 0, 100));
        }
        QVERIFY2(playsOut(*engine), qPrintable(QString::number(engine->playState())));
        engine.reset();
        QCOMPARE(checker.faults(), QStringList());
        for (const int state : {wmppsPlaying, wmppsPaused, wmppsReady})
            QVERIFY2(checker.seen(state) > 0, qPrintable(QString::number(state)));
    }
};

QTEST_GUILESS_MAIN(SoakTest)
#include "soak_test.moc"
