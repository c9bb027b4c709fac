#include "ReportSummary.h"
#include "SummaryTexts.h"
#include "TextEscaping.h"
#include "TextTable.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HandWrittenReports.h"

namespace kel {
namespace {

using test::reportOf;

// A loop timed per iteration, with an inner timer in some iterations and a
// second loop of the same name elsewhere.
const std::string loopBody = "  Setup: 0.5\n"
                             "  Solve: 9.5\n"
                             "    Step: 2\n"
                             "      Halo: 0.5\n"
                             "      Unaccounted: 1.5\n"
                             "    Step: 3\n"
                             "    Step: 1\n"
                             "      Halo: 0.25\n"
                             "      Unaccounted: 0.75\n"
                             "    Unaccounted: 3.5\n"
                             "  Output: 0.25\n"
                             "    Step: 0.125\n"
                             "    Unaccounted: 0.125\n";

// In tree order by default, each path before its children, or the largest
// total first.
TEST(ReportSummary, MergesRepeatedTimersOfOnePath)
{
    const auto readRows = [](const std::vector<PathSummary>& rows) {
        std::vector<std::string> read;
        for (const PathSummary& row : rows)
            read.push_back(row.path + " " + std::to_string(row.calls) + " " + secondsText(row.total) +
                           " " + secondsText(row.mean) + " " + secondsText(row.min) + " " +
                           secondsText(row.max));
        return read;
    };
    const std::vector<PathSummary> rows = summarizeReport(reportOf(loopBody));
    EXPECT_EQ(readRows(rows), (std::vector<std::string>{
                                  "Setup 1 0.5 0.5 0.5 0.5",
                                  "Solve 1 9.5 9.5 9.5 9.5",
                                  "Solve/Step 3 6 2 1 3",
                                  "Solve/Step/Halo 2 0.75 0.375 0.25 0.5",
                                  "Output 1 0.25 0.25 0.25 0.25",
                                  "Output/Step 1 0.125 0.125 0.125 0.125",
                              }));
    EXPECT_EQ(readRows(summarizeReport(reportOf(loopBody), SummaryOrder::total)),
              (std::vector<std::string>{
                  "Solve 1 9.5 9.5 9.5 9.5",
                  "Solve/Step 3 6 2 1 3",
                  "Solve/Step/Halo 2 0.75 0.375 0.25 0.5",
                  "Setup 1 0.5 0.5 0.5 0.5",
                  "Output 1 0.25 0.25 0.25 0.25",
                  "Output/Step 1 0.125 0.125 0.125 0.125",
              }));

    std::ostringstream table;
    writeSummaryTable(table, rows);
    EXPECT_EQ(table.str(),
              "Calls  Total (s)  Mean (s)  Min (s)  Max (s)  Share  Path\n"
              "    1      0.500     0.500    0.500    0.500   4.9%  Setup\n"
              "    1      9.500     9.500    9.500    9.500  92.7%  Solve\n"
              "    3      6.000     2.000    1.000    3.000  58.5%  Solve/Step\n"
              "    2      0.750     0.375    0.250    0.500   7.3%  Solve/Step/Halo\n"
              "    1      0.250     0.250    0.250    0.250   2.4%  Output\n"
              "    1      0.125     0.125    0.125    0.125   1.2%  Output/Step\n");

    std::ostringstream json;
    writeSummaryJson(json, {rows[2]});
    EXPECT_EQ(json.str(), "[\n{\"path\":\"Solve/Step\",\"calls\":3,\"total\":6,\"mean\":2,"
                          "\"min\":1,\"max\":3,\"share\":58.537}\n]\n");
}

// Paths of any length come last, so every other column stays aligned; the
// seconds of a column have one count of decimals, the fewest that show its
// values to five significant digits, from seconds to nanoseconds.
TEST(ReportSummary, KeepsColumnsAlignedWhateverThePathsAndMagnitudes)
{
    const std::string longName(90, 'n');
    const std::vector<PathSummary> rows = summarizeReport(
        reportOf("  " + longName + ": 12.5\n    Short: 0.0012346\n    Unaccounted: 12.499\n  B: 0.5\n"));
    std::ostringstream table;
    writeSummaryTable(table, rows);
    EXPECT_EQ(table.str(),
              "Calls   Total (s)    Mean (s)     Min (s)     Max (s)  Share  Path\n"
              "    1  12.5000000  12.5000000  12.5000000  12.5000000  96.2%  " + longName + "\n"
              "    1   0.0012346   0.0012346   0.0012346   0.0012346   0.0%  " + longName + "/Short\n"
              "    1   0.5000000   0.5000000   0.5000000   0.5000000   3.8%  B\n");
    const struct {
        std::vector<double> values;
        std::vector<std::string> texts;
    } cases[] = {
        {{4.2401, 0.00022183, 8.4095e-05, 4.48e-07},
         {"4.240100000", "0.000221830", "0.000084095", "0.000000448"}},
        {{12.5, 0.25, 0}, {"12.50", "0.25", "0.00"}},
        {{1.0333e-08, 123456.789}, {"0.000000010333", "123456.789000000000"}},
        {{123460, 1.5}, {"123460.0", "1.5"}},
    };
    for (const auto& c : cases) {
        SecondsColumn column;
        for (const double value : c.values)
            column.take(value);
        std::vector<std::string> texts;
        for (const double value : c.values)
            texts.push_back(column.text(value));
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(ReportSummary, ShowsRunningTimersAsSuch)
{
    const std::vector<PathSummary> rows =
        summarizeReport(reportOf("  Setup: 0.005\n    Step: 0.02\n    Step: 0.03\n"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].path, "Setup");
    EXPECT_EQ(rows[1].path, "(running)");
    EXPECT_EQ(rows[2].path, "(running)/Step");
    EXPECT_EQ(rows[2].calls, 2u);
    EXPECT_DOUBLE_EQ(rows[2].total, 0.05);
}

TEST(ReportSummary, ShowsTheLinesOfATimingSummary)
{
    const ReadReport report = readReports(test::summaryText("Loop", test::loopPaths)).reports.at(0);
    const std::vector<PathSummary> rows = summarizeReport(report);
    std::ostringstream table;
    writeSummaryTable(table, rows, summaryColumnsOf(report));
    EXPECT_EQ(table.str(),
              "Calls  Threads  Total (s)    Mean (s)    Min (s)    Max (s)  Share  Path\n"
              "    1        1    4.24010  4.24010000  4.2401000  4.2401000  99.8%  Loop\n"
              "  200        1    1.23450  0.00617250  0.0051234  0.0123450  29.1%  Loop/Step\n"
              "    0        1    0.00000           -          -          -   0.0%  Loop/Still running\n"
              " 2200        8    0.40117  0.00018235  0.0001021  0.0012345   9.5%  Worker task\n");
    std::ostringstream json;
    writeSummaryJson(json, {rows[2]}, summaryColumnsOf(report));
    EXPECT_EQ(json.str(), "[\n{\"path\":\"Loop/Still running\",\"calls\":0,\"threads\":1,\"total\":0,"
                          "\"mean\":null,\"min\":null,\"max\":null,\"share\":0}\n]\n");
    // For the chart, a summary keeps its kind and statistics.
    const ReadReport merged = mergeRepeatedTimers(report);
    EXPECT_EQ(merged.kind, ReportKind::summary);
    EXPECT_EQ(merged.statistics.size(), 4u);
    // The summary's mean, taken before its total was rounded, is its own.
    const std::vector<PathSummary> rounded = summarizeReport(
        readReports(test::summaryText("Rounded", test::pathLine("3", "1", "1", "0.33334", "0.3",
                                                                "0.4", "1", "-", 1, "Step")))
            .reports.at(0));
    ASSERT_EQ(rounded.size(), 1u);
    EXPECT_EQ(rounded[0].mean, 0.33334);
    EXPECT_FALSE(rounded[0].sharePercent);
}

// Three ranks: rank 2 is slow in Step and has no Output.
TEST(ReportMerge, ComparesEachPathAcrossReports)
{
    const ReadReport ranks[] = {
        reportOf("  Solve: 4\n    Step: 1\n    Step: 1\n    Unaccounted: 2\n  Output: 1\n", "0"),
        reportOf("  Solve: 4\n    Step: 1\n    Step: 2\n    Unaccounted: 1\n  Output: 0.5\n", "1"),
        reportOf("  Solve: 7\n    Step: 3\n    Step: 3\n    Unaccounted: 1\n", "2"),
    };
    const std::vector<MergedPath> rows = mergeReports({&ranks[0], &ranks[1], &ranks[2]});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].path, "Solve");
    EXPECT_EQ(rows[0].files, 3u);
    EXPECT_DOUBLE_EQ(rows[0].min, 4);
    EXPECT_DOUBLE_EQ(rows[0].mean, 5);
    EXPECT_DOUBLE_EQ(rows[0].max, 7);
    EXPECT_DOUBLE_EQ(rows[0].imbalance(), 1.4);
    EXPECT_EQ(rows[1].path, "Solve/Step");
    EXPECT_DOUBLE_EQ(rows[1].min, 2);
    EXPECT_DOUBLE_EQ(rows[1].mean, 11.0 / 3);
    EXPECT_DOUBLE_EQ(rows[1].max, 6);
    EXPECT_EQ(rows[2].path, "Output");
    EXPECT_EQ(rows[2].files, 2u);
    EXPECT_DOUBLE_EQ(rows[2].mean, 0.75);

    std::ostringstream table;
    writeMergeTable(table, rows, {"rank 0", "rank 1", "rank 2"});
    // Files are numbered from 0, as a job summary numbers its ranks.
    EXPECT_EQ(table.str(),
              "0: rank 0\n1: rank 1\n2: rank 2\n\n"
              "Files  Calls  Min (s)  Min in  Mean (s)  Max (s)  Max in  Imbalance  Path\n"
              "    3      3      4.0       0    5.0000        7       2       1.40  Solve\n"
              "    3      6      2.0       0    3.6667        6       2       1.64  Solve/Step\n"
              "    2      2      0.5       1    0.7500        1       0       1.33  Output\n");
    std::ostringstream json;
    writeMergeJson(json, {rows[2]}, {"r0.txt", "r1.txt", "r2.txt"});
    EXPECT_EQ(json.str(), "[\n{\"path\":\"Output\",\"files\":2,\"min\":0.5,\"mean\":0.75,"
                          "\"max\":1,\"imbalance\":1.3333,\"calls\":2,"
                          "\"minFile\":\"r1.txt\",\"maxFile\":\"r0.txt\"}\n]\n");
}

// Summaries of three ranks: rank 1 is slow and still running its Output,
// rank 2 has none; the fourth file is an elapsed report.
TEST(ReportMerge, ComparesSummariesAndElapsedReports)
{
    using test::pathLine;
    const auto rank = [](const char* solve, const char* step, const std::string& output) {
        return readReports(test::summaryText(
                               "rank", pathLine("1", "1", solve, solve, solve, solve, "0", "90.0%", 1,
                                                "Solve") +
                                           pathLine("10", "1", step, "0.3", "0.2", "0.5", step,
                                                    "50.0%", 2, "Step") +
                                           output))
            .reports.at(0);
    };
    const ReadReport ranks[] = {
        rank("4", "2", pathLine("1", "1", "1", "1", "1", "1", "1", "10.0%", 1, "Output")),
        rank("6", "5", pathLine("0", "1", "0", "-", "-", "-", "0", "0.0%", 1, "Output")),
        rank("5", "3", ""),
        reportOf("  Solve: 5\n    Step: 1\n    Step: 2\n    Unaccounted: 2\n"),
    };
    const std::vector<MergedPath> rows =
        mergeReports({&ranks[0], &ranks[1], &ranks[2], &ranks[3]});
    std::ostringstream table;
    writeMergeTable(table, rows, {"r0", "r1", "r2", "e"});
    EXPECT_EQ(table.str(),
              "0: r0\n1: r1\n2: r2\n3: e\n\n"
              "Files  Calls  Min (s)  Min in  Mean (s)  Max (s)  Max in  Imbalance  Path\n"
              "    4      4        4       0      5.00        6       1       1.20  Solve\n"
              "    4     32        2       0      3.25        5       1       1.54  Solve/Step\n"
              "    2      1        0       1      0.50        1       0       2.00  Output\n");
    std::ostringstream json;
    writeMergeJson(json, {rows[1]}, {"r0.txt", "r1.txt", "r2.txt", "e.txt"});
    EXPECT_EQ(json.str(), "[\n{\"path\":\"Solve/Step\",\"files\":4,\"min\":2,\"mean\":3.25,"
                          "\"max\":5,\"imbalance\":1.5385,\"calls\":32,"
                          "\"minFile\":\"r0.txt\",\"maxFile\":\"r1.txt\"}\n]\n");
}

TEST(ReportMerge, MergesRepeatedTimersIntoOneTreeForTheChart)
{
    // Unlike summarizeReport, this keeps the order of the text, so Setup stays first. Step's
    // unaccounted time is 1.5 + 0.75 = 2.25; the Step of 3 seconds has no inner timers and adds
    // nothing to it.
    const ReadReport merged = mergeRepeatedTimers(reportOf(loopBody));
    std::vector<std::string> read;
    // A parent is an index into the same timers vector, and noParent marks the top level, so it
    // has to be ruled out before indexing.
    for (const ReadTimer& timer : merged.timers)
        read.push_back(std::to_string(timer.depth) + " " + timer.name + " " +
                       secondsText(timer.seconds) +
                       (timer.unaccounted ? " u=" + secondsText(*timer.unaccounted) : "") +
                       (timer.parent == noParent ? "" : " in " + merged.timers[timer.parent].name));
    EXPECT_EQ(read, (std::vector<std::string>{
                        "1 Setup 0.5",
                        "1 Solve 9.5 u=3.5",
                        "2 Step 6 u=2.25 in Solve",
                        "3 Halo 0.75 in Step",
                        "1 Output 0.25 u=0.125",
                        "2 Step 0.125 in Output",
                    }));
    // subtreeEnd gives the index just past the last descendant: Solve is at 1, Step and Halo at 2
    // and 3, and Output starts at 4.
    EXPECT_EQ(merged.subtreeEnd(1), 4u);
}

// A job summary's rows keep its own columns, the largest mean total first;
// shares are of the top-level mean totals.
TEST(ReportSummary, ShowsTheLinesOfAJobSummary)
{
    const ReadReport report = readReports(test::jobSummaryText("Heat", test::heatPaths)).reports.at(0);
    const std::vector<JobPathSummary> rows = summarizeJob(report);
    std::ostringstream table;
    writeJobSummaryTable(table, rows);
    EXPECT_EQ(table.str(),
              "Ranks  Calls  Min (s)  Min on  Mean (s)  Max (s)  Max on  Imbalance  Self mean (s)  Share  Path\n"
              "    4      4      2.0       0       2.5      3.0       3       1.20            1.0  86.2%  Solve\n"
              "    4     40      1.0       1       1.5      2.0       2       1.33            1.5  51.7%  "
              "Solve/Halo exchange\n"
              "    2      2      0.0       3       0.0      0.0       1          -            0.0   0.0%  "
              "Solve/ idle wait\n"
              "    3      3      0.2       2       0.4      0.6       0       1.50            0.4  13.8%  Write output\n");
    std::vector<std::string> byTotal;
    for (const JobPathSummary& row : summarizeJob(report, SummaryOrder::total))
        byTotal.push_back(row.path);
    EXPECT_EQ(byTotal, (std::vector<std::string>{"Solve", "Solve/Halo exchange", "Write output", "Solve/ idle wait"}));
    std::ostringstream json;
    writeJobSummaryJson(json, {rows[0], rows[2]});
    EXPECT_EQ(json.str(),
              "[\n{\"path\":\"Solve\",\"ranks\":4,\"calls\":4,\"totalMin\":2,\"minRank\":0,"
              "\"totalMean\":2.5,\"totalMax\":3,\"maxRank\":3,\"imbalance\":1.2,\"selfMean\":1,"
              "\"share\":86.207},\n"
              "{\"path\":\"Solve/ idle wait\",\"ranks\":2,\"calls\":2,\"totalMin\":0,"
              "\"minRank\":3,\"totalMean\":0,\"totalMax\":0,\"maxRank\":1,\"imbalance\":null,"
              "\"selfMean\":0,\"share\":0}\n]\n");
    // No share of nothing.
    const std::vector<JobPathSummary> idle = summarizeJob(
        readReports(test::jobSummaryText(
                        "Idle", test::jobLine("1", "1", "0", "0", "0", "0", "0", "-", "0", 1, "Wait")))
            .reports.at(0));
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_FALSE(idle[0].sharePercent);
    // For the chart, a job summary keeps its kind and statistics.
    const ReadReport merged = mergeRepeatedTimers(report);
    EXPECT_EQ(merged.kind, ReportKind::job);
    EXPECT_EQ(merged.jobStatistics.size(), 4u);
}

// Where threads adopted a timer, the rows show each path's threads and its
// busiest thread beside the total.
TEST(ReportSummary, ShowsTheBusiestThreadsOfASummary)
{
    const ReadReport report =
        readReports(test::busiestSummaryText("Team", test::teamPaths)).reports.at(0);
    const std::vector<PathSummary> rows = summarizeReport(report);
    std::ostringstream table;
    writeSummaryTable(table, rows, summaryColumnsOf(report));
    EXPECT_EQ(table.str(),
              "Calls  Threads  Total (s)  Busiest (s)   Mean (s)    Min (s)    Max (s)  Share  Path\n"
              "    1        1   0.020103     0.020103  0.0201030  0.0201030  0.0201030  21.1%  Setup\n"
              "    1        1   0.064128     0.064128  0.0641280  0.0641280  0.0641280  67.2%  Solve\n"
              "    3        1   0.064119     0.064119  0.0213730  0.0213170  0.0214820  67.2%  Solve/Step\n"
              "   12        4   0.122090     0.048454  0.0101740  0.0041401  0.0161580  50.8%  Solve/Step/Compute\n"
              "   12        4   0.061048     0.024231  0.0050874  0.0020679  0.0080789  25.4%  "
              "Solve/Step/Compute/Kernel\n"
              "    3        1   0.015240     0.015240  0.0050801  0.0050702  0.0050946  16.0%  "
              "Solve/Step/Halo exchange\n"
              "    1        1   0.010082     0.010082  0.0100820  0.0100820  0.0100820  10.6%  Output\n");
    std::ostringstream json;
    writeSummaryJson(json, {rows[3]}, summaryColumnsOf(report));
    EXPECT_EQ(json.str(), "[\n{\"path\":\"Solve/Step/Compute\",\"calls\":12,\"threads\":4,"
                          "\"total\":0.12209,\"busiest\":0.048454,\"mean\":0.010174,"
                          "\"min\":0.0041401,\"max\":0.016158,\"share\":50.8}\n]\n");
}

// A job summary with the busiest columns: its threads and busiest threads in
// the rows, and each path's share that of its mean busiest thread, so that
// Compute, which threads of two ranks ran side by side, is no more than
// Solve.
TEST(ReportSummary, ShowsTheThreadsAndBusiestThreadsOfAJobSummary)
{
    const ReadReport report =
        readReports(test::busiestJobSummaryText("Job", test::teamJobPaths)).reports.at(0);
    const std::vector<JobPathSummary> rows = summarizeJob(report);
    std::ostringstream table;
    writeJobSummaryTable(table, rows, report.busiest);
    EXPECT_EQ(table.str(),
              "Ranks  Calls  Threads      Min (s)  Min on   Mean (s)    Max (s)  Max on  Imbalance"
              "  Busiest mean (s)  Busiest max (s)  Self mean (s)   Share  Path\n"
              "    3      3        3  0.030288000       1  0.0303150  0.0303370       0       1.00"
              "         0.0303150        0.0303370      0.0071284  100.0%  Solve\n"
              "    3      8        7  0.030179000       1  0.0442330  0.0572440       2       1.29"
              "         0.0248030        0.0301790      0.0442330   81.8%  Solve/Compute\n"
              "    3      3        3  0.000059011       1  0.0050748  0.0094877       0       1.87"
              "         0.0050748        0.0094877      0.0050748   16.7%  Solve/Halo exchange\n");
    std::ostringstream json;
    writeJobSummaryJson(json, {rows[1]}, report.busiest);
    EXPECT_EQ(json.str(),
              "[\n{\"path\":\"Solve/Compute\",\"ranks\":3,\"calls\":8,\"threads\":7,"
              "\"totalMin\":0.030179,\"minRank\":1,\"totalMean\":0.044233,\"totalMax\":0.057244,"
              "\"maxRank\":2,\"imbalance\":1.29,\"busiestMean\":0.024803,\"busiestMax\":0.030179,"
              "\"selfMean\":0.044233,\"share\":81.818}\n]\n");
}

// A summary with busiest threads, one without and an elapsed report of two
// timers on one path: threads summed (the elapsed report's one), the
// largest busiest thread and its file.
TEST(ReportMerge, CarriesThreadsAndTheBusiestThreadAcrossReports)
{
    using test::busiestPathLine;
    using test::pathLine;
    const std::string team =
        busiestPathLine("1", "1", "4", "4", "4", "4", "4", "2", "80.0%", 1, "Solve") +
        busiestPathLine("8", "4", "8", "2.5", "1", "0.5", "1.5", "8", "50.0%", 2, "Compute");
    const std::string oneThread =
        pathLine("1", "1", "5", "5", "5", "5", "2", "90.0%", 1, "Solve") +
        pathLine("2", "1", "3", "1.5", "1", "2", "3", "60.0%", 2, "Compute");
    const ReportFileContents contents = readReports(test::busiestSummaryText("Team", team) +
                                                    test::summaryText("One thread", oneThread));
    ASSERT_EQ(contents.reports.size(), 2u);
    const ReadReport elapsed =
        reportOf("  Solve: 6\n    Compute: 1\n    Compute: 1.5\n    Unaccounted: 3.5\n");
    const std::vector<MergedPath> rows =
        mergeReports({&contents.reports[0], &contents.reports[1], &elapsed});
    std::ostringstream table;
    writeMergeTable(table, rows, {"team", "one", "elapsed"}, true);
    EXPECT_EQ(table.str(),
              "0: team\n1: one\n2: elapsed\n\n"
              "Files  Calls  Threads  Min (s)  Min in  Mean (s)  Max (s)  Max in  Imbalance  Busiest (s)"
              "  Busiest in  Path\n"
              "    3     12        6      2.5       2       4.5        8       0       1.78            3"
              "           1  Solve/Compute\n"
              "    3      3        3      4.0       0       5.0        6       2       1.20            6"
              "           2  Solve\n");
    std::ostringstream json;
    writeMergeJson(json, {rows[0]}, {"t.txt", "o.txt", "e.txt"}, true);
    EXPECT_EQ(json.str(), "[\n{\"path\":\"Solve/Compute\",\"files\":3,\"min\":2.5,\"mean\":4.5,"
                          "\"max\":8,\"imbalance\":1.7778,\"calls\":12,\"minFile\":\"e.txt\","
                          "\"maxFile\":\"t.txt\",\"threads\":6,\"busiest\":3,\"busiestFile\":\"o.txt\"}\n]\n");
}

// Against a job summary, each path's mean total over the ranks.
TEST(ReportMerge, ComparesJobSummariesByTheirMeanTotals)
{
    // The two texts are joined and read as one file holding two reports. The result needs a name,
    // because mergeReports is given pointers into it.
    const ReportFileContents contents =
        readReports(test::jobSummaryText("Heat", test::heatPaths) +
                    test::summaryText("Rank 0", test::pathLine("2", "1", "3.5", "1.75", "1.5",
                                                               "2", "3.5", "100.0%", 1, "Solve")));
    ASSERT_EQ(contents.reports.size(), 2u);
    const std::vector<MergedPath> rows =
        mergeReports({&contents.reports[0], &contents.reports[1]});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].path, "Solve");
    EXPECT_EQ(rows[0].files, 2u);
    // Calls are added across the kinds, 4 from the job and 2 from the single rank. The min below
    // is the job's mean 2.5, not the 2 of its fastest rank.
    EXPECT_EQ(rows[0].calls, 6u);
    EXPECT_DOUBLE_EQ(rows[0].min, 2.5);
    EXPECT_DOUBLE_EQ(rows[0].max, 3.5);
    EXPECT_EQ(rows[1].path, "Solve/Halo exchange");
    // Only the job has this path, so its 40 calls stand alone.
    EXPECT_EQ(rows[1].calls, 40u);
}

} // namespace
} // namespace kel
