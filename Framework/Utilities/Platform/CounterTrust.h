// Whether timers may be stamped with the time-stamp counter here: a
// question only the operating system can answer. Implemented once per
// platform.
#ifndef KELTIMING_PLATFORM_COUNTERTRUST_H
#define KELTIMING_PLATFORM_COUNTERTRUST_H

namespace kel::platform {

// Whether the processor's time-stamp counter can stamp timers: it runs at a
// constant rate (see TimeStampCounter.h), and the operating system keeps its
// own time with it, so that it agrees across processors.
bool timeStampCounterIsTrustworthy() noexcept;

} // namespace kel::platform

#endif
