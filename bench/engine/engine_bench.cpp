// Measures the engine against floors taken in the same run:
//   cpu       a 5-minute 192 kbit/s MP3 through the whole path (decoder,
//             conversion, ring, a device draining as fast as it can) against
//             bare libmpg123 decoding of the same file, all on one core;
//             the stand-in device's own loop, outside the engine's callback,
//             is not counted;
//   latency   from a URL write to the first media samples handed to an
//             already open device, against opening and decoding a first block;
//   memory    resident memory playing a 1-hour WAV against a 1-minute one.
// Arguments pick figures (cpu, latency, memory; all by default). For a
// profiler: ENGINE_BENCH_KEEP=<file> keeps the 5-minute MP3 the cpu figure
// made, `profile-engine <file> [device rate]` plays it ten times through the
// engine (to a 44.1 kHz device unless told another rate) and
// `profile-floor <file>` decodes it ten times with bare libmpg123; under
// valgrind --tool=callgrind the two give instruction counts that load does
// not move.
#include "audio_engine.h"
#include "audio_fixtures.h"
#include "decoder.h"
#include "fake_output.h"
#include "results.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <linux/perf_event.h>
#include <mpg123.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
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

// The shared result line for the project's table, and the same figure aligned
// for a reader of this program's own output.
void row(const char* figure, double ours, double floor, const char* unit, const char* goal,
         const char* note) {
    std::printf("%s\n", resultLine({figure, ours, floor, unit, goal}).c_str());
    std::printf("  %-40s %10.3f %10.3f %-3s %7.3fx  (%s)\n", figure, ours, floor, unit,
                floor > 0 ? ours / floor : 0.0, note);
}

// Instructions retired by this process, threads started later included: they
// vary little under load, where CPU seconds swing widely. Inherited counts
// reach the total once those threads have ended.
class InstructionCounter {
public:
    InstructionCounter() {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.inherit = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        m_fd = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~InstructionCounter() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    InstructionCounter(const InstructionCounter&) = delete;
    InstructionCounter& operator=(const InstructionCounter&) = delete;

    // Millions so far; -1 where the kernel allows no counter.
    double millions() const {
        std::uint64_t count = 0;
        if (m_fd < 0 || ::read(m_fd, &count, sizeof count) != sizeof count)
            return -1;
        return double(count) / 1e6;
    }

private:
    int m_fd = -1;
};

struct Cost {
    double seconds = 0;
    double instructions = 0; // millions
};

template <typename Work> Cost measure(Work&& work) {
    const InstructionCounter counter;
    const double start = cpuSeconds();
    work();
    return {cpuSeconds() - start, counter.millions()};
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

void rawMpg123(const QString& path) {
    mpg123_init();
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(handle);
    mpg123_format(handle, 44100, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    mpg123_open(handle, QFile::encodeName(path).constData());
    std::vector<unsigned char> block(4096 * 2 * sizeof(float));
    std::size_t done = 0;
    int rc = MPG123_OK;
    while (rc == MPG123_OK || rc == MPG123_NEW_FORMAT)
        rc = mpg123_read(handle, block.data(), block.size(), &done);
    mpg123_close(handle);
    mpg123_delete(handle);
}

void decoderAlone(const QString& path) {
    std::string why;
    auto decoder = openDecoder(QFile::encodeName(path).toStdString(), why);
    std::vector<float> block(4096 * Decoder::kMaxChannels);
    while (decoder && decoder->read(block.data(), 4096) > 0) {
    }
}

void waitFor(MediaEngine& engine, int state) {
    while (engine.playState() != state)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The engine and its device are made and torn down inside the measurement, as
// the floor opens and closes its handle inside its own. Returns the CPU seconds
// the stand-in device spent on itself, outside the engine's callback: its
// sleeps on an empty ring and its wake-ups, which with real hardware are the
// sound server's and the driver's, not the engine's.
double throughEngine(const QString& path, AudioFormat format) {
    auto device =
        std::make_shared<FakeDevice>(FakeOptions{.format = format, .timeCallbacks = true});
    // Told, not polled: a poll would wake on the one core the path runs on.
    // Ready means the file would not play; the run ends rather than hangs.
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    {
        auto engine = makeAudioEngine(fakeOutputs(device), [&](int state) {
            if (state != wmppsStopped && state != wmppsReady)
                return;
            std::lock_guard lock(mutex);
            stopped = true;
            changed.notify_one();
        });
        engine->setURL(path);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopped; });
    }
    return double(device->deviceCpuNs - device->renderNs) / 1e9;
}

// CPU seconds, all threads, user and system, of mpv decoding `path` and
// resampling it to 48 kHz for a null output as fast as it can; -1 where mpv
// is missing or fails. It inherits this thread's core.
double mpvSeconds(const QString& path) {
    const std::string file = QFile::encodeName(path).toStdString();
    std::vector<std::string> arguments{
        "mpv",       "--no-config",       "--really-quiet",           "--no-video",
        "--ao=null", "--ao-null-untimed", "--audio-samplerate=48000", file};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "mpv", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The engine's share of playing: everything but the stand-in device's own loop.
Cost engineCost(const QString& path, AudioFormat device) {
    double standIn = 0;
    Cost cost = measure([&] { standIn = throughEngine(path, device); });
    cost.seconds -= standIn;
    return cost;
}

// Keeps this thread, and every thread it starts from now on, on the core it
// runs on, until destroyed. On a shared machine the same decoding takes up to
// half as long again on one core as on another, and which core a new thread
// lands on is chance: across cores the ratio would measure the cores. On one
// core all the path's work, the worker and the device thread taking turns and
// the switches between them, is counted against the same core as the floor.
class OneCore {
public:
    OneCore() {
        m_pinned = sched_getaffinity(0, sizeof m_before, &m_before) == 0;
        const int core = sched_getcpu();
        cpu_set_t one;
        CPU_ZERO(&one);
        if (core >= 0)
            CPU_SET(core, &one);
        m_pinned = m_pinned && core >= 0 && sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneCore() {
        if (m_pinned)
            sched_setaffinity(0, sizeof m_before, &m_before);
    }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

    bool pinned() const { return m_pinned; }

private:
    cpu_set_t m_before{};
    bool m_pinned = false;
};

double medianOf(const std::vector<Cost>& costs, double Cost::*field) {
    std::vector<double> values;
    for (const Cost& cost : costs)
        values.push_back(cost.*field);
    return median(values);
}

void cpu(const QTemporaryDir& dir) {
    const QString wav = dir.filePath("five-minutes.wav");
    const QString mp3 = dir.filePath("five-minutes.mp3");
    if (!writeMusicLikeWav(wav, 300) || !encodeMp3(wav, mp3, 192)) {
        std::printf("cpu: could not make the MP3 (is lame installed?)\n");
        return;
    }
    QFile::remove(wav);
    // mpv's start-up, measured on a file of a second, is taken off its figure.
    const QString second = dir.filePath("one-second.wav");
    const QString secondMp3 = dir.filePath("one-second.mp3");
    const bool mpvFiles = writeMusicLikeWav(second, 1) && encodeMp3(second, secondMp3, 192);
    if (qEnvironmentVariableIsSet("ENGINE_BENCH_KEEP"))
        QFile::copy(mp3, qEnvironmentVariable("ENGINE_BENCH_KEEP"));
    const OneCore core;
    if (!core.pinned())
        std::printf("cpu: could not keep to one core; the figures move with thread placement\n");
    // Rounds alternate the paths, so a burst of load elsewhere spreads over all.
    std::vector<Cost> floor, decoder, same, resampled;
    std::vector<double> mpv;
    for (int round = 0; round < 11; ++round) {
        floor.push_back(measure([&] { rawMpg123(mp3); }));
        decoder.push_back(measure([&] { decoderAlone(mp3); }));
        same.push_back(engineCost(mp3, {44100, 2}));
        resampled.push_back(engineCost(mp3, {48000, 2}));
        if (mpvFiles) {
            const double whole = mpvSeconds(mp3);
            const double start = mpvSeconds(secondMp3);
            if (whole > 0 && start >= 0)
                mpv.push_back(whole - start);
        }
    }
    const auto seconds = [](const std::vector<Cost>& c) { return medianOf(c, &Cost::seconds); };
    const auto millions = [](const std::vector<Cost>& c) {
        return medianOf(c, &Cost::instructions);
    };
    row("engine cpu, one core, 5-min MP3, decoder alone", seconds(decoder), seconds(floor), "s",
        "-", "the decoder's share");
    row("engine cpu, one core, 5-min MP3, 44.1 kHz device", seconds(same), seconds(floor), "s",
        "1.15x", "goal <= 1.15x");
    row("engine cpu, one core, same, 48 kHz device", seconds(resampled), seconds(floor), "s", "-",
        "libsoxr's conversion to 48 kHz included");
    if (!mpv.empty())
        row("engine cpu, one core, same, 48 kHz, against mpv", seconds(resampled), median(mpv), "s",
            "0.5x",
            "mpv --ao=null --ao-null-untimed --audio-samplerate=48000, its start-up on a 1-s "
            "file taken off; goal <= 0.5x");
    else
        std::printf("cpu: mpv is missing or failed (scripts/install-deps --bench installs it)\n");
    if (millions(floor) <= 0)
        return;
    row("engine instructions, 5-min MP3, 44.1 kHz", millions(same), millions(floor), "M", "1.15x",
        "goal <= 1.15x; steady under load");
    row("engine instructions, same, 48 kHz", millions(resampled), millions(floor), "M", "-",
        "with the conversion");
}

// Each write comes while the last file still plays, so the device is open.
// The new file is handed over in the first block the device begins after the
// engine has queued it (the state turns 3 then): the time to that block's end
// is the figure. It includes the wait for the device's next block, half of
// one on average, as with any device that pulls blocks at its own pace: the
// stand-in plays 1024-frame blocks in real time, as SDL asked for before.
void latency(const QTemporaryDir& dir) {
    const QString wav = dir.filePath("start.wav");
    writeSineWav(wav, Tone{440, 0.5, 2.0, 48000, 2});
    const QString mp3 = dir.filePath("start.mp3");
    encodeMp3(wav, mp3, 192);
    for (const auto& [name, path] :
         {std::pair{"engine latency, WAV write to first samples", wav},
          std::pair{"engine latency, MP3 write to first samples", mp3}}) {
        auto device = std::make_shared<FakeDevice>(FakeOptions{.format = {48000, 2}, .speed = 1});
        std::atomic<std::uint64_t> queuedAfter{0};
        std::atomic<bool> queued{false};
        auto engine = makeAudioEngine(fakeOutputs(device), [&](int state) {
            if (state != wmppsPlaying)
                return;
            queuedAfter = device->blocksBegun.load();
            queued = true;
        });
        engine->setURL(path); // opens the device
        waitFor(*engine, wmppsPlaying);
        // The writes land anywhere in the device's cycle, not just after a
        // block, as a user's click would.
        std::mt19937 random(20261224);
        std::uniform_int_distribution<int> phase(0, int(1e6 * 1024 / 48000));
        std::vector<double> ours, floors;
        for (int run = 0; run < 21; ++run) {
            std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
            queued = false;
            const auto start = Clock::now();
            engine->setURL(path);
            while (!queued || device->blocksDone.load() <= queuedAfter.load())
                std::this_thread::yield();
            // The state becomes 3 once the device has taken the new media's
            // first samples: the block begun last by then holds them.
            const std::uint64_t first = queuedAfter.load();
            const Clock::time_point done{Clock::duration(device->blockDoneAt[first % 64].load())};
            ours.push_back(std::chrono::duration<double, std::milli>(done - start).count());

            const auto floorStart = Clock::now();
            std::string why;
            auto decoder = openDecoder(QFile::encodeName(path).toStdString(), why);
            std::vector<float> block(4096 * Decoder::kMaxChannels);
            decoder->read(block.data(), 4096);
            floors.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - floorStart).count());
        }
        row(name, median(ours), median(floors), "ms", "+20", "goal under 20 ms");
    }
}

long peakResidentWhilePlaying(const QString& path) {
    auto engine = makeAudioEngine(
        fakeOutputs(std::make_shared<FakeDevice>(FakeOptions{.format = {22050, 1}})));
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
    row("engine memory, 1-hour WAV vs 1-minute", large / 1024.0, small / 1024.0, "MB", "+2",
        "equal within 2 MB");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QStringList only = app.arguments().mid(1);
    if (only.isEmpty() || only.contains("memory"))
        memory(dir);
    if (only.isEmpty() || only.contains("latency"))
        latency(dir);
    if (only.isEmpty() || only.contains("cpu"))
        cpu(dir);
    if (only.size() >= 2 && only.first() == "profile-engine") {
        const int rate = only.size() > 2 ? only.at(2).toInt() : 44100;
        for (int run = 0; run < 10; ++run)
            throughEngine(only.at(1), {rate > 0 ? rate : 44100, 2});
    }
    if (only.size() == 2 && only.first() == "profile-floor") {
        for (int run = 0; run < 10; ++run)
            rawMpg123(only.last());
    }
    return 0;
}
