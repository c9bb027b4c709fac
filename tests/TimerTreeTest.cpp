#include "TimerTree.h"

#include <string>

#include <gtest/gtest.h>

#include "KelTestSupport.h"

namespace kel {
namespace {

using test::DrivenClock;

class TimerTreeTest : public test::TimingTest {};

TEST_F(TimerTreeTest, ElapsedSecondsFollowTheStopRule)
{
    struct Case {
        const char* what;
        double start;
        double stop;
        double seconds;
    };
    const Case cases[] = {
        {"never stopped", 1000, 0, 0.0},
        {"stopped in the millisecond it started", 1000, 1000, 0.0},
        {"stopped 1500 ms later", 1000, 2500, 1.5},
        {"stop reading before the start reading", 2500, 1000, 0.0},
        {"started at tick 0", 0, 250, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Timer timer{c.start, c.stop, 0, 1};
        EXPECT_EQ(timer.elapsedSeconds(), c.seconds);
    }
}

TEST_F(TimerTreeTest, ChildrenAreStampedWhenAddedAndStoppedByMarkStopped)
{
    TimerTree tree("root");
    DrivenClock::now = 5000;
    const auto child = tree.addChild(0, "child");
    EXPECT_EQ(tree.node(child).startTicks, 5000);
    EXPECT_EQ(tree.node(child).stopTicks, 0);
    EXPECT_EQ(tree.node(child).depth, 1u);
    EXPECT_STREQ(tree.name(tree.node(child)), "child");

    DrivenClock::now = 6500;
    tree.node(child).markStopped();
    EXPECT_EQ(tree.node(child).elapsedSeconds(), 1.5);
    EXPECT_EQ(tree.node(0).stopTicks, 0) << "the parent keeps running";
}

TEST_F(TimerTreeTest, SameNameTwiceAddsTwoChildrenAndTheFirstIsFound)
{
    TimerTree tree("root");
    const auto first = tree.addChild(0, "Step");
    const auto second = tree.addChild(0, "Step");
    EXPECT_NE(first, second);
    EXPECT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree.findByName("Step"), first);
    EXPECT_EQ(tree.findByName(0, "Step"), first);
}

TEST_F(TimerTreeTest, SearchIsPreOrderOverTheSubtree)
{
    // A -> (B -> (X), X): the grandchild under B comes before A's later child.
    TimerTree tree("root");
    const auto a = tree.addChild(0, "A");
    const auto b = tree.addChild(a, "B");
    const auto grandchild = tree.addChild(b, "X");
    const auto laterChild = tree.addChild(a, "X");
    const auto sibling = tree.addChild(0, "A");

    EXPECT_EQ(tree.findByName(a, "X"), grandchild);
    EXPECT_EQ(tree.findByName("X"), grandchild);
    EXPECT_EQ(tree.findByName(b, "A"), TimerTree::none) << "only the subtree is searched";
    EXPECT_EQ(tree.findByName(a, "A"), a) << "a node comes before its descendants";
    EXPECT_EQ(tree.subtreeEnd(a), sibling);
    EXPECT_EQ(tree.node(laterChild).depth, 2u);
    EXPECT_EQ(tree.findByName("missing"), TimerTree::none);
}

TEST_F(TimerTreeTest, NamesAreComparedByExactBytes)
{
    TimerTree tree("root");
    const auto empty = tree.addChild(0, "");
    const auto lower = tree.addChild(empty, "solve");
    const auto upper = tree.addChild(lower, "Solve");
    const auto spaced = tree.addChild(upper, "Solve ");
    EXPECT_EQ(tree.findByName(""), empty);
    EXPECT_EQ(tree.findByName("Solve"), upper);
    EXPECT_EQ(tree.findByName("Solve "), spaced);
    EXPECT_EQ(tree.findByName("SOLVE"), TimerTree::none);
}

TEST_F(TimerTreeTest, LongAndManyNamesSurviveGrowth)
{
    TimerTree tree("root");
    const std::string huge(200'000, 'h'); // larger than a name chunk
    const std::string longer = huge + "!";
    std::vector<std::string> names;
    for (int i = 0; i < 20'000; ++i)
        names.push_back("t" + std::to_string(i));

    const auto hugeNode = tree.addChild(0, huge.c_str());
    for (const std::string& name : names)
        tree.addChild(0, name.c_str());
    const auto longerNode = tree.addChild(0, longer.c_str());
    tree.addChild(0, "after");

    EXPECT_EQ(tree.findByName(huge.c_str()), hugeNode);
    EXPECT_EQ(tree.findByName(longer.c_str()), longerNode);
    EXPECT_EQ(tree.name(tree.node(longerNode)), longer);
    EXPECT_STREQ(tree.name(tree.node(tree.findByName("after"))), "after");
    for (std::size_t i = 0; i < names.size(); i += 997)
        EXPECT_EQ(tree.findByName(names[i].c_str()), hugeNode + 1 + i) << names[i];
}

TEST_F(TimerTreeTest, ARepeatedNameLookedUpWhileTheIndexGrowsChangesNoEntry)
{
    // The index may grow on the lookup of a name it already holds; that
    // lookup must then write no entry.
    TimerTree tree("root");
    std::vector<std::string> names;
    std::vector<TimerTree::Index> firsts;
    for (int i = 0; i < 100'000; ++i) {
        names.push_back("n" + std::to_string(i));
        firsts.push_back(tree.addChild(0, names.back().c_str()));
        tree.addChild(0, names[static_cast<std::size_t>(i) / 2].c_str());
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(tree.findByName(names[i].c_str()), firsts[i]) << names[i];
}

} // namespace
} // namespace kel
