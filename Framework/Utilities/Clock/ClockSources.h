// What the clock reads: the processor's time-stamp counter and the steady
// clock. The build of the library for tests (KELTIMING_DRIVEN_PLATFORM, see
// tests/support/DrivenPlatform.h) reads sources that the tests drive instead.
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

#if defined(KELTIMING_DRIVEN_PLATFORM)
#include "DrivenPlatform.h"
#else

#include "Clock/TimeStampCounter.h"
#include "Platform/CounterTrust.h"

namespace kel::clockSources {

inline std::int64_t counter() noexcept
{
    return readTimeStampCounter();
}

inline std::int64_t counterInOrder() noexcept
{
    return readTimeStampCounterInOrder();
}

inline std::int64_t steadyNanoseconds() noexcept
{
    return steadyClockNanoseconds();
}

inline bool counterTrusted() noexcept
{
    return platform::timeStampCounterIsTrustworthy();
}

// Whether the readings of a registry are counter ticks, the process having
// chosen `counterChosen`.
constexpr bool readsCounter(bool counterChosen) noexcept
{
    return counterChosen;
}

} // namespace kel::clockSources

#endif

#endif
