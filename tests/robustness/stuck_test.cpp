#include "audio_engine.h"
#include "fake_output.h"
#include "fault_decoder.h"
#include "media_builder.h"
#include "state_log.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using fixtures::FakeDevice;
using fixtures::StateLog;
namespace media = fixtures::media;

namespace {

constexpr AudioFormat kDevice{48000, 2};
constexpr int kTimeoutMs = 8000;

// What hangs, and when.
enum class Hang {
    DeviceNeverCallsBack, // opens, then asks for nothing, and closes only when let go
    DeviceStallsWhilePlaying,
    DeviceVanishesWhilePlaying,
    OpenBlocks, // the read of the file's first bytes never returns
    ReadBlocksWhilePlaying,
};

struct Rig {
    explicit Rig(Hang hang) {
        EngineTimings timings;
        switch (hang) {
        case Hang::DeviceNeverCallsBack:
            device->stalls = true;
            break;
        case Hang::DeviceStallsWhilePlaying:
            device->stalls = true;
            device->stallAfterFrames = kDevice.rate / 2;
            break;
        case Hang::DeviceVanishesWhilePlaying:
            device->loseAfterFrames = kDevice.rate / 2;
            break;
        case Hang::OpenBlocks:
            decoder->blockAtOpen = true;
            break;
        case Hang::ReadBlocksWhilePlaying:
            decoder->blockAfterFrames = 44100;
            break;
        }
        engine = makeAudioEngine(fixtures::fakeOutputs(device), log.observer(), timings,
                                 faultDecoders(decoder));
    }
    // What a worker given up still holds is let go, and done with.
    ~Rig() {
        engine.reset();
        device->letGo();
        decoder->letGo();
        QTRY_COMPARE_WITH_TIMEOUT(device->alive.load(), 0, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(decoder->alive.load(), 0, kTimeoutMs);
    }
    void start(const QString& url, bool heard) {
        engine->setURL(url);
        if (heard)
            QTRY_VERIFY_WITH_TIMEOUT(log.seen(wmppsPlaying), kTimeoutMs);
    }
    void heal() {
        device->stalls = false;
        device->loseAfterFrames = 0;
        decoder->blockAtOpen = false;
        decoder->blockAfterFrames = 0;
    }

    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>(
        fixtures::FakeOptions{.format = kDevice, .blockFrames = 256, .speed = 8});
    std::shared_ptr<DecoderFaults> decoder = std::make_shared<DecoderFaults>();
    StateLog log;
    std::unique_ptr<MediaEngine> engine;
};

} // namespace

Q_DECLARE_METATYPE(Hang)

// A device that stalls or goes, or a read that hangs: the state tells the
// truth within about a second, the next play is heard, and the engine closes
// within a second whatever still hangs. A device's calls themselves never
// block (AudioOutput's contract); a read of a dead mount may, and a write
// that waits a second for the worker held in it gives that worker up.
class StuckTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        media::Tones tones;
        QVERIFY(media::writeTones(m_dir.path(), tones));
        m_short = tones.shortWav;
        m_long = tones.longWav;
    }

    void tellsTheTruthAndPlaysNext_data() {
        QTest::addColumn<Hang>("hang");
        QTest::addColumn<bool>("heard"); // some of the media was heard before
        QTest::addColumn<int>("state");  // what the state comes to
        QTest::newRow("device never calls back")
            << Hang::DeviceNeverCallsBack << false << int(wmppsReady);
        QTest::newRow("device stalls while playing")
            << Hang::DeviceStallsWhilePlaying << true << int(wmppsStopped);
        QTest::newRow("device vanishes while playing")
            << Hang::DeviceVanishesWhilePlaying << true << int(wmppsStopped);
        // Still opening, which is the truth; the next write does not wait for it.
        QTest::newRow("the open's read blocks")
            << Hang::OpenBlocks << false << int(wmppsTransitioning);
        // The worker waits in the read while what the ring holds plays out; the next
        // write does not wait for it.
        QTest::newRow("a read blocks while playing")
            << Hang::ReadBlocksWhilePlaying << true << int(wmppsPlaying);
    }
    void tellsTheTruthAndPlaysNext() {
        QFETCH(Hang, hang);
        QFETCH(bool, heard);
        QFETCH(int, state);
        Rig rig(hang);
        rig.start(m_long, heard);
        if (QTest::currentTestFailed())
            return;
        // Within the second a hang is given, and a few polls more.
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine->playState(), state, 2500);
        QCOMPARE(rig.log.seen(wmppsPlaying), heard);

        rig.heal();
        rig.log.clear();
        rig.engine->setURL(m_short);
        QVERIFY2(rig.log.until([](int s) { return s == wmppsStopped; }, kTimeoutMs),
                 qPrintable(rig.log.history()));
        QCOMPARE(rig.log.history(), QString("9 3 8 1"));
    }

    void closesWithinASecond_data() { tellsTheTruthAndPlaysNext_data(); }
    void closesWithinASecond() {
        QFETCH(Hang, hang);
        QFETCH(bool, heard);
        QFETCH(int, state);
        Rig rig(hang);
        rig.start(m_long, heard);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(rig.device->stalled > 0 || rig.decoder->blocking ||
                                     rig.engine->playState() == state,
                                 kTimeoutMs);
        QElapsedTimer clock;
        clock.start();
        rig.engine.reset();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    // The first press writes the URL twice, the second time before anything
    // of it was heard (here: the first write's open is held up). The second
    // write continues that open: the file plays once, as one play.
    void aSecondWriteWhileOpeningContinuesIt() {
        Rig rig(Hang::OpenBlocks);
        rig.engine->setURL(m_short);
        QTRY_VERIFY_WITH_TIMEOUT(rig.decoder->blocking, kTimeoutMs);
        rig.heal();
        rig.engine->setURL(m_short);
        QCOMPARE(rig.engine->playState(), int(wmppsTransitioning));
        rig.decoder->letGo();
        QVERIFY2(rig.log.until([](int s) { return s == wmppsStopped; }, kTimeoutMs),
                 qPrintable(rig.log.history()));
        QCOMPARE(rig.log.history(), QString("9 3 8 1"));
        QCOMPARE(rig.engine->mediaInfo().play, 1u);
        QCOMPARE(rig.device->mediaFrames.load(), std::size_t(kDevice.rate));
        QCOMPARE(rig.device->opens.load(), 1);
    }

private:
    QTemporaryDir m_dir;
    QString m_short;
    QString m_long;
};

QTEST_GUILESS_MAIN(StuckTest)
#include "stuck_test.moc"
