/* The library's calls that may raise, made so that no C++ exception reaches
 * the C extension: see _native_calls.cpp. */
#ifndef KELTIMING_PYTHON_NATIVE_CALLS_H
#define KELTIMING_PYTHON_NATIVE_CALLS_H

#include <stddef.h>

#include "KelTiming.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void(KEL_CALL* KelStartFunction)(const char*);

/* What the call did. */
enum {
    keltimingCallDone = 0,
    keltimingCallOutOfMemory = 1, /* std::bad_alloc */
    keltimingCallRefused = 2,     /* std::invalid_argument, its text in `message` */
    keltimingCallFailed = 3       /* any other exception */
};

/* start(name), with its exception as a code. `message`, of `messageSize`
 * bytes (at least 1), receives a refusal's text, NUL-terminated. */
int keltimingCallStart(KelStartFunction start, const char* name, char* message, size_t messageSize);

#ifdef __cplusplus
}
#endif

#endif
