// The library's own allocations never land inside the timer being started or
// stopped. This program replaces the global operator new, and the driven
// clock reads the number of allocations made so far: a timer that holds no
// work of the host's must read 0 ticks, however much the library grew for it.
#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"

namespace {

std::size_t allocations = 0;

// Every block from the one allocator, however aligned, so that each delete
// may free it alike: the C runtime on Windows has no aligned_alloc, and its
// aligned blocks have a free of their own.
void* allocate(std::size_t size, std::size_t alignment)
{
    ++allocations;
    const std::size_t align = alignment > alignof(std::max_align_t) ? alignment : alignof(std::max_align_t);
    const std::size_t rounded = (size + align - 1) / align * align;
#if defined(_WIN32)
    void* p = _aligned_malloc(rounded == 0 ? align : rounded, align);
#else
    void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded);
#endif
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept
{
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

} // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace kel {
namespace {

using test::RegistryProbe;

Ticks allocationClock()
{
    return static_cast<Ticks>(allocations) * 1000;
}

class HonestReadingTest : public test::TimingTest {
protected:
    void SetUp() override
    {
        test::TimingTest::SetUp();
        test::drivenTicks = &allocationClock;
        test::drivenSteady = nullptr;
    }

    // Every timer whose name starts with "Empty" reads 0 ticks; the one
    // named "Parent" holds the library's allocations.
    static void expectEmptyTimersEmpty()
    {
        std::size_t empty = 0;
        Ticks parent = 0;
        for (const RegistryProbe::Node& node : RegistryProbe::nodes()) {
            if (node.name.rfind("Empty", 0) == 0) {
                ++empty;
                ASSERT_EQ(node.stopTicks - node.startTicks, 0) << node.name.substr(0, 40) << " holds allocations";
            } else if (node.name == "Parent") {
                parent += node.stopTicks - node.startTicks;
            }
        }
        EXPECT_GT(empty, 0u);
        EXPECT_GT(parent, 0) << "the library allocated nothing: the test shows nothing";
    }
};

TEST_F(HonestReadingTest, GrowthOfTheTreeIsChargedToTheParent)
{
    std::vector<std::string> names;
    for (int i = 0; i < 20'000; ++i)
        names.push_back("Empty " + std::to_string(i) + (i % 100 == 0 ? std::string(300, 'x') : ""));
    KelStartTiming();
    KelStartTimer("Parent");
    for (int i = 0; i < 300'000; ++i) { // blocks of nodes, repeated name
        KelStartTimer("Empty");
        KelStopTimer("Empty");
    }
    for (const std::string& name : names) { // the name index and the name store
        KelStartTimer(name.c_str());
        KelStopTimer(name.c_str());
    }
    KelStopTimer("Parent");
    for (int depth = 0; depth < 200; ++depth) // the open path
        KelStartTimer("Parent");
    KelStartTimer("Empty deep");
    KelStopTimer("Empty deep");
    for (int depth = 0; depth < 200; ++depth)
        KelStopTimer("Parent");
    expectEmptyTimersEmpty();
}

TEST_F(HonestReadingTest, AggregatedGrowthIsChargedToTheParent)
{
    KelStartTiming();
    KelAggregateTiming(1);
    KelStartTimer("Parent");
    for (int i = 0; i < 2'000; ++i) {
        const std::string name = "Empty " + std::to_string(i % 500);
        KelStartTimer("Parent"); // reused, then continued under new children
        KelStartTimer(name.c_str());
        KelStopTimer(name.c_str());
        KelStopTimer("Parent");
    }
    KelStopTimer("Parent");
    expectEmptyTimersEmpty();
}

// Names given by their length are copied to be terminated, onto the heap
// when long: the start copies before its reading, the stop after its own.
TEST_F(HonestReadingTest, TheCopyOfANameGivenByItsLengthIsChargedToTheParent)
{
    const std::string name = "Empty " + std::string(std::size_t{1} << 20, 'n');
    KelStartTiming();
    KelStartTimer("Parent");
    for (const std::size_t length : {std::size_t{5}, std::size_t{300}, std::size_t{65536}, name.size()}) {
        SCOPED_TRACE(length);
        for (int again = 0; again < 2; ++again) { // copied, then started by the stored copy
            KelStartTimerN(name.data(), length);
            EXPECT_EQ(KelTryStopTimerN(name.data(), length), KEL_STOP_OK);
        }
    }
    KelStopTimer("Parent");
    expectEmptyTimersEmpty();
}

} // namespace
} // namespace kel
