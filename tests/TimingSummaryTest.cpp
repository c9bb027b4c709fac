// The statistics report and aggregated timers, on the driven clock.
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"
#include "TestPlatform.h"

namespace kel {
namespace {

using test::DrivenClock;
using test::RegistryProbe;
using test::timed;

class TimingSummaryTest : public test::TimingTest {
protected:
    void SetUp() override
    {
        test::TimingTest::SetUp();
        test::unsetEnvironment(TimingAnalysis::aggregatingVariable);
        file_ = test::scratchFile("summary.txt");
    }

    // The summary of the tree so far as the file holds it.
    std::string rawSummary(bool clear = false)
    {
        std::remove(file_.c_str());
        KelReportTimingSummary(file_.c_str(), "Run", clear ? 1 : 0);
        return test::readText(file_);
    }

    // The summary, its estimate of the timing's cost replaced by "X", which
    // differs from run to run, and the memory its timers hold by "M", which
    // differs with the tree's layout.
    std::string summary(bool clear = false)
    {
        return std::regex_replace(rawSummary(clear), std::regex("about [^ ]+ s; timers hold about [^\n]*\n"),
                                  "about X s; timers hold M\n");
    }

    std::string elapsedReport()
    {
        // This report has no estimate that varies between runs, so its text is compared whole.
        std::remove(file_.c_str());
        KelReportElapsedTime(file_.c_str(), "Run", 0);
        return test::readText(file_);
    }

    std::string file_;
};

// The summary titled "Run" of `lines`, its column heading and its paths'
// lines, with its overhead line of `starts` and `stops`.
std::string summaryReport(const std::string& lines, int starts, int stops)
{
    return test::framedReport("Run", test::fixedTimeText,
                              lines + "Timing overhead: " + std::to_string(starts) + " starts, " +
                                  std::to_string(stops) + " stops, about X s; timers hold M\n");
}

TEST_F(TimingSummaryTest, ListsEveryPathWithItsCallsTotalsAndSelf)
{
    KelStartTiming();
    timed("Loop", 40, [] {
        timed("Step", 10);
        timed("Step", 20);
        timed("Step", 0.5); // a line of its own, though under a millisecond
    });
    EXPECT_TRUE(test::sameText(
        summary(),
        summaryReport(
            "calls  threads    total (s)        mean (s)         min (s)         max (s)     self (s)   share  depth  name\n"
            "    1        1  0.070500000  0.070500000000  0.070500000000  0.070500000000  0.040000000  100.0%      1  Loop\n"
            "    3        1  0.030500000  0.010166666667  0.000500000000  0.020000000000  0.030500000   43.3%      2    Step\n",
            4, 4)));
}

// Times from nanoseconds to minutes in one column: each column has one
// count of decimals, nanoseconds for sums and picoseconds for what a call
// takes, so that a mean between nanoseconds keeps its fraction, and is as
// wide as its widest entry, so that every digit lines up.
TEST_F(TimingSummaryTest, ColumnsOfAnyMagnitudeHaveFixedDecimalsAndLineUp)
{
    const auto nanoseconds = [](const char* name, Ticks ticks) {
        KelStartTimer(name);
        DrivenClock::advanceTicks(ticks);
        KelStopTimer(name);
    };
    KelStartTiming();
    KelAggregateTiming(1);
    timed("Run", 123'456.789, [&] {
        for (const Ticks ticks : {10, 10, 11})
            nanoseconds("Tiny", ticks);
        nanoseconds("Halo", 448);
        nanoseconds("Compute", 221'830);
        nanoseconds("Compute", 84'095);
    });
    EXPECT_TRUE(test::sameText(
        summary(),
        summaryReport(
            "calls  threads      total (s)          mean (s)           min (s)           max (s)       self (s)   share  depth  name\n"
            "    1        1  123.457095404  123.457095404000  123.457095404000  123.457095404000  123.456789000  100.0%      1  Run\n"
            "    3        1    0.000000031    0.000000010333    0.000000010000    0.000000011000    0.000000031    0.0%      2    Tiny\n"
            "    1        1    0.000000448    0.000000448000    0.000000448000    0.000000448000    0.000000448    0.0%      2    Halo\n"
            "    2        1    0.000305925    0.000152962500    0.000084095000    0.000221830000    0.000305925    0.0%      2    Compute\n",
            7, 7)));
}

// The overhead line tells what the timers hold: a loop timed per call grows
// by a timer a call, and says that aggregating it would bound that; the
// same loop aggregated holds a timer a path.
TEST_F(TimingSummaryTest, TheOverheadLineTellsTheMemoryOfATimerPerCall)
{
    constexpr int calls = 200'000;
    for (const bool aggregated : {false, true}) {
        SCOPED_TRACE(aggregated ? "aggregated" : "a timer per call");
        TimingAnalysis::release();
        KelStartTiming();
        KelAggregateTiming(aggregated ? 1 : 0);
        timed("Loop", 1, [] {
            for (int i = 0; i < calls; ++i)
                timed("Step", 0);
        });
        const std::string text = rawSummary();
        std::smatch memory;
        ASSERT_TRUE(std::regex_search(text, memory,
                                      std::regex("\nTiming overhead: [0-9]+ starts, [0-9]+ stops, about [0-9.]+ s; "
                                                 "timers hold about ([0-9.]+) (bytes|KiB|MiB)( \\(aggregating "
                                                 "loops would bound it\\))?\n")))
            << text;
        const double scale = memory[2] == "bytes" ? 1 : memory[2] == "KiB" ? 1024 : 1024 * 1024;
        const double bytes = std::stod(memory[1]) * scale;
        if (aggregated) {
            EXPECT_LT(bytes, 4096);
            EXPECT_FALSE(memory[3].matched);
        } else {
            // The timers' nodes, give or take the rounding to two digits.
            const double nodes = static_cast<double>(RegistryProbe::nodeCount()) * sizeof(Timer);
            EXPECT_GT(bytes, 0.95 * nodes);
            EXPECT_LT(bytes, 1.05 * nodes + 4096);
            EXPECT_TRUE(memory[3].matched);
        }
    }
}

// Scenarios of calls, each run once with a timer per call and once
// aggregated: the two summaries must be the same.
struct Scenario {
    const char* what;
    std::function<void()> calls;
};

const Scenario scenarios[] = {
    {"repeated siblings",
     [] {
         // Assemble takes 2, 3, 4, 5 and 6 ms, so its minimum, mean and maximum differ and a
         // mix-up of them would show.
         for (int i = 0; i < 5; ++i)
             timed("Loop", 1, [i] {
                 timed("Assemble", 2 + i);
                 timed("Solve", 3);
             });
     }},
    {"a child that first appears under a reused timer",
     [] {
         // Y first runs under the second A, after B has appeared, yet must be listed under the
         // path Loop, A. There it has two calls of 4 + 2 = 6 ms; the Y below Z is another path and
         // keeps its 1 ms.
         timed("Loop", 1, [] {
             timed("A", 1);
             timed("B", 2);
             timed("A", 3, [] { timed("Y", 4); });
             timed("B", 5, [] { timed("Z", 6, [] { timed("Y", 1); }); });
             timed("A", 1, [] { timed("Y", 2); });
         });
     }},
    {"recursion of one name",
     [] {
         // Each level of the recursion is a path of its own. Only the last R joins an earlier one,
         // giving depth 1 two calls and 1 + 2 + 3 + 4 = 10 ms.
         timed("R", 1, [] { timed("R", 2, [] { timed("R", 3); }); });
         timed("R", 4);
     }},
    {"names with spaces, leading spaces and \": \"",
     [] {
         timed(" Section", 2, [] {
             timed("two words", 3);
             timed("  indented", 4);
             timed("a: 1.5", 5);
         });
     }},
    {"running timers",
     [] {
         // Open and Inner open are left running on purpose, so both summaries are taken with
         // unfinished timers in them.
         timed("Done", 2);
         KelStartTimer("Open");
         timed("Inside", 3);
         DrivenClock::advance(7);
         KelStartTimer("Inner open");
     }},
};

TEST_F(TimingSummaryTest, AggregatedCallsGiveTheSummaryOfATimerPerCall)
{
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        // Drops the tree, the open timers and the aggregation setting that the previous scenario
        // left.
        TimingAnalysis::release();
        // Both runs start from the same reading, so equal calls give equal ticks.
        DrivenClock::now = 1000 * ticksPerMillisecond;
        KelStartTiming();
        scenario.calls();
        // Must be read before the summary below, which clears the registry.
        const std::size_t perCallNodes = RegistryProbe::nodeCount();
        const std::string perCall = summary(true);

        DrivenClock::now = 1000 * ticksPerMillisecond;
        KelStartTiming();
        // Set after the clear and not before, because a clear ends aggregation.
        KelAggregateTiming(1);
        scenario.calls();
        EXPECT_TRUE(test::sameText(summary(), perCall));
        // Not strictly less: the running timers repeat no path and need five nodes either way.
        EXPECT_LE(RegistryProbe::nodeCount(), perCallNodes);
    }
}

TEST_F(TimingSummaryTest, AggregatedTimersKeepTheirMeaningElsewhere)
{
    KelStartTiming();
    KelAggregateTiming(1);
    for (int i = 0; i < 3; ++i)
        timed("Loop", 1, [] { timed("Step", 2); });
    EXPECT_EQ(RegistryProbe::nodeCount(), 3u) << "the root, Loop and Step";
    EXPECT_EQ(KelGetElapsedTime("Step"), 0.006);
    EXPECT_EQ(KelGetElapsedTime("Loop"), 0.009);

    KelStartTimer("Loop");
    EXPECT_THROW(KelStopTimer("Step"), std::invalid_argument) << "pairing still holds";
    timed("Step", 5);
    KelStopTimer("Loop");
    EXPECT_EQ(KelGetElapsedTime("Step"), 0.011);

    KelAggregateTiming(0);
    timed("Loop", 2);
    EXPECT_EQ(RegistryProbe::nodeCount(), 4u) << "a timer per call again";
    EXPECT_EQ(KelGetElapsedTime("Loop"), 0.014) << "the first Loop, aggregated";
    EXPECT_EQ(KelGetElapsedTime("Step"), 0.011);

    EXPECT_TRUE(test::sameText(elapsedReport(),
                               test::framedReport("Run", test::fixedTimeText,
                                                  "  Loop: 0.014\n    Step: 0.011\n    Unaccounted: 0.003\n"
                                                  "  Loop: 0.002\n")));

    KelClearTiming();
    KelStartTiming();
    timed("Loop", 1);
    timed("Loop", 1);
    EXPECT_EQ(RegistryProbe::nodeCount(), 3u) << "a clear ends aggregation";
}

TEST_F(TimingSummaryTest, SeveralThreadsOnOnePathAreCounted)
{
    KelStartTiming();
    KelAggregateTiming(1);
    timed("Work", 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([] {
            for (int j = 0; j < 2; ++j)
                timed("Work", 0, [] { timed("Part", 0); });
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::string text = summary();
    EXPECT_NE(text.find("\n    7        4  0.001000000  0.000142857143  0.000000000000  0.001000000000  0.001000000  "
                        "100.0%      1  Work\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n    6        3  0.000000000  0.000000000000  0.000000000000  0.000000000000  0.000000000    "
                        "0.0%      2    Part\n"),
              std::string::npos)
        << text;
}

TEST_F(TimingSummaryTest, TheEnvironmentSwitchesAggregationOnAtCreation)
{
    // Case and surrounding spaces do not matter, but the whole value must match. Unlike the
    // variable that enables timing, being defined is not enough: "0" and "" leave aggregation off.
    const struct {
        const char* value;
        bool aggregates;
    } cases[] = {{"1", true},  {"on", true},   {"YES", true}, {" True ", true}, {"0", false},
                 {"off", false}, {"", false}, {"yes please", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(TimingAnalysis::aggregationRequested(c.value), c.aggregates);
    }
    EXPECT_FALSE(TimingAnalysis::aggregationRequested(nullptr));

    test::setEnvironment(TimingAnalysis::aggregatingVariable, "on");
    // The next call then creates a registry that reads the new value.
    TimingAnalysis::release();
    KelStartTiming();
    timed("A", 1);
    timed("A", 1);
    EXPECT_EQ(RegistryProbe::nodeCount(), 2u);
    // The variable belongs to the process and would otherwise be there for later tests too.
    test::unsetEnvironment(TimingAnalysis::aggregatingVariable);
}

TEST_F(TimingSummaryTest, ANameMetAgainInATreeOfManyNamesKeepsOnePath)
{
    // In a tree of many names, a name never seen is indexed only when the
    // tree is read; each start of a name from a buffer of its own must
    // still land on the path of that name, read now or later.
    KelStartTiming();
    std::vector<std::string> names;
    for (int i = 0; i < 100'000; ++i)
        names.push_back("n" + std::to_string(i));
    KelStartTimer("Outer");
    for (const std::string& name : names)
        timed(name.c_str(), 0);
    timed(std::string(names[5]).c_str(), 1);
    timed(std::string("late").c_str(), 2);
    EXPECT_DOUBLE_EQ(KelGetElapsedTime("late"), 0.002) << "a name waiting to be indexed";
    timed(std::string("late").c_str(), 1);
    timed(std::string(names[5]).c_str(), 1);
    KelStopTimer("Outer");

    const std::string text = summary();
    const auto line = [&](const std::string& name) {
        const std::size_t end = text.find("    " + name + "\n");
        return end == std::string::npos ? std::string() : text.substr(text.rfind('\n', end) + 1, end - text.rfind('\n', end));
    };
    EXPECT_EQ(line("n5").substr(0, 28), "    3        1  0.002000000 ") << line("n5");
    EXPECT_EQ(line("late").substr(0, 28), "    2        1  0.003000000 ") << line("late");
    EXPECT_EQ(line("n99999").substr(0, 5), "    1") << line("n99999");
}

TEST_F(TimingSummaryTest, ALoopOfAMillionCallsHoldsItsPathsOnly)
{
    KelStartTiming();
    KelAggregateTiming(1);
    const char* names[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"};
    for (int i = 0; i < 1'000'000; ++i) {
        KelStartTimer("Step");
        KelStartTimer(names[i % 10]);
        KelStopTimer(names[i % 10]);
        KelStopTimer("Step");
    }
    // The root, Step and the ten names below it; a timer per call would have made 2,000,001 nodes.
    EXPECT_EQ(RegistryProbe::nodeCount(), 12u);
}

// The self time of each path in KelGetTimingSummaryData, in nanoseconds,
// by the names from its top-level timer down ("Loop/Child").
std::map<std::string, long long> selfTimes()
{
    std::string data(KelGetTimingSummaryData(nullptr, 0), '\0');
    data.resize(KelGetTimingSummaryData(data.data(), data.size()));
    std::map<std::string, long long> self;
    std::vector<std::string> path;
    std::istringstream lines(data);
    std::string line;
    std::getline(lines, line); // the version
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::size_t depth = 0;
        long long value = 0;
        fields >> depth;
        for (int i = 0; i < 7; ++i)
            fields >> value; // calls, threads, running, total, shortest, longest, self
        std::string name;
        fields.get();
        std::getline(fields, name);
        path.resize(depth - 1);
        path.push_back(name);
        std::string key;
        for (const std::string& part : path)
            key += (key.empty() ? "" : "/") + part;
        self[key] = value;
    }
    return self;
}

// Self time counts the calls the total counts: a call still running is in
// neither, and so the time of its children is not taken from its total. The
// children of a running call are the nodes that started within it.
TEST_F(TimingSummaryTest, SelfTimeLeavesOutTheChildrenOfARunningCall)
{
    for (const bool aggregated : {false, true}) {
        SCOPED_TRACE(aggregated ? "aggregated" : "a timer per call");
        TimingAnalysis::release();
        DrivenClock::now = 1000 * ticksPerMillisecond;
        KelStartTiming();
        KelAggregateTiming(aggregated ? 1 : 0);
        for (int i = 0; i < 3; ++i)
            timed("Loop", 2);
        KelStartTimer("Loop");
        timed("Child", 2);
        EXPECT_TRUE(test::sameText(
            summary(),
            summaryReport(
                "calls  threads    total (s)        mean (s)         min (s)         max (s)     self (s)  share  depth  name\n"
                "    3        1  0.006000000  0.002000000000  0.002000000000  0.002000000000  0.006000000  75.0%      1  Loop\n"
                "    1        1  0.002000000  0.002000000000  0.002000000000  0.002000000000  0.002000000  25.0%      2    Child\n",
                5, 4)));
        const std::map<std::string, long long> self = selfTimes();
        EXPECT_EQ(self.at("Loop"), 6'000'000);
        EXPECT_EQ(self.at("Loop/Child"), 2'000'000);
    }
}

// A parent whose child ran in each of its completed calls and again in its
// running one: only the child's calls in the completed ones are taken from
// the parent's total, whether either aggregates its calls or not.
TEST_F(TimingSummaryTest, SelfTimeSplitsAChildsCallsBetweenCompletedAndRunningCalls)
{
    struct Case {
        const char* what;
        bool parentAggregated;
        bool childAggregated;
    };
    const Case cases[] = {
        {"timers per call", false, false},
        {"an aggregated parent, its child timed per call", true, false},
        {"an aggregated parent and child", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimingAnalysis::release();
        DrivenClock::now = 1000 * ticksPerMillisecond;
        KelStartTiming();
        for (int i = 0; i < 4; ++i) {
            KelAggregateTiming(c.parentAggregated ? 1 : 0);
            KelStartTimer("Loop");
            KelAggregateTiming(c.childAggregated ? 1 : 0);
            timed("Child", 2);
            if (i < 3) {
                DrivenClock::advance(1);
                KelStopTimer("Loop");
            }
        }
        EXPECT_TRUE(test::sameText(
            summary(),
            summaryReport(
                "calls  threads    total (s)        mean (s)         min (s)         max (s)     self (s)  share  depth  name\n"
                "    3        1  0.009000000  0.003000000000  0.003000000000  0.003000000000  0.003000000  81.8%      1  Loop\n"
                "    4        1  0.008000000  0.002000000000  0.002000000000  0.002000000000  0.008000000  72.7%      2    Child\n",
                8, 7)));
        const std::map<std::string, long long> self = selfTimes();
        EXPECT_EQ(self.at("Loop"), 3'000'000);
        EXPECT_EQ(self.at("Loop/Child"), 8'000'000);
    }
}

// Calls of the children in completed calls of their parent and in its
// running one, below running calls too. A parent aggregated over children
// timed per call tells the children of its running call by their start; an
// aggregated child keeps apart the ticks of its calls that ran in it, also
// when that call went on in a new timer of the parent's.
TEST_F(TimingSummaryTest, SelfTimeTakesOnlyTheChildrenOfCompletedCalls)
{
    // Starts `name` aggregated, its children timed per call.
    const auto startAggregated = [](const char* name) {
        KelAggregateTiming(1);
        KelStartTimer(name);
        KelAggregateTiming(0);
    };
    // Loop, aggregated, with a sibling after it: its running call meets its
    // child again, then goes on in a new timer of Loop's as a new child is
    // placed.
    const auto callThatGoesOn = [] {
        KelAggregateTiming(1);
        timed("Loop", 1, [] { timed("Child", 2); });
        timed("Other", 1);
        KelStartTimer("Loop");
        timed("Child", 3);
        timed("New", 1);
    };
    struct Case {
        const char* what;
        std::function<void()> calls;
        std::map<std::string, long long> selfMilliseconds;
    };
    const Case cases[] = {
        {"a timer per call, its children in a completed call and the running one",
         [] {
             timed("Loop", 1, [] { timed("Child", 4); });
             KelStartTimer("Loop");
             timed("Child", 3);
         },
         {{"Loop", 1}, {"Loop/Child", 7}}},
        {"children of a running call, itself within a running call",
         [] {
             KelStartTimer("Outer");
             timed("Mid", 1, [] { timed("Leaf", 1); });
             KelStartTimer("Mid");
             timed("Leaf", 3);
         },
         {{"Outer", 0}, {"Outer/Mid", 1}, {"Outer/Mid/Leaf", 4}}},
        {"an aggregated parent, its children timed per call",
         [&] {
             for (int i = 0; i < 2; ++i) {
                 startAggregated("Loop");
                 timed("Child", 1);
                 DrivenClock::advance(2);
                 KelStopTimer("Loop");
             }
             startAggregated("Loop");
             timed("Child", 1);
         },
         {{"Loop", 4}, {"Loop/Child", 3}}},
        {"an aggregated parent, a child first timed in its running call",
         [] {
             KelAggregateTiming(1);
             timed("Loop", 2, [] { timed("Child", 1); });
             KelStartTimer("Loop");
             timed("New", 5);
             timed("New", 5);
         },
         {{"Loop", 2}, {"Loop/Child", 1}, {"Loop/New", 10}}},
        {"an aggregated child of completed calls, met again in the running call and running again",
         [] {
             KelAggregateTiming(1);
             for (int i = 0; i < 2; ++i)
                 timed("Loop", 1, [] { timed("Child", 2); });
             KelStartTimer("Loop");
             timed("Child", 3);
             KelStartTimer("Child");
             timed("Leaf", 1);
         },
         {{"Loop", 2}, {"Loop/Child", 7}, {"Loop/Child/Leaf", 1}}},
        {"an aggregated child met again in the running call before its parent went on in a new timer",
         callThatGoesOn, {{"Loop", 1}, {"Loop/Child", 5}, {"Loop/New", 1}}},
        {"the same once the call that went on is completed, another running",
         [&] {
             callThatGoesOn();
             KelStopTimer("Loop");
             KelStartTimer("Loop");
             DrivenClock::advance(1);
         },
         {{"Loop", 1}, {"Loop/Child", 5}, {"Loop/New", 1}}},
        {"an aggregated child of an earlier completed call only",
         [] {
             KelAggregateTiming(1);
             timed("Loop", 1, [] { timed("Child", 2); });
             timed("Loop", 4);
             KelStartTimer("Loop");
             DrivenClock::advance(1);
         },
         {{"Loop", 5}, {"Loop/Child", 2}}},
    };
    // On a thread that ended, its running timers are those of the copy the
    // library keeps of its timers.
    for (const bool endedThread : {false, true}) {
        SCOPED_TRACE(endedThread ? "on a thread that ended" : "on the main thread");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            TimingAnalysis::release();
            KelStartTiming();
            if (endedThread)
                std::thread(c.calls).join();
            else
                c.calls();
            const std::map<std::string, long long> self = selfTimes();
            for (const auto& [path, milliseconds] : c.selfMilliseconds) {
                SCOPED_TRACE(path);
                ASSERT_EQ(self.count(path), 1u);
                EXPECT_EQ(self.at(path), milliseconds * 1'000'000);
            }
        }
    }
}

} // namespace
} // namespace kel
