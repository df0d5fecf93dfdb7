#include "mpg123_decoder.h"

#include <mpg123.h>

#include "media_sniffer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A real MP3 with a damaged stretch inside should play on past it; the default
// limit of 1 KB gives up at the first bad block of a scratched copy.
constexpr long kResyncLimit = 1024 * 1024;

struct Mpg123Deleter {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, Mpg123Deleter>;

std::string failure(const char* call, int code) {
    return std::string(call) + " failed: " + mpg123_plain_strerror(code);
}

bool allowFloatOutputOnly(mpg123_handle* handle) {
    if (mpg123_format_none(handle) != MPG123_OK)
        return false;
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i) {
        if (mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) !=
            MPG123_OK)
            return false;
    }
    return true;
}

// libmpg123 reads through file_io, as libsndfile does, but from a buffer:
// it asks for each frame's header and then its body, two reads of a few
// hundred bytes a frame, which straight from the descriptor would be a
// system call each. Its offsets are off_t, 64-bit on both platforms (see
// the CMakeLists), so an MP3 past 4 GiB is read whole.
class BufferedSource {
public:
    // `giveUp`, asked before each read from the file, makes that read fail.
    explicit BufferedSource(UniqueFd file, std::function<bool()> giveUp = {})
        : m_file(std::move(file))
        , m_giveUp(std::move(giveUp))
        , m_buffer(std::make_unique<std::uint8_t[]>(kBufferBytes))
        , m_bufferAt(std::max<std::int64_t>(file_io::seek(m_file.get(), 0, SEEK_CUR), 0)) {}

    std::int64_t read(void* to, std::size_t bytes) {
        auto* out = static_cast<std::uint8_t*>(to);
        std::size_t done = 0;
        while (done < bytes) {
            if (m_begin == m_end && !refill())
                return done > 0 ? std::int64_t(done) : m_failed ? -1 : 0;
            const std::size_t n = std::min(bytes - done, m_end - m_begin);
            std::memcpy(out + done, m_buffer.get() + m_begin, n);
            m_begin += n;
            done += n;
        }
        return std::int64_t(done);
    }

    // A seek inside what is buffered moves in the buffer; any other drops it.
    std::int64_t seek(std::int64_t offset, int whence) {
        // The descriptor's offset is that of the buffer's end.
        const std::int64_t end = m_bufferAt + std::int64_t(m_end);
        const std::int64_t at = end - std::int64_t(m_end - m_begin);
        const std::int64_t target = whence == SEEK_SET ? offset : at + offset;
        if (whence != SEEK_END && target >= m_bufferAt && target <= end) {
            m_begin = std::size_t(target - m_bufferAt);
            return target;
        }
        const std::int64_t moved = whence == SEEK_END
                                       ? file_io::seek(m_file.get(), offset, SEEK_END)
                                       : file_io::seek(m_file.get(), target, SEEK_SET);
        if (moved < 0)
            return -1;
        m_bufferAt = moved;
        m_begin = m_end = 0;
        m_failed = false;
        return moved;
    }

    // Whether a read failed because giveUp said so.
    bool gaveUp() const { return m_gaveUp; }

private:
    static constexpr std::size_t kBufferBytes = 16 * 1024;

    bool refill() {
        if (m_failed)
            return false;
        if (m_giveUp && m_giveUp()) {
            m_gaveUp = m_failed = true;
            return false;
        }
        m_bufferAt += std::int64_t(m_end);
        m_begin = m_end = 0;
        const std::int64_t got = file_io::read(m_file.get(), m_buffer.get(), kBufferBytes);
        m_failed = got < 0;
        m_end = got > 0 ? std::size_t(got) : 0;
        return m_end > 0;
    }

    UniqueFd m_file;
    std::function<bool()> m_giveUp;
    bool m_gaveUp = false;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    // m_buffer holds [m_bufferAt, m_bufferAt + m_end) of the file; the next
    // read starts at m_begin.
    std::int64_t m_bufferAt;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_failed = false;
};

mpg123_ssize_t readSource(void* source, void* buffer, std::size_t bytes) {
    const std::int64_t got = static_cast<BufferedSource*>(source)->read(buffer, bytes);
    return got < 0 ? -1 : mpg123_ssize_t(got);
}
static_assert(sizeof(off_t) == sizeof(std::int64_t), "libmpg123 is to be given 64-bit offsets");
off_t seekSource(void* source, off_t offset, int whence) {
    return off_t(static_cast<BufferedSource*>(source)->seek(offset, whence));
}

std::string textOf(const mpg123_string* text) {
    return text && text->fill > 0 ? tagText(std::string_view(text->p, text->fill)) : std::string();
}

// An ID3v2.4 text frame holds its values apart by NULs, which libmpg123
// keeps in the string it gives.
std::vector<std::string> artistsOf(const mpg123_string* text) {
    std::vector<std::string> artists;
    if (!text)
        return artists;
    std::string_view rest(text->p, text->fill);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        if (std::string name = tagText(rest.substr(0, end)); !name.empty())
            artists.push_back(std::move(name));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return artists;
}

// The front cover if the tag has one that may be shown, else the first
// picture that may.
std::shared_ptr<const CoverPicture> coverOf(const mpg123_id3v2& tag) {
    std::shared_ptr<const CoverPicture> first;
    for (std::size_t i = 0; i < tag.pictures; ++i) {
        const mpg123_picture& picture = tag.picture[i];
        const std::string_view mime(picture.mime_type.p, picture.mime_type.fill);
        auto checked = checkedPicture(mime, {picture.data, picture.data ? picture.size : 0});
        if (!checked)
            continue;
        if (picture.type == mpg123_id3_pic_front_cover)
            return checked;
        if (!first)
            first = std::move(checked);
    }
    return first;
}

// ID3v2 where it has the field (its text libmpg123 gives as UTF-8), else
// ID3v1 (Latin-1, in fixed fields padded with NULs or spaces).
void readId3(mpg123_handle* handle, MediaTags& tags) {
    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    if (!(mpg123_meta_check(handle) & MPG123_ID3) || mpg123_id3(handle, &v1, &v2) != MPG123_OK)
        return;
    if (v2) {
        tags.title = textOf(v2->title);
        tags.artists = artistsOf(v2->artist);
        tags.album = textOf(v2->album);
        tags.picture = coverOf(*v2);
    }
    if (!v1)
        return;
    const auto field = [](const char* text, std::size_t size) {
        return tagTextFromLatin1(std::string_view(text, size));
    };
    if (tags.title.empty())
        tags.title = field(v1->title, sizeof v1->title);
    if (tags.artists.empty()) {
        if (std::string artist = field(v1->artist, sizeof v1->artist); !artist.empty())
            tags.artists.push_back(std::move(artist));
    }
    if (tags.album.empty())
        tags.album = field(v1->album, sizeof v1->album);
}

// A handle as all of ours are: float output at every rate, gapless, seeking
// exactly, resyncing past damage, and quiet.
Mpg123Handle newHandle(std::string& why) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });

    int error = MPG123_OK;
    Mpg123Handle handle(mpg123_new(nullptr, &error));
    if (!handle) {
        why = failure("mpg123_new()", error);
        return nullptr;
    }
    // Gapless: lengths, positions and seeks count the samples an encoder
    // meant, without its delay and padding; not fuzzy: seeks are exact.
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    mpg123_param(handle.get(), MPG123_REMOVE_FLAGS, MPG123_FUZZY, 0);
    mpg123_param(handle.get(), MPG123_RESYNC_LIMIT, kResyncLimit, 0);
    if (!allowFloatOutputOnly(handle.get())) {
        why = "mpg123_format() failed: " + std::string(mpg123_strerror(handle.get()));
        return nullptr;
    }
    return handle;
}

// Opens the stream on `source`, which must outlive the handle's use of it.
bool openSource(mpg123_handle* handle, BufferedSource* source, std::string& why) {
    if (const int rc = mpg123_replace_reader_handle(handle, &readSource, &seekSource, nullptr);
        rc != MPG123_OK) {
        why = failure("mpg123_replace_reader_handle()", rc);
        return false;
    }
    if (const int rc = mpg123_open_handle(handle, source); rc != MPG123_OK) {
        why = failure("mpg123_open_handle()", rc);
        return false;
    }
    return true;
}

// What libmpg123 knows without a scan of the whole file: the frame count of
// a Xing or Info header, or else the file's size over the first frame's
// bitrate.
std::optional<std::uint64_t> framesWithoutScan(mpg123_handle* handle) {
    const off_t frames = mpg123_length(handle);
    if (frames <= 0)
        return std::nullopt;
    return std::uint64_t(frames);
}

// Whether that length is only a guess. It is exact where an encoder's header
// counts the frames (libmpg123 reads a variable bitrate from a Xing header,
// an encoder delay from LAME's Info or Xing) and the stream size the header
// states is what the file holds between its tags. Otherwise it is the size
// over the first frame's bitrate: a little off even at a constant bitrate
// (the last frame, padding), and far off at a variable one without a header
// (`lame -t`; libmpg123 reads no VBRI header either) or once the file lost
// its end (a broken download).
bool lengthIsGuess(mpg123_handle* handle, int fd) {
    mpg123_frameinfo2 info{};
    long delay = -1;
    double unused = 0;
    if (mpg123_info2(handle, &info) != MPG123_OK ||
        mpg123_getstate(handle, MPG123_ENC_DELAY, &delay, &unused) != MPG123_OK)
        return true;
    if (info.vbr == MPG123_CBR && delay < 0)
        return true;
    std::uint8_t head[10] = {};
    const std::uint64_t start = id3v2Length({head, file_io::readAt(fd, head, sizeof head, 0)});
    std::vector<std::uint8_t> frame(4096);
    frame.resize(file_io::readAt(fd, frame.data(), frame.size(), start));
    const std::optional<std::uint64_t> stated = statedStreamBytes(frame);
    const std::int64_t size = file_io::size(fd);
    if (!stated || size < 0 || std::uint64_t(size) < start)
        return true;
    std::uint64_t held = std::uint64_t(size) - start;
    char tag[3] = {};
    if (held >= 128 && file_io::readAt(fd, tag, 3, std::uint64_t(size) - 128) == 3 &&
        std::memcmp(tag, "TAG", 3) == 0)
        held -= 128;
    return *stated != held;
}

// Reads a whole MP3 on a thread of its own, through a handle and a
// descriptor of its own, for its exact length and a seek index of all of it.
// Gives up after kScanTime, keeping the guess: a huge file on a slow drive.
// Its destruction stops it at its next read of the file, and waits for none:
// a read that hangs (a network drive gone) holds up no one, the thread ends
// when it returns, and what it shares with the scan goes with the last of them.
class LengthScan {
public:
    struct SeekIndex {
        std::vector<off_t> offsets;
        off_t step = 0;
    };

    explicit LengthScan(UniqueFd file)
        : m_shared(std::make_shared<Shared>()) {
        s_running.fetch_add(1, std::memory_order_relaxed);
        std::thread([shared = m_shared, file = std::move(file)]() mutable {
            // All the thread holds is let go of before it counts as ended.
            {
                const std::shared_ptr<Shared> own = std::move(shared);
                run(*own, std::move(file));
            }
            s_running.fetch_sub(1, std::memory_order_release);
        }).detach();
    }

    static int running() { return s_running.load(std::memory_order_acquire); }
    ~LengthScan() { m_shared->stop.store(true, std::memory_order_relaxed); }

    LengthScan(const LengthScan&) = delete;
    LengthScan& operator=(const LengthScan&) = delete;

    std::optional<std::uint64_t> frames() const {
        const std::int64_t frames = m_shared->frames.load(std::memory_order_acquire);
        return frames >= 0 ? std::optional<std::uint64_t>(frames) : std::nullopt;
    }

    // The index, once the scan has made it; empty before, and after the first
    // call that got it.
    std::optional<SeekIndex> takeIndex() {
        std::lock_guard lock(m_shared->mutex);
        return std::exchange(m_shared->index, std::nullopt);
    }

private:
    static constexpr std::chrono::seconds kScanTime{2};

    struct Shared {
        std::atomic<bool> stop{false};
        std::atomic<std::int64_t> frames{-1};
        std::mutex mutex;
        std::optional<SeekIndex> index;
    };

    static void run(Shared& shared, UniqueFd file) {
        const auto deadline = std::chrono::steady_clock::now() + kScanTime;
        std::string why;
        Mpg123Handle handle = newHandle(why);
        if (!handle)
            return;
        // Its tags are the decoder's to read; a big picture is not read twice.
        mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_SKIP_ID3V2, 0);
        BufferedSource source(std::move(file), [&] {
            return shared.stop.load(std::memory_order_relaxed) ||
                   std::chrono::steady_clock::now() > deadline;
        });
        // libmpg123 counts the frames up to the first read that fails, so a
        // count cut short by giving up is dropped here; one cut by damage is
        // where decoding ends too.
        if (!openSource(handle.get(), &source, why) || mpg123_scan(handle.get()) != MPG123_OK ||
            source.gaveUp())
            return;
        const off_t frames = mpg123_length(handle.get());
        off_t* offsets = nullptr;
        off_t step = 0;
        std::size_t fill = 0;
        if (mpg123_index(handle.get(), &offsets, &step, &fill) == MPG123_OK && fill > 0) {
            std::lock_guard lock(shared.mutex);
            shared.index = SeekIndex{{offsets, offsets + fill}, step};
        }
        if (frames > 0)
            shared.frames.store(frames, std::memory_order_release);
    }

    static inline std::atomic<int> s_running{0};
    std::shared_ptr<Shared> m_shared;
};

class Mpg123Decoder final : public Decoder {
public:
    Mpg123Decoder(std::unique_ptr<BufferedSource> source, Mpg123Handle handle, AudioFormat format,
                  bool framesEstimated, std::unique_ptr<LengthScan> scan)
        : m_source(std::move(source))
        , m_handle(std::move(handle))
        , m_format(format)
        , m_scan(std::move(scan)) {
        readId3(m_handle.get(), m_tags);
        // What the tag held is copied out; libmpg123 need not keep a picture
        // for the whole play.
        mpg123_meta_free(m_handle.get());
        m_tags.frames = framesWithoutScan(m_handle.get());
        m_tags.framesEstimated = framesEstimated;
    }

    std::optional<std::uint64_t> exactFrames() const override {
        return m_scan ? m_scan->frames() : std::nullopt;
    }

    AudioFormat format() const override { return m_format; }
    MediaTags tags() const override { return m_tags; }

    std::size_t read(float* out, std::size_t frames) override {
        if (m_next) {
            m_format = *m_next;
            m_next.reset();
        }
        auto* bytes = reinterpret_cast<unsigned char*>(out);
        std::size_t done = 0;
        // The bound is taken afresh: the first frame may bring a new format.
        while (done < frames * frameBytes()) {
            if (m_left == 0 && !decodeFrame(done > 0))
                break;
            const std::size_t n = std::min(m_left, frames * frameBytes() - done);
            std::memcpy(bytes + done, m_audio, n);
            m_audio += n;
            m_left -= n;
            done += n;
        }
        return done / frameBytes();
    }

    // The source is a regular file, which libmpg123 found it could seek in.
    bool canSeek() const override { return true; }

    // Exact, as libmpg123 seeks without MPG123_FUZZY: from the nearest frame
    // in its index it reads frame headers up to the one holding `frame`,
    // decodes the few before it that layer III's bit reservoir needs, and
    // cuts the samples ahead of `frame` from the first frame it returns.
    bool seek(std::uint64_t frame) override {
        adoptScannedIndex();
        constexpr auto kLast = std::uint64_t(std::numeric_limits<off_t>::max());
        const off_t at = mpg123_seek(m_handle.get(), off_t(std::min(frame, kLast)), SEEK_SET);
        m_audio = nullptr;
        m_left = 0;
        m_candidate.reset();
        m_changeFrames = 0;
        // A seek that fails has read into damage it could not resync past.
        m_ended = at < 0;
        return true;
    }

private:
    // The scan's index points at frames all over the file, where libmpg123's
    // own reaches only as far as it has read; with it a seek far ahead reads
    // a few frame headers instead of all those up to the frame.
    void adoptScannedIndex() {
        if (!m_scan)
            return;
        if (std::optional<LengthScan::SeekIndex> index = m_scan->takeIndex())
            mpg123_set_index(m_handle.get(), index->offsets.data(), index->step,
                             index->offsets.size());
    }

    // Decodes the next frame worth playing into m_audio. Returns false at the
    // end, or when the format changes and `holding` samples of the old one
    // must be returned first.
    bool decodeFrame(bool holding) {
        while (!m_ended) {
            off_t number = 0;
            unsigned char* audio = nullptr;
            std::size_t bytes = 0;
            const int rc = mpg123_decode_frame(m_handle.get(), &number, &audio, &bytes);
            if (rc == MPG123_NEW_FORMAT) {
                const AudioFormat next = currentFormat();
                if (next == m_format || next.channels == 0)
                    continue;
                if (holding) {
                    m_next = next;
                    return false;
                }
                m_format = next;
                continue;
            }
            if (rc != MPG123_OK) {
                // MPG123_DONE, or damage past the resync limit: what decoded plays.
                m_ended = true;
                break;
            }
            if (bytes > 0 && belongsToStream()) {
                m_audio = audio;
                m_left = bytes;
                return true;
            }
        }
        return false;
    }

    // Inside a damaged stretch libmpg123 resyncs onto false frame headers in
    // the garbage and decodes them into loud noise. Those frames rarely agree
    // with the stream's version, layer, rate and mode; a real change of
    // stream shows itself by persisting, so it is taken after a few frames.
    bool belongsToStream() {
        mpg123_frameinfo2 info{};
        if (mpg123_info2(m_handle.get(), &info) != MPG123_OK)
            return true;
        const StreamKey key{info.version, info.layer, info.rate, info.mode == MPG123_M_MONO};
        if (!m_stream || *m_stream == key) {
            m_stream = key;
            m_changeFrames = 0;
            return true;
        }
        m_changeFrames = m_candidate == key ? m_changeFrames + 1 : 1;
        m_candidate = key;
        if (m_changeFrames < kFramesToChangeStream)
            return false;
        m_stream = key;
        return true;
    }

    std::size_t frameBytes() const { return sizeof(float) * std::size_t(m_format.channels); }

    AudioFormat currentFormat() {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(m_handle.get(), &rate, &channels, &encoding) != MPG123_OK)
            return {};
        return {int(rate), channels};
    }

    // The file outlives the handle that reads it.
    std::unique_ptr<BufferedSource> m_source;
    Mpg123Handle m_handle;
    AudioFormat m_format;
    MediaTags m_tags;
    std::optional<AudioFormat> m_next;
    bool m_ended = false;
    const unsigned char* m_audio = nullptr;
    std::size_t m_left = 0;

    struct StreamKey {
        int version;
        int layer;
        long rate;
        bool mono;
        bool operator==(const StreamKey&) const = default;
    };
    static constexpr int kFramesToChangeStream = 8;
    std::optional<StreamKey> m_stream;
    std::optional<StreamKey> m_candidate;
    int m_changeFrames = 0;
    std::unique_ptr<LengthScan> m_scan;
};

} // namespace

std::unique_ptr<Decoder> openMpg123Decoder(UniqueFd file, std::string& why) {
    Mpg123Handle handle = newHandle(why);
    if (!handle)
        return nullptr;
    // Only the decoder keeps pictures: each costs its size in memory.
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_PICTURE, 0);
    const int fd = file.get();
    auto source = std::make_unique<BufferedSource>(std::move(file));
    if (!openSource(handle.get(), source.get(), why))
        return nullptr;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (const int rc = mpg123_getformat(handle.get(), &rate, &channels, &encoding);
        rc != MPG123_OK) {
        why = failure("mpg123_getformat()", rc);
        return nullptr;
    }
    std::unique_ptr<LengthScan> scan;
    const bool guess = lengthIsGuess(handle.get(), fd);
    if (UniqueFd again(guess ? file_io::reopen(fd) : -1); again)
        scan = std::make_unique<LengthScan>(std::move(again));
    return std::make_unique<Mpg123Decoder>(std::move(source), std::move(handle),
                                           AudioFormat{int(rate), channels}, guess,
                                           std::move(scan));
}

int runningLengthScans() {
    return LengthScan::running();
}
