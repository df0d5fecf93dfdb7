#include "audio_engine.h"
#include "fault_decoder.h"
#include "fault_output.h"
#include "media_builder.h"
#include "state_log.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using fixtures::StateLog;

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
        engine = makeAudioEngine(faultFactory(kDevice, device), log.observer(), {},
                                 faultDecoders(decoder));
    }
    // What a worker given up still holds is let go, and done with.
    ~Rig() {
        engine.reset();
        device->lift();
        decoder->letGo();
        QTRY_COMPARE_WITH_TIMEOUT(device->alive.load(), 0, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(decoder->alive.load(), 0, kTimeoutMs);
    }
    void heal() {
        device->stalls = false;
        device->loseAfterFrames = 0;
        decoder->blockAtOpen = false;
        decoder->blockAfterFrames = 0;
    }

    std::shared_ptr<DeviceFaults> device = std::make_shared<DeviceFaults>();
    std::shared_ptr<DecoderFaults> decoder = std::make_shared<DecoderFaults>();
    StateLog log;
    std::unique_ptr<MediaEngine> engine;
};

} // namespace

Q_DECLARE_METATYPE(Hang)

// A device or a read that hangs or goes: the state tells the truth within
// about a second, never 3 without sound; the next play is heard; and the
// engine closes within a second whatever still hangs.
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
        QTest::newRow("a read blocks while playing")
            << Hang::ReadBlocksWhilePlaying << true << int(wmppsStopped);
    }
    void tellsTheTruthAndPlaysNext() {
        QFETCH(Hang, hang);
        QFETCH(bool, heard);
        QFETCH(int, state);
        Rig rig(hang);
        rig.engine->setURL(m_long);
        if (heard)
            QTRY_VERIFY_WITH_TIMEOUT(rig.log.seen(wmppsPlaying), kTimeoutMs);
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
        Rig rig(hang);
        rig.engine->setURL(m_long);
        if (heard)
            QTRY_VERIFY_WITH_TIMEOUT(rig.log.seen(wmppsPlaying), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(rig.device->stalled > 0 || rig.decoder->blocking ||
                                     rig.engine->playState() == wmppsStopped,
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
