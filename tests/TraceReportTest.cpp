// The trace: every timer one complete event on its thread's row, nested as
// the timers ran and as long as the reports say, in a file that is replaced
// whole or kept as it was.
#include "Report/TraceReport.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "InjectedWriteFaults.h"
#include "JsonValue.h"
#include "KelTestSupport.h"
#include "KelTiming.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::DrivenClock;
using test::timed;

using Json = test::JsonValue;

// A value as compact JSON, for comparing args.
std::string compact(const Json& value)
{
    switch (value.type) {
    case Json::Type::null: return "null";
    case Json::Type::boolean: return value.boolean ? "true" : "false";
    case Json::Type::number: return value.text;
    case Json::Type::string: return "\"" + value.text + "\"";
    case Json::Type::array: {
        std::string text = "[";
        for (const Json& item : value.items)
            text += (text.size() > 1 ? "," : "") + compact(item);
        return text + "]";
    }
    case Json::Type::object: {
        std::string text = "{";
        for (const auto& [key, item] : value.members)
            text += (text.size() > 1 ? ",\"" : "\"") + key + "\":" + compact(item);
        return text + "}";
    }
    }
    return {};
}

// --- The trace as a viewer reads it ---

struct TraceEvent {
    std::string name;
    std::string cat;
    std::int64_t ts = 0;  // nanoseconds
    std::int64_t dur = 0; // nanoseconds
    std::uint64_t pid = 0;
    std::uint64_t tid = 0;
    std::string args; // compact
    int depth = 0;    // on its row, from 1
};

struct Trace {
    std::vector<TraceEvent> events; // the complete events, in file order
    std::map<std::uint64_t, std::string> threadNames;

    // The events of a row as "  name @ts +dur args", indented by depth,
    // with times in milliseconds and args left out when empty.
    std::vector<std::string> row(std::uint64_t tid) const
    {
        const auto ms = [](std::int64_t ns) {
            std::string text = std::to_string(ns / 1'000'000);
            if (ns % 1'000'000 != 0) {
                std::string fraction = std::to_string(1'000'000 + ns % 1'000'000).substr(1);
                fraction.erase(fraction.find_last_not_of('0') + 1);
                text += "." + fraction;
            }
            return text;
        };
        std::vector<std::string> lines;
        for (const TraceEvent& e : events)
            if (e.tid == tid)
                lines.push_back(std::string(2 * std::size_t(e.depth - 1), ' ') + e.name + " @" + ms(e.ts) + " +" +
                                ms(e.dur) + (e.args == "{}" ? "" : " " + e.args));
        return lines;
    }
    std::vector<std::uint64_t> tids() const
    {
        std::vector<std::uint64_t> found;
        for (const auto& [tid, name] : threadNames)
            found.push_back(tid);
        return found;
    }
};

// Microseconds as the trace writes them (digits, at most three decimals) in
// nanoseconds; -1 for anything else.
std::int64_t nanosecondsOf(const Json& value)
{
    const std::string& text = value.text;
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    if (value.type != Json::Type::number || whole.empty() || fraction.size() > 3 ||
        whole.find_first_not_of("0123456789") != std::string::npos ||
        fraction.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(whole) * 1000 + (fraction.empty() ? 0 : std::stoll((fraction + "00").substr(0, 3)));
}

std::uint64_t processIdNow()
{
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<std::uint64_t>(getpid());
#endif
}

// The trace in `file`, with a failure for everything a viewer would not
// take: not JSON, a field missing, an event of a row that does not nest in
// the events before it, a row without its name.
Trace readTrace(const std::string& file)
{
    Trace trace;
    const std::optional<std::string> text = test::readFile(file, std::ios::binary);
    if (!text) {
        ADD_FAILURE() << "no trace in " << file;
        return trace;
    }
    std::optional<Json> root;
    try {
        root = test::JsonParser::parse(*text);
    } catch (const std::runtime_error& notJson) {
        ADD_FAILURE() << notJson.what();
        return trace;
    }
    const Json* events = root->find("traceEvents");
    const Json* unit = root->find("displayTimeUnit");
    if (root->members.size() != 2 || events == nullptr || events->type != Json::Type::array || unit == nullptr ||
        compact(*unit) != "\"ms\"") {
        ADD_FAILURE() << "not a trace: " << text->substr(0, 200);
        return trace;
    }
    struct Open {
        std::int64_t ts, end;
    };
    std::map<std::uint64_t, std::vector<Open>> open; // by tid
    for (const Json& event : events->items) {
        const auto field = [&](const char* key) -> const Json& {
            static const Json missing;
            const Json* value = event.find(key);
            if (value == nullptr)
                ADD_FAILURE() << "an event without \"" << key << "\": " << compact(event);
            return value != nullptr ? *value : missing;
        };
        const std::string ph = field("ph").text;
        const std::uint64_t pid = std::stoull("0" + field("pid").text);
        const std::uint64_t tid = std::stoull("0" + field("tid").text);
        EXPECT_EQ(pid, processIdNow());
        if (ph == "M") {
            EXPECT_EQ(field("name").text, "thread_name");
            const Json* name = field("args").find("name");
            EXPECT_TRUE(name != nullptr && name->type == Json::Type::string) << compact(event);
            EXPECT_TRUE(trace.threadNames.emplace(tid, name != nullptr ? name->text : "").second)
                << "two names for thread " << tid;
            continue;
        }
        EXPECT_EQ(ph, "X") << compact(event);
        // Args only where they say something: viewers show them beside the name.
        const Json* args = event.find("args");
        EXPECT_EQ(event.members.size(), args != nullptr ? 8u : 7u)
            << "name, cat, ph, ts, dur, pid, tid and args when there are any: " << compact(event);
        EXPECT_TRUE(args == nullptr || (args->type == Json::Type::object && compact(*args) != "{}")) << compact(event);
        TraceEvent e{field("name").text, field("cat").text, nanosecondsOf(field("ts")), nanosecondsOf(field("dur")),
                     pid, tid, args != nullptr ? compact(*args) : "{}", 0};
        EXPECT_TRUE(field("name").type == Json::Type::string);
        EXPECT_TRUE(e.ts >= 0 && e.dur >= 0) << compact(event);
        EXPECT_TRUE(trace.threadNames.count(tid) == 1) << "an event before its row's name: " << compact(event);
        // Each event lies within the one before it, or after it and within
        // an outer one.
        std::vector<Open>& stack = open[tid];
        while (!stack.empty() && !(stack.back().ts <= e.ts && e.ts + e.dur <= stack.back().end)) {
            EXPECT_LE(stack.back().end, e.ts) << "overlaps an event before it: " << compact(event);
            stack.pop_back();
        }
        stack.push_back({e.ts, e.ts + e.dur});
        e.depth = static_cast<int>(stack.size());
        trace.events.push_back(std::move(e));
    }
    return trace;
}

class TraceReportTest : public test::TimingTest {
protected:
    void SetUp() override
    {
        test::TimingTest::SetUp();
        dir_ = test::scratchDirectory();
        file_ = (dir_ / "trace.json").string();
        fresh();
    }

    // A fresh registry, switched on, created at the driven clock's 1 s:
    // the trace's origin.
    void fresh()
    {
        TimingAnalysis::release();
        DrivenClock::now = 1000 * ticksPerMillisecond;
        KelStartTiming();
    }

    Trace trace()
    {
        KelReportTimingTrace(file_.c_str(), 0);
        return readTrace(file_);
    }

    std::vector<std::string> directory() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    std::string file_;
};

struct LayoutCase {
    const char* what;
    std::function<void()> timers;
    std::vector<std::string> row;
};

TEST_F(TraceReportTest, EveryTimerIsOneEventOfItsThreadLaidOutAsItRan)
{
    const LayoutCase cases[] = {
        {"a parent and its children, in start order",
         [] {
             timed("Solve", 9250, [] {
                 timed("Assemble", 3250);
                 DrivenClock::advance(500);
                 timed("Iterate", 1000);
             });
         },
         {"Solve @0 +14000", "  Assemble @0 +3250", "  Iterate @3750 +1000"}},
        {"top-level timers apart, a section keeping its space",
         [] {
             timed("First", 2);
             DrivenClock::advance(3);
             timed(" Output", 4, [] { timed("Write", 1); });
         },
         {"First @0 +2", " Output @5 +5", "  Write @5 +1"}},
        {"a running timer lasts until the trace",
         [] {
             KelStartTimer("Open");
             timed("Done", 2);
             DrivenClock::advance(3);
         },
         {R"(Open @0 +5 {"running":true})", "  Done @0 +2"}},
        {"an aggregated loop: an event per path as long as its total, children end to end",
         [] {
             KelAggregateTiming(1);
             for (int call = 0; call < 3; ++call) {
                 timed("Step", 1, [] {
                     timed("Halo", 2);
                     timed("Compute", 3);
                 });
                 DrivenClock::advance(10);
             }
         },
         {R"(Step @0 +18 {"calls":3,"total":18000,"min":6000,"max":6000})",
          R"(  Halo @0 +6 {"calls":3,"total":6000,"min":2000,"max":2000})",
          R"(  Compute @6 +9 {"calls":3,"total":9000,"min":3000,"max":3000})"}},
        {"a timer that began within an aggregated sibling's event begins at its end",
         [] {
             timed("Parent", 1, [] {
                 KelAggregateTiming(1);
                 timed("A", 2);
                 KelAggregateTiming(0);
                 timed("B", 3);
                 KelAggregateTiming(1);
                 timed("A", 2);
                 KelAggregateTiming(0);
             });
         },
         {"Parent @0 +8", R"(  A @0 +4 {"calls":2,"total":4000,"min":2000,"max":2000})", "  B @4 +3"}},
        {"a running aggregated call counts until the trace",
         [] {
             KelAggregateTiming(1);
             timed("Tick", 2);
             KelStartTimer("Tick");
             timed("Inner", 1);
             DrivenClock::advance(1);
         },
         {R"(Tick @0 +4 {"calls":1,"total":2000,"min":2000,"max":2000,"running":true})",
          R"(  Inner @0 +1 {"calls":1,"total":1000,"min":1000,"max":1000})"}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        c.timers();
        const Trace t = trace();
        EXPECT_EQ(t.row(1), c.row);
        EXPECT_EQ(t.tids(), std::vector<std::uint64_t>{1});
        EXPECT_EQ(t.threadNames.at(1), "Thread 1");
        for (const TraceEvent& e : t.events)
            EXPECT_EQ(e.cat, e.args.find("\"calls\"") != std::string::npos ? "aggregated" : "timer") << e.name;
    }
}

TEST_F(TraceReportTest, EachDurationIsTheSecondsOfTheElapsedReport)
{
    // Durations to the nanosecond, nested, and an aggregated timer's total.
    const auto timedTicks = [](const char* name, Ticks ticks, const std::function<void()>& inside = {}) {
        KelStartTimer(name);
        if (inside)
            inside();
        DrivenClock::advanceTicks(ticks);
        KelStopTimer(name);
    };
    timedTicks("Outer", 1'234'567'891, [&] {
        timedTicks("Inner", 456'789'123'456);
        timedTicks("Short", 2'000'001);
    });
    KelAggregateTiming(1);
    for (const Ticks ticks : {3'333'333, 7'654'321, 123'456'789})
        timedTicks("Loop", ticks);

    const Trace t = trace();
    const std::string report = (dir_ / "report.txt").string();
    KelReportElapsedTime(report.c_str(), "Seconds", 0);
    std::map<std::string, std::string> lines; // name: seconds
    std::istringstream in(test::readText(report));
    for (std::string line; std::getline(in, line);)
        if (const std::size_t colon = line.find(": "); colon != std::string::npos) {
            const std::size_t name = line.find_first_not_of(' ');
            lines[line.substr(name, colon - name)] = line.substr(colon + 2);
        }
    ASSERT_EQ(t.events.size(), 4u);
    for (const TraceEvent& e : t.events) {
        SCOPED_TRACE(e.name);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.5g", static_cast<double>(e.dur) / 1e9);
        EXPECT_EQ(lines[e.name], seconds);
        EXPECT_EQ(KelGetElapsedTime(e.name.c_str()), static_cast<double>(e.dur) / 1e9);
    }
}

// Enough timers that the trace outgrows its first piece: a thread of the
// library's writes the pieces while the next ones are formatted.
constexpr int manyTimers = 20'000;

void timeMany()
{
    for (int i = 0; i < manyTimers; ++i)
        timed("Step", 0.5);
}

TEST_F(TraceReportTest, ASecondTraceReplacesTheFirstWhole)
{
    timed("First", 2);
    EXPECT_EQ(trace().row(1), std::vector<std::string>{"First @0 +2"});
    timeMany();
    const std::vector<std::string> row = trace().row(1);
    ASSERT_EQ(row.size(), std::size_t{manyTimers} + 1);
    EXPECT_EQ(row.front(), "First @0 +2");
    EXPECT_EQ(row.back(), "Step @" + std::to_string(2 + (manyTimers - 1) / 2) + ".5 +0.5");
    EXPECT_EQ(directory(), std::vector<std::string>{"trace.json"}) << "nothing left beside it";
}

TEST_F(TraceReportTest, AFileThatCannotBeWrittenKeepsTheOldOne)
{
    struct FaultCase {
        const char* what;
        test::WritePlan plan;
        bool clear;
        bool many;
    };
    const FaultCase cases[] = {
        {"the first write fails", {.failingWrite = 1, .error = ENOSPC}, false, false},
        {"a write fails part way", {.failAtByte = 100, .error = ENOSPC}, false, false},
        {"writes fall short, then one fails", {.failAtByte = 150, .error = EIO, .longestWrite = 7}, true, false},
        {"a write fails while later pieces are formatted", {.failAtByte = 1'500'000, .error = ENOSPC}, false, true},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        { std::ofstream(file_, std::ios::binary) << "the old trace"; }
        timed("Solve", 2);
        if (c.many)
            timeMany();
        {
            const test::InjectedWriteFaults faults(c.plan);
            KelReportTimingTrace(file_.c_str(), c.clear ? 1 : 0);
        }
        EXPECT_EQ(test::readText(file_, std::ios::binary), "the old trace");
        EXPECT_EQ(directory(), std::vector<std::string>{"trace.json"}) << "nothing of the new one left";
        EXPECT_EQ(test::RegistryProbe::exists(), !c.clear) << "the clear option clears all the same";
    }
    // A directory that does not exist: nothing, and no exception.
    timed("Solve", 2);
    const std::string missing = (dir_ / "missing" / "trace.json").string();
    EXPECT_NO_THROW(KelReportTimingTrace(missing.c_str(), 0));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(TraceReportTest, TimingOffWritesNothingAndANullNameRaisesOnlyWhileOn)
{
    timed("Solve", 2);
    KelStopTiming();
    KelReportTimingTrace(file_.c_str(), 0);
    EXPECT_NO_THROW(KelReportTimingTrace(nullptr, 1));
    EXPECT_EQ(directory(), std::vector<std::string>{}) << "not even an empty file";
    { std::ofstream(file_, std::ios::binary) << "the old trace"; }
    KelReportTimingTrace(file_.c_str(), 0);
    EXPECT_EQ(test::readText(file_, std::ios::binary), "the old trace");

    KelStartTiming();
    try {
        KelReportTimingTrace(nullptr, 1);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "null file name");
    }
    EXPECT_EQ(KelGetElapsedTime("Solve"), 0.002) << "nothing discarded";
}

TEST_F(TraceReportTest, HostileNamesAreEscapedIntoValidJson)
{
    const std::string replacement = "\xEF\xBF\xBD"; // U+FFFD
    const std::string longName = "\"long\" " + std::string(300, 'x') + " \\name";
    const std::pair<std::string, std::string> cases[] = {
        {"quote \" and backslash \\", "quote \" and backslash \\"},
        {"line\nbreak\r\ttab", "line\nbreak\r\ttab"},
        {"control \x01\x1f\x7f", "control \x01\x1f\x7f"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"stray \xFF byte", "stray " + replacement + " byte"},
        {"overlong \xC0\xAF", "overlong " + replacement + replacement},
        {"surrogate \xED\xA0\x80", "surrogate " + replacement + replacement + replacement},
        {"cut short \xE2\x82", "cut short " + replacement + replacement},
        {" Section", " Section"},
        {longName, longName},
    };
    std::vector<std::string> expected;
    // Each twice: the second event of a name is written from what the
    // first one prepared.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [name, decoded] : cases) {
            timed(name.c_str(), 1);
            expected.push_back(decoded);
        }
    }
    std::vector<std::string> names;
    for (const TraceEvent& e : trace().events)
        names.push_back(e.name);
    EXPECT_EQ(names, expected);
}

TEST_F(TraceReportTest, AdoptedWorkersAndEndedThreadsHaveRowsOfTheirOwn)
{
    KelStartTimer("Solve");
    const KelTimingContext solve = KelGetTimingContext();
    timed("Setup", 1);
    // One thread at a time, so that the driven clock's readings are exact.
    for (int worker = 0; worker < 2; ++worker)
        std::thread([&] {
            EXPECT_EQ(KelAdoptTimingContext(solve), KEL_ADOPT_OK);
            timed("Compute", 3, [] { timed("Kernel", 2); });
        }).join();
    // Threads of their own, whose timers the part of ended threads keeps.
    for (int thread = 0; thread < 2; ++thread)
        std::thread([] { timed("Background", 2); }).join();
    DrivenClock::advance(1);
    KelStopTimer("Solve");

    const Trace t = trace();
    EXPECT_EQ(t.tids(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    const std::vector<std::vector<std::string>> rows = {
        {"Solve @0 +16", "  Setup @0 +1"},
        {"Compute @1 +5", "  Kernel @1 +2"},
        {"Compute @6 +5", "  Kernel @6 +2"},
        {"Background @11 +2"},
        {"Background @13 +2"},
    };
    for (std::uint64_t tid = 1; tid <= rows.size(); ++tid) {
        SCOPED_TRACE(tid);
        EXPECT_EQ(t.row(tid), rows[tid - 1]);
        EXPECT_EQ(t.threadNames.at(tid), "Thread " + std::to_string(tid) + (tid == 1 ? "" : " (ended)"));
    }
}

} // namespace
} // namespace kel
