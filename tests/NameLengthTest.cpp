// KelStartTimerN and KelTryStopTimerN: names given by their length, with no
// NUL after them, as bindings hold them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"

namespace kel {
namespace {

using test::DrivenClock;
using test::innermost;

class NameLengthTest : public test::TimingTest {};

TEST_F(NameLengthTest, OnlyTheGivenBytesNameTheTimer)
{
    KelStartTiming();
    const char text[] = "SolveAssemble"; // two names in one buffer, no NUL between
    KelStartTimerN(text, 5);
    KelStartTimerN(text + 5, 8);
    EXPECT_EQ(innermost(), "Assemble");
    DrivenClock::advance(250);
    EXPECT_EQ(KelTryStopTimerN("Solve", 5), KEL_STOP_WRONG_NAME);
    EXPECT_EQ(KelTryStopTimerN("Assembler", 8), KEL_STOP_OK);
    DrivenClock::advance(750);
    EXPECT_EQ(KelTryStopTimerN("Sol", 3), KEL_STOP_WRONG_NAME) << "a prefix is another name";
    EXPECT_EQ(KelTryStopTimerN(text, 5), KEL_STOP_OK);
    EXPECT_EQ(KelGetElapsedTime("Assemble"), 0.25);
    EXPECT_EQ(KelGetElapsedTime("Solve"), 1.0);
    EXPECT_EQ(KelTryStopTimerN("__Root__", 8), KEL_STOP_OK);
    EXPECT_EQ(KelTryStopTimerN("Solve", 5), KEL_STOP_NOTHING_OPEN);
}

// Around the length where the copy moves from the stack to the heap, and the
// empty name.
TEST_F(NameLengthTest, NamesOfEveryLengthMeanWhatTheirTextMeans)
{
    KelStartTiming();
    for (const std::size_t length : {0u, 1u, 254u, 255u, 256u, 257u, 5000u}) {
        SCOPED_TRACE(length);
        std::string name(length, 'n');
        if (length > 0)
            name.back() = 'z';
        const std::string buffer = name + "tail";
        KelStartTimerN(buffer.data(), length);
        EXPECT_EQ(innermost(), name);
        DrivenClock::advance(2);
        KelStopTimer(name.c_str()); // the timer carries the text of the bytes given
        EXPECT_EQ(KelGetElapsedTime(name.c_str()), 0.002);
        KelStartTimer(name.c_str());
        EXPECT_EQ(KelTryStopTimerN(buffer.data(), length), KEL_STOP_OK);
    }
    EXPECT_EQ(innermost(), "__Root__");
}

// The copy reads a name in words and pieces of words: every length up to a
// few words, with a NUL at every place, or none. Each name is an allocation
// of its own length, so that a sanitizer sees any read past it.
TEST_F(NameLengthTest, ANulAnywhereIsFoundAndEveryOtherByteKept)
{
    KelStartTiming();
    for (std::size_t length = 1; length <= 40; ++length) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i)
            name += static_cast<char>(i % 2 == 0 ? 0x80 + i : 'a' + i); // high bits too
        const auto exact = std::make_unique<char[]>(length);
        std::memcpy(exact.get(), name.data(), length);
        SCOPED_TRACE(length);
        KelStartTimerN(exact.get(), length);
        EXPECT_EQ(innermost(), name);
        EXPECT_EQ(KelTryStopTimerN(exact.get(), length), KEL_STOP_OK);
        for (std::size_t at = 0; at < length; ++at) {
            SCOPED_TRACE(at);
            const char kept = exact[at];
            exact[at] = '\0';
            EXPECT_THROW(KelStartTimerN(exact.get(), length), std::invalid_argument);
            EXPECT_EQ(KelTryStopTimerN(exact.get(), length), KEL_STOP_NUL_IN_NAME);
            exact[at] = kept;
        }
        std::string nulAfter = name + '\0';
        KelStartTimerN(nulAfter.data(), length);
        EXPECT_EQ(KelTryStopTimerN(nulAfter.data(), length), KEL_STOP_OK) << "a NUL after the name";
    }
    EXPECT_EQ(innermost(), "__Root__");
}

TEST_F(NameLengthTest, ANulOrNullNameIsRefusedWhileOnAndChangesNothing)
{
    struct Case {
        const char* what;
        const char* name;
        std::size_t length;
        const char* message;
        int code;
    };
    const Case cases[] = {
        {"a NUL inside", "A\0B", 3, "timer name holds a NUL", KEL_STOP_NUL_IN_NAME},
        {"a NUL at the end", "A\0", 2, "timer name holds a NUL", KEL_STOP_NUL_IN_NAME},
        {"a null name", nullptr, 3, "null timer name", KEL_STOP_NULL_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimingAnalysis::release();
        KelStartTiming();
        KelStartTimer("A");
        try {
            KelStartTimerN(c.name, c.length);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(innermost(), "A");
        EXPECT_EQ(KelTryStopTimerN(c.name, c.length), c.code);
        EXPECT_EQ(innermost(), "A");

        // While off nothing is checked: the start is ignored, the stop does
        // nothing and reports success.
        KelStopTiming();
        EXPECT_NO_THROW(KelStartTimerN(c.name, c.length));
        EXPECT_EQ(KelTryStopTimerN(c.name, c.length), KEL_STOP_OK);
        KelStartTiming();
        EXPECT_EQ(innermost(), "A");
    }
}

// A long name is copied onto the heap: a stop by it, with its last byte
// changed or made a NUL, or with one more byte given. The string's own NUL
// follows every name, outside the length given.
TEST_F(NameLengthTest, ALongNameStopsOnlyByItsOwnBytes)
{
    struct Case {
        const char* what;
        std::string stop; // the name's last byte replaced by these
        int code;
    };
    const Case cases[] = {
        {"the name itself", "n", KEL_STOP_OK},
        {"its last byte another", "y", KEL_STOP_WRONG_NAME},
        {"its last byte a NUL", std::string(1, '\0'), KEL_STOP_NUL_IN_NAME},
        {"a byte more", "nn", KEL_STOP_WRONG_NAME},
        {"a NUL more", std::string("n\0", 2), KEL_STOP_NUL_IN_NAME},
    };
    const std::string name(std::size_t{1} << 20, 'n');
    for (const bool aggregated : {false, true}) {
        SCOPED_TRACE(aggregated ? "aggregated" : "a timer per call");
        TimingAnalysis::release();
        KelStartTiming();
        KelAggregateTiming(aggregated ? 1 : 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            KelStartTimerN(name.data(), name.size()); // after the first, by its stored copy
            DrivenClock::advance(1);
            const std::string stop = name.substr(0, name.size() - 1) + c.stop;
            EXPECT_EQ(KelTryStopTimerN(stop.data(), stop.size()), c.code);
            if (c.code != KEL_STOP_OK) {
                EXPECT_TRUE(innermost() == name) << "a refused stop changes nothing";
                EXPECT_EQ(KelTryStopTimerN(name.data(), name.size()), KEL_STOP_OK);
            }
        }
        EXPECT_EQ(innermost(), "__Root__");
        // The first timer, or the one that counts every call.
        EXPECT_EQ(KelGetElapsedTime(name.c_str()), aggregated ? 0.005 : 0.001);
    }
}

// A length beyond what any name can be (the names of one thread's timers
// take at most 8 GiB together) is refused before a byte of it is read or
// anything is allocated for it: its copy, length + 1 bytes, would wrap or
// exceed any allocation. The start raises what a name no memory holds
// raises; the try-stop returns its code.
TEST_F(NameLengthTest, ALengthNoNameCanHaveIsRefusedAsLackOfMemory)
{
    const std::size_t lengths[] = {SIZE_MAX, SIZE_MAX - 1, std::size_t{PTRDIFF_MAX} + 1, std::size_t{1} << 40,
                                   std::size_t{1} << 33};
    KelStartTiming();
    KelStartTimer("A");
    const char text[] = "A";
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        EXPECT_THROW(KelStartTimerN(text, length), std::bad_alloc);
        EXPECT_EQ(innermost(), "A");
        EXPECT_EQ(KelTryStopTimerN(text, length), KEL_STOP_OUT_OF_MEMORY);
        EXPECT_EQ(innermost(), "A");
    }
    // While off, as any name, not even looked at.
    KelStopTiming();
    EXPECT_NO_THROW(KelStartTimerN(text, SIZE_MAX));
    EXPECT_EQ(KelTryStopTimerN(text, SIZE_MAX), KEL_STOP_OK);
    KelStartTiming();
    EXPECT_EQ(KelTryStopTimerN(text, 1), KEL_STOP_OK);
}

TEST_F(NameLengthTest, TheFirstCallCreatesTheRegistry)
{
    test::setEnvironment(TimingAnalysis::enablingVariable, "1");
    KelStartTimerN("Ab", 1);
    EXPECT_EQ(innermost(), "A");
    TimingAnalysis::release();
    EXPECT_EQ(KelTryStopTimerN("A\0", 2), KEL_STOP_NUL_IN_NAME);
    TimingAnalysis::release();
    EXPECT_EQ(KelTryStopTimerN("__Root__", 8), KEL_STOP_OK);
    test::unsetEnvironment(TimingAnalysis::enablingVariable);
}

} // namespace
} // namespace kel
