#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>
#include <span>

// A single-producer single-consumer ring of float samples, lock-free: the
// decode worker writes, the device callback reads. Only the producer moves
// the head (write, commit) and only the consumer the tail (read, skipTo).
// Positions count every sample since the ring was made, so they only grow;
// the producer publishes with release what the consumer acquires, and back.
//
//   tail (read)           head (write)
//      v                     v
//   [ .. s s s s s s s s s . . . . ]   readable = head - tail
class SampleRing {
public:
    // Rounded up to a power of two so positions wrap with a mask. The last
    // `history` samples read are never overwritten, so that the consumer can
    // read them again (unread()).
    explicit SampleRing(std::size_t capacity, std::size_t history = 0)
        : m_capacity(std::bit_ceil(std::max<std::size_t>(capacity + history, 2)))
        , m_history(std::min(history, m_capacity - 1))
        , m_data(std::make_unique<float[]>(m_capacity)) {}

    std::size_t capacity() const { return m_capacity - m_history; }

    // Producer side.
    std::size_t writable() const {
        // More than the room after an unread(), until that is read again.
        const std::size_t used =
            m_head.load(std::memory_order_relaxed) - m_tail.load(std::memory_order_acquire);
        return used < capacity() ? capacity() - used : 0;
    }
    // Writes what fits of `samples`, up to two stretches where the ring wraps.
    std::size_t write(const float* samples, std::size_t count) {
        std::size_t done = 0;
        for (std::span<float> region; done < count && !(region = writableRegion()).empty();) {
            const std::size_t n = std::min(region.size(), count - done);
            std::copy_n(samples + done, n, region.data());
            commit(n);
            done += n;
        }
        return done;
    }

    // The free stretch at the write position up to the ring's end, for a
    // producer that fills it in place (a decoder whose output needs no
    // conversion); commit() then publishes what it wrote.
    std::span<float> writableRegion() {
        const std::size_t start = m_head.load(std::memory_order_relaxed) & (m_capacity - 1);
        return {m_data.get() + start, std::min(writable(), m_capacity - start)};
    }
    void commit(std::size_t count) {
        m_head.store(m_head.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }
    // Where the next sample written goes.
    std::size_t writePosition() const { return m_head.load(std::memory_order_relaxed); }
    // Everything written has been read or skipped.
    bool drained() const {
        return m_tail.load(std::memory_order_acquire) == m_head.load(std::memory_order_relaxed);
    }

    // Consumer side.
    std::size_t readable() const {
        return m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_relaxed);
    }
    std::size_t read(float* samples, std::size_t count) {
        return readWith(count, [&](const float* from, std::size_t n) {
            samples = std::copy_n(from, n, samples);
        });
    }

    // Reads up to `count` samples without a copy of its own: `sink` is called
    // with each contiguous stretch (one, or two where the ring wraps).
    template <typename Sink> std::size_t readWith(std::size_t count, Sink&& sink) {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        count = std::min(count, readable());
        const std::size_t start = tail & (m_capacity - 1);
        const std::size_t first = std::min(count, m_capacity - start);
        sink(m_data.get() + start, first);
        if (count > first)
            sink(m_data.get(), count - first);
        m_tail.store(tail + count, std::memory_order_release);
        return count;
    }

    // Moves reading back over up to `count` of the samples read last, at most
    // the history the ring keeps, and returns how many it moved back over.
    // The producer may be writing meanwhile: what it fills stays clear of
    // the history.
    std::size_t unread(std::size_t count) {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        count = std::min({count, m_history, tail});
        m_tail.store(tail - count, std::memory_order_release);
        return count;
    }
    // Where the next sample read comes from.
    std::size_t readPosition() const { return m_tail.load(std::memory_order_relaxed); }
    // Passes over what is readable before `position`, a write position the
    // producer has reached; nothing where reading has got there already.
    void skipTo(std::size_t position) {
        if (position > m_tail.load(std::memory_order_relaxed))
            m_tail.store(position, std::memory_order_release);
    }

private:
    const std::size_t m_capacity;
    const std::size_t m_history;
    std::unique_ptr<float[]> m_data;
    alignas(64) std::atomic<std::size_t> m_head{0};
    alignas(64) std::atomic<std::size_t> m_tail{0};
};
