#include "ReportSpeedscope.h"

#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HandWrittenReports.h"
#include "JsonValue.h"
#include "KelTestSupport.h"
#include "KelTiming.h"
#include "SummaryTexts.h"
#include "TextEscaping.h"
#include "ViewerFileTests.h"

namespace kel {
namespace {

using test::DrivenClock;
using test::JsonParser;
using test::JsonValue;
using test::reportOf;

JsonValue speedscopeOf(const ReadReport& report)
{
    std::ostringstream out;
    writeSpeedscope(out, report, "kel-report test");
    return JsonParser::parse(out.str());
}

// What speedscope's schema requires and its importer relies on: the
// fields of the file and of each profile, frames in range, and per evented
// profile events in time order that open and close as a stack, inside the
// profile's span; per sampled profile as many weights as samples, adding up
// to its span. Empty when the file is sound.
std::vector<std::string> formatProblems(const JsonValue& file)
{
    std::vector<std::string> problems;
    const auto problem = [&](const std::string& what) { problems.push_back(what); };
    const JsonValue* schema = file.find("$schema");
    if (!schema || schema->text != "https://www.speedscope.app/file-format-schema.json")
        problem("$schema");
    const JsonValue* shared = file.find("shared");
    const JsonValue* frames = shared ? shared->find("frames") : nullptr;
    if (!frames || !frames->isArray())
        return {"shared.frames"};
    for (const JsonValue& frame : frames->items)
        if (!frame.find("name") || !frame.at("name").isString())
            problem("a frame without a name");
    const std::size_t frameCount = frames->items.size();
    const JsonValue* profiles = file.find("profiles");
    if (!profiles || !profiles->isArray() || profiles->items.empty())
        return {"profiles"};
    if (const JsonValue* active = file.find("activeProfileIndex");
        active && !(active->isInteger() && active->number < static_cast<double>(profiles->items.size())))
        problem("activeProfileIndex");
    const auto frameInRange = [&](const JsonValue& index) {
        return index.isInteger() && index.number >= 0 && index.number < static_cast<double>(frameCount);
    };
    for (const JsonValue& profile : profiles->items) {
        const JsonValue* type = profile.find("type");
        const JsonValue* name = profile.find("name");
        const JsonValue* startValue = profile.find("startValue");
        const JsonValue* endValue = profile.find("endValue");
        const JsonValue* unit = profile.find("unit");
        if (!type || !name || !name->isString() || !unit || unit->text != "seconds" || !startValue ||
            !startValue->isNumber() || !endValue || !endValue->isNumber() ||
            startValue->number > endValue->number) {
            problem("a profile's type, name, unit or span");
            continue;
        }
        const std::string who = "profile '" + name->text + "': ";
        if (type->text == "evented") {
            const JsonValue* events = profile.find("events");
            if (!events || !events->isArray()) {
                problem(who + "events");
                continue;
            }
            std::vector<double> open;
            std::vector<std::size_t> stack;
            double last = startValue->number;
            for (const JsonValue& event : events->items) {
                const JsonValue* kind = event.find("type");
                const JsonValue* at = event.find("at");
                const JsonValue* frame = event.find("frame");
                if (!kind || !at || !at->isNumber() || !frame || !frameInRange(*frame)) {
                    problem(who + "an event's type, at or frame");
                    break;
                }
                if (at->number < last || at->number > endValue->number)
                    problem(who + "an event out of order or outside the span");
                last = at->number;
                const auto index = static_cast<std::size_t>(frame->number);
                if (kind->text == "O") {
                    stack.push_back(index);
                } else if (kind->text == "C") {
                    if (stack.empty() || stack.back() != index) {
                        problem(who + "a close that is not of the innermost open frame");
                        break;
                    }
                    stack.pop_back();
                } else {
                    problem(who + "an event type " + kind->text);
                }
            }
            if (!stack.empty())
                problem(who + "frames left open");
        } else if (type->text == "sampled") {
            const JsonValue* samples = profile.find("samples");
            const JsonValue* weights = profile.find("weights");
            if (!samples || !samples->isArray() || !weights || !weights->isArray() ||
                samples->items.size() != weights->items.size()) {
                problem(who + "samples and weights");
                continue;
            }
            double sum = 0;
            for (const JsonValue& weight : weights->items) {
                if (!weight.isNumber() || weight.number < 0)
                    problem(who + "a weight");
                sum += weight.number;
            }
            for (const JsonValue& stack : samples->items) {
                if (!stack.isArray() || stack.items.empty())
                    problem(who + "an empty stack");
                for (const JsonValue& frame : stack.items)
                    if (!frameInRange(frame))
                        problem(who + "a stack's frame");
            }
            const double span = endValue->number - startValue->number;
            if (std::abs(sum - span) > 1e-9 * span)
                problem(who + "weights that do not add up to the span");
        } else {
            problem(who + "type " + type->text);
        }
    }
    return problems;
}

std::string frameName(const JsonValue& file, std::size_t index)
{
    return file.at("shared").at("frames").items.at(index).at("name").text;
}

std::string frameName(const JsonValue& file, const JsonValue& index)
{
    return frameName(file, static_cast<std::size_t>(index.number));
}

// Each evented frame as "profile: name start-end", in the order of the
// opens, the times with five digits.
std::vector<std::string> intervalsOf(const JsonValue& file)
{
    std::vector<std::string> intervals;
    for (const JsonValue& profile : file.at("profiles").items) {
        std::vector<std::pair<std::size_t, double>> open; // slot in intervals, start
        for (const JsonValue& event : profile.at("events").items) {
            const double at = event.at("at").number;
            if (event.at("type").text == "O") {
                open.emplace_back(intervals.size(), at);
                intervals.push_back(profile.at("name").text + ": " + frameName(file, event.at("frame")));
            } else {
                intervals[open.back().first] += " " + secondsText(open.back().second) + "-" + secondsText(at);
                open.pop_back();
            }
        }
    }
    return intervals;
}

// Each sample as "Path/of/frames weight".
std::vector<std::string> samplesOf(const JsonValue& file)
{
    std::vector<std::string> samples;
    const JsonValue& profile = file.at("profiles").items.at(0);
    const std::vector<JsonValue>& stacks = profile.at("samples").items;
    for (std::size_t i = 0; i < stacks.size(); ++i) {
        std::string path;
        for (const JsonValue& frame : stacks[i].items)
            path += (path.empty() ? "" : "/") + frameName(file, frame);
        samples.push_back(path + " " + secondsText(profile.at("weights").items.at(i).number));
    }
    return samples;
}

TEST(SpeedscopeFormat, EveryReportOfTheSampleFilesMeetsIt)
{
    std::size_t checked = 0;
    for (const test::SampleReport& sample : test::sampleReports()) {
        const ReadReport& report = sample.report;
        SCOPED_TRACE(sample.where);
        const JsonValue file = speedscopeOf(report);
        EXPECT_EQ(formatProblems(file), std::vector<std::string>{});
        EXPECT_EQ(file.at("exporter").text, "kel-report test");
        EXPECT_EQ(file.at("name").text, report.title + ", " + report.date);
        const JsonValue& first = file.at("profiles").items.at(0);
        EXPECT_EQ(first.at("name").text, report.title);
        if (report.hasPathLines()) {
            EXPECT_EQ(first.at("type").text, "sampled");
            continue;
        }
        // The first profile's outermost frames are the top-level timers.
        double topLevel = 0;
        std::size_t depth = 0;
        double openedAt = 0;
        for (const JsonValue& event : first.at("events").items) {
            if (event.at("type").text == "O" && depth++ == 0)
                openedAt = event.at("at").number;
            if (event.at("type").text == "C" && --depth == 0)
                topLevel += event.at("at").number - openedAt;
        }
        EXPECT_NEAR(topLevel, report.topLevelSeconds(), 1e-9 * report.topLevelSeconds());
        ++checked;
    }
    EXPECT_GE(checked, 5u);
}

struct LayoutCase {
    const char* name;
    std::string body;
    std::vector<std::string> intervals;
};

// By its name: GoogleTest would otherwise print the case's bytes, padding
// and all, which memcheck reports as read before being written.
void PrintTo(const LayoutCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::vector<LayoutCase> layoutCases = {
    {"ChildrenInOrderAndTheRemainderAsTheGap",
     "  Setup: 0.5\n  Solve: 10\n    Assemble: 3\n    Iterate: 2\n    Unaccounted: 5\n",
     {"T: Setup 0-0.5", "T: Solve 0.5-10.5", "T: Assemble 0.5-3.5", "T: Iterate 3.5-5.5"}},
    {"AdoptedTimersInTheirThreadsProfiles",
     "  Solve: 1.55\n    Setup: 0.1\n    Compute: 0.5 (thread 2)\n      Kernel: 0.2\n"
     "      Unaccounted: 0.3\n    Compute: 0.4\n    Compute: 0.5 (thread 3)\n    Unaccounted: 1.05\n"
     "  Pool: 0.3\n    Task: 0.2 (thread 2)\n",
     {"T: Solve 0-1.55", "T: Setup 0-0.1", "T: Compute 0.1-0.5", "T: Pool 1.55-1.85",
      "T (thread 2): Compute 0-0.5", "T (thread 2): Kernel 0-0.2", "T (thread 2): Task 1.55-1.75",
      "T (thread 3): Compute 0-0.5"}},
    // Z's thread is busy with X when Z's parent starts: Z waits for X to
    // end, and X's own later child still comes before it.
    {"AThreadsTimersNeverOverlap",
     "  A: 1\n    X: 0.5 (thread 2)\n      W: 0.25 (thread 3)\n        Z: 0.25 (thread 2)\n"
     "      X2: 0.2\n",
     {"T: A 0-1", "T (thread 2): X 0-0.5", "T (thread 2): X2 0-0.2", "T (thread 2): Z 0.5-0.75",
      "T (thread 3): W 0-0.25"}},
    // Rounded to five digits the children pass their parent's end.
    {"AChildIsCutWhereItsParentEnds",
     "  A: 1\n    B: 0.50003\n    C: 0.50003\n",
     {"T: A 0-1", "T: B 0-0.50003", "T: C 0.50003-1"}},
    {"ARunningTimerSpansItsChildren",
     "    Running child: 0.5\n  Solve: 2\n",
     {"T: (running) 0-0.5", "T: Running child 0-0.5", "T: Solve 0.5-2.5"}},
    {"ATimerWithoutTimeHasNoEvents",
     "  A: 1\n    Nothing: 0\n    B: 0.5\n",
     {"T: A 0-1", "T: B 0-0.5"}},
    {"ASectionsSpaceFromItsEmptyLineIsNotInTheName",
     "  Setup: 0.5\n\n  Phase: 1\n",
     {"T: Setup 0-0.5", "T: Phase 0.5-1.5"}},
};

class SpeedscopeLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(SpeedscopeLayout, PlacesEveryTimer)
{
    const JsonValue file = speedscopeOf(reportOf(GetParam().body, "T"));
    ASSERT_EQ(formatProblems(file), std::vector<std::string>{});
    EXPECT_EQ(intervalsOf(file), GetParam().intervals);
    for (const JsonValue& profile : file.at("profiles").items)
        EXPECT_EQ(profile.at("startValue").number, 0);
}

INSTANTIATE_TEST_SUITE_P(Elapsed, SpeedscopeLayout, testing::ValuesIn(layoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             return std::string(info.param.name);
                         });

// Workers that adopted the main thread's context, as the library reports
// them: each has a profile of its own, and the main thread's keeps its own
// children in order.
class SpeedscopeRoundTrip : public test::ReportRoundTrip {};

TEST_F(SpeedscopeRoundTrip, WorkersThatAdoptedATimerHaveProfilesOfTheirOwn)
{
    using test::timed;
    KelStartTiming();
    KelStartTimer("Solve");
    timed("Setup", 100);
    const KelTimingContext context = KelGetTimingContext();
    for (int worker = 0; worker < 2; ++worker)
        std::thread([&] {
            ASSERT_EQ(KelAdoptTimingContext(context), KEL_ADOPT_OK);
            timed("Compute", 300, [] { timed("Kernel", 200); });
        }).join();
    timed("Compute", 400);
    DrivenClock::advance(50);
    KelStopTimer("Solve");
    timed("Output", 250);
    KelReportElapsedTime(file_.c_str(), "Adopted", 0);

    const ReportFileContents contents = reportsRead();
    ASSERT_EQ(contents.reports.size(), 1u);
    const JsonValue file = speedscopeOf(contents.reports[0]);
    ASSERT_EQ(formatProblems(file), std::vector<std::string>{});
    EXPECT_EQ(intervalsOf(file),
              (std::vector<std::string>{"Adopted: Solve 0-1.55", "Adopted: Setup 0-0.1",
                                        "Adopted: Compute 0.1-0.5", "Adopted: Output 1.55-1.8",
                                        "Adopted (thread 2): Compute 0-0.5",
                                        "Adopted (thread 2): Kernel 0-0.2",
                                        "Adopted (thread 3): Compute 0-0.5",
                                        "Adopted (thread 3): Kernel 0-0.2"}));
    for (const JsonValue& profile : file.at("profiles").items)
        EXPECT_EQ(profile.at("endValue").number, 1.8);
}

TEST(SpeedscopeSampled, WeighsEachPathsStackByItsSelfTime)
{
    const ReadReport summary = readReports(test::summaryText("Loop", test::loopPaths)).reports.at(0);
    const JsonValue ofSummary = speedscopeOf(summary);
    ASSERT_EQ(formatProblems(ofSummary), std::vector<std::string>{});
    // The path still running has no self time and so no sample.
    EXPECT_EQ(samplesOf(ofSummary),
              (std::vector<std::string>{"Loop 0.12345", "Loop/Step 1.2345", "Worker task 0.40117"}));

    const ReportFileContents job = readReports(readWholeFile(std::string(KELREPORT_TEST_DATA) + "/job.kelreport.txt"));
    const JsonValue ofJob = speedscopeOf(job.reports.at(1));
    ASSERT_EQ(formatProblems(ofJob), std::vector<std::string>{});
    EXPECT_EQ(samplesOf(ofJob),
              (std::vector<std::string>{"Solve 1", "Solve/Halo exchange 1.5", "Write output 0.4"}));
    EXPECT_EQ(ofJob.at("profiles").items.at(0).at("endValue").number, 2.9);
}

// A path's weight in the viewer is its samples' and its descendants': for
// a summary taken with nothing running, its total within the rounding of
// the summary's five digits.
TEST(SpeedscopeSampled, APathsSamplesAddUpToItsTotal)
{
    const std::string paths =
        test::pathLine("1", "1", "10", "10", "10", "10", "1.5", "100.0%", 1, "Solve") +
        test::pathLine("4", "1", "6.5", "1.625", "1", "2", "4.25", "65.0%", 2, "Step") +
        test::pathLine("4", "1", "2.25", "0.5625", "0.5", "0.75", "2.25", "22.5%", 3, "Halo") +
        test::pathLine("1", "1", "2", "2", "2", "2", "2", "20.0%", 2, "Output");
    const ReadReport report = readReports(test::summaryText("Sums", paths)).reports.at(0);
    const JsonValue file = speedscopeOf(report);
    ASSERT_EQ(formatProblems(file), std::vector<std::string>{});
    const std::vector<std::string> samples = samplesOf(file);
    const JsonValue& weights = file.at("profiles").items.at(0).at("weights");
    const std::vector<std::pair<std::string, double>> totals = {
        {"Solve", 10}, {"Solve/Step", 6.5}, {"Solve/Step/Halo", 2.25}, {"Solve/Output", 2}};
    for (const auto& [path, total] : totals) {
        double sum = 0;
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (samples[i].rfind(path + " ", 0) == 0 || samples[i].rfind(path + "/", 0) == 0)
                sum += weights.items[i].number;
        EXPECT_NEAR(sum, total, 1e-4 * total) << path;
    }
}

struct HostileCase {
    const char* name;
    std::string body;
};

TEST(SpeedscopeHostile, AnyReportGivesAFileTheViewerReads)
{
    std::string deep;
    for (int level = 1; level <= 3000; ++level)
        deep += std::string(2 * static_cast<std::size_t>(level), ' ') + "L: 1\n";
    const std::vector<HostileCase> cases = {
        {"sums past the largest number", "  Huge: 1e+308\n    Part: 1e+308\n  Also huge: 1e+308\n"},
        {"names JSON must escape", "  Quote \" and \\ and \x01 and \xff: 1\n    Tab\there: 0.5\n"},
        {"a tree far deeper than a recursion could take", deep},
        {"no timer at all", ""},
    };
    for (const HostileCase& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        const JsonValue file = speedscopeOf(reportOf(hostile.body, "T"));
        EXPECT_EQ(formatProblems(file), std::vector<std::string>{});
    }
    const JsonValue named = speedscopeOf(reportOf(cases[1].body, "T"));
    EXPECT_EQ(frameName(named, 0), "Quote \" and \\ and \x01 and \xc3\xbf");
}

} // namespace
} // namespace kel
