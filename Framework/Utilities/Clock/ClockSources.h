// What the clock reads: the processor's time-stamp counter and the steady
// clock. Clock/ClockSourcesSystem.cpp reads the real ones; a build that links
// its own definitions of these functions in its place reads those instead.
#ifndef KELTIMING_CLOCK_CLOCKSOURCES_H
#define KELTIMING_CLOCK_CLOCKSOURCES_H

#include <chrono>
#include <cstdint>

namespace kel {

// The steady clock's own reading, in nanoseconds, in every build.
inline std::int64_t steadyClockNanoseconds() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace kel

namespace kel::clockSources {

// The counter's reading.
std::int64_t counter() noexcept;
// The same, not read before the instructions ahead of it are done.
std::int64_t counterInOrder() noexcept;
// The steady clock, in nanoseconds.
std::int64_t steadyNanoseconds() noexcept;
// Whether the counter runs at a constant rate that the system trusts.
bool counterTrusted() noexcept;
// Whether the readings of a registry are counter ticks, the process having
// chosen `counterChosen`.
bool readsCounter(bool counterChosen) noexcept;

} // namespace kel::clockSources

#endif
