// The clock that stamps timers: clockTicks are whole milliseconds of the
// steady (monotonic wall) clock, counted from an origin fixed when the library
// is first used, and stored as a double.
#ifndef KELTIMING_CLOCK_H
#define KELTIMING_CLOCK_H

#include <chrono>
#include <cstdint>

namespace kel {

using TickSource = double (*)();

// When set, clockTicks() returns this source's readings instead of the steady
// clock's. Tests drive the clock through it; the library never sets it.
extern TickSource tickSourceForTesting;

// Steady-clock nanoseconds at the origin of clockTicks; set by startClock().
extern std::int64_t clockOriginNanoseconds;
extern bool clockStarted;

// Fixes the origin on the first call; later calls keep it.
inline void startClock() noexcept
{
    if (!clockStarted) {
        clockOriginNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        clockStarted = true;
    }
}

// A 64-bit count, so long-running hosts never see the reading wrap.
inline double clockTicks() noexcept
{
    if (tickSourceForTesting != nullptr) [[unlikely]]
        return tickSourceForTesting();
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    return static_cast<double>((now - clockOriginNanoseconds) / 1'000'000);
}

} // namespace kel

#endif
