#include "audio_engine.h"
#include "audio_fixtures.h"
#include "media_builder.h"
#include "state_log.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

using fixtures::StateLog;

namespace {

// What the engine must make of a file.
enum class Expect {
    Plays,      // reaches 3, then ends by itself in 1 and never in 10
    NeverPlays, // settles at 10 without ever being 3
    Settles,    // ends in 1 or 10 in bounded time, whatever it managed to play
};

// Done to the file once it is playing.
enum class WhilePlaying { Nothing, Delete, Truncate, Rewrite };

// The good media the broken files are made from: 1 s of a 440 Hz sine, short
// because the dummy driver plays in real time.
struct Media {
    QTemporaryDir dir;
    QByteArray mp3 = media::readFile(QStringLiteral(ROBUSTNESS_MEDIA_DIR "/tone.mp3"));
    QByteArray utf16Mp3 = media::readFile(QStringLiteral(ROBUSTNESS_MEDIA_DIR "/utf16.mp3"));
    QByteArray pcm = media::sinePcm(1.0);
    QByteArray wav = media::wav(pcm);

    QString path(const QString& name) const { return dir.filePath(name); }
    QString put(const QString& name, const QByteArray& bytes) const {
        media::writeFile(path(name), bytes);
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

#ifndef Q_OS_WIN
QString fifo(const Media& m) {
    const QString path = m.path("x.mp3");
    ::mkfifo(QFile::encodeName(path).constData(), 0600);
    return path;
}

QString symlinkTo(const Media& m, const QString& name, const QString& target) {
    QFile::link(target, m.path(name));
    return m.path(name);
}
#endif

const std::vector<Case>& cases() {
    using E = Expect;
    using W = WhilePlaying;
    using media::chunk;
    using media::WavLayout;
    static const std::vector<Case> table = {
        {"zero bytes named .mp3", E::NeverPlays, W::Nothing,
         [](const Media& m) { return m.put("zero.mp3", {}); }},
        {"zero bytes named .wav", E::NeverPlays, W::Nothing,
         [](const Media& m) { return m.put("zero.wav", {}); }},
        {"text named .mp3", E::NeverPlays, W::Nothing,
         [](const Media& m) { return m.put("text.mp3", media::text()); }},
        {"text named .wav", E::NeverPlays, W::Nothing,
         [](const Media& m) { return m.put("text.wav", media::text()); }},
        {"image named .mp3", E::NeverPlays, W::Nothing,
         [](const Media& m) { return m.put("image.mp3", media::pngImage()); }},
        {"image named .wav", E::NeverPlays, W::Nothing,
         [](const Media& m) { return m.put("image.wav", media::pngImage()); }},
        {"random bytes named .mp3", E::NeverPlays, W::Nothing,
         [](const Media& m) { return m.put("random.mp3", fixtures::randomBytes(256 * 1024, 1)); }},
        {"random bytes named .wav", E::NeverPlays, W::Nothing,
         [](const Media& m) { return m.put("random.wav", fixtures::randomBytes(256 * 1024, 2)); }},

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
        // No device plays it, and resampling from it overflows SDL's buffer sizes.
        {"wav at a sample rate of 14.7 MHz", E::NeverPlays, W::Nothing,
         [](const Media& m) {
             return m.put("absurd-rate.wav", media::wav(m.pcm, WavLayout().claimRate(14724164)));
         }},
        {"wav with no data chunk", E::NeverPlays, W::Nothing,
         [](const Media& m) {
             return m.put("no-data.wav", media::wav(m.pcm, WavLayout().withoutData()));
         }},
        {"wav with an empty data chunk", E::NeverPlays, W::Nothing,
         [](const Media& m) { return m.put("empty-data.wav", media::wav({})); }},

        {"wav named .mp3", E::Plays, W::Nothing,
         [](const Media& m) { return m.put("really-wav.mp3", m.wav); }},
        {"mp3 named .wav", E::Plays, W::Nothing,
         [](const Media& m) { return m.put("really-mp3.wav", m.mp3); }},

#ifdef Q_OS_WIN
        // Windows has no FIFOs, and QFile::link() makes shortcut files there.
        {"the NUL device", E::NeverPlays, W::Nothing,
         [](const Media&) { return QStringLiteral("\\\\.\\NUL"); }},
#else
        {"dangling symlink", E::NeverPlays, W::Nothing,
         [](const Media& m) { return symlinkTo(m, "dangling.mp3", m.path("gone.mp3")); }},
        {"symlink loop", E::NeverPlays, W::Nothing,
         [](const Media& m) {
             symlinkTo(m, "loop-b.mp3", m.path("loop-a.mp3"));
             return symlinkTo(m, "loop-a.mp3", m.path("loop-b.mp3"));
         }},
        {"FIFO named .mp3", E::NeverPlays, W::Nothing, fifo},
#endif
        {"missing file", E::NeverPlays, W::Nothing,
         [](const Media& m) { return m.path("missing.mp3"); }},
        {"folder path ending in a separator", E::NeverPlays, W::Nothing,
         [](const Media& m) { return m.dir.path() + QDir::separator(); }},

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
constexpr int kEndTimeoutMs = 8000; // the 1 s media in real time, and slack for sanitizers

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

    void brokenFile_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(cases().size()); ++i)
            QTest::newRow(cases()[i].name) << i;
    }

    void brokenFile() {
        QFETCH(int, row);
        const Case& c = cases()[row];
        const QString url = c.make(m_media);
        StateLog log;
        const auto engine = makeAudioEngine(makeSdlOutput, log.observer());
        // Runs before the engine is destroyed, which joins its worker.
        const auto cleanup = qScopeGuard([&] { releaseFifoReaders(m_media.path("x.mp3")); });
        engine->setURL(url);
        QCOMPARE(engine->URL(), url);
        // The bytes themselves: qPrintable's pointer would outlive its temporary.
        const auto states = [&] { return ("states: " + log.history()).toLocal8Bit(); };

        switch (c.expect) {
        case Expect::NeverPlays:
            QVERIFY2(log.until([](int s) { return s == wmppsReady; }, kOpenTimeoutMs),
                     states().constData());
            QVERIFY2(!log.seen(wmppsPlaying), states().constData());
            break;
        case Expect::Plays:
            QVERIFY2(
                log.until([](int s) { return s == wmppsPlaying || isTerminal(s); }, kOpenTimeoutMs),
                states().constData());
            QVERIFY2(log.seen(wmppsPlaying), states().constData());
            actOn(m_media, url, c.action);
            QVERIFY2(log.until(isTerminal, kEndTimeoutMs), states().constData());
            QVERIFY2(log.last() == wmppsStopped && !log.seen(wmppsReady), states().constData());
            // What the device took of the file, not only the states it led to.
            QVERIFY2(engine->position() > std::chrono::microseconds(0), states().constData());
            break;
        case Expect::Settles:
            if (c.action != WhilePlaying::Nothing) {
                QVERIFY2(log.until([](int s) { return s == wmppsPlaying; }, kOpenTimeoutMs),
                         states().constData());
                actOn(m_media, url, c.action);
            }
            QVERIFY2(log.until(isTerminal, kOpenTimeoutMs + kEndTimeoutMs), states().constData());
            break;
        }

        // Whatever the broken file did, the engine still plays the next good one.
        log.clear();
        engine->setURL(m_goodMp3);
        QVERIFY2(log.until([](int s) { return s == wmppsPlaying; }, kOpenTimeoutMs),
                 qPrintable("next good file, states: " + log.history()));
    }

private:
    Media m_media;
    QString m_goodMp3;
};

QTEST_GUILESS_MAIN(BrokenFilesTest)
#include "broken_files_test.moc"
