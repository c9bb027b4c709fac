// A million nested timers: no walk of the tree may recurse once per level.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"
#include "TimingAnalysis.h"

namespace kel {
namespace {

constexpr int depth = 1'000'000;

class DeepTreeTest : public test::TimingTest {};

TEST_F(DeepTreeTest, AMillionOpenTimersCanBeQueriedReportedStoppedAndCleared)
{
    KelStartTiming();
    for (int i = 0; i < depth; ++i)
        KelStartTimer(i % 2 == 0 ? "even" : "odd");
    KelStartTimer("deepest");
    test::DrivenClock::advance(5);
    KelStopTimer("deepest");
    EXPECT_EQ(KelGetElapsedTime("deepest"), 0.005);
    EXPECT_EQ(test::RegistryProbe::nodeCount(), std::size_t{depth} + 2);

    const std::string file = test::scratchFile("report.txt");
    KelReportElapsedTime(file.c_str(), "Deep", 0);
    std::remove(file.c_str()); // a million lines

    for (int i = depth - 1; i >= 0; --i)
        KelStopTimer(i % 2 == 0 ? "even" : "odd");
    EXPECT_EQ(test::RegistryProbe::openCount(), 1u);
    KelClearTiming();
    EXPECT_FALSE(test::RegistryProbe::exists());
}

TEST_F(DeepTreeTest, AMillionOpenTimersAreReleasedByAReport)
{
    KelStartTiming();
    for (int i = 0; i < depth; ++i)
        KelStartTimer("level");
    const std::string file = test::scratchFile("report.txt");
    KelReportElapsedTime(file.c_str(), "Deep", 1);
    std::remove(file.c_str()); // a million lines
    EXPECT_FALSE(test::RegistryProbe::exists());
}

} // namespace
} // namespace kel
