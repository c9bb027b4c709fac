// Whether timers may be stamped with the time-stamp counter here. The
// processor says whether its counter runs at a constant rate; only the
// operating system can say whether it keeps its own time with it, which is
// implemented once per platform.
#ifndef KELTIMING_PLATFORM_COUNTERTRUST_H
#define KELTIMING_PLATFORM_COUNTERTRUST_H

#include <string_view>

namespace kel::platform {

// Whether the processor's time-stamp counter can stamp timers: it runs at a
// constant rate, and the operating system keeps its own time with it, so
// that it agrees across processors.
bool timeStampCounterIsTrustworthy() noexcept;

// Whether the processor reports an invariant counter (CPUID leaf 0x80000007,
// EDX bit 8): one that runs at a constant rate in every power and
// frequency state. False on processors without such a counter.
bool timeStampCounterIsInvariant() noexcept;

// Whether `clocksource`, the text of Linux's current_clocksource file, names
// the counter: then the kernel itself keeps time with it, having checked
// that it is synchronised across processors.
bool namesTimeStampCounter(std::string_view clocksource) noexcept;

} // namespace kel::platform

#endif
