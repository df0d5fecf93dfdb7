#include "audio_engine.h"
#include "audio_fixtures.h"
#include "compare_lists.h"
#include "fake_output.h"
#include "not_audio.h"
#include "renderer.h"
#include "state_log.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>

using namespace fixtures;

namespace {

// A low rate keeps the files small. The level files are mono, so samples and frames are the same
// count and 8000 of them make one second.
constexpr int kRate = 8000;
// The full list of states for one play that nothing interrupts, in order. Cases compare the whole
// log with it, so an extra or repeated state fails too.
const std::vector<int> kPlayedThrough{wmppsTransitioning, wmppsPlaying, wmppsMediaEnded,
                                      wmppsStopped};

// A constant level shows the gain sample by sample.
bool writeLevel(const QString& path, float level, double seconds) {
    // Stored as 32-bit floats, so levels such as 0.5 and 0.25 come back exactly and can be
    // compared with ==.
    const std::vector<float> samples(std::size_t(seconds * kRate), level);
    return writeWav(path, samples, kRate, 1, SampleFormat::Float32);
}

// The members' order matters. The log and the device are built before the engine that is given
// both, and they are destroyed after it, so they still exist while the engine shuts down.
struct Rig {
    explicit Rig(FakeOptions options = {})
        : device(std::make_shared<FakeDevice>(options))
        , engine(makeAudioEngine(fakeOutputs(device), log.observer())) {}

    StateLog log;
    std::shared_ptr<FakeDevice> device;
    std::unique_ptr<MediaEngine> engine;
};

// Records only the media's samples, leaving out the silence the device plays between. Cases that
// look for gaps or clicks switch to Capture::Everything. A speed of 0 lets the device drain as
// fast as it can.
FakeOptions capturing(AudioFormat format, double speed = 0) {
    return {.format = format, .speed = speed, .capture = Capture::Media};
}

// Waits until the device has played `frames` more frames, silence included.
bool playOn(Rig& rig, std::size_t frames) {
    // The count is taken first, so only frames recorded from now on are awaited. During a pause
    // the recording grows only with Capture::Everything. The result is false if the frames do not
    // come within five seconds.
    const std::size_t from = rig.device->captured().size();
    return QTest::qWaitFor([&] { return rig.device->captured().size() >= from + frames; }, 5000);
}

// The largest difference between neighbouring samples of one channel.
float largestStep(const std::vector<float>& samples, std::size_t channels) {
    // Samples are interleaved, so a neighbour lies one whole frame back: in stereo, sample 2 is
    // compared with 0 and 3 with 1. Starting at the second frame keeps the index in range, and
    // less than two frames gives 0.
    float largest = 0;
    for (std::size_t i = channels; i < samples.size(); ++i)
        largest = std::max(largest, std::abs(samples[i] - samples[i - channels]));
    return largest;
}

// Multiplies before dividing, in 64 bits, so nothing is rounded away: one frame is 125 µs at this
// rate, and 8000 frames are exactly 1000000.
std::chrono::microseconds fromFrames(std::size_t frames) {
    return std::chrono::microseconds(std::int64_t(frames) * 1'000'000 / kRate);
}

// Fast enough for short tests, slow enough that a poll every 50 ms lands
// inside a file of a few seconds.
constexpr double kPaced = 10;

// A file the ring holds whole: the engine decodes it all before it starts the device.
constexpr double kBriefSeconds = 0.2;

// The longest run of blocks of `block` samples whose peak is within 5 % of
// `peak`, in blocks.
std::size_t longestRunAtPeak(const std::vector<float>& samples, std::size_t block, float peak) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t at = 0; at + block <= samples.size(); at += block) {
        float top = 0;
        for (std::size_t i = at; i < at + block; ++i)
            top = std::max(top, std::abs(samples[i]));
        run = std::abs(top - peak) <= 0.05f * peak ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

} // namespace

// The engine's states and output on a device that drains as fast as it can.
class EngineTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_short = m_dir.filePath("short.wav");
        QVERIFY(writeLevel(m_short, 0.25f, 1.0));
        m_brief = m_dir.filePath("brief.wav");
        QVERIFY(writeLevel(m_brief, 0.25f, kBriefSeconds));
        m_long = m_dir.filePath("long.wav");
        QVERIFY(writeLevel(m_long, 0.5f, 120.0));
        m_sine = m_dir.filePath("sine.wav");
        QVERIFY(writeSineWav(m_sine, Tone{440, 1.0, 1.0, 44100, 2}));
        m_mp3 = m_dir.filePath("sine.mp3");
        QVERIFY(encodeMp3(m_sine, m_mp3, 192, {"--scale", "0.5"}));
    }

    // The engine behaves by the settings it is stored with: a URL write alone
    // plays (autoStart), audibly at the default volume (mute), once through
    // (playCount) at the file's own speed (rate), the same on both channels
    // of a centred tone (balance). The engine shows no dialogs of its own: it
    // runs here with no widgets at all.
    void behavesByTheStoredSettings() {
        Rig rig(capturing({44100, 2}));
        QCOMPARE(rig.engine->playState(), int(wmppsUndefined));
        QCOMPARE(rig.engine->URL(), QString());
        const MediaSettings& settings = rig.engine->settings();
        QCOMPARE(settings.volume(), MediaSettings::kDefaultVolume);
        QCOMPARE(rig.device->opens.load(), 0); // the device opens on first use
        rig.engine->setURL(m_sine);
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));
        QCOMPARE(rig.log.states(), kPlayedThrough);
        QVERIFY(settings.autoStart());

        const std::vector<float> out = rig.device->captured();
        const double passes = double(out.size()) / 2 / 44100;
        QVERIFY2(std::abs(passes - settings.playCount() / settings.rate()) < 0.03,
                 qPrintable(QString::number(passes)));
        const double gain = std::pow(MediaSettings::kDefaultVolume / 100.0, 3);
        QCOMPARE(signalRms(out) > 0.9 * gain / std::sqrt(2.0), !settings.mute());
        float imbalance = 0;
        for (std::size_t i = 0; i + 1 < out.size(); i += 2)
            imbalance = std::max(imbalance, std::abs(out[i + 1] - out[i]));
        QCOMPARE(double(imbalance), double(settings.balance()));
    }

    void clampsTheVolume_data() {
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("read");
        QTest::newRow("above full") << 110 << 100;
        QTest::newRow("below silent") << -10 << 0;
        QTest::newRow("full") << 100 << 100;
        QTest::newRow("silent") << 0 << 0;
        QTest::newRow("between") << 37 << 37;
    }
    // The value read back is the clamped one, at once and without any media: 110 is read as 100,
    // and -10 as 0.
    void clampsTheVolume() {
        QFETCH(int, written);
        QFETCH(int, read);
        Rig rig;
        rig.engine->settings().setVolume(written);
        QCOMPARE(rig.engine->settings().volume(), read);
    }

    void playsToTheEnd_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("rms");
        QTest::newRow("WAV") << m_sine << 1.0 / std::sqrt(2.0);
        QTest::newRow("MP3") << m_mp3 << 0.5 / std::sqrt(2.0);
    }
    // Run at volume 100, where the gain is 1, so the recorded loudness must be that of the file
    // itself: about 0.707 for the WAV of peak 1.0 and 0.354 for the MP3.
    void playsToTheEnd() {
        QFETCH(QString, file);
        QFETCH(double, rms);
        Rig rig(capturing({44100, 2}));
        rig.engine->settings().setVolume(100);
        const QString url = file + QString();
        rig.engine->setURL(url);
        // The URL reads back right after the write, without waiting for the worker to open the
        // file.
        QCOMPARE(rig.engine->URL(), url);
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));
        QCOMPARE(rig.log.states(), kPlayedThrough);

        const std::vector<float> out = rig.device->captured();
        // Two channels, so half the samples are frames. The margin of 1200 is just over one MP3
        // frame of 1152, which the encoder's padding may cost.
        QVERIFY2(std::abs(double(out.size()) / 2 - 44100) < 1200,
                 qPrintable(QString::number(out.size())));
        QVERIFY(std::abs(signalRms(out) - rms) < 0.02);
    }

    // Volume 50 is 1/8 of full scale, 60 is 0.216: the cubic curve.
    void followsTheGainCurve_data() {
        QTest::addColumn<int>("volume");
        QTest::addColumn<double>("gain");
        QTest::newRow("50") << 50 << 0.125;
        QTest::newRow("60") << 60 << 0.216;
        QTest::newRow("10") << 10 << 0.001;
        QTest::newRow("100, full scale unclipped") << 100 << 1.0;
    }
    void followsTheGainCurve() {
        QFETCH(int, volume);
        QFETCH(double, gain);
        Rig rig(capturing({44100, 2}));
        rig.engine->settings().setVolume(volume);
        rig.engine->setURL(m_sine);
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));
        const std::vector<float> out = rig.device->captured();
        // Compared as a ratio, not a difference, so that one percent means the same at every
        // volume: at volume 10 the expected RMS is only about 0.0007, which any fixed margin used
        // elsewhere would swallow.
        QVERIFY(std::abs(signalRms(out) / (gain / std::sqrt(2.0)) - 1.0) < 0.01);
        const auto peak = *std::max_element(out.begin(), out.end());
        QVERIFY(std::abs(peak - gain) < 0.001);
    }

    // From 100 to 0 in one write: the level falls over 10 ms, not in one step.
    void rampsAVolumeChange() {
        Rig rig(capturing({kRate, 1}, kPaced));
        rig.engine->settings().setVolume(100);
        rig.engine->setURL(m_long);
        // More than a second plays at full level before the change and well over a second after
        // it, so both ends of the recording are settled levels.
        QTRY_VERIFY(rig.device->mediaFrames > kRate);
        rig.engine->settings().setVolume(0);
        QTRY_VERIFY(rig.device->mediaFrames > 3 * kRate);
        rig.engine.reset();

        const std::vector<float> out = rig.device->captured();
        // The first media starts at its full level, with no fade-in. At the end the volume of 0
        // still lets the media run on, recorded as zeros.
        QCOMPARE(out.front(), 0.5f);
        QCOMPARE(out.back(), 0.0f);
        float largestStep = 0;
        for (std::size_t i = 1; i < out.size(); ++i)
            largestStep = std::max(largestStep, std::abs(out[i] - out[i - 1]));
        // The most one sample may move if the fall is even: 0.5 spread over 10 ms, which is 80
        // samples, gives 0.00625. The extra percent is for rounding in float.
        const float ramp = 0.5f / (Renderer::kRampSeconds * kRate);
        QVERIFY2(largestStep <= ramp * 1.01f, qPrintable(QString::number(largestStep)));
    }

    void aWriteReplacesWhatPlays_data() {
        QTest::addColumn<bool>("samePath");
        QTest::newRow("same path restarts") << true;
        QTest::newRow("another path replaces") << false;
    }
    // The second write comes once the first play has reached the device, so the recording holds a
    // part of the first play followed by all of the second.
    void aWriteReplacesWhatPlays() {
        QFETCH(bool, samePath);
        const QString first = m_dir.filePath("first.wav");
        QVERIFY(writeLevel(first, 0.5f, 2.0));
        Rig rig(capturing({kRate, 1}, kPaced));
        rig.engine->settings().setVolume(100);
        rig.engine->setURL(first);
        QTRY_VERIFY(rig.device->mediaFrames > 0);
        rig.engine->setURL(samePath ? first : m_short);
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));

        const std::vector<float> out = rig.device->captured();
        // The length of the play that must be heard whole: 16000 samples when the same file
        // restarts, 8000 for the short one.
        const std::size_t second = std::size_t(samePath ? 2 * kRate : kRate);
        const float level = samePath ? 0.5f : 0.25f;
        // Shows that something of the first play was heard, and keeps the range counted back from
        // the end inside the vector.
        QVERIFY(out.size() > second);
        QVERIFY(std::all_of(out.end() - std::ptrdiff_t(second), out.end(),
                            [&](float sample) { return sample == level; }));
        if (samePath) {
            // Two full plays would make 32000 samples; fewer means that the first was cut short.
            QVERIFY(out.size() < 2 * second);
        } else {
            const auto ofFirst = std::count(out.begin(), out.end(), 0.5f);
            QVERIFY(ofFirst > 0 && ofFirst < 2 * kRate);
        }
        // The play that was replaced never reports its end; the log goes straight from playing to
        // the next transition.
        const std::vector<int> expected{wmppsTransitioning, wmppsPlaying,    wmppsTransitioning,
                                        wmppsPlaying,       wmppsMediaEnded, wmppsStopped};
        QCOMPARE(rig.log.states(), expected);
    }

    // A switch while playing: the old media fades out and the new one starts
    // in the same device block, with no silence between, and all of the new
    // one is heard, once. The device's silence is captured too.
    void switchesInTheBlockThatFadesOut() {
        FakeOptions options = capturing({kRate, 1}, kPaced);
        options.capture = Capture::Everything;
        Rig rig(options);
        rig.engine->settings().setVolume(100);
        rig.engine->setURL(m_long);
        QTRY_VERIFY(rig.device->mediaFrames > kRate / 2);
        rig.engine->setURL(m_short);
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));

        const std::vector<float> out = rig.device->captured();
        // The levels mark the places: the first sample of 0.25 is where the new media begins, and
        // the search below runs back from there to the last sample of the old one at full level.
        const auto first = std::find(out.begin(), out.end(), 0.25f);
        QVERIFY(first != out.end());
        const auto lastFull = std::find(std::make_reverse_iterator(first), out.rend(), 0.5f);
        QVERIFY(lastFull != out.rend());
        // The base of a reverse iterator points just past its element, so this counts the samples
        // strictly between the last full one and the new media, which are the fade.
        const auto fade = std::size_t(first - lastFull.base());
        QVERIFY2(fade <= std::size_t(Renderer::kFadeSeconds * kRate),
                 qPrintable(QString::number(fade)));
        // No sample of the fade may be 0, so there is no silence between the two files, not even
        // for one sample.
        QVERIFY(std::all_of(lastFull.base(), first, [](float s) { return s > 0 && s < 0.5f; }));
        // Exactly 8000 samples of 0.25 are one whole play of the short file. Together with the
        // next check, which wants them in one run, nothing is lost, repeated or interrupted.
        QCOMPARE(std::count(first, out.end(), 0.25f), std::ptrdiff_t(kRate));
        QVERIFY(std::none_of(first, first + kRate, [](float s) { return s != 0.25f; }));
    }

    // A second switch as soon as the first media has opened, most often
    // before the device took its cut, when the ring has no room after the
    // second cut until the callback skips to it: the last media is still
    // heard whole, once, with no stretch of silence inside it.
    void aSwitchRightAfterASwitch() {
        const QString middle = m_dir.filePath("middle.wav");
        QVERIFY(writeLevel(middle, 0.125f, 2.0));
        // Counts the media opened so far. The worker raises the count and the test waits for it;
        // both hold it through a shared pointer, so the opening function can use it for as long as
        // the engine keeps that function.
        struct Opened {
            std::mutex mutex;
            std::condition_variable changed;
            int count = 0;
        };
        auto opened = std::make_shared<Opened>();
        FakeOptions options = capturing({kRate, 1}, kPaced);
        options.capture = Capture::Everything;
        auto device = std::make_shared<FakeDevice>(options);
        // Built without a Rig, because this case hands the engine its own function for opening
        // media. It opens the file first and counts afterwards, so a count of 2 means that the
        // second media is open.
        auto engine = makeAudioEngine(fakeOutputs(device), {}, {},
                                      [opened](const std::string& path, std::string& why) {
                                          auto decoder = openDecoder(path, why);
                                          std::lock_guard lock(opened->mutex);
                                          ++opened->count;
                                          opened->changed.notify_all();
                                          return decoder;
                                      });
        engine->settings().setVolume(100);
        engine->setURL(m_long);
        QTRY_VERIFY(device->mediaFrames > kRate / 2);
        engine->setURL(middle);
        {
            std::unique_lock lock(opened->mutex);
            // Two media are open once the long file and the middle one have been. The lock ends
            // with this block, before the next write, as the worker needs the same mutex to count
            // the third.
            QVERIFY(opened->changed.wait_for(lock, std::chrono::seconds(5),
                                             [&] { return opened->count == 2; }));
        }
        engine->setURL(m_short);
        QTRY_COMPARE(engine->playState(), int(wmppsStopped));
        engine.reset();

        const std::vector<float> out = device->captured();
        const auto first = std::find(out.begin(), out.end(), 0.25f);
        // Keeps the range checked next inside the vector, and fails if the last media was never
        // heard or was cut short.
        QVERIFY(out.end() - first >= kRate);
        QVERIFY(std::all_of(first, first + kRate, [](float s) { return s == 0.25f; }));
        // No further sample of 0.25 outside that run, so the last media was played once only.
        QCOMPARE(std::count(out.begin(), out.end(), 0.25f), std::ptrdiff_t(kRate));
    }

    // A switch to a media that is slow to open: the old one plays on from
    // the ring meanwhile, and fades out at the end of it rather than
    // stopping dead; the new one then plays whole.
    void fadesOutWhileTheNextMediaIsSlowToOpen() {
        // Holds back the worker until it is released. The flag is set under the mutex and stays
        // set, so a worker that arrives after the release does not wait at all.
        struct Latch {
            std::mutex mutex;
            std::condition_variable opened;
            bool open = false;
            void release() {
                std::lock_guard lock(mutex);
                open = true;
                opened.notify_all();
            }
        };
        auto latch = std::make_shared<Latch>();
        const auto guard = qScopeGuard([latch] { latch->release(); });
        FakeOptions options = capturing({kRate, 1}, kPaced);
        options.capture = Capture::Everything;
        auto device = std::make_shared<FakeDevice>(options);
        int opens = 0;
        auto engine = makeAudioEngine(fakeOutputs(device), {}, {},
                                      [latch, &opens](const std::string& path, std::string& why) {
                                          // The first media opens at once; each one after it waits
                                          // here until the latch is released.
                                          if (++opens > 1) {
                                              std::unique_lock lock(latch->mutex);
                                              latch->opened.wait(lock, [&] { return latch->open; });
                                          }
                                          return openDecoder(path, why);
                                      });
        engine->settings().setVolume(100);
        engine->setURL(m_long);
        QTRY_VERIFY(device->mediaFrames > kRate / 2);
        engine->setURL(m_short);
        // True once the last frames recorded are all zeros. It needs more than that many recorded,
        // so a short recording does not pass as silence.
        const auto silentFor = [&](std::size_t frames) {
            const std::vector<float> out = device->captured();
            return out.size() > frames && std::all_of(out.end() - std::ptrdiff_t(frames), out.end(),
                                                      [](float s) { return s == 0; });
        };
        // 2048 frames are about a quarter of a second of silence at this rate: the old media has
        // run out and faded before the next one is allowed to open.
        QTRY_VERIFY(silentFor(2048));
        latch->release();
        QTRY_COMPARE(engine->playState(), int(wmppsStopped));
        engine.reset();

        const std::vector<float> out = device->captured();
        const auto first = std::find(out.begin(), out.end(), 0.25f);
        QVERIFY(first != out.end());
        const auto lastFull = std::find(std::make_reverse_iterator(first), out.rend(), 0.5f);
        QVERIFY(lastFull != out.rend());
        // The first zero after the last full sample ends the fade; from there to the new media
        // everything must be silent, so the old one does not come back. Without any zero this
        // would be the start of the new media.
        const auto end = std::find(lastFull.base(), first, 0.0f);
        const auto fade = std::size_t(end - lastFull.base());
        QVERIFY2(fade > 0 && fade <= std::size_t(Renderer::kFadeSeconds * kRate),
                 qPrintable(QString::number(fade)));
        QVERIFY(std::all_of(end, first, [](float s) { return s == 0; }));
        QCOMPARE(std::count(first, out.end(), 0.25f), std::ptrdiff_t(kRate));
    }

    // Nothing is lost or played twice across a pause, sample for sample: what
    // the device took is the file's own samples, but for the fade-out at the
    // pause and the fade-in at the resume, which only scale theirs down.
    void resumesWherePaused() {
        const QString file = m_dir.filePath("ten.wav");
        const Tone tone{440, 0.5, 10.0, kRate, 1};
        QVERIFY(writeSineWav(file, tone, SampleFormat::Float32));
        Rig rig(capturing({kRate, 1}, kPaced));
        rig.engine->settings().setVolume(100);
        rig.engine->setURL(file);
        QTRY_VERIFY(rig.device->mediaFrames > 0);
        rig.engine->controls().pause();
        QCOMPARE(rig.engine->playState(), int(wmppsPaused));
        rig.engine->controls().pause();
        QCOMPARE(rig.engine->playState(), int(wmppsPaused));
        // The fade has played, and the device stopped; the resume starts it again.
        QTRY_COMPARE(rig.device->stops.load(), 1);
        rig.engine->controls().play();
        QCOMPARE(rig.engine->playState(), int(wmppsPlaying));
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));
        const std::vector<int> expected{wmppsTransitioning, wmppsPlaying,    wmppsPaused,
                                        wmppsPlaying,       wmppsMediaEnded, wmppsStopped};
        QCOMPARE(rig.log.states(), expected);

        const std::vector<float> played = rig.device->captured();
        const std::vector<float> samples = sine(tone);
        QCOMPARE(played.size(), samples.size());
        std::size_t scaled = 0;
        for (std::size_t i = 0; i < played.size(); ++i) {
            if (played[i] == samples[i])
                continue;
            ++scaled;
            const float ratio = played[i] / samples[i];
            QVERIFY2(ratio > 0 && ratio < 1, qPrintable(QString("sample %1").arg(i)));
        }
        const auto fade = std::size_t(Renderer::kFadeSeconds * kRate);
        QVERIFY2(scaled > 0 && scaled <= 2 * fade, qPrintable(QString::number(scaled)));
    }

    // A stopped device (paused, not yet let go of) is started again by the
    // next file as by a resume: the same stream, heard to the end.
    void aNewFileStartsAStoppedDevice() {
        Rig rig(capturing({kRate, 1}, kPaced));
        rig.engine->setURL(m_long);
        QTRY_VERIFY(rig.device->mediaFrames > 0);
        rig.engine->controls().pause();
        QTRY_COMPARE(rig.device->stops.load(), 1);
        rig.log.clear();
        rig.engine->setURL(m_short);
        QVERIFY2(rig.log.until([](int s) { return s == wmppsStopped; }, 5000),
                 qPrintable(rig.log.history()));
        QCOMPARE(rig.log.states(), kPlayedThrough);
        QCOMPARE(rig.device->opens.load(), 1);
        QCOMPARE(rig.device->starts.load(), 2);
    }

    // A pause, and then a resume, pressed while the worker is about to find
    // the end of the media or the loss of its device: the worker's move wins,
    // the state comes to rest at 1, and the same file plays again.
    void theEndWinsOverALatePause_data() {
        QTest::addColumn<bool>("deviceLost");
        QTest::newRow("end of media") << false;
        QTest::newRow("device lost") << true;
    }
    void theEndWinsOverALatePause() {
        QFETCH(bool, deviceLost);
        Rig rig({.format = {kRate, 1}, .blockFrames = 256});
        // The latch holds the worker while the device plays the last block, so the ring
        // must hold all of the file by then: a brief one is decoded whole before it starts
        // (a longer one fills it while the device drains it, and a slow worker would be
        // held with frames of it still to decode).
        rig.device->armLatch(std::size_t(kBriefSeconds * kRate), deviceLost);
        MediaEngine& engine = *rig.engine;
        engine.setURL(m_brief);
        QVERIFY(rig.device->waitAtLatch(std::chrono::seconds(10)));
        QCOMPARE(engine.playState(), int(wmppsPlaying));
        engine.controls().pause();
        QCOMPARE(engine.playState(), int(wmppsPaused));
        engine.controls().play();
        engine.controls().pause();
        QCOMPARE(engine.playState(), int(wmppsPaused));
        rig.device->openLatch();
        QTRY_COMPARE(engine.playState(), int(wmppsStopped));
        QCOMPARE(rig.log.states().back(), int(wmppsStopped));
        engine.controls().play();
        QCOMPARE(engine.playState(), int(wmppsStopped));

        engine.setURL(m_short);
        QTRY_COMPARE(engine.playState(), int(wmppsStopped));
        const std::vector<int> states = rig.log.states();
        const std::vector<int> last(states.end() - 4, states.end());
        QCOMPARE(last, kPlayedThrough);
    }

    // A 1 kHz tone at 0.8 of full scale moves by at most 0.105 from one
    // sample to the next at 48 kHz. Pausing, resuming, a volume step,
    // switching to another file and closing while it plays must not move the
    // output by more: no click. The device's silence between is captured too.
    void nothingClicks() {
        const QString tone = m_dir.filePath("khz.wav");
        QVERIFY(writeSineWav(tone, Tone{1000, 0.8, 30.0, 48000, 1}));
        const QString other = m_dir.filePath("khz-other.wav");
        QVERIFY(writeSineWav(other, Tone{1000, 0.8, 30.0, 48000, 1}));
        FakeOptions options = capturing({48000, 1}, kPaced);
        options.capture = Capture::Everything;
        options.stops = false;
        Rig rig(options);
        rig.engine->settings().setVolume(100);
        rig.engine->setURL(tone);
        QTRY_VERIFY(rig.device->mediaFrames > 4800);
        rig.engine->controls().pause();
        QVERIFY(playOn(rig, 4800));
        rig.engine->controls().play();
        QVERIFY(playOn(rig, 4800));
        rig.engine->settings().setVolume(90);
        QVERIFY(playOn(rig, 4800));
        rig.engine->settings().setVolume(20);
        QVERIFY(playOn(rig, 4800));
        rig.engine->settings().setVolume(100);
        QVERIFY(playOn(rig, 4800));
        rig.engine->setURL(other);
        QVERIFY(playOn(rig, 4800));
        rig.engine.reset();

        const std::vector<float> out = rig.device->captured();
        const float toneStep = float(0.8 * 2 * std::sin(3.14159265358979 * 1000 / 48000));
        const float step = largestStep(out, 1);
        QVERIFY2(
            step <= toneStep * 1.05f,
            qPrintable(QString("largest step %1 against the tone's %2").arg(step).arg(toneStep)));
        // Every change happened: there was silence, the tone at full volume,
        // and a stretch at volume 20, 0.2 cubed of it.
        QVERIFY(longestSilence(out) > 2400);
        QVERIFY(*std::max_element(out.begin(), out.end()) > 0.79f);
        QVERIFY2(longestRunAtPeak(out, 48, 0.8f * 0.008f) >= 50,
                 qPrintable(QString::number(longestRunAtPeak(out, 48, 0.8f * 0.008f))));
    }

    // The position is what the device took of the media: held by a pause,
    // carried on by the resume, zero for the next media until it plays, and
    // at its end the whole of it.
    void tellsThePosition() {
        FakeOptions options = capturing({kRate, 1}, kPaced);
        options.stops = false; // blocks of silence go on while paused
        Rig rig(options);
        QCOMPARE(rig.engine->position(), std::chrono::microseconds(0));
        rig.engine->setURL(m_long);
        QTRY_VERIFY(rig.device->mediaFrames > kRate);
        const std::uint64_t begun = rig.device->blocksBegun;
        rig.engine->controls().pause();
        // A block begun after the pause fades out; the one after it is silent.
        QTRY_VERIFY(rig.device->blocksDone >= begun + 3);
        const auto paused = rig.engine->position();
        QCOMPARE(paused, fromFrames(rig.device->mediaFrames));
        QTRY_VERIFY(rig.device->blocksDone >= begun + 6);
        QCOMPARE(rig.engine->position(), paused);

        rig.engine->controls().play();
        QTRY_VERIFY(rig.engine->position() > paused + std::chrono::seconds(1));
        rig.engine->setURL(m_short);
        QCOMPARE(rig.engine->position(), std::chrono::microseconds(0));
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));
        QCOMPARE(rig.engine->position(), std::chrono::microseconds(std::chrono::seconds(1)));
    }

    // The listener hears of the tags once the worker has read them, on the
    // thread that made the engine; every write of the URL is a new play,
    // whose tags are empty until its media is open, and stay so if it cannot be.
    void tellsWhatTheMediaSays() {
        const QString tagged = m_dir.filePath("tagged.wav");
        QVERIFY(writeWav(tagged, std::vector<float>(kRate / 2, 0.25f), kRate, 1,
                         SampleFormat::Float32, wavInfoChunk({"Title", {"Artist"}, "Album"})));
        Rig rig;
        std::vector<MediaInfo> heard;
        bool onThisThread = true;
        rig.engine->setChangeListener([&, thread = QThread::currentThread()] {
            onThisThread = onThisThread && QThread::currentThread() == thread;
            heard.push_back(rig.engine->mediaInfo());
        });
        QCOMPARE(rig.engine->mediaInfo(), MediaInfo{});

        // The play's info comes whole with the open's answer, one change per play.
        rig.engine->setURL(tagged);
        QCOMPARE(rig.engine->mediaInfo(), MediaInfo{});
        MediaInfo expected;
        expected.play = 1;
        expected.title = "Title";
        expected.artists = QStringList{"Artist"};
        expected.album = "Album";
        expected.length = std::chrono::milliseconds(500);
        expected.seekable = true;
        QTRY_VERIFY(std::find(heard.begin(), heard.end(), expected) != heard.end());
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));
        QCOMPARE(rig.engine->mediaInfo(), expected);
        QVERIFY(std::all_of(heard.begin(), heard.end(), [&](const MediaInfo& info) {
            return info == MediaInfo{} || info == expected;
        }));

        rig.engine->setURL(m_short);
        QCOMPARE(rig.engine->mediaInfo().play, 1u);
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));
        expected = {};
        expected.play = 2;
        expected.length = std::chrono::seconds(1);
        expected.seekable = true;
        QCOMPARE(rig.engine->mediaInfo(), expected);

        rig.engine->setURL(m_dir.filePath("missing.wav"));
        QTRY_COMPARE(rig.engine->playState(), int(wmppsReady));
        expected = {};
        expected.play = 3;
        QCOMPARE(rig.engine->mediaInfo(), expected);
        QTRY_COMPARE(heard.back(), expected);
        QVERIFY(onThisThread);

        const std::size_t calls = heard.size();
        rig.engine->setChangeListener({});
        rig.engine->setURL(m_short);
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));
        QCoreApplication::processEvents();
        QCOMPARE(heard.size(), calls);
    }

    // A move to another place: position() reads it at once, and after a fade-in
    // the device takes the file's own samples from the frame asked for on,
    // playing or paused (which stays paused there until the resume). Before
    // the start is the start.
    void seeksToTheFrameAsked_data() {
        QTest::addColumn<bool>("mp3");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<int>("askedMs");
        QTest::addColumn<int>("frame"); // at 44.1 kHz
        QTest::newRow("WAV, playing") << false << false << 3000 << 132300;
        QTest::newRow("WAV, paused") << false << true << 2500 << 110250;
        QTest::newRow("WAV, back before the start") << false << false << -1000 << 0;
        QTest::newRow("MP3, playing") << true << false << 3000 << 132300;
        QTest::newRow("MP3, paused") << true << true << 1200 << 52920;
    }
    void seeksToTheFrameAsked() {
        QFETCH(bool, mp3);
        QFETCH(bool, paused);
        QFETCH(int, askedMs);
        QFETCH(int, frame);
        constexpr int kFileRate = 44100;
        // Noise, so that any stretch of it is found in one place only; quiet
        // enough that its MP3 never reaches full scale, where it would be clamped.
        const QString wav = m_dir.filePath("noise.wav");
        std::mt19937 random(3);
        std::uniform_real_distribution<float> level(-0.25f, 0.25f);
        std::vector<float> noise(std::size_t(5 * kFileRate));
        for (float& sample : noise)
            sample = level(random);
        // lame reads 16-bit PCM as it is; the MP3's own samples are what it is checked against.
        QVERIFY(
            writeWav(wav, noise, kFileRate, 1, mp3 ? SampleFormat::Pcm16 : SampleFormat::Float32));
        const QString file = mp3 ? m_dir.filePath("noise.mp3") : wav;
        if (mp3)
            QVERIFY(encodeMp3(wav, file, 192));
        const std::vector<float> reference = decodeFile(file);
        Rig rig(capturing({kFileRate, 1}, kPaced));
        rig.engine->settings().setVolume(100);
        rig.engine->setURL(file);
        QTRY_VERIFY(rig.device->mediaFrames > kFileRate / 2);
        QVERIFY(rig.engine->mediaInfo().seekable);
        if (paused) {
            rig.engine->controls().pause();
            QTRY_COMPARE(rig.device->stops.load(), 1);
        }
        const auto asked = std::chrono::milliseconds(askedMs);
        rig.engine->controls().setCurrentPosition(asked);
        const std::chrono::microseconds expected = std::max(asked, std::chrono::milliseconds(0));
        QCOMPARE(rig.engine->position(), expected);
        if (paused) {
            QCOMPARE(rig.engine->playState(), int(wmppsPaused));
            rig.engine->controls().play();
        }
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));

        const std::vector<float> played = rig.device->captured();
        const auto fade = std::size_t(std::ceil(Renderer::kFadeSeconds * kFileRate));
        const auto from = reference.begin() + std::ptrdiff_t(std::size_t(frame) + fade);
        // An MP3's synthesis after a seek may round a sample otherwise than after
        // the frames before it did, by a unit of the last place; never by a frame.
        const float tolerance = mp3 ? 1e-6f : 0.0f;
        const auto same = [&](float a, float b) { return std::abs(a - b) <= tolerance; };
        const auto at = std::find_end(played.begin(), played.end(), from, from + 256, same);
        QVERIFY2(at != played.end(), "the frames after the fade-in were not heard");
        QVERIFY(std::equal(at, played.end(), from, reference.end(), same));
        // The fade-in scales the frames before those, from the frame asked for on.
        for (std::size_t k = 0; k < fade; ++k) {
            const float ratio =
                *(at - std::ptrdiff_t(fade - k)) / reference[std::size_t(frame) + k];
            QVERIFY2(ratio > 0 && ratio <= 1,
                     qPrintable(QString("frame %1: %2").arg(k).arg(ratio)));
        }
    }

    // A length the decoder only guesses at the open comes with the play's
    // info; the exact one its scan finds later follows as one more change.
    void theExactLengthFollowsTheGuess() {
        // The real decoder of a WAV, saying its length is a guess until told.
        class Guessing final : public Decoder {
        public:
            Guessing(std::unique_ptr<Decoder> decoder, const std::atomic<bool>& scanned)
                : m_decoder(std::move(decoder))
                , m_scanned(scanned) {}
            AudioFormat format() const override { return m_decoder->format(); }
            std::size_t read(float* out, std::size_t frames) override {
                return m_decoder->read(out, frames);
            }
            MediaTags tags() const override {
                MediaTags tags = m_decoder->tags();
                tags.frames = *tags.frames / 2;
                tags.framesEstimated = true;
                return tags;
            }
            std::optional<std::uint64_t> exactFrames() const override {
                if (!m_scanned)
                    return std::nullopt;
                return m_decoder->tags().frames;
            }

        private:
            std::unique_ptr<Decoder> m_decoder;
            const std::atomic<bool>& m_scanned;
        };
        std::atomic<bool> scanned = false;
        auto device = std::make_shared<FakeDevice>(capturing({kRate, 1}, kPaced));
        auto engine = makeAudioEngine(
            fakeOutputs(device), {}, {}, [&](const std::string& path, std::string& why) {
                std::unique_ptr<Decoder> decoder =
                    std::make_unique<Guessing>(openDecoder(path, why), scanned);
                return decoder;
            });
        // Each value mediaInfo() took, in order, from before the play on.
        std::vector<MediaInfo> heard{engine->mediaInfo()};
        engine->setChangeListener([&] {
            if (heard.back() != engine->mediaInfo())
                heard.push_back(engine->mediaInfo());
        });
        engine->setURL(m_long);
        QTRY_COMPARE(engine->playState(), int(wmppsPlaying));
        QTRY_COMPARE(heard.size(), std::size_t(2));
        QCOMPARE(heard.back().length, std::chrono::microseconds(std::chrono::seconds(60)));
        scanned = true;
        QTRY_COMPARE(heard.size(), std::size_t(3));
        QCOMPARE(heard.back().length, std::chrono::microseconds(std::chrono::seconds(120)));
        QCOMPARE(heard.back().play, heard[1].play);
    }

    // At or past the end, the media ends there as when played to its end,
    // paused or not; the position is its whole length.
    void aSeekPastTheEndEndsTheMedia_data() {
        QTest::addColumn<bool>("paused");
        QTest::newRow("playing") << false;
        QTest::newRow("paused") << true;
    }
    void aSeekPastTheEndEndsTheMedia() {
        QFETCH(bool, paused);
        Rig rig(capturing({kRate, 1}, kPaced));
        rig.engine->setURL(m_long);
        QTRY_VERIFY(rig.device->mediaFrames > kRate / 2);
        if (paused)
            rig.engine->controls().pause();
        rig.log.clear();
        rig.engine->controls().setCurrentPosition(std::chrono::hours(1));
        QCOMPARE(rig.engine->position(), std::chrono::microseconds(std::chrono::seconds(120)));
        QVERIFY2(rig.log.until([](int s) { return s == wmppsStopped; }, 5000),
                 qPrintable(rig.log.history()));
        QCOMPARE(rig.log.history(), QString("8 1"));
        QCOMPARE(rig.engine->position(), std::chrono::microseconds(std::chrono::seconds(120)));
    }

    // Both ends are covered: before any URL was written and after a play has ended. Neither press
    // may change the state.
    void pauseAndPlayDoNothingOutsidePlayback() {
        Rig rig;
        rig.engine->controls().pause();
        rig.engine->controls().play();
        QCOMPARE(rig.engine->playState(), int(wmppsUndefined));
        rig.engine->setURL(m_short);
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));
        rig.engine->controls().play();
        rig.engine->controls().pause();
        QCOMPARE(rig.engine->playState(), int(wmppsStopped));
    }

    void refusesWhatIsNotAudio_data() {
        QTest::addColumn<QString>("path");
        for (const NotAudio& media : makeNotAudio(m_dir.filePath("bad")))
            QTest::newRow(qPrintable(media.name)) << media.path;
    }
    // A refused file leads to wmppsReady, keeps its URL and sends nothing to the device. The same
    // engine then plays a good file, and the log shows both attempts in full.
    void refusesWhatIsNotAudio() {
        QFETCH(QString, path);
        Rig rig;
        rig.engine->setURL(path);
        QTRY_COMPARE(rig.engine->playState(), int(wmppsReady));
        QCOMPARE(rig.engine->URL(), path);
        QCOMPARE(rig.device->mediaFrames.load(), std::size_t(0));
        rig.engine->setURL(m_short);
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));
        const std::vector<int> expected{wmppsTransitioning, wmppsReady,      wmppsTransitioning,
                                        wmppsPlaying,       wmppsMediaEnded, wmppsStopped};
        QCOMPARE(rig.log.states(), expected);
    }

    void triesTheDeviceAgainAfterNone() {
        Rig rig({.format = {kRate, 1}});
        // Only the first attempt to open the device fails. Both attempts count as opens, and the
        // 8000 frames at the end are one whole play of the short file, with nothing from the
        // failed one.
        rig.device->failingOpens = 1;
        rig.engine->setURL(m_short);
        QTRY_COMPARE(rig.engine->playState(), int(wmppsReady));
        rig.engine->setURL(m_short);
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));
        QCOMPARE(rig.device->opens.load(), 2);
        QCOMPARE(rig.device->mediaFrames.load(), std::size_t(kRate));
    }

    void stopsWhenTheDeviceIsLostAndReopensOnTheNextWrite() {
        Rig rig({.format = {kRate, 1}});
        // The device goes after two seconds of the long file, far from its end. The missing
        // wmppsMediaEnded is what tells a loss from a play that finished.
        rig.device->loseAfterFrames = 2 * kRate;
        rig.engine->setURL(m_long);
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));
        QVERIFY(!rig.log.contains(wmppsMediaEnded));
        // Still one open: the engine does not try the device again by itself, only on the next
        // write.
        QCOMPARE(rig.device->opens.load(), 1);
        rig.engine->setURL(m_short);
        QTRY_COMPARE(rig.engine->playState(), int(wmppsStopped));
        QCOMPARE(rig.device->opens.load(), 2);
        QVERIFY(rig.log.contains(wmppsMediaEnded));
    }

    void closesPromptlyInAnyState_data() {
        QTest::addColumn<int>("state");
        QTest::newRow("never used") << int(wmppsUndefined);
        QTest::newRow("opening") << int(wmppsTransitioning);
        QTest::newRow("playing") << int(wmppsPlaying);
        QTest::newRow("paused") << int(wmppsPaused);
        QTest::newRow("ended") << int(wmppsStopped);
    }
    // Brings the engine into the state named by the row, then times its destruction alone.
    void closesPromptlyInAnyState() {
        QFETCH(int, state);
        Rig rig(capturing({kRate, 1}, kPaced));
        if (state != wmppsUndefined)
            rig.engine->setURL(state == wmppsStopped ? m_short : m_long);
        // Waits for real output first, so that the engine is closed, or paused and closed, with
        // media in the device.
        if (state == wmppsPlaying || state == wmppsPaused)
            QTRY_VERIFY(rig.device->mediaFrames > 0);
        if (state == wmppsPaused)
            rig.engine->controls().pause();
        // The opening state is not awaited, since it may have passed before a poll sees it; that
        // row closes the engine right after the write.
        if (state != wmppsTransitioning)
            QTRY_COMPARE(rig.engine->playState(), state);
        QElapsedTimer clock;
        clock.start();
        rig.engine.reset();
        // One second is far less than the rest of the long file, so an engine that played on to
        // the end before closing would fail here.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

private:
    QTemporaryDir m_dir;
    QString m_short;
    QString m_brief; // shorter than the ring
    QString m_long;
    QString m_sine;
    QString m_mp3;
};

// Needs no display: the core application it creates provides the event loop that the waits and the
// listener's calls depend on.
QTEST_GUILESS_MAIN(EngineTest)
#include "engine_test.moc"
