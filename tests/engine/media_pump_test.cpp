#include "media_pump.h"
#include "signal_analysis.h"

#include <QTest>

#include <cmath>
#include <cstdint>
#include <numbers>

using namespace fixtures;

namespace {

constexpr double kFrequency = 440;
constexpr double kAmplitude = 0.5;

// A decoder of one tone made up as it is read, in stretches of given formats:
// the same sine on every channel, its phase running on across a change of
// format, as an MP3 whose rate or channels change midway.
class ToneDecoder final : public Decoder {
public:
    struct Stretch {
        AudioFormat format;
        std::size_t frames;
    };
    explicit ToneDecoder(std::vector<Stretch> stretches)
        : m_stretches(std::move(stretches))
        , m_format(m_stretches.front().format) {}

    AudioFormat format() const override { return m_format; }

    std::size_t read(float* out, std::size_t frames) override {
        while (m_stretch < m_stretches.size() && m_done == m_stretches[m_stretch].frames) {
            m_start += double(m_done) / m_stretches[m_stretch].format.rate;
            m_done = 0;
            ++m_stretch;
        }
        if (m_stretch == m_stretches.size())
            return 0;
        const Stretch& stretch = m_stretches[m_stretch];
        m_format = stretch.format;
        const std::size_t count = std::min(frames, stretch.frames - m_done);
        const auto channels = std::size_t(m_format.channels);
        for (std::size_t i = 0; i < count; ++i) {
            const double t = m_start + double(m_done + i) / m_format.rate;
            const auto value = float(kAmplitude * std::sin(2 * std::numbers::pi * kFrequency * t));
            std::fill_n(out + i * channels, channels, value);
        }
        m_done += count;
        return count;
    }

private:
    const std::vector<Stretch> m_stretches;
    AudioFormat m_format;
    std::size_t m_stretch = 0;
    std::size_t m_done = 0; // frames of the current stretch
    double m_start = 0;     // seconds before the current stretch
};

struct Pumped {
    std::vector<float> played;
    std::size_t leastFree = SIZE_MAX; // in the ring after a fill
};

// Every sample the pump puts into a ring of `ringSamples`, each fill keeping
// `keepFree` of it free, read as a device would, `readSamples` at a time.
Pumped pumpAll(Decoder& decoder, AudioFormat output, std::size_t ringSamples, std::size_t keepFree,
               std::size_t readSamples) {
    SampleRing ring(ringSamples);
    MediaPump pump(decoder, output);
    Pumped pumped;
    std::vector<float>& played = pumped.played;
    std::vector<float> block(readSamples);
    for (bool more = true; more || ring.readable() > 0;) {
        more = pump.fill(ring, keepFree);
        pumped.leastFree = std::min(pumped.leastFree, ring.writable());
        const std::size_t got = ring.read(block.data(), block.size());
        played.insert(played.end(), block.begin(), block.begin() + std::ptrdiff_t(got));
    }
    return pumped;
}

} // namespace

Q_DECLARE_METATYPE(AudioFormat)
Q_DECLARE_METATYPE(std::vector<ToneDecoder::Stretch>)

// The pump between a decoder and the ring: whatever the decoder's format and
// however the ring is drained, the device gets the whole tone, in its own
// format, at the tone's pitch and level, and clean.
class MediaPumpTest : public QObject {
    Q_OBJECT

private slots:
    void convertsToTheDevicesFormat_data() {
        QTest::addColumn<std::vector<ToneDecoder::Stretch>>("stretches");
        QTest::addColumn<AudioFormat>("device");
        QTest::addColumn<int>("ringSamples");
        QTest::addColumn<int>("keepFree");
        QTest::addColumn<int>("readSamples");
        // As the engine has it: a quarter of a second, read a block at a time.
        constexpr int kRing = 32768;
        constexpr int kBlock = 2048;
        using Stretches = std::vector<ToneDecoder::Stretch>;
        QTest::newRow("the device's format, as it is")
            << Stretches{{{44100, 2}, 44100}} << AudioFormat{44100, 2} << kRing << 0 << kBlock;
        QTest::newRow("44.1 kHz to a 48 kHz device")
            << Stretches{{{44100, 2}, 44100}} << AudioFormat{48000, 2} << kRing << 0 << kBlock;
        QTest::newRow("96 kHz down to 48 kHz")
            << Stretches{{{96000, 2}, 96000}} << AudioFormat{48000, 2} << kRing << 0 << kBlock;
        QTest::newRow("mono 22.05 kHz to stereo 48 kHz")
            << Stretches{{{22050, 1}, 22050}} << AudioFormat{48000, 2} << kRing << 0 << kBlock;
        QTest::newRow("six channels at 48 kHz to stereo 44.1 kHz")
            << Stretches{{{48000, 6}, 48000}} << AudioFormat{44100, 2} << kRing << 0 << kBlock;
        QTest::newRow("mono to stereo at the device's rate")
            << Stretches{{{48000, 1}, 48000}} << AudioFormat{48000, 2} << kRing << 0 << kBlock;
        // 4096 is no multiple of 6: the ring's end falls inside frames.
        QTest::newRow("to six channels in a ring whose end splits frames")
            << Stretches{{{44100, 2}, 44100}} << AudioFormat{48000, 6} << 4096 << 0 << 333;
        QTest::newRow("a small ring, read in odd sizes")
            << Stretches{{{44100, 2}, 44100}} << AudioFormat{48000, 2} << 1000 << 0 << 77;
        QTest::newRow("room kept free in the ring, converted")
            << Stretches{{{44100, 2}, 44100}} << AudioFormat{48000, 2} << kRing << 5000 << kBlock;
        QTest::newRow("room kept free in the ring, as it is")
            << Stretches{{{48000, 2}, 48000}} << AudioFormat{48000, 2} << kRing << 5000 << kBlock;
        QTest::newRow("the rate changes midway")
            << Stretches{{{44100, 2}, 22050}, {{32000, 2}, 16000}} << AudioFormat{48000, 2} << kRing
            << 0 << kBlock;
        QTest::newRow("from a converted rate to the device's own")
            << Stretches{{{44100, 2}, 22050}, {{48000, 2}, 24000}} << AudioFormat{48000, 2} << kRing
            << 0 << kBlock;
        QTest::newRow("the channels change midway")
            << Stretches{{{44100, 1}, 22050}, {{44100, 2}, 22050}} << AudioFormat{48000, 2} << kRing
            << 0 << kBlock;
    }

    void convertsToTheDevicesFormat() {
        QFETCH(std::vector<ToneDecoder::Stretch>, stretches);
        QFETCH(AudioFormat, device);
        QFETCH(int, ringSamples);
        QFETCH(int, keepFree);
        QFETCH(int, readSamples);
        ToneDecoder decoder(stretches);
        const auto [played, leastFree] = pumpAll(decoder, device, std::size_t(ringSamples),
                                                 std::size_t(keepFree), std::size_t(readSamples));
        QVERIFY(leastFree >= std::size_t(keepFree));

        // Every frame of the media, each converter's tail included.
        double seconds = 0;
        for (const auto& stretch : stretches)
            seconds += double(stretch.frames) / stretch.format.rate;
        QCOMPARE(played.size() % std::size_t(device.channels), std::size_t(0));
        const double frames = double(played.size()) / device.channels;
        QVERIFY2(std::abs(frames - seconds * device.rate) <= 2 * double(stretches.size()),
                 qPrintable(QStringLiteral("%1 frames for %2 s").arg(frames).arg(seconds)));

        // Each stretch on its own, away from the edges where the filters ring.
        const std::vector<double> left = channelOf(played, device.channels, 0);
        const std::vector<double> right = channelOf(played, device.channels, 1);
        QCOMPARE(right, left);
        const auto margin = std::size_t(0.05 * device.rate);
        double start = 0;
        for (const auto& stretch : stretches) {
            const double length = double(stretch.frames) / stretch.format.rate;
            const auto begin = std::size_t(start * device.rate) + margin;
            const auto end = std::size_t((start + length) * device.rate) - margin;
            start += length;
            const auto fit =
                fitSine(std::span(left).subspan(begin, end - begin), double(device.rate));
            QVERIFY(fit);
            const double ppm = (fit->frequency / kFrequency - 1) * 1e6;
            const double levelDb = 20 * std::log10(fit->amplitude / kAmplitude);
            QVERIFY2(std::abs(ppm) < 0.1, qPrintable(QStringLiteral("%1 ppm off").arg(ppm)));
            QVERIFY2(std::abs(levelDb) < 0.01, qPrintable(QStringLiteral("%1 dB").arg(levelDb)));
            QVERIFY2(fit->snrDb > 110, qPrintable(QStringLiteral("%1 dB clean").arg(fit->snrDb)));
        }
    }
};

QTEST_GUILESS_MAIN(MediaPumpTest)
#include "media_pump_test.moc"
