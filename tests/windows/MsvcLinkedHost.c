/* A C host built the MSVC way (clang for the MSVC target, lld-link, no C
 * runtime of its own), linked against KelTiming.211.lib: proves that the
 * MSVC-style import library binds all seven functions to KelTiming.211.dll.
 * It exits 0 when every call behaved, else the number of the failed check. */
#include "KelTiming.h"

/* The MSVC toolchain references this symbol from code that uses floating
 * point; the C runtime would define it. */
int _fltused = 0;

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
    return 0;
}
