// KelGetElapsedTime answers from an index of each name's first timer; these
// tests drive random start/stop sequences through the exported functions and,
// after every step, compare its answer for every name with the reference
// model's plain pre-order search of a tree built by the same calls.
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelTestSupport.h"
#include "KelTiming.h"
#include "ReferenceModel.h"
#include "TimingAnalysis.h"

namespace kel {
namespace {

using test::DrivenClock;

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

void PrintTo(const QueryCase& c, std::ostream* out)
{
    *out << "seed " << c.seed << ", " << c.steps << " steps" << (c.withHugeNames ? ", huge names" : "");
}

class ElapsedTimeQueryTest : public test::TimingTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(ElapsedTimeQueryTest, AgreesWithAPlainPreOrderSearchAfterEveryStep)
{
    const QueryCase& param = GetParam();
    const std::vector<std::string> names = alphabet(param.withHugeNames);
    std::mt19937 random(param.seed);
    auto chance = [&](unsigned percent) { return random() % 100 < percent; };
    auto anyName = [&]() -> const std::string& { return names[random() % names.size()]; };

    reference::TimingModel model(&DrivenClock::read, test::fixedTimeText);
    KelStartTiming();
    model.startTiming();

    for (int step = 0; step < param.steps; ++step) {
        SCOPED_TRACE("seed " + std::to_string(param.seed) + ", step " + std::to_string(step));
        DrivenClock::advanceTicks(static_cast<Ticks>(random() % 3) * 700'000);
        const unsigned action = random() % 100;
        if (action < 48) {
            const std::string& name = anyName();
            KelStartTimer(name.c_str());
            model.startTimer(name.c_str());
        } else if (action < 90) {
            // Mostly the right name; sometimes one the library must refuse.
            const std::string* top = model.topName();
            const std::string name = top != nullptr && chance(85) ? *top : anyName();
            bool refused = false;
            try {
                KelStopTimer(name.c_str());
            } catch (const std::invalid_argument& error) {
                refused = true;
                ASSERT_EQ(error.what(), name);
            }
            bool modelRefused = false;
            try {
                model.stopTimer(name.c_str());
            } catch (const std::invalid_argument&) {
                modelRefused = true;
            }
            ASSERT_EQ(refused, modelRefused) << "stop of " << shown(name);
        } else if (action < 95) {
            if (model.enabled()) {
                KelStopTiming();
                model.stopTiming();
            } else {
                KelStartTiming();
                model.startTiming();
            }
        } else if (action < 96) {
            KelClearTiming();
            KelStartTiming();
            model.clearTiming();
            model.startTiming();
        }
        // else: only the clock moves.

        for (const std::string& name : names)
            ASSERT_EQ(KelGetElapsedTime(name.c_str()), model.elapsedTime(name.c_str()))
                << "query of " << shown(name);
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
