// A C++ host built with the same mingw-w64 toolchain, linked against
// KelTiming.211.lib, catches the library's std::invalid_argument thrown
// inside the DLL, with the message the library gave it, and carries on.
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "KelTiming.h"
#include "TestPlatform.h"

namespace {

class HostExceptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kel::test::unsetEnvironment("KEL_ENABLE_TIMING_ANALYSIS");
        KelClearTiming();
        KelStartTiming();
    }

    void TearDown() override { KelClearTiming(); }
};

// The message of the std::invalid_argument that `call` throws, caught as
// `Caught`; "no exception" or "other exception" otherwise.
template <class Caught>
std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Caught& error) {
        return error.what();
    } catch (...) {
        return "other exception";
    }
    return "no exception";
}

TEST_F(HostExceptionTest, AWrongStopIsCaughtWithThePassedName)
{
    const std::string longName(300, 'L');
    struct Case {
        const char* what;
        std::string stopped;
    };
    const Case cases[] = {
        {"another name", "Inner"},
        {"differs only in case", "outer"},
        {"empty name", ""},
        {"long name, allocated inside the DLL", longName},
    };
    KelStartTimer("Outer");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stop = [&] { KelStopTimer(c.stopped.c_str()); };
        EXPECT_EQ(messageOf<std::invalid_argument>(stop), c.stopped);
        EXPECT_EQ(messageOf<std::logic_error>(stop), c.stopped) << "caught as its base";
        EXPECT_EQ(messageOf<std::exception>(stop), c.stopped) << "caught as the root";
    }
    EXPECT_NO_THROW(KelStopTimer("Outer")) << "the failed stops changed nothing";
    EXPECT_EQ(messageOf<std::invalid_argument>([] { KelStopTimer("Outer"); }), "Outer")
        << "no timer is open any more";
}

TEST_F(HostExceptionTest, NullArgumentsAreCaughtToo)
{
    EXPECT_EQ(messageOf<std::invalid_argument>([] { KelStartTimer(nullptr); }), "null timer name");
    EXPECT_EQ(messageOf<std::invalid_argument>([] { KelStopTimer(nullptr); }), "null timer name");
    EXPECT_EQ(messageOf<std::invalid_argument>([] { KelGetElapsedTime(nullptr); }), "null timer name");
    EXPECT_EQ(messageOf<std::invalid_argument>([] { KelReportElapsedTime(nullptr, "Title", 0); }),
              "null file name");
    EXPECT_EQ(messageOf<std::invalid_argument>([] { KelReportElapsedTime("kel-never-written.txt", nullptr, 0); }),
              "null title");
}

} // namespace
