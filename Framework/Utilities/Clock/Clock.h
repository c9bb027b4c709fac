// The clock that stamps timers. Its ticks are 64-bit integers from one of two
// sources, chosen once per process when the clock first starts:
// - the processor's time-stamp counter, where it runs at a constant rate and
//   the operating system trusts it (platform::timeStampCounterIsTrustworthy):
//   a reading costs a few nanoseconds, a fraction of a steady-clock reading;
// - otherwise, or when KEL_TIMING_CLOCK=steady is in the environment, the
//   steady (monotonic wall) clock, in nanoseconds from an origin fixed then.
// Counter ticks become nanoseconds only when seconds are needed, through a
// TickScale measured against the steady clock over the run so far, so that
// no start-up waits to calibrate the counter.
#ifndef KELTIMING_CLOCK_H
#define KELTIMING_CLOCK_H

#include <chrono>
#include <cstdint>

#include "Clock/TimeStampCounter.h"

namespace kel {

using Ticks = std::int64_t;
using TickSource = Ticks (*)();

// Steady-clock ticks, and a TickScale's results, are nanoseconds.
inline constexpr Ticks ticksPerSecond = 1'000'000'000;
inline constexpr Ticks ticksPerMillisecond = ticksPerSecond / 1000;

// The environment variable that, set to "steady", keeps the counter unused.
inline constexpr const char* clockVariable = "KEL_TIMING_CLOCK";

// Test seams. When tickSourceForTesting is set, clockTicks() returns its
// readings. They count nanoseconds, unless steadySourceForTesting is set as
// well: then they are counter ticks, and steadySourceForTesting gives the
// steady clock's nanoseconds that convert them. The library sets neither.
extern TickSource tickSourceForTesting;
extern TickSource steadySourceForTesting;

// Fixed by the first startClock(): whether timers take counter readings, and
// the steady clock's nanoseconds at the origin of its ticks.
extern bool clockUsesCounter;
extern std::int64_t clockOriginNanoseconds;

// Whether timers should take counter readings: only where the counter can
// be trusted, and not when `requested` (the value of KEL_TIMING_CLOCK, or
// null) is "steady".
bool chooseCounter(bool counterTrustworthy, const char* requested) noexcept;

// The first call chooses the source and fixes the steady origin; every call
// takes the pair of readings that later conversions start from. Called
// while the registry is created, under its lock; the readings of other
// threads follow that creation.
void startClock() noexcept;

inline std::int64_t steadyNanoseconds() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A 64-bit count of nanoseconds wraps after 292 years.
inline Ticks steadyTicks() noexcept
{
    return steadyNanoseconds() - clockOriginNanoseconds;
}

inline Ticks clockTicks() noexcept
{
    if (tickSourceForTesting != nullptr) [[unlikely]]
        return tickSourceForTesting();
    if (clockUsesCounter) [[likely]]
        return readTimeStampCounter();
    return steadyTicks();
}

// Readings of the counter and of the steady clock, taken together.
struct ClockPair {
    Ticks counter;
    std::int64_t steadyNanoseconds;
};

// Converts tick counts to nanoseconds with a 64-bit fixed-point factor: the
// identity for steady ticks, and for counter ticks the steady clock's
// nanoseconds per tick between two pairs of readings.
class TickScale {
public:
    constexpr TickScale() noexcept = default;

    // The rate from `from` to the later `to`. No tick count of a timer that
    // lies between them can be larger than theirs, so when either clock
    // stood still the rate does not matter, or is 0.
    static TickScale between(ClockPair from, ClockPair to) noexcept;

    // Nanoseconds of `ticks` >= 0, rounded to the nearest.
    std::int64_t nanoseconds(Ticks ticks) const noexcept
    {
        // Measured: the multiplication adds 8% to a report of steady ticks.
        if (shift_ == 0)
            return ticks;
        const Wide product = Wide{static_cast<std::uint64_t>(ticks)} * factor_;
        return static_cast<std::int64_t>((product + (Wide{1} << (shift_ - 1))) >> shift_);
    }

private:
    __extension__ using Wide = unsigned __int128;

    constexpr TickScale(std::uint64_t factor, unsigned shift) noexcept : factor_(factor), shift_(shift) {}

    // Nanoseconds per tick times 2^shift_, with shift_ as large as lets the
    // factor fit, so that even a run of years converts to the nanosecond;
    // the identity is the one scale with a shift of 0.
    std::uint64_t factor_ = 1;
    unsigned shift_ = 0;
};

// The scale of the ticks read since the clock last started, from a pair of
// readings taken now: the identity for nanoseconds, the rate over the whole
// run so far for counter ticks. Called under the registry's lock.
TickScale currentTickScale() noexcept;

// Seconds of a count of nanoseconds, as a double.
inline double tickSeconds(std::int64_t nanoseconds) noexcept
{
    return static_cast<double>(nanoseconds) / static_cast<double>(ticksPerSecond);
}

} // namespace kel

#endif
