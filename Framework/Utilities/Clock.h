// The clock that stamps timers: ticks of the steady (monotonic wall) clock,
// nanoseconds counted from an origin fixed when the library is first used,
// kept as a 64-bit integer.
#ifndef KELTIMING_CLOCK_H
#define KELTIMING_CLOCK_H

#include <chrono>
#include <cstdint>

namespace kel {

using Ticks = std::int64_t;
using TickSource = Ticks (*)();

// Ticks per second, and per millisecond: the report's threshold for a line.
inline constexpr Ticks ticksPerSecond = 1'000'000'000;
inline constexpr Ticks ticksPerMillisecond = ticksPerSecond / 1000;

// When set, clockTicks() returns this source's readings instead of the steady
// clock's. Tests drive the clock through it; the library never sets it.
extern TickSource tickSourceForTesting;

// Steady-clock nanoseconds at the origin of clockTicks; set by startClock().
extern std::int64_t clockOriginNanoseconds;
extern bool clockStarted;

// Fixes the origin on the first call; later calls keep it. Called while the
// registry is created, under its lock; the readings of other threads follow
// that creation.
void startClock() noexcept;

// A 64-bit count of nanoseconds wraps after 292 years.
inline Ticks clockTicks() noexcept
{
    if (tickSourceForTesting != nullptr) [[unlikely]]
        return tickSourceForTesting();
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    return now - clockOriginNanoseconds;
}

// Seconds of a tick count, as a double.
inline double tickSeconds(Ticks ticks) noexcept
{
    return static_cast<double>(ticks) / static_cast<double>(ticksPerSecond);
}

} // namespace kel

#endif
