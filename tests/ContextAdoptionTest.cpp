// Threads that adopt another thread's context: their outermost timers stand
// under the adopted timer in every report, and a stale context adopts
// nothing.
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"

namespace kel {
namespace {

using test::DrivenClock;
using test::timed;

class ContextAdoptionTest : public test::TimingTest {
protected:
    void SetUp() override
    {
        test::TimingTest::SetUp();
        file_ = test::scratchFile("adoption.txt");
        KelStartTiming();
    }

    std::string elapsedBody() { return test::reportBody(&KelReportElapsedTime, file_, "Adoption"); }
    std::string summaryBody() { return test::reportBody(&KelReportTimingSummary, file_, "Adoption"); }

    std::string file_;
};

// One worker at a time, so that the driven clock's readings are exact.
void onWorker(KelTimingContext context, const std::function<void()>& work, int expected = KEL_ADOPT_OK)
{
    std::thread([&] {
        EXPECT_EQ(KelAdoptTimingContext(context), expected);
        work();
    }).join();
}

TEST_F(ContextAdoptionTest, AWorkersTimersStandUnderTheAdoptedTimerInOrderOfTheirStarts)
{
    KelStartTimer("Solve");
    const KelTimingContext solve = KelGetTimingContext();
    ASSERT_NE(solve, 0u);
    EXPECT_EQ(KelAdoptTimingContext(solve), KEL_ADOPT_OK) << "the spawning thread's own line changes nothing";
    timed("Setup", 100);
    onWorker(solve, [] { timed("Compute", 300, [] { timed("Kernel", 200); }); });
    timed("Compute", 400);
    onWorker(solve, [] { timed("Compute", 500); });
    DrivenClock::advance(50);
    KelStopTimer("Solve");
    // Solve's Unaccounted holds only its own thread's children: 1.55 - 0.1 - 0.4.
    // Each line of another thread under it says whose it is (threads are
    // numbered by their first line in the report).
    EXPECT_EQ(elapsedBody(), "  Solve: 1.55\n"
                             "    Setup: 0.1\n"
                             "    Compute: 0.5 (thread 2)\n"
                             "      Kernel: 0.2\n"
                             "      Unaccounted: 0.3\n"
                             "    Compute: 0.4\n"
                             "    Compute: 0.5 (thread 3)\n"
                             "    Unaccounted: 1.05\n");
}

TEST_F(ContextAdoptionTest, TheStatisticsHaveOnePathPerPlaceWithEveryThreadAndItsBusiest)
{
    KelAggregateTiming(1);
    KelStartTimer("Solve");
    const KelTimingContext solve = KelGetTimingContext();
    timed("Compute", 100);
    for (int worker = 0; worker < 3; ++worker)
        onWorker(solve, [] {
            for (int call = 0; call < 2; ++call)
                timed("Compute", 200, [] { timed("Kernel", 50); });
        });
    DrivenClock::advance(100);
    KelStopTimer("Solve");
    const std::string summary = summaryBody();
    std::istringstream lines(summary);
    std::string heading, solveLine, computeLine, kernelLine;
    std::getline(lines, heading);
    std::getline(lines, solveLine);
    std::getline(lines, computeLine);
    std::getline(lines, kernelLine);
    EXPECT_EQ(heading, "calls  threads    total (s)  busiest (s)        mean (s)         min (s)         max (s)"
                       "     self (s)   share  depth  name");
    // Solve ran 1.5 s of the driven clock; its self time subtracts only its
    // own Compute.
    // Solve ran 1.7 s of the driven clock, all of the registry's life; its
    // self time subtracts only its own thread's Compute, and Compute's
    // share is its busiest thread's.
    EXPECT_EQ(solveLine, "    1        1  1.700000000  1.700000000  1.700000000000  1.700000000000  1.700000000000"
                         "  1.600000000  100.0%      1  Solve");
    EXPECT_EQ(computeLine, "    7        4  1.600000000  0.500000000  0.228571428571  0.100000000000  0.250000000000"
                           "  1.300000000   29.4%      2    Compute");
    EXPECT_EQ(kernelLine, "    6        3  0.300000000  0.100000000  0.050000000000  0.050000000000  0.050000000000"
                          "  0.300000000    5.9%      3      Kernel");
}

TEST_F(ContextAdoptionTest, AdoptionsOutcomes)
{
    // Outside any timer: nothing to name.
    EXPECT_EQ(KelGetTimingContext(), 0u);
    EXPECT_EQ(KelAdoptTimingContext(0), KEL_ADOPT_OK);
    KelStartTimer("Solve");
    const KelTimingContext solve = KelGetTimingContext();
    EXPECT_EQ(KelGetTimingContext(), solve) << "asked again, the same context";
    KelStartTimer("Step");
    const KelTimingContext step = KelGetTimingContext();
    EXPECT_NE(step, solve);
    EXPECT_EQ(KelAdoptTimingContext(solve), KEL_ADOPT_TIMERS_OPEN) << "Step is open on this thread";
    KelStopTimer("Step");
    struct Case {
        const char* what;
        KelTimingContext context;
        int expected;
    };
    const Case cases[] = {
        {"an open timer", solve, KEL_ADOPT_OK},
        {"a stopped timer", step, KEL_ADOPT_STALE},
        {"a forged value", solve ^ 0x5a5a5, KEL_ADOPT_STALE},
        {"no card", ~0ull, KEL_ADOPT_STALE},
        {"none", 0, KEL_ADOPT_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::thread([&] {
            EXPECT_EQ(KelAdoptTimingContext(c.context), c.expected);
            // Asked with nothing open, the thread names what it adopted.
            EXPECT_EQ(KelGetTimingContext(), c.expected == KEL_ADOPT_OK ? c.context : 0u);
            KelStartTimer("Work");
            EXPECT_EQ(KelAdoptTimingContext(solve), KEL_ADOPT_TIMERS_OPEN);
            KelStopTimer("Work");
        }).join();
    }
    KelStopTiming();
    EXPECT_EQ(KelGetTimingContext(), 0u) << "while off";
    KelStartTiming();
    KelClearTiming();
    KelStartTiming();
    EXPECT_EQ(KelAdoptTimingContext(solve), KEL_ADOPT_STALE) << "a context of an earlier registry";
}

TEST_F(ContextAdoptionTest, AWorkerFallsBackToItsTopLevelWhenTheAdoptedTimerStops)
{
    KelStartTimer("Solve");
    const KelTimingContext solve = KelGetTimingContext();
    std::atomic<int> stage{0};
    std::thread worker([&] {
        EXPECT_EQ(KelAdoptTimingContext(solve), KEL_ADOPT_OK);
        timed("Before", 100);
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
        timed("After", 200);
        EXPECT_EQ(KelGetTimingContext(), 0u) << "the thread left the stopped timer";
        EXPECT_EQ(KelAdoptTimingContext(solve), KEL_ADOPT_STALE);
    });
    while (stage != 1)
        std::this_thread::yield();
    DrivenClock::advance(100);
    KelStopTimer("Solve");
    stage = 2;
    worker.join();
    EXPECT_EQ(elapsedBody(), "  Solve: 0.2\n    Before: 0.1 (thread 2)\n  After: 0.2\n");
}

TEST_F(ContextAdoptionTest, NestedRegionsAndARootThreadAdopt)
{
    KelStartTimer("Solve");
    const KelTimingContext solve = KelGetTimingContext();
    onWorker(solve, [] {
        KelStartTimer("Region");
        const KelTimingContext region = KelGetTimingContext();
        onWorker(region, [] { timed("Inner", 100); });
        DrivenClock::advance(300);
        KelStopTimer("Region");
    });
    KelStopTimer("Solve");
    // The thread with the root open adopts a worker's context: the root
    // leaves its path while it does.
    std::atomic<KelTimingContext> open{0};
    std::atomic<bool> done{false};
    std::thread owner([&] {
        KelStartTimer("Pool");
        open = KelGetTimingContext();
        while (!done)
            std::this_thread::yield();
        DrivenClock::advance(100);
        KelStopTimer("Pool");
    });
    while (open == 0)
        std::this_thread::yield();
    EXPECT_EQ(KelAdoptTimingContext(open), KEL_ADOPT_OK);
    EXPECT_EQ(KelInnermostTimer(), nullptr);
    timed("Task", 200);
    EXPECT_EQ(KelAdoptTimingContext(0), KEL_ADOPT_OK);
    EXPECT_STREQ(KelInnermostTimer(), "__Root__");
    done = true;
    owner.join();
    timed("After", 100);
    EXPECT_EQ(elapsedBody(), "  Solve: 0.4\n"
                             "    Region: 0.4 (thread 2)\n"
                             "      Inner: 0.1 (thread 3)\n"
                             "  Pool: 0.3\n"
                             "    Task: 0.2 (thread 1)\n"
                             "  After: 0.1\n");
}

TEST_F(ContextAdoptionTest, TheRootsAggregatedChildAfterAnAdoptionIsContinued)
{
    // The root's thread times in another thread's timer in between: its
    // aggregated A is no longer the last child before the root's next start.
    KelAggregateTiming(1);
    timed("A", 2);
    std::atomic<KelTimingContext> open{0};
    std::atomic<bool> done{false};
    std::thread owner([&] {
        KelStartTimer("B");
        open = KelGetTimingContext();
        while (!done)
            std::this_thread::yield();
        DrivenClock::advance(2);
        KelStopTimer("B");
    });
    while (open == 0)
        std::this_thread::yield();
    EXPECT_EQ(KelAdoptTimingContext(open), KEL_ADOPT_OK);
    timed("a", 3);
    EXPECT_EQ(KelAdoptTimingContext(0), KEL_ADOPT_OK);
    timed("A", 0, [] { timed("ab", 4); });
    done = true;
    owner.join();
    EXPECT_EQ(elapsedBody(), "  A: 0.002\n  B: 0.009\n    a: 0.003 (thread 1)\n  A: 0.004\n    ab: 0.004\n");
}

TEST_F(ContextAdoptionTest, ThreadsThatEndedKeepTheirPlace)
{
    KelStartTimer("Solve");
    const KelTimingContext solve = KelGetTimingContext();
    for (int worker = 0; worker < 3; ++worker)
        onWorker(solve, [] { timed("Task", 100); });
    std::thread([&] {
        KelStartTimer("Owner");
        const KelTimingContext owner = KelGetTimingContext();
        onWorker(owner, [] { timed("Task", 100); });
        KelStopTimer("Owner");
    }).join();
    KelStopTimer("Solve");
    EXPECT_EQ(elapsedBody(), "  Solve: 0.4\n    Task: 0.1 (thread 2)\n    Task: 0.1 (thread 3)\n"
                             "    Task: 0.1 (thread 4)\n  Owner: 0.1\n    Task: 0.1 (thread 6)\n");
}

// Under ThreadSanitizer: a parent that stops, reports and clears while its
// workers time in its context.
TEST(ContextAdoptionStressTest, WorkersTimeWhileTheirParentStopsReportsAndClears)
{
    TimingAnalysis::release();
    KelStartTiming();
    const std::string file = test::scratchFile("adoption-stress.txt");
    std::atomic<KelTimingContext> context{0};
    // A fixed amount of work, so that the test ends in bounded time also
    // where threads take turns (valgrind).
    constexpr int workerCount = 4;
    std::atomic<int> running{workerCount};
    std::vector<std::thread> workers;
    for (int i = 0; i < workerCount; ++i)
        workers.emplace_back([&] {
            for (int loop = 0; loop < 300; ++loop) {
                const int code = KelAdoptTimingContext(context);
                EXPECT_TRUE(code == KEL_ADOPT_OK || code == KEL_ADOPT_STALE) << code;
                // A clear discards the open timer: its stop is then refused.
                for (int pair = 0; pair < 10; ++pair) {
                    KelStartTimer("Compute");
                    KelTryStopTimer("Compute");
                }
            }
            KelAdoptTimingContext(0);
            --running;
        });
    for (int round = 0; round < 20 || running != 0; ++round) {
        KelStartTiming();
        KelAggregateTiming(round % 2);
        KelStartTimer("Solve");
        context = KelGetTimingContext();
        std::this_thread::yield();
        if (round % 3 == 0)
            KelReportTimingSummary(file.c_str(), "Stress", 0);
        if (round % 3 == 1)
            KelReportElapsedTime(file.c_str(), "Stress", 0);
        KelStopTimer("Solve");
        if (round % 5 == 0)
            KelReportTimingSummary(file.c_str(), "Stress", 1);
    }
    for (std::thread& t : workers)
        t.join();
    TimingAnalysis::release();
}

} // namespace
} // namespace kel
