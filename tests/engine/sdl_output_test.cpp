#include "audio_engine.h"
#include "audio_fixtures.h"
#include "compare_lists.h"
#include "decoder.h"
#include "renderer.h"
#include "state_log.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// QTEST_MAIN gives the program's main(); SDL must not rename it to SDL_main.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cmath>

using namespace fixtures;

namespace {

// SDL's disk driver offers no preferred format, so the engine opens it at its
// fallback of 48 kHz stereo float.
constexpr int kDeviceRate = 48000;
constexpr int kDeviceChannels = 2;
constexpr qint64 kBytesPerSecond = qint64(kDeviceRate) * kDeviceChannels * sizeof(float);

// The disk driver writes silence from the open and after the end; the signal
// lies between.
std::span<const float> trimmed(const std::vector<float>& samples) {
    const auto first = std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0; });
    const auto last =
        std::find_if(samples.rbegin(), samples.rend(), [](float s) { return s != 0; }).base();
    return first < last ? std::span<const float>(&*first, std::size_t(last - first))
                        : std::span<const float>();
}

double signalSeconds(std::span<const float> samples) {
    const auto signal =
        std::count_if(samples.begin(), samples.end(), [](float s) { return s != 0; });
    return double(signal) / (kDeviceRate * kDeviceChannels);
}

std::vector<float> decodeAll(const QString& path) {
    std::string why;
    const auto decoder = openDecoder(QFile::encodeName(path).toStdString(), why);
    std::vector<float> samples;
    std::vector<float> block(4096 * Decoder::kMaxChannels);
    while (decoder) {
        const std::size_t frames = decoder->read(block.data(), 4096);
        if (frames == 0)
            break;
        const auto count = frames * std::size_t(decoder->format().channels);
        samples.insert(samples.end(), block.begin(), block.begin() + std::ptrdiff_t(count));
    }
    return samples;
}

// Paused or ended, the device is let go of soon, so these tests need not
// wait out the player's few seconds.
constexpr EngineTimings kQuickRelease{std::chrono::milliseconds(200)};

std::unique_ptr<MediaEngine> quickEngine(PlayStateObserver observer = {}) {
    return makeAudioEngine(&makeSdlOutput, std::move(observer), kQuickRelease);
}

std::vector<float> nonZero(const std::vector<float>& samples) {
    std::vector<float> kept;
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(kept),
                 [](float s) { return s != 0; });
    return kept;
}

} // namespace

// What really comes out of SDL, through its disk driver.
class SdlOutputTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("SDL_AUDIODRIVER", "disk");
        m_sine = m_dir.filePath("sine.wav");
        QVERIFY(writeSineWav(m_sine, Tone{440, 0.8, 1.0, kDeviceRate, 2}));
        m_long = m_dir.filePath("long.wav");
        QVERIFY(writeSineWav(m_long, Tone{440, 0.8, 3.0, kDeviceRate, 2}));
        m_mp3 = m_dir.filePath("sine.mp3");
        const QString cd = m_dir.filePath("cd.wav");
        QVERIFY(writeSineWav(cd, Tone{440, 0.8, 2.0, 44100, 2}));
        QVERIFY(encodeMp3(cd, m_mp3));
    }

    void init() {
        m_output = m_dir.filePath(QString("out-%1.raw").arg(++m_run));
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(m_output));
        qputenv("SDL_DISKAUDIODELAY", "0");
    }

    void playsAtTheCurvesGain_data() {
        QTest::addColumn<int>("volume");
        QTest::addColumn<double>("gain");
        QTest::newRow("50") << 50 << 0.125;
        QTest::newRow("60") << 60 << 0.216;
    }
    void playsAtTheCurvesGain() {
        QFETCH(int, volume);
        QFETCH(double, gain);
        auto engine = makeAudioEngine();
        engine->settings().setVolume(volume);
        engine->setURL(m_sine);
        QTRY_COMPARE(engine->playState(), int(wmppsStopped));
        engine.reset();
        const std::vector<float> out = readFloats(m_output);
        const double rms = signalRms(trimmed(out));
        QVERIFY2(std::abs(rms / (0.8 * gain / std::sqrt(2.0)) - 1) < 0.02,
                 qPrintable(QString::number(rms)));
        QVERIFY(std::abs(signalSeconds(out) - 1.0) < 0.02);
    }

    void realFilesPlayToTheEnd_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("seconds");
        QTest::newRow("WAV") << m_long << 3.0;
        QTest::newRow("MP3") << m_mp3 << 2.0;
    }
    void realFilesPlayToTheEnd() {
        QFETCH(QString, file);
        QFETCH(double, seconds);
        StateLog log;
        auto engine = quickEngine(log.observer());
        engine->settings().setVolume(100);
        engine->setURL(file);
        QTRY_COMPARE(engine->playState(), int(wmppsStopped));
        engine.reset();
        const std::vector<int> expected{wmppsTransitioning, wmppsPlaying, wmppsMediaEnded,
                                        wmppsStopped};
        QCOMPARE(log.states(), expected);
        // Nothing plays, so nothing of SDL's stays awake.
        QTRY_VERIFY(SDL_WasInit(SDL_INIT_AUDIO) == 0);
        const std::vector<float> out = readFloats(m_output);
        QVERIFY(std::abs(signalSeconds(out) - seconds) < 0.03);
        QVERIFY(std::abs(signalRms(trimmed(out)) - 0.8 / std::sqrt(2.0)) < 0.02);
    }

    // Paused, the engine lets go of the sound system, so nothing wakes to feed
    // the device silence; after play the rest of the file comes, neither
    // repeated nor cut, only faded out at the pause and in at the resume. The
    // disk driver starts a new file at each open.
    void releasesTheDeviceWhilePausedAndResumesWhereItPaused() {
        qputenv("SDL_DISKAUDIODELAY", "2");
        auto engine = quickEngine();
        engine->settings().setVolume(100);
        engine->setURL(m_long);
        QTRY_COMPARE(engine->playState(), int(wmppsPlaying));
        QTRY_VERIFY(QFileInfo(m_output).size() > kBytesPerSecond / 2);
        engine->controls().pause();
        QTRY_VERIFY(SDL_WasInit(SDL_INIT_AUDIO) == 0);
        const QString beforePause = m_output;
        init();
        engine->controls().play();
        QCOMPARE(engine->playState(), int(wmppsPlaying));
        QTRY_COMPARE_WITH_TIMEOUT(engine->playState(), int(wmppsStopped), 20000);
        engine.reset();

        // Under load the device may run dry for a moment and get silence, so
        // the signal is compared with the file's own without its zeros.
        std::vector<float> played = nonZero(readFloats(beforePause));
        const std::size_t beforeResume = played.size();
        const std::vector<float> rest = nonZero(readFloats(m_output));
        played.insert(played.end(), rest.begin(), rest.end());
        const std::vector<float> expected = nonZero(decodeAll(m_long));
        QVERIFY(beforeResume > 0 && beforeResume < expected.size());
        QCOMPARE(played.size(), expected.size());
        // Only the two fades differ from the file, each sample scaled down.
        const auto fadeSamples =
            std::size_t(Renderer::kFadeSeconds * kDeviceRate) * kDeviceChannels;
        std::size_t scaled = 0;
        for (std::size_t i = 0; i < played.size(); ++i) {
            if (played[i] == expected[i])
                continue;
            ++scaled;
            QVERIFY2(played[i] / expected[i] > 0 && played[i] / expected[i] < 1,
                     qPrintable(QString("sample %1: %2, the file has %3")
                                    .arg(i)
                                    .arg(played[i])
                                    .arg(expected[i])));
        }
        QVERIFY2(scaled <= 2 * fadeSamples, qPrintable(QString::number(scaled)));
    }

    // The device went while paused (here: no driver to reopen it with). The
    // resume finds none and the media stays paused; once there is one again,
    // the next resume plays on where it paused, to the end.
    void aPauseOutlivesTheDevice() {
        qputenv("SDL_DISKAUDIODELAY", "20"); // real time: the pause comes well before the end
        StateLog log;
        auto engine = quickEngine(log.observer());
        engine->setURL(m_long);
        QTRY_COMPARE(engine->playState(), int(wmppsPlaying));
        engine->controls().pause();
        QTRY_VERIFY(SDL_WasInit(SDL_INIT_AUDIO) == 0);
        const QString beforePause = m_output;
        init();
        qputenv("SDL_AUDIODRIVER", "no-such-driver");
        engine->controls().play();
        QTRY_COMPARE(engine->playState(), int(wmppsPaused));
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIODELAY", "0");
        engine->controls().play();
        QTRY_COMPARE_WITH_TIMEOUT(engine->playState(), int(wmppsStopped), 20000);
        const std::vector<int> expected{wmppsTransitioning, wmppsPlaying, wmppsPaused,
                                        wmppsPlaying,       wmppsPaused,  wmppsPlaying,
                                        wmppsMediaEnded,    wmppsStopped};
        QCOMPARE(log.states(), expected);
        engine.reset();
        const std::size_t played =
            nonZero(readFloats(beforePause)).size() + nonZero(readFloats(m_output)).size();
        QCOMPARE(played, nonZero(decodeAll(m_long)).size());
    }

    void aSecondWriteRestartsFromTheStart() {
        qputenv("SDL_DISKAUDIODELAY", "2");
        auto engine = makeAudioEngine();
        engine->setURL(m_long);
        QTRY_COMPARE(engine->playState(), int(wmppsPlaying));
        QTRY_VERIFY(QFileInfo(m_output).size() > kBytesPerSecond);
        engine->setURL(m_long);
        QTRY_COMPARE_WITH_TIMEOUT(engine->playState(), int(wmppsStopped), 20000);
        engine.reset();
        const double seconds = signalSeconds(readFloats(m_output));
        QVERIFY2(seconds > 3.5 && seconds < 6.0, qPrintable(QString::number(seconds)));
    }

    // With no usable device the write ends quietly in 10; the next write
    // tries the device again.
    void triesTheDeviceAgainAfterNone() {
        auto engine = makeAudioEngine();
        qputenv("SDL_AUDIODRIVER", "no-such-driver");
        engine->setURL(m_sine);
        QTRY_COMPARE(engine->playState(), int(wmppsReady));
        qputenv("SDL_AUDIODRIVER", "disk");
        engine->setURL(m_sine);
        QTRY_COMPARE(engine->playState(), int(wmppsStopped));
    }

private:
    QTemporaryDir m_dir;
    QString m_sine;
    QString m_long;
    QString m_mp3;
    QString m_output;
    int m_run = 0;
};

QTEST_GUILESS_MAIN(SdlOutputTest)
#include "sdl_output_test.moc"
