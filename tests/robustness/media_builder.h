#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Byte-exact builders for the broken and odd files the robustness tests feed
// the engine. Everything is deterministic: a failing row fails the same way on
// every run and every machine.
namespace media {

// 16-bit stereo PCM at 44.1 kHz: a 440 Hz sine at half of full scale.
QByteArray sinePcm(double seconds);

// What a WAV's header may claim and hold. By default every size is honest.
struct WavLayout {
    std::optional<std::uint32_t> riffSize; // the RIFF chunk's declared size
    std::optional<std::uint32_t> dataSize; // the data chunk's declared size
    std::optional<std::uint32_t> rate;     // the sample rate fmt declares
    QByteArray beforeData;                 // raw chunks placed between fmt and data
    bool hasData = true;                   // false: no data chunk at all

    WavLayout& claimRiffSize(std::uint32_t size) { return riffSize = size, *this; }
    WavLayout& claimDataSize(std::uint32_t size) { return dataSize = size, *this; }
    WavLayout& claimRate(std::uint32_t hz) { return rate = hz, *this; }
    WavLayout& insertBeforeData(const QByteArray& chunks) { return beforeData = chunks, *this; }
    WavLayout& withoutData() { return hasData = false, *this; }
};

QByteArray wav(const QByteArray& pcm, const WavLayout& layout = {});

// A 32-bit IEEE float WAV, mono at 44.1 kHz, holding exactly `samples`.
QByteArray floatWav(const std::vector<float>& samples);

// A RIFF chunk: id, declared size, payload (padded to an even length).
QByteArray chunk(const char id[4], std::uint32_t declaredSize, const QByteArray& payload);

// An ID3v2.3 tag of exactly totalSize bytes (header included): a title frame
// and zero padding. totalSize must be at least 64.
QByteArray id3v2Tag(int totalSize);

// The tag size an ID3v2 header at the start of bytes declares (header included), or 0.
int id3v2Size(const QByteArray& bytes);

QByteArray text();
QByteArray pngImage();

// The devices' tests' two tones, 440 Hz WAVs: short.wav of 1 s and long.wav
// of 30 s, written into `dir`.
struct Tones {
    QString shortWav;
    QString longWav;
};
bool writeTones(const QString& dir, Tones& tones);

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace media
