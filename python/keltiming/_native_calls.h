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
typedef void(KEL_CALL* KelPlainFunction)(void);                          /* KelStartTiming, ... */
typedef void(KEL_CALL* KelSwitchFunction)(int);                          /* KelAggregateTiming */
typedef void(KEL_CALL* KelReportFunction)(const char*, const char*, int); /* KelReportElapsedTime, ... */
typedef void(KEL_CALL* KelTraceFunction)(const char*, int);              /* KelReportTimingTrace */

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

/* The other calls that may raise (the registry's creation, a report's
 * memory, a null argument), alike. */
int keltimingCallPlain(KelPlainFunction function, char* message, size_t messageSize);
int keltimingCallSwitch(KelSwitchFunction function, int on, char* message, size_t messageSize);
int keltimingCallReport(KelReportFunction report, const char* fileName, const char* title, int clearAfterReport,
                        char* message, size_t messageSize);
int keltimingCallTrace(KelTraceFunction trace, const char* fileName, int clearAfterReport, char* message,
                       size_t messageSize);

#ifdef __cplusplus
}
#endif

#endif
