// Threads that end: their timers stay in the tree, gathered into one part of
// ended threads, so that neither memory nor queries grow with their number.
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"
#include "Tree/EndedThreads.h"

namespace kel {
namespace {

using test::DrivenClock;
using test::RegistryProbe;
using test::timed;

class EndedThreadsTest : public test::TimingTest {};

TEST_F(EndedThreadsTest, TimersOfEndedThreadsKeepTheirOrderAndThreads)
{
    KelStartTiming();
    std::promise<void> secondDone;
    std::promise<void> firstStarted;
    // The first thread starts Job before the second, and ends after it.
    std::thread first([&] {
        KelStartTimer("Job");
        firstStarted.set_value();
        secondDone.get_future().wait();
        DrivenClock::advance(30);
        KelStopTimer("Job");
        timed("Tail", 5);
    });
    firstStarted.get_future().wait();
    DrivenClock::advance(10);
    std::thread([] { timed("Job", 4, [] { timed("Inner", 2); }); }).join();
    secondDone.set_value();
    first.join();
    std::thread([] { timed("Job", 6); }).join();

    EXPECT_EQ(KelGetElapsedTime("Job"), 0.046) << "the Job that started first";
    std::string order;
    for (const RegistryProbe::Node& node : RegistryProbe::nodes())
        order += node.name + " ";
    EXPECT_EQ(order, "__Root__ Job Job Inner Tail Job ");

    // The report walks the copies in the same order, across the subtrees
    // that lie apart in memory.
    const std::string report = test::scratchFile("report.txt");
    KelReportElapsedTime(report.c_str(), "Ended", 0);
    EXPECT_EQ(test::readText(report), test::framedReport("Ended", test::fixedTimeText,
                                                         "  Job: 0.046\n"
                                                         "  Job: 0.006\n"
                                                         "    Inner: 0.002\n"
                                                         "    Unaccounted: 0.004\n"
                                                         "  Tail: 0.005\n"
                                                         "  Job: 0.006\n"));

    const std::string file = test::scratchFile("summary.txt");
    KelReportTimingSummary(file.c_str(), "Ended", 0);
    const std::string text = test::readText(file);
    EXPECT_NE(text.find("\n    3        3  0.058000000 "), std::string::npos) << text;
    EXPECT_NE(text.find("      2    Inner\n"), std::string::npos) << text;
}

TEST_F(EndedThreadsTest, AThreadThatEndsLaterStillComesInStartOrder)
{
    KelStartTiming();
    KelStopTimer("__Root__"); // nothing open on this thread: its timers are top-level too
    std::promise<void> firstRan, secondRan, firstEnded;
    // X starts at 1 and 5 and ends first; Y starts at 3 and ends after X;
    // this thread's own timer starts at 7.
    std::thread y;
    std::thread x([&] {
        timed("X1", 1);
        firstRan.set_value();
        secondRan.get_future().wait();
        timed("X5", 1);
    });
    firstRan.get_future().wait();
    DrivenClock::advance(1);
    y = std::thread([&] {
        timed("Y3", 1);
        secondRan.set_value();
        firstEnded.get_future().wait();
    });
    x.join();
    DrivenClock::advance(1);
    timed("Main7", 1);
    firstEnded.set_value();
    y.join();
    std::string order;
    for (const RegistryProbe::Node& node : RegistryProbe::nodes())
        order += node.name + " ";
    EXPECT_EQ(order, "__Root__ X1 Y3 X5 Main7 ");
}

TEST_F(EndedThreadsTest, AggregatedTimersOfEndedThreadsKeepTheirCalls)
{
    KelStartTiming();
    KelAggregateTiming(1);
    for (int t = 0; t < 3; ++t)
        std::thread([] {
            for (int i = 0; i < 4; ++i)
                timed("Loop", 1, [] { timed("Step", 2); });
            KelStartTimer("Loop"); // left running
        }).join();
    EXPECT_EQ(RegistryProbe::nodeCount(), 7u) << "the root, and Loop and Step of each thread";
    const std::string file = test::scratchFile("summary.txt");
    KelReportTimingSummary(file.c_str(), "Ended", 0);
    const std::string text = test::readText(file);
    EXPECT_NE(text.find("\n   12        3  0.036000000  0.003000000000  0.003000000000  0.003000000000  0.012000000 "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Timing overhead: 27 starts, 24 stops"), std::string::npos) << text;
}

// The part of ended threads on its own, without the registry: the parts it
// takes in, and the order and first timers it gives readers when a thread
// that started later ends later.
TEST_F(EndedThreadsTest, ThePartTakesSmallPartsAndKeepsTheirStartOrder)
{
    Clock clock;
    clock.start();
    // Names in a buffer of their own, as a host's are: the compare's quick
    // part reads more than a short literal holds.
    const auto timedOn = [&](ThreadTimers& part, const char* literal) {
        char name[16] = {};
        std::strncpy(name, literal, sizeof name - 1);
        part.open(name, clock);
        DrivenClock::advance(1);
        EXPECT_EQ(part.close(name, clock.read()), StopStatus::stopped);
    };
    ThreadTimers early; // A, then B after the other thread's B
    ThreadTimers late;  // B
    timedOn(early, "A");
    timedOn(late, "B");
    timedOn(early, "B");
    ThreadTimers rooted;
    rooted.openRoot("__Root__", clock);
    ThreadTimers large;
    for (int i = 0; i <= 1 << 16; ++i)
        timedOn(large, "Step");

    EndedThreads ended;
    ThreadTimers copies;
    int made = 0;
    const auto makePart = [&]() -> ThreadTimers& {
        ++made;
        return copies;
    };
    EXPECT_FALSE(ended.retain(rooted, makePart)) << "the root's part stays";
    EXPECT_FALSE(ended.retain(large, makePart)) << "a large part stays";
    EXPECT_EQ(made, 0);
    ASSERT_TRUE(ended.retain(early, makePart));
    ASSERT_TRUE(ended.retain(late, makePart));
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(ended.holds(copies));

    // Each node with the order its thread ended in.
    std::string order;
    TimerWalk walk(1);
    ended.addTo(walk);
    walk.forEachRun([&](const TimerStore& tree, const Timer* first, const Timer* last, TimerStore::Index index,
                        std::uint32_t) {
        for (; first != last; ++first, ++index)
            order += std::string(tree.name(*first)) + "/" + std::to_string(tree.threadOf(index)) + " ";
    });
    EXPECT_EQ(order, "A/1 B/2 B/1 ");
    const TimerStore::Index firstB = copies.timers.findByName("B");
    ASSERT_NE(firstB, TimerStore::none);
    EXPECT_EQ(copies.timers.threadOf(firstB), 2u) << "the B that started first, copied last";
}

#if defined(__GLIBC__)
TEST_F(EndedThreadsTest, ManyShortLivedThreadsCostTheirNodesOnly)
{
    KelStartTiming();
    const auto heap = [] { return mallinfo2().uordblks; };
    constexpr int threads = 25'000;
    constexpr int together = 100;
    const std::size_t before = heap();
    for (int round = 0; round < threads / together; ++round) {
        std::vector<std::thread> batch;
        for (int i = 0; i < together; ++i)
            batch.emplace_back([] { timed("Task", 1); });
        for (std::thread& thread : batch)
            thread.join();
    }
    const std::size_t grown = heap() - before;
    EXPECT_EQ(RegistryProbe::nodeCount(), threads + 1u);
    // A node is 24 bytes, in blocks that at most double what they hold.
    EXPECT_LT(grown, threads * 64u) << grown / threads << " bytes per thread";
    // Each task holds its own millisecond, and those of tasks that ran beside it.
    EXPECT_GE(KelGetElapsedTime("Task"), 0.001);
}
#endif

} // namespace
} // namespace kel
