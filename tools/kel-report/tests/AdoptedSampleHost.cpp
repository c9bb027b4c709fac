// Writes the sample file data/adopted.kelreport.txt: two statistics reports
// of a solve whose steps compute four parts. In the first the spawning
// thread computes them one after another; in the second a team of four
// threads computes them side by side, each adopting the step's context, so
// that the report has its busiest column. Not a test; run by hand, on the
// real clock:
//   kel-report-adopted-sample tools/kel-report/tests/data/adopted.kelreport.txt
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "KelTiming.h"

namespace {

constexpr int parts = 4;
constexpr int steps = 3;

void pause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void timed(const char* name, int milliseconds)
{
    KelStartTimer(name);
    pause(milliseconds);
    KelStopTimer(name);
}

// Part p takes longer than part p - 1, half of it in its kernel.
void compute(int part)
{
    KelStartTimer("Compute");
    timed("Kernel", 2 + 2 * part);
    pause(2 + 2 * part);
    KelStopTimer("Compute");
}

void solve(bool team, const char* fileName, const char* title)
{
    KelStartTiming();
    KelAggregateTiming(1);
    timed("Setup", 20);
    // The team meets before each step's work, once the step's context is
    // published, and after it, before the step stops.
    std::barrier meeting(team ? parts : 1);
    std::atomic<KelTimingContext> context{0};
    std::vector<std::thread> members;
    for (int part = 1; team && part < parts; ++part)
        members.emplace_back([&, part] {
            for (int step = 0; step < steps; ++step) {
                meeting.arrive_and_wait();
                KelAdoptTimingContext(context.load());
                compute(part);
                meeting.arrive_and_wait();
            }
        });
    KelStartTimer("Solve");
    for (int step = 0; step < steps; ++step) {
        KelStartTimer("Step");
        context = KelGetTimingContext();
        meeting.arrive_and_wait();
        for (int part = 0; part < (team ? 1 : parts); ++part)
            compute(part);
        meeting.arrive_and_wait();
        timed("Halo exchange", 5);
        KelStopTimer("Step");
    }
    KelStopTimer("Solve");
    for (std::thread& member : members)
        member.join();
    timed("Output", 10);
    KelReportTimingSummary(fileName, title, 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    solve(false, argv[1], "One thread");
    solve(true, argv[1], "Team of four");
    return 0;
}
