#include "ReportJson.h"

#include <sstream>

#include <gtest/gtest.h>

#include "SummaryTexts.h"

namespace kel {
namespace {

// Running child is indented to depth 2 with no depth 1 line before it, so the reader supplies a
// "(running)" parent carrying the child's 0.5 seconds. The Unaccounted line does not become a
// timer: its 9.25 (12.5 - 3.25) ends up as a field of Solve. The colon also ends the \x01 escape;
// a hex digit directly after it would be taken into the escape and change the name. The second
// report has no timer lines between its rules.
const std::string twoReports = "Run \"1\"    Tue Dec 01 09:05:03 2026\n"
                               "------------------------------------\n"
                               "    Running child: 0.5\n"
                               "  Solve: 12.5\n"
                               "    Assemble: 3.25\n"
                               "    Unaccounted: 9.25\n"
                               "  back\\slash\x01: 1.2346e+05\n"
                               "====================================\n\n\n"
                               "Empty    Wed Dec 02 10:00:00 2026\n"
                               "----------------------------------\n"
                               "==================================\n\n\n";

TEST(ReportJson, WritesTheTreeWithRemaindersAndEscapedNames)
{
    std::ostringstream out;
    writeReportJson(out, readReports(twoReports).reports.at(0), true);
    EXPECT_EQ(out.str(),
              "{\n"
              "  \"title\": \"Run \\\"1\\\"\",\n"
              "  \"date\": \"Tue Dec 01 09:05:03 2026\",\n"
              "  \"timers\": [\n"
              "    {\"name\": \"(running)\", \"seconds\": 0.5, \"running\": true, \"children\": [\n"
              "      {\"name\": \"Running child\", \"seconds\": 0.5, \"children\": []}\n"
              "    ]},\n"
              "    {\"name\": \"Solve\", \"seconds\": 12.5, \"unaccounted\": 9.25, \"children\": [\n"
              "      {\"name\": \"Assemble\", \"seconds\": 3.25, \"children\": []}\n"
              "    ]},\n"
              "    {\"name\": \"back\\\\slash\\u0001\", \"seconds\": 1.2346e+05, \"children\": []}\n"
              "  ]\n"
              "}\n");
}

TEST(ReportJson, WritesASummaryAsItsPathLines)
{
    const std::string text =
        test::summaryText("Loop", test::loopPaths.substr(0, test::loopPaths.rfind("      2200")) +
                                      test::pathLine("1", "2", "0.5", "0.5", "0.5", "0.5", "0.5",
                                                     "-", 1, " \"Quoted\": a/b"));
    const ReadReport report = readReports(text).reports.at(0);
    std::ostringstream pretty;
    writeReportJson(pretty, report, true);
    EXPECT_EQ(pretty.str(),
              "{\n"
              "  \"title\": \"Loop\",\n"
              "  \"date\": \"Thu Dec 24 16:00:00 2026\",\n"
              "  \"kind\": \"summary\",\n"
              "  \"paths\": [\n"
              "    {\"name\": \"Loop\", \"depth\": 1, \"calls\": 1, \"threads\": 1, \"total\": 4.2401, "
              "\"busiest\": 4.2401, \"mean\": 4.2401, \"min\": 4.2401, \"max\": 4.2401, \"self\": 0.12345, \"share\": 99.8},\n"
              "    {\"name\": \"Step\", \"depth\": 2, \"calls\": 200, \"threads\": 1, \"total\": 1.2345, "
              "\"busiest\": 1.2345, \"mean\": 0.0061725, \"min\": 0.0051234, \"max\": 0.012345, \"self\": 1.2345, "
              "\"share\": 29.1},\n"
              "    {\"name\": \"Still running\", \"depth\": 2, \"calls\": 0, \"threads\": 1, "
              "\"total\": 0, \"busiest\": 0, \"mean\": null, \"min\": null, \"max\": null, \"self\": 0, \"share\": 0},\n"
              "    {\"name\": \" \\\"Quoted\\\": a/b\", \"depth\": 1, \"calls\": 1, \"threads\": 2, "
              "\"total\": 0.5, \"busiest\": 0.5, \"mean\": 0.5, \"min\": 0.5, \"max\": 0.5, \"self\": 0.5, \"share\": null}\n"
              "  ],\n"
              "  \"overhead\": {\"starts\": 8, \"stops\": 8, \"seconds\": 1.2e-06, \"timerBytes\": null, "
              "\"perCallLoops\": false}\n"
              "}\n");
    std::ostringstream compact;
    writeReportsJson(compact, readReports(test::summaryText("None", "")).reports, false);
    EXPECT_EQ(compact.str(), "[\n{\"title\":\"None\",\"date\":\"Thu Dec 24 16:00:00 2026\","
                             "\"kind\":\"summary\",\"paths\":[],"
                             "\"overhead\":{\"starts\":8,\"stops\":8,\"seconds\":1.2e-06,\"timerBytes\":null,"
                             "\"perCallLoops\":false}}\n]\n");
    // Seconds of today's form keep every digit of their line, to the
    // picosecond; the overhead tells the timers' memory.
    std::ostringstream fine;
    writeReportJson(fine,
                    readReports(test::summaryText(
                                    "Fine",
                                    "      1        1  123.457095404  123.457095404000  123.457095404000  "
                                    "123.457095404000  123.456789000  100.0%      1  Run\n"
                                    "3000000        1    0.000000031    0.000000010333    0.000000010000  "
                                    "  0.000000011000    0.000000031    0.0%      2    Tiny\n",
                                    "Timing overhead: 3000001 starts, 3000001 stops, about 0.72 s; timers hold "
                                    "about 46 MiB (aggregating loops would bound it)\n",
                                    test::summaryUnitsHeadingLine))
                        .reports.at(0),
                    false);
    EXPECT_EQ(fine.str(), "{\"title\":\"Fine\",\"date\":\"Thu Dec 24 16:00:00 2026\",\"kind\":\"summary\","
                          "\"paths\":[{\"name\":\"Run\",\"depth\":1,\"calls\":1,\"threads\":1,"
                          "\"total\":123.457095404,\"busiest\":123.457095404,\"mean\":123.457095404,"
                          "\"min\":123.457095404,\"max\":123.457095404,\"self\":123.456789,\"share\":100},"
                          "{\"name\":\"Tiny\",\"depth\":2,\"calls\":3000000,\"threads\":1,\"total\":3.1e-08,"
                          "\"busiest\":3.1e-08,\"mean\":1.0333e-08,\"min\":1e-08,\"max\":1.1e-08,"
                          "\"self\":3.1e-08,\"share\":0}],"
                          "\"overhead\":{\"starts\":3000001,\"stops\":3000001,\"seconds\":0.72,"
                          "\"timerBytes\":48234496,\"perCallLoops\":true}}\n");
}

TEST(ReportJson, WritesAllReportsAsAnArray)
{
    std::ostringstream out;
    const std::vector<ReadReport> reports = readReports(twoReports).reports;
    // Using the same report twice shows the comma between elements and the extra indentation that
    // reports get inside an array.
    writeReportsJson(out, {reports[1], reports[1]}, true);
    EXPECT_EQ(out.str(), "[\n"
                         "  {\n"
                         "    \"title\": \"Empty\",\n"
                         "    \"date\": \"Wed Dec 02 10:00:00 2026\",\n"
                         "    \"timers\": []\n"
                         "  },\n"
                         "  {\n"
                         "    \"title\": \"Empty\",\n"
                         "    \"date\": \"Wed Dec 02 10:00:00 2026\",\n"
                         "    \"timers\": []\n"
                         "  }\n"
                         "]\n");
    std::ostringstream none;
    // No reports gives "[]" on a single line, without the line breaks that otherwise surround the
    // elements.
    writeReportsJson(none, {}, false);
    EXPECT_EQ(none.str(), "[]\n");
}

TEST(ReportJson, WritesOneLinePerReportUnlessPretty)
{
    std::ostringstream out;
    // Even compact output keeps the brackets and each report on lines of their own, so the comma
    // after the first report ends its line.
    writeReportsJson(out, readReports(twoReports).reports, false);
    EXPECT_EQ(out.str(),
              "[\n"
              "{\"title\":\"Run \\\"1\\\"\",\"date\":\"Tue Dec 01 09:05:03 2026\",\"timers\":["
              "{\"name\":\"(running)\",\"seconds\":0.5,\"running\":true,\"children\":["
              "{\"name\":\"Running child\",\"seconds\":0.5,\"children\":[]}]},"
              "{\"name\":\"Solve\",\"seconds\":12.5,\"unaccounted\":9.25,\"children\":["
              "{\"name\":\"Assemble\",\"seconds\":3.25,\"children\":[]}]},"
              "{\"name\":\"back\\\\slash\\u0001\",\"seconds\":1.2346e+05,\"children\":[]}]},\n"
              "{\"title\":\"Empty\",\"date\":\"Wed Dec 02 10:00:00 2026\",\"timers\":[]}\n"
              "]\n");
}

// One line indented by a great many spaces stands for as many running
// timers, one inside the other: each costs two bytes of input, and must cost
// a bounded number of bytes of output, pretty or not.
TEST(ReportJson, GrowsLinearlyWithTheInputOnADeepLine)
{
    const std::string title = "Deep    Tue Dec 01 09:05:03 2026";
    // At two spaces per level, 400,000 spaces put the leaf at depth 200,000. The reader adds
    // 199,999 running ancestors, which together with the leaf make the 200,000 timers asserted
    // below.
    const std::string text = title + "\n" + std::string(title.size() + 1, '-') + "\n" +
                             std::string(400'000, ' ') + "leaf: 1\n" +
                             std::string(title.size() + 1, '=') + "\n";
    const std::vector<ReadReport> reports = readReports(text).reports;
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].timers.size(), 200'000u);
    for (const bool pretty : {false, true}) {
        SCOPED_TRACE(pretty ? "pretty" : "compact");
        std::ostringstream out;
        writeReportsJson(out, reports, pretty);
        // One level costs two input bytes, so the limits allow 64 output bytes per timer when
        // compact and 200 when pretty. A compact running timer with 1 second takes 61 bytes
        // including its closing brackets, which leaves little room for longer keys. Indenting by
        // two spaces per level without a cap would need about 40 GB for the opening lines alone,
        // against a limit of roughly 40 MB.
        const std::size_t perInputByte = pretty ? 100 : 32;
        EXPECT_LT(out.str().size(), perInputByte * text.size());
        // The size test must come first, as back() on an empty string is undefined. Comparing a
        // bool keeps a failure from printing megabytes of JSON.
        EXPECT_EQ(out.str().size() > 0 && out.str().back() == '\n', true);
    }
}

TEST(ReportJson, WritesAJobSummaryWithItsRanksAndColumns)
{
    // Drops the Write output line: from "Write" the search goes back to the preceding newline, and
    // the + 1 keeps that newline so the last remaining line stays terminated.
    const std::string text = test::jobSummaryText(
        "Heat", test::heatPaths.substr(0, test::heatPaths.rfind('\n', test::heatPaths.find("Write")) + 1),
        "5 ranks, 4 with timing on\n");
    std::ostringstream pretty;
    // Imbalance is written as 1.33, not 1.3333 (2 / 1.5), so it is the figure from the report text
    // and not a new division. It is null for the idle path, whose totals are zero.
    writeReportJson(pretty, readReports(text).reports.at(0), true);
    EXPECT_EQ(pretty.str(),
              "{\n"
              "  \"title\": \"Heat\",\n"
              "  \"date\": \"Thu Dec 24 16:00:00 2026\",\n"
              "  \"kind\": \"job\",\n"
              "  \"ranks\": 5,\n"
              "  \"timingRanks\": 4,\n"
              "  \"paths\": [\n"
              "    {\"name\": \"Solve\", \"depth\": 1, \"ranks\": 4, \"calls\": 4, "
              "\"totalMin\": 2, \"minRank\": 0, \"totalMean\": 2.5, \"totalMax\": 3, "
              "\"maxRank\": 3, \"imbalance\": 1.2, \"selfMean\": 1},\n"
              "    {\"name\": \"Halo exchange\", \"depth\": 2, \"ranks\": 4, \"calls\": 40, "
              "\"totalMin\": 1, \"minRank\": 1, \"totalMean\": 1.5, \"totalMax\": 2, "
              "\"maxRank\": 2, \"imbalance\": 1.33, \"selfMean\": 1.5},\n"
              "    {\"name\": \" idle wait\", \"depth\": 2, \"ranks\": 2, \"calls\": 2, "
              "\"totalMin\": 0, \"minRank\": 3, \"totalMean\": 0, \"totalMax\": 0, "
              "\"maxRank\": 1, \"imbalance\": null, \"selfMean\": 0}\n"
              "  ]\n"
              "}\n");
    std::ostringstream compact;
    // Without the third argument the text stands for 4 ranks, all with timing on.
    writeReportJson(compact, readReports(test::jobSummaryText("Idle", "")).reports.at(0), false);
    EXPECT_EQ(compact.str(), "{\"title\":\"Idle\",\"date\":\"Thu Dec 24 16:00:00 2026\","
                             "\"kind\":\"job\",\"ranks\":4,\"timingRanks\":4,\"paths\":[]}\n");
}

// Where threads adopted timers: a summary's busiest column, a job summary's
// threads and busiest threads.
TEST(ReportJson, WritesTheBusiestThreads)
{
    const std::string summary = test::busiestSummaryText(
        "Team", test::busiestPathLine("12", "4", "0.12209", "0.048454", "0.010174", "0.0041401",
                                      "0.016158", "0.061042", "50.8%", 1, "Compute"));
    std::ostringstream compact;
    writeReportJson(compact, readReports(summary).reports.at(0), false);
    EXPECT_EQ(compact.str(), "{\"title\":\"Team\",\"date\":\"Thu Dec 24 16:00:00 2026\","
                             "\"kind\":\"summary\",\"paths\":[{\"name\":\"Compute\",\"depth\":1,"
                             "\"calls\":12,\"threads\":4,\"total\":0.12209,\"busiest\":0.048454,"
                             "\"mean\":0.010174,\"min\":0.0041401,\"max\":0.016158,\"self\":0.061042,"
                             "\"share\":50.8}],"
                             "\"overhead\":{\"starts\":8,\"stops\":8,\"seconds\":1.2e-06,\"timerBytes\":null,"
                             "\"perCallLoops\":false}}\n");
    const std::string job = test::busiestJobSummaryText(
        "Job", test::teamJobPaths.substr(0, test::teamJobPaths.find('\n') + 1));
    std::ostringstream pretty;
    writeReportJson(pretty, readReports(job).reports.at(0), true);
    EXPECT_EQ(pretty.str(),
              "{\n"
              "  \"title\": \"Job\",\n"
              "  \"date\": \"Thu Dec 24 16:00:00 2026\",\n"
              "  \"kind\": \"job\",\n"
              "  \"ranks\": 3,\n"
              "  \"timingRanks\": 3,\n"
              "  \"paths\": [\n"
              "    {\"name\": \"Solve\", \"depth\": 1, \"ranks\": 3, \"calls\": 3, \"threads\": 3, "
              "\"totalMin\": 0.030288, \"minRank\": 1, \"totalMean\": 0.030315, \"totalMax\": 0.030337, "
              "\"maxRank\": 0, \"imbalance\": 1, \"busiestMean\": 0.030315, \"busiestMax\": 0.030337, "
              "\"selfMean\": 0.0071284}\n"
              "  ]\n"
              "}\n");
}

} // namespace
} // namespace kel
