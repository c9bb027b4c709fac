#include "TimingAnalysis.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"

namespace kel {
namespace {

using test::DrivenClock;

// The message of the std::invalid_argument that `call` raises, or "" when it
// raises none.
template <class Call>
std::string invalidArgumentFrom(Call call)
{
    // Any other exception type passes through and fails the calling test.
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "";
}

using test::RegistryProbe;

// Asking for the instance first creates the registry if there is none, so the probe has nodes to
// read. A test that checks whether a registry exists must therefore do so before it calls this.
std::vector<RegistryProbe::Node> tree()
{
    TimingAnalysis::instance();
    return RegistryProbe::nodes();
}

class TimingAnalysisTest : public test::TimingTest {};

TEST_F(TimingAnalysisTest, TimingIsOffUntilSwitchedOn)
{
    KelStartTimer("A");
    DrivenClock::advance(500);
    // A stop while timing is off returns before it looks at the name; while on, the same call
    // would raise.
    KelStopTimer("wrong name is not even compared");
    EXPECT_EQ(KelGetElapsedTime("A"), 0.0);
    // The one node is the root, which is there even when timing is off.
    EXPECT_EQ(tree().size(), 1u) << "no node while disabled";

    KelStartTiming();
    KelStartTimer("A");
    DrivenClock::advance(500);
    KelStopTimer("A");
    EXPECT_EQ(KelGetElapsedTime("A"), 0.5);

    KelStopTiming();
    EXPECT_EQ(KelGetElapsedTime("A"), 0.0) << "queries answer 0.0 while off";
    KelStartTiming();
    EXPECT_EQ(KelGetElapsedTime("A"), 0.5) << "switching keeps the tree";
}

TEST_F(TimingAnalysisTest, TheEnvironmentIsReadWhenTheRegistryIsCreated)
{
    struct Case {
        const char* what;
        const char* value; // null: variable not defined
        bool enabled;
    };
    const Case cases[] = {
        {"undefined", nullptr, false},
        {"empty", "", true},
        {"zero still counts as defined", "0", true},
        {"any value", "yes", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the release the registry of the previous case would live on and the new value
        // would not be read.
        TimingAnalysis::release();
        if (c.value != nullptr)
            test::setEnvironment(TimingAnalysis::enablingVariable, c.value);
        else
            test::unsetEnvironment(TimingAnalysis::enablingVariable);
        EXPECT_EQ(TimingAnalysis::instance().enabled(), c.enabled);
    }

    // The last case left timing on. Removing the variable does not alter the living registry; only
    // the one created after the clear comes up switched off.
    test::unsetEnvironment(TimingAnalysis::enablingVariable);
    EXPECT_TRUE(TimingAnalysis::instance().enabled()) << "only read at creation";
    KelClearTiming();
    EXPECT_FALSE(TimingAnalysis::instance().enabled());
}

TEST_F(TimingAnalysisTest, NestedTimersBuildATree)
{
    KelStartTiming();
    KelStartTimer("A");
    DrivenClock::advance(100);
    KelStartTimer("B");
    DrivenClock::advance(250);
    KelStopTimer("B");
    DrivenClock::advance(100);
    KelStopTimer("A");

    const auto timers = tree();
    // An ASSERT, since the lines below index the vector and must not run on a shorter one.
    ASSERT_EQ(timers.size(), 3u);
    EXPECT_EQ(timers[1].name, "A");
    EXPECT_EQ(timers[1].depth, 1u);
    EXPECT_EQ(timers[2].name, "B");
    EXPECT_EQ(timers[2].depth, 2u);
    EXPECT_EQ(KelGetElapsedTime("B"), 0.25);
    // A timer's time includes its children: 100 + 250 + 100 ms = 0.45 s, of which B has 0.25.
    EXPECT_EQ(KelGetElapsedTime("A"), 0.45);
    EXPECT_EQ(RegistryProbe::openCount(), 1u) << "only the root is open";
}

TEST_F(TimingAnalysisTest, AWrongStopRaisesAndChangesNothing)
{
    KelStartTiming();
    EXPECT_EQ(invalidArgumentFrom([] { KelStopTimer("A"); }), "A") << "only the root is open";

    KelStartTimer("A");
    EXPECT_EQ(invalidArgumentFrom([] { KelStopTimer("B"); }), "B");
    EXPECT_EQ(invalidArgumentFrom([] { KelStopTimer("a"); }), "a") << "case matters";
    EXPECT_EQ(invalidArgumentFrom([] { KelStopTimer("A "); }), "A ");
    // The root and A: the failed stops neither added a node nor closed the open timer.
    EXPECT_EQ(tree().size(), 2u);
    EXPECT_EQ(RegistryProbe::openCount(), 2u);

    // The clock moves only after the failed stops, so 0.04 shows that none of them left a stop
    // reading on A.
    DrivenClock::advance(40);
    EXPECT_EQ(invalidArgumentFrom([] { KelStopTimer("A"); }), "");
    EXPECT_EQ(KelGetElapsedTime("A"), 0.04);
}

TEST_F(TimingAnalysisTest, StopsIgnoredWhileOffLeaveTheTimerOpen)
{
    KelStartTiming();
    KelStartTimer("A");
    KelStopTiming();
    // Ignored, not postponed: switching on again does not make up for the missed stop, so whatever
    // starts next is nested under A.
    KelStopTimer("A");
    KelStartTiming();
    KelStartTimer("B");

    const auto timers = tree();
    ASSERT_EQ(timers.size(), 3u);
    EXPECT_EQ(timers[2].depth, 2u) << "B is a child of A, which is still open";
}

TEST_F(TimingAnalysisTest, RepeatedNamesMakeSiblingsAndTheFirstAnswers)
{
    KelStartTiming();
    KelStartTimer("Outer");
    // The first duration is neither the smallest, the last nor the sum, so 0.03 can only come from
    // the first Step.
    for (double milliseconds : {30.0, 10.0, 20.0}) {
        KelStartTimer("Step");
        DrivenClock::advance(milliseconds);
        KelStopTimer("Step");
    }
    KelStopTimer("Outer");

    const auto timers = tree();
    ASSERT_EQ(timers.size(), 5u);
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(timers[i].name, "Step");
        EXPECT_EQ(timers[i].depth, 2u);
    }
    EXPECT_EQ(KelGetElapsedTime("Step"), 0.03);
}

TEST_F(TimingAnalysisTest, QueriesOfRunningUnknownAndRootTimers)
{
    KelStartTiming();
    KelStartTimer("Running");
    DrivenClock::advance(1000);
    // A running timer answers 0.0, as do an unknown name and the open root, so a caller cannot
    // tell these apart by the result.
    EXPECT_EQ(KelGetElapsedTime("Running"), 0.0);
    EXPECT_EQ(KelGetElapsedTime("Unknown"), 0.0);
    EXPECT_EQ(KelGetElapsedTime("__Root__"), 0.0);
    KelStopTimer("Running");
    EXPECT_EQ(KelGetElapsedTime("Running"), 1.0);
}

TEST_F(TimingAnalysisTest, AClearedRegistryStartsAfreshAndSwitchedOff)
{
    KelStartTiming();
    KelStartTimer("A");
    KelClearTiming();
    EXPECT_FALSE(RegistryProbe::exists());

    // Even a start that is ignored creates the registry, which then holds just its root.
    KelStartTimer("A");
    EXPECT_TRUE(RegistryProbe::exists());
    EXPECT_EQ(tree().size(), 1u) << "the new registry is off";

    // Needed before the variable is set, because the registry made above has already read its
    // environment.
    KelClearTiming();
    test::setEnvironment(TimingAnalysis::enablingVariable, "1");
    KelStartTimer("A");
    EXPECT_EQ(tree().size(), 2u) << "unless the environment switches it on";
}

TEST_F(TimingAnalysisTest, ClearingAnEmptyProcessLeavesNoRegistry)
{
    KelClearTiming();
    EXPECT_FALSE(RegistryProbe::exists());
}

TEST_F(TimingAnalysisTest, StoppingTheRootClosesEverything)
{
    KelStartTiming();
    DrivenClock::advance(2000);
    KelStopTimer("__Root__");
    // The root was the only open timer, and stopping it by name is allowed like any other matching
    // stop.
    EXPECT_TRUE(RegistryProbe::openCount() == 0);
    EXPECT_EQ(KelGetElapsedTime("__Root__"), 2.0);

    // With nothing open, a stop of any name raises and a start goes under the root.
    EXPECT_EQ(invalidArgumentFrom([] { KelStopTimer("__Root__"); }), "__Root__");
    EXPECT_EQ(invalidArgumentFrom([] { KelStopTimer("A"); }), "A");
    KelStartTimer("A");
    KelStartTimer("B");
    KelStopTimer("B");
    KelStopTimer("A");
    KelStartTimer("C");
    const auto timers = tree();
    ASSERT_EQ(timers.size(), 4u);
    EXPECT_EQ(timers[1].name + "/" + timers[2].name + "/" + timers[3].name, "A/B/C");
    EXPECT_EQ(timers[1].depth, 1u);
    EXPECT_EQ(timers[2].depth, 2u);
    EXPECT_EQ(timers[3].depth, 1u);
    // The open timer here is C, not the root, which stays closed; new timers still get depth 1 as
    // if it were open.
    EXPECT_EQ(RegistryProbe::openCount(), 1u);
}

TEST_F(TimingAnalysisTest, NullNamesRaiseOnlyWhileOn)
{
    // While timing is off the null is ignored by all three calls, so callers need no check of
    // their own.
    KelStartTimer(nullptr);
    KelStopTimer(nullptr);
    EXPECT_EQ(KelGetElapsedTime(nullptr), 0.0);

    KelStartTiming();
    KelStartTimer("A");
    EXPECT_EQ(invalidArgumentFrom([] { KelStartTimer(nullptr); }), "null timer name");
    EXPECT_EQ(invalidArgumentFrom([] { KelStopTimer(nullptr); }), "null timer name");
    EXPECT_EQ(invalidArgumentFrom([] { KelGetElapsedTime(nullptr); }), "null timer name");
    // The null is refused before anything is changed: still the root and A, both open.
    EXPECT_EQ(tree().size(), 2u);
    EXPECT_EQ(RegistryProbe::openCount(), 2u);
}

TEST_F(TimingAnalysisTest, NamesAreCopied)
{
    KelStartTiming();
    std::string name = "Phase";
    KelStartTimer(name.c_str());
    // Turns the caller's buffer into "Xhase". The stop and the query by the old name work only
    // because the registry holds its own copy, so a caller may reuse its buffer after a start.
    name[0] = 'X';
    DrivenClock::advance(10);
    KelStopTimer("Phase");
    EXPECT_EQ(KelGetElapsedTime("Phase"), 0.01);
}

TEST_F(TimingAnalysisTest, ReadingsPastTwentyFiveDaysStayExact)
{
    // A 32-bit millisecond count would have wrapped after 24.8 days.
    KelStartTiming();
    KelStartTimer("Month");
    DrivenClock::advance(30.0 * 24 * 3600 * 1000);
    KelStartTimer("Last");
    DrivenClock::advance(1.5);
    KelStopTimer("Last");
    KelStopTimer("Month");
    EXPECT_EQ(KelGetElapsedTime("Month"), 2592000.0015);
    EXPECT_EQ(KelGetElapsedTime("Last"), 0.0015);
}

class SteadyClockTest : public test::TimingTest {
protected:
    void SetUp() override
    {
        test::TimingTest::SetUp();
        test::drivenTicks = nullptr;
    }
};

TEST_F(SteadyClockTest, MeasuresWallClockTime)
{
    KelStartTiming();
    KelStartTimer("Sleep");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    KelStopTimer("Sleep");
    // sleep_for never sleeps less than asked, so the lower bound is exact. A busy machine may
    // sleep much longer, hence the wide upper bound.
    EXPECT_GE(KelGetElapsedTime("Sleep"), 0.03);
    EXPECT_LT(KelGetElapsedTime("Sleep"), 60.0);
}

TEST_F(SteadyClockTest, ASubMillisecondRegionKeepsItsTime)
{
    KelStartTiming();
    KelStartTimer("Busy");
    const auto start = std::chrono::steady_clock::now();
    // Spins rather than sleeps, as a sleep could overshoot 300 microseconds by far. The timer
    // starts before and stops after the loop, so it encloses the full span.
    while (std::chrono::steady_clock::now() - start < std::chrono::microseconds(300)) {
    }
    KelStopTimer("Busy");
    EXPECT_GE(KelGetElapsedTime("Busy"), 0.00025);
    EXPECT_LE(KelGetElapsedTime("Busy"), 0.02);
}

} // namespace
} // namespace kel
