#include "audio_engine.h"
#include "audio_fixtures.h"
#include "fake_output.h"
#include "media_builder.h"
#include "not_audio.h"
#include "state_log.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

using fixtures::FakeDevice;
using fixtures::StateLog;
namespace media = fixtures::media;

namespace {

// What the engine must make of a file.
enum class Expect {
    Plays,      // reaches 3, ends by itself in 1 and never in 10, and what was
                // heard is the file's samples, each once and in order
    NeverPlays, // settles at 10 without ever being 3, and nothing is heard
    Settles,    // ends in 1 or 10 in bounded time, whatever it managed to play
};

// Done to the file once it is playing.
enum class WhilePlaying { Nothing, Delete, Truncate, Rewrite };

// The good media the broken files are made from: 1 s of a 440 Hz sine.
struct Media {
    QTemporaryDir dir;
    QByteArray mp3 = fixtures::readBytes(QStringLiteral(ROBUSTNESS_MEDIA_DIR "/tone.mp3"));
    QByteArray utf16Mp3 = fixtures::readBytes(QStringLiteral(ROBUSTNESS_MEDIA_DIR "/utf16.mp3"));
    QByteArray pcm = media::sinePcm(1.0);
    QByteArray wav = media::wav(pcm);

    QString path(const QString& name) const { return dir.filePath(name); }
    QString put(const QString& name, const QByteArray& bytes) const {
        fixtures::writeBytes(path(name), bytes);
        return path(name);
    }
    QByteArray mp3Cut(double fraction) const { return mp3.left(int(mp3.size() * fraction)); }
};

struct Case {
    const char* name;
    Expect expect;
    WhilePlaying action;
    std::function<QString(const Media&)> make; // writes the file, returns the URL to play
};

QByteArray garbage() {
    return fixtures::randomBytes(64 * 1024, 64);
}

const std::vector<Case>& cases() {
    using E = Expect;
    using W = WhilePlaying;
    using media::chunk;
    using media::WavLayout;
    static const std::vector<Case> table = {
        {"mp3 cut at 1 KB", E::Settles, W::Nothing,
         [](const Media& m) { return m.put("cut1k.mp3", m.mp3.left(1024)); }},
        {"mp3 cut at 4 KB", E::Plays, W::Nothing,
         [](const Media& m) { return m.put("cut4k.mp3", m.mp3.left(4096)); }},
        {"mp3 cut at 60%", E::Plays, W::Nothing,
         [](const Media& m) { return m.put("cut60.mp3", m.mp3Cut(0.6)); }},
        {"mp3 cut inside its ID3 tag", E::NeverPlays, W::Nothing,
         [](const Media& m) {
             return m.put("cuttag.mp3", m.utf16Mp3.left(media::id3v2Size(m.utf16Mp3) / 2));
         }},
        {"mp3 cut inside a 2 MB ID3 tag", E::NeverPlays, W::Nothing,
         [](const Media& m) {
             return m.put("cutbigtag.mp3", media::id3v2Tag(2 << 20).left(1 << 20));
         }},
        {"64 KB of garbage before an mp3", E::Settles, W::Nothing,
         [](const Media& m) { return m.put("garbage-first.mp3", garbage() + m.mp3); }},
        {"64 KB of garbage inside an mp3", E::Plays, W::Nothing,
         [](const Media& m) {
             const int half = m.mp3.size() / 2;
             return m.put("garbage-inside.mp3", m.mp3.left(half) + garbage() + m.mp3.mid(half));
         }},
        {"2 MB ID3v2 tag", E::Plays, W::Nothing,
         [](const Media& m) { return m.put("bigtag.mp3", media::id3v2Tag(2 << 20) + m.mp3); }},
        {"ID3v2.3 tag with UTF-16 frames", E::Plays, W::Nothing,
         [](const Media& m) { return m.put("utf16.mp3", m.utf16Mp3); }},

        {"wav whose data size exceeds the file", E::Plays, W::Nothing,
         [](const Media& m) {
             return m.put("long-data.wav", media::wav(m.pcm, WavLayout().claimDataSize(
                                                                 std::uint32_t(4 * m.pcm.size()))));
         }},
        {"wav with RIFF size 0xFFFFFFFF", E::Plays, W::Nothing,
         [](const Media& m) {
             return m.put("riff-ffff.wav",
                          media::wav(m.pcm, WavLayout().claimRiffSize(0xffffffff)));
         }},
        {"wav with RIFF and data sizes 0xFFFFFFFF", E::Plays, W::Nothing,
         [](const Media& m) {
             return m.put(
                 "all-ffff.wav",
                 media::wav(m.pcm,
                            WavLayout().claimRiffSize(0xffffffff).claimDataSize(0xffffffff)));
         }},
        {"wav still being written, its RIFF and data sizes 0", E::Plays, W::Nothing,
         [](const Media& m) {
             return m.put("recording.wav",
                          media::wav(m.pcm, WavLayout().claimRiffSize(0).claimDataSize(0)));
         }},
        {"wav with a huge bogus chunk before data", E::Settles, W::Nothing,
         [](const Media& m) {
             const QByteArray bogus = chunk("junk", 0x7ffffff0, QByteArray(16, '\0'));
             return m.put("bogus-chunk.wav",
                          media::wav(m.pcm, WavLayout().insertBeforeData(bogus)));
         }},
        {"wav with a real 1 MB chunk before data", E::Plays, W::Nothing,
         [](const Media& m) {
             const QByteArray junk = chunk("junk", 1 << 20, QByteArray(1 << 20, '\0'));
             return m.put("big-chunk.wav", media::wav(m.pcm, WavLayout().insertBeforeData(junk)));
         }},
        // No sound card plays it, and resampling from it would overflow any buffer.
        {"wav at a sample rate of 14.7 MHz", E::NeverPlays, W::Nothing,
         [](const Media& m) {
             return m.put("absurd-rate.wav", media::wav(m.pcm, WavLayout().claimRate(14724164)));
         }},

        {"wav named .mp3", E::Plays, W::Nothing,
         [](const Media& m) { return m.put("really-wav.mp3", m.wav); }},
        {"mp3 named .wav", E::Plays, W::Nothing,
         [](const Media& m) { return m.put("really-mp3.wav", m.mp3); }},

        {"mp3 deleted while it plays", E::Plays, W::Delete,
         [](const Media& m) { return m.put("deleted.mp3", m.mp3); }},
        {"wav deleted while it plays", E::Plays, W::Delete,
         [](const Media& m) { return m.put("deleted.wav", m.wav); }},
        {"mp3 truncated while it plays", E::Plays, W::Truncate,
         [](const Media& m) { return m.put("truncated.mp3", m.mp3); }},
        {"wav truncated while it plays", E::Plays, W::Truncate,
         [](const Media& m) { return m.put("truncated.wav", m.wav); }},
        {"mp3 rewritten in place with a wav while it plays", E::Settles, W::Rewrite,
         [](const Media& m) { return m.put("rewritten.mp3", m.mp3); }},
        {"wav rewritten in place with an mp3 while it plays", E::Settles, W::Rewrite,
         [](const Media& m) { return m.put("rewritten.wav", m.wav); }},
    };
    return table;
}

void actOn(const Media& m, const QString& path, WhilePlaying action) {
    switch (action) {
    case WhilePlaying::Nothing:
        break;
    case WhilePlaying::Delete:
        QVERIFY(QFile::remove(path));
        break;
    case WhilePlaying::Truncate:
        QVERIFY(QFile::resize(path, 0));
        break;
    case WhilePlaying::Rewrite: {
        // In place, as an editor saving over the file would, not by rename.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.write(path.endsWith(".mp3") ? m.wav : m.mp3);
        break;
    }
    }
}

// A worker stuck opening the FIFO must not hang the whole test run: a writer
// that comes and goes hands it an end of file.
void releaseFifoReaders([[maybe_unused]] const QString& path) {
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
#endif
}

bool isTerminal(int state) {
    return state == wmppsStopped || state == wmppsReady;
}

constexpr int kOpenTimeoutMs = 5000;
constexpr int kEndTimeoutMs =
    8000; // the 1 s media at a few times real time, and slack for sanitizers

// The file's own rate and channels, so what the device takes at volume 100 is
// the decoder's samples themselves, unconverted and unscaled.
constexpr AudioFormat kDevice{44100, 2};
constexpr std::size_t kBlockFrames = 1024;

struct Rig {
    Rig() { engine->settings().setVolume(100); }

    std::shared_ptr<FakeDevice> device =
        std::make_shared<FakeDevice>(fixtures::FakeOptions{.format = kDevice,
                                                           .blockFrames = kBlockFrames,
                                                           .speed = 4,
                                                           .capture = fixtures::Capture::Media});
    StateLog log;
    std::unique_ptr<MediaEngine> engine =
        makeAudioEngine(fixtures::fakeOutputs(device), log.observer());

    // The bytes themselves: qPrintable's pointer would outlive its temporary.
    QByteArray states() const { return ("states: " + log.history()).toLocal8Bit(); }
};

// Empty when `heard` is the first samples of `file`, each once and in order,
// and at least `atLeast` of them; else what is wrong.
QByteArray notAPrefix(const std::vector<float>& heard, const std::vector<float>& file,
                      std::size_t atLeast) {
    const auto frames = [](std::size_t samples) { return samples / std::size_t(kDevice.channels); };
    if (heard.size() > file.size() || heard.size() < atLeast)
        return QString("heard %1 frames, the file holds %2, at least %3 expected")
            .arg(frames(heard.size()))
            .arg(frames(file.size()))
            .arg(frames(atLeast))
            .toLocal8Bit();
    const auto differs = std::mismatch(heard.begin(), heard.end(), file.begin()).first;
    if (differs != heard.end())
        return QString("frame %1 of the %2 heard is not the file's")
            .arg(frames(std::size_t(differs - heard.begin())))
            .arg(frames(heard.size()))
            .toLocal8Bit();
    return {};
}

} // namespace

class BrokenFilesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_media.dir.isValid());
        QVERIFY2(m_media.mp3.size() > 8 * 1024, "tone.mp3 was not built");
        QVERIFY(media::id3v2Size(m_media.utf16Mp3) > 10);
        m_goodMp3 = m_media.put("good.mp3", m_media.mp3);
    }

    void neverPlaysWhatIsNotAudio_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("fifo");
        for (const fixtures::NotAudio& made : fixtures::makeNotAudio(m_media.path("not-audio")))
            QTest::newRow(qPrintable(made.name)) << made.path << made.fifo;
    }
    void neverPlaysWhatIsNotAudio() {
        QFETCH(QString, path);
        QFETCH(bool, fifo);
        Rig rig;
        // Runs before the engine is destroyed, which joins its worker.
        const auto cleanup = qScopeGuard([&] {
            if (fifo)
                releaseFifoReaders(path);
        });
        rig.engine->setURL(path);
        QCOMPARE(rig.engine->URL(), path);
        neverPlays(rig);
        if (!QTest::currentTestFailed())
            playsTheNextGoodFile(rig);
    }

    void brokenFile_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(cases().size()); ++i)
            QTest::newRow(cases()[i].name) << i;
    }
    void brokenFile() {
        QFETCH(int, row);
        const Case& c = cases()[row];
        const QString url = c.make(m_media);
        // What the file holds, read before anything is done to it.
        const std::vector<float> file = fixtures::decodeFile(url);
        Rig rig;
        rig.engine->setURL(url);
        QCOMPARE(rig.engine->URL(), url);

        switch (c.expect) {
        case Expect::NeverPlays:
            neverPlays(rig);
            if (QTest::currentTestFailed())
                return;
            break;
        case Expect::Plays: {
            QVERIFY2(rig.log.until([](int s) { return s == wmppsPlaying || isTerminal(s); },
                                   kOpenTimeoutMs),
                     rig.states().constData());
            QVERIFY2(rig.log.seen(wmppsPlaying), rig.states().constData());
            const std::size_t heardBefore = rig.device->mediaFrames;
            actOn(m_media, url, c.action);
            QVERIFY2(rig.log.until(isTerminal, kEndTimeoutMs), rig.states().constData());
            QVERIFY2(rig.log.last() == wmppsStopped && !rig.log.seen(wmppsReady),
                     rig.states().constData());
            // What was heard: the whole file, within the block where its end
            // fell; of a file truncated as it played, what had been read of
            // it, and at least what had been heard by then.
            const auto channels = std::size_t(kDevice.channels);
            const std::size_t atLeast =
                c.action == WhilePlaying::Truncate
                    ? std::max<std::size_t>(heardBefore * channels, 1)
                    : file.size() - std::min(file.size(), kBlockFrames * channels);
            QVERIFY2(!file.empty(), "the decoders refuse the file");
            const QByteArray wrong = notAPrefix(rig.device->captured(), file, atLeast);
            QVERIFY2(wrong.isEmpty(), wrong.constData());
            break;
        }
        case Expect::Settles:
            if (c.action != WhilePlaying::Nothing) {
                QVERIFY2(rig.log.until([](int s) { return s == wmppsPlaying; }, kOpenTimeoutMs),
                         rig.states().constData());
                actOn(m_media, url, c.action);
            }
            QVERIFY2(rig.log.until(isTerminal, kOpenTimeoutMs + kEndTimeoutMs),
                     rig.states().constData());
            break;
        }
        playsTheNextGoodFile(rig);
    }

private:
    static void neverPlays(Rig& rig) {
        QVERIFY2(rig.log.until([](int s) { return s == wmppsReady; }, kOpenTimeoutMs),
                 rig.states().constData());
        QVERIFY2(!rig.log.seen(wmppsPlaying), rig.states().constData());
        QCOMPARE(rig.device->mediaFrames.load(), std::size_t(0));
    }

    // Whatever the broken file did, the engine still plays the next good one.
    void playsTheNextGoodFile(Rig& rig) {
        rig.log.clear();
        rig.engine->setURL(m_goodMp3);
        QVERIFY2(rig.log.until([](int s) { return s == wmppsPlaying; }, kOpenTimeoutMs),
                 qPrintable("next good file, states: " + rig.log.history()));
    }

    Media m_media;
    QString m_goodMp3;
};

QTEST_GUILESS_MAIN(BrokenFilesTest)
#include "broken_files_test.moc"
