#include "audio_fixtures.h"
#include "decoder.h"
#include "file_names.h"
#include "media_builder.h"
#include "not_audio.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace fixtures;

namespace {

// Taken over the samples of all channels together, which gives the same figure as one channel when
// each carries the same tone. The sum is kept in double so that long files lose no precision, and
// no samples at all give 0 rather than a division by zero.
double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (const float sample : samples)
        sum += double(sample) * sample;
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

// Drops the reason for a failure, so callers can only test the result for null. Cases that check
// or print the reason call openDecoder themselves.
std::unique_ptr<Decoder> open(const QString& path) {
    std::string why;
    return openDecoder(QFile::encodeName(path).toStdString(), why);
}

// How many descriptors the process has open, where Linux shows them; -1
// elsewhere.
qsizetype openDescriptors() {
#ifdef Q_OS_LINUX
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
#else
    return -1;
#endif
}

// lame with only the arguments given (encodeMp3 always asks for a constant bitrate).
bool lame(const QStringList& arguments) {
    QProcess process;
    process.start(QStandardPaths::findExecutable("lame"), QStringList{"--quiet"} << arguments);
    return process.waitForFinished(120'000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Music-like stereo: a tone whose loudness swells and falls under a
// deterministic hiss, so that a VBR encoder's frames differ in size, after
// `silence` seconds of digital silence.
std::vector<float> varyingSignal(double seconds, double silence = 0) {
    constexpr int kRate = 44100;
    const auto quiet = std::size_t(silence * kRate);
    std::vector<float> samples(2 * (quiet + std::size_t(seconds * kRate)));
    std::uint32_t noise = 1;
    for (std::size_t i = quiet; i < samples.size() / 2; ++i) {
        const double t = double(i) / kRate;
        const double swell = 0.5 + 0.45 * std::sin(2 * M_PI * 0.3 * t);
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (double(noise >> 8) / double(1 << 24) - 0.5) * 0.3 * (1 - swell);
        const double tone = swell * 0.5 * std::sin(2 * M_PI * 440 * t);
        samples[2 * i] = float(tone + hiss);
        samples[2 * i + 1] = float(tone - hiss);
    }
    return samples;
}

} // namespace

// Decoding alone, with no sound device: the formats taken, the files refused,
// and damaged files played as far as they hold audio.
class DecoderTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_sineWav = m_dir.filePath("sine.wav");
        QVERIFY(writeSineWav(m_sineWav, Tone{440, 0.5, 2.0, 44100, 2}));
        m_mp3 = m_dir.filePath("sine.mp3");
        QVERIFY2(encodeMp3(m_sineWav, m_mp3), "lame is needed (scripts/install-deps)");
        // Over 1000 frames, so that libmpg123's seek index keeps every other one.
        const QString music = m_dir.filePath("music.wav");
        QVERIFY(writeWav(music, varyingSignal(40), 44100, 2));
        m_vbrBare = m_dir.filePath("vbr-bare.mp3");
        QVERIFY(lame({"-V2", "-t", music, m_vbrBare}));
    }

    // The frames read after seek(n) are those a plain decode gives from
    // frame n on, to the sample; each decoder has read a while before the
    // seek, as one does while it plays.
    void seeksToTheFrameAsked_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("frame");
        QTest::addColumn<bool>("fromEnd");
        const QString tagged = m_dir.filePath("seek-id3v2.mp3");
        QVERIFY(writeBytes(tagged, id3v24Tag({"Tagged", {"Someone"}, {}}) + readBytes(m_mp3)));
        // Its writer has not yet come back to fill in the sizes.
        const QString unfinished = m_dir.filePath("seek-unfinished.wav");
        QVERIFY(writeBytes(
            unfinished,
            media::wav(media::sinePcm(2.0), media::WavLayout().claimRiffSize(0).claimDataSize(0))));
        const struct {
            const char* name;
            QString file;
        } files[] = {{"WAV", m_sineWav},
                     {"WAV still being written", unfinished},
                     {"MP3 with an Info header", m_mp3},
                     {"VBR MP3 without a header", m_vbrBare},
                     {"MP3 after an ID3v2 tag", tagged}};
        const struct {
            const char* name;
            qint64 frame;
            bool fromEnd;
        } places[] = {{"to 0", 0, false},
                      {"inside a frame", 12345, false},
                      {"back before the read", 1000, false},
                      {"one second on", 44100 + 577, false},
                      {"to the last frames", -1000, true},
                      {"to the end", 0, true},
                      {"past the end", 5000, true}};
        for (const auto& file : files)
            for (const auto& place : places)
                QTest::addRow("%s, %s", file.name, place.name)
                    << file.file << place.frame << place.fromEnd;
    }
    void seeksToTheFrameAsked() {
        QFETCH(QString, file);
        QFETCH(qint64, frame);
        QFETCH(bool, fromEnd);
        const auto plain = open(file);
        QVERIFY(plain);
        const Decoded whole = decodeAll(*plain);
        const int channels = whole.format.channels;
        const auto length = qint64(whole.samples.size()) / channels;
        const qint64 target = fromEnd ? length + frame : frame;

        const auto decoder = open(file);
        QVERIFY(decoder);
        QVERIFY(decoder->canSeek());
        // Once scanned, the seek goes through the scan's index of the file.
        if (decoder->tags().framesEstimated)
            QTRY_VERIFY(decoder->exactFrames());
        std::vector<float> block(4000 * Decoder::kMaxChannels);
        QCOMPARE(decoder->read(block.data(), 4000), std::size_t(4000));
        QVERIFY(decoder->seek(std::uint64_t(target)));
        const Decoded rest = decodeAll(*decoder);
        const qint64 expected = std::max<qint64>(length - target, 0);
        QCOMPARE(qint64(rest.samples.size()) / channels, expected);
        double worst = 0;
        for (std::size_t i = 0; i < rest.samples.size(); ++i)
            worst = std::max(
                worst,
                double(std::abs(rest.samples[i] -
                                whole.samples[std::size_t(target) * std::size_t(channels) + i])));
        // A sample's worth of shift in the 440 Hz sine would differ by 0.03.
        QVERIFY2(worst < 1e-3, qPrintable(QString::number(worst)));
    }

    // Seeking into and past a damaged stretch neither hangs nor plays the
    // noise; it lands on the audio after it.
    void seeksInADamagedFile() {
        const QString damaged = scratchedMp3();
        QVERIFY(!damaged.isEmpty());
        for (const std::uint64_t frame :
             {4 * 44100ull, 7 * 44100ull, 2 * 44100ull, 99 * 44100ull}) {
            const auto decoder = open(damaged);
            QVERIFY(decoder);
            QVERIFY(decoder->seek(frame));
            const Decoded rest = decodeAll(*decoder);
            float peak = 0;
            for (const float sample : rest.samples)
                peak = std::max(peak, std::abs(sample));
            QVERIFY2(peak < 0.6f, qPrintable(QString::number(peak)));
            QVERIFY(rest.samples.size() / 2 <=
                    10 * 44100 - std::min<std::uint64_t>(frame, 10 * 44100));
        }
    }

    // Each row changes sample format, channel count and rate together. The format travels through
    // the table as an int and is cast back by the test.
    void decodesWavVariants_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::newRow("8-bit mono") << int(SampleFormat::Pcm8) << 1 << 8000;
        QTest::newRow("16-bit stereo") << int(SampleFormat::Pcm16) << 2 << 44100;
        QTest::newRow("24-bit stereo") << int(SampleFormat::Pcm24) << 2 << 48000;
        QTest::newRow("32-bit mono") << int(SampleFormat::Pcm32) << 1 << 96000;
        QTest::newRow("float stereo") << int(SampleFormat::Float32) << 2 << 22050;
        QTest::newRow("16-bit six channels") << int(SampleFormat::Pcm16) << 6 << 48000;
    }
    void decodesWavVariants() {
        QFETCH(int, format);
        QFETCH(int, channels);
        QFETCH(int, rate);
        // Half a second of tone, so rate / 2 frames are expected: 8000 Hz mono gives 4000 samples,
        // 48000 Hz with six channels gives 144000. An odd rate would make the integer division
        // below fall short.
        const Tone tone{1000, 0.6, 0.5, rate, channels};
        const QString path = m_dir.filePath("variant.wav");
        QVERIFY(writeSineWav(path, tone, SampleFormat(format)));

        const auto decoder = open(path);
        QVERIFY(decoder);
        const Decoded decoded = decodeAll(*decoder);
        QCOMPARE(decoded.format, (AudioFormat{rate, channels}));
        QCOMPARE(decoded.samples.size(), std::size_t(rate / 2 * channels));
        // The peak of 0.6 gives about 0.424; the margin of 0.01 leaves room for the coarse steps
        // of 8-bit samples, yet catches a wrong scale or a mixed-up byte order.
        QVERIFY(std::abs(rms(decoded.samples) - 0.6 / std::sqrt(2.0)) < 0.01);
    }

    void decodesMp3() {
        const auto decoder = open(m_mp3);
        QVERIFY(decoder);
        const Decoded decoded = decodeAll(*decoder);
        QCOMPARE(decoded.format, (AudioFormat{44100, 2}));
        // lame's delay and padding are removed by libmpg123's gapless decoding,
        // give or take a frame.
        const double frames = double(decoded.samples.size()) / 2;
        // An MP3 frame at this rate holds 1152 samples per channel, so 1200 allows just over one
        // frame of error around 88200.
        QVERIFY2(std::abs(frames - 88200) < 1200, qPrintable(QString::number(frames)));
        // The margin is twice that of the WAV test, because lossy coding changes the level
        // slightly.
        QVERIFY(std::abs(rms(decoded.samples) - 0.5 / std::sqrt(2.0)) < 0.02);
    }

    // Each copy bears the other format's extension, so a decoder chosen by the extension would
    // fail on both. The expected 0.354 is the RMS of the shared sine, 0.5 / √2.
    void choosesByContentNotName() {
        const QString wavAsMp3 = m_dir.filePath("really-a-wav.mp3");
        QVERIFY(QFile::copy(m_sineWav, wavAsMp3));
        const QString mp3AsWav = m_dir.filePath("really-an-mp3.wav");
        QVERIFY(QFile::copy(m_mp3, mp3AsWav));

        for (const QString& path : {wavAsMp3, mp3AsWav}) {
            const auto decoder = open(path);
            QVERIFY2(decoder, qPrintable(path));
            QVERIFY(std::abs(rms(decodeAll(*decoder).samples) - 0.354) < 0.02);
        }
    }

    // Named as a user's files are: each opens by its name as the engine gets
    // it, the file system's bytes on POSIX, UTF-8 for UTF-16 on Windows.
    void opensNamesOutsideAscii_data() {
        // The second column picks which of the two shared files is copied under the name, so both
        // decoders meet names outside ASCII.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("wav");
        QTest::newRow("Latin accents, WAV") << QStringLiteral("Ärger über Café.wav") << true;
        QTest::newRow("CJK and emoji, MP3") << QStringLiteral("日本語 🎵.mp3") << false;
        // The accent is a code point of its own after the plain e, so the bytes of this name
        // differ from those of one written with a single é.
        QTest::newRow("combining mark, WAV") << QStringLiteral("cafe\u0301.wav") << true;
    }
    void opensNamesOutsideAscii() {
        QFETCH(QString, name);
        QFETCH(bool, wav);
        const QString path = m_dir.filePath(name);
        QVERIFY(QFile::copy(wav ? m_sineWav : m_mp3, path));
        std::string why;
        // The path goes through encodeFileName instead of the local helper, because that
        // conversion is part of what is tested here.
        const auto decoder = openDecoder(encodeFileName(path).toStdString(), why);
        QVERIFY2(decoder, why.c_str());
        const Decoded decoded = decodeAll(*decoder);
        QCOMPARE(decoded.format, (AudioFormat{44100, 2}));
        QVERIFY(std::abs(rms(decoded.samples) - 0.354) < 0.02);
    }

    // The files are written while the table is built, one row for each, and stay in the folder
    // until the test object goes.
    void refusesWhatIsNotAudio_data() {
        QTest::addColumn<QString>("path");
        for (const NotAudio& media : makeNotAudio(m_dir.filePath("bad")))
            QTest::newRow(qPrintable(media.name)) << media.path;
    }
    void refusesWhatIsNotAudio() {
        QFETCH(QString, path);
        std::string why;
        // A refusal has two halves: no decoder, and a reason that is not empty.
        QVERIFY(!openDecoder(QFile::encodeName(path).toStdString(), why));
        QVERIFY(!why.empty());
    }

    // A scratched copy: a run of noise inside a real MP3 is skipped, neither
    // played as noise nor ending the file as the default resync limit would.
    void playsOnPastDamage() {
        const QString damaged = scratchedMp3();
        QVERIFY(!damaged.isEmpty());

        const auto decoder = open(damaged);
        QVERIFY(decoder);
        const Decoded decoded = decodeAll(*decoder);
        // 64 KB of 192 kbit/s is about 2.7 s; the rest, over 7 s, must play.
        QVERIFY2(decoded.samples.size() / 2 > 7 * 44100,
                 qPrintable(QString::number(decoded.samples.size() / 2)));
        const std::vector<float> tail(decoded.samples.end() - 3 * 44100 * 2, decoded.samples.end());
        QVERIFY(std::abs(rms(tail) - 0.5 / std::sqrt(2.0)) < 0.02);
        // False frames found in the noise would decode far louder than the sine.
        float peak = 0;
        for (const float sample : decoded.samples)
            peak = std::max(peak, std::abs(sample));
        QVERIFY2(peak < 0.6f, qPrintable(QString::number(peak)));
    }

    void playsTruncatedFilesToWhatTheyHold_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("WAV") << m_sineWav;
        QTest::newRow("MP3") << m_mp3;
    }
    void playsTruncatedFilesToWhatTheyHold() {
        QFETCH(QString, source);
        const QByteArray bytes = readBytes(source);
        const QString cut = m_dir.filePath("cut");
        // Keeps half the bytes and one more, about one of the two seconds, while a length stated
        // in the header still speaks of the whole. The copy has no extension either, so its
        // content alone decides the decoder.
        QVERIFY(writeBytes(cut, bytes.left(bytes.size() / 2 + 1)));

        const auto decoder = open(cut);
        QVERIFY(decoder);
        const double seconds = double(decodeAll(*decoder).samples.size()) / 2 / 44100;
        QVERIFY2(seconds > 0.9 && seconds < 1.1, qPrintable(QString::number(seconds)));
    }

    // The length an MP3 ends up with, against the frames it decodes to: the
    // encoder's header where it has one that fits the file, else a scan of
    // the whole file, which replaces the guess from the first frame's bitrate.
    void findsTheLength_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("guessed");     // at the open, before the scan
        QTest::addColumn<double>("tolerance"); // of the frames decoded

        const QString music = m_dir.filePath("length-music.wav");
        QVERIFY(writeWav(music, varyingSignal(20), 44100, 2));
        const QString late = m_dir.filePath("length-late.wav");
        QVERIFY(writeWav(late, varyingSignal(15, 5), 44100, 2));
        const auto encode = [&](const char* name, const QString& wav, const QStringList& args) {
            const QString mp3 = m_dir.filePath(name);
            return lame(QStringList(args) << wav << mp3) ? mp3 : QString();
        };
        const auto cut = [&](const QString& from, const char* name) {
            const QString to = m_dir.filePath(name);
            const QByteArray bytes = readBytes(from);
            return writeBytes(to, bytes.left(bytes.size() / 2 + 1)) ? to : QString();
        };
        const auto tag = [&](const QString& from, const char* name) {
            const QString to = m_dir.filePath(name);
            const QByteArray v2 = id3v24Tag({"Tagged", {"Someone"}, "Both"});
            return writeBytes(to, v2 + readBytes(from) + id3v1Tag({"Tagged", {}, {}})) ? to
                                                                                       : QString();
        };

        const QString cbr = encode("length-cbr.mp3", music, {"--cbr", "-b", "192"});
        const QString cbrBare = encode("length-cbr-bare.mp3", music, {"--cbr", "-b", "192", "-t"});
        const QString vbr = encode("length-vbr.mp3", music, {"-V2"});
        const QString lateBare = encode("length-late-bare.mp3", late, {"-V2", "-t"});
        QTest::newRow("CBR with an Info header") << cbr << false << 0.0;
        QTest::newRow("CBR without a header") << cbrBare << true << 0.0;
        QTest::newRow("VBR with a Xing header") << vbr << false << 0.0;
        // Where the header sits depends on the MPEG version and the channels.
        QTest::newRow("VBR with a Xing header, mono")
            << encode("length-vbr-mono.mp3", music, {"-V2", "-m", "m"}) << false << 0.0;
        QTest::newRow("VBR with a Xing header, MPEG-2 at 22.05 kHz")
            << encode("length-vbr-22k.mp3", music, {"-V2", "--resample", "22.05"}) << false << 0.0;
        QTest::newRow("VBR with a Xing header, MPEG-2 mono")
            << encode("length-vbr-22k-mono.mp3", music, {"-V2", "--resample", "22.05", "-m", "m"})
            << false << 0.0;
        QTest::newRow("VBR without a header") << m_vbrBare << true << 0.0;
        QTest::newRow("VBR without a header, after 5 s of silence") << lateBare << true << 0.0;
        QTest::newRow("CBR with an Info header, ID3v2 and ID3v1")
            << tag(cbr, "length-cbr-tags.mp3") << false << 0.0;
        QTest::newRow("CBR without a header, ID3v2 and ID3v1")
            << tag(cbrBare, "length-cbr-bare-tags.mp3") << true << 0.0;
        QTest::newRow("VBR without a header, ID3v2 and ID3v1")
            << tag(m_vbrBare, "length-vbr-bare-tags.mp3") << true << 0.0;
        // The header still counts the whole file's frames; the scan counts
        // those left but keeps the header's encoder delay and padding.
        QTest::newRow("VBR with a Xing header, cut in half")
            << cut(vbr, "length-vbr-cut.mp3") << true << 0.01;
        QTest::newRow("VBR without a header, cut in half")
            << cut(m_vbrBare, "length-vbr-bare-cut.mp3") << true << 0.0;
        const QString joined = m_dir.filePath("length-joined.mp3");
        QVERIFY(writeBytes(joined, readBytes(vbr) + readBytes(cbr)));
        QTest::newRow("two files joined, the first one's header counting its own")
            << joined << true << 0.0;
    }
    void findsTheLength() {
        QFETCH(QString, file);
        QFETCH(bool, guessed);
        QFETCH(double, tolerance);
        QVERIFY(!file.isEmpty());
        const auto decoder = open(file);
        QVERIFY(decoder);
        const MediaTags tags = decoder->tags();
        QVERIFY(tags.frames);
        QCOMPARE(tags.framesEstimated, guessed);
        if (guessed)
            QTRY_VERIFY(decoder->exactFrames());
        else
            QVERIFY(!decoder->exactFrames());
        const auto length = double(decoder->exactFrames().value_or(*tags.frames));
        const Decoded all = decodeAll(*decoder);
        const double decoded = double(all.samples.size()) / all.format.channels;
        QVERIFY2(std::abs(length - decoded) <= tolerance * decoded,
                 qPrintable(QStringLiteral("%1 frames, %2 decoded").arg(length).arg(decoded)));
    }

    // A decoder closed while its scan reads the file stops the scan, which
    // then lets its own descriptor of the file go (counted where Linux shows
    // a process's descriptors).
    void closesWhileScanning() {
        const qsizetype before = openDescriptors();
        const QByteArray once = readBytes(m_vbrBare);
        QByteArray tenMinutes;
        for (int i = 0; i < 15; ++i)
            tenMinutes += once;
        const QString file = m_dir.filePath("ten-minutes-bare.mp3");
        QVERIFY(writeBytes(file, tenMinutes));
        for (int i = 0; i < 20; ++i) {
            auto decoder = open(file);
            QVERIFY(decoder);
            QVERIFY(decoder->tags().framesEstimated);
            std::vector<float> block(1152 * 2 * i);
            decoder->read(block.data(), 1152 * i);
        }
        QTRY_COMPARE(openDescriptors(), before);
    }

    // The picture a tag's APIC frames give: the front cover before the
    // others, and only bytes that are the PNG or JPEG they claim to be.
    void readsThePicture_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("mimeType"); // empty: no picture
        QTest::addColumn<QByteArray>("bytes");

        const QByteArray png = media::pngImage();
        // Only the first bytes tell a JPEG; nothing here decodes the picture.
        const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a46494600") + media::text();
        const QByteArray mp3 = readBytes(m_mp3);
        int count = 0;
        const auto tagged = [&](const std::vector<media::TagPicture>& pictures) {
            const QString path = m_dir.filePath(QStringLiteral("picture-%1.mp3").arg(++count));
            return writeBytes(path, media::id3v2Pictures(pictures) + mp3) ? path : QString();
        };
        QTest::newRow("front cover after another")
            << tagged({{0, "image/png", png}, {3, "image/jpeg", jpeg}}) << "image/jpeg" << jpeg;
        QTest::newRow("no front cover: the first")
            << tagged({{4, "image/png", png}, {0, "image/jpeg", jpeg}}) << "image/png" << png;
        QTest::newRow("image/jpg, as many taggers write it")
            << tagged({{3, "image/jpg", jpeg}}) << "image/jpeg" << jpeg;
        QTest::newRow("no MIME type: the bytes tell")
            << tagged({{3, "", png}}) << "image/png" << png;
        QTest::newRow("a front cover that is not what it claims, then another")
            << tagged({{3, "image/jpeg", png}, {0, "image/png", png}}) << "image/png" << png;
        QTest::newRow("corrupt bytes")
            << tagged({{3, "image/png", randomBytes(4096, 9)}}) << "" << QByteArray();
        QTest::newRow("a link instead of a picture")
            << tagged({{3, "-->", "https://example.org/cover.png"}}) << "" << QByteArray();
        QTest::newRow("a GIF") << tagged({{3, "image/gif", "GIF89a" + media::text()}}) << ""
                               << QByteArray();
        const QByteArray huge = jpeg + QByteArray(int(kMaxPictureBytes) + 1 - jpeg.size(), '\0');
        QTest::newRow("over 16 MiB") << tagged({{3, "image/jpeg", huge}}) << "" << QByteArray();
        QTest::newRow("a tag without pictures") << tagged({}) << "" << QByteArray();
        QTest::newRow("WAV") << m_sineWav << "" << QByteArray();
    }
    void readsThePicture() {
        QFETCH(QString, file);
        QFETCH(QString, mimeType);
        QFETCH(QByteArray, bytes);
        QVERIFY(!file.isEmpty());
        const auto decoder = open(file);
        QVERIFY(decoder);
        const std::shared_ptr<const CoverPicture> picture = decoder->tags().picture;
        QCOMPARE(bool(picture), !mimeType.isEmpty());
        if (picture) {
            QCOMPARE(QString::fromStdString(picture->mimeType), mimeType);
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(picture->bytes.data()),
                                qsizetype(picture->bytes.size())),
                     bytes);
        }
        // However big the tag, the audio after it plays.
        QCOMPARE(decodeAll(*decoder).samples.size(), std::size_t(88200 * 2));
    }

    // What each kind of tag yields, and the length where it is known without
    // a scan: the sine files are two seconds long, 88200 frames.
    void readsTags_data() {
        // Builds one file for each way of storing tags, with what must be read from it. A slack of
        // 0 demands the exact frame count; only lengths estimated from the file's size get more.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("artists");
        QTest::addColumn<QString>("album");
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<qint64>("slack"); // frames either side

        const QString v2 = m_dir.filePath("lame-v2.mp3");
        // With only one tag version in the file, nothing read from the other can hide a failure to
        // read this one.
        QVERIFY(encodeMp3(m_sineWav, v2, 192,
                          {"--id3v2-only", "--tt", "Sine", "--ta", "Tester", "--tl", "Tones"}));
        QTest::newRow("MP3, ID3v2 by lame")
            << v2 << "Sine" << QStringList{"Tester"} << "Tones" << 88200LL << 0LL;

        const QString v1 = m_dir.filePath("lame-v1.mp3");
        QVERIFY(encodeMp3(m_sineWav, v1, 192,
                          {"--id3v1-only", "--tt", "Sine", "--ta", "Tester", "--tl", "Tones"}));
        QTest::newRow("MP3, ID3v1 by lame")
            << v1 << "Sine" << QStringList{"Tester"} << "Tones" << 88200LL << 0LL;

        // Even without tags the length is exact, as the encoder's Info header is still there.
        QTest::newRow("MP3 without tags") << m_mp3 << "" << QStringList() << "" << 88200LL << 0LL;

        const QByteArray mp3 = readBytes(m_mp3);
        const QString utf8 = m_dir.filePath("utf8.mp3");
        // An ID3v2 tag stands before the audio. The spaces around the title must be gone when it
        // is read, and both artists must stay separate entries.
        QVERIFY(
            writeBytes(utf8, id3v24Tag({"  Ça marche ☃ ", {"Ana", "Bjørk"}, "Über Alles"}) + mp3));
        QTest::newRow("MP3, ID3v2.4 in UTF-8, two artists, trimmed")
            << utf8 << "Ça marche ☃" << QStringList{"Ana", "Bjørk"} << "Über Alles" << 88200LL
            << 0LL;

        const QString latin1 = m_dir.filePath("latin1.mp3");
        // An ID3v1 tag stands behind the audio and has 30 bytes for each text, one byte per
        // character in Latin-1. The album is therefore expected to end at "byt", its thirtieth
        // character.
        QVERIFY(writeBytes(latin1, mp3 + id3v1Tag({"Grüße   ",
                                                   {"Zoë"},
                                                   "A title longer than "
                                                   "thirty bytes is cut"})));
        QTest::newRow("MP3, ID3v1 in Latin-1, padded and cut")
            << latin1 << "Grüße" << QStringList{"Zoë"} << "A title longer than thirty byt"
            << 88200LL << 0LL;

        const QString both = m_dir.filePath("both.mp3");
        // The two tags are merged field by field: the title comes from ID3v2, the artist from
        // ID3v1 since ID3v2 has none, and the album stays empty because neither names one.
        QVERIFY(
            writeBytes(both, id3v24Tag({"New", {}, {}}) + mp3 + id3v1Tag({"Old", {"Kept"}, {}})));
        QTest::newRow("MP3, ID3v2 first, ID3v1 for what it lacks")
            << both << "New" << QStringList{"Kept"} << "" << 88200LL << 0LL;

        // Without the Info header a constant bitrate is measured by the
        // file's size, which counts the encoder's padding.
        const QString cbr = m_dir.filePath("cbr-bare.mp3");
        QVERIFY(encodeMp3(m_sineWav, cbr, 192, {"-t"}));
        QTest::newRow("MP3 at a constant bitrate, no header")
            << cbr << "" << QStringList() << "" << 88200LL << 3000LL;

        // Its size reaches libmpg123 whole past 4 GiB, where a 32-bit offset
        // would lose it: the same file grown by a hole (sparse where the file
        // system allows), taken for a stream of that size at that bitrate
        // (within half a percent: the estimate counts unpadded frames).
        const QString huge = m_dir.filePath("cbr-past-4-gib.mp3");
        // 4831838208 bytes, or 4.5 GiB. Cut to 32 bits it would read as 512 MiB. The shift is done
        // in 64 bits because the value does not fit an int.
        constexpr qint64 kHugeBytes = qint64(9) << 29;
        QVERIFY(QFile::copy(cbr, huge) && QFile::resize(huge, kHugeBytes));
        // Bytes to bits, over the bitrate for seconds, times the sample rate: about 8.88 billion
        // frames. Multiplying first keeps the precision, and the product, near 1.7e15, still fits
        // 64 bits.
        const qint64 hugeFrames = kHugeBytes * 8 * 44100 / 192000;
        QTest::newRow("MP3 at a constant bitrate, past 4 GiB")
            << huge << "" << QStringList() << "" << hugeFrames << hugeFrames / 200;

        const QString info = m_dir.filePath("info.wav");
        QVERIFY(writeWav(info, sine(Tone{440, 0.5, 2.0, 44100, 2}), 44100, 2, SampleFormat::Pcm16,
                         wavInfoChunk({"Zwölf", {"Ana", "Ben"}, "Odd"})));
        // Two artists written to the INFO chunk come back as the single entry "Ana; Ben", not as
        // two as with ID3v2.4.
        QTest::newRow("WAV, INFO chunk")
            << info << "Zwölf" << QStringList{"Ana; Ben"} << "Odd" << 88200LL << 0LL;
        QTest::newRow("WAV without tags")
            << m_sineWav << "" << QStringList() << "" << 88200LL << 0LL;
    }
    void readsTags() {
        QFETCH(QString, file);
        QFETCH(QString, title);
        QFETCH(QStringList, artists);
        QFETCH(QString, album);
        QFETCH(qint64, frames);
        QFETCH(qint64, slack);
        const auto decoder = open(file);
        QVERIFY(decoder);
        // The tags are read before anything is decoded; the decoding at the end shows that reading
        // them leaves the decoder able to play.
        const MediaTags tags = decoder->tags();
        QCOMPARE(QString::fromStdString(tags.title), title);
        QStringList read;
        for (const std::string& artist : tags.artists)
            read << QString::fromStdString(artist);
        QCOMPARE(read, artists);
        QCOMPARE(QString::fromStdString(tags.album), album);
        // The length may be absent, so it is checked before it is dereferenced.
        QVERIFY(tags.frames);
        QVERIFY2(std::abs(qint64(*tags.frames) - frames) <= slack,
                 qPrintable(QString::number(*tags.frames)));
        QCOMPARE(decodeAll(*decoder).format, (AudioFormat{44100, 2}));
    }

private:
    // A scratched copy of a 10 s sine MP3: 64 KB of noise a third of the way
    // in. Made on first use; empty if it could not be.
    QString scratchedMp3() {
        if (!m_scratched.isEmpty())
            return m_scratched;
        const QString wav = m_dir.filePath("long.wav");
        const QString mp3 = m_dir.filePath("long.mp3");
        if (!writeSineWav(wav, Tone{440, 0.5, 10.0, 44100, 2}) || !encodeMp3(wav, mp3))
            return {};
        QByteArray bytes = readBytes(mp3);
        bytes.replace(bytes.size() / 3, 64 * 1024, randomBytes(64 * 1024, 3));
        const QString damaged = m_dir.filePath("damaged.mp3");
        if (writeBytes(damaged, bytes))
            m_scratched = damaged;
        return m_scratched;
    }

    QTemporaryDir m_dir;
    QString m_sineWav;
    QString m_mp3;
    QString m_vbrBare;
    QString m_scratched;
};

// Needs no display, since only a core application is created.
QTEST_GUILESS_MAIN(DecoderTest)
#include "decoder_test.moc"
