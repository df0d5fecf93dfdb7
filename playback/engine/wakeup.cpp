#include "wakeup.h"

#ifdef _WIN32

#include <climits>

Wakeup::Wakeup()
    : m_semaphore(CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr)) {}

Wakeup::~Wakeup() {
    CloseHandle(m_semaphore);
}

void Wakeup::post() noexcept {
    ReleaseSemaphore(m_semaphore, 1, nullptr);
}

void Wakeup::waitFor(std::chrono::milliseconds timeout) noexcept {
    WaitForSingleObject(m_semaphore, DWORD(timeout.count()));
}

#else

#include <cerrno>
#include <ctime>

Wakeup::Wakeup() {
    sem_init(&m_semaphore, 0, 0);
}

Wakeup::~Wakeup() {
    sem_destroy(&m_semaphore);
}

// sem_post is lock-free and async-signal-safe, which a condition variable's
// notify is not.
void Wakeup::post() noexcept {
    sem_post(&m_semaphore);
}

// On the monotonic clock, so that a change of the wall clock neither cuts a
// wait short nor stretches it.
void Wakeup::waitFor(std::chrono::milliseconds timeout) noexcept {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto ns = deadline.tv_nsec + std::chrono::nanoseconds(timeout).count();
    deadline.tv_sec += time_t(ns / 1'000'000'000);
    deadline.tv_nsec = long(ns % 1'000'000'000);
    while (sem_clockwait(&m_semaphore, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
    }
}

#endif
