// The local broken-down time of a calendar time, as the platform's C
// runtime gives it thread-safely. Implemented once per platform.
#ifndef KELTIMING_PLATFORM_LOCALTIME_H
#define KELTIMING_PLATFORM_LOCALTIME_H

#include <ctime>

namespace kel::platform {

// Converts a calendar time to the local broken-down time; false on failure.
bool toLocalTime(std::time_t when, std::tm& local) noexcept;

// The local time now; false on failure. Platform/LocalTimeSystem.cpp reads
// the system's calendar; a build may link its own calendar in its place.
bool localTimeNow(std::tm& local) noexcept;

} // namespace kel::platform

#endif
