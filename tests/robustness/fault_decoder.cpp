/*
 * Wraps openDecoder()'s decoders so that an open or a read can be held in block() until letGo().
 * The factory and each decoder share ownership of one DecoderFaults, so it lives as long as any of
 * them.
 */
#include "fault_decoder.h"

void DecoderFaults::block() {
    std::unique_lock lock(m_mutex);
    blocking = true;
    m_let.wait(lock, [this] { return m_gone; });
    blocking = false;
}

void DecoderFaults::letGo() {
    {
        // Set under the mutex, so that a thread between its check and its sleep in block() cannot
        // miss the notify. It stays set, so later block() calls return at once.
        std::lock_guard lock(m_mutex);
        m_gone = true;
    }
    m_let.notify_all();
}

namespace {

class FaultDecoder final : public Decoder {
public:
    FaultDecoder(std::unique_ptr<Decoder> decoder, std::shared_ptr<DecoderFaults> faults)
        : m_decoder(std::move(decoder))
        , m_faults(std::move(faults)) {
        ++m_faults->alive;
    }
    ~FaultDecoder() override { --m_faults->alive; }

    AudioFormat format() const override { return m_decoder->format(); }
    MediaTags tags() const override { return m_decoder->tags(); }

    std::size_t read(float* out, std::size_t frames) override {
        const std::size_t limit = m_faults->blockAfterFrames;
        // Checked before reading, so the call that reaches the limit still returns: at 44100, with
        // reads of 1024 frames, the 44th brings 45056 and the 45th blocks.
        if (limit > 0 && m_read >= limit)
            m_faults->block();
        const std::size_t got = m_decoder->read(out, frames);
        m_read += got;
        return got;
    }

private:
    const std::unique_ptr<Decoder> m_decoder;
    const std::shared_ptr<DecoderFaults> m_faults;
    std::size_t m_read = 0;
};

} // namespace

DecoderFactory faultDecoders(std::shared_ptr<DecoderFaults> faults) {
    return [faults](const std::string& path, std::string& why) -> std::unique_ptr<Decoder> {
        if (faults->blockAtOpen)
            faults->block();
        auto decoder = openDecoder(path, why);
        if (!decoder)
            return nullptr;
        return std::make_unique<FaultDecoder>(std::move(decoder), faults);
    };
}
