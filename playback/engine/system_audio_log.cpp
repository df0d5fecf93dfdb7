#include "system_audio_log.h"

#include "engine_log.h"

#ifdef __linux__

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

namespace {

// alsa-lib's handler type, declared here so that the engine needs no ALSA
// headers: SDL links the library, and it is looked up only once loaded.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err,
                                  const char* format, ...);
using SetAlsaErrorHandler = int (*)(AlsaErrorHandler);

void alsaMessage(const char* file, int line, const char* function, int, const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    qCInfo(lcEngine, "ALSA %s:%d (%s): %s", file, line, function, text);
}

bool setAlsaHandler(AlsaErrorHandler handler) {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!alsa)
        return false;
    const auto set =
        reinterpret_cast<SetAlsaErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    const bool done = set && set(handler) == 0;
    dlclose(alsa); // the NOLOAD reference only; SDL keeps the library loaded
    return done;
}

} // namespace

void routeSystemAudioMessages() {
    static const bool routed = setAlsaHandler(&alsaMessage);
    (void)routed;
}

#else

void routeSystemAudioMessages() {}

#endif
