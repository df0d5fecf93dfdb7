/*
 * Captures a sink's output as interleaved floats and can tell when a recorded frame was played.
 * start() builds the PipeWire objects on a thread loop and waits for the first audio. From then on
 * process() appends samples, along with the clock reading for each block, while frames() and
 * playedAt() read them from the caller's thread under the same mutex. stop() tears the objects
 * down but keeps the recording, so playedAt() still answers afterwards.
 */
#include "pipewire_monitor.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <string>

struct PipeWireMonitor::State {
    QString sink;
    int rate = 0;
    int channels = 0;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    // Guards samples and blocks, which process() fills while other threads read them.
    mutable std::mutex mutex;
    std::vector<float> samples;
    // The graph's clock at the cycle that brought the block starting at `frame`.
    struct Block {
        std::size_t frame;
        std::int64_t nsec;
    };
    // Ascending by frame, since samples only grows; the binary search in playedAt() relies on it.
    std::vector<Block> blocks;

    static void process(void* self) {
        auto* state = static_cast<State*>(self);
        pw_buffer* buffer = pw_stream_dequeue_buffer(state->stream);
        if (!buffer)
            return;
        pw_time time{};
        pw_stream_get_time_n(state->stream, &time, sizeof time);
        const spa_data& data = buffer->buffer->datas[0];
        if (data.data && data.chunk->size > 0) {
            const auto* from = reinterpret_cast<const float*>(static_cast<const char*>(data.data) +
                                                              data.chunk->offset);
            // Counts floats over all channels, not frames: with two channels, 8192 bytes are 2048
            // floats, or 1024 frames.
            const std::size_t count = data.chunk->size / sizeof(float);
            std::lock_guard lock(state->mutex);
            // Must come before the insert, while the size of samples still gives this block's
            // first frame.
            state->blocks.push_back(
                {state->samples.size() / std::size_t(state->channels), time.now});
            state->samples.insert(state->samples.end(), from, from + count);
        }
        // Empty buffers go back too, or the stream would run out of buffers to fill.
        pw_stream_queue_buffer(state->stream, buffer);
    }
};

PipeWireMonitor::PipeWireMonitor(QString sink, int rate, int channels)
    : m_state(std::make_unique<State>()) {
    m_state->sink = std::move(sink);
    m_state->rate = rate;
    m_state->channels = channels;
    pw_init(nullptr, nullptr);
}

PipeWireMonitor::~PipeWireMonitor() {
    stop();
}

// On failure, whatever was already created stays in the state for stop() or the destructor to
// release.
bool PipeWireMonitor::start(QString& why) {
    State& s = *m_state;
    s.loop = pw_thread_loop_new("bench-monitor", nullptr);
    s.context = s.loop ? pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0) : nullptr;
    if (!s.context || pw_thread_loop_start(s.loop) < 0) {
        why = QStringLiteral("no PipeWire thread loop");
        return false;
    }
    // The loop's thread is already running, so the objects on it may be touched only under its
    // lock.
    pw_thread_loop_lock(s.loop);
    s.core = pw_context_connect(s.context, nullptr, 0);
    // A quantum no shorter than the player's: the recorder must not make the graph wake more
    // often than it would for the player alone.
    const std::string latency = "2048/" + std::to_string(s.rate);
    const QByteArray target = s.sink.toUtf8();
    // Static because the listener keeps a pointer to this table instead of copying it.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = &State::process;
        return e;
    }();
    if (s.core) {
        s.stream = pw_stream_new(
            s.core, "bench-monitor",
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                              PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_TARGET_OBJECT,
                              target.constData(), PW_KEY_NODE_LATENCY, latency.c_str(), nullptr));
    }
    if (s.stream) {
        pw_stream_add_listener(s.stream, &s.listener, &events, &s);
        std::uint8_t buffer[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = std::uint32_t(s.rate);
        info.channels = std::uint32_t(s.channels);
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[] = {
            spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        // MAP_BUFFERS gives process() a readable data pointer; RT_PROCESS has it called from the
        // realtime data thread.
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                           PW_STREAM_FLAG_RT_PROCESS);
        if (pw_stream_connect(s.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
            pw_stream_destroy(s.stream);
            s.stream = nullptr;
        }
    }
    pw_thread_loop_unlock(s.loop);
    if (!s.stream) {
        why = QStringLiteral("no PipeWire capture stream on ") + s.sink;
        return false;
    }
    // Connecting completes asynchronously, so success means that audio arrived within ten seconds.
    // The lock is released by now, letting the loop make progress.
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(10)) {
        if (frames() > 0)
            return true;
    }
    why = QStringLiteral("the PipeWire capture stream recorded nothing");
    return false;
}

std::size_t PipeWireMonitor::frames() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->samples.size() / std::size_t(m_state->channels);
}

std::optional<std::chrono::steady_clock::time_point>
PipeWireMonitor::playedAt(std::size_t frame) const {
    std::lock_guard lock(m_state->mutex);
    const auto& blocks = m_state->blocks;
    // Finds the first block past the frame; the one before it holds the frame. With blocks at 0,
    // 1024 and 2048, frame 1500 falls in the second, 476 frames in, which adds about 9.9 ms at 48
    // kHz.
    auto after = std::upper_bound(blocks.begin(), blocks.end(), frame,
                                  [](std::size_t f, const State::Block& b) { return f < b.frame; });
    // The first block starts at frame 0, so this happens only when nothing was recorded.
    if (after == blocks.begin())
        return std::nullopt;
    const State::Block& block = *(after - 1);
    const auto ns = block.nsec + std::int64_t(double(frame - block.frame) * 1e9 / m_state->rate);
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

// A repeated call, such as the destructor's, finds no loop and skips the teardown.
std::vector<float> PipeWireMonitor::stop() {
    State& s = *m_state;
    if (s.loop) {
        pw_thread_loop_lock(s.loop);
        if (s.stream) {
            spa_hook_remove(&s.listener);
            pw_stream_destroy(s.stream);
            s.stream = nullptr;
        }
        if (s.core)
            pw_core_disconnect(s.core);
        s.core = nullptr;
        pw_thread_loop_unlock(s.loop);
        // Waits for the loop's thread to end, so the lock must be released first.
        pw_thread_loop_stop(s.loop);
        if (s.context)
            pw_context_destroy(s.context);
        pw_thread_loop_destroy(s.loop);
        s.loop = nullptr;
        s.context = nullptr;
    }
    std::lock_guard lock(s.mutex);
    // Returns a copy, leaving frames() and playedAt() their data.
    return s.samples;
}
