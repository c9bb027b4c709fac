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

#if defined(_WIN32)
// Throws the exception being handled again, in the form the calling host
// catches: as an MSVC C++ exception when the first C++ frame above the library
// was built against the MSVC runtime, else unchanged. Call only from a catch
// clause.
[[noreturn]] void rethrowForHost();
#endif

} // namespace kel::platform

// An exported function's body between these two hands its exceptions to the
// host in the form the host catches (a function-try-block on Windows, nothing
// elsewhere):
//     void KEL_CALL KelStopTimer(const char* name) KEL_HOST_EXCEPTIONS_TRY { ... } KEL_HOST_EXCEPTIONS_CATCH
#if defined(_WIN32)
#define KEL_HOST_EXCEPTIONS_TRY try
#define KEL_HOST_EXCEPTIONS_CATCH catch (...) { ::kel::platform::rethrowForHost(); }
#else
#define KEL_HOST_EXCEPTIONS_TRY
#define KEL_HOST_EXCEPTIONS_CATCH
#endif

#endif
