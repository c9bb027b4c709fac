#include "ReportSummary.h"
#include "TextEscaping.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kel {
namespace {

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
    const std::vector<PathSummary> rows = summarizeReport(reportOf(loopBody));
    std::vector<std::string> read;
    for (const PathSummary& row : rows)
        read.push_back(row.path + " " + std::to_string(row.count) + " " + secondsText(row.total) +
                       " " + secondsText(row.mean()) + " " + secondsText(row.min) + " " +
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
    writeSummaryTable(table, rows, 10.25);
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
    const std::vector<PathSummary> rows =
        summarizeReport(reportOf("  Setup: 0.005\n    Step: 0.02\n    Step: 0.03\n"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].path, "(running)");
    EXPECT_EQ(rows[1].path, "(running)/Step");
    EXPECT_EQ(rows[1].count, 2u);
    EXPECT_DOUBLE_EQ(rows[1].total, 0.05);
    EXPECT_EQ(rows[2].path, "Setup");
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
    EXPECT_EQ(table.str(), "1: rank 0\n2: rank 1\n3: rank 2\n\n"
                           "Timer       Files  Min (s)  Mean (s)  Max (s)  Imbalance\n"
                           "Solve           3        4         5        7       1.40\n"
                           "Solve/Step      3        2    3.6667        6       1.64\n"
                           "Output          2      0.5      0.75        1       1.33\n");
    std::ostringstream json;
    writeMergeJson(json, {rows[2]});
    EXPECT_EQ(json.str(), "[\n{\"path\":\"Output\",\"files\":2,\"min\":0.5,\"mean\":0.75,"
                          "\"max\":1,\"imbalance\":1.3333333333333333}\n]\n");
}

TEST(ReportMerge, MergesRepeatedTimersIntoOneTreeForTheChart)
{
    const ReadReport merged = mergeRepeatedTimers(reportOf(loopBody));
    std::vector<std::string> read;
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
    EXPECT_EQ(merged.subtreeEnd(1), 4u);
}

} // namespace
} // namespace kel
