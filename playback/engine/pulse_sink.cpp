/*
 * Finds out, within one deadline, whether a PulseAudio server answers and names a default sink. A
 * private main loop runs in the calling thread, so the answer arrives inside runUntil() and needs
 * no lock. Two waits share the deadline: one for the context to become ready or fail, one for the
 * server info.
 */
#include "pulse_sink.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

struct FreeMainloop {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};

struct DropContext {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

// Runs the loop until `done` holds; false at the deadline, or when the loop
// itself fails. Each poll is bounded by what is left, so a server that takes
// the connection and then says nothing costs no more than the deadline.
template <typename Done> bool runUntil(pa_mainloop* loop, Clock::time_point deadline, Done done) {
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // The check above keeps a negative timeout, which means wait without limit, from reaching
        // the prepare. An int holds about 2147 seconds in microseconds.
        if (pa_mainloop_prepare(loop, int(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

struct ServerAnswer {
    bool given = false;
    bool hasSink = false;
};

// A null info, the library's sign of a failed query, still counts as an answer, but one without a
// sink.
void takeServerInfo(pa_context*, const pa_server_info* info, void* answer) {
    auto& server = *static_cast<ServerAnswer*>(answer);
    server.given = true;
    server.hasSink = info && info->default_sink_name && *info->default_sink_name;
}

} // namespace

PulseSink askPulseForItsSink(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    const std::unique_ptr<pa_mainloop, FreeMainloop> loop(pa_mainloop_new());
    if (!loop)
        return PulseSink::NoServer;
    // Declared after the loop, so destroyed before it: disconnecting still uses the loop's API.
    const std::unique_ptr<pa_context, DropContext> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "VORTELAN"));
    if (!context || pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return PulseSink::NoServer;

    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    if (!runUntil(loop.get(), deadline, [&] {
            state = pa_context_get_state(context.get());
            // A failed or terminated context also ends the wait, and becomes NoServer below rather
            // than Silent.
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        }))
        return PulseSink::Silent;
    if (state != PA_CONTEXT_READY)
        return PulseSink::NoServer;

    ServerAnswer answer;
    pa_operation* const asking =
        pa_context_get_server_info(context.get(), &takeServerInfo, &answer);
    if (!asking)
        return PulseSink::NoServer;
    const bool settled = runUntil(loop.get(), deadline, [&] {
        // An operation cancelled by a lost connection brings no answer; its state ends the wait
        // early.
        return answer.given || pa_operation_get_state(asking) != PA_OPERATION_RUNNING;
    });
    pa_operation_unref(asking);
    if (!settled)
        return PulseSink::Silent;
    if (!answer.given)
        return PulseSink::NoServer;
    return answer.hasSink ? PulseSink::Present : PulseSink::Missing;
}
