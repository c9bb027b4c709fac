// The processor's time-stamp counter, on x86-64: a 64-bit count of a fixed
// reference clock, read in a few cycles without entering the kernel. Other
// processors have no such counter here; the clock never chooses it there
// (whether it may is Platform/CounterTrust.h's question).
#ifndef KELTIMING_TIMESTAMPCOUNTER_H
#define KELTIMING_TIMESTAMPCOUNTER_H

#include <cstdint>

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

} // namespace kel

#endif
