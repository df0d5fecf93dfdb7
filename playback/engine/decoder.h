#pragma once

#include "media_tags.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Interleaved float samples at this rate and channel count.
struct AudioFormat {
    int rate = 0;
    int channels = 0;

    bool operator==(const AudioFormat&) const = default;
};

// A file being decoded to float samples, in [-1, 1] for full scale.
// One thread drives it (read, seek, format, tags); exactFrames() alone may be
// called from any thread.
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

    // Whether seek() can move in this media. Fixed from the open on.
    virtual bool canSeek() const { return false; }

    // Moves so that the next read() returns frame `frame` exactly, counted
    // from the start at the rate of the first format (as MediaTags::frames).
    // At or past the end, the next read() returns 0. Returns false, with
    // the position unchanged, when the media cannot seek; true otherwise, also
    // for a damaged file, which then plays from the first frame it holds
    // after the damage (or ends). To find the frame an MP3 reads the frame
    // headers between the nearest point it knows and `frame`: a few once its
    // scan (below) is done, up to all those of a long file before.
    virtual bool seek(std::uint64_t /*frame*/) { return false; }

    // The length found by reading the whole file, for media whose
    // tags().frames is only an estimate (MediaTags::framesEstimated): empty
    // until a scan the decoder started at its open has finished (milliseconds
    // for an hour from a local disk), and for good when it cannot (it gives
    // up after 2 s, keeping the estimate). It may equal the estimate. Set
    // once, never changed. Any thread may call, at any time.
    virtual std::optional<std::uint64_t> exactFrames() const { return std::nullopt; }

    static constexpr int kMaxChannels = 8;
};

// Opens a regular file and picks its decoder from the content, never the name.
// Returns null and says why when the file is not playable audio. Never blocks
// on a FIFO or a device node. Needs no sound device.
std::unique_ptr<Decoder> openDecoder(const std::string& path, std::string& why);
