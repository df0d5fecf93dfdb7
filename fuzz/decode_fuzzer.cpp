// Feeds arbitrary bytes, as a file, through what a URL write runs before any
// sound is made: the decoder choice, then whichever decoder it picked, pumped
// to the end into the ring in a device's format (converted, or decoded
// straight into the ring when the formats agree). Both decoders also get the
// bytes directly, held to their contract call by call, since a sniffer that
// lets the wrong file through must still find a decoder that cannot be broken.

#include "decoder.h"
#include "media_pump.h"
#include "mpg123_decoder.h"
#include "sample_ring.h"
#include "sndfile_decoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// One scratch file per fuzzing process, unlinked at once so that no run, not
// even a crashing one, leaves it behind; the decoders reach it by its
// descriptor's name.
class ScratchFile {
public:
    ScratchFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "decode-XXXXXX").string();
        m_fd = ::mkstemp(pattern.data());
        if (m_fd < 0) {
            std::perror("mkstemp");
            std::abort();
        }
        ::unlink(pattern.c_str());
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }

    void write(const std::uint8_t* data, std::size_t size) const {
        if (::ftruncate(m_fd, 0) != 0 ||
            (size > 0 && ::pwrite(m_fd, data, size, 0) != ssize_t(size))) {
            std::perror("writing the scratch file");
            std::abort();
        }
    }

    const std::string& path() const { return m_path; }
    UniqueFd reopen() const { return UniqueFd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC)); }

private:
    int m_fd = -1;
    std::string m_path;
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "decode_fuzzer: %s\n", what);
    std::abort();
}

// Seeks far past any end, then into the middle, as a listener scrubbing
// would; past the end nothing is left to read.
void seekAround(Decoder& decoder, std::vector<float>& buffer) {
    if (!decoder.canSeek())
        return;
    if (!decoder.seek(std::uint64_t(1) << 40))
        fail("seek() refused in media that can seek");
    if (decoder.read(buffer.data(), 1) != 0)
        fail("read() after a seek past the end returned frames");
    const std::uint64_t middle = decoder.tags().frames.value_or(0) / 2;
    if (!decoder.seek(middle))
        fail("seek() refused in media that can seek");
}

// Reads to the end, holding the decoder to its contract on every call; a
// few calls in, it seeks about and then back to where it was.
void drain(Decoder* decoder) {
    if (!decoder)
        return;
    constexpr std::size_t kFrames = 1024;
    std::vector<float> buffer(kFrames * Decoder::kMaxChannels);
    // Odd-sized reads too, so that partial frames inside the decoders get hit.
    static constexpr std::size_t kSizes[] = {kFrames, 1, 333, 4096 / 7};
    std::uint64_t position = 0;
    for (std::size_t call = 0;; ++call) {
        if (call == 3) {
            seekAround(*decoder, buffer);
            if (decoder->canSeek() && !decoder->seek(position))
                fail("seek() back refused");
        }
        const std::size_t want = kSizes[call % std::size(kSizes)];
        const std::size_t got = decoder->read(buffer.data(), want);
        position += got;
        if (got == 0)
            return;
        if (got > want)
            fail("read() returned more frames than asked for");
        const AudioFormat format = decoder->format();
        if (format.channels < 1 || format.channels > Decoder::kMaxChannels || format.rate <= 0)
            fail("read() returned frames in an impossible format");
        for (std::size_t i = 0; i < got * std::size_t(format.channels); ++i)
            if (!std::isfinite(buffer[i]))
                fail("read() returned a sample that is not a finite number");
    }
}

// What the device would get: every sample a finite number.
void pump(Decoder* decoder) {
    if (!decoder)
        return;
    constexpr AudioFormat kDevice{48000, 2};
    SampleRing ring(4096);
    MediaPump pump(*decoder, kDevice);
    std::vector<float> out(ring.capacity());
    for (;;) {
        const bool more = pump.fill(ring, 0);
        const std::size_t got = ring.read(out.data(), ring.readable());
        for (std::size_t i = 0; i < got; ++i)
            if (!std::isfinite(out[i]))
                fail("the pump put a sample that is not a finite number into the ring");
        if (!more && ring.readable() == 0)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFile file;
    file.write(data, size);

    std::string why;
    pump(openDecoder(file.path(), why).get());
    drain(openMpg123Decoder(file.reopen(), why).get());
    drain(openSndfileDecoder(file.reopen(), why).get());
    // A length scan stops at its next read once its decoder is gone.
    while (runningLengthScans() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
