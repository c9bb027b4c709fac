// The few services that differ between operating systems. Each platform
// implements them in its own file; the build picks one.
#ifndef KELTIMING_PLATFORM_H
#define KELTIMING_PLATFORM_H

#include <cstdio>
#include <ctime>

namespace kel::platform {

// Converts a calendar time to the local broken-down time; false on failure.
bool toLocalTime(std::time_t when, std::tm& local) noexcept;

// Opens a file for appending in text mode (the platform's line ends), creating
// it when missing and sharing it with other openers; null on failure.
std::FILE* openForAppend(const char* fileName) noexcept;

} // namespace kel::platform

#endif
