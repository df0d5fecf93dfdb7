#include "compare_lists.h"
#include "sample_ring.h"

#include <QTest>

#include <random>
#include <thread>

// The ring between the decode worker and the device callback.
class RingTest : public QObject {
    Q_OBJECT

private slots:
    // A wrap inside one write and one read:
    //   capacity 8, tail at 6: [ 2 3 . . . . 0 1 ]
    void wrapsAroundItsEnd() {
        SampleRing ring(8);
        const float filler[6]{};
        float out[8]{};
        QCOMPARE(ring.write(filler, 6), std::size_t(6));
        QCOMPARE(ring.read(out, 6), std::size_t(6));
        const float data[4]{0, 1, 2, 3};
        QCOMPARE(ring.write(data, 4), std::size_t(4));
        QCOMPARE(ring.readable(), std::size_t(4));
        QCOMPARE(ring.read(out, 8), std::size_t(4));
        QCOMPARE(std::vector<float>(out, out + 4), std::vector<float>(data, data + 4));
    }

    // The worker's other path, a decoder filling the free stretch in place,
    // which ends at the ring's end; and the callback's skip to a switch's cut.
    //   capacity 8, head at 6: the free stretch is [6, 8), then [0, ...)
    void fillsInPlaceAndSkipsToACut() {
        SampleRing ring(8);
        const float filler[6]{};
        float out[8]{};
        ring.write(filler, 6);
        ring.read(out, 6);
        std::span<float> region = ring.writableRegion();
        QCOMPARE(region.size(), std::size_t(2));
        region[0] = 1;
        region[1] = 2;
        ring.commit(2);
        region = ring.writableRegion();
        QCOMPARE(region.size(), std::size_t(6));
        region[0] = 3;
        ring.commit(1);
        QCOMPARE(ring.readable(), std::size_t(3));
        QCOMPARE(ring.read(out, 8), std::size_t(3));
        QCOMPARE(std::vector<float>(out, out + 3), (std::vector<float>{1, 2, 3}));
        QVERIFY(ring.drained());

        //   [ 4 5 6 | 7 8 ]: the old media up to the cut, then the new one
        const float old[3]{4, 5, 6};
        ring.write(old, 3);
        QCOMPARE(ring.read(out, 1), std::size_t(1));
        const std::size_t cut = ring.writePosition();
        QCOMPARE(cut, std::size_t(12));
        const float next[2]{7, 8};
        ring.write(next, 2);
        ring.skipTo(cut);
        QCOMPARE(ring.readPosition(), cut);
        QCOMPARE(ring.writable(), std::size_t(6));
        ring.skipTo(cut - 2); // behind the read position: nothing
        QCOMPARE(ring.read(out, 8), std::size_t(2));
        QCOMPARE(std::vector<float>(out, out + 2), (std::vector<float>{7, 8}));
        QVERIFY(ring.drained());
    }

    void neverTakesMoreThanItsRoom() {
        SampleRing ring(5); // rounded up to 8
        QCOMPARE(ring.capacity(), std::size_t(8));
        const std::vector<float> data(20, 1.0f);
        QCOMPARE(ring.write(data.data(), data.size()), std::size_t(8));
        QCOMPARE(ring.writable(), std::size_t(0));
        float out[20];
        QCOMPARE(ring.read(out, 20), std::size_t(8));
        QCOMPARE(ring.read(out, 20), std::size_t(0));
    }

    // What was read last can be read again, as much as the ring keeps of it,
    // which the producer's room leaves alone.
    void readsAgainWhatItKeeps() {
        SampleRing ring(6, 2); // 8 in all, room for 6
        QCOMPARE(ring.capacity(), std::size_t(6));
        const std::vector<float> data{1, 2, 3, 4, 5, 6, 7, 8, 9};
        QCOMPARE(ring.write(data.data(), data.size()), std::size_t(6));
        float out[8];
        QCOMPARE(ring.read(out, 4), std::size_t(4));
        QCOMPARE(ring.write(data.data() + 6, 3), std::size_t(3));
        QCOMPARE(ring.writable(), std::size_t(1));
        QCOMPARE(ring.unread(5), std::size_t(2));
        QCOMPARE(ring.writable(), std::size_t(0));
        QCOMPARE(ring.read(out, 8), std::size_t(7));
        QCOMPARE(std::vector<float>(out, out + 7), (std::vector<float>{3, 4, 5, 6, 7, 8, 9}));
        SampleRing fresh(8, 4);
        QCOMPARE(fresh.unread(3), std::size_t(0)); // nothing read yet
    }

    // One producer and one consumer thread, odd sizes: every sample arrives
    // once, in order. Run under ThreadSanitizer this also checks the fences.
    void carriesASequenceAcrossThreads() {
        constexpr std::size_t kTotal = 2'000'000;
        SampleRing ring(1024);
        std::thread producer([&ring] {
            std::mt19937 random(1);
            std::vector<float> block(700);
            std::size_t next = 0;
            while (next < kTotal) {
                const std::size_t want = std::min<std::size_t>(1 + random() % 700, kTotal - next);
                for (std::size_t i = 0; i < want; ++i)
                    block[i] = float(next + i);
                std::size_t done = 0;
                while (done < want) {
                    done += ring.write(block.data() + done, want - done);
                    std::this_thread::yield();
                }
                next += want;
            }
        });
        std::mt19937 random(2);
        std::vector<float> block(600);
        std::size_t expected = 0;
        bool inOrder = true;
        while (expected < kTotal) {
            const std::size_t got = ring.read(block.data(), 1 + random() % 600);
            for (std::size_t i = 0; i < got; ++i)
                inOrder = inOrder && block[i] == float(expected + i);
            expected += got;
            if (got == 0)
                std::this_thread::yield();
        }
        producer.join();
        QVERIFY(inOrder);
    }
};

QTEST_GUILESS_MAIN(RingTest)
#include "ring_test.moc"
