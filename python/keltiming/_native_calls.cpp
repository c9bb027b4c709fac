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

int keltimingCallStart(KelStartFunction start, const char* name, char* message, size_t messageSize)
{
    try {
        start(name);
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
