/* A C host built the MSVC way (clang for the MSVC target, lld-link, no C
 * runtime of its own), linked against KelTiming.211.lib: proves that the
 * MSVC-style import library binds the exported functions to KelTiming.211.dll.
 * It exits 0 when every call behaved, else the number of the failed check. */
#include "KelTiming.h"

/* The MSVC toolchain references this symbol from code that uses floating
 * point; the C runtime would define it. */
int _fltused = 0;

/* Whether the library's text equals the literal; the host has no strcmp. */
static int same(const char* text, const char* literal)
{
    if (text == 0)
        return 0;
    while (*text != '\0' && *text == *literal) {
        ++text;
        ++literal;
    }
    return *text == *literal;
}

int hostMain(void)
{
    KelClearTiming();
    KelStartTimer("Off");
    if (KelGetElapsedTime("Off") != 0.0)
        return 1;

    KelStartTiming();
    KelStartTimer("A");
    KelStopTimer("A");
    if (KelGetElapsedTime("A") < 0.0)
        return 2;
    KelStopTiming();
    if (KelGetElapsedTime("A") != 0.0)
        return 3;

    /* Off: writes nothing, and keeps the registry. */
    KelReportElapsedTime("kel-msvc-host-never-written.txt", "Off", 1);
    KelStartTiming();
    if (KelGetElapsedTime("A") < 0.0)
        return 4;
    KelClearTiming();

    /* Refused stops come back as codes, with no exception to catch. */
    KelStartTiming();
    KelStartTimer("B");
    if (KelTryStopTimer("C") != KEL_STOP_WRONG_NAME || !same(KelInnermostTimer(), "B"))
        return 5;
    if (KelTryStopTimer("B") != KEL_STOP_OK || KelTryStopTimer("__Root__") != KEL_STOP_OK)
        return 6;
    if (KelTryStopTimer("B") != KEL_STOP_NOTHING_OPEN || KelInnermostTimer() != 0)
        return 7;
    KelClearTiming();
    return 0;
}
