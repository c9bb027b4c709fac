// The clock's sources as the system gives them. Out of line, so that a build
// may link its own in their place; a reading is still one direct call.
#include "Clock/ClockSources.h"

#include "Clock/TimeStampCounter.h"
#include "Platform/CounterTrust.h"

namespace kel::clockSources {

std::int64_t counter() noexcept
{
    return readTimeStampCounter();
}

std::int64_t counterInOrder() noexcept
{
    return readTimeStampCounterInOrder();
}

std::int64_t steadyNanoseconds() noexcept
{
    return steadyClockNanoseconds();
}

bool counterTrusted() noexcept
{
    return platform::timeStampCounterIsTrustworthy();
}

bool readsCounter(bool counterChosen) noexcept
{
    return counterChosen;
}

} // namespace kel::clockSources
