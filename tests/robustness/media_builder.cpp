/*
 * Composes test files in memory, byte by byte: fmtChunk() and chunk() make the parts, wav() and
 * floatWav() join them, and riff() puts the outer header on. Declared sizes are separate from the
 * payloads, so a header can lie while the bytes behind it stay whole. The other builders make
 * tags, text and an image, and writeFile() puts a result on disk.
 */
#include "media_builder.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace media {
namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kBytesPerSample = 2;

void appendLe16(QByteArray& out, std::uint16_t v) {
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

void appendLe32(QByteArray& out, std::uint32_t v) {
    // Low half first: 44100, or 0xAC44, becomes 44 AC 00 00.
    appendLe16(out, std::uint16_t(v & 0xffff));
    appendLe16(out, std::uint16_t(v >> 16));
}

QByteArray fmtChunk(std::uint16_t tag, int channels, int bytesPerSample,
                    std::uint32_t rate = kRate) {
    QByteArray body;
    appendLe16(body, tag);
    appendLe16(body, std::uint16_t(channels));
    appendLe32(body, rate);
    // Bytes per second, from the declared rate: 44100 * 4 = 176400 for 16-bit stereo. It wraps at
    // 32 bits for very high rates.
    appendLe32(body, rate * std::uint32_t(channels * bytesPerSample));
    appendLe16(body, std::uint16_t(channels * bytesPerSample));
    appendLe16(body, std::uint16_t(8 * bytesPerSample));
    return chunk("fmt ", std::uint32_t(body.size()), body);
}

QByteArray riff(const QByteArray& body, std::optional<std::uint32_t> declaredSize = {}) {
    QByteArray out("RIFF");
    // The size counts "WAVE" and the chunks but not these first 8 bytes.
    appendLe32(out, declaredSize.value_or(std::uint32_t(body.size())));
    out.append(body);
    return out;
}

// ID3v2 sizes are "synchsafe": four bytes of seven bits each.
void appendSynchsafe(QByteArray& out, std::uint32_t v) {
    // 257 is 2 * 128 + 1, so it becomes 00 00 02 01. Bits above the 28th are dropped.
    for (int shift = 21; shift >= 0; shift -= 7)
        out.append(char((v >> shift) & 0x7f));
}

} // namespace

QByteArray sinePcm(double seconds) {
    const int frames = int(seconds * kRate);
    QByteArray pcm;
    pcm.reserve(frames * kChannels * kBytesPerSample);
    for (int i = 0; i < frames; ++i) {
        // Taken from i each time, not summed up, so rounding errors do not build up over a long
        // tone.
        const double phase = 2.0 * std::numbers::pi * 440.0 * i / kRate;
        const auto sample = std::int16_t(std::lround(16384.0 * std::sin(phase)));
        for (int c = 0; c < kChannels; ++c)
            appendLe16(pcm, std::uint16_t(sample));
    }
    return pcm;
}

QByteArray chunk(const char id[4], std::uint32_t declaredSize, const QByteArray& payload) {
    QByteArray out(id, 4);
    appendLe32(out, declaredSize);
    out.append(payload);
    // The pad byte is not in the declared size: 3 bytes of payload, honestly declared, make a
    // chunk of 8 + 3 + 1 = 12.
    if (payload.size() % 2)
        out.append('\0');
    return out;
}

QByteArray wav(const QByteArray& pcm, const WavLayout& layout) {
    QByteArray body("WAVE");
    body.append(fmtChunk(1, kChannels, kBytesPerSample, layout.rate.value_or(kRate)));
    body.append(layout.beforeData);
    if (layout.hasData)
        body.append(chunk("data", layout.dataSize.value_or(std::uint32_t(pcm.size())), pcm));
    return riff(body, layout.riffSize);
}

QByteArray floatWav(const std::vector<float>& samples) {
    QByteArray data;
    for (float sample : samples) {
        std::uint32_t bits = 0;
        // Copies the bits unchanged, so NaN, infinities and values beyond 1 reach the file as
        // given.
        std::memcpy(&bits, &sample, sizeof bits);
        appendLe32(data, bits);
    }
    QByteArray body("WAVE");
    body.append(fmtChunk(3, 1, 4)); // WAVE_FORMAT_IEEE_FLOAT
    body.append(chunk("data", std::uint32_t(data.size()), data));
    return riff(body);
}

QByteArray id3v2Tag(int totalSize) {
    constexpr int kHeader = 10;
    QByteArray title;
    title.append('\0'); // ISO-8859-1
    title.append("Broken but tagged");
    QByteArray frame("TIT2");
    for (int shift = 24; shift >= 0; shift -= 8) // v2.3 frame sizes are plain big-endian
        frame.append(char((title.size() >> shift) & 0xff));
    frame.append(2, '\0');
    frame.append(title);

    QByteArray tag("ID3");
    tag.append(char(3));
    tag.append(char(0));
    tag.append(char(0));
    appendSynchsafe(tag, std::uint32_t(totalSize - kHeader));
    tag.append(frame);
    // Header and title frame take 10 + 28 = 38 bytes, so a tag of 64 gets 26 of padding.
    tag.append(totalSize - tag.size(), '\0');
    return tag;
}

int id3v2Size(const QByteArray& bytes) {
    if (bytes.size() < 10 || !bytes.startsWith("ID3"))
        return 0;
    int size = 0;
    // Undoes appendSynchsafe(): 00 00 02 01 gives 257, and 267 with the header.
    for (int i = 6; i < 10; ++i)
        size = (size << 7) | (bytes[i] & 0x7f);
    return size + 10;
}

QByteArray text() {
    QByteArray out;
    for (int i = 0; i < 200; ++i)
        out.append("The quick brown fox jumps over the lazy dog. 0123456789\n");
    return out;
}

QByteArray pngImage() {
    // A gradient with noise compresses into deflate data that looks like
    // anything, which is what a decoder hunting for frame headers must resist.
    QImage image(96, 96, QImage::Format_RGB32);
    // The generator's raw output is used, as the standard fixes that for a given seed but not what
    // a distribution makes of it.
    std::mt19937 gen(7);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 2, y * 2, int(gen() & 0xff)));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

bool writeTones(const QString& dir, Tones& tones) {
    tones.shortWav = dir + QStringLiteral("/short.wav");
    tones.longWav = dir + QStringLiteral("/long.wav");
    return writeFile(tones.shortWav, wav(sinePcm(1.0))) &&
           writeFile(tones.longWav, wav(sinePcm(30.0)));
}

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace media
