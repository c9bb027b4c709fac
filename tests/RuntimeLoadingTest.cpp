// Loads the shared library by file name and resolves the seven functions by
// name, as hosts that bind at run time do.
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "KelTiming.h"
#include "ScratchFile.h"
#include "TestFiles.h"
#include "TestPlatform.h"

namespace {

class RuntimeLoadingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kel::test::unsetEnvironment("KEL_ENABLE_TIMING_ANALYSIS");
        library_ = kel::test::loadLibrary(KELTIMING_LIBRARY_PATH);
        ASSERT_NE(library_, nullptr) << "cannot load " << KELTIMING_LIBRARY_PATH;
    }

    void TearDown() override
    {
        if (library_ != nullptr)
            kel::test::unloadLibrary(library_);
    }

    template <class Function>
    Function* resolve(const char* name)
    {
        void* address = kel::test::findFunction(library_, name);
        EXPECT_NE(address, nullptr) << name;
        return reinterpret_cast<Function*>(address);
    }

    void* library_ = nullptr;
};

TEST_F(RuntimeLoadingTest, TheSevenFunctionsWorkThroughTheLoader)
{
    using Action = void KEL_CALL();
    using NamedAction = void KEL_CALL(const char*);
    using Query = double KEL_CALL(const char*);
    using Report = void KEL_CALL(const char*, const char*, int);

    auto* startTiming = resolve<Action>("KelStartTiming");
    auto* stopTiming = resolve<Action>("KelStopTiming");
    auto* startTimer = resolve<NamedAction>("KelStartTimer");
    auto* stopTimer = resolve<NamedAction>("KelStopTimer");
    auto* elapsed = resolve<Query>("KelGetElapsedTime");
    auto* clear = resolve<Action>("KelClearTiming");
    auto* report = resolve<Report>("KelReportElapsedTime");
    ASSERT_FALSE(::testing::Test::HasFailure());

    startTimer("Ignored");
    EXPECT_EQ(elapsed("Ignored"), 0.0) << "timing starts off";

    startTiming();
    startTimer("Outer");
    startTimer("Inner");
    EXPECT_THROW(stopTimer("Outer"), std::invalid_argument);
    stopTimer("Inner");
    stopTimer("Outer");
    EXPECT_GE(elapsed("Outer"), elapsed("Inner"));

    const std::string file = kel::test::scratchFile("report.txt");
    report(file.c_str(), "Loaded", 1);
    const std::string text = kel::test::readText(file);
    EXPECT_EQ(text.rfind("Loaded    ", 0), 0u) << text.substr(0, text.find('\n'));

    startTimer("AfterClear");
    EXPECT_EQ(elapsed("AfterClear"), 0.0) << "the report's clear option switched timing off";
    startTiming();
    stopTiming();
    clear();
}

TEST_F(RuntimeLoadingTest, UnloadingFreesWhatTheRegistryHeld)
{
    // LeakSanitizer (the sanitize stage) and memcheck see the blocks of
    // every cycle: unless the library frees its registry when it is
    // unloaded, they are lost with the library's globals.
    for (int cycle = 0; cycle < 3; ++cycle) {
        auto* startTiming = resolve<void KEL_CALL()>("KelStartTiming");
        auto* startTimer = resolve<void KEL_CALL(const char*)>("KelStartTimer");
        auto* stopTimer = resolve<void KEL_CALL(const char*)>("KelStopTimer");
        ASSERT_FALSE(::testing::Test::HasFailure());
        startTiming();
        for (int i = 0; i < 100'000; ++i) {
            startTimer(i % 2 == 0 ? "even" : "odd");
            stopTimer(i % 2 == 0 ? "even" : "odd");
        }
        startTimer("left open");
        kel::test::unloadLibrary(library_);
        library_ = kel::test::loadLibrary(KELTIMING_LIBRARY_PATH);
        ASSERT_NE(library_, nullptr);
    }
}

// A load takes per-thread slots of the system (a TLS and a fiber-local slot
// on Windows, of which a process has about a thousand); unless the unload
// gives them back, a host that loads and unloads the library again and again
// runs out of them and can no longer time.
TEST_F(RuntimeLoadingTest, ManyLoadsAndUnloadsLeaveTheProcessAbleToTime)
{
    for (int cycle = 0; cycle < 2000; ++cycle) {
        auto* startTiming = resolve<void KEL_CALL()>("KelStartTiming");
        auto* startTimer = resolve<void KEL_CALL(const char*)>("KelStartTimer");
        auto* stopTimer = resolve<void KEL_CALL(const char*)>("KelStopTimer");
        auto* clear = resolve<void KEL_CALL()>("KelClearTiming");
        ASSERT_FALSE(::testing::Test::HasFailure()) << "cycle " << cycle;
        ASSERT_NO_THROW({
            startTiming();
            startTimer("Cycle");
            stopTimer("Cycle");
        }) << "cycle " << cycle;
        if (cycle % 2 == 0)
            clear();
        kel::test::unloadLibrary(library_);
        library_ = kel::test::loadLibrary(KELTIMING_LIBRARY_PATH);
        ASSERT_NE(library_, nullptr) << "cycle " << cycle;
    }
    // The last load times as the first did, on a thread that never timed.
    auto* startTiming = resolve<void KEL_CALL()>("KelStartTiming");
    auto* startTimer = resolve<void KEL_CALL(const char*)>("KelStartTimer");
    auto* stopTimer = resolve<void KEL_CALL(const char*)>("KelStopTimer");
    auto* elapsed = resolve<double KEL_CALL(const char*)>("KelGetElapsedTime");
    ASSERT_FALSE(::testing::Test::HasFailure());
    std::thread([&] {
        startTiming();
        startTimer("Last");
        EXPECT_THROW(stopTimer("Other"), std::invalid_argument) << "the timer is open on this thread";
        stopTimer("Last");
        EXPECT_GE(elapsed("Last"), 0.0);
    }).join();
}

} // namespace
