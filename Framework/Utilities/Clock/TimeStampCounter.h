// The processor's time-stamp counter, on x86-64: a 64-bit count of a fixed
// reference clock, read in a few cycles without entering the kernel. Other
// processors have no such counter here; the clock never chooses it there.
#ifndef KELTIMING_TIMESTAMPCOUNTER_H
#define KELTIMING_TIMESTAMPCOUNTER_H

#include <cstdint>
#include <string_view>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace kel {

// The counter's value; 0 where there is none.
inline std::int64_t readTimeStampCounter() noexcept
{
#if defined(__x86_64__)
    return static_cast<std::int64_t>(__rdtsc());
#else
    return 0;
#endif
}

// The same, but not read before the instructions ahead of it are done: for
// the readings that bracket another clock's.
std::int64_t readTimeStampCounterInOrder() noexcept;

// Whether the processor reports an invariant counter (CPUID leaf 0x80000007,
// EDX bit 8): one that runs at a constant rate in every power and
// frequency state.
bool timeStampCounterIsInvariant() noexcept;

// Whether `clocksource`, the text of Linux's current_clocksource file, names
// the counter: then the kernel itself keeps time with it, having checked
// that it is synchronised across processors.
bool namesTimeStampCounter(std::string_view clocksource) noexcept;

} // namespace kel

#endif
