#include "audio_output.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

#ifdef VORTELAN_SOUND_SERVERS
bool isSocket(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::status(path, error).type() == std::filesystem::file_type::socket;
}

std::filesystem::path runtimeFolder(const char* own) {
    const char* folder = std::getenv(own);
    if (!folder || !*folder)
        folder = std::getenv("XDG_RUNTIME_DIR");
    return folder && *folder ? folder : "";
}

// Whether a server listens for this user, by its socket: where its clients
// look for it, so without a connection to ask.
bool pipeWireRuns() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    std::filesystem::path socket = remote && *remote ? remote : "pipewire-0";
    if (socket.is_relative()) {
        const std::filesystem::path folder = runtimeFolder("PIPEWIRE_RUNTIME_DIR");
        if (folder.empty())
            return false;
        socket = folder / socket;
    }
    return isSocket(socket);
}

// A server named in the environment (perhaps on another machine) is tried
// as named; otherwise the user's own socket.
bool pulseAudioRuns() {
    const char* server = std::getenv("PULSE_SERVER");
    if (server && *server)
        return true;
    const std::filesystem::path folder = runtimeFolder("PULSE_RUNTIME_PATH");
    if (folder.empty())
        return false;
    const bool own = std::getenv("PULSE_RUNTIME_PATH") && *std::getenv("PULSE_RUNTIME_PATH");
    return isSocket(own ? folder / "native" : folder / "pulse" / "native");
}
#endif

} // namespace

std::unique_ptr<AudioOutput> makeSystemOutput() {
#ifdef VORTELAN_SOUND_SERVERS
    const char* chosen = std::getenv("SDL_AUDIODRIVER");
    if (chosen && *chosen) {
        const std::string_view name = chosen;
        if (name == "pipewire")
            return makePipeWireOutput();
        if (name == "pulseaudio" || name == "pulse")
            return makePulseOutput();
        return makeSdlOutput();
    }
    if (pipeWireRuns())
        return makePipeWireOutput();
    if (pulseAudioRuns())
        return makePulseOutput();
#endif
    return makeSdlOutput();
}
