#include "audio_engine.h"
#include "audio_fixtures.h"
#include "signal_analysis.h"
#include "sound_server.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <thread>

using namespace fixtures;

namespace {

constexpr int kRate = SoundServer::kRate;
constexpr int kChannels = SoundServer::kChannels;

// Streams let go of soon after a pause, so that a test need not wait long for it.
constexpr EngineTimings kQuickRelease{std::chrono::milliseconds(300)};

// The media has ended once its last sample is handed over; a server may hold that long of it
// still unheard (PulseAudio's stream, a quarter of a second, and the sink's block).
constexpr double kTailSeconds = 0.35;

std::size_t framesOf(double seconds) {
    return std::size_t(std::llround(seconds * kRate));
}

double secondsOf(double frames) {
    return frames / kRate;
}

// One player and one recording of everything the server plays meanwhile.
struct Session {
    explicit Session(const SoundServer& server,
                     std::unique_ptr<MediaEngine> player = makeAudioEngine())
        : recorder(server)
        , engine(std::move(player)) {}

    bool start(QString& why) { return recorder.start(why); }

    // At full volume, so that what the server receives is the file itself.
    void play(const QString& file) {
        engine->settings().setVolume(MediaSettings::kMaxVolume);
        engine->setURL(file);
    }

    // Lets the server play on for `seconds` of its own clock, whatever the test's.
    bool playFor(double seconds) {
        const std::size_t target = recorder.frames() + framesOf(seconds);
        return QTest::qWaitFor([&] { return recorder.frames() >= target; }, 30'000);
    }

    bool playsNow() {
        return QTest::qWaitFor([&] { return engine->playState() == wmppsPlaying; }, 10'000);
    }

    bool playsToTheEnd(int timeoutMs = 30'000) {
        return QTest::qWaitFor([&] { return engine->playState() == wmppsStopped; }, timeoutMs);
    }

    // For the message of a wait that timed out: where the engine stayed.
    QByteArray state() const { return "the state is " + QByteArray::number(engine->playState()); }

    MonitorRecorder recorder;
    std::unique_ptr<MediaEngine> engine;
};

enum class Action { Pause, Resume, Switch, VolumeStep };
// When a stall meets the player.
enum class Moment { Playing, Resume, FirstPlay };

// Deterministic white noise at `belowDb` under a sine of `amplitude`.
std::vector<double> noise(std::size_t count, double amplitude, double belowDb) {
    std::mt19937 generator(12345);
    std::normal_distribution<double> normal(0,
                                            amplitude / std::sqrt(2) * std::pow(10, -belowDb / 20));
    std::vector<double> out(count);
    for (double& sample : out)
        sample = normal(generator);
    return out;
}

// A recording of the position code as a faithful player would make it around a pause, with
// `skipFrames` of the source left out at the resume (negative: played again), a fade of
// 5 ms before the silence and after it, and the gain after the resume at `gain`.
std::vector<float> pausedRecording(long skipFrames, float gain) {
    const std::vector<float> source = PositionCode::signal(3.0, kRate, kChannels);
    const std::size_t pauseAt = framesOf(1.0);
    const std::size_t fade = framesOf(0.005);
    std::vector<float> out(framesOf(0.2) * kChannels, 0.0f);
    for (std::size_t f = 0; f < pauseAt; ++f) {
        const float g = f + fade >= pauseAt ? float(pauseAt - f) / float(fade) : 1.0f;
        for (int c = 0; c < kChannels; ++c)
            out.push_back(source[f * kChannels + std::size_t(c)] * g);
    }
    out.resize(out.size() + framesOf(0.3) * kChannels, 0.0f);
    const auto resumeAt = std::size_t(long(pauseAt) + skipFrames);
    for (std::size_t f = resumeAt; f < source.size() / kChannels; ++f) {
        const float g = gain * std::min(1.0f, float(f - resumeAt + 1) / float(fade));
        for (int c = 0; c < kChannels; ++c)
            out.push_back(source[f * kChannels + std::size_t(c)] * g);
    }
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Moment)

// The engine on a real sound server, the one VORTELAN_SOUND_SERVER names: what the server
// receives is what a listener would hear.
class SoundServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The player leaves the choice of driver to SDL; so does this test, whatever the
        // suite's default.
        qunsetenv("SDL_AUDIODRIVER");
        QVERIFY(m_dir.isValid());
        SoundServer::Kind kind;
        QString why;
        QVERIFY2(SoundServer::kindFromEnvironment(kind, why), qPrintable(why));
        m_server = std::make_unique<SoundServer>(kind);
        QElapsedTimer started;
        started.start();
        QVERIFY2(m_server->start(why), qPrintable(why));
        qInfo("%s took clients after %lld ms", qPrintable(m_server->name()), started.elapsed());
        m_server->exportClientEnvironment();
    }

    // The measures first, on sound made here: the tests below are only as good as they are.
    void sineFitFindsPitchAndNoise_data() {
        QTest::addColumn<double>("ppm");
        QTest::addColumn<double>("belowDb"); // 0: no noise
        QTest::newRow("exact, clean") << 0.0 << 0.0;
        QTest::newRow("52 ppm sharp, 48 dB") << 52.0 << 48.0;
        QTest::newRow("3 ppm flat, 95 dB") << -3.0 << 95.0;
    }

    void sineFitFindsPitchAndNoise() {
        QFETCH(double, ppm);
        QFETCH(double, belowDb);
        const double frequency = 440 * (1 + ppm * 1e-6);
        std::vector<double> samples =
            belowDb > 0 ? noise(framesOf(2.5), 0.5, belowDb) : std::vector<double>(framesOf(2.5));
        for (std::size_t n = 0; n < samples.size(); ++n)
            samples[n] +=
                0.5 * std::sin(2 * std::numbers::pi * frequency * double(n) / kRate + 1.0);
        const auto fit = fitSine(samples, kRate);
        QVERIFY(fit);
        QVERIFY2(std::abs((fit->frequency / 440 - 1) * 1e6 - ppm) < 0.1,
                 qPrintable(QString::number(fit->frequency, 'f', 6)));
        QVERIFY(std::abs(fit->amplitude - 0.5) < 1e-3);
        if (belowDb > 0)
            QVERIFY2(std::abs(fit->snrDb - belowDb) < 0.5, qPrintable(QString::number(fit->snrDb)));
        else
            QVERIFY(fit->snrDb > 120);
    }

    void continuityFindsSkipsAndRepeats_data() {
        QTest::addColumn<long>("skipFrames");
        QTest::addColumn<float>("gain");
        QTest::newRow("continues exactly") << 0L << 1.0f;
        QTest::newRow("continues at a lower volume") << 0L << 0.3f;
        QTest::newRow("skips 17.6 ms") << 845L << 1.0f;
        QTest::newRow("skips 4 samples") << 4L << 1.0f;
        QTest::newRow("plays 10 ms twice") << -480L << 1.0f;
    }

    void continuityFindsSkipsAndRepeats() {
        QFETCH(long, skipFrames);
        QFETCH(float, gain);
        const Continuity found = continuity(pausedRecording(skipFrames, gain), kChannels, kRate);
        QVERIFY2(std::abs(found.worstSkip - secondsOf(double(skipFrames))) < secondsOf(0.5),
                 qPrintable(QStringLiteral("%1 frames").arg(found.worstSkip * kRate)));
        QVERIFY(found.blocks > 290);
    }

    void largestStepSeesACut() {
        std::vector<float> tone = sine(Tone{1000, 0.8, 0.1, kRate, kChannels});
        const double own = toneLargestStep(1000, 0.8, kRate);
        QVERIFY(std::abs(largestStep(tone, kChannels).size / own - 1) < 0.01);
        // Cut a quarter period in, at the peak.
        const std::size_t peak = framesOf(0.05 + 0.00025);
        std::fill(tone.begin() + std::ptrdiff_t(peak * kChannels), tone.end(), 0.0f);
        const Step cut = largestStep(tone, kChannels);
        QCOMPARE(cut.frame, peak);
        QVERIFY(std::abs(cut.size - 0.8) < 0.01);
    }

    void toneKeepsItsPitchAndIsClean_data() {
        QTest::addColumn<int>("rate");
        QTest::newRow("44.1 kHz, converted") << 44100;
        QTest::newRow("48 kHz, as the sink") << 48000;
        QTest::newRow("96 kHz, converted down") << 96000;
    }

    void toneKeepsItsPitchAndIsClean() {
        QFETCH(int, rate);
        constexpr double kFrequency = 440;
        // A float file: its own noise is far below what the test asks of the path.
        const QString file = m_dir.filePath(QStringLiteral("tone-%1.wav").arg(rate));
        QVERIFY(writeSineWav(file, Tone{kFrequency, 0.5, 3.0, rate, 2}, SampleFormat::Float32));

        Session session(*m_server);
        QString why;
        QVERIFY2(session.start(why), qPrintable(why));
        session.play(file);
        QVERIFY2(session.playsToTheEnd(), session.state());
        QVERIFY(session.playFor(kTailSeconds));
        const std::vector<float> recording = session.recorder.stop();

        const std::vector<Span> spans = soundingSpans(recording, kChannels, framesOf(0.05));
        QCOMPARE(spans.size(), std::size_t(1));
        const double heard = secondsOf(double(spans[0].size()));
        // The middle, away from the start and the end of play.
        const std::vector<double> left = channelOf(recording, kChannels, 0);
        const std::size_t margin = framesOf(0.25);
        const auto fit =
            fitSine(std::span(left).subspan(spans[0].begin + margin, spans[0].size() - 2 * margin),
                    double(kRate));
        QVERIFY(fit);
        const double ppm = (fit->frequency / kFrequency - 1) * 1e6;
        qInfo("%d Hz file: %.4f Hz (%+.2f ppm), %.1f dB clean, %.4f s heard", rate, fit->frequency,
              ppm, fit->snrDb, heard);
        QVERIFY2(std::abs(ppm) < 3, qPrintable(QStringLiteral("%1 ppm off").arg(ppm)));
        QVERIFY2(fit->snrDb >= 90, qPrintable(QStringLiteral("%1 dB").arg(fit->snrDb)));
    }

    void pauseSilencesAndResumeContinues_data() {
        QTest::addColumn<double>("pauseSeconds");
        QTest::addColumn<int>("streamsAtResume"); // a short pause keeps the stream
        QTest::newRow("short pause") << 0.5 << 1;
        QTest::newRow("pause longer than the stream is kept") << 8.0 << 0;
    }

    void pauseSilencesAndResumeContinues() {
        QFETCH(double, pauseSeconds);
        QFETCH(int, streamsAtResume);
        constexpr double kSeconds = 3.0;
        const QString file = m_dir.filePath(QStringLiteral("position.wav"));
        QVERIFY(writeWav(file, PositionCode::signal(kSeconds, 44100, 2), 44100, 2,
                         SampleFormat::Float32));

        Session session(*m_server);
        QString why;
        QVERIFY2(session.start(why), qPrintable(why));
        session.play(file);
        QVERIFY2(session.playsNow(), session.state());
        QVERIFY(session.playFor(1.0));
        session.engine->controls().pause();
        const auto clicked = std::chrono::steady_clock::now();
        QCOMPARE(session.engine->playState(), int(wmppsPaused));
        QVERIFY(session.playFor(pauseSeconds));
        // Kept, a resume costs no new stream; let go, a paused player costs the server nothing.
        QCOMPARE(m_server->playingStreams(), streamsAtResume);
        session.engine->controls().play();
        QCOMPARE(session.engine->playState(), int(wmppsPlaying));
        QVERIFY2(session.playsToTheEnd(), session.state());
        QVERIFY(session.playFor(kTailSeconds));
        const std::vector<float> recording = session.recorder.stop();

        const std::vector<Span> spans = soundingSpans(recording, kChannels, framesOf(0.05));
        QCOMPARE(spans.size(), std::size_t(2));
        const auto silenced = session.recorder.playedAt(spans[0].end);
        QVERIFY(silenced);
        const double silencedAfter = std::chrono::duration<double>(*silenced - clicked).count();
        const Continuity heard = continuity(recording, kChannels, kRate);
        const double heardSeconds = secondsOf(
            double(soundingFrames(recording, kChannels, 0, recording.size() / kChannels)));
        qInfo("silent %.1f ms after the pause; worst skip %+.3f ms at %.3f s over %d blocks; "
              "%.3f s heard of %.3f s",
              silencedAfter * 1e3, heard.worstSkip * 1e3, secondsOf(double(heard.at)), heard.blocks,
              heardSeconds, kSeconds);
        // About a tenth of a second, and the recording's own lag on top: the sink's time of
        // the last sound is known to within the recorder's polling, and a loaded machine
        // schedules the player later still.
        QVERIFY2(
            silencedAfter < 0.15,
            qPrintable(QStringLiteral("sound went on %1 s after the pause").arg(silencedAfter)));
        // A sample or two of slack for the converter's rounding; a lost buffer is hundreds.
        QVERIFY2(std::abs(heard.worstSkip) < secondsOf(3),
                 qPrintable(QStringLiteral("the source jumped by %1 ms at %2 s of the recording")
                                .arg(heard.worstSkip * 1e3)
                                .arg(secondsOf(double(heard.at)))));
        // The end too: what the server still held when the file ended is heard.
        QVERIFY2(std::abs(heardSeconds - kSeconds) < 0.005,
                 qPrintable(QStringLiteral("heard %1 s of %2 s").arg(heardSeconds).arg(kSeconds)));
        // Most of the 10 ms blocks carry the code, or a skip could hide among those that do
        // not; only those in a fade may not.
        QVERIFY2(heard.blocks > int(kSeconds / 0.01) - 10,
                 qPrintable(QStringLiteral("only %1 blocks of 10 ms carried the code cleanly")
                                .arg(heard.blocks)));
    }

    void noClickAtAnyChange_data() {
        QTest::addColumn<QList<Action>>("actions");
        QTest::newRow("pause") << QList<Action>{Action::Pause};
        QTest::newRow("pause, then resume") << QList<Action>{Action::Pause, Action::Resume};
        QTest::newRow("switch to another file") << QList<Action>{Action::Switch};
        QTest::newRow("volume step of 10") << QList<Action>{Action::VolumeStep};
    }

    void noClickAtAnyChange() {
        QFETCH(QList<Action>, actions);
        constexpr double kFrequency = 1000;
        constexpr double kAmplitude = 0.8;
        const QString first = m_dir.filePath(QStringLiteral("click-1k.wav"));
        const QString second = m_dir.filePath(QStringLiteral("click-660.wav"));
        QVERIFY(writeSineWav(first, Tone{kFrequency, kAmplitude, 5.0, 44100, 2},
                             SampleFormat::Float32));
        QVERIFY(writeSineWav(second, Tone{660, kAmplitude, 5.0, 44100, 2}, SampleFormat::Float32));

        Session session(*m_server);
        QString why;
        QVERIFY2(session.start(why), qPrintable(why));
        session.play(first);
        QVERIFY2(session.playsNow(), session.state());
        QVERIFY(session.playFor(0.5));
        for (Action action : actions) {
            switch (action) {
            case Action::Pause:
                session.engine->controls().pause();
                break;
            case Action::Resume:
                session.engine->controls().play();
                break;
            case Action::Switch:
                session.engine->setURL(second);
                break;
            case Action::VolumeStep:
                session.engine->settings().setVolume(90);
                break;
            }
            QVERIFY(session.playFor(0.5));
        }
        const std::vector<float> recording = session.recorder.stop();

        // Where the sound stops and starts again: a cut shows as a sample far from zero.
        const std::vector<Span> spans = soundingSpans(recording, kChannels, framesOf(0.02));
        for (std::size_t i = 1; i < spans.size(); ++i)
            qInfo(
                "silence from %.3f s to %.3f s: the last sample before %.4f, the first after %.4f",
                secondsOf(double(spans[i - 1].end)), secondsOf(double(spans[i].begin)),
                recording[(spans[i - 1].end - 1) * kChannels],
                recording[spans[i].begin * kChannels]);
        const Step largest = largestStep(recording, kChannels);
        const double own = toneLargestStep(kFrequency, kAmplitude, kRate);
        const std::size_t at = largest.frame * kChannels;
        qInfo("largest step %.4f (%.4f to %.4f at %.3f s), the tone's own %.4f (%.2fx)",
              largest.size, recording[at - kChannels], recording[at],
              secondsOf(double(largest.frame)), own, largest.size / own);
        QVERIFY2(
            largest.size <= own * 1.1,
            qPrintable(QStringLiteral("a step of %1 at %2 s where the tone's own largest is %3")
                           .arg(largest.size)
                           .arg(secondsOf(double(largest.frame)))
                           .arg(own)));
    }

    // A server with no sink: PulseAudio has no device to give, and each press says so (10)
    // while the program lives on; PipeWire is never without one, as it makes a null sink
    // ("Dummy Output") of its own, which takes the stream. Either way the next play once the
    // sink is back is heard. Each case leaves the server as it found it, its sink loaded.
    void serverWithoutASink_data() {
        QTest::addColumn<bool>("startedWithout"); // or its only sink unloaded while playing
        QTest::newRow("started without one") << true;
        QTest::newRow("its only sink unloaded while playing") << false;
    }

    void serverWithoutASink() {
        QFETCH(bool, startedWithout);
        const QString file = m_dir.filePath(QStringLiteral("sinkless-tone.wav"));
        QVERIFY(writeSineWav(file, Tone{440, 0.5, 20.0, 44100, 2}));
        const bool pulseAudio = m_server->kind() == SoundServer::Kind::PulseAudio;
        QString why;
        const auto sinkBack = qScopeGuard([&] {
            if (!m_server->hasSink())
                m_server->loadSink(why);
        });
        auto engine = makeAudioEngine();
        if (startedWithout) {
            m_server->kill();
            QVERIFY2(m_server->start(why, SoundServer::Sink::None), qPrintable(why));
        } else {
            Session session(*m_server, std::move(engine));
            QVERIFY2(session.start(why), qPrintable(why));
            session.play(file);
            QVERIFY2(session.playsNow(), session.state());
            QVERIFY(session.playFor(0.3));
            QVERIFY2(m_server->unloadSink(why), qPrintable(why));
            session.recorder.stop();
            // Nothing plays it any more: the state says so, as soon as the device does.
            if (pulseAudio)
                QTRY_VERIFY_WITH_TIMEOUT(session.engine->playState() != wmppsPlaying, 3000);
            engine = std::move(session.engine);
        }
        for (int press = 0; press < 2; ++press) {
            engine->setURL(file);
            QTRY_COMPARE_WITH_TIMEOUT(engine->playState(),
                                      int(pulseAudio ? wmppsReady : wmppsPlaying), 5000);
        }
        QVERIFY2(m_server->loadSink(why), qPrintable(why));
        playsOnANewSession(std::move(engine), file, "nothing was heard once the sink was back");
    }

    // A server that dies while the player is paused, and comes back: the resume opens the
    // device again and goes on from where the pause was, whether the paused player still
    // held the device or had let go of it.
    void pauseSurvivesTheServersDeath_data() {
        QTest::addColumn<double>("pauseSeconds");
        QTest::newRow("device still held") << 0.5;
        QTest::newRow("device let go of") << 4.0;
    }

    void pauseSurvivesTheServersDeath() {
        QFETCH(double, pauseSeconds);
        constexpr double kSeconds = 3.0;
        const QString file = m_dir.filePath(QStringLiteral("position.wav"));
        QVERIFY(writeWav(file, PositionCode::signal(kSeconds, 44100, 2), 44100, 2,
                         SampleFormat::Float32));
        QString why;
        std::vector<float> recording;
        std::unique_ptr<MediaEngine> engine;
        {
            Session session(*m_server);
            QVERIFY2(session.start(why), qPrintable(why));
            session.play(file);
            QVERIFY2(session.playsNow(), session.state());
            QVERIFY(session.playFor(1.0));
            session.engine->controls().pause();
            QVERIFY(session.playFor(pauseSeconds));
            m_server->kill();
            recording = session.recorder.stop();
            engine = std::move(session.engine);
        }
        QCOMPARE(engine->playState(), int(wmppsPaused));
        QVERIFY2(m_server->start(why), qPrintable(why));
        Session session(*m_server, std::move(engine));
        QVERIFY2(session.start(why), qPrintable(why));
        session.engine->controls().play();
        QTRY_COMPARE_WITH_TIMEOUT(session.engine->playState(), int(wmppsPlaying), 5000);
        QVERIFY2(session.playsToTheEnd(), session.state());
        QVERIFY(session.playFor(kTailSeconds));
        // Before the death and after it, as one listener heard them.
        const std::vector<float> after = session.recorder.stop();
        recording.insert(recording.end(), after.begin(), after.end());

        const Continuity heard = continuity(recording, kChannels, kRate);
        const double heardSeconds = secondsOf(
            double(soundingFrames(recording, kChannels, 0, recording.size() / kChannels)));
        qInfo("worst skip %+.3f ms over %d blocks; %.3f s heard of %.3f s", heard.worstSkip * 1e3,
              heard.blocks, heardSeconds, kSeconds);
        QVERIFY2(std::abs(heard.worstSkip) < secondsOf(3),
                 qPrintable(QStringLiteral("the source jumped by %1 ms at the resume")
                                .arg(heard.worstSkip * 1e3)));
        QVERIFY2(std::abs(heardSeconds - kSeconds) < 0.005,
                 qPrintable(QStringLiteral("heard %1 s of %2 s").arg(heardSeconds).arg(kSeconds)));
        QVERIFY(heard.blocks > int(kSeconds / 0.01) - 10);
    }

    // A server that stops answering (SIGSTOP) for a while is a slow one, not a lost one: the
    // place is kept, and the sound comes back once it answers, with no further press; also
    // when the stall meets a resume after the stream was let go of.
    void serverStalled_data() { stallRows({300, 1500}); }

    // The same for 5 and 35 s, run apart (soundserver_stalls_test) so that they wait beside the
    // rest: 35 s outlasts libpulse's own 30 s wait for an answer.
    void serverStalledLong_data() {
        skipUnlessLongStalls();
        stallRows({5000, 35000});
    }
    void serverStalledLong() { serverStalled(); }

    void serverStalled() {
        QFETCH(int, stallMs);
        QFETCH(Moment, moment);
        const QString file = m_dir.filePath(QStringLiteral("stalled-tone.wav"));
        QVERIFY(writeSineWav(file, Tone{440, 0.5, 20.0, 44100, 2}));
        QString why;
        Session session(*m_server, makeAudioEngine(&makeSystemOutput, {}, kQuickRelease));
        QVERIFY2(session.start(why), qPrintable(why));
        if (moment != Moment::FirstPlay) {
            session.play(file);
            QVERIFY2(session.playsNow(), session.state());
            QVERIFY(session.playFor(0.3));
        }
        if (moment == Moment::Resume) {
            session.engine->controls().pause();
            QTRY_COMPARE_WITH_TIMEOUT(m_server->playingStreams(), 0, 5000);
        }
        m_server->freeze();
        const auto thaw = qScopeGuard([this] { m_server->thaw(); });
        if (moment == Moment::Resume)
            session.engine->controls().play();
        if (moment == Moment::FirstPlay)
            session.play(file);
        bool thawed = false;
        QTimer::singleShot(stallMs, [&] {
            m_server->thaw();
            thawed = true;
        });
        if (moment == Moment::FirstPlay) {
            // Nothing is heard while the server says nothing: still opening.
            QTRY_VERIFY_WITH_TIMEOUT(thawed || session.engine->playState() != wmppsTransitioning,
                                     stallMs + 5000);
            if (!thawed)
                QFAIL(qPrintable("the state left 9 while the server was stalled: " +
                                 session.state()));
            QTRY_COMPARE_WITH_TIMEOUT(session.engine->playState(), int(wmppsPlaying), 10'000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(thawed, stallMs + 5000);
        QCOMPARE(session.engine->playState(), int(wmppsPlaying));
        // Once the server answers, the media moves on, and is heard.
        const auto at = session.engine->position();
        QTRY_VERIFY2_WITH_TIMEOUT(session.engine->position() > at + std::chrono::milliseconds(500),
                                  "the sound did not come back once the server answered", 10'000);
        const std::size_t back = session.recorder.frames();
        QVERIFY(session.playFor(0.3));
        const std::vector<float> recording = session.recorder.stop();
        const std::size_t end = std::min(recording.size() / kChannels, back + framesOf(0.3));
        QVERIFY2(secondsOf(double(soundingFrames(recording, kChannels, back, end))) > 0.25,
                 "nothing was heard while the media moved on");
        QCOMPARE(session.engine->playState(), int(wmppsPlaying));
    }

    // The window closes by destroying its engine; that must not wait for a stalled server,
    // however long it stays stalled, and the server is played to again once it answers.
    void closesWhileTheServerIsStalled_data() {
        QTest::addColumn<int>("stallMs");
        QTest::newRow("0.3 s") << 300;
        QTest::newRow("1.5 s") << 1500;
    }
    void closesWhileTheServerIsStalledLong_data() {
        skipUnlessLongStalls();
        QTest::addColumn<int>("stallMs");
        QTest::newRow("5 s") << 5000;
        QTest::newRow("35 s") << 35000;
    }
    void closesWhileTheServerIsStalledLong() { closesWhileTheServerIsStalled(); }

    void closesWhileTheServerIsStalled() {
        QFETCH(int, stallMs);
        const QString file = m_dir.filePath(QStringLiteral("stalled-tone.wav"));
        QVERIFY(writeSineWav(file, Tone{440, 0.5, 20.0, 44100, 2}));
        QString why;
        Session session(*m_server);
        QVERIFY2(session.start(why), qPrintable(why));
        session.play(file);
        QVERIFY2(session.playsNow(), session.state());
        QVERIFY(session.playFor(0.3));
        session.recorder.stop();
        m_server->freeze();
        const QDeadlineTimer stall(stallMs);
        const auto thaw = qScopeGuard([this] { m_server->thaw(); });
        std::atomic<bool> closed = false;
        std::thread closing([&] {
            session.engine.reset();
            closed = true;
        });
        const bool closedInTime = QTest::qWaitFor([&] { return closed.load(); }, 1000);
        if (closedInTime)
            QTest::qWait(int(stall.remainingTime()));
        m_server->thaw();
        closing.join();
        QVERIFY2(closedInTime, "closing the player waited for the stalled server");
        playsOnANewSession(makeAudioEngine(), file, "nothing was heard after the server answered");
    }

    // A resume pressed while the server is down finds no device and stays paused; pressed
    // again once the server is back, it plays on, and so does every later play.
    void resumeWhileTheServerIsDown() {
        const QString file = m_dir.filePath(QStringLiteral("down-tone.wav"));
        QVERIFY(writeSineWav(file, Tone{440, 0.5, 20.0, 44100, 2}));
        QString why;
        std::unique_ptr<MediaEngine> engine;
        {
            Session session(*m_server, makeAudioEngine(&makeSystemOutput, {}, kQuickRelease));
            QVERIFY2(session.start(why), qPrintable(why));
            session.play(file);
            QVERIFY2(session.playsNow(), session.state());
            QVERIFY(session.playFor(0.3));
            session.engine->controls().pause();
            QTRY_COMPARE_WITH_TIMEOUT(m_server->playingStreams(), 0, 5000);
            session.recorder.stop();
            engine = std::move(session.engine);
        }
        m_server->kill();
        engine->controls().play();
        QTRY_COMPARE_WITH_TIMEOUT(engine->playState(), int(wmppsPaused), 5000);
        QVERIFY2(m_server->start(why), qPrintable(why));
        Session session(*m_server, std::move(engine));
        QVERIFY2(session.start(why), qPrintable(why));
        session.engine->controls().play();
        QVERIFY2(session.playsNow(), session.state());
        QVERIFY(session.playFor(0.5));
        session.engine->setURL(file);
        QVERIFY2(session.playsNow(), session.state());
        QVERIFY(session.playFor(0.5));
        const std::vector<float> recording = session.recorder.stop();
        QVERIFY2(secondsOf(double(
                     soundingFrames(recording, kChannels, 0, recording.size() / kChannels))) > 0.8,
                 "nothing was heard once the server was back");
    }

    // A server killed while the player waits for it to open the stream (stalled, so that the
    // open is slow): the open fails rather than waiting on, nothing claims to play, and the
    // next play once the server is back is heard.
    void serverKilledWhileOpening() {
        const QString file = m_dir.filePath(QStringLiteral("opening-tone.wav"));
        QVERIFY(writeSineWav(file, Tone{440, 0.5, 20.0, 44100, 2}));
        std::vector<int> states;
        auto engine =
            makeAudioEngine(&makeSystemOutput, [&](int state) { states.push_back(state); });
        engine->settings().setVolume(MediaSettings::kMaxVolume);
        m_server->freeze();
        engine->setURL(file);
        QTRY_COMPARE(engine->playState(), int(wmppsTransitioning));
        m_server->kill();
        QElapsedTimer killed;
        killed.start();
        QTRY_VERIFY_WITH_TIMEOUT(engine->playState() != wmppsTransitioning, 1000);
        QVERIFY2(killed.elapsed() <= 1000, "the state stayed 9 after the server was gone");
        QVERIFY2(std::find(states.begin(), states.end(), int(wmppsPlaying)) == states.end(),
                 "the player claimed to play on a server that was gone");
        QString why;
        QVERIFY2(m_server->start(why), qPrintable(why));
        // The play button hands the file over again.
        playsOnANewSession(std::move(engine), file, "nothing was heard once the server was back");
    }

    // An idle PulseAudio null sink that rewinds (a machine's "Dummy Output" is one) renders
    // 2 s ahead and reads a new stream only when that block ends: the stream is slow, not
    // lost, and a play pressed anywhere in the sink's cycle is played whole.
    void aSinkThatReadsLate() {
        if (m_server->kind() != SoundServer::Kind::PulseAudio)
            QSKIP("only PulseAudio's null sink renders ahead");
        QByteArray module;
        QVERIFY(
            pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                   QStringLiteral("sink_name=vortelan_late"), QStringLiteral("rate=%1").arg(kRate)},
                  &module));
        const auto unload = qScopeGuard([&] {
            pactl({QStringLiteral("set-default-sink"), m_server->sink()});
            pactl({QStringLiteral("unload-module"), QString::fromLatin1(module.trimmed())});
        });
        QVERIFY(pactl({QStringLiteral("set-default-sink"), QStringLiteral("vortelan_late")}));
        const QString file = m_dir.filePath(QStringLiteral("late-tone.wav"));
        QVERIFY(writeSineWav(file, Tone{440, 0.5, 0.5, 44100, 2}));
        std::vector<int> states;
        auto engine =
            makeAudioEngine(&makeSystemOutput, [&](int state) { states.push_back(state); });
        // Pressed at three moments of the sink's 2 s cycle.
        for (const int delayMs : {0, 700, 1400}) {
            bool pressed = false;
            QTimer::singleShot(delayMs, [&] {
                states.clear();
                engine->setURL(file);
                pressed = true;
            });
            QTRY_VERIFY(pressed);
            QTRY_COMPARE_WITH_TIMEOUT(engine->playState(), int(wmppsStopped), 8000);
            QCOMPARE(states, (std::vector<int>{wmppsTransitioning, wmppsPlaying, wmppsMediaEnded,
                                               wmppsStopped}));
            QCOMPARE(engine->position(), std::chrono::microseconds(500'000));
        }
    }

    // Players one after another on the same server: each is heard.
    void instancesOneAfterAnother() {
        const QString file = m_dir.filePath(QStringLiteral("instance-tone.wav"));
        QVERIFY(writeSineWav(file, Tone{440, 0.5, 20.0, 44100, 2}));
        QString why;
        for (int instance = 0; instance < 3; ++instance) {
            Session session(*m_server);
            QVERIFY2(session.start(why), qPrintable(why));
            session.play(file);
            QVERIFY2(session.playsNow(), session.state());
            QVERIFY(session.playFor(0.4));
            const std::vector<float> recording = session.recorder.stop();
            QVERIFY2(secondsOf(double(soundingFrames(recording, kChannels, 0,
                                                     recording.size() / kChannels))) > 0.2,
                     qPrintable(QStringLiteral("instance %1 was not heard").arg(instance + 1)));
        }
    }

    // Runs last: the server it leaves is a new one.
    void serverLostWhilePlayingAndBack() {
        const QString file = m_dir.filePath(QStringLiteral("long-tone.wav"));
        QVERIFY(writeSineWav(file, Tone{440, 0.5, 20.0, 44100, 2}));
        std::unique_ptr<MediaEngine> engine;
        QString why;
        {
            Session session(*m_server);
            QVERIFY2(session.start(why), qPrintable(why));
            session.engine->setURL(file);
            QVERIFY2(session.playsNow(), session.state());
            QVERIFY(session.playFor(0.3));
            m_server->kill();
            QTRY_COMPARE_WITH_TIMEOUT(session.engine->playState(), int(wmppsStopped), 10'000);
            engine = std::move(session.engine);
        }
        QVERIFY2(m_server->start(why), qPrintable(why));
        Session session(*m_server, std::move(engine));
        QVERIFY2(session.start(why), qPrintable(why));
        session.engine->setURL(file);
        QVERIFY2(session.playsNow(), session.state());
        QVERIFY(session.playFor(0.5));
        const std::vector<float> recording = session.recorder.stop();
        QVERIFY2(secondsOf(double(
                     soundingFrames(recording, kChannels, 0, recording.size() / kChannels))) > 0.3,
                 "nothing was heard after the server came back");
    }

private:
    // The rows that wait 5 and 35 s run where soundserver_stalls_test asks for them.
    static void skipUnlessLongStalls() {
        if (!qEnvironmentVariableIsSet("VORTELAN_LONG_STALLS"))
            QSKIP("long stalls run in soundserver_stalls_test");
    }

    static void stallRows(std::initializer_list<int> stallsMs) {
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<Moment>("moment");
        for (const int ms : stallsMs) {
            const QString s = QString::number(ms / 1000.0);
            const auto row = [&](const QString& when, Moment moment) {
                QTest::newRow(qPrintable(s + QStringLiteral(" s ") + when)) << ms << moment;
            };
            row(QStringLiteral("while playing"), Moment::Playing);
            row(QStringLiteral("at the resume after the release"), Moment::Resume);
            row(QStringLiteral("at the first play"), Moment::FirstPlay);
        }
    }

    // The play button pressed on `engine` in a session of its own: the file
    // is played and heard.
    void playsOnANewSession(std::unique_ptr<MediaEngine> engine, const QString& file,
                            const char* unheard) {
        QString why;
        Session session(*m_server, std::move(engine));
        QVERIFY2(session.start(why), qPrintable(why));
        session.play(file);
        QVERIFY2(session.playsNow(), session.state());
        QVERIFY(session.playFor(0.5));
        const std::vector<float> recording = session.recorder.stop();
        QVERIFY2(secondsOf(double(
                     soundingFrames(recording, kChannels, 0, recording.size() / kChannels))) > 0.3,
                 unheard);
    }

    bool pactl(const QStringList& arguments, QByteArray* output = nullptr) const {
        QProcess process;
        process.setProcessEnvironment(m_server->clientEnvironment());
        process.start(QStringLiteral("pactl"), arguments);
        const bool done = process.waitForFinished(5000) &&
                          process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (output)
            *output = process.readAllStandardOutput();
        return done;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SoundServer> m_server;
};

QTEST_GUILESS_MAIN(SoundServerTest)
#include "soundserver_test.moc"
