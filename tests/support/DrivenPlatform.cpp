// The definitions of the library's system sources (Clock/ClockSources.h,
// Platform/LocalTime.h's localTimeNow, Platform/WriteAllowance.h) for its
// build for tests, which reads what DrivenPlatform.h's sources give.
#include "DrivenPlatform.h"

#include "Clock/ClockSources.h"
#include "Clock/TimeStampCounter.h"
#include "Platform/CounterTrust.h"
#include "Platform/LocalTime.h"
#include "Platform/WriteAllowance.h"

namespace kel::test {

TickSource drivenTicks = nullptr;
TickSource drivenSteady = nullptr;
CalendarSource drivenCalendar = nullptr;
WriteFault drivenWriteFault = nullptr;

} // namespace kel::test

namespace kel::clockSources {

std::int64_t counter() noexcept
{
    return test::drivenTicks != nullptr ? test::drivenTicks() : readTimeStampCounter();
}

std::int64_t counterInOrder() noexcept
{
    return test::drivenTicks != nullptr ? test::drivenTicks() : readTimeStampCounterInOrder();
}

std::int64_t steadyNanoseconds() noexcept
{
    if (test::drivenTicks != nullptr)
        return test::drivenSteady != nullptr ? test::drivenSteady() : test::drivenTicks();
    return steadyClockNanoseconds();
}

bool counterTrusted() noexcept
{
    return platform::timeStampCounterIsTrustworthy();
}

bool readsCounter(bool counterChosen) noexcept
{
    return test::drivenTicks != nullptr ? test::drivenSteady != nullptr : counterChosen;
}

} // namespace kel::clockSources

namespace kel::platform {

bool localTimeNow(std::tm& local) noexcept
{
    if (test::drivenCalendar != nullptr)
        return test::drivenCalendar(local);
    return toLocalTime(std::time(nullptr), local);
}

std::size_t writeAllowance(std::uint64_t written, std::size_t size, int& error) noexcept
{
    if (test::drivenWriteFault == nullptr)
        return size;
    const std::size_t allowed = test::drivenWriteFault(written, size, error);
    return allowed < size ? allowed : size;
}

} // namespace kel::platform
