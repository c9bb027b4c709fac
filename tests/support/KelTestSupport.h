// A driven clock and calendar, helpers that time, read the open timer and
// take a report's timer lines, and a fixture that gives each test a fresh
// registry with timing switched on by the test itself.
#ifndef KELTIMING_TESTS_KELTESTSUPPORT_H
#define KELTIMING_TESTS_KELTESTSUPPORT_H

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "Report/CalendarTime.h"
#include "Clock/Clock.h"
#include "DrivenPlatform.h"
#include "FixedCalendar.h"
#include "KelTiming.h"
#include "RegistryProbe.h"
#include "ScratchFile.h"
#include "TestPlatform.h"
#include "TestFiles.h"
#include "TimingAnalysis.h"

namespace kel::test {

// The clock reads `now`, in nanoseconds, which tests advance by hand,
// from any thread. With KEL_TEST_TICKS=counter in the environment the library
// reads instead a counter at 3 ticks per nanosecond (from an origin of its
// own), converted through `now` as the steady clock: the same tests then
// check every conversion of counter ticks to seconds.
struct DrivenClock {
    static inline std::atomic<Ticks> now = 1000 * ticksPerMillisecond;
    static Ticks read() { return now; }
    static Ticks readCounter() { return 123'456'789 + 3 * now; }
    static void drive()
    {
        const char* ticks = std::getenv("KEL_TEST_TICKS");
        const bool counter = ticks != nullptr && std::string_view(ticks) == "counter";
        drivenTicks = counter ? &readCounter : &read;
        drivenSteady = counter ? &read : nullptr;
    }
    static void release()
    {
        drivenTicks = nullptr;
        drivenSteady = nullptr;
    }
    static void advance(double milliseconds)
    {
        now += static_cast<Ticks>(std::llround(milliseconds * ticksPerMillisecond));
    }
    static void advanceTicks(Ticks ticks) { now += ticks; }
};

// Equal texts, or where they part, without printing megabytes of them.
inline ::testing::AssertionResult sameText(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were expected, parting at offset " << at << ": \""
                                         << actual.substr(at, 40) << "\" instead of \""
                                         << expected.substr(at, 40) << "\"";
}

// Times `name` for `milliseconds` of the driven clock, running `inside` in
// between.
inline void timed(const char* name, double milliseconds, const std::function<void()>& inside = {})
{
    KelStartTimer(name);
    if (inside)
        inside();
    DrivenClock::advance(milliseconds);
    KelStopTimer(name);
}

// The calling thread's innermost open timer as text, "(none)" for NULL.
inline std::string innermost()
{
    const char* name = KelInnermostTimer();
    return name != nullptr ? name : "(none)";
}

// The timer lines, without the header and the rules, of the report that
// `report` (KelReportElapsedTime or KelReportTimingSummary) writes now under
// `title` to `file`, emptied first.
inline std::string reportBody(void (*report)(const char*, const char*, int), const std::string& file,
                              const char* title)
{
    std::remove(file.c_str());
    report(file.c_str(), title, 0);
    std::istringstream in(readText(file));
    std::string line;
    std::string body;
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line) && line.find("====") != 0)
        body += line + "\n";
    return body;
}

class TimingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TimingAnalysis::release();
        unsetEnvironment(TimingAnalysis::enablingVariable);
        DrivenClock::now = 1000 * ticksPerMillisecond;
        DrivenClock::drive();
        drivenCalendar = &fixedCalendar;
    }

    void TearDown() override
    {
        TimingAnalysis::release();
        DrivenClock::release();
        drivenCalendar = nullptr;
    }
};

} // namespace kel::test

#endif
