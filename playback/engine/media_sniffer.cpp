/*
 * Recognises WAV and MPEG audio from raw bytes, and measures the tag ahead of the MPEG frames and
 * the stream size an encoder wrote into the first of them. The functions keep no state and work on
 * the caller's span alone. Both MPEG questions rest on one header parser: one hops from header to
 * header by the length it gives, the other bounds its look into the first frame with it. Both skip
 * leading zeros but no ID3v2 tag, so the caller must step over that first.
 */
#include "media_sniffer.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

struct FrameHeader {
    int version; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer;   // 1..3
    int sampleRate;
    std::uint64_t length;
    bool mono;
    bool crc;
};

// In kbit/s. The zeros in the first and last columns are never looked up, since parseHeader()
// refuses indexes 0 and 15.
constexpr int kBitrates[2][3][16] = {
    // MPEG-1, layers I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    // MPEG-2 and 2.5, layers I, II, III
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};

constexpr int kSampleRates[4][3] = {
    {11025, 12000, 8000},  // MPEG-2.5
    {0, 0, 0},             // reserved
    {22050, 24000, 16000}, // MPEG-2
    {44100, 48000, 32000}, // MPEG-1
};

// Free-format streams (bitrate index 0) are refused: their frame length is
// not in the header, so they cannot be told from noise this cheaply.
std::optional<FrameHeader> parseHeader(const std::uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = (p[2] >> 4) & 15;
    const int rateIndex = (p[2] >> 2) & 3;
    const int padding = (p[2] >> 1) & 1;
    // Besides dropping reserved values this guards the tables: version 1 has a sample rate of 0,
    // which would be divided by below, and rate index 3 lies past the end of its row.
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    const int layer = 4 - layerBits;
    const int sampleRate = kSampleRates[version][rateIndex];
    const std::uint64_t bitrate =
        std::uint64_t(kBitrates[version == 3 ? 0 : 1][layer - 1][bitrateIndex]) * 1000;
    std::uint64_t length = 0;
    if (layer == 1)
        length = (12 * bitrate / sampleRate + padding) * 4;
    else if (layer == 3 && version != 3)
        length = 72 * bitrate / sampleRate + padding;
    else
        length = 144 * bitrate / sampleRate + padding;
    const bool mono = ((p[3] >> 6) & 3) == 3;
    const bool crc = (p[1] & 1) == 0;
    return FrameHeader{version, layer, sampleRate, length, mono, crc};
}

std::uint32_t readBe32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Bitrate, padding and mode are left out, as they may differ between frames of one stream.
bool sameStream(const FrameHeader& a, const FrameHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

} // namespace

bool isRiffWave(std::span<const std::uint8_t> head) {
    if (head.size() < 12)
        return false;
    const bool riff = std::memcmp(head.data(), "RIFF", 4) == 0 ||
                      std::memcmp(head.data(), "RIFX", 4) == 0 ||
                      std::memcmp(head.data(), "RF64", 4) == 0;
    return riff && std::memcmp(head.data() + 8, "WAVE", 4) == 0;
}

std::uint64_t id3v2Length(std::span<const std::uint8_t> head) {
    if (head.size() < 10 || std::memcmp(head.data(), "ID3", 3) != 0)
        return 0;
    const std::uint8_t major = head[3];
    if (major < 2 || major > 4 || head[4] == 0xFF)
        return 0;
    std::uint64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (head[i] & 0x80)
            return 0;
        // Seven bits a byte: 00 00 02 01 is 2 * 128 + 1 = 257.
        size = (size << 7) | head[i];
    }
    // The size field counts neither the header nor the footer, ten bytes each.
    const bool footer = major == 4 && (head[5] & 0x10);
    return 10 + size + (footer ? 10 : 0);
}

bool startsWithMpegFrames(std::span<const std::uint8_t> bytes, std::uint64_t remaining) {
    const std::uint64_t available = std::min<std::uint64_t>(bytes.size(), remaining);
    std::uint64_t pos = 0;
    while (pos < available && bytes[pos] == 0)
        ++pos;
    std::optional<FrameHeader> first;
    int frames = 0;
    while (frames < 3) {
        // A file cut inside its last frame still plays what it has; a lone
        // header claiming more bytes than the file holds is likely noise.
        if (pos == remaining || (pos + 128 == remaining && pos + 3 <= available &&
                                 std::memcmp(bytes.data() + pos, "TAG", 3) == 0))
            return frames >= 1;
        if (pos > remaining)
            return frames >= 2;
        if (pos + 4 > available)
            return false;
        const auto header = parseHeader(bytes.data() + pos);
        if (!header || (first && !sameStream(*first, *header)))
            return false;
        if (!first)
            first = header;
        ++frames;
        // May land past the buffer, which the checks at the loop's top catch before the next read.
        pos += header->length;
    }
    return true;
}

std::optional<std::uint64_t> statedStreamBytes(std::span<const std::uint8_t> bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size() && bytes[pos] == 0)
        ++pos;
    const std::span<const std::uint8_t> frame = bytes.subspan(pos);
    const auto header = frame.size() >= 4 ? parseHeader(frame.data()) : std::nullopt;
    if (!header || header->layer != 3)
        return std::nullopt;
    // Xing and Info sit right after the side information, whose size depends
    // on the version and the channels: the tag, flags, and (flag 1) the frame
    // count before (flag 2) the byte count.
    const std::size_t sideInfo =
        header->version == 3 ? (header->mono ? 17 : 32) : (header->mono ? 9 : 17);
    // An MPEG-1 stereo frame without a CRC has the tag at 4 + 32 = 36.
    const std::size_t xing = 4 + (header->crc ? 2 : 0) + sideInfo;
    const std::size_t frameBytes = std::min<std::size_t>(frame.size(), header->length);
    // The 16 bytes are tag, flags and both counts, so the last read below stays inside the frame
    // even when the frame count comes first.
    if (xing + 16 > frameBytes || (std::memcmp(frame.data() + xing, "Xing", 4) != 0 &&
                                   std::memcmp(frame.data() + xing, "Info", 4) != 0))
        return std::nullopt;
    const std::uint32_t flags = readBe32(frame.data() + xing + 4);
    if (!(flags & 2))
        return std::nullopt;
    return std::uint64_t(readBe32(frame.data() + xing + 8 + (flags & 1 ? 4 : 0)));
}
