// Measures the engine against floors taken in the same run:
//   cpu       a 5-minute 192 kbit/s MP3 through the whole path (decoder,
//             conversion, ring, a device draining as fast as it can) against
//             bare libmpg123 decoding of the same file;
//   latency   from a URL write to the first media samples handed to an
//             already open device, against opening and decoding a first block;
//   memory    resident memory playing a 1-hour WAV against a 1-minute one.
// Arguments pick figures (cpu, latency, memory; all by default). For a
// profiler: ENGINE_BENCH_KEEP=<file> keeps the 5-minute MP3 the cpu figure
// made, and `profile-engine <file>` plays it ten times through the engine.
#include "audio_engine.h"
#include "audio_fixtures.h"
#include "decoder.h"
#include "drain_output.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <mpg123.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

using namespace fixtures;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

void row(const char* figure, double ours, double floor, const char* unit, const char* goal) {
    std::printf("%-34s %10.2f %10.2f %-3s %7.3fx   goal %s\n", figure, ours, floor, unit,
                floor > 0 ? ours / floor : 0.0, goal);
}

// Five minutes of a chord with a slow tremolo, so the encoder has work to do.
bool writeMusicLikeWav(const QString& path, double seconds) {
    Tone tone{220, 0.3, seconds, 44100, 2};
    std::vector<float> samples = sine(tone);
    for (const double frequency : {277.18, 329.63, 880.0}) {
        tone.frequency = frequency;
        const std::vector<float> voice = sine(tone);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] += voice[i] * 0.5f;
    }
    return writeWav(path, samples, 44100, 2);
}

// A long WAV written a second at a time, so making it costs no memory.
bool writeLongWav(const QString& path, int seconds) {
    const int rate = 22050;
    QByteArray second;
    for (int i = 0; i < rate; ++i) {
        const auto value = qint16(8000 * std::sin(2 * 3.14159265 * 440 * i / rate));
        second.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
    }
    const QString headerPath = path + ".header";
    if (!writeWav(headerPath, {}, rate, 1))
        return false;
    QByteArray header = readBytes(headerPath);
    const quint32 dataBytes = quint32(second.size()) * quint32(seconds);
    const quint32 riffBytes = dataBytes + 36;
    std::memcpy(header.data() + 4, &riffBytes, 4);
    std::memcpy(header.data() + 40, &dataBytes, 4);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(header);
    for (int i = 0; i < seconds; ++i)
        file.write(second);
    return true;
}

double rawMpg123Seconds(const QString& path) {
    mpg123_init();
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(handle);
    mpg123_format(handle, 44100, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    const double start = cpuSeconds();
    mpg123_open(handle, QFile::encodeName(path).constData());
    std::vector<unsigned char> block(4096 * 2 * sizeof(float));
    std::size_t done = 0;
    int rc = MPG123_OK;
    while (rc == MPG123_OK || rc == MPG123_NEW_FORMAT)
        rc = mpg123_read(handle, block.data(), block.size(), &done);
    const double elapsed = cpuSeconds() - start;
    mpg123_close(handle);
    mpg123_delete(handle);
    return elapsed;
}

double decoderSeconds(const QString& path) {
    const double start = cpuSeconds();
    std::string why;
    auto decoder = openDecoder(QFile::encodeName(path).toStdString(), why);
    std::vector<float> block(4096 * Decoder::kMaxChannels);
    while (decoder && decoder->read(block.data(), 4096) > 0) {
    }
    return cpuSeconds() - start;
}

void waitFor(MediaEngine& engine, int state) {
    while (engine.playState() != state)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

double engineSeconds(const QString& path, AudioFormat device) {
    auto record = std::make_shared<DrainRecord>();
    auto engine = makeAudioEngine(drainFactory({device}, record));
    const double start = cpuSeconds();
    engine->setURL(path);
    waitFor(*engine, wmppsStopped);
    const double elapsed = cpuSeconds() - start;
    return elapsed;
}

void cpu(const QTemporaryDir& dir) {
    const QString wav = dir.filePath("five-minutes.wav");
    const QString mp3 = dir.filePath("five-minutes.mp3");
    if (!writeMusicLikeWav(wav, 300) || !encodeMp3(wav, mp3, 192)) {
        std::printf("cpu: could not make the MP3 (is lame installed?)\n");
        return;
    }
    QFile::remove(wav);
    if (qEnvironmentVariableIsSet("ENGINE_BENCH_KEEP"))
        QFile::copy(mp3, qEnvironmentVariable("ENGINE_BENCH_KEEP"));
    double floor = 1e9, same = 1e9, resampled = 1e9, decoder = 1e9;
    for (int run = 0; run < 3; ++run) {
        floor = std::min(floor, rawMpg123Seconds(mp3));
        decoder = std::min(decoder, decoderSeconds(mp3));
        same = std::min(same, engineSeconds(mp3, {44100, 2}));
        resampled = std::min(resampled, engineSeconds(mp3, {48000, 2}));
    }
    row("cpu, 5-min MP3, decoder alone", decoder, floor, "s", "(the decoder's share)");
    row("cpu, 5-min MP3, device at 44.1 kHz", same, floor, "s", "<= 1.10x");
    row("cpu, same, device at 48 kHz", resampled, floor, "s", "(resampling, no goal)");
}

double medianMs(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void latency(const QTemporaryDir& dir) {
    const QString wav = dir.filePath("start.wav");
    writeSineWav(wav, Tone{440, 0.5, 0.2, 48000, 2});
    const QString mp3 = dir.filePath("start.mp3");
    encodeMp3(wav, mp3, 192);
    for (const auto& [name, path] : {std::pair{"latency, WAV write to first samples", wav},
                                     std::pair{"latency, MP3 write to first samples", mp3}}) {
        auto record = std::make_shared<DrainRecord>();
        auto engine = makeAudioEngine(drainFactory({{48000, 2}}, record));
        engine->setURL(path); // opens the device
        waitFor(*engine, wmppsStopped);
        std::vector<double> ours, floors;
        for (int run = 0; run < 21; ++run) {
            record->sawMedia = false;
            const auto start = Clock::now();
            engine->setURL(path);
            while (!record->sawMedia)
                std::this_thread::yield();
            const Clock::time_point first{Clock::duration(record->firstMediaAt.load())};
            ours.push_back(std::chrono::duration<double, std::milli>(first - start).count());
            waitFor(*engine, wmppsStopped);

            const auto floorStart = Clock::now();
            std::string why;
            auto decoder = openDecoder(QFile::encodeName(path).toStdString(), why);
            std::vector<float> block(4096 * Decoder::kMaxChannels);
            decoder->read(block.data(), 4096);
            floors.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - floorStart).count());
        }
        row(name, medianMs(ours), medianMs(floors), "ms", "< 20 ms");
    }
}

long peakResidentWhilePlaying(const QString& path) {
    auto record = std::make_shared<DrainRecord>();
    auto engine = makeAudioEngine(drainFactory({{22050, 1}}, record));
    engine->setURL(path);
    long peak = 0;
    while (engine->playState() != wmppsStopped) {
        peak = std::max(peak, residentKb());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::max(peak, residentKb());
}

void memory(const QTemporaryDir& dir) {
    const QString minute = dir.filePath("minute.wav");
    const QString hour = dir.filePath("hour.wav");
    if (!writeLongWav(minute, 60) || !writeLongWav(hour, 3600)) {
        std::printf("memory: could not write the WAVs\n");
        return;
    }
    peakResidentWhilePlaying(minute); // first use: libraries, device, buffers
    const long small = peakResidentWhilePlaying(minute);
    const long large = peakResidentWhilePlaying(hour);
    row("memory, 1-hour WAV vs 1-minute (MB)", large / 1024.0, small / 1024.0, "MB",
        "equal within 2 MB");
    std::printf("%-34s %10.2f MB\n", "  difference", (large - small) / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    std::printf("%-34s %10s %10s %-3s %8s\n", "figure", "ours", "floor", "", "ratio");
    const QStringList only = app.arguments().mid(1);
    if (only.isEmpty() || only.contains("memory"))
        memory(dir);
    if (only.isEmpty() || only.contains("latency"))
        latency(dir);
    if (only.isEmpty() || only.contains("cpu"))
        cpu(dir);
    if (only.size() == 2 && only.first() == "profile-engine") {
        for (int run = 0; run < 10; ++run)
            engineSeconds(only.last(), {44100, 2});
    }
    return 0;
}
