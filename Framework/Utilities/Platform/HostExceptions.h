// Exceptions handed from an exported function to the host, in the form
// the host catches.
#ifndef KELTIMING_PLATFORM_HOSTEXCEPTIONS_H
#define KELTIMING_PLATFORM_HOSTEXCEPTIONS_H

namespace kel::platform {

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
