// A mutex that can be initialised at compile time on every platform.
#ifndef KELTIMING_PLATFORM_MUTEX_H
#define KELTIMING_PLATFORM_MUTEX_H

#if !defined(_WIN32)
#include <atomic>
#endif

namespace kel {

// The registry lives in static storage and must be usable before any of the
// library's static initialisers have run; std::mutex is not constexpr with
// mingw-w64's winpthreads. BasicLockable.
#if defined(_WIN32)
// The system's slim reader/writer lock, taken exclusively. mingw-w64's
// std::atomic::wait sleeps in a condition variable shared by unrelated
// addresses, where a thread can sleep for good with the lock free; the
// system's own lock has no such pool. Its implementation is in
// PlatformWindows.cpp, which keeps <windows.h> out of this header.
class Mutex {
public:
    constexpr Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() noexcept;
    void unlock() noexcept;

private:
    void* srwLock_ = nullptr; // an SRWLOCK; SRWLOCK_INIT is this null pointer
};
#else
// Three states (free, held, held with waiters), as futex-based locks have:
// an uncontended lock and unlock are one atomic operation each, and waiters
// sleep in std::atomic::wait, a futex wait on this very word.
class Mutex {
public:
    constexpr Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() noexcept
    {
        int expected = free;
        if (state_.compare_exchange_strong(expected, held, std::memory_order_acquire))
            return;
        if (expected != contended)
            expected = state_.exchange(contended, std::memory_order_acquire);
        while (expected != free) {
            state_.wait(contended, std::memory_order_relaxed);
            expected = state_.exchange(contended, std::memory_order_acquire);
        }
    }

    void unlock() noexcept
    {
        if (state_.exchange(free, std::memory_order_release) == contended)
            state_.notify_one();
    }

private:
    static constexpr int free = 0, held = 1, contended = 2;
    std::atomic<int> state_{free};
};
#endif

} // namespace kel

#endif
