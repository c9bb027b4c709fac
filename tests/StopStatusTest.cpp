// The status channel: KelTryStopTimer's codes and KelInnermostTimer, for
// hosts that cannot catch the library's exceptions.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"

namespace kel {
namespace {

using test::DrivenClock;
using test::innermost;

class StopStatusTest : public test::TimingTest {};

TEST_F(StopStatusTest, ARefusedStopReturnsItsCodeAndChangesNothing)
{
    struct Case {
        const char* what;
        std::function<void()> before; // runs with timing on and "A" open
        const char* stopped;
        int code;
        // For a refused stop this is the timer that was innermost before the call; for an accepted
        // one, its parent, or "(none)" once the root is closed.
        std::string innermostAfter;
    };
    const Case cases[] = {
        {"the innermost timer", [] {}, "A", KEL_STOP_OK, "__Root__"},
        {"a wrong name", [] {}, "B", KEL_STOP_WRONG_NAME, "A"},
        {"the name of an outer timer", [] { KelStartTimer("B"); }, "A", KEL_STOP_WRONG_NAME, "B"},
        {"a name that differs in case", [] {}, "a", KEL_STOP_WRONG_NAME, "A"},
        {"a null name", [] {}, nullptr, KEL_STOP_NULL_NAME, "A"},
        {"nothing open",
         [] {
             // The order matters: the root can be stopped only when it is innermost, so "A" has to
             // close first.
             KelStopTimer("A");
             KelStopTimer("__Root__");
         },
         "A", KEL_STOP_NOTHING_OPEN, "(none)"},
        {"the root with nothing above it", [] { KelStopTimer("A"); }, "__Root__", KEL_STOP_OK, "(none)"},
        {"a timer of a cleared registry",
         [] {
             // The restart on this same thread puts a new root on its path, so the stale "A" meets
             // "__Root__" and is a wrong name, not a stop with nothing open.
             KelClearTiming();
             KelStartTiming();
         },
         "A", KEL_STOP_WRONG_NAME, "__Root__"},
        {"a wrong name while off", [] { KelStopTiming(); }, "B", KEL_STOP_OK, "(none)"},
        {"a null name while off", [] { KelStopTiming(); }, nullptr, KEL_STOP_OK, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases close the root, clear or switch timing off; a new registry for each keeps that
        // from reaching the next one.
        TimingAnalysis::release();
        KelStartTiming();
        KelStartTimer("A");
        c.before();
        DrivenClock::advance(10);
        EXPECT_EQ(KelTryStopTimer(c.stopped), c.code);
        EXPECT_EQ(innermost(), c.innermostAfter);
    }
}

TEST_F(StopStatusTest, ARefusedStopLeavesTheRightStopPossible)
{
    KelStartTiming();
    KelStartTimer("Solve");
    KelStartTimer("Assemble");
    DrivenClock::advance(250);
    EXPECT_EQ(KelTryStopTimer("Solve"), KEL_STOP_WRONG_NAME);
    EXPECT_EQ(KelTryStopTimer("Assemble"), KEL_STOP_OK);
    DrivenClock::advance(750);
    EXPECT_EQ(KelTryStopTimer("Solve"), KEL_STOP_OK);
    // Readings are in milliseconds and results in seconds. "Assemble" was open for the first 250
    // only; "Solve" ran through 250 + 750 = 1000, which shows that the refused stop did not close
    // it early.
    EXPECT_EQ(KelGetElapsedTime("Assemble"), 0.25);
    EXPECT_EQ(KelGetElapsedTime("Solve"), 1.0);

    // While off nothing is stopped, so the timer is still open afterwards.
    KelStartTimer("Output");
    KelStopTiming();
    EXPECT_EQ(KelTryStopTimer("Output"), KEL_STOP_OK);
    EXPECT_EQ(KelInnermostTimer(), nullptr);
    KelStartTiming();
    EXPECT_EQ(innermost(), "Output");
}

TEST_F(StopStatusTest, EachThreadSeesItsOwnPath)
{
    KelStartTiming();
    KelStartTimer("Main");
    std::string seen;
    int code = -1;
    std::thread([&] {
        seen = innermost();
        code = KelTryStopTimer("Main");
    }).join();
    EXPECT_EQ(seen, "(none)") << "another thread starts with nothing open";
    EXPECT_EQ(code, KEL_STOP_NOTHING_OPEN);
    EXPECT_EQ(innermost(), "Main");
}

TEST_F(StopStatusTest, TimersOfAnotherThreadsClearedRegistryAreNoLongerOpen)
{
    // The registry is created on the main thread, here and again after the clear, so the root is
    // never on the worker's path.
    KelStartTiming();
    std::string before;
    std::string after;
    int code = -1;
    bool cleared = false;
    std::mutex lock;
    std::condition_variable changed;
    std::thread worker([&] {
        KelStartTimer("Worker");
        {
            std::unique_lock<std::mutex> guard(lock);
            // This is a result and also the signal to the main thread: innermost() never returns
            // an empty string, so non-empty means the worker's timer is open.
            before = innermost();
            changed.notify_all();
            // Waiting gives up the mutex, which lets the main thread clear while "Worker" is still
            // open. The predicate covers a wakeup that comes early or without cause.
            changed.wait(guard, [&] { return cleared; });
        }
        after = innermost();
        code = KelTryStopTimer("Worker");
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return !before.empty(); });
        KelClearTiming();
        KelStartTiming();
        cleared = true;
    }
    changed.notify_all();
    worker.join();
    EXPECT_EQ(before, "Worker");
    EXPECT_EQ(after, "(none)");
    EXPECT_EQ(code, KEL_STOP_NOTHING_OPEN);
}

TEST_F(StopStatusTest, TheFirstCallCreatesTheRegistry)
{
    test::setEnvironment(TimingAnalysis::enablingVariable, "1");
    EXPECT_EQ(innermost(), "__Root__");
    // Dropping the registry makes the stop below a first call too.
    TimingAnalysis::release();
    EXPECT_EQ(KelTryStopTimer("__Root__"), KEL_STOP_OK);
    EXPECT_EQ(KelInnermostTimer(), nullptr);
    test::unsetEnvironment(TimingAnalysis::enablingVariable);
}

} // namespace
} // namespace kel
