#include "Platform/CounterTrust.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kel::platform {

bool timeStampCounterIsInvariant() noexcept
{
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid fails when the processor has no such leaf.
    return __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) != 0 && (edx & (1u << 8)) != 0;
#else
    return false;
#endif
}

bool namesTimeStampCounter(std::string_view clocksource) noexcept
{
    while (!clocksource.empty() && (clocksource.back() == '\n' || clocksource.back() == ' '))
        clocksource.remove_suffix(1);
    return clocksource == "tsc";
}

} // namespace kel::platform
