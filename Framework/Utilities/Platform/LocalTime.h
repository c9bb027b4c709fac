// The local broken-down time of a calendar time, as the platform's C
// runtime gives it thread-safely. Implemented once per platform.
#ifndef KELTIMING_PLATFORM_LOCALTIME_H
#define KELTIMING_PLATFORM_LOCALTIME_H

#include <ctime>

namespace kel::platform {

// Converts a calendar time to the local broken-down time; false on failure.
bool toLocalTime(std::time_t when, std::tm& local) noexcept;

} // namespace kel::platform

// The library's build for tests reads a calendar the tests drive instead
// (KELTIMING_DRIVEN_PLATFORM, see tests/support/DrivenPlatform.h).
#if defined(KELTIMING_DRIVEN_PLATFORM)
#include "DrivenPlatform.h"
#else
namespace kel::platform {

// The local time now; false on failure.
inline bool localTimeNow(std::tm& local) noexcept
{
    return toLocalTime(std::time(nullptr), local);
}

} // namespace kel::platform
#endif

#endif
