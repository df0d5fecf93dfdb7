#pragma once

#include "audio_engine.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

// Decoders that hang where the test says, as a read of a dead network mount
// does: they block until the test lets them go. Shared by the test's thread
// and the engine's workers.
struct DecoderFaults {
    std::atomic<bool> blockAtOpen{false};
    // Reads block once so many frames have been read (0: never).
    std::atomic<std::size_t> blockAfterFrames{0};
    std::atomic<bool> blocking{false}; // a call is blocked now
    std::atomic<int> alive{0};         // decoders made and not yet destroyed

    void letGo();
    void block();

private:
    std::mutex m_mutex;
    std::condition_variable m_let;
    bool m_gone = false;
};

// openDecoder()'s decoders, with those faults.
DecoderFactory faultDecoders(std::shared_ptr<DecoderFaults> faults);
