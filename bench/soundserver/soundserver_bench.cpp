// What playing costs on a real sound server, against mpv on the same file and the same
// server in the same run, on each of Linux's two: a PulseAudio and a PipeWire (with
// WirePlumber and pipewire-pulse) of the benchmark's own, each with a 48 kHz float null sink.
// A 44.1 kHz MP3 plays while the CPU of player and server together is measured (from /proc:
// every thread's run time and its context switches, each switch being a wake-up or a
// preemption). The server's wake-ups a second are judged beside it: a player that hands over
// a short buffer keeps the server waking. Then how soon a pause is heard: the engine in this
// process pauses a tone, and the sink's monitor shows when the sound stopped.
//
//   soundserver_bench                 the benchmark (needs pulseaudio, pipewire and mpv)
//   soundserver_bench pulseaudio      on one server alone (or pipewire)
//   soundserver_bench --play FILE     the engine alone, playing FILE to its end
#include "audio_engine.h"
#include "audio_fixtures.h"
#include "pipewire_monitor.h"
#include "proc_stats.h"
#include "results.h"
#include "signal_analysis.h"
#include "sound_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

using namespace fixtures;

namespace {

constexpr int kRounds = 5; // the figures are a percent or two of a core: a median of several
constexpr double kWarmUpSeconds = 2; // opening, the first buffers, the server settling
constexpr double kMeasureSeconds = 10;
constexpr double kFileSeconds = 40; // longer than a warm-up and a measure
constexpr int kPauses = 12;

// The engine as the window drives it, without the window: the player's own share of the
// cost is the engine's, and a window at rest costs nothing while it plays.
int play(const QString& file) {
    auto engine = makeAudioEngine();
    engine->setURL(file);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int state = engine->playState();
        if (state == wmppsStopped || state == wmppsReady)
            return state == wmppsStopped ? 0 : 1;
    }
}

struct Cost {
    double cpuPercent = 0; // player and server, of one core
    double playerPercent = 0;
    double serverWakeups = 0; // a second
};

using Samples = std::vector<std::optional<ProcessSample>>;

Samples sampleAll(const std::vector<qint64>& pids) {
    Samples samples;
    for (qint64 pid : pids)
        samples.push_back(sampleProcess(pid_t(pid)));
    return samples;
}

// The server's processes together: PipeWire's daemon, session manager and pulse server all
// work for a stream, whichever interface it speaks.
std::optional<Activity> activityOf(const Samples& before, const Samples& after) {
    Activity total;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!before[i] || !after[i])
            return std::nullopt;
        const Activity one = activityBetween(*before[i], *after[i]);
        total.cpuNs += one.cpuNs;
        total.switches += one.switches;
    }
    return total;
}

// One player playing the file into the server, measured once it has settled.
std::optional<Cost> measure(const SoundServer& server, const QString& program,
                            const QStringList& arguments, QString& why) {
    QProcess player;
    QProcessEnvironment environment = server.clientEnvironment();
    // The player's own choice of interface, as on a desktop, whatever the caller chose.
    environment.remove(QStringLiteral("SDL_AUDIODRIVER"));
    player.setProcessEnvironment(environment);
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.setStandardOutputFile(QProcess::nullDevice());
    player.start(program, arguments);
    if (!player.waitForStarted(5000)) {
        why = program + QStringLiteral(" did not start: ") + player.errorString();
        return std::nullopt;
    }
    const auto seconds = [](double s) { return std::chrono::milliseconds(qint64(s * 1000)); };
    std::this_thread::sleep_for(seconds(kWarmUpSeconds));
    // A player that found another server, or none, would be measured playing to nothing.
    if (server.playingStreams() < 1) {
        why = program + QStringLiteral(" is not playing to the server");
        player.kill();
        player.waitForFinished(5000);
        return std::nullopt;
    }
    const auto playerBefore = sampleProcess(pid_t(player.processId()));
    const Samples serverBefore = sampleAll(server.pids());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(seconds(kMeasureSeconds));
    const auto playerAfter = sampleProcess(pid_t(player.processId()));
    const Samples serverAfter = sampleAll(server.pids());
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool stillPlaying = player.state() == QProcess::Running;
    player.kill();
    player.waitForFinished(5000);
    const auto ofServer = activityOf(serverBefore, serverAfter);
    if (!stillPlaying || !playerBefore || !playerAfter || !ofServer) {
        why = program + QStringLiteral(" or the server ended before it was measured");
        return std::nullopt;
    }
    const Activity ofPlayer = activityBetween(*playerBefore, *playerAfter);
    Cost cost;
    cost.playerPercent = ofPlayer.cpuNs / 1e9 / elapsed * 100;
    cost.cpuPercent = cost.playerPercent + ofServer->cpuNs / 1e9 / elapsed * 100;
    cost.serverWakeups = ofServer->switches / elapsed;
    return cost;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A player under test at the pause: starts playing the file, and pauses.
struct Pausing {
    std::function<bool()> play;
    std::function<bool()> pause;
};

// How far ahead of the sink's clock a PulseAudio null sink mixes: the block it runs at for the
// player's stream ("configured" in pactl's list of sinks), in milliseconds.
std::optional<double> sinkBlockMs(const SoundServer& server) {
    QProcess pactl;
    pactl.setProcessEnvironment(server.clientEnvironment());
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sinks")});
    if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0)
        return std::nullopt;
    bool ours = false;
    for (const QByteArray& raw : pactl.readAllStandardOutput().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("Name: "))
            ours = line.mid(6) == server.sink().toUtf8();
        const qsizetype configured = line.indexOf("configured ");
        if (ours && line.startsWith("Latency: ") && configured > 0) {
            bool number = false;
            const double usec = line.mid(configured + 11).split(' ').value(0).toDouble(&number);
            if (number)
                return usec / 1000;
        }
    }
    return std::nullopt;
}

// Milliseconds from the click to the sink's last sound, one pause after another, each at
// another point of the device's period. On PulseAudio parec records the monitor, polled every
// millisecond, which bounds how late the sink's time of a frame can be read; the monitor shows
// a frame when the sink mixes it, a block before the sink's clock reaches it, and that block is
// added. On PipeWire the graph's clock dates each cycle's frames.
template <typename Recorder>
std::optional<std::vector<double>> pauseDelaysWith(const SoundServer& server, const Pausing& player,
                                                   QString& why) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> jitter(0, 100);
    std::vector<double> delays;
    for (int round = 0; round < kPauses; ++round) {
        Recorder recorder(server);
        if (!recorder.start(why))
            return std::nullopt;
        const auto playFor = [&](double seconds) {
            const std::size_t target =
                recorder.frames() + std::size_t(seconds * SoundServer::kRate);
            return waitFor([&] { return recorder.frames() >= target; }, 30'000);
        };
        if (!player.play() || !playFor(0.5)) {
            why = QStringLiteral("the player did not play to the server");
            return std::nullopt;
        }
        const std::optional<double> ahead = server.kind() == SoundServer::Kind::PulseAudio
                                                ? sinkBlockMs(server)
                                                : std::optional(0.0);
        if (!ahead) {
            why = QStringLiteral("pactl did not tell the sink's latency");
            return std::nullopt;
        }
        // The wait ends just after the recorder got a block, in step with the server's
        // cycle; the click lands anywhere in it.
        const auto click =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(jitter(random));
        waitFor([&] { return std::chrono::steady_clock::now() >= click; }, 1000);
        if (!player.pause()) {
            why = QStringLiteral("the player could not be paused");
            return std::nullopt;
        }
        const auto clicked = std::chrono::steady_clock::now();
        playFor(0.4);
        const std::vector<float> recording = recorder.stop();
        const auto spans = soundingSpans(recording, SoundServer::kChannels,
                                         std::size_t(0.05 * SoundServer::kRate));
        if (spans.empty()) {
            why = QStringLiteral("nothing was heard before the pause");
            return std::nullopt;
        }
        const auto silenced = recorder.playedAt(spans.back().end);
        if (!silenced) {
            why = QStringLiteral("the recording did not run");
            return std::nullopt;
        }
        delays.push_back(std::chrono::duration<double, std::milli>(*silenced - clicked).count() +
                         *ahead);
    }
    return delays;
}

// On PipeWire the sink's own clock tells when it played a frame; parec's arrivals, through
// pipewire-pulse, run ahead of it by an amount that changes with the quantum.
struct NativeMonitor : PipeWireMonitor {
    explicit NativeMonitor(const SoundServer& server)
        : PipeWireMonitor(server.sink(), SoundServer::kRate, SoundServer::kChannels) {}
};

std::optional<std::vector<double>> pauseDelays(const SoundServer& server, const Pausing& player,
                                               QString& why) {
    if (server.kind() == SoundServer::Kind::PipeWire)
        return pauseDelaysWith<NativeMonitor>(server, player, why);
    return pauseDelaysWith<MonitorRecorder>(server, player, why);
}

std::optional<std::vector<double>> enginePauseDelays(const SoundServer& server, const QString& file,
                                                     QString& why) {
    server.exportClientEnvironment();
    qunsetenv("SDL_AUDIODRIVER");
    auto engine = makeAudioEngine();
    engine->settings().setVolume(MediaSettings::kMaxVolume);
    const Pausing player{[&] {
                             engine->setURL(file);
                             return waitFor([&] { return engine->playState() == wmppsPlaying; },
                                            10'000);
                         },
                         [&] {
                             engine->controls().pause();
                             return true;
                         }};
    return pauseDelays(server, player, why);
}

// mpv paused through its IPC socket, as its own key would: the command is written the moment
// the click is taken.
std::optional<std::vector<double>> mpvPauseDelays(const SoundServer& server, const QString& mpv,
                                                  const QString& ao, const QString& file,
                                                  QString& why) {
    QTemporaryDir dir;
    const QString ipc = dir.filePath(QStringLiteral("mpv.socket"));
    QProcess player;
    player.setProcessEnvironment(server.clientEnvironment());
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.setStandardOutputFile(QProcess::nullDevice());
    player.start(mpv, {QStringLiteral("--no-config"), QStringLiteral("--no-video"),
                       QStringLiteral("--no-terminal"), QStringLiteral("--idle=yes"), ao,
                       QStringLiteral("--input-ipc-server=") + ipc});
    if (!player.waitForStarted(5000)) {
        why = mpv + QStringLiteral(" did not start: ") + player.errorString();
        return std::nullopt;
    }
    const QByteArray path = QFile::encodeName(ipc);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(),
                std::min(std::size_t(path.size()), sizeof address.sun_path - 1));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        socket >= 0 && waitFor(
                           [&] {
                               return ::connect(socket, reinterpret_cast<sockaddr*>(&address),
                                                sizeof address) == 0;
                           },
                           10'000);
    const auto send = [&](const QByteArray& command) {
        return ::write(socket, command.constData(), std::size_t(command.size())) == command.size();
    };
    const QByteArray load = R"({"command":["set_property","pause",false]})"
                            "\n"
                            R"({"command":["loadfile",")" +
                            file.toUtf8() +
                            R"(","replace"]})"
                            "\n";
    const Pausing pausing{
        [&] { return send(load) && waitFor([&] { return server.playingStreams() > 0; }, 10'000); },
        [&] {
            return send(R"({"command":["set_property","pause",true]})"
                        "\n");
        }};
    auto delays = connected ? pauseDelays(server, pausing, why) : std::nullopt;
    if (!connected)
        why = QStringLiteral("mpv's IPC socket did not answer");
    if (socket >= 0)
        ::close(socket);
    player.kill();
    player.waitForFinished(5000);
    return delays;
}

void row(const QString& figure, double ours, std::optional<double> floor, const char* unit,
         const char* goal) {
    std::printf("%s\n", resultLine({figure.toStdString(), ours, floor, unit, goal}).c_str());
    std::fflush(stdout);
}

// On both servers the server wakes no more often than for mpv. On PipeWire a frame rendered in
// one cycle plays in the next, so a pause is heard after the wait for the next cycle, a whole
// cycle, and the fade: at 1024 frames about 37 ms (median) and 46 (worst); 512 would meet 30 ms
// at mpv's wake-ups, 2048 halve them at twice the delay. On PulseAudio the fade is written over
// what the server holds unheard, so a pause is heard once the sink has played the block it
// mixed already: 25 ms, which the monitor does not show, as it records a block when it is mixed.
struct Goals {
    const char* cpu;
    const char* wakeups;
    const char* pauseMedian;
    const char* pause;
};

int benchOn(SoundServer::Kind kind, const QString& self, const QString& mpv, const QString& mp3,
            const QString& tone, Goals goals) {
    SoundServer server(kind);
    QString why;
    if (!server.start(why)) {
        std::fprintf(stderr, "soundserver bench: %s\n", qPrintable(why));
        return 2;
    }
    const QString on = QStringLiteral(" (%1)").arg(server.name());
    // mpv through the server's own interface, as it plays there by default.
    const QString ao = kind == SoundServer::Kind::PulseAudio ? QStringLiteral("--ao=pulse")
                                                             : QStringLiteral("--ao=pipewire");
    const QStringList ours{QStringLiteral("--play"), mp3};
    const QStringList peer{QStringLiteral("--no-config"), QStringLiteral("--no-video"),
                           QStringLiteral("--no-terminal"), ao, mp3};
    std::vector<double> ourCpu, peerCpu, ourPlayer, peerPlayer, ourWakeups, peerWakeups;
    for (int round = 0; round < kRounds; ++round) {
        // Alternating which goes first spreads any drift of the machine over both.
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (round + turn) % 2 == 0;
            const auto cost =
                oursNow ? measure(server, self, ours, why) : measure(server, mpv, peer, why);
            if (!cost) {
                std::fprintf(stderr, "soundserver bench: %s\n", qPrintable(why));
                return 1;
            }
            (oursNow ? ourCpu : peerCpu).push_back(cost->cpuPercent);
            (oursNow ? ourPlayer : peerPlayer).push_back(cost->playerPercent);
            (oursNow ? ourWakeups : peerWakeups).push_back(cost->serverWakeups);
            std::fprintf(stderr,
                         "  %s round %d %-4s player %.2f %% + server %.2f %%, server %.0f "
                         "wake-ups/s\n",
                         qPrintable(server.name()), round + 1, oursNow ? "ours" : "mpv",
                         cost->playerPercent, cost->cpuPercent - cost->playerPercent,
                         cost->serverWakeups);
        }
    }
    row(QStringLiteral("playing: player + server CPU, against mpv") + on, median(ourCpu),
        median(peerCpu), "% core", goals.cpu);
    row(QStringLiteral("playing: the player's own CPU, against mpv") + on, median(ourPlayer),
        median(peerPlayer), "% core", "-");
    row(QStringLiteral("playing: server wake-ups, against mpv's") + on, median(ourWakeups),
        median(peerWakeups), "/s", goals.wakeups);

    const auto delays = enginePauseDelays(server, tone, why);
    const auto peerDelays = delays ? mpvPauseDelays(server, mpv, ao, tone, why) : std::nullopt;
    if (!delays || !peerDelays) {
        std::fprintf(stderr, "soundserver bench: %s\n", qPrintable(why));
        return 1;
    }
    for (const auto* of : {&*delays, &*peerDelays}) {
        std::fprintf(stderr, "  %s pauses heard after (%s)", qPrintable(server.name()),
                     of == &*delays ? "ours" : "mpv");
        for (double delay : *of)
            std::fprintf(stderr, " %.0f", delay);
        std::fprintf(stderr, " ms\n");
    }
    // Where judged, every pause within 50 ms of the click: the worst counts, the median is shown
    // beside it. Where only shown it has no floor, as the median: a ratio to nothing reads inf.
    const bool judged = std::string_view(goals.pause) != "-";
    const bool medianJudged = std::string_view(goals.pauseMedian) != "-";
    row(QStringLiteral("pause heard after the click, median") + on, median(*delays),
        medianJudged ? std::optional(0.0) : std::nullopt, "ms", goals.pauseMedian);
    row(QStringLiteral("pause heard after the click, worst of %1").arg(kPauses) + on,
        *std::max_element(delays->begin(), delays->end()),
        judged ? std::optional(0.0) : std::nullopt, "ms", goals.pause);
    row(QStringLiteral("pause heard after the click, mpv's median") + on, median(*peerDelays),
        std::nullopt, "ms", "-");
    row(QStringLiteral("pause heard after the click, mpv's worst of %1").arg(kPauses) + on,
        *std::max_element(peerDelays->begin(), peerDelays->end()), std::nullopt, "ms", "-");
    return 0;
}

int bench(const QString& self, const QString& only) {
    const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (mpv.isEmpty()) {
        std::fprintf(stderr, "soundserver bench: mpv is missing (scripts/install-deps --bench)\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("music.wav"));
    const QString mp3 = dir.filePath(QStringLiteral("music.mp3"));
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    if (!writeSineWav(wav, Tone{440, 0.5, kFileSeconds, 44100, 2}) || !encodeMp3(wav, mp3, 192) ||
        !writeSineWav(tone, Tone{440, 0.5, 3.0, 44100, 2})) {
        std::fprintf(stderr, "soundserver bench: cannot make the files (is lame installed?)\n");
        return 2;
    }
    int status = 0;
    if (only.isEmpty() || only == QStringLiteral("pulseaudio"))
        status = benchOn(SoundServer::Kind::PulseAudio, self, mpv, mp3, tone,
                         {"0.5x", "1x", "+30", "+50"});
    if (only.isEmpty() || only == QStringLiteral("pipewire"))
        status = std::max(status, benchOn(SoundServer::Kind::PipeWire, self, mpv, mp3, tone,
                                          {"0.5x", "1x", "+30", "+50"}));
    return status;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--play"))
        return play(arguments[2]);
    const QString only = arguments.size() == 2 ? arguments[1] : QString();
    if (arguments.size() > 2 || (!only.isEmpty() && only != QStringLiteral("pulseaudio") &&
                                 only != QStringLiteral("pipewire"))) {
        std::fprintf(stderr, "usage: soundserver_bench [pulseaudio | pipewire | --play FILE]\n");
        return 2;
    }
    return bench(app.applicationFilePath(), only);
}
