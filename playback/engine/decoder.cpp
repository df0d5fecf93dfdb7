/*
 * Picks a decoder from a file's leading bytes: RIFF/WAVE goes to libsndfile, MPEG frames go to
 * libmpg123, and the rest yields null with a reason. Sniffing reads by offset, so the chosen
 * decoder receives the descriptor still positioned at the start.
 */
#include "decoder.h"

#include "media_sniffer.h"
#include "mpg123_decoder.h"
#include "sndfile_decoder.h"

#include <vector>

namespace {

std::vector<std::uint8_t> readAt(int fd, std::uint64_t offset, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    bytes.resize(file_io::readAt(fd, bytes.data(), length, offset));
    return bytes;
}

bool isMpegFile(int fd, std::span<const std::uint8_t> head, std::uint64_t size, std::string& why) {
    const std::uint64_t tag = id3v2Length(head);
    if (tag >= size && tag > 0) {
        why = "the file ends inside its ID3v2 tag";
        return false;
    }
    // Frames are looked for after the tag: with a 2000-byte tag in a 50000-byte file, sniffing
    // starts at offset 2000 with 48000 bytes left.
    const bool frames = tag == 0 ? startsWithMpegFrames(head, size)
                                 : startsWithMpegFrames(readAt(fd, tag, kSniffBytes), size - tag);
    if (!frames)
        why = "neither a WAV nor an MPEG audio file";
    return frames;
}

} // namespace

std::unique_ptr<Decoder> openDecoder(const std::string& path, std::string& why) {
    std::uint64_t size = 0;
    UniqueFd fd(file_io::openRegular(path, size, why));
    if (!fd)
        return nullptr;
    const std::vector<std::uint8_t> head = readAt(fd.get(), 0, kSniffBytes);
    if (isRiffWave(head))
        return openSndfileDecoder(std::move(fd), why);
    if (isMpegFile(fd.get(), head, size, why))
        return openMpg123Decoder(std::move(fd), why);
    return nullptr;
}
