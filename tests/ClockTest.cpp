// The clock: which source stamps timers, the conversion of counter ticks to
// nanoseconds, and the real counter measured against the steady clock.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Clock/Clock.h"
#include "KelTestSupport.h"
#include "KelTiming.h"
#include "Platform/CounterTrust.h"

namespace kel {
namespace {

using test::DrivenClock;

TEST(ClockChoiceTest, TheCounterOnlyWhereTrustedAndNotRefused)
{
    struct Case {
        bool trustworthy;
        const char* requested;
        bool counter;
    };
    // Case and surrounding blanks do not count; anything else in the value does.
    const Case cases[] = {
        {true, nullptr, true},       {true, "steady", false},     {true, "", true},
        {true, "counter", true},     {true, "Steady", false},     {true, "STEADY", false},
        {true, " steady", false},    {true, "steady ", false},    {true, "\t steady\t", false},
        {true, "   ", true},         {true, "stead", true},       {true, "steadyy", true},
        {true, "st eady", true},     {true, "steady\n", true},    {false, nullptr, false},
        {false, "steady", false},    {false, "counter", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.trustworthy ? "trusted, " : "not trusted, ") +
                     (c.requested != nullptr ? '"' + std::string(c.requested) + '"' : "unset"));
        EXPECT_EQ(chooseCounter(c.trustworthy, c.requested), c.counter);
    }
}

TEST(ClockChoiceTest, LinuxKeepsTimeWithTheCounterOnlyWhenItsClocksourceIsTsc)
{
    struct Case {
        const char* text;
        bool counter;
    };
    const Case cases[] = {
        {"tsc\n", true}, {"tsc", true},     {"kvm-clock\n", false}, {"hpet\n", false},
        {"", false},     {"\n", false},     {"tsc2\n", false},      {"tsc hpet\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::namesTimeStampCounter(c.text), c.counter);
    }
}

// Which source a clock reads shows in its first reading after a start:
// steady ticks count from the start, counter ticks from the machine's.
bool readsCounter(const Clock& clock)
{
    return clock.read() > ticksPerSecond;
}

// The real sources, with KEL_TIMING_CLOCK set as `requested` (or unset).
class ProcessClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* requested = std::getenv(clockVariable);
        saved_ = requested != nullptr ? std::optional<std::string>(requested) : std::nullopt;
    }
    void TearDown() override
    {
        if (saved_)
            test::setEnvironment(clockVariable, saved_->c_str());
        else
            test::unsetEnvironment(clockVariable);
    }
    static void request(const char* requested)
    {
        if (requested != nullptr)
            test::setEnvironment(clockVariable, requested);
        else
            test::unsetEnvironment(clockVariable);
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(ProcessClockTest, IsChosenAtTheFirstStartAndKeptAfterwards)
{
    const bool trusted = platform::timeStampCounterIsTrustworthy();
    for (const char* first : {static_cast<const char*>(nullptr), "steady"}) {
        SCOPED_TRACE(first != nullptr ? first : "unset");
        request(first);
        Clock clock;
        clock.start();
        const bool chosen = chooseCounter(trusted, first);
        EXPECT_EQ(readsCounter(clock), chosen);

        request(chosen ? "steady" : nullptr);
        clock.start();
        EXPECT_EQ(readsCounter(clock), chosen) << "a later start keeps the first one's source";
    }
}

#if defined(__linux__)
TEST(PlatformClockTest, TrustsTheCounterAsTheKernelDoes)
{
    const std::string clocksource = test::readText("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    EXPECT_EQ(platform::timeStampCounterIsTrustworthy(),
              platform::timeStampCounterIsInvariant() && platform::namesTimeStampCounter(clocksource));
}
#endif

// Counter ticks for `ticks` at the rate of the pairs `from` and `to`, beside
// the exact product in long double (64-bit mantissa).
TEST(TickScaleTest, ConvertsAtTheRateBetweenTwoPairsToTheNearestNanosecond)
{
    struct Case {
        const char* what;
        ClockPair from;
        ClockPair to;
    };
    const Case cases[] = {
        {"3 GHz", {1'000, 50}, {1'000 + 3'000'000'000, 50 + 1'000'000'000}},
        {"2.4 GHz from a large origin", {900'000'000'000'000, -7}, {900'002'400'000'000, 1'000'000'000 - 7}},
        {"2.9 GHz over ten hours", {0, 0}, {104'400'000'000'000, 36'000'000'000'000}},
        {"1 GHz: the identity", {5, 5}, {1'000'000'005, 1'000'000'005}},
        {"10 MHz, 100 ns a tick", {0, 0}, {10'000'000, 1'000'000'000}},
        {"3.7 GHz over 50 years", {0, 0}, {5'834'160'000'000'000'000, 1'576'800'000'000'000'000}},
        {"a rate of 1/3 ns measured 1 ms after the start", {0, 0}, {3'000'001, 1'000'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TickScale scale = TickScale::between(c.from, c.to);
        const long double rate = static_cast<long double>(c.to.steadyNanoseconds - c.from.steadyNanoseconds) /
                                 static_cast<long double>(c.to.counter - c.from.counter);
        for (const Ticks ticks : {Ticks{0}, Ticks{1}, Ticks{2}, Ticks{3}, Ticks{1'000}, Ticks{2'999'999},
                                  Ticks{1'000'000'007}, Ticks{123'456'789'012'345}, c.to.counter - c.from.counter}) {
            SCOPED_TRACE(ticks);
            const long double exact = static_cast<long double>(ticks) * rate;
            const std::int64_t nanoseconds = scale.nanoseconds(ticks);
            EXPECT_LE(std::fabs(static_cast<long double>(nanoseconds) - exact), 0.5L + exact * 1e-18L);
        }
        EXPECT_EQ(scale.nanoseconds(c.to.counter - c.from.counter), c.to.steadyNanoseconds - c.from.steadyNanoseconds)
            << "the whole run converts to the steady clock's time";
    }
}

TEST(TickScaleTest, TheIdentityKeepsEveryCount)
{
    const TickScale identity;
    for (const Ticks ticks : {Ticks{0}, Ticks{1}, Ticks{999'999}, Ticks{1'000'001}, (Ticks{1} << 53) + 1,
                              std::numeric_limits<Ticks>::max()})
        EXPECT_EQ(identity.nanoseconds(ticks), ticks);
}

TEST(TickScaleTest, AClockThatStoodStillLeavesNothingToConvert)
{
    EXPECT_EQ(TickScale::between({100, 100}, {100, 200}).nanoseconds(0), 0) << "the counter stood still";
    EXPECT_EQ(TickScale::between({100, 100}, {400, 100}).nanoseconds(300), 0) << "the steady clock stood still";
    EXPECT_EQ(TickScale::between({100, 100}, {400, 90}).nanoseconds(300), 0) << "the steady clock went back";
}

// A counter driven beside DrivenClock::now, the steady clock that converts it.
struct DrivenCounter {
    static inline Ticks ticks = 0;
    static Ticks read() { return ticks; }
    // The steady clock advances by `nanoseconds`, the counter by
    // `ticksPerMicrosecond` for each microsecond of them.
    static void advance(Ticks nanoseconds, Ticks ticksPerMicrosecond)
    {
        DrivenClock::advanceTicks(nanoseconds);
        ticks += nanoseconds * ticksPerMicrosecond / 1'000;
    }
};

class CounterConversionTest : public test::TimingTest {
protected:
    void SetUp() override
    {
        test::TimingTest::SetUp();
        DrivenCounter::ticks = 987'654'321'000;
        test::drivenTicks = &DrivenCounter::read;
        test::drivenSteady = &DrivenClock::read;
    }

    std::string report()
    {
        const std::string file = test::scratchFile("report.txt");
        KelReportElapsedTime(file.c_str(), "Run", 0);
        return test::readText(file);
    }
};

constexpr Ticks microsecond = 1'000;
constexpr Ticks millisecond = ticksPerMillisecond;
constexpr Ticks second = ticksPerSecond;
constexpr Ticks hour = 3600 * second;

TEST_F(CounterConversionTest, AQueryOneMillisecondAfterCreation)
{
    KelStartTiming(); // creation: the first pair
    DrivenCounter::advance(200 * microsecond, 2'400);
    KelStartTimer("A");
    DrivenCounter::advance(500 * microsecond, 2'400);
    KelStopTimer("A");
    DrivenCounter::advance(300 * microsecond, 2'400);
    EXPECT_EQ(KelGetElapsedTime("A"), 0.0005);
}

TEST_F(CounterConversionTest, ARunOfHoursConvertsToTheNanosecond)
{
    KelStartTiming();
    KelStartTimer("Run");
    DrivenCounter::advance(5 * hour, 2'900);
    KelStartTimer("Last step");
    DrivenCounter::advance(2 * millisecond, 2'900);
    KelStopTimer("Last step");
    KelStopTimer("Run");
    DrivenCounter::advance(1 * microsecond, 2'900);
    EXPECT_EQ(KelGetElapsedTime("Last step"), 0.002);
    EXPECT_EQ(KelGetElapsedTime("Run"), 18000.002);
    EXPECT_EQ(report(), test::framedReport("Run", test::fixedTimeText,
                                           "  Run: 18000\n"
                                           "    Last step: 0.002\n"
                                           "    Unaccounted: 18000\n"));
}

// The steady clock, as NTP steers it, may run at another rate against the
// counter now than earlier: every timer is converted at the rate over the
// whole run up to the query or report, the one rate that makes the run as
// long as the steady clock says.
TEST_F(CounterConversionTest, RateChangesAreAveragedOverTheWholeRun)
{
    KelStartTiming();
    KelStartTimer("Whole");
    KelStartTimer("Early");
    DrivenCounter::advance(500 * millisecond, 3'000);
    KelStopTimer("Early");
    DrivenCounter::advance(500 * millisecond, 3'000);
    DrivenCounter::advance(1 * second, 2'000);
    KelStopTimer("Whole");
    // 5e9 ticks in 2 s: 0.4 ns a tick.
    EXPECT_EQ(KelGetElapsedTime("Whole"), 2.0);
    EXPECT_EQ(KelGetElapsedTime("Early"), 0.6);
    EXPECT_EQ(report(), test::framedReport("Run", test::fixedTimeText,
                                           "  Whole: 2\n"
                                           "    Early: 0.6\n"
                                           "    Unaccounted: 1.4\n"));
    // 7e9 ticks in 3 s.
    DrivenCounter::advance(1 * second, 2'000);
    EXPECT_NEAR(KelGetElapsedTime("Early"), 1.5 * 3 / 7, 1e-9);
    EXPECT_NEAR(KelGetElapsedTime("Whole"), 5.0 * 3 / 7, 1e-9);
}

// The real sources. The bound is the one README states: the steady
// reading of each of the two pairs behind a conversion is placed within
// half its bracket of counter readings, and a bracket is some tens of
// nanoseconds wide, a few hundred under Wine.
class RealClockTest : public test::TimingTest {
protected:
    void SetUp() override
    {
        test::TimingTest::SetUp();
        DrivenClock::release();
    }
};

TEST_F(RealClockTest, TheCounterAgreesWithTheSteadyClockOverBusyWaits)
{
    constexpr double bound = 1e-6; // seconds
    struct Case {
        const char* name;
        std::chrono::microseconds wait;
    };
    for (const Case& c : {Case{"0.3 ms", std::chrono::microseconds(300)}, Case{"50 ms", std::chrono::microseconds(50'000)}}) {
        SCOPED_TRACE(c.name);
        TimingAnalysis::release();
        KelStartTiming(); // a new registry: its first pair is taken now
        using Steady = std::chrono::steady_clock;
        const Steady::time_point beforeStart = Steady::now();
        KelStartTimer(c.name);
        const Steady::time_point afterStart = Steady::now();
        while (Steady::now() - afterStart < c.wait) {
        }
        const Steady::time_point beforeStop = Steady::now();
        KelStopTimer(c.name);
        const Steady::time_point afterStop = Steady::now();
        const double seconds = KelGetElapsedTime(c.name);
        const std::chrono::duration<double> shortest = beforeStop - afterStart;
        const std::chrono::duration<double> longest = afterStop - beforeStart;
        EXPECT_GE(seconds, shortest.count() - bound);
        EXPECT_LE(seconds, longest.count() + bound);
    }
}

} // namespace
} // namespace kel
