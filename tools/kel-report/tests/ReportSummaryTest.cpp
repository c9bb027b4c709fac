/*
 * Checks how timers are condensed into one row per path, and how such paths are compared between
 * reports. summarizeReport and summarizeJob turn one parsed report into rows for the table and
 * JSON writers; mergeReports takes pointers to several reports and yields a row per path with its
 * extremes, mean and imbalance. mergeRepeatedTimers instead returns a report again, with repeated
 * siblings joined, for the chart. Many expectations index rows directly, so they depend on the
 * rows being ordered by falling total or mean.
 */
#include "ReportSummary.h"
#include "SummaryTexts.h"
#include "TextEscaping.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kel {
namespace {

// Wraps the body in a header and two rules one character longer than the header, then reads it
// back. The body must end in a newline, because the closing rule is appended directly to it. If
// nothing was read, at(0) throws and the test fails there.
ReadReport reportOf(const std::string& body, const std::string& title = "Run")
{
    const std::string header = title + "    Tue Dec 01 09:05:03 2026";
    return readReports(header + "\n" + std::string(header.size() + 1, '-') + "\n" + body +
                       std::string(header.size() + 1, '=') + "\n")
        .reports.at(0);
}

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

TEST(ReportSummary, MergesRepeatedTimersOfOnePath)
{
    // The three Step timers inside Solve become one row: total 2 + 3 + 1 = 6, mean 2, min 1, max
    // 3. The Step inside Output has a different path and stays separate. Rows are ordered by
    // total, so Solve comes before Setup although the text has Setup first.
    const std::vector<PathSummary> rows = summarizeReport(reportOf(loopBody));
    std::vector<std::string> read;
    for (const PathSummary& row : rows)
        read.push_back(row.path + " " + std::to_string(row.count) + " " + secondsText(row.total) +
                       " " + secondsText(row.mean) + " " + secondsText(row.min) + " " +
                       secondsText(row.max));
    EXPECT_EQ(read, (std::vector<std::string>{
                        "Solve 1 9.5 9.5 9.5 9.5",
                        "Solve/Step 3 6 2 1 3",
                        "Solve/Step/Halo 2 0.75 0.375 0.25 0.5",
                        "Setup 1 0.5 0.5 0.5 0.5",
                        "Output 1 0.25 0.25 0.25 0.25",
                        "Output/Step 1 0.125 0.125 0.125 0.125",
                    }));

    std::ostringstream table;
    // Shares are fractions of the top-level sum 9.5 + 0.5 + 0.25 = 10.25, so Solve/Step gets 6 /
    // 10.25 = 58.5%. Nested rows overlap their parents, and the column therefore adds up to more
    // than 100%.
    writeSummaryTable(table, rows);
    EXPECT_EQ(table.str(),
              "Timer            Count  Total (s)  Mean (s)  Min (s)  Max (s)  Share\n"
              "Solve                1        9.5       9.5      9.5      9.5  92.7%\n"
              "Solve/Step           3          6         2        1        3  58.5%\n"
              "Solve/Step/Halo      2       0.75     0.375     0.25      0.5   7.3%\n"
              "Setup                1        0.5       0.5      0.5      0.5   4.9%\n"
              "Output               1       0.25      0.25     0.25     0.25   2.4%\n"
              "Output/Step          1      0.125     0.125    0.125    0.125   1.2%\n");

    std::ostringstream json;
    writeSummaryJson(json, {rows[1]});
    EXPECT_EQ(json.str(), "[\n{\"path\":\"Solve/Step\",\"count\":3,\"total\":6,\"mean\":2,"
                          "\"min\":1,\"max\":3}\n]\n");
}

TEST(ReportSummary, ShowsRunningTimersAsSuch)
{
    // The Step lines follow Setup one level deeper, but their 0.02 + 0.03 seconds cannot fit into
    // its 0.005. They are therefore expected under a "(running)" parent, with Setup left as a row
    // without children.
    const std::vector<PathSummary> rows =
        summarizeReport(reportOf("  Setup: 0.005\n    Step: 0.02\n    Step: 0.03\n"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].path, "(running)");
    EXPECT_EQ(rows[1].path, "(running)/Step");
    EXPECT_EQ(rows[1].count, 2u);
    // The total is a sum of binary fractions, so it is compared with a tolerance of a few units in
    // the last place, not exactly.
    EXPECT_DOUBLE_EQ(rows[1].total, 0.05);
    EXPECT_EQ(rows[2].path, "Setup");
}

TEST(ReportSummary, ShowsTheLinesOfATimingSummary)
{
    const ReadReport report = readReports(test::summaryText("Loop", test::loopPaths)).reports.at(0);
    // Summary lines are already merged, so their figures are taken over. The shares show this:
    // 29.1% for Loop/Step is the value in the text, whereas 1.2345 over the top-level 4.6413 would
    // give 26.6%. Ordering by total also ignores nesting, which puts Worker task between two
    // children of Loop.
    const std::vector<PathSummary> rows = summarizeReport(report);
    std::ostringstream table;
    writeSummaryTable(table, rows);
    EXPECT_EQ(table.str(),
              "Timer               Count  Total (s)    Mean (s)    Min (s)    Max (s)  Share\n"
              "Loop                    1     4.2401      4.2401     4.2401     4.2401  99.8%\n"
              "Loop/Step             200     1.2345   0.0061725  0.0051234   0.012345  29.1%\n"
              "Worker task          2200    0.40117  0.00018235  0.0001021  0.0012345   9.5%\n"
              "Loop/Still running      0          0           -          -          -   0.0%\n");
    std::ostringstream json;
    // Still running has the smallest total, 0, and so is the last row. It has no completed call,
    // hence a dash in the table and null in JSON for mean, min and max.
    writeSummaryJson(json, {rows[3]});
    EXPECT_EQ(json.str(), "[\n{\"path\":\"Loop/Still running\",\"count\":0,\"total\":0,"
                          "\"mean\":null,\"min\":null,\"max\":null}\n]\n");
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
    // Dividing the rounded total 1 by 3 calls would give 0.33333. Exact comparison works here
    // because both sides come from the same decimal digits.
    EXPECT_EQ(rounded[0].mean, 0.33334);
    // A "-" in the share column is read as no value, which differs from a share of 0.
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
    // Repeated timers are summed within a report before reports are compared, so Step enters as 2,
    // 3 and 6, with mean 11 / 3. mergeReports receives addresses, so the reports must stay alive
    // during the call.
    const std::vector<MergedPath> rows = mergeReports({&ranks[0], &ranks[1], &ranks[2]});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].path, "Solve");
    EXPECT_EQ(rows[0].files, 3u);
    EXPECT_DOUBLE_EQ(rows[0].min, 4);
    EXPECT_DOUBLE_EQ(rows[0].mean, 5);
    EXPECT_DOUBLE_EQ(rows[0].max, 7);
    // Imbalance is max over mean, here 7 / 5.
    EXPECT_DOUBLE_EQ(rows[0].imbalance(), 1.4);
    EXPECT_EQ(rows[1].path, "Solve/Step");
    EXPECT_DOUBLE_EQ(rows[1].min, 2);
    EXPECT_DOUBLE_EQ(rows[1].mean, 11.0 / 3);
    EXPECT_DOUBLE_EQ(rows[1].max, 6);
    EXPECT_EQ(rows[2].path, "Output");
    EXPECT_EQ(rows[2].files, 2u);
    // The mean covers only the two reports that contain Output: (1 + 0.5) / 2. Counting the third
    // as zero would give 0.5.
    EXPECT_DOUBLE_EQ(rows[2].mean, 0.75);

    std::ostringstream table;
    // The labels are matched to the reports by position and must be in the order passed to
    // mergeReports. "Min in" and "Max in" are numbers from the list above the table, starting at
    // 1; on a tie, as with Solve's two totals of 4, the first report is named.
    writeMergeTable(table, rows, {"rank 0", "rank 1", "rank 2"});
    EXPECT_EQ(table.str(),
              "1: rank 0\n2: rank 1\n3: rank 2\n\n"
              "Timer       Files  Calls  Min (s)  Min in  Mean (s)  Max (s)  Max in  Imbalance\n"
              "Solve           3      3        4       1         5        7       3       1.40\n"
              "Solve/Step      3      6        2       1    3.6667        6       3       1.64\n"
              "Output          2      2      0.5       2      0.75        1       1       1.33\n");
    std::ostringstream json;
    // JSON gives the file name instead of a number, and keeps more digits of the imbalance than
    // the table: 1.3333 against 1.33.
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
    // Only the totals vary between ranks. Step's per-call mean, min and max are the same fixed
    // values everywhere, so if the merge used them in place of the totals, the expected 2, 3.25
    // and 5 would not come out.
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
    // Step's calls are 3 * 10 from the summaries plus 2 timers from the elapsed report, 32 in all.
    // An Output that is still running counts as a file with total 0, giving mean 0.5 and imbalance
    // 1 / 0.5 = 2, while reports without Output are left out of its mean.
    const std::vector<MergedPath> rows =
        mergeReports({&ranks[0], &ranks[1], &ranks[2], &ranks[3]});
    std::ostringstream table;
    writeMergeTable(table, rows, {"r0", "r1", "r2", "e"});
    EXPECT_EQ(table.str(),
              "1: r0\n2: r1\n3: r2\n4: e\n\n"
              "Timer       Files  Calls  Min (s)  Min in  Mean (s)  Max (s)  Max in  Imbalance\n"
              "Solve           4      4        4       1         5        6       2       1.20\n"
              "Solve/Step      4     32        2       1      3.25        5       2       1.54\n"
              "Output          2      1        0       2       0.5        1       1       2.00\n");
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
    // The top-level mean totals are 2.5 + 0.4 = 2.9, so Solve gets 86.2% and the nested Halo
    // exchange 1.5 / 2.9 = 51.7%. Sorting moves Write output ahead of the idle path, which
    // precedes it in the text. That path's name begins with a space, and the space is kept after
    // the slash.
    const std::vector<JobPathSummary> rows = summarizeJob(report);
    std::ostringstream table;
    writeJobSummaryTable(table, rows);
    EXPECT_EQ(table.str(),
              "Timer                Ranks  Calls  Min (s)  Min on  Mean (s)  Max (s)  Max on  "
              "Imbalance  Self mean (s)  Share\n"
              "Solve                    4      4        2       0       2.5        3       3  "
              "     1.20              1  86.2%\n"
              "Solve/Halo exchange      4     40        1       1       1.5        2       2  "
              "     1.33            1.5  51.7%\n"
              "Write output             3      3      0.2       2       0.4      0.6       0  "
              "     1.50            0.4  13.8%\n"
              "Solve/ idle wait         2      2        0       3         0        0       1  "
              "        -              0   0.0%\n");
    std::ostringstream json;
    // The idle path has a share of 0, since 0 / 2.9 is defined, but a null imbalance, since its
    // mean is 0.
    writeJobSummaryJson(json, {rows[0], rows[3]});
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
    // The top-level sum is 0 here, so a share would be 0 / 0 and is left unset.
    EXPECT_FALSE(idle[0].sharePercent);
    // For the chart, a job summary keeps its kind and statistics.
    const ReadReport merged = mergeRepeatedTimers(report);
    EXPECT_EQ(merged.kind, ReportKind::job);
    // One statistics entry remains for each of the four path lines.
    EXPECT_EQ(merged.jobStatistics.size(), 4u);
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
