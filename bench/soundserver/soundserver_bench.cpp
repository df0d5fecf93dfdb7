// What playing costs on a real sound server, against mpv on the same file and the same
// server in the same run: a PulseAudio of the benchmark's own with a 48 kHz float null
// sink, a 44.1 kHz MP3, and the CPU of player and server together while the music plays
// (from /proc: every thread's run time and its context switches, each switch being a
// wake-up or a preemption). The server's wake-ups a second are shown beside it: a player
// that hands over a short buffer keeps the server waking.
//
//   soundserver_bench                 the benchmark (needs pulseaudio and mpv)
//   soundserver_bench --play FILE     the engine alone, playing FILE to its end
#include "audio_engine.h"
#include "audio_fixtures.h"
#include "proc_stats.h"
#include "pulse_server.h"
#include "results.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace fixtures;

namespace {

constexpr int kRounds = 5; // the figures are a percent or two of a core: a median of several
constexpr double kWarmUpSeconds = 2; // opening, the first buffers, the server settling
constexpr double kMeasureSeconds = 10;
constexpr double kFileSeconds = 40; // longer than a warm-up and a measure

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

double activityCpuPercent(const Activity& activity, double seconds) {
    return activity.cpuNs / 1e9 / seconds * 100;
}

// One player playing the file into the server, measured once it has settled.
std::optional<Cost> measure(const PulseServer& server, const QString& program,
                            const QStringList& arguments, QString& why) {
    QProcess player;
    QProcessEnvironment environment = server.clientEnvironment();
    // The player on SDL's default driver, as on a desktop, whatever the caller chose.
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
    // A player that found another driver, or none, would be measured playing to nothing.
    if (server.playingStreams() < 1) {
        why = program + QStringLiteral(" is not playing to the server");
        player.kill();
        player.waitForFinished(5000);
        return std::nullopt;
    }
    const pid_t playerPid = pid_t(player.processId());
    const pid_t serverPid = pid_t(server.pid());
    const auto playerBefore = sampleProcess(playerPid);
    const auto serverBefore = sampleProcess(serverPid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(seconds(kMeasureSeconds));
    const auto playerAfter = sampleProcess(playerPid);
    const auto serverAfter = sampleProcess(serverPid);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool stillPlaying = player.state() == QProcess::Running;
    player.kill();
    player.waitForFinished(5000);
    if (!stillPlaying || !playerBefore || !playerAfter || !serverBefore || !serverAfter) {
        why = program + QStringLiteral(" or the server ended before it was measured");
        return std::nullopt;
    }
    const Activity ofPlayer = activityBetween(*playerBefore, *playerAfter);
    const Activity ofServer = activityBetween(*serverBefore, *serverAfter);
    Cost cost;
    cost.playerPercent = activityCpuPercent(ofPlayer, elapsed);
    cost.cpuPercent = cost.playerPercent + activityCpuPercent(ofServer, elapsed);
    cost.serverWakeups = ofServer.switches / elapsed;
    return cost;
}

void row(const char* figure, double ours, double floor, const char* unit, const char* goal) {
    std::printf("%s\n", resultLine({figure, ours, floor, unit, goal}).c_str());
}

int bench(const QString& self) {
    const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (mpv.isEmpty()) {
        std::fprintf(stderr, "soundserver bench: mpv is missing (scripts/install-deps --bench)\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    const QString mp3 = dir.filePath(QStringLiteral("tone.mp3"));
    if (!writeSineWav(wav, Tone{440, 0.5, kFileSeconds, 44100, 2}) || !encodeMp3(wav, mp3, 192)) {
        std::fprintf(stderr, "soundserver bench: cannot make the MP3 (is lame installed?)\n");
        return 2;
    }
    PulseServer server;
    QString why;
    if (!server.start(why)) {
        std::fprintf(stderr, "soundserver bench: %s\n", qPrintable(why));
        return 2;
    }
    const QStringList ours{QStringLiteral("--play"), mp3};
    const QStringList peer{QStringLiteral("--no-config"), QStringLiteral("--no-video"),
                           QStringLiteral("--no-terminal"), QStringLiteral("--ao=pulse"), mp3};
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
            std::fprintf(
                stderr, "  round %d %-4s player %.2f %% + server %.2f %%, server %.0f wake-ups/s\n",
                round + 1, oursNow ? "ours" : "mpv", cost->playerPercent,
                cost->cpuPercent - cost->playerPercent, cost->serverWakeups);
        }
    }
    row("playing: player + server CPU, against mpv", median(ourCpu), median(peerCpu), "% core",
        "0.7x");
    row("playing: the player's own CPU, against mpv", median(ourPlayer), median(peerPlayer),
        "% core", "-");
    row("playing: server wake-ups, against mpv's", median(ourWakeups), median(peerWakeups), "/s",
        "-");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--play"))
        return play(arguments[2]);
    return bench(app.applicationFilePath());
}
