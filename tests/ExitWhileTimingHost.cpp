// A host whose process ends while six threads are timing: main returns
// ("return") or a worker calls exit ("exit"). The library's unloading runs
// while the workers are inside its calls or between them.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "KelTiming.h"

namespace {

std::atomic<int> started{0};

void work(int id, bool exits)
{
    const std::string own = "Worker " + std::to_string(id);
    ++started;
    for (long round = 0;; ++round) {
        KelStartTimer(own.c_str());
        KelStartTimer("Step");
        KelStopTimer("Step");
        if (round % 64 == 0) { // a new name: the slow path, under the locks
            const std::string fresh = "Round " + std::to_string(round);
            KelStartTimer(fresh.c_str());
            KelStopTimer(fresh.c_str());
            KelGetElapsedTime("Step");
        }
        KelStopTimer(own.c_str());
        if (exits && round == 2000)
            std::exit(0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool fromWorker = argc == 2 && std::strcmp(argv[1], "exit") == 0;
    if (argc != 2 || (!fromWorker && std::strcmp(argv[1], "return") != 0)) {
        std::fprintf(stderr, "usage: %s return|exit\n", argv[0]);
        return 2;
    }
    KelStartTiming();
    for (int id = 0; id < 6; ++id)
        std::thread(work, id, fromWorker && id == 0).detach();
    while (started < 6)
        std::this_thread::yield();
    if (fromWorker) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}
