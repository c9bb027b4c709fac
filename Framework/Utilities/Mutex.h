// A mutex that can be initialised at compile time on every platform.
#ifndef KELTIMING_MUTEX_H
#define KELTIMING_MUTEX_H

#include <atomic>

namespace kel {

// The registry lives in static storage and must be usable before any of the
// library's static initialisers have run; std::mutex is not constexpr with
// mingw-w64's winpthreads. Three states (free, held, held with waiters), as
// futex-based locks have: an uncontended lock and unlock are one atomic
// operation each, and waiters sleep in std::atomic::wait. BasicLockable.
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

} // namespace kel

#endif
