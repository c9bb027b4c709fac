// The Windows test platform layer: an environment variable set to the empty
// string stays defined, both for the C runtime's getenv in this program and
// for the DLL, which shares that runtime.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "KelTiming.h"
#include "ScratchFile.h"
#include "TestFiles.h"
#include "TestPlatform.h"

namespace {

constexpr const char* probe = "KEL_TEST_PLATFORM_PROBE";
constexpr const char* enabling = "KEL_ENABLE_TIMING_ANALYSIS";

TEST(TestPlatformWindowsTest, GetenvSeesEveryValueAndTheRemoval)
{
    const char* const values[] = {"", "0", "yes", "", "a longer value than the one before"};
    for (const char* value : values) {
        SCOPED_TRACE(std::string("value \"") + value + "\"");
        kel::test::setEnvironment(probe, value);
        const char* seen = std::getenv(probe);
        ASSERT_NE(seen, nullptr);
        EXPECT_STREQ(seen, value);
    }
    kel::test::unsetEnvironment(probe);
    EXPECT_EQ(std::getenv(probe), nullptr);
    kel::test::unsetEnvironment(probe);
    EXPECT_EQ(std::getenv(probe), nullptr) << "removing twice is harmless";
}

TEST(TestPlatformWindowsTest, TheDllSeesAnEmptyVariableAsDefined)
{
    const std::string file = kel::test::scratchFile("report.txt");

    kel::test::setEnvironment(enabling, "");
    KelClearTiming();
    KelReportElapsedTime(file.c_str(), "Empty", 1);
    EXPECT_TRUE(kel::test::readFile(file).has_value()) << "a fresh registry is on while the variable is defined";
    std::remove(file.c_str());

    kel::test::unsetEnvironment(enabling);
    KelReportElapsedTime(file.c_str(), "Unset", 1);
    EXPECT_FALSE(kel::test::readFile(file).has_value()) << "and off once it is removed";
    KelClearTiming();
}

} // namespace
