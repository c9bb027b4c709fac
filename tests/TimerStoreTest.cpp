#include "Tree/TimerStore.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "Tree/TimerWalk.h"

namespace kel {
namespace {

using Index = TimerStore::Index;

// Adds a timer at `depth` started at tick `start` and returns its index.
Index add(TimerStore& tree, std::uint32_t depth, const char* name, Ticks start = 0)
{
    tree.start(tree.place(depth, name), start);
    return tree.size() - 1;
}

TEST(TimerTest, ElapsedTicksFollowTheStopRule)
{
    struct Case {
        const char* what;
        Ticks start;
        Ticks stop;
        Ticks ticks;
    };
    const Case cases[] = {
        {"never stopped", 1000, Timer::running, 0},
        {"stopped at the tick it started", 1000, 1000, 0},
        {"stopped 1.5 s later", 1000, 1'500'001'000, 1'500'000'000},
        {"stop reading before the start reading", 2500, 1000, 0},
        {"started and stopped at the clock's first ticks", 0, 0, 0},
        {"stopped at tick 0 after a start before the origin", -450'000, 0, 450'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Timer timer{c.start, c.stop, 0, 1};
        EXPECT_EQ(timer.elapsedTicks(), c.ticks);
    }
}

TEST(TimerStoreTest, NodesKeepTheirStartDepthAndName)
{
    TimerStore tree;
    const Index root = add(tree, 0, "root", 10);
    const Index child = add(tree, 1, "child", 5000);
    EXPECT_EQ(tree.node(root).depth, 0u);
    EXPECT_EQ(tree.node(child).startTicks, 5000);
    EXPECT_EQ(tree.node(child).stopReading(), Timer::running);
    EXPECT_EQ(tree.node(child).depth, 1u);
    EXPECT_STREQ(tree.name(tree.node(child)), "child");
    EXPECT_EQ(tree.maxDepth(), 1u);
}

TEST(TimerStoreTest, TheFirstOfANameIsFoundAndItsTopLevelTimerBeforeIt)
{
    // root -> A -> (B -> (X), X), A: the grandchild under B comes before
    // A's later child.
    TimerStore tree;
    add(tree, 0, "root");
    const Index a = add(tree, 1, "A");
    const Index b = add(tree, 2, "B");
    const Index grandchild = add(tree, 3, "X");
    add(tree, 2, "X");
    const Index sibling = add(tree, 1, "A");
    add(tree, 2, "Y");

    EXPECT_EQ(tree.findByName("X"), grandchild);
    EXPECT_EQ(tree.topOf(grandchild), a);
    EXPECT_EQ(tree.findByName("A"), a) << "two timers of one name: the first";
    EXPECT_EQ(tree.findByName("B"), b);
    EXPECT_EQ(tree.topOf(tree.findByName("Y")), sibling);
    EXPECT_EQ(tree.findByName("root"), 0u);
    EXPECT_EQ(tree.topOf(0), 0u);
    EXPECT_EQ(tree.findByName("missing"), TimerStore::none);
    EXPECT_EQ(TimerStore().findByName("A"), TimerStore::none) << "an empty tree";
}

TEST(TimerStoreTest, NamesAreComparedByExactBytes)
{
    TimerStore tree;
    const Index empty = add(tree, 1, "");
    const Index lower = add(tree, 2, "solve");
    const Index upper = add(tree, 3, "Solve");
    const Index spaced = add(tree, 4, "Solve ");
    EXPECT_EQ(tree.findByName(""), empty);
    EXPECT_EQ(tree.findByName("solve"), lower);
    EXPECT_EQ(tree.findByName("Solve"), upper);
    EXPECT_EQ(tree.findByName("Solve "), spaced);
    EXPECT_EQ(tree.findByName("SOLVE"), TimerStore::none);
}

TEST(TimerStoreTest, AHostBufferThatNowHoldsAnotherNameStartsThatName)
{
    // Starts remember names by the address they came at; the bytes there
    // decide, also after a clear.
    TimerStore tree;
    char buffer[16];
    const auto addFromBuffer = [&](const char* text) {
        std::snprintf(buffer, sizeof buffer, "%s", text);
        const Index i = add(tree, 2, buffer);
        add(tree, 2, "other"); // so that the next start is not of the newest name
        return i;
    };
    const Index alpha = addFromBuffer("alpha");
    const Index beta = addFromBuffer("beta");
    const Index alphaAgain = addFromBuffer("alpha");
    EXPECT_STREQ(tree.name(tree.node(beta)), "beta");
    EXPECT_STREQ(tree.name(tree.node(alphaAgain)), "alpha");
    EXPECT_EQ(tree.findByName("alpha"), alpha);
    EXPECT_EQ(tree.findByName("beta"), beta);

    // The same name at the same address, in a tree that holds no names.
    tree.clear();
    add(tree, 1, "first");
    const Index alphaAfterClear = addFromBuffer("alpha");
    EXPECT_STREQ(tree.name(tree.node(alphaAfterClear)), "alpha");
    EXPECT_STREQ(tree.name(tree.node(alphaAfterClear + 1)), "other");
    EXPECT_EQ(tree.findByName("alpha"), alphaAfterClear);
    EXPECT_EQ(tree.findByName("beta"), TimerStore::none);
}

TEST(TimerStoreTest, LongAndManyNamesSurviveGrowth)
{
    TimerStore tree;
    const std::string huge(200'000, 'h'); // larger than a name chunk
    const std::string longer = huge + "!";
    std::vector<std::string> names;
    for (int i = 0; i < 20'000; ++i)
        names.push_back("t" + std::to_string(i));

    const Index hugeNode = add(tree, 1, huge.c_str());
    for (const std::string& name : names)
        add(tree, 1, name.c_str());
    const Index longerNode = add(tree, 1, longer.c_str());
    add(tree, 1, "after");

    EXPECT_EQ(tree.findByName(huge.c_str()), hugeNode);
    EXPECT_EQ(tree.findByName(longer.c_str()), longerNode);
    EXPECT_EQ(tree.name(tree.node(longerNode)), longer);
    EXPECT_STREQ(tree.name(tree.node(tree.findByName("after"))), "after");
    for (std::size_t i = 0; i < names.size(); i += 997)
        EXPECT_EQ(tree.findByName(names[i].c_str()), hugeNode + 1 + i) << names[i];
}

TEST(TimerStoreTest, ARepeatedNameLookedUpWhileTheIndexGrowsChangesNoEntry)
{
    // The index may grow on the lookup of a name it already holds; that
    // lookup must then write no entry.
    TimerStore tree;
    std::vector<std::string> names;
    std::vector<Index> firsts;
    for (int i = 0; i < 100'000; ++i) {
        names.push_back("n" + std::to_string(i));
        firsts.push_back(add(tree, 1, names.back().c_str()));
        add(tree, 1, names[static_cast<std::size_t>(i) / 2].c_str());
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(tree.findByName(names[i].c_str()), firsts[i]) << names[i];
}

TEST(TimerStoreTest, InALargeTreeEveryTimerOfANameSharesOneHandle)
{
    // Once the index is large, starts of names that are neither the newest
    // nor a recent one wait to be indexed together; until then each timer
    // holds a copy of its own. Queries must find them meanwhile, and every
    // timer of a name must end up with, and report, one handle.
    TimerStore tree;
    std::vector<std::string> names;
    for (int i = 0; i < 200'000; ++i)
        names.push_back("n" + std::to_string(i));
    for (const std::string& name : names)
        add(tree, 1, name.c_str());
    const auto handle = [&](Index i) { return tree.node(i).name & Timer::handleMask; };

    // Each name from a buffer of its own, so that no start finds it among
    // the recent ones by address.
    const auto fromCopy = [&](const std::string& name) { return add(tree, 1, std::string(name).c_str()); };
    const Index old = fromCopy(names[5]);
    const Index fresh = fromCopy("fresh");
    EXPECT_EQ(tree.findByName("fresh"), fresh) << "a name waiting to be indexed";
    const Index freshAgain = fromCopy("fresh");
    EXPECT_EQ(tree.findByName("fresh"), fresh);
    EXPECT_EQ(tree.nameHandle(tree.node(freshAgain)), tree.nameHandle(tree.node(fresh)));
    EXPECT_EQ(tree.nameHandle(tree.node(old)), handle(5));
    const Index last = fromCopy(names.back());

    // The newest name started again from the same buffer, and a recent one.
    const std::string twice = "twice";
    const Index once = add(tree, 1, twice.c_str());
    const Index again = add(tree, 1, twice.c_str());
    const std::string recent = "recent";
    const Index recentFirst = add(tree, 1, recent.c_str());
    const Index seventh = add(tree, 1, names[7].c_str());
    const Index recentAgain = add(tree, 1, recent.c_str());
    // A name met before, twice in a row from a new buffer: the second start
    // must not keep the first one's copy.
    const std::string ninth = names[9];
    const Index ninthOnce = add(tree, 1, ninth.c_str());
    const Index ninthTwice = add(tree, 1, ninth.c_str());

    for (int i = 0; i < 1000; ++i) // more than a batch of names never seen
        add(tree, 1, ("m" + std::to_string(i)).c_str());
    const std::pair<Index, Index> sameName[] = {
        {5, old}, {fresh, freshAgain}, {static_cast<Index>(names.size() - 1), last},
        {once, again}, {recentFirst, recentAgain}, {7, seventh}, {9, ninthOnce}, {9, ninthTwice}};
    for (const auto& [first, later] : sameName) {
        SCOPED_TRACE(tree.name(tree.node(first)));
        EXPECT_STREQ(tree.name(tree.node(later)), tree.name(tree.node(first)));
        EXPECT_EQ(handle(later), handle(first));
        EXPECT_EQ(tree.findByName(tree.name(tree.node(later))), first);
    }
    EXPECT_EQ(tree.findByName("m999"), tree.size() - 1);
    for (std::size_t i = 0; i < names.size(); i += 4999)
        ASSERT_EQ(tree.findByName(names[i].c_str()), i) << names[i];
}

TEST(TimerStoreTest, RunsCoverEveryNodeOnceInOrderAcrossBlocks)
{
    // Blocks grow from 32 nodes to 2^18 and then stay that size: a million
    // nodes cross both kinds of edge.
    TimerStore tree;
    constexpr Ticks count = 1'000'000;
    for (Ticks i = 0; i < count; ++i)
        add(tree, 1, i % 3 == 0 ? "a" : "b", i);
    Ticks expected = 5;
    std::size_t runs = 0;
    bool inOrder = true;
    TimerWalk::RunList list(tree, {5, static_cast<Index>(count)}, nullptr, 0);
    const Timer* first;
    const Timer* last;
    Index index;
    while (list.next(first, last, index)) {
        ++runs;
        inOrder = inOrder && first->startTicks == Ticks{index};
        for (; first != last; ++first)
            inOrder = inOrder && first->startTicks == expected++;
    }
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected, count);
    EXPECT_EQ(runs, 16u) << "14 growing blocks and 2 of the largest size";
    EXPECT_EQ(tree.node(999'999).startTicks, 999'999);

    tree.clear();
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_EQ(tree.findByName("a"), TimerStore::none);
    add(tree, 1, "a", 7);
    EXPECT_EQ(tree.findByName("a"), 0u) << "a cleared tree starts over";
}

} // namespace
} // namespace kel
