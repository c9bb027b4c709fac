// A host that times a little and never reports: the library's report at exit
// (KEL_TIMING_REPORT_AT_EXIT) must write for it. It ends by returning from
// main ("return"), by exit from another thread ("thread") or by _Exit, which
// runs no exit handlers ("_Exit").
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "KelTiming.h"

int main(int argc, char** argv)
{
    const char* mode = argc == 2 ? argv[1] : "";
    if (std::strcmp(mode, "return") != 0 && std::strcmp(mode, "thread") != 0 &&
        std::strcmp(mode, "_Exit") != 0) {
        std::fprintf(stderr, "usage: %s return|thread|_Exit\n", argv[0]);
        return 2;
    }
    KelAggregateTiming(1);
    for (int call = 0; call < 3; ++call) {
        KelStartTimer("Host work");
        // Long enough for the elapsed report, which leaves out a millisecond.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        KelStopTimer("Host work");
    }
    KelStartTimer("Still open");
    if (std::strcmp(mode, "thread") == 0) {
        std::thread([] {
            KelStartTimer("Exiting thread");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            KelStopTimer("Exiting thread");
            std::exit(0);
        }).join();
    }
    if (std::strcmp(mode, "_Exit") == 0)
        std::_Exit(0);
    return 0;
}
