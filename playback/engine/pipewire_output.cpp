#include "audio_output.h"
#include "engine_log.h"
#include "wakeup.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The whole graph runs in cycles of the quantum its streams ask for, which
// the server rounds to a power of two, and a stream's process callback
// renders one quantum a cycle, heard over the next. 1024 frames lets the
// server sleep about 21 ms between cycles at 48 kHz; a pause is heard after
// the wait for the next cycle, that cycle and the fade: 37 ms (median) on a
// null sink. 2048 would wake the server half as often and double that; 512
// would wake it as often as mpv does.
constexpr int kQuantum = 1024;
constexpr int kFallbackRate = 48000;
constexpr int kChannels = 2;

// A stopped stream is made inactive once this many silent cycles have gone
// out after the fade, so that the fade has reached the sink.
constexpr int kSilentCyclesBeforeInactive = 2;

// libpipewire's interface calls are macros built on statement expressions,
// a GNU extension that a pedantic build warns of in every caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
void addCoreListener(pw_core* core, spa_hook* listener, const pw_core_events* events, void* data) {
    pw_core_add_listener(core, listener, events, data);
}
void post(pw_loop* loop, spa_invoke_func_t func, void* data) {
    pw_loop_invoke(loop, func, 0, nullptr, 0, false, data);
}
#pragma GCC diagnostic pop

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// PipeWire through libpipewire's thread loop: its thread runs every event
// and the process callback under the loop's lock, which the worker's calls
// take only for as long as it takes to post a request. The connection is
// made once and kept while the stream comes and goes; a connection that
// broke is made again at the next start().
class PipeWireOutput final : public AudioOutput {
public:
    PipeWireOutput() { initialiseOnce(); }
    ~PipeWireOutput() override {
        if (!m_loop)
            return;
        {
            Lock lock(m_loop);
            dropStreamLocked();
            dropCoreLocked();
        }
        pw_thread_loop_stop(m_loop);
        if (m_context)
            pw_context_destroy(m_context);
        pw_thread_loop_destroy(m_loop);
    }

    void watch(Wakeup& wakeup) override { m_wakeup = &wakeup; }

    bool open(AudioSource& source, AudioFormat& format, std::string& why) override {
        m_source = &source;
        if (!m_loop && !startLoop(why))
            return false;
        Lock lock(m_loop);
        if (!readyLocked(why))
            return false;
        m_opened = true;
        format = {m_rate, kChannels};
        return true;
    }

    bool start() override {
        Lock lock(m_loop);
        std::string why;
        if (m_lost.load(std::memory_order_relaxed) && !m_pending) {
            qCInfo(lcEngine, "PipeWire: connecting again");
            dropStreamLocked();
            dropCoreLocked();
        }
        if (!readyLocked(why)) {
            if (!m_pending)
                qCInfo(lcEngine, "PipeWire: %s", why.c_str());
            return false;
        }
        m_stopping = false;
        m_silentCycles.store(0, std::memory_order_relaxed);
        m_playing.store(true, std::memory_order_release);
        pw_stream_set_active(m_stream, true);
        return true;
    }

    // start() itself makes the stream again where it is gone, released or
    // lost with its connection.
    bool reopen() override { return start(); }

    void stop() override {
        Lock lock(m_loop);
        m_stopping = true;
        m_silentCycles.store(0, std::memory_order_relaxed);
    }

    void release() override {
        Lock lock(m_loop);
        dropStreamLocked();
    }

    bool lost() const override { return m_lost.load(std::memory_order_relaxed); }
    bool pending() const override {
        Lock lock(m_loop);
        return m_pending;
    }
    bool reportsLoss() const override { return true; }

private:
    class Lock {
    public:
        explicit Lock(pw_thread_loop* loop)
            : m_loop(loop) {
            pw_thread_loop_lock(m_loop);
        }
        ~Lock() { pw_thread_loop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* m_loop;
    };

    bool startLoop(std::string& why) {
        m_loop = pw_thread_loop_new("pipewire-output", nullptr);
        if (!m_loop) {
            why = std::string("pw_thread_loop_new() failed: ") + std::strerror(errno);
            return false;
        }
        m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
        if (!m_context || pw_thread_loop_start(m_loop) < 0) {
            why = std::string("pw_context_new() failed: ") + std::strerror(errno);
            if (m_context)
                pw_context_destroy(m_context);
            m_context = nullptr;
            pw_thread_loop_destroy(m_loop);
            m_loop = nullptr;
            return false;
        }
        return true;
    }

    // Moves the connection and the stream on as far as the server has
    // answered: true once the stream is connected; false with m_pending while
    // waiting, false with `why` once the server said no, after which the
    // next call begins afresh.
    bool readyLocked(std::string& why) {
        if (!m_why.empty()) {
            why = std::exchange(m_why, {});
            m_pending = false;
            dropStreamLocked();
            dropCoreLocked();
            return false;
        }
        if (!m_core && !connectLocked(why))
            return false;
        m_pending = true;
        if (!m_answered)
            return false;
        if (!m_stream && !connectStreamLocked(why)) {
            m_pending = false;
            return false;
        }
        if (!m_connected)
            return false;
        m_pending = false;
        return true;
    }

    bool connectLocked(std::string& why) {
        m_lost.store(false, std::memory_order_relaxed);
        m_answered = false;
        m_core = pw_context_connect(m_context, nullptr, 0);
        if (!m_core) {
            why = std::string("pw_context_connect() failed: ") + std::strerror(errno);
            return false;
        }
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.info = &PipeWireOutput::coreInfo;
            e.error = &PipeWireOutput::coreError;
            return e;
        }();
        addCoreListener(m_core, &m_coreListener, &events, this);
        return true;
    }

    // The first stream takes the graph's rate, so that our converter, not the
    // server's, does any conversion; a stream made again keeps the format
    // the ring was filled in.
    bool connectStreamLocked(std::string& why) {
        const std::string latency = std::to_string(kQuantum) + "/" + std::to_string(m_rate);
        pw_properties* properties = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
            "Music", PW_KEY_APP_NAME, "VORTELAN", PW_KEY_APP_ID, "vortelan", PW_KEY_APP_ICON_NAME,
            "vortelan", PW_KEY_NODE_NAME, "vortelan", PW_KEY_NODE_LATENCY, latency.c_str(),
            nullptr);
        m_stream = pw_stream_new(m_core, "Playback", properties);
        if (!m_stream) {
            why = std::string("pw_stream_new() failed: ") + std::strerror(errno);
            return false;
        }
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &PipeWireOutput::streamChanged;
            e.process = &PipeWireOutput::process;
            e.drained = &PipeWireOutput::drained;
            return e;
        }();
        pw_stream_add_listener(m_stream, &m_streamListener, &events, this);
        std::uint8_t buffer[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = std::uint32_t(m_rate);
        info.channels = kChannels;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[] = {
            spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        m_playing.store(false, std::memory_order_relaxed);
        m_stopping = false;
        m_connected = false;
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_INACTIVE |
                                           PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
        if (const int error =
                pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
            error < 0) {
            why = std::string("pw_stream_connect() failed: ") + std::strerror(-error);
            dropStreamLocked();
            return false;
        }
        return true;
    }

    void dropStreamLocked() {
        m_playing.store(false, std::memory_order_relaxed);
        m_connected = false;
        if (!m_stream)
            return;
        spa_hook_remove(&m_streamListener);
        pw_stream_destroy(m_stream);
        m_stream = nullptr;
    }

    void dropCoreLocked() {
        if (!m_core)
            return;
        spa_hook_remove(&m_coreListener);
        pw_core_disconnect(m_core);
        m_core = nullptr;
        m_answered = false;
    }

    void tellWorker() {
        if (m_wakeup)
            m_wakeup->post();
    }

    // A broken connection or stream: while opening, the step's answer; once
    // open, the device is lost.
    void broke(std::string why) {
        if (m_pending)
            m_why = std::move(why);
        else
            qCInfo(lcEngine, "PipeWire: %s", why.c_str());
        m_lost.store(true, std::memory_order_relaxed);
        m_playing.store(false, std::memory_order_relaxed);
        tellWorker();
    }

    // The server's first word on a new connection; the graph's rate with it.
    static void coreInfo(void* self, const pw_core_info* info) {
        auto* output = static_cast<PipeWireOutput*>(self);
        if (!output->m_opened && info->props) {
            const char* rate = spa_dict_lookup(info->props, "default.clock.rate");
            const int value = rate ? std::atoi(rate) : 0;
            output->m_rate = value > 0 ? value : kFallbackRate;
        }
        if (!output->m_answered) {
            output->m_answered = true;
            output->tellWorker();
        }
    }

    static void coreError(void* self, std::uint32_t id, int, int result, const char* message) {
        if (id != PW_ID_CORE)
            return;
        auto* output = static_cast<PipeWireOutput*>(self);
        output->broke(std::string("the connection to the PipeWire server: ") +
                      (message ? message : std::strerror(-result)));
    }

    static void streamChanged(void* self, pw_stream_state from, pw_stream_state to,
                              const char* error) {
        auto* output = static_cast<PipeWireOutput*>(self);
        switch (to) {
        case PW_STREAM_STATE_PAUSED:
        case PW_STREAM_STATE_STREAMING:
            if (!output->m_connected) {
                output->m_connected = true;
                output->tellWorker();
            }
            break;
        case PW_STREAM_STATE_ERROR:
            output->broke(std::string("the PipeWire stream: ") + (error ? error : "error"));
            break;
        case PW_STREAM_STATE_UNCONNECTED:
            if (from != PW_STREAM_STATE_UNCONNECTED)
                output->broke("the PipeWire stream was disconnected");
            break;
        default:
            break;
        }
    }

    static void drained(void* self) {
        auto* output = static_cast<PipeWireOutput*>(self);
        if (output->m_stopping && output->m_stream)
            pw_stream_set_active(output->m_stream, false);
    }

    // On the graph's own thread, in its cycle: what is queued here is taken
    // by the sink in this same cycle, a quantum sooner than from a callback
    // on the loop's thread, which fills the cycle after. It takes no lock:
    // the loop's thread decides when a stopped stream goes quiet.
    static void process(void* self) {
        auto* output = static_cast<PipeWireOutput*>(self);
        pw_buffer* buffer = pw_stream_dequeue_buffer(output->m_stream);
        if (!buffer)
            return;
        spa_data& data = buffer->buffer->datas[0];
        const std::uint32_t stride = sizeof(float) * kChannels;
        std::size_t frames = data.data ? data.maxsize / stride : 0;
        if (buffer->requested)
            frames = std::min<std::size_t>(frames, buffer->requested);
        std::size_t media = 0;
        const bool playing = output->m_playing.load(std::memory_order_acquire);
        if (playing)
            media = output->m_source->render(static_cast<float*>(data.data), frames);
        else if (frames)
            std::memset(data.data, 0, frames * stride);
        data.chunk->offset = 0;
        data.chunk->stride = int(stride);
        data.chunk->size = std::uint32_t(frames * stride);
        pw_stream_queue_buffer(output->m_stream, buffer);
        if (media)
            output->m_silentCycles.store(0, std::memory_order_relaxed);
        else if (playing && output->m_silentCycles.fetch_add(1, std::memory_order_relaxed) + 1 ==
                                kSilentCyclesBeforeInactive)
            post(pw_thread_loop_get_loop(output->m_loop), &PipeWireOutput::silent, output);
    }

    // Once the source has fallen silent after stop(), the stream drains what
    // it holds and is then made inactive.
    static int silent(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* self) {
        auto* output = static_cast<PipeWireOutput*>(self);
        if (output->m_stopping && output->m_stream &&
            output->m_playing.exchange(false, std::memory_order_relaxed))
            pw_stream_flush(output->m_stream, true);
        return 0;
    }

    AudioSource* m_source = nullptr;
    Wakeup* m_wakeup = nullptr;
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    // The rest under the loop's lock.
    pw_core* m_core = nullptr;
    spa_hook m_coreListener{};
    pw_stream* m_stream = nullptr;
    spa_hook m_streamListener{};
    int m_rate = kFallbackRate;
    bool m_opened = false;
    bool m_answered = false;  // the server has spoken on this connection
    bool m_connected = false; // the stream has its place in the graph
    bool m_pending = false;
    bool m_stopping = false; // stop() asked: inactive once the source is silent
    // Shared with the process callback, which runs without the loop's lock.
    std::atomic<bool> m_playing{false}; // the process callback renders
    std::atomic<int> m_silentCycles{0}; // it has rendered no media since
    std::string m_why;                  // the server's no to the pending step
    std::atomic<bool> m_lost{false};
};

} // namespace

std::unique_ptr<AudioOutput> makePipeWireOutput() {
    return std::make_unique<PipeWireOutput>();
}
