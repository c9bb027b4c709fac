// Several threads timing at once: each has its own path of open timers in
// the one tree, and queries, reports and clears may come from any of them.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"
#include "StressRound.h"

namespace kel {
namespace {

using test::DrivenClock;
using test::RegistryProbe;
using test::timed;

// Runs `work` on a thread of its own and waits for it to end.
void onAnotherThread(const std::function<void()>& work)
{
    std::thread(work).join();
}

class ThreadedTimingTest : public test::TimingTest {
protected:
    void SetUp() override
    {
        test::TimingTest::SetUp();
        file_ = test::scratchFile("report.txt");
    }

    std::string reportBody() { return test::reportBody(&KelReportElapsedTime, file_, "Threads"); }

    std::string file_;
};

TEST_F(ThreadedTimingTest, AWorkersOutermostTimersAreTopLevel)
{
    KelStartTiming();
    KelStartTimer("Main");
    DrivenClock::advance(10);
    onAnotherThread([] {
        EXPECT_THROW(KelStopTimer("Main"), std::invalid_argument) << "nothing is open in a new thread";
        timed(" Worker 1", 0);
        KelStartTimer("Work");
        timed("Step", 300);
        KelStopTimer("Work");
        EXPECT_THROW(KelStopTimer("__Root__"), std::invalid_argument);
    });
    DrivenClock::advance(2000);
    timed("Inner", 500);
    KelStopTimer("Main");
    EXPECT_EQ(KelGetElapsedTime("Work"), 0.3) << "queries see every thread's timers";
    EXPECT_EQ(reportBody(), "  Main: 2.81\n    Inner: 0.5\n    Unaccounted: 2.31\n"
                            "\n  Work: 0.3\n    Step: 0.3\n");
}

TEST_F(ThreadedTimingTest, TopLevelTimersAreOrderedByTheirStartsWhicheverThreadStartedThem)
{
    KelStartTiming();
    KelStartTimer("First");
    std::atomic<int> turn{0};
    // Three threads take turns starting top-level timers at rising readings;
    // equal readings go to the thread that came first.
    auto worker = [&](int me, const char* name) {
        for (int round = 0; round < 2; ++round) {
            while (turn.load() % 3 != me)
                std::this_thread::yield();
            KelStartTimer(name);
            DrivenClock::advance(2);
            KelStopTimer(name);
            turn.fetch_add(1);
        }
    };
    std::thread a(worker, 0, "A");
    std::thread b(worker, 1, "B");
    std::thread c(worker, 2, "C");
    a.join();
    b.join();
    c.join();
    KelStopTimer("First");
    onAnotherThread([] { KelStartTimer("Tie1"); });
    onAnotherThread([] { KelStartTimer("Tie2"); });
    DrivenClock::advance(5);
    onAnotherThread([] { timed("Last", 0); });
    const auto nodes = RegistryProbe::nodes();
    std::string order;
    for (const auto& node : nodes)
        order += node.name + (node.depth == 0 ? ":" : " ");
    EXPECT_EQ(order, "__Root__:First A B C A B C Tie1 Tie2 Last ");
}

TEST_F(ThreadedTimingTest, TheRootStaysWithTheThreadThatCreatedTheRegistry)
{
    onAnotherThread([] {
        KelStartTiming(); // creates the registry: the root is on this thread's path
        DrivenClock::advance(1500);
        onAnotherThread([] { EXPECT_THROW(KelStopTimer("__Root__"), std::invalid_argument); });
        EXPECT_NO_THROW(KelStopTimer("__Root__"));
    });
    EXPECT_EQ(KelGetElapsedTime("__Root__"), 1.5);
    EXPECT_THROW(KelStopTimer("__Root__"), std::invalid_argument);
}

TEST_F(ThreadedTimingTest, AClearFromAnotherThreadDiscardsEveryPath)
{
    KelStartTiming();
    KelStartTimer("A");
    onAnotherThread([] {
        KelStartTimer("B");
        KelClearTiming();
    });
    KelStartTiming();
    EXPECT_THROW(KelStopTimer("A"), std::invalid_argument) << "A went with the clear";
    EXPECT_EQ(RegistryProbe::nodeCount(), 1u) << "only the new root";
    timed("C", 40);
    EXPECT_EQ(reportBody(), "  C: 0.04\n");
}

TEST_F(ThreadedTimingTest, AThreadThatEndsLeavesItsOpenTimersRunning)
{
    KelStartTiming();
    onAnotherThread([] {
        KelStartTimer("Open");
        timed("Done", 250);
    });
    DrivenClock::advance(1000);
    EXPECT_EQ(KelGetElapsedTime("Open"), 0.0);
    EXPECT_EQ(KelGetElapsedTime("Done"), 0.25);
    EXPECT_EQ(reportBody(), "    Done: 0.25\n");
    KelReportElapsedTime(file_.c_str(), "Clear", 1);
    KelStartTiming();
    EXPECT_EQ(RegistryProbe::nodeCount(), 1u) << "the ended thread's timers are gone with the clear";
}

#if defined(__GLIBC__)
TEST_F(ThreadedTimingTest, ShortLivedThreadsDoNotGrowTheProcess)
{
    auto heap = [] { return mallinfo2().uordblks; };
    auto round = [] {
        KelStartTiming();
        std::vector<std::thread> threads;
        for (int i = 0; i < 50; ++i)
            threads.emplace_back([] {
                timed("Task", 2);
                KelStartTimer("Left open");
            });
        for (std::thread& thread : threads)
            thread.join();
        KelClearTiming();
        // Threads that only ever time after a clear, and then end.
        for (int i = 0; i < 50; ++i)
            onAnotherThread([] { timed("Late", 1); KelClearTiming(); });
    };
    for (int i = 0; i < 5; ++i)
        round();
    const std::size_t before = heap();
    for (int i = 0; i < 40; ++i) // 4,000 threads
        round();
    EXPECT_LT(heap(), before + 64 * 1024) << "what the library keeps per thread goes with the thread";
}
#endif

// A thread times more names than its index holds in cache, so that names
// never seen wait to be indexed, while another thread queries and reports
// and so indexes them. Every restart of a name, from a buffer of its own,
// must stay on that name's one path. Run under ThreadSanitizer by the tsan
// stage.
TEST_F(ThreadedTimingTest, QueriesAndReportsMeetNamesThatWaitToBeIndexed)
{
    KelStartTiming();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        KelStartTimer("Outer");
        for (int i = 0; i < 150'000; ++i) {
            const std::string name = "w" + std::to_string(i);
            KelStartTimer(name.c_str());
            KelStopTimer(name.c_str());
            if (i % 1000 == 999) {
                const std::string again = "w" + std::to_string(i / 2);
                KelStartTimer(again.c_str());
                KelStopTimer(again.c_str());
            }
        }
        KelStopTimer("Outer");
        done = true;
    });
    int reports = 0;
    while (!done.load()) {
        KelGetElapsedTime("w149999");
        KelGetElapsedTime("w499");
        if (reports < 3 && ++reports) {
            std::remove(file_.c_str());
            KelReportTimingSummary(file_.c_str(), "Meanwhile", 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    std::remove(file_.c_str());
    KelReportTimingSummary(file_.c_str(), "Threads", 0);
    const std::string text = test::readText(file_);
    for (const char* name : {"    w499\n", "    w74999\n"}) {
        const std::size_t end = text.find(name);
        ASSERT_NE(end, std::string::npos) << name;
        std::uint64_t calls = 0;
        std::istringstream(text.substr(text.rfind('\n', end) + 1)) >> calls;
        EXPECT_EQ(calls, 2u) << name;
    }
}

// Eight threads time nested regions of their own, and switch timing on and
// off and clear now and then, while others query, report and clear. Every
// thread does a fixed amount of work, so the test takes as long as the work
// does on any machine, and a lock that leaves a thread asleep shows as a
// hang. Run under ThreadSanitizer by the tsan stage.
TEST(ThreadedTimingStressTest, StartsStopsQueriesReportsAndClearsFromManyThreads)
{
    test::drivenTicks = nullptr;
    TimingAnalysis::release();
    const std::string file = test::scratchFile("report.txt");
    KelStartTiming();
    constexpr int rounds = 2000;
    std::atomic<long> pairs{0};
    std::atomic<long> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const std::string outer = " Worker " + std::to_string(t);
            const std::string inner = "Step " + std::to_string(t);
            for (int round = 0; round < rounds; ++round) {
                const bool ran = test::switchedRound(t, round, 16, [&] {
                    KelStartTimer(outer.c_str());
                    for (int i = 0; i < 50; ++i) {
                        KelStartTimer(inner.c_str());
                        KelStartTimer("Leaf");
                        KelStopTimer("Leaf");
                        KelStopTimer(inner.c_str());
                        pairs.fetch_add(2, std::memory_order_relaxed);
                    }
                    KelStopTimer(outer.c_str());
                });
                if (!ran)
                    refused.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 20 * rounds; ++i) {
            KelGetElapsedTime("Leaf");
            KelGetElapsedTime(" Worker 3");
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds / 10; ++i) {
            KelReportElapsedTime(file.c_str(), "Stress", 0);
            if (i % 5 == 4)
                KelClearTiming();
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GT(pairs.load(), 1000);
    KelClearTiming();
}

} // namespace
} // namespace kel
