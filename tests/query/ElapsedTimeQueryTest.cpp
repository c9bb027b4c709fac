// KelGetElapsedTime answers from an index of each name's first timer; these
// tests drive random start/stop sequences through the exported functions and,
// after every step, compare its answer for every name with a plain pre-order
// search of a tree of their own, built by the same calls.
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"
#include "TimingAnalysis.h"

namespace kel {
namespace {

using test::DrivenClock;

// The tree as the calls describe it, held the plain way: every node owns its
// children, in the order they were started.
struct ModelTimer {
    std::string name;
    double startTicks = 0;
    double stopTicks = 0;
    std::vector<std::unique_ptr<ModelTimer>> children;

    double elapsedSeconds() const
    {
        return stopTicks > 0 && stopTicks > startTicks ? (stopTicks - startTicks) / 1000.0 : 0.0;
    }
};

// Depth-first, the node before its children, earlier siblings first.
const ModelTimer* findFirst(const ModelTimer& node, const std::string& name)
{
    if (node.name == name)
        return &node;
    for (const auto& child : node.children)
        if (const ModelTimer* found = findFirst(*child, name))
            return found;
    return nullptr;
}

class ModelRegistry {
public:
    // A fresh registry: the root started now, timing on.
    void reset()
    {
        root_ = std::make_unique<ModelTimer>();
        root_->name = TimingAnalysis::rootName;
        root_->startTicks = DrivenClock::now;
        open_.assign(1, root_.get());
        enabled = true;
    }

    void start(const std::string& name)
    {
        if (!enabled)
            return;
        // With the root itself stopped nothing is open; the library then
        // starts top-level timers again.
        ModelTimer& parent = open_.empty() ? *root_ : *open_.back();
        auto child = std::make_unique<ModelTimer>();
        child->name = name;
        child->startTicks = DrivenClock::now;
        open_.push_back(child.get());
        parent.children.push_back(std::move(child));
    }

    // False when the library must refuse the stop.
    bool stop(const std::string& name)
    {
        if (!enabled)
            return true;
        if (open_.empty() || open_.back()->name != name)
            return false;
        open_.back()->stopTicks = DrivenClock::now;
        open_.pop_back();
        return true;
    }

    double elapsed(const std::string& name) const
    {
        if (!enabled)
            return 0.0;
        const ModelTimer* found = findFirst(*root_, name);
        return found == nullptr ? 0.0 : found->elapsedSeconds();
    }

    const std::string* innermost() const { return open_.empty() ? nullptr : &open_.back()->name; }

    bool enabled = true;

private:
    std::unique_ptr<ModelTimer> root_;
    std::vector<ModelTimer*> open_;
};

// Names that are easy to confuse: the root's own name, the empty name, case
// and one-byte differences, prefixes of each other around the 8-byte units
// the names are stored in, bytes above 127, a leading space, and long names
// around and beyond the 64 KiB blocks of the name storage.
std::vector<std::string> alphabet(bool withHugeNames)
{
    std::vector<std::string> names = {
        "A", "a", "B", "AB", "__Root__", "__Root_", "", " Phase",
        "abcdefg", "abcdefgh", "abcdefghi", "abcdefgh\x01", "abcdefghijklmno", "abcdefghijklmnop",
        "abcdefghijklmnopq", "\xC3\xA9t\xC3\xA9", "\xFF",
    };
    names.push_back(std::string(300, 'x'));
    names.push_back(std::string(299, 'x') + "y");
    if (withHugeNames) {
        names.push_back(std::string(65'535, 'L')); // exactly one block with its NUL
        names.push_back(std::string(65'536, 'L'));
        names.push_back(std::string(70'000, 'L') + "!");
    }
    return names;
}

std::string shown(const std::string& name)
{
    return name.size() <= 24 ? '"' + name + '"' : '"' + name.substr(0, 12) + "...\" (" +
                                                      std::to_string(name.size()) + " bytes)";
}

struct QueryCase {
    unsigned seed;
    int steps;
    bool withHugeNames;
};

class ElapsedTimeQueryTest : public test::TimingTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(ElapsedTimeQueryTest, AgreesWithAPlainPreOrderSearchAfterEveryStep)
{
    const QueryCase& param = GetParam();
    const std::vector<std::string> names = alphabet(param.withHugeNames);
    std::mt19937 random(param.seed);
    auto chance = [&](unsigned percent) { return random() % 100 < percent; };
    auto anyName = [&]() -> const std::string& { return names[random() % names.size()]; };

    ModelRegistry model;
    KelStartTiming();
    model.reset();

    for (int step = 0; step < param.steps; ++step) {
        SCOPED_TRACE("seed " + std::to_string(param.seed) + ", step " + std::to_string(step));
        DrivenClock::advance(random() % 3);
        const unsigned action = random() % 100;
        if (action < 48) {
            const std::string& name = anyName();
            KelStartTimer(name.c_str());
            model.start(name);
        } else if (action < 90) {
            // Mostly the right name; sometimes one the library must refuse.
            const std::string* top = model.innermost();
            const std::string& name = top != nullptr && chance(85) ? *top : anyName();
            bool refused = false;
            try {
                KelStopTimer(name.c_str());
            } catch (const std::invalid_argument& error) {
                refused = true;
                ASSERT_EQ(error.what(), name);
            }
            ASSERT_EQ(refused, !model.stop(name)) << "stop of " << shown(name);
        } else if (action < 95) {
            if (model.enabled)
                KelStopTiming();
            else
                KelStartTiming();
            model.enabled = !model.enabled;
        } else if (action < 96) {
            KelClearTiming();
            KelStartTiming();
            model.reset();
        }
        // else: only the clock moves.

        const TimerTree& tree = TimingAnalysis::instance().timers();
        for (const std::string& name : names) {
            ASSERT_EQ(KelGetElapsedTime(name.c_str()), model.elapsed(name)) << "query of " << shown(name);
            ASSERT_EQ(tree.findByName(name.c_str()), tree.findByName(0, name.c_str()))
                << "index and scan disagree on " << shown(name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ElapsedTimeQueryTest,
                         ::testing::Values(QueryCase{1, 3000, false}, QueryCase{2, 3000, false},
                                           QueryCase{3, 3000, false}, QueryCase{4, 800, true}),
                         [](const ::testing::TestParamInfo<QueryCase>& info) {
                             return "Seed" + std::to_string(info.param.seed) +
                                    (info.param.withHugeNames ? "WithHugeNames" : "");
                         });

} // namespace
} // namespace kel
