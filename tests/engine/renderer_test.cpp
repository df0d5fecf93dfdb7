#include "renderer.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

// The renderer at full volume on a mono device, its first ring holding
// `count` samples of `level`, playing from its first block.
struct Callback {
    Callback(int rate, std::size_t count, float level) {
        renderer.configure(ring, {rate, 1});
        const std::vector<float> samples(count, level);
        ring.write(samples.data(), samples.size());
        renderer.play(Renderer::Start::AsItIs);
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
        renderer.play(Renderer::Start::FadingIn);
        QCOMPARE(renderer.render(out.data(), 100), std::size_t(100));
        QVERIFY(out[0] > 0 && out[0] < 0.5f / 20);
        for (int i = 1; i < 40; ++i)
            QVERIFY(out[i] > out[i - 1]);
        QCOMPARE(out[40], 0.5f);
    }

    // A switch to another media: hold, and once quiet the ring is the
    // worker's to clear and fill; the new media starts as it is, and the
    // position counts from it.
    void switchesMediaThroughQuiet() {
        Callback callback(8000, 1000, 0.5f);
        Renderer& renderer = callback.renderer;
        std::vector<float> out(100);
        renderer.render(out.data(), 100);
        QCOMPARE(renderer.played(), std::chrono::microseconds(100 * 125));
        renderer.hold();
        QCOMPARE(renderer.render(out.data(), 100), std::size_t(40));
        QVERIFY(renderer.quiet());
        callback.ring.clear();
        const std::vector<float> next(1000, 0.25f);
        callback.ring.write(next.data(), next.size());
        renderer.play(Renderer::Start::AsItIs);
        QCOMPARE(renderer.played(), std::chrono::microseconds(0));
        QCOMPARE(renderer.render(out.data(), 100), std::size_t(100));
        QCOMPARE(out[0], 0.25f);
        QCOMPARE(out[99], 0.25f);
        QCOMPARE(renderer.played(), std::chrono::microseconds(100 * 125));
        QCOMPARE(callback.ring.readable(), std::size_t(1000 - 100));
    }
};

QTEST_GUILESS_MAIN(RendererTest)
#include "renderer_test.moc"
