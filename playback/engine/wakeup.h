#pragma once

#include <chrono>

#ifdef _WIN32
#include <windows.h>
#else
#include <semaphore.h>
#endif

// The one thing the decode worker sleeps on: the window's commands and the
// device callback both post it. A post never blocks and takes no lock, so the
// callback may post; it is a counting semaphore of the platform's own.
// Not std::counting_semaphore: the one in GCC 12's library can lose a wake-up
// (GCC bug 104928), and a lost wake-up here is a stall in the sound.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void post() noexcept;

    // Returns when posted or after `timeout`.
    void waitFor(std::chrono::milliseconds timeout) noexcept;

private:
#ifdef _WIN32
    HANDLE m_semaphore;
#else
    sem_t m_semaphore;
#endif
};
