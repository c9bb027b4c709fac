#include "ReportCaliper.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HandWrittenReports.h"
#include "JsonValue.h"
#include "KelTestSupport.h"
#include "KelTiming.h"
#include "ViewerFileTests.h"

namespace kel {
namespace {

using test::JsonParser;
using test::JsonValue;
using test::reportOf;
using Metadata = std::vector<std::pair<std::string, std::string>>;

std::string caliperText(const ReadReport& report, const Metadata& metadata = {})
{
    std::ostringstream out;
    writeCaliper(out, report, metadata);
    return out.str();
}

std::size_t columnOf(const JsonValue& file, std::string_view name)
{
    const std::vector<JsonValue>& columns = file.at("columns").items;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].text == name)
            return i;
    return columns.size();
}

// How Hatchet's Caliper reader and Thicket take a json-split profile apart,
// as rules: empty when the profile reads.
// - "data", "columns", "column_metadata" and "nodes" are there; every other
//   top-level key is run metadata, which Thicket makes a table row of, so
//   it holds a string, a number or a boolean.
// - The hierarchy is the "path" column (the reader would prefer a call-path
//   column, so there is none), not a value; each column has its metadata.
// - A node's parent is a node made before it: the reader looks it up as it
//   goes, which also keeps the chains acyclic.
// - Each row has a number per column; its path is a node's index, one row
//   a node; a value column holds numbers, another column node indices
//   (the reader replaces them by the nodes' labels).
// - A path's inclusive time is no less than its exclusive time, and where
//   `sumsAddUp` is its exclusive time and its children's inclusive, within
//   the rounding of five significant digits.
std::vector<std::string> readerProblems(const JsonValue& file, bool sumsAddUp)
{
    std::vector<std::string> problems;
    for (const char* key : {"data", "columns", "column_metadata", "nodes"})
        if (!file.find(key) || !file.at(key).isArray())
            return {std::string("no array '") + key + "'"};
    for (const auto& [key, value] : file.members) {
        const bool section = key == "data" || key == "columns" || key == "column_metadata" || key == "nodes";
        if (!section && (value.isArray() || value.isObject() || value.type == JsonValue::Type::null))
            problems.push_back("metadata '" + key + "' is not a string, number or boolean");
    }
    const std::vector<JsonValue>& columns = file.at("columns").items;
    const std::vector<JsonValue>& metadata = file.at("column_metadata").items;
    const std::vector<JsonValue>& nodes = file.at("nodes").items;
    if (columns.size() != metadata.size())
        return {"columns without their metadata"};
    std::vector<bool> isValue;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const JsonValue* flag = metadata[c].find("is_value");
        if (!columns[c].isString() || !flag || flag->type != JsonValue::Type::boolean)
            return {"column " + std::to_string(c) + " without a name or is_value"};
        isValue.push_back(flag->boolean);
    }
    const std::size_t path = columnOf(file, "path");
    if (path == columns.size() || isValue[path])
        return {"no 'path' column that is not a value"};
    if (columnOf(file, "source.function#callpath.address") != columns.size())
        problems.push_back("a call-path column, which the reader would take as the hierarchy");
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const JsonValue& node = nodes[n];
        if (!node.find("label") || !node.at("label").isString() || !node.find("column") ||
            node.at("column").text != "path")
            problems.push_back("node " + std::to_string(n) + " without its label or column");
        if (const JsonValue* parent = node.find("parent");
            parent && !(parent->isInteger() && parent->number >= 0 && parent->number < static_cast<double>(n)))
            problems.push_back("node " + std::to_string(n) + " with a parent not made before it");
    }
    const auto isNode = [&](const JsonValue& value) {
        return value.isInteger() && value.number >= 0 && value.number < static_cast<double>(nodes.size());
    };
    const std::size_t exclusive = columnOf(file, "sum#time.duration");
    const std::size_t inclusive = columnOf(file, "inclusive#sum#time.duration");
    if (exclusive == columns.size() || inclusive == columns.size() || !isValue[exclusive] || !isValue[inclusive])
        return {"no exclusive and inclusive time columns"};
    std::vector<const std::vector<JsonValue>*> rowOf(nodes.size(), nullptr);
    for (const JsonValue& row : file.at("data").items) {
        if (!row.isArray() || row.items.size() != columns.size() || !isNode(row.items[path])) {
            problems.push_back("a row without a value per column or a node");
            continue;
        }
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (c != path && !(isValue[c] ? row.items[c].isNumber() : isNode(row.items[c])))
                problems.push_back("row of node " + row.items[path].text + ": column " + columns[c].text);
        const auto node = static_cast<std::size_t>(row.items[path].number);
        if (rowOf[node])
            problems.push_back("node " + row.items[path].text + " with two rows");
        rowOf[node] = &row.items;
    }
    if (!problems.empty())
        return problems;
    std::vector<double> childrenInclusive(nodes.size(), 0.0);
    std::vector<double> childrenMagnitude(nodes.size(), 0.0);
    for (std::size_t n = 0; n < nodes.size(); ++n)
        if (rowOf[n] && nodes[n].find("parent")) {
            const auto parent = static_cast<std::size_t>(nodes[n].at("parent").number);
            childrenInclusive[parent] += (*rowOf[n])[inclusive].number;
        }
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        if (!rowOf[n])
            continue;
        const double own = (*rowOf[n])[exclusive].number;
        const double all = (*rowOf[n])[inclusive].number;
        const std::string who = "node " + std::to_string(n) + " '" + nodes[n].at("label").text + "': ";
        if (own > all * (1 + 1e-4))
            problems.push_back(who + "exclusive " + std::to_string(own) + " above inclusive " + std::to_string(all));
        const double tolerance = 1e-4 * (all + own + childrenInclusive[n]) + 1e-12;
        if (sumsAddUp && std::abs(all - own - childrenInclusive[n]) > tolerance)
            problems.push_back(who + "inclusive " + std::to_string(all) + " is not exclusive " +
                               std::to_string(own) + " and the children's " +
                               std::to_string(childrenInclusive[n]));
    }
    return problems;
}

TEST(CaliperFormat, EveryReportOfTheSampleFilesReads)
{
    std::size_t checked = 0;
    for (const test::SampleReport& sample : test::sampleReports()) {
        const ReadReport& report = sample.report;
        SCOPED_TRACE(sample.where);
        const JsonValue file = JsonParser::parse(caliperText(report, {{"run", "7"}}));
        EXPECT_EQ(readerProblems(file, false), std::vector<std::string>{});
        EXPECT_EQ(file.at("title").text, report.title);
        EXPECT_EQ(file.at("date").text, report.date);
        EXPECT_EQ(file.at("run").number, 7);
        // Thicket tells the rank statistics of a job summary by their names.
        EXPECT_EQ(file.at("columns").items.size(), report.kind == ReportKind::job ? 7u : 4u);
        ++checked;
    }
    EXPECT_GE(checked, 10u);
}

TEST(CaliperColumns, AnElapsedReportsPathsSumTheirTimers)
{
    // Two timers of Step, a running timer and a worker's timer under Solve.
    const ReadReport report = reportOf("    Running child: 0.5\n"
                                       "  Solve: 10\n"
                                       "    Step: 3\n"
                                       "      Halo: 1\n"
                                       "      Unaccounted: 2\n"
                                       "    Step: 4\n"
                                       "    Work: 2 (thread 2)\n"
                                       "    Unaccounted: 3\n",
                                       "T");
    EXPECT_EQ(caliperText(report, {{"host", "node-17"}}),
              "{\"data\":[\n"
              "[0,0,0.5,0],\n"
              "[1,0.5,0.5,1],\n"
              "[2,3,10,1],\n"
              "[3,6,7,2],\n"
              "[4,1,1,1],\n"
              "[5,2,2,1]\n"
              "],\n"
              "\"columns\":[\"path\",\"sum#time.duration\",\"inclusive#sum#time.duration\",\"count\"],\n"
              "\"column_metadata\":[{\"is_value\":false},{\"is_value\":true},{\"is_value\":true},"
              "{\"is_value\":true}],\n"
              "\"nodes\":[\n"
              "{\"label\":\"(running)\",\"column\":\"path\"},\n"
              "{\"label\":\"Running child\",\"column\":\"path\",\"parent\":0},\n"
              "{\"label\":\"Solve\",\"column\":\"path\"},\n"
              "{\"label\":\"Step\",\"column\":\"path\",\"parent\":2},\n"
              "{\"label\":\"Halo\",\"column\":\"path\",\"parent\":3},\n"
              "{\"label\":\"Work\",\"column\":\"path\",\"parent\":2}\n"
              "],\n"
              "\"title\":\"T\",\"date\":\"Tue Dec 01 09:05:03 2026\",\"kind\":\"elapsed\","
              "\"host\":\"node-17\"}\n");
}

TEST(CaliperColumns, AJobSummaryHasItsRankStatisticsAndMetadata)
{
    const ReportFileContents contents =
        readReports(readWholeFile(std::string(KELREPORT_TEST_DATA) + "/job.kelreport.txt"));
    const Metadata metadata = {{"title", "Scaling \"run\""}, {"mpi.world.size", "4"},
                               {"version", "1.10"}, {"note", ""}, {"build", "-O2"}};
    EXPECT_EQ(caliperText(contents.reports.at(2), metadata),
              "{\"data\":[\n"
              "[0,0.5,2,3,1.5,2,2.5],\n"
              "[1,1,1,30,0.5,1,1.5],\n"
              "[2,0.1,0.1,1,0.1,0.1,0.1]\n"
              "],\n"
              "\"columns\":[\"path\",\"sum#time.duration\",\"inclusive#sum#time.duration\",\"count\","
              "\"min#inclusive#sum#time.duration\",\"avg#inclusive#sum#time.duration\","
              "\"max#inclusive#sum#time.duration\"],\n"
              "\"column_metadata\":[{\"is_value\":false},{\"is_value\":true},{\"is_value\":true},"
              "{\"is_value\":true},{\"is_value\":true},{\"is_value\":true},{\"is_value\":true}],\n"
              "\"nodes\":[\n"
              "{\"label\":\"Solve\",\"column\":\"path\"},\n"
              "{\"label\":\"Halo exchange\",\"column\":\"path\",\"parent\":0},\n"
              "{\"label\":\"Checkpoint\",\"column\":\"path\"}\n"
              "],\n"
              "\"title\":\"Scaling \\\"run\\\"\",\"date\":\"Thu Dec 24 17:30:00 2026\",\"kind\":\"job\","
              "\"ranks\":4,\"timingRanks\":3,\"mpi.world.size\":4,\"version\":1.10,\"note\":\"\","
              "\"build\":\"-O2\"}\n");
}

// One tree timed by the library, per call and aggregated, reported both
// ways: the elapsed report and the summary give the same profile, and the
// summary's, taken with nothing running, adds up.
class CaliperRoundTrip : public test::ReportRoundTrip {};

TEST_F(CaliperRoundTrip, BothReportsOfOneTreeGiveOneProfile)
{
    using test::timed;
    KelStartTiming();
    timed("Setup", 5);
    KelStartTimer("Solve");
    for (int i = 0; i < 3; ++i)
        timed("Step", 20 + i, [] {
            timed("Halo", 3);
            timed("Compute", 7, [] { timed("Kernel", 4); });
        });
    KelAggregateTiming(1);
    for (int i = 0; i < 5; ++i)
        timed("Residual", 2 + i);
    KelAggregateTiming(0);
    test::DrivenClock::advance(11);
    KelStopTimer("Solve");
    timed("Output", 9);
    KelReportElapsedTime(file_.c_str(), "Run", 0);
    KelReportTimingSummary(file_.c_str(), "Run", 0);

    const ReportFileContents contents = reportsRead();
    ASSERT_EQ(contents.reports.size(), 2u);
    const JsonValue elapsed = JsonParser::parse(caliperText(contents.reports[0]));
    const JsonValue summary = JsonParser::parse(caliperText(contents.reports[1]));
    EXPECT_EQ(readerProblems(elapsed, true), std::vector<std::string>{});
    EXPECT_EQ(readerProblems(summary, true), std::vector<std::string>{});
    EXPECT_EQ(elapsed.at("kind").text, "elapsed");
    EXPECT_EQ(summary.at("kind").text, "summary");

    // Node by node: label, parent, times and calls.
    const auto rows = [](const JsonValue& file) {
        std::vector<std::string> shown;
        const std::vector<JsonValue>& nodes = file.at("nodes").items;
        for (const JsonValue& row : file.at("data").items) {
            const JsonValue& node = nodes.at(static_cast<std::size_t>(row.items[0].number));
            const JsonValue* parent = node.find("parent");
            shown.push_back(node.at("label").text + " in " + (parent ? parent->text : "-") + ": " +
                            row.items[1].text + " " + row.items[2].text + " " + row.items[3].text);
        }
        return shown;
    };
    std::vector<std::string> expected = {
        "Setup in -: 0.005 0.005 1",   "Solve in -: 0.011 0.136 1",   "Step in 1: 0.063 0.105 3",
        "Halo in 2: 0.009 0.009 3",    "Compute in 2: 0.021 0.033 3", "Kernel in 4: 0.012 0.012 3",
        "Residual in 1: 0.02 0.02 5",  "Output in -: 0.009 0.009 1"};
    EXPECT_EQ(rows(summary), expected);
    // The elapsed report has one line for the aggregated timer: the summary
    // has its calls.
    expected[6] = "Residual in 1: 0.02 0.02 1";
    EXPECT_EQ(rows(elapsed), expected);
}

TEST(CaliperMetadata, NumbersAreWrittenAsNumbers)
{
    const std::vector<std::pair<const char*, bool>> cases = {
        {"0", true},      {"4", true},     {"-2.5", true},  {"1e3", true},   {"6.02E+23", true},
        {"1.10", true},   {"", false},     {"-", false},    {"01", false},   {"1.", false},
        {".5", false},    {"+1", false},   {"1e", false},   {"0x10", false}, {"4 ", false},
        {"NaN", false},   {"inf", false},  {"g++ 12", false},
    };
    for (const auto& [text, number] : cases)
        EXPECT_EQ(isJsonNumber(text), number) << "'" << text << "'";
}

TEST(CaliperHostile, ASumPastTheLargestNumberIsNull)
{
    const std::string text = caliperText(reportOf("  Huge: 1e+308\n  Huge: 1e+308\n", "T"));
    const JsonValue file = JsonParser::parse(text);
    const JsonValue& row = file.at("data").items.at(0);
    EXPECT_EQ(row.items.at(1).type, JsonValue::Type::null);
    EXPECT_EQ(row.items.at(2).type, JsonValue::Type::null);
    EXPECT_EQ(row.items.at(3).number, 2);
}

} // namespace
} // namespace kel
