// A host that times a little and never reports, for the trace at exit
// (KEL_TIMING_TRACE_AT_EXIT) and the file names both variables take.
//   chdir DIR  moves to DIR before it ends, as a host that changes
//              directory would
//   write      writes a megabyte to its standard output
//   read       reads its standard input to its end
// Two of them in a pipe, write | read, are sure to run at the same time:
// the writer ends only once the reader has taken its bytes.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "KelTiming.h"

int main(int argc, char** argv)
{
    KelStartTimer("Host work");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    KelStopTimer("Host work");
    const char* mode = argc >= 2 ? argv[1] : "";
    if (std::strcmp(mode, "chdir") == 0 && argc == 3) {
        std::error_code error;
        std::filesystem::current_path(argv[2], error);
        return error ? 2 : 0;
    }
    if (std::strcmp(mode, "write") == 0) {
        static char block[64 * 1024];
        std::memset(block, 'x', sizeof block);
        for (int i = 0; i < 16; ++i)
            if (std::fwrite(block, 1, sizeof block, stdout) != sizeof block)
                return 2;
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (std::strcmp(mode, "read") == 0) {
        static char block[64 * 1024];
        while (std::fread(block, 1, sizeof block, stdin) == sizeof block) {
        }
        return 0;
    }
    return argc == 1 ? 0 : 2;
}
