#include "sndfile_decoder.h"

#include "media_sniffer.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// libsndfile reads through our descriptor, so its ownership stays plain: the
// decoder holds it and closes it after sf_close(). A WAV still being written
// says so with sizes of 0, which libsndfile takes for no audio; the size
// fields in `unknownSizes` read as 0xFFFFFFFF instead, which it takes for
// "up to the end of the file".
struct WavSource {
    int fd = -1;
    std::vector<std::uint64_t> unknownSizes;
};

sf_count_t fileLength(void* source) {
    return file_io::size(static_cast<WavSource*>(source)->fd);
}
sf_count_t fileSeek(sf_count_t offset, int whence, void* source) {
    return file_io::seek(static_cast<WavSource*>(source)->fd, offset, whence);
}
sf_count_t fileRead(void* buffer, sf_count_t count, void* opaque) {
    auto* source = static_cast<WavSource*>(opaque);
    const std::int64_t at = file_io::seek(source->fd, 0, SEEK_CUR);
    const std::int64_t got = file_io::read(source->fd, buffer, std::size_t(count));
    if (got <= 0)
        return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (const std::uint64_t field : source->unknownSizes) {
        for (std::uint64_t byte = field; byte < field + 4; ++byte) {
            if (at >= 0 && byte >= std::uint64_t(at) && byte < std::uint64_t(at + got))
                bytes[byte - std::uint64_t(at)] = 0xFF;
        }
    }
    return got;
}
sf_count_t fileWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t fileTell(void* source) {
    return file_io::seek(static_cast<WavSource*>(source)->fd, 0, SEEK_CUR);
}

SF_VIRTUAL_IO fileIo{fileLength, fileSeek, fileRead, fileWrite, fileTell};

std::uint32_t readLe32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// The size fields of a RIFF WAV whose data chunk says 0 but is followed by
// bytes: its writer has not come back to fill them in. Empty otherwise.
std::vector<std::uint64_t> unfinishedSizes(int fd) {
    std::uint8_t head[kSniffBytes];
    const std::size_t length = file_io::readAt(fd, head, sizeof head, 0);
    const std::int64_t fileSize = file_io::size(fd);
    if (length < 12 || std::memcmp(head, "RIFF", 4) != 0)
        return {};
    for (std::size_t chunk = 12; chunk + 8 <= length;) {
        const std::uint32_t size = readLe32(head + chunk + 4);
        if (std::memcmp(head + chunk, "data", 4) == 0) {
            if (size != 0 || std::int64_t(chunk + 8) >= fileSize)
                return {};
            std::vector<std::uint64_t> fields{chunk + 4};
            if (readLe32(head + 4) == 0)
                fields.push_back(4);
            return fields;
        }
        chunk += 8 + std::size_t(size) + (size & 1);
    }
    return {};
}

struct SndfileDeleter {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileDeleter>;

bool isWaveFamily(int format) {
    const int container = format & SF_FORMAT_TYPEMASK;
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ||
           container == SF_FORMAT_RF64;
}

class SndfileDecoder final : public Decoder {
public:
    explicit SndfileDecoder(int fd)
        : m_source(std::make_unique<WavSource>()) {
        m_source->fd = fd;
    }

    // Opens with the source held at a stable address for the callbacks.
    bool open(std::string& why, SF_INFO& info) {
        m_file.reset(sf_open_virtual(&fileIo, SFM_READ, &info, m_source.get()));
        if (!m_file) {
            why = std::string("sf_open_virtual() failed: ") + sf_strerror(nullptr);
            return false;
        }
        return true;
    }

    // Opens again, reading the sizes of an unfinished WAV as unknown; false
    // when it is not one.
    bool reopenUnfinished(std::string& why, SF_INFO& info) {
        m_file.reset();
        m_source->unknownSizes = unfinishedSizes(m_source->fd);
        if (m_source->unknownSizes.empty() || file_io::seek(m_source->fd, 0, SEEK_SET) != 0)
            return false;
        info = {};
        return open(why, info);
    }

    void setFormat(AudioFormat format) { m_format = format; }

    // The INFO chunk's INAM, IART and IPRD.
    void readTags(const SF_INFO& info) {
        const auto text = [this](int type) {
            const char* value = sf_get_string(m_file.get(), type);
            return value ? tagTextOfEitherEncoding(value) : std::string();
        };
        m_tags.title = text(SF_STR_TITLE);
        if (std::string artist = text(SF_STR_ARTIST); !artist.empty())
            m_tags.artists.push_back(std::move(artist));
        m_tags.album = text(SF_STR_ALBUM);
        m_tags.frames = std::uint64_t(info.frames);
    }
    MediaTags tags() const override { return m_tags; }

    void setSeekable(const SF_INFO& info) {
        m_seekable = info.seekable != 0;
        m_frames = std::uint64_t(info.frames);
    }
    bool canSeek() const override { return m_seekable; }

    // libsndfile refuses a seek past its frame count, where reading ends;
    // for a WAV still being written that count is the one the open saw.
    bool seek(std::uint64_t frame) override {
        return m_seekable &&
               sf_seek(m_file.get(), sf_count_t(std::min(frame, m_frames)), SEEK_SET) >= 0;
    }

    ~SndfileDecoder() override {
        m_file.reset();
        file_io::close(m_source->fd);
    }

    AudioFormat format() const override { return m_format; }

    std::size_t read(float* out, std::size_t frames) override {
        const sf_count_t got = sf_readf_float(m_file.get(), out, sf_count_t(frames));
        if (got <= 0)
            return 0;
        // A float WAV can hold NaN and infinities; they are not sound. Nor are
        // huge finite values, whose sums in the resampler overflow to infinity:
        // anything past twice full scale is clipped here.
        const auto samples = std::size_t(got) * std::size_t(m_format.channels);
        std::transform(out, out + samples, out, [](float s) {
            return std::isfinite(s) ? std::clamp(s, -2.0f, 2.0f) : 0.0f;
        });
        return std::size_t(got);
    }

private:
    std::unique_ptr<WavSource> m_source;
    SndfileHandle m_file;
    AudioFormat m_format;
    MediaTags m_tags;
    bool m_seekable = false;
    std::uint64_t m_frames = 0;
};

} // namespace

std::unique_ptr<Decoder> openSndfileDecoder(UniqueFd file, std::string& why) {
    auto decoder = std::make_unique<SndfileDecoder>(file.release());
    SF_INFO info{};
    if (!decoder->open(why, info))
        return nullptr;
    if (!isWaveFamily(info.format)) {
        why = "not a WAV file";
        return nullptr;
    }
    if (info.frames <= 0 && decoder->reopenUnfinished(why, info) && !isWaveFamily(info.format))
        info.frames = 0;
    if (info.frames <= 0) {
        why = "the WAV file holds no audio";
        return nullptr;
    }
    // Rates far outside what any device plays make SDL's resampler size its
    // buffers with overflowed arithmetic (14.7 MHz asks calloc for a negative size).
    if (info.channels < 1 || info.channels > Decoder::kMaxChannels || info.samplerate < 1000 ||
        info.samplerate > 768000) {
        why = "unsupported channel count or sample rate";
        return nullptr;
    }
    decoder->setFormat({info.samplerate, info.channels});
    decoder->readTags(info);
    decoder->setSeekable(info);
    return decoder;
}
