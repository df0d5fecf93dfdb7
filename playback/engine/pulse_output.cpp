#include "audio_output.h"
#include "engine_log.h"
#include "wakeup.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <string>

namespace {

// The stream's buffer, as the server is asked to keep it filled, and how much
// room it must have before it asks for more. With ADJUST_LATENCY the server
// runs the sink at (buffer - 2 x request) / 2: 25 ms here, and a sink that
// cannot take back what it has mixed plays that much before a pause's fade.
// The server wakes about twice a sink block and twice a request: on a null
// sink 80 times a second, where 100 ms with the server's 20 ms request woke
// it 134 times (30 ms blocks), 200 ms and 75 ms 94 times, and mpv 83 to 93.
// What the stream holds beyond the sink's block is overwritten at a pause,
// so the longer buffer costs the pause nothing; a volume step or a seek is
// heard after it, as with mpv's own buffer.
constexpr pa_usec_t kBufferUsec = 250'000;
constexpr pa_usec_t kRequestUsec = 100'000;

// How long libpulse waits for its server's answer to a request before it
// fails the request (its DEFAULT_TIMEOUT), for the log.
constexpr int kLibpulseTimeoutSeconds = 30;

constexpr pa_sample_format_t kSampleFormat = PA_SAMPLE_FLOAT32NE;

// A sink that is about to take its next block from the stream within this
// may take it before a write over what it has not taken yet arrives: the
// overwrite at a pause waits until the sink has taken it.
constexpr pa_usec_t kSinkTakesSoon = 5'000;

std::string failure(const char* call, pa_context* context) {
    return std::string(call) + " failed: " + pa_strerror(pa_context_errno(context));
}

// PulseAudio through libpulse's threaded main loop: the loop's thread runs
// every callback, the write callback included, under the loop's lock, which
// the worker's calls take only for as long as it takes to post a request.
// The connection is made once and kept while the stream comes and goes; a
// connection that broke is made again at the next start().
class PulseOutput final : public AudioOutput {
public:
    PulseOutput() = default;
    ~PulseOutput() override {
        if (!m_loop)
            return;
        pa_threaded_mainloop_lock(m_loop);
        dropStreamLocked();
        dropContextLocked();
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    void watch(Wakeup& wakeup) override { m_wakeup = &wakeup; }

    bool open(AudioSource& source, AudioFormat& format, std::string& why) override {
        m_source = &source;
        if (!m_loop && !startLoop(why))
            return false;
        Lock lock(m_loop);
        if (!readyLocked(why))
            return false;
        const pa_sample_spec* spec = pa_stream_get_sample_spec(m_stream);
        m_spec = *spec;
        m_opened = true;
        format = {int(spec->rate), int(spec->channels)};
        return true;
    }

    bool start() override {
        Lock lock(m_loop);
        std::string why;
        if (m_lost.load(std::memory_order_relaxed) && !m_pending) {
            qCInfo(lcEngine, "PulseAudio: connecting again");
            dropStreamLocked();
            dropContextLocked();
        }
        if (!readyLocked(why)) {
            if (!m_pending)
                qCInfo(lcEngine, "PulseAudio: %s", why.c_str());
            return false;
        }
        m_stopping = false;
        cancelLocked(m_drain);
        cancelOverwriteLocked();
        m_playing = true;
        // What the server asks for comes as a write callback only when its
        // buffer has room of a request's size; a stream that was stopped waits
        // for its buffer to be filled before it plays again.
        writeLocked(pa_stream_writable_size(m_stream));
        pa_operation_unref(pa_stream_cork(m_stream, 0, nullptr, nullptr));
        return true;
    }

    // start() itself makes the stream again where it is gone, released or
    // lost with its connection.
    bool reopen() override { return start(); }

    // What the server holds unheard would play before the fade: the fade is
    // written over it instead, from where the sink will read next, and the
    // source takes back the frames it overwrites, to give them again at the
    // resume. Where the server's word is late or the source cannot take them
    // back, the fade follows what was handed over.
    void stop() override {
        Lock lock(m_loop);
        m_stopping = true;
        if (m_playing && m_stream && !m_timing && !m_timer)
            m_timing = pa_stream_update_timing_info(m_stream, &PulseOutput::timed, this);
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
        explicit Lock(pa_threaded_mainloop* loop)
            : m_loop(loop) {
            pa_threaded_mainloop_lock(m_loop);
        }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    bool startLoop(std::string& why) {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop) {
            why = "pa_threaded_mainloop_new() failed";
            return false;
        }
        pa_threaded_mainloop_set_name(m_loop, "pulse-output");
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
            why = "pa_threaded_mainloop_start() failed";
            return false;
        }
        return true;
    }

    // Moves the connection and the stream on as far as the server has
    // answered: true once the stream is ready; false with m_pending while
    // waiting, false with `why` once the server said no, after which the
    // next call begins afresh.
    bool readyLocked(std::string& why) {
        if (std::exchange(m_askAgain, false)) {
            qCInfo(lcEngine, "PulseAudio: the server has not answered for %d s: asking again",
                   kLibpulseTimeoutSeconds);
            dropStreamLocked();
            dropContextLocked();
        }
        if (!m_why.empty()) {
            why = std::exchange(m_why, {});
            m_pending = false;
            dropStreamLocked();
            if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
                dropContextLocked();
            return false;
        }
        if (!m_context && !connectLocked(why))
            return false;
        m_pending = true;
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
            return false;
        if (!m_stream && !connectStreamLocked(why)) {
            m_pending = false;
            return false;
        }
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return false;
        m_pending = false;
        return true;
    }

    bool connectLocked(std::string& why) {
        m_lost.store(false, std::memory_order_relaxed);
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "VORTELAN");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "vortelan");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "vortelan");
        m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "VORTELAN",
                                                 properties);
        pa_proplist_free(properties);
        if (!m_context) {
            why = "pa_context_new() failed";
            return false;
        }
        pa_context_set_state_callback(m_context, &PulseOutput::contextChanged, this);
        // Never a server of our own: starting one would fork the player.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            why = failure("pa_context_connect()", m_context);
            dropContextLocked();
            return false;
        }
        return true;
    }

    // The first stream takes the sink's rate, so that our converter, not the
    // server's, does any conversion; a stream made again keeps the format
    // the ring was filled in.
    bool connectStreamLocked(std::string& why) {
        pa_sample_spec spec = m_opened ? m_spec : pa_sample_spec{kSampleFormat, 48000, 2};
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
        m_stream = pa_stream_new_with_proplist(m_context, "Playback", &spec, nullptr, properties);
        pa_proplist_free(properties);
        if (!m_stream) {
            why = failure("pa_stream_new()", m_context);
            return false;
        }
        pa_stream_set_state_callback(m_stream, &PulseOutput::streamChanged, this);
        pa_stream_set_write_callback(m_stream, &PulseOutput::writable, this);
        const std::uint32_t length = std::uint32_t(pa_usec_to_bytes(kBufferUsec, &spec));
        const std::uint32_t request = std::uint32_t(pa_usec_to_bytes(kRequestUsec, &spec));
        const pa_buffer_attr attributes{std::uint32_t(-1), length, std::uint32_t(-1), request,
                                        std::uint32_t(-1)};
        int flags = PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY;
        if (!m_opened)
            flags |= PA_STREAM_FIX_RATE;
        m_playing = false;
        m_stopping = false;
        if (pa_stream_connect_playback(m_stream, nullptr, &attributes, pa_stream_flags_t(flags),
                                       nullptr, nullptr) < 0) {
            why = failure("pa_stream_connect_playback()", m_context);
            dropStreamLocked();
            return false;
        }
        return true;
    }

    void dropStreamLocked() {
        cancelLocked(m_drain);
        cancelOverwriteLocked();
        m_playing = false;
        if (!m_stream)
            return;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        if (pa_stream_get_state(m_stream) != PA_STREAM_UNCONNECTED)
            pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

    void dropContextLocked() {
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    static void cancelLocked(pa_operation*& operation) {
        if (!operation)
            return;
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        operation = nullptr;
    }

    void cancelOverwriteLocked() {
        cancelLocked(m_timing);
        if (m_timer) {
            pa_threaded_mainloop_get_api(m_loop)->time_free(m_timer);
            m_timer = nullptr;
        }
    }

    static void timed(pa_stream* stream, int success, void* self) {
        auto* output = static_cast<PulseOutput*>(self);
        pa_operation_unref(std::exchange(output->m_timing, nullptr));
        if (output->m_stream == stream)
            output->overwriteLocked(success != 0);
    }

    static void askAgain(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
        auto* output = static_cast<PulseOutput*>(self);
        api->time_free(event);
        output->m_timer = nullptr;
        if (output->m_stream)
            output->m_timing =
                pa_stream_update_timing_info(output->m_stream, &PulseOutput::timed, output);
    }

    // The read index is where the sink takes its next frame from the stream,
    // the write index where ours went: what lies between is not heard yet.
    void overwriteLocked(bool timed) {
        if (!m_playing || !m_stopping)
            return;
        const pa_timing_info* timing = timed ? pa_stream_get_timing_info(m_stream) : nullptr;
        if (timing && !timing->read_index_corrupt && !timing->write_index_corrupt &&
            timing->write_index > timing->read_index) {
            if (timing->sink_usec < kSinkTakesSoon && m_context) {
                m_timer =
                    pa_context_rttime_new(m_context, pa_rtclock_now() + timing->sink_usec + 1'000,
                                          &PulseOutput::askAgain, this);
                if (m_timer)
                    return;
            }
            const std::size_t frameBytes = pa_frame_size(&m_spec);
            const auto unheard = std::size_t(timing->write_index - timing->read_index) / frameBytes;
            const std::size_t back = m_source->unrender(unheard);
            std::int64_t at = timing->write_index - std::int64_t(back * frameBytes);
            std::size_t bytes = back * frameBytes;
            while (bytes >= frameBytes) {
                void* data = nullptr;
                std::size_t size = bytes;
                if (pa_stream_begin_write(m_stream, &data, &size) < 0 || !data || size < frameBytes)
                    break;
                size -= size % frameBytes;
                m_source->render(static_cast<float*>(data), size / frameBytes);
                pa_stream_write(m_stream, data, size, nullptr, at, PA_SEEK_ABSOLUTE);
                at += std::int64_t(size);
                bytes -= size;
            }
        }
        writeLocked(pa_stream_writable_size(m_stream));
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
            qCInfo(lcEngine, "PulseAudio: %s", why.c_str());
        m_lost.store(true, std::memory_order_relaxed);
        m_playing = false;
        tellWorker();
    }

    // libpulse gives up on a request its server has not answered within its
    // own time: a server that slow is still only a slow one, so the step is
    // begun again on a new connection, still pending. Closing the old one
    // lets the server drop whatever it made for it once it runs again.
    bool timedOutLocked(pa_context* context) {
        if (!m_pending || pa_context_errno(context) != PA_ERR_TIMEOUT)
            return false;
        m_askAgain = true;
        tellWorker();
        return true;
    }

    static void contextChanged(pa_context* context, void* self) {
        auto* output = static_cast<PulseOutput*>(self);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            output->tellWorker();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (!output->timedOutLocked(context))
                output->broke(failure("the connection to the PulseAudio server", context));
            break;
        default:
            break;
        }
    }

    static void streamChanged(pa_stream* stream, void* self) {
        auto* output = static_cast<PulseOutput*>(self);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            output->tellWorker();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            if (!output->timedOutLocked(pa_stream_get_context(stream)))
                output->broke(failure("the PulseAudio stream", pa_stream_get_context(stream)));
            break;
        default:
            break;
        }
    }

    static void writable(pa_stream*, std::size_t bytes, void* self) {
        static_cast<PulseOutput*>(self)->writeLocked(bytes);
    }

    static void drained(pa_stream* stream, int success, void* self) {
        auto* output = static_cast<PulseOutput*>(self);
        pa_operation_unref(std::exchange(output->m_drain, nullptr));
        if (success && output->m_stopping && output->m_stream == stream)
            pa_operation_unref(pa_stream_cork(stream, 1, nullptr, nullptr));
    }

    // Once the source has fallen silent after stop(), nothing more is
    // written: what was is played out, and then the stream is corked.
    void writeLocked(std::size_t bytes) {
        if (!m_playing || !m_stream || m_timing || m_timer)
            return;
        const std::size_t frameBytes = pa_frame_size(&m_spec);
        while (bytes >= frameBytes) {
            void* data = nullptr;
            std::size_t size = bytes;
            if (pa_stream_begin_write(m_stream, &data, &size) < 0 || !data || size < frameBytes)
                return;
            size -= size % frameBytes;
            const std::size_t media =
                m_source->render(static_cast<float*>(data), size / frameBytes);
            pa_stream_write(m_stream, data, size, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= size;
            if (m_stopping && media == 0) {
                m_playing = false;
                m_drain = pa_stream_drain(m_stream, &PulseOutput::drained, this);
                return;
            }
        }
    }

    AudioSource* m_source = nullptr;
    Wakeup* m_wakeup = nullptr;
    pa_threaded_mainloop* m_loop = nullptr;
    // The rest under the loop's lock.
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    pa_operation* m_drain = nullptr;
    pa_operation* m_timing = nullptr; // at a pause, what the server holds unheard
    pa_time_event* m_timer = nullptr; // and asked again once the sink has taken a block
    pa_sample_spec m_spec{kSampleFormat, 48000, 2};
    bool m_opened = false;
    bool m_pending = false;
    bool m_askAgain = false; // the pending step timed out in libpulse: begin it anew
    bool m_playing = false;  // the write callback renders
    bool m_stopping = false; // stop() asked: cork once the source is silent
    std::string m_why;       // the server's no to the pending step
    std::atomic<bool> m_lost{false};
};

} // namespace

std::unique_ptr<AudioOutput> makePulseOutput() {
    return std::make_unique<PulseOutput>();
}
