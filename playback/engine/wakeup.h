#pragma once

#include <semaphore.h>

#include <cerrno>
#include <chrono>
#include <ctime>

// Wakes the decode worker from the device callback. sem_post is lock-free
// and async-signal-safe, which a condition variable's notify is not.
class Wakeup {
public:
    Wakeup() { sem_init(&m_semaphore, 0, 0); }
    ~Wakeup() { sem_destroy(&m_semaphore); }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void post() noexcept { sem_post(&m_semaphore); }

    // Returns when posted or after `timeout`.
    void waitFor(std::chrono::milliseconds timeout) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        const auto ns = deadline.tv_nsec + std::chrono::nanoseconds(timeout).count();
        deadline.tv_sec += time_t(ns / 1'000'000'000);
        deadline.tv_nsec = long(ns % 1'000'000'000);
        while (sem_clockwait(&m_semaphore, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
        }
    }

    // Forgets posts that no longer matter.
    void drain() {
        while (sem_trywait(&m_semaphore) == 0) {
        }
    }

private:
    sem_t m_semaphore;
};
