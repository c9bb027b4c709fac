// The library's calls that may raise, for keltiming._native: a C++ exception
// must not unwind through the interpreter's C frames, which would end the
// interpreter. Each call is made here, inside a handler, and its exception
// becomes a code that the extension turns into the Python exception the
// ctypes binding would raise.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "_native_calls.h"

namespace {

template <class Call>
int guarded(Call call, char* message, std::size_t messageSize) noexcept
{
    try {
        call();
        return keltimingCallDone;
    } catch (const std::bad_alloc&) {
        return keltimingCallOutOfMemory;
    } catch (const std::invalid_argument& refusal) {
        const std::size_t length = std::min(std::strlen(refusal.what()), messageSize - 1);
        std::memcpy(message, refusal.what(), length);
        message[length] = '\0';
        return keltimingCallRefused;
    } catch (...) {
        return keltimingCallFailed;
    }
}

} // namespace

int keltimingCallStart(KelStartFunction start, const char* name, char* message, size_t messageSize)
{
    return guarded([&] { start(name); }, message, messageSize);
}

int keltimingCallPlain(KelPlainFunction function, char* message, size_t messageSize)
{
    return guarded([&] { function(); }, message, messageSize);
}

int keltimingCallSwitch(KelSwitchFunction function, int on, char* message, size_t messageSize)
{
    return guarded([&] { function(on); }, message, messageSize);
}

int keltimingCallReport(KelReportFunction report, const char* fileName, const char* title, int clearAfterReport,
                        char* message, size_t messageSize)
{
    return guarded([&] { report(fileName, title, clearAfterReport); }, message, messageSize);
}

int keltimingCallTrace(KelTraceFunction trace, const char* fileName, int clearAfterReport, char* message,
                       size_t messageSize)
{
    return guarded([&] { trace(fileName, clearAfterReport); }, message, messageSize);
}
