#include "sndfile_decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// libsndfile reads through our descriptor, so its ownership stays plain: the
// decoder holds it and closes it after sf_close().
sf_count_t fileLength(void* fd) {
    return file_io::size(*static_cast<int*>(fd));
}
sf_count_t fileSeek(sf_count_t offset, int whence, void* fd) {
    return file_io::seek(*static_cast<int*>(fd), offset, whence);
}
sf_count_t fileRead(void* buffer, sf_count_t count, void* fd) {
    const std::int64_t got = file_io::read(*static_cast<int*>(fd), buffer, std::size_t(count));
    return got < 0 ? 0 : got;
}
sf_count_t fileWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t fileTell(void* fd) {
    return file_io::seek(*static_cast<int*>(fd), 0, SEEK_CUR);
}

SF_VIRTUAL_IO fileIo{fileLength, fileSeek, fileRead, fileWrite, fileTell};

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
    SndfileDecoder(std::unique_ptr<int> fd, AudioFormat format)
        : m_fd(std::move(fd))
        , m_format(format) {}

    // Opens with the descriptor held at a stable address for the callbacks.
    bool open(std::string& why, SF_INFO& info) {
        m_file.reset(sf_open_virtual(&fileIo, SFM_READ, &info, m_fd.get()));
        if (!m_file) {
            why = std::string("sf_open_virtual() failed: ") + sf_strerror(nullptr);
            return false;
        }
        return true;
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

    ~SndfileDecoder() override {
        m_file.reset();
        file_io::close(*m_fd);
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
    std::unique_ptr<int> m_fd;
    SndfileHandle m_file;
    AudioFormat m_format;
    MediaTags m_tags;
};

} // namespace

std::unique_ptr<Decoder> openSndfileDecoder(UniqueFd file, std::string& why) {
    auto decoder =
        std::make_unique<SndfileDecoder>(std::make_unique<int>(file.release()), AudioFormat{});
    SF_INFO info{};
    if (!decoder->open(why, info))
        return nullptr;
    if (!isWaveFamily(info.format)) {
        why = "not a WAV file";
        return nullptr;
    }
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
    return decoder;
}
