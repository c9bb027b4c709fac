// A host that times a little and never reports, for the trace at exit
// (KEL_TIMING_TRACE_AT_EXIT) and the file names both variables take. With a
// directory as its argument it moves there before it ends, as a host that
// changes directory would.
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "KelTiming.h"

int main(int argc, char** argv)
{
    KelStartTimer("Host work");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    KelStopTimer("Host work");
    if (argc == 2) {
        std::error_code error;
        std::filesystem::current_path(argv[1], error);
        if (error)
            return 2;
    }
    return 0;
}
