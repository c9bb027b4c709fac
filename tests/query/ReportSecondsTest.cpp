// The report prints the seconds of most lines from their whole milliseconds
// instead of through to_chars; these tests compare every line of large
// reports with what printf("%.5g") prints for the same double.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ElapsedTimeReport.h"
#include "KelTestSupport.h"
#include "KelTiming.h"
#include "TimingAnalysis.h"

namespace kel {
namespace {

using test::DrivenClock;

std::string printed(const char* prefix, double seconds)
{
    char number[64];
    std::snprintf(number, sizeof number, "%.5g", seconds);
    return std::string(prefix) + number + "\n";
}

// Times `name` for `milliseconds` of the driven clock and returns its seconds,
// computed as the library computes them.
double timed(const char* name, double milliseconds)
{
    KelStartTimer(name);
    const double start = DrivenClock::now;
    DrivenClock::advance(milliseconds);
    KelStopTimer(name);
    return (DrivenClock::now - start) / 1000.0;
}

std::string header(const std::string& title)
{
    const std::string line = title + "    " + test::fixedTimeText;
    return line + std::string(line.size(), '-') + "\n";
}

std::string footer(const std::string& title)
{
    return std::string(title.size() + 4 + test::fixedTimeText.size(), '=') + "\n\n\n";
}

std::string report()
{
    return reportText(TimingAnalysis::instance().timers(), "Seconds", test::fixedTimeText);
}

// The first line in which two long texts differ, or "" when they are equal.
std::string firstDifference(const std::string& actual, const std::string& expected)
{
    std::size_t begin = 0;
    for (int line = 1;; ++line) {
        const std::size_t actualEnd = actual.find('\n', begin);
        const std::size_t expectedEnd = expected.find('\n', begin);
        const std::string a = actual.substr(begin, actualEnd == std::string::npos ? actualEnd : actualEnd - begin);
        const std::string e = expected.substr(begin, expectedEnd == std::string::npos ? expectedEnd : expectedEnd - begin);
        if (a != e || actualEnd != expectedEnd)
            return "line " + std::to_string(line) + ": \"" + a + "\", expected \"" + e + "\"";
        if (actualEnd == std::string::npos)
            return "";
        begin = actualEnd + 1;
    }
}

class ReportSecondsTest : public test::TimingTest {};

TEST_F(ReportSecondsTest, EveryMillisecondCountReadsAsPrintfPrintsIt)
{
    KelStartTiming();
    std::vector<double> durations;
    for (int milliseconds = 0; milliseconds <= 100'100; ++milliseconds)
        durations.push_back(milliseconds);
    // Beyond the digits a millisecond count has: exponent form, rounding to
    // five digits, and readings of a clock that is not whole milliseconds.
    for (double milliseconds : {123'456.0, 999'994.0, 999'995.0, 999'996.0, 12'345'678.0, 1e12, 0.5, 1.5,
                                1.0000001, 2.25, 99'999.5, 100'000.25, 1'234.5678, 7.0 / 3.0})
        durations.push_back(milliseconds);

    std::string expected = header("Seconds");
    for (double milliseconds : durations) {
        const double seconds = timed("t", milliseconds);
        if (seconds > 0.001)
            expected += printed("  t: ", seconds);
    }
    expected += footer("Seconds");
    EXPECT_EQ(firstDifference(report(), expected), "");
}

TEST_F(ReportSecondsTest, UnaccountedTimeReadsAsPrintfPrintsIt)
{
    // Remainders that are whole milliseconds and ones that are not.
    struct Case {
        double before;   // ms of the parent before its children
        double children[3];
        double after;    // ms of the parent after them
    };
    const Case cases[] = {
        {500, {1000, 0, 0}, 2000}, {1, {0.4, 0.4, 0.4}, 1},   {0.1, {0.2, 0.3, 0}, 0.1},
        {3, {1e6, 1, 1}, 7},       {0, {1234, 4321, 2}, 3.5}, {1e8, {1e8, 1e8, 1}, 0.7},
    };
    KelStartTiming();
    std::string expected = header("Seconds");
    for (const Case& c : cases) {
        KelStartTimer("parent");
        const double start = DrivenClock::now;
        DrivenClock::advance(c.before);
        std::string lines;
        double sum = 0;
        for (double milliseconds : c.children) {
            const double seconds = timed("child", milliseconds);
            if (seconds > 0.001)
                lines += printed("    child: ", seconds);
            sum += seconds;
        }
        DrivenClock::advance(c.after);
        KelStopTimer("parent");
        const double own = (DrivenClock::now - start) / 1000.0;
        if (own > 0.001)
            expected += printed("  parent: ", own);
        expected += lines;
        if (sum > 0.001 && own - sum > 0.001)
            expected += printed("    Unaccounted: ", own - sum);
    }
    expected += footer("Seconds");
    EXPECT_EQ(firstDifference(report(), expected), "");
}

} // namespace
} // namespace kel
