// Running out of memory at every single allocation the library makes in a
// scenario that exercises all of its growth paths. This program replaces the
// global operator new and delete: while a library call is in progress the
// n-th allocation fails, and all allocations are counted so that leaks show.
#include <malloc.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "DifferentialRun.h"
#include "KelTiming.h"
#include "RegistryProbe.h"
#include "ScratchFile.h"

namespace {

// Only allocations inside a library call are counted and can fail; the
// test's own allocations (the model, the messages) always succeed.
struct AllocationGate {
    static inline bool inLibrary = false;
    static inline std::size_t counted = 0; // allocations inside library calls
    static inline std::size_t failAt = 0;  // 1-based; 0: none fails
    static inline bool failed = false;     // the failAt-th one did
    // Allocations not yet freed, all of them; a report's own thread frees
    // what it wrote while the calling thread goes on.
    static inline std::atomic<std::size_t> live{0};
    static inline std::atomic<std::size_t> liveBytes{0};

    static void enter() { inLibrary = true; }
    static void leave() { inLibrary = false; }
    static inline bool reported = false;   // failedNow() said so once

    static bool failedNow()
    {
        const bool f = failed;
        failed = false;
        reported = reported || f;
        return f;
    }
};

void* allocate(std::size_t size, std::size_t alignment, bool nothrow)
{
    if (AllocationGate::inLibrary && ++AllocationGate::counted == AllocationGate::failAt) {
        AllocationGate::failed = true;
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    if (size == 0)
        size = 1;
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    if (p == nullptr) {
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    ++AllocationGate::live;
    AllocationGate::liveBytes += malloc_usable_size(p);
    return p;
}

void deallocate(void* p) noexcept
{
    if (p == nullptr)
        return;
    --AllocationGate::live;
    AllocationGate::liveBytes -= malloc_usable_size(p);
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) { return allocate(size, 0, false); }
void* operator new[](std::size_t size) { return allocate(size, 0, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0, true); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a), false); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a), false); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(a), true);
}
void operator delete(void* p) noexcept { deallocate(p); }
void operator delete[](void* p) noexcept { deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { deallocate(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { deallocate(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { deallocate(p); }
void operator delete(void* p, std::align_val_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::align_val_t) noexcept { deallocate(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { deallocate(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { deallocate(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { deallocate(p); }

namespace kel::reliability {
namespace {

// Starts, stops, queries, reports and clears that cross every growth step of
// the registry: its creation, the name index (many distinct names), the name
// store's chunks (long names), the open-timer stack (deep nesting), the node
// blocks (65,600 timers fill a dozen of the growing blocks) and a fresh
// registry after a release.
class Scenario {
public:
    Scenario()
    {
        for (int i = 0; i < 240; ++i)
            longNames_.push_back("Long" + std::to_string(i) + std::string(300, 'x'));
    }

    std::vector<Call> calls(const char* reportFile) const
    {
        std::vector<Call> c;
        auto advance = [&](reference::Ticks ms) {
            c.push_back({Operation::advanceClock, nullptr, nullptr, 0, ms * reference::ticksPerMillisecond});
        };
        auto timed = [&](const char* name, reference::Ticks ms) {
            c.push_back({Operation::startTimer, name});
            advance(ms);
            c.push_back({Operation::stopTimer, name});
        };
        c.push_back({Operation::startTiming});
        c.push_back({Operation::startTimer, "Solve"});
        timed("Assemble", 3);
        c.push_back({Operation::elapsedTime, "Assemble"});
        for (const std::string& name : longNames_)
            timed(name.c_str(), 2);
        for (int i = 0; i < 60; ++i)
            c.push_back({Operation::startTimer, " Deep"});
        advance(7);
        for (int i = 0; i < 60; ++i)
            c.push_back({Operation::stopTimer, " Deep"});
        c.push_back({Operation::stopTimer, "Nobody"});
        c.push_back({Operation::report, reportFile, "Before the flood", 0});
        for (int i = 0; i < 65600; ++i) {
            c.push_back({Operation::startTimer, "Step"});
            c.push_back({Operation::stopTimer, "Step"});
        }
        timed("After the flood", 1500);
        c.push_back({Operation::elapsedTime, longNames_[200].c_str()});
        c.push_back({Operation::elapsedTime, "__Root__"});
        advance(20);
        c.push_back({Operation::stopTimer, "Solve"});
        c.push_back({Operation::report, reportFile, "Flood", 1});
        c.push_back({Operation::startTiming});
        timed("Again", 250);
        c.push_back({Operation::report, reportFile, "Again", 0});
        c.push_back({Operation::clearTiming});
        return c;
    }

private:
    std::vector<std::string> longNames_;
};

class OutOfMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DifferentialRun::enterLibrary = &AllocationGate::enter;
        DifferentialRun::leaveLibrary = &AllocationGate::leave;
        reportFile_ = test::scratchFile("report.txt");
        calls_ = scenario_.calls(DifferentialRun::reportFileMarker);
    }

    void TearDown() override
    {
        DifferentialRun::enterLibrary = nullptr;
        DifferentialRun::leaveLibrary = nullptr;
        AllocationGate::failAt = 0;
    }

    // Runs the scenario with the failAt-th library allocation failing.
    // Returns the first difference from the model, or "".
    std::string runScenario(std::size_t failAt)
    {
        AllocationGate::counted = 0;
        AllocationGate::failAt = failAt;
        AllocationGate::failed = false;
        AllocationGate::reported = false;
        DifferentialRun run(reportFile_, 1000 * reference::ticksPerMillisecond);
        for (std::size_t i = 0; i < calls_.size(); ++i) {
            const bool before = AllocationGate::reported;
            std::string difference = run.run(calls_[i], &AllocationGate::failedNow);
            if (!difference.empty())
                return "call " + std::to_string(i + 1) + ": " + difference;
            if (AllocationGate::reported != before)
                ++failuresIn_[static_cast<std::size_t>(calls_[i].operation)];
        }
        if (failAt != 0 && !AllocationGate::reported)
            return "no allocation failed";
        return "";
    }

    Scenario scenario_;
    std::string reportFile_;
    std::vector<Call> calls_;
    std::array<std::size_t, 16> failuresIn_{}; // failed allocations by entry point
};

TEST_F(OutOfMemoryTest, EveryAllocationFailureSurfacesAndLeavesALibraryThatAgreesWithTheModel)
{
    // A first run without failures lets the program and the library make
    // their one-time allocations (the calling thread's part); a second
    // counts those of every run.
    ASSERT_EQ(runScenario(0), "");
    ASSERT_EQ(runScenario(0), "");
    const std::size_t total = AllocationGate::counted;
    ASSERT_GT(total, 20u) << "the scenario should cross several growth steps";

    for (std::size_t failAt = 1; failAt <= total; ++failAt) {
        const std::size_t live = AllocationGate::live;
        const std::size_t liveBytes = AllocationGate::liveBytes;
        const std::string difference = runScenario(failAt);
        if (!difference.empty()) {
            ADD_FAILURE() << "allocation " << failAt << " of " << total << " failing: " << difference;
            continue;
        }
        // After the final clear the library holds nothing.
        EXPECT_EQ(AllocationGate::live.load(), live) << "allocation " << failAt << " failing leaks";
        EXPECT_EQ(AllocationGate::liveBytes.load(), liveBytes) << "allocation " << failAt << " failing leaks";
    }
    std::printf("allocation failure points tried: %zu (", total);
    for (std::size_t op = 0; op < failuresIn_.size(); ++op)
        if (failuresIn_[op] != 0)
            std::printf(" %s %zu", operationName(static_cast<Operation>(op)), failuresIn_[op]);
    std::printf(" )\n");
}

// In a tree whose index has outgrown a core's cache, names never seen wait
// to be indexed; a query or a start of a waiting name indexes them, which
// allocates as the index grows. Each allocation of a few such calls fails
// in turn, on a tree rebuilt each time: the failing call raises bad_alloc,
// the same call then succeeds, and the tree ends with the timers of a run
// that failed nowhere.
TEST(OutOfMemoryWaitingNamesTest, AFailureWhileIndexingWaitingNamesSurfacesAndChangesNothing)
{
    std::vector<std::string> names;
    for (int i = 0; i < 75'000; ++i)
        names.push_back("D" + std::to_string(i));
    // Met before, each from a buffer of its own: one that waits, one
    // indexed, which is then started again from the same buffer.
    const std::string waits = names[names.size() - 100];
    const std::string indexed = names[10];
    const std::function<void()> calls[] = {
        [&] { KelStartTimer(waits.c_str()); },
        [&] { KelStopTimer(waits.c_str()); },
        [&] { KelGetElapsedTime(names[names.size() - 2].c_str()); },
        [&] { KelStartTimer(indexed.c_str()); },
        [&] { KelStopTimer(indexed.c_str()); },
        [&] { KelStartTimer(indexed.c_str()); },
        [&] { KelStopTimer(indexed.c_str()); },
        [&] { KelGetElapsedTime(waits.c_str()); },
    };
    std::size_t expectedTimers = 0;
    std::size_t total = 0; // allocations of the calls when none fails
    for (std::size_t failAt = 0;; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " failing");
        KelClearTiming();
        KelStartTiming();
        KelStartTimer("Solve");
        for (const std::string& name : names) {
            KelStartTimer(name.c_str());
            KelStopTimer(name.c_str());
        }
        AllocationGate::counted = 0;
        AllocationGate::failAt = failAt;
        AllocationGate::failed = false;
        for (const auto& call : calls) {
            AllocationGate::enter();
            bool raised = false;
            try {
                call();
            } catch (const std::bad_alloc&) {
                raised = true;
            }
            AllocationGate::leave();
            ASSERT_EQ(raised, AllocationGate::failedNow());
            if (raised) {
                ASSERT_NO_THROW(call()) << "the same call again";
            }
        }
        AllocationGate::failAt = 0;
        if (failAt == 0) {
            total = AllocationGate::counted;
            expectedTimers = test::RegistryProbe::nodeCount();
            ASSERT_GT(total, 5u) << "indexing the waiting names should grow the index";
        }
        EXPECT_EQ(test::RegistryProbe::nodeCount(), expectedTimers);
        // No name was lost to the index on the way.
        for (std::size_t i = 0; i < names.size(); i += 7)
            ASSERT_TRUE(test::RegistryProbe::holdsName(names[i].c_str())) << names[i];
        if (failAt >= total)
            break;
    }
    KelClearTiming();
}

} // namespace
} // namespace kel::reliability
