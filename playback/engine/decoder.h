#pragma once

#include "media_tags.h"

#include <cstddef>
#include <memory>
#include <string>

// Interleaved float samples at this rate and channel count.
struct AudioFormat {
    int rate = 0;
    int channels = 0;

    bool operator==(const AudioFormat&) const = default;
};

// A file being decoded to float samples, in [-1, 1] for full scale.
// Not thread-safe: one thread drives it.
class Decoder {
public:
    virtual ~Decoder() = default;

    // The format of the frames the last read() returned (before the first read,
    // of the first frames). An MP3 may change it midway; read() never mixes two
    // formats in one call.
    virtual AudioFormat format() const = 0;

    // Decodes up to `frames` frames into `out` (room for frames * channels
    // samples at kMaxChannels). Returns 0 at the end only;
    // a damaged or truncated stream ends early rather than failing.
    virtual std::size_t read(float* out, std::size_t frames) = 0;

    // As read when the file was opened.
    virtual MediaTags tags() const { return {}; }

    static constexpr int kMaxChannels = 8;
};

// Opens a regular file and picks its decoder from the content, never the name.
// Returns null and says why when the file is not playable audio. Never blocks
// on a FIFO or a device node. Needs no sound device.
std::unique_ptr<Decoder> openDecoder(const std::string& path, std::string& why);
