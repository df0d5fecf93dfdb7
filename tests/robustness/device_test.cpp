#include "audio_engine.h"
#include "audio_fixtures.h"
#include "fake_output.h"
#include "media_builder.h"
#include "state_log.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using fixtures::FakeDevice;
using fixtures::StateLog;
namespace media = fixtures::media;

namespace {

constexpr AudioFormat kDevice{48000, 2};
constexpr int kTimeoutMs = 8000;

bool isTerminal(int state) {
    return state == wmppsStopped || state == wmppsReady;
}
bool isReady(int state) {
    return state == wmppsReady;
}

// The engine on a fault-injecting device, at several times real time.
struct Rig {
    explicit Rig(EngineTimings timings = {})
        : engine(makeAudioEngine(fixtures::fakeOutputs(device), log.observer(), timings)) {}

    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>(fixtures::FakeOptions{
        .format = kDevice, .blockFrames = 256, .speed = 8, .capture = fixtures::Capture::Media});
    StateLog log;
    std::unique_ptr<MediaEngine> engine;

    // Writes `url` and waits for the state that ends what it started.
    bool play(const QString& url, const std::function<bool(int)>& done = isTerminal) {
        log.clear();
        engine->setURL(url);
        return log.until(done, kTimeoutMs);
    }
};

// Samples where the signal leaps between neighbours. A 440 Hz sine at half
// scale moves at most 0.03 per sample at 48 kHz; decoded noise leaps all over.
int leaps(const std::vector<float>& samples) {
    const auto channels = std::size_t(kDevice.channels);
    int count = 0;
    for (std::size_t i = channels; i < samples.size(); ++i)
        count += std::fabs(samples[i] - samples[i - channels]) > 0.25f;
    return count;
}

std::vector<float> sine(int frames, float amplitude) {
    std::vector<float> out(std::size_t(frames), 0.0f);
    for (int i = 0; i < frames; ++i)
        out[std::size_t(i)] =
            amplitude * float(std::sin(2.0 * 3.14159265358979 * 440.0 * i / 44100));
    return out;
}

QByteArray floatWavWithNonFinite() {
    std::vector<float> samples = sine(44100, 0.5f);
    for (std::size_t i = 0; i < samples.size(); i += 97) {
        samples[i] = std::numeric_limits<float>::quiet_NaN();
        samples[i + 1] = std::numeric_limits<float>::infinity();
        samples[i + 2] = -std::numeric_limits<float>::infinity();
    }
    return media::floatWav(samples);
}

} // namespace

// Faults of the sound device itself, and what broken media send through it.
class DeviceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        media::Tones tones;
        QVERIFY(media::writeTones(m_dir.path(), tones));
        m_short = tones.shortWav;
        m_long = tones.longWav;
        m_mp3 = fixtures::readBytes(QStringLiteral(ROBUSTNESS_MEDIA_DIR "/tone.mp3"));
        QVERIFY(!m_mp3.isEmpty());
    }

    void noDeviceLeavesTheEngineUsable() {
        Rig rig;
        rig.device->failingOpens = FakeDevice::kEveryOpen;
        QVERIFY2(rig.play(m_short, isReady), qPrintable(rig.log.history()));
        QVERIFY(!rig.log.seen(wmppsPlaying));
        QCOMPARE(rig.engine->URL(), m_short);
        rig.engine->controls().pause();
        rig.engine->controls().play();
        rig.engine->settings().setVolume(70);
        QCOMPARE(rig.engine->playState(), int(wmppsReady));
        QCOMPARE(rig.engine->settings().volume(), 70);

        // Every write tries the device again; the first that finds one plays.
        QVERIFY2(rig.play(m_short, isReady), qPrintable(rig.log.history()));
        QCOMPARE(rig.device->opens.load(), 2);
        rig.device->failingOpens = 0;
        QVERIFY2(rig.play(m_short), qPrintable(rig.log.history()));
        QCOMPARE(rig.log.history(), QString("9 3 8 1"));
        QCOMPARE(rig.device->opens.load(), 3);
    }

    void deviceLost_data() {
        QTest::addColumn<QString>("when");
        QTest::newRow("while playing") << "playing";
        QTest::newRow("after its first block") << "first block";
    }
    void deviceLost() {
        QFETCH(QString, when);
        Rig rig;
        if (when == "first block")
            rig.device->loseAfterFrames = 1;
        rig.engine->setURL(m_long);
        QTRY_VERIFY(rig.device->mediaFrames > 0);
        if (when == "playing") {
            rig.device->unplug();
        }
        QVERIFY2(rig.log.until(isTerminal, kTimeoutMs), qPrintable(rig.log.history()));
        QCOMPARE(rig.engine->playState(), int(wmppsStopped));
        QVERIFY2(!rig.log.seen(wmppsMediaEnded), qPrintable(rig.log.history()));

        // The next write opens a new device and plays to the end.
        rig.device->loseAfterFrames = 0;
        QVERIFY2(rig.play(m_short), qPrintable(rig.log.history()));
        QCOMPARE(rig.log.history(), QString("9 3 8 1"));
        QCOMPARE(rig.device->opens.load(), 2);
    }

    // Unplugged while paused: the resume opens a device again and the media
    // plays on from where it paused to its end.
    void aPauseOutlivesTheDevice() {
        Rig rig;
        rig.engine->setURL(m_long);
        QTRY_VERIFY(rig.device->mediaFrames > 0);
        rig.engine->controls().pause();
        // The fade has played, and the device stopped.
        QTRY_COMPARE(rig.device->stops.load(), 1);
        rig.device->unplug();
        rig.log.clear();
        rig.engine->controls().play();
        QVERIFY2(rig.log.until(isTerminal, kTimeoutMs), qPrintable(rig.log.history()));
        QCOMPARE(rig.log.history(), QString("3 8 1"));
        QCOMPARE(rig.device->opens.load(), 2);
        const double seconds = double(rig.device->mediaFrames) / kDevice.rate;
        QVERIFY2(std::abs(seconds - 30.0) < 0.01, qPrintable(QString::number(seconds)));
    }

    void deviceLostAndGoneAtTheNextWrite() {
        Rig rig;
        rig.engine->setURL(m_long);
        QTRY_VERIFY(rig.device->mediaFrames > 0);
        rig.device->unplug();
        QVERIFY2(rig.log.until(isTerminal, kTimeoutMs), qPrintable(rig.log.history()));
        rig.device->failingOpens = FakeDevice::kEveryOpen;
        QVERIFY2(rig.play(m_short, isReady), qPrintable(rig.log.history()));
        QVERIFY(!rig.log.seen(wmppsPlaying));
        rig.device->failingOpens = 0;
        QVERIFY2(rig.play(m_short), qPrintable(rig.log.history()));
        QCOMPARE(rig.log.history(), QString("9 3 8 1"));
    }

    // A device let go of a while after the last media ended is asked for
    // again at the next write; with none to be had the write ends ready,
    // never playing.
    void deviceGoneWhileReleased() {
        Rig rig(EngineTimings{std::chrono::milliseconds(50)});
        QVERIFY2(rig.play(m_short), qPrintable(rig.log.history()));
        QTRY_COMPARE(rig.device->releases.load(), 1);
        rig.device->failingOpens = FakeDevice::kEveryOpen;
        QVERIFY2(rig.play(m_short, isReady), qPrintable(rig.log.history()));
        QVERIFY2(!rig.log.seen(wmppsPlaying), qPrintable(rig.log.history()));
        rig.device->failingOpens = 0;
        QVERIFY2(rig.play(m_short), qPrintable(rig.log.history()));
        QCOMPARE(rig.log.history(), QString("9 3 8 1"));
        // The first, the one taken back that found none, and a new one.
        QCOMPARE(rig.device->opens.load(), 3);
    }

    // At volume 100 the device gets the media's own samples, resampled.
    // Whatever is not a sample (NaN, infinity, garbage between frames) must
    // reach it as silence, never as full-scale clicks or noise.
    void whatReachesTheDevice_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<float>("peak");  // the loudest sample the media holds
        QTest::addColumn<bool>("smooth"); // the media is a clean sine throughout
        QTest::newRow("float wav holding NaN and infinities")
            << floatWavWithNonFinite() << 0.5f << false;
        QTest::newRow("float wav far beyond full scale")
            << media::floatWav(sine(44100, 1000.0f)) << 1.0f << false;
        const int half = m_mp3.size() / 2;
        QTest::newRow("64 KB of garbage inside an mp3")
            << m_mp3.left(half) + fixtures::randomBytes(64 * 1024, 64) + m_mp3.mid(half) << 0.5f
            << true;
    }
    void whatReachesTheDevice() {
        QFETCH(QByteArray, bytes);
        QFETCH(float, peak);
        QFETCH(bool, smooth);
        const QString path = m_dir.filePath("odd");
        QVERIFY(fixtures::writeBytes(path, bytes));
        Rig rig;
        rig.engine->settings().setVolume(100);
        QVERIFY2(rig.play(path), qPrintable(rig.log.history()));

        const std::vector<float> samples = rig.device->captured();
        QVERIFY(!samples.empty());
        // Resampling and MP3 coding overshoot a sine's peak by a few percent,
        // and a band-limited resampler rings by up to a fifth of a jump where
        // the media drops to silence.
        const float limit = std::min(1.0f, peak * 1.2f);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (!(std::fabs(samples[i]) <= limit))
                QFAIL(qPrintable(QString("sample %1 of %2 is %3, beyond %4")
                                     .arg(i)
                                     .arg(samples.size())
                                     .arg(samples[i])
                                     .arg(limit)));
        }
        // A resync may click once where the garbage ends; a burst of decoded
        // garbage is hundreds of leaps.
        if (smooth)
            QVERIFY2(leaps(samples) < 64, qPrintable(QString("%1 leaps").arg(leaps(samples))));
    }

private:
    QTemporaryDir m_dir;
    QString m_short;
    QString m_long;
    QByteArray m_mp3;
};

QTEST_GUILESS_MAIN(DeviceTest)
#include "device_test.moc"
