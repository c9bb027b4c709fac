// The report prints seconds from whole ticks with integer arithmetic instead
// of through printf; these tests compare the text with what printf("%.5g")
// prints for the same double, number by number and in whole reports.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Report/SecondsText.h"
#include "KelTestSupport.h"
#include "KelTiming.h"
#include "ReferenceModel.h"

namespace kel {
namespace {

using test::DrivenClock;

std::string printed(Ticks ticks)
{
    char number[64];
    std::snprintf(number, sizeof number, "%.5g", tickSeconds(ticks));
    return number;
}

std::string written(Ticks ticks)
{
    char number[64];
    return std::string(number, writeSeconds(number, ticks));
}

TEST(WriteSecondsTest, PrintsWhatPrintfPrints)
{
    std::vector<Ticks> ticks = {
        1'000'001,               // 1 ms + 1 tick, the shortest line
        1'000'000, 999'999, 1, 450'000,
        9'999'950'000, 9'999'949'999, 9'999'950'001, // 9.99995 s: the rounding edge
        99'999'500'000, 99'999'499'999,              // 99.9995 s
        100'000'000'000'000, 99'999'999'999'999,      // 1e5 s: the exponent form
        123'456'789'000'000, 1'234'450'000, 1'234'550'000, 1'234'450'001,
        (Ticks{1} << 53) - 1, Ticks{1} << 53, (Ticks{1} << 53) + 1,
        Ticks{1} << 62, INT64_MAX,                    // the largest tick count
        1'158'000'000, 1'157'000'000, 12'500'000'000, 250'000'000,
    };
    for (Ticks power = 1; power < INT64_MAX / 10; power *= 10)
        for (Ticks near : {power - 1, power, power + 1, 5 * power, 5 * power - 1, 5 * power + 1})
            ticks.push_back(near);
    std::mt19937_64 random(20261223);
    for (int i = 0; i < 400'000; ++i) {
        const unsigned digits = 7 + random() % 12; // 1 ms to about 3 years
        Ticks limit = 1;
        for (unsigned d = 0; d < digits; ++d)
            limit *= 10;
        ticks.push_back(static_cast<Ticks>(random() % static_cast<std::uint64_t>(limit)) + 1);
        // Exactly on a rounding edge of five digits, the double decides.
        ticks.push_back(static_cast<Ticks>(random() % 90'000 + 10'000) * 100'000 + 50'000);
    }
    for (Ticks t : ticks)
        ASSERT_EQ(written(t), printed(t)) << t << " ticks";
}

class ReportSecondsTest : public test::TimingTest {};

TEST_F(ReportSecondsTest, AReportOfManyDurationsReadsAsTheModelPrintsIt)
{
    // Durations around every power of ten from a microsecond to a day, and
    // random ones, as children of parents with remainders of every size.
    reference::TimingModel model(&DrivenClock::read, test::fixedTimeText);
    KelStartTiming();
    model.startTiming();
    auto start = [&](const char* name) {
        KelStartTimer(name);
        model.startTimer(name);
    };
    auto stop = [&](const char* name) {
        KelStopTimer(name);
        model.stopTimer(name);
    };
    std::mt19937_64 random(7);
    for (Ticks power = 1'000; power <= Ticks{86'400} * 1'000'000'000; power *= 10) {
        for (Ticks duration : {power - 1, power, power + 1, 3 * power, 5 * power, 9 * power + 7}) {
            start("parent");
            DrivenClock::advanceTicks(static_cast<Ticks>(random() % 3'000'000));
            for (int child = 0; child < 3; ++child) {
                start("child");
                DrivenClock::advanceTicks(duration / (child + 1));
                stop("child");
            }
            DrivenClock::advanceTicks(static_cast<Ticks>(random() % 2) * 1'000'001);
            stop("parent");
        }
    }
    const std::string file = test::scratchFile("report.txt");
    KelReportElapsedTime(file.c_str(), "Seconds", 0);
    const std::string text = test::readText(file);
    EXPECT_EQ(text, model.reportText("Seconds"));
}

} // namespace
} // namespace kel
