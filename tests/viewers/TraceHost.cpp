// A small solve whose steps two workers help with, each adopting the step's
// timing context, written as a trace and as an elapsed report for the
// viewer test:
//   KelViewerTraceHost TRACE REPORT
#include <chrono>
#include <thread>

#include "KelTiming.h"

namespace {

void timed(const char* name, int milliseconds)
{
    KelStartTimer(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    KelStopTimer(name);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    KelStartTiming();
    timed("Setup", 5);
    KelStartTimer("Solve");
    for (int step = 0; step < 2; ++step) {
        KelStartTimer("Step");
        const KelTimingContext context = KelGetTimingContext();
        std::thread workers[2];
        for (std::thread& worker : workers)
            worker = std::thread([context] {
                if (KelAdoptTimingContext(context) != KEL_ADOPT_OK)
                    return;
                KelStartTimer("Worker task");
                timed("Kernel", 4);
                KelStopTimer("Worker task");
                KelAdoptTimingContext(0);
            });
        timed("Assemble", 6);
        for (std::thread& worker : workers)
            worker.join();
        KelStopTimer("Step");
    }
    KelStopTimer("Solve");
    timed("Output", 3);
    KelReportTimingTrace(argv[1], 0);
    KelReportElapsedTime(argv[2], "Viewer run", 1);
    return 0;
}
