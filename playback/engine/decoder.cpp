#include "decoder.h"

#include "media_sniffer.h"
#include "mpg123_decoder.h"
#include "sndfile_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::vector<std::uint8_t> readAt(int fd, std::uint64_t offset, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, bytes.data() + done, length - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    bytes.resize(done);
    return bytes;
}

// Non-blocking, so that a FIFO or a device node given as a path cannot hang
// the open; fstat on the opened descriptor then refuses anything but a
// regular file, with no window for the path to change in between.
UniqueFd openRegularFile(const std::string& path, std::uint64_t& size, std::string& why) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        why = "open() failed: " + std::string(std::strerror(errno));
        return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return {};
    }
    size = std::uint64_t(st.st_size);
    return fd;
}

bool isMpegFile(int fd, std::span<const std::uint8_t> head, std::uint64_t size, std::string& why) {
    const std::uint64_t tag = id3v2Length(head);
    if (tag >= size && tag > 0) {
        why = "the file ends inside its ID3v2 tag";
        return false;
    }
    const bool frames = tag == 0 ? startsWithMpegFrames(head, size)
                                 : startsWithMpegFrames(readAt(fd, tag, kSniffBytes), size - tag);
    if (!frames)
        why = "neither a WAV nor an MPEG audio file";
    return frames;
}

} // namespace

std::unique_ptr<Decoder> openDecoder(const std::string& path, std::string& why) {
    std::uint64_t size = 0;
    UniqueFd fd = openRegularFile(path, size, why);
    if (!fd)
        return nullptr;
    const std::vector<std::uint8_t> head = readAt(fd.get(), 0, kSniffBytes);
    if (isRiffWave(head))
        return openSndfileDecoder(std::move(fd), why);
    if (isMpegFile(fd.get(), head, size, why))
        return openMpg123Decoder(std::move(fd), why);
    return nullptr;
}
