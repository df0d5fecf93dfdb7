#include "renderer.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// The renderer at full volume on a mono device, its first ring holding
// `count` samples of `level`, playing from its first block.
struct Callback {
    Callback(int rate, std::size_t count, float level) {
        renderer.configure(ring, {rate, 1});
        const std::vector<float> samples(count, level);
        ring.write(samples.data(), samples.size());
        renderer.play();
    }

    // A new media of `count` samples of `level` after what the ring holds,
    // cut and played as the worker switches.
    void switchTo(std::size_t count, float level) {
        renderer.cutAt(ring.writePosition());
        const std::vector<float> samples(count, level);
        ring.write(samples.data(), samples.size());
        renderer.play();
    }

    // `frames` frames rendered in blocks of `block`.
    std::vector<float> renderInBlocks(std::size_t frames, std::size_t block) {
        std::vector<float> out(frames);
        for (std::size_t done = 0; done < frames; done += block)
            renderer.render(out.data() + done, std::min(block, frames - done));
        return out;
    }

    std::atomic<int> volume{100};
    Wakeup wakeup;
    Renderer renderer{volume, wakeup};
    SampleRing ring{4096};
};

} // namespace

// The device callback's arithmetic, without a device: what a sample becomes.
class RendererTest : public QObject {
    Q_OBJECT

private slots:
    void clampsWhatIsNoSample_data() {
        QTest::addColumn<float>("sample");
        QTest::addColumn<float>("played");
        QTest::newRow("NaN is silence") << std::numeric_limits<float>::quiet_NaN() << 0.0f;
        QTest::newRow("+infinity") << std::numeric_limits<float>::infinity() << 1.0f;
        QTest::newRow("-infinity") << -std::numeric_limits<float>::infinity() << -1.0f;
        QTest::newRow("over full scale") << 2.5f << 1.0f;
        QTest::newRow("under full scale") << -2.5f << -1.0f;
        QTest::newRow("in range") << 0.25f << 0.25f;
    }
    // Eight of a kind: both the four-wide loop and the scalar tail see it.
    void clampsWhatIsNoSample() {
        QFETCH(float, sample);
        QFETCH(float, played);
        Callback callback(48000, 7, sample);
        Renderer& renderer = callback.renderer;
        float out[8]{};
        QCOMPARE(renderer.render(out, 8), std::size_t(7));
        for (int i = 0; i < 7; ++i)
            QCOMPARE(out[i], played);
        QCOMPARE(out[7], 0.0f);
    }

    // A hold fades out over 5 ms and then leaves the ring alone; the play
    // after it fades in from the next sample.
    void fadesOutHoldsAndFadesIn() {
        Callback callback(8000, 1000, 0.5f);
        Renderer& renderer = callback.renderer;
        std::vector<float> out(100);
        QCOMPARE(renderer.render(out.data(), 100), std::size_t(100));
        QCOMPARE(out.front(), 0.5f); // a media's own first sample, as it is
        renderer.hold();
        QVERIFY(!renderer.quiet());
        QCOMPARE(renderer.render(out.data(), 100), std::size_t(40)); // 5 ms at 8 kHz
        QVERIFY(renderer.quiet());
        QCOMPARE(out[0], 0.5f);
        QVERIFY(out[39] > 0 && out[39] < 0.5f / 20);
        QCOMPARE(out[40], 0.0f);
        QCOMPARE(renderer.render(out.data(), 100), std::size_t(0));
        QCOMPARE(callback.ring.readable(), std::size_t(1000 - 140));
        renderer.resume();
        QCOMPARE(renderer.render(out.data(), 100), std::size_t(100));
        QVERIFY(out[0] > 0 && out[0] < 0.5f / 20);
        for (int i = 1; i < 40; ++i)
            QVERIFY(out[i] > out[i - 1]);
        QCOMPARE(out[40], 0.5f);
    }

    // A switch: what plays fades out from where the callback reads it, the
    // rest of it up to the cut is skipped, and the new media starts at the
    // cut in the same block, its first sample as it is; the position counts
    // from the cut. The fade is shorter where less of the old media is left,
    // none where it is quiet, and blocks shorter than the fade carry it on.
    //   ring at the switch: [ old: left samples | new: 1000 samples of 0.25 ]
    //                        ^ read              ^ cut
    void cutsToTheNextMediaInOneBlock_data() {
        QTest::addColumn<std::size_t>("left");
        QTest::addColumn<bool>("held");
        QTest::addColumn<std::size_t>("block");
        QTest::addColumn<std::size_t>("faded");
        QTest::newRow("while playing")
            << std::size_t(900) << false << std::size_t(100) << std::size_t(32); // 5 ms at 6.4 kHz
        QTest::newRow("the old media nearly out")
            << std::size_t(20) << false << std::size_t(100) << std::size_t(20);
        QTest::newRow("the old media out")
            << std::size_t(0) << false << std::size_t(100) << std::size_t(0);
        QTest::newRow("while paused")
            << std::size_t(900) << true << std::size_t(100) << std::size_t(0);
        QTest::newRow("blocks shorter than the fade")
            << std::size_t(900) << false << std::size_t(16) << std::size_t(32);
    }
    void cutsToTheNextMediaInOneBlock() {
        QFETCH(std::size_t, left);
        QFETCH(bool, held);
        QFETCH(std::size_t, block);
        QFETCH(std::size_t, faded);
        // At 6.4 kHz the fade's steps of 1/32 are exact in float.
        Callback callback(6400, 100 + left, 0.5f);
        Renderer& renderer = callback.renderer;
        std::vector<float> out(100);
        QCOMPARE(renderer.render(out.data(), 100), std::size_t(100));
        if (held) {
            renderer.hold();
            renderer.render(out.data(), 100);
            QVERIFY(renderer.quiet());
        }
        callback.switchTo(1000, 0.25f);
        QCOMPARE(renderer.played(), std::chrono::microseconds(0));

        out = callback.renderInBlocks(160, block);
        for (std::size_t i = 0; i < faded; ++i) {
            QVERIFY2(out[i] > 0 && out[i] <= 0.5f, qPrintable(QString("sample %1").arg(i)));
            QVERIFY(i == 0 || out[i] < out[i - 1]);
        }
        if (faded == 32)
            QVERIFY(out[31] < 0.5f / 16); // faded out to silence
        QVERIFY(std::all_of(out.begin() + std::ptrdiff_t(faded), out.end(),
                            [](float sample) { return sample == 0.25f; }));
        const auto frames = std::int64_t(160 - faded);
        QCOMPARE(renderer.played(), std::chrono::microseconds(frames * 1'000'000 / 6400));
        QCOMPARE(callback.ring.readable(), std::size_t(1000 - (160 - faded)));
    }

    // Cut, and the new media written, but not yet played (it is slow to
    // open): the old media plays up to the cut and no further, fading out
    // over its last 5 ms there, and none of the new one is read.
    void playsNothingPastTheCutUntilThePlay() {
        Callback callback(8000, 150, 0.5f);
        Renderer& renderer = callback.renderer;
        std::vector<float> out(100);
        renderer.render(out.data(), 100);
        renderer.cutAt(callback.ring.writePosition());
        const std::vector<float> next(1000, 0.25f);
        callback.ring.write(next.data(), next.size());
        QCOMPARE(renderer.render(out.data(), 100), std::size_t(50));
        QCOMPARE(out[9], 0.5f);
        for (int i = 11; i < 50; ++i)
            QVERIFY(out[i] > 0 && out[i] < out[i - 1]);
        QVERIFY(out[49] < 0.5f / 20);
        QCOMPARE(out[50], 0.0f);
        QCOMPARE(callback.ring.readable(), std::size_t(1000));
        QCOMPARE(renderer.render(out.data(), 100), std::size_t(0));

        renderer.play();
        QCOMPARE(renderer.render(out.data(), 100), std::size_t(100));
        QCOMPARE(out[0], 0.25f);
        QCOMPARE(renderer.played(), std::chrono::microseconds(100 * 125));
    }

    // What the device dropped unheard is given again: as it was while it
    // plays on, faded out from its first frame after a hold. Only the media's
    // own frames at a steady level are taken back, no more than the ring
    // keeps of what was read.
    void givesAgainWhatTheDeviceDropped_data() {
        QTest::addColumn<bool>("hold");
        QTest::addColumn<bool>("fadingIn");
        QTest::addColumn<std::size_t>("history");
        QTest::addColumn<std::size_t>("back");
        QTest::newRow("playing on") << false << false << std::size_t(64) << std::size_t(40);
        QTest::newRow("held meanwhile") << true << false << std::size_t(64) << std::size_t(40);
        QTest::newRow("as far as the ring keeps")
            << true << false << std::size_t(25) << std::size_t(25);
        QTest::newRow("after a fade-in, its steady part")
            << false << true << std::size_t(64) << std::size_t(40);
    }

    void givesAgainWhatTheDeviceDropped() {
        QFETCH(bool, hold);
        QFETCH(bool, fadingIn);
        QFETCH(std::size_t, history);
        QFETCH(std::size_t, back);
        std::atomic<int> volume{100};
        Wakeup wakeup;
        Renderer renderer{volume, wakeup};
        SampleRing ring(1024, history);
        renderer.configure(ring, {8000, 1});
        std::vector<float> media(500);
        for (std::size_t i = 0; i < media.size(); ++i)
            media[i] = 0.5f + float(i) / 2000;
        ring.write(media.data(), media.size());
        renderer.play(fadingIn);
        std::vector<float> out(100);
        renderer.render(out.data(), 60); // a fade-in takes 40 of them
        renderer.render(out.data(), 40);
        const auto played = renderer.played();
        if (hold)
            renderer.hold();
        QCOMPARE(renderer.unrender(40), back);
        QCOMPARE(renderer.played(), played - std::chrono::microseconds(125 * back));
        QCOMPARE(renderer.render(out.data(), 100), std::size_t(hold ? 40 : 100));
        const std::size_t from = 100 - back;
        if (!hold) {
            QCOMPARE(out[0], media[from]);
            QCOMPARE(out[99], media[from + 99]);
            return;
        }
        for (std::size_t i = 0; i < 40; ++i)
            QVERIFY(std::abs(out[i] - media[from + i] * float(40 - i) / 40) < 1e-5f);
        QCOMPARE(out[40], 0.0f);
        // Nothing is taken back of a fade, nor of the silence after it.
        QCOMPARE(renderer.unrender(10), std::size_t(0));
    }

    void takesNothingBackOfAFadeOrARamp() {
        Callback callback(8000, 1000, 0.5f);
        Renderer& renderer = callback.renderer;
        std::vector<float> out(100);
        renderer.render(out.data(), 100);
        QCOMPARE(renderer.unrender(10), std::size_t(0)); // the ring keeps no history
        SampleRing ring(1024, 64);
        renderer.configure(ring, {8000, 1});
        const std::vector<float> media(500, 0.5f);
        ring.write(media.data(), media.size());
        renderer.play(true);
        renderer.render(out.data(), 20);
        QCOMPARE(renderer.unrender(10), std::size_t(0));
        renderer.render(out.data(), 60);
        callback.volume = 50;
        renderer.render(out.data(), 40);
        QCOMPARE(renderer.unrender(10), std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(RendererTest)
#include "renderer_test.moc"
