#include "ReportDiff.h"

#include <sstream>

#include <gtest/gtest.h>

#include "HandWrittenReports.h"
#include "SummaryTexts.h"

namespace kel {
namespace {

using test::reportOf;

TEST(ReportDiff, MatchesTimersByPathAndOccurrence)
{
    const ReadReport a = reportOf("  Solve: 10\n"
                                  "    Assemble: 4\n"
                                  "    Iterate: 1\n"
                                  "    Iterate: 2\n"
                                  "    Unaccounted: 3\n"
                                  "  Setup: 1\n"
                                  "  Old: 0.25\n");
    const ReadReport b = reportOf("  Solve: 12\n"
                                  "    Assemble: 3\n"
                                  "    Iterate: 1\n"
                                  "    Iterate: 2.5\n"
                                  "    Iterate: 4\n"
                                  "  Setup: 1\n"
                                  "    Read: 0.5\n");
    const std::vector<DiffRow> rows = diffReports(a, b);
    std::ostringstream table;
    writeDiffTable(table, rows, "a.txt", "b.txt");
    EXPECT_EQ(table.str(), "A: a.txt\n"
                           "B: b.txt\n"
                           "\n"
                           "A (s)  B (s)  Change (s)     Change  Path\n"
                           "    -    4.0       +4.00  only in B  Solve/Iterate#3\n"
                           "10.00   12.0       +2.00     +20.0%  Solve\n"
                           " 4.00    3.0       -1.00     -25.0%  Solve/Assemble\n"
                           " 2.00    2.5       +0.50     +25.0%  Solve/Iterate#2\n"
                           "    -    0.5       +0.50  only in B  Setup/Read\n"
                           " 0.25      -       -0.25  only in A  Old\n"
                           " 1.00    1.0        0.00       0.0%  Solve/Iterate\n"
                           " 1.00    1.0        0.00       0.0%  Setup\n");
}

// Summaries compare their paths' totals, with each other and with an
// elapsed report's timers summed by path.
TEST(ReportDiff, ComparesSummariesByPath)
{
    using test::pathLine;
    const ReadReport before = readReports(test::summaryText(
        "Before", pathLine("1", "1", "10", "10", "10", "10", "7", "99.0%", 1, "Solve") +
                      pathLine("2", "1", "3", "1.5", "1", "2", "3", "30.0%", 2, "Iterate") +
                      pathLine("8", "8", "4", "0.5", "0.5", "0.5", "4", "40.0%", 1, "Task")))
                                  .reports.at(0);
    const ReadReport after = readReports(test::summaryText(
        "After", pathLine("1", "1", "9", "9", "9", "9", "5.5", "99.0%", 1, "Solve") +
                     pathLine("3", "1", "3.5", "1.1667", "1", "1.5", "3.5", "38.0%", 2, "Iterate")))
                                 .reports.at(0);
    std::ostringstream table;
    writeDiffTable(table, diffReports(before, after), "before", "after");
    EXPECT_EQ(table.str(), "A: before\nB: after\n\n"
                           "A (s)  B (s)  Change (s)     Change  Path\n"
                           "    4      -        -4.0  only in A  Task\n"
                           "   10    9.0        -1.0     -10.0%  Solve\n"
                           "    3    3.5        +0.5     +16.7%  Solve/Iterate\n");

    const ReadReport elapsed = reportOf("  Solve: 12\n    Iterate: 1\n    Iterate: 2.5\n"
                                        "    Unaccounted: 8.5\n");
    std::ostringstream mixed;
    writeDiffTable(mixed, diffReports(elapsed, after), "elapsed", "after");
    EXPECT_EQ(mixed.str(), "A: elapsed\nB: after\n\n"
                           "A (s)  B (s)  Change (s)  Change  Path\n"
                           " 12.0    9.0          -3  -25.0%  Solve\n"
                           "  3.5    3.5           0    0.0%  Solve/Iterate\n");
}

TEST(ReportDiff, KeepsNamesWithSlashesApart)
{
    // Deep lies under the nested b in one report and beside it in the other, so it gives two rows,
    // one for each side, and the other three timers match.
    const ReadReport a = reportOf("  a/b: 1\n  a: 5\n    b: 3\n      Deep: 1\n");
    const ReadReport b = reportOf("  a/b: 1\n  a: 5\n    b: 3\n    Deep: 1\n");
    const std::vector<DiffRow> rows = diffReports(a, b);
    ASSERT_EQ(rows.size(), 5u);
    // "a/b" the name and "a/b" the path are different timers that match
    // their own counterparts.
    std::size_t unchanged = 0;
    for (const DiffRow& row : rows)
        unchanged += row.secondsA && row.secondsB && row.change() == 0 ? 1 : 0;
    EXPECT_EQ(unchanged, 3u);
    // The two Deep rows change by 1 second each and therefore sort ahead of the three unchanged
    // ones.
    EXPECT_EQ(rows[0].path, "a/b/Deep");
    EXPECT_EQ(rows[1].path, "a/Deep");
    EXPECT_FALSE(rows[0].secondsB);
}

TEST(ReportDiff, ShortensThePathsOfDeepTimers)
{
    std::string body;
    // Two more spaces on each line nest every timer under the one before it.
    for (int depth = 1; depth <= 20; ++depth)
        body += std::string(2 * depth, ' ') + "L" + std::to_string(depth) + ": 1\n";
    const ReadReport deep = reportOf(body);
    const std::vector<DiffRow> rows = diffReports(deep, deep);
    // A report compared with itself has no changes, so the rows stay in tree order and rows[i] is
    // the timer at depth i + 1. Whole names are dropped from the front of a long path, here L1 to
    // L4.
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows[19].path, ".../L5/L6/L7/L8/L9/L10/L11/L12/L13/L14/L15/L16/L17/L18/L19/L20");
    EXPECT_EQ(rows[3].path, "L1/L2/L3/L4");
}

// A job summary compares by path with its mean totals over the ranks:
// against another job, and against an elapsed report's summed repeats.
TEST(ReportDiff, ComparesJobSummariesByMeanTotal)
{
    using test::jobLine;
    const ReadReport before = readReports(test::jobSummaryText("Before", test::heatPaths)).reports.at(0);
    const ReadReport after = readReports(test::jobSummaryText(
        "After", jobLine("4", "4", "1", "0", "2", "4", "1", "2.00", "0.5", 1, "Solve") +
                     jobLine("4", "40", "1", "1", "1.5", "2", "2", "1.33", "1.5", 2, "Halo exchange")))
                                 .reports.at(0);
    std::ostringstream table;
    writeDiffTable(table, diffReports(before, after), "before", "after");
    EXPECT_EQ(table.str(), "A: before\nB: after\n\n"
                           "A (s)  B (s)  Change (s)     Change  Path\n"
                           "  2.5    2.0        -0.5     -20.0%  Solve\n"
                           "  0.4      -        -0.4  only in A  Write output\n"
                           "  1.5    1.5         0.0       0.0%  Solve/Halo exchange\n"
                           "  0.0      -         0.0  only in A  Solve/ idle wait\n");

    const ReadReport elapsed = reportOf("  Solve: 3\n    Halo exchange: 1\n    Halo exchange: 1\n"
                                        "    Unaccounted: 1\n");
    std::ostringstream mixed;
    writeDiffTable(mixed, diffReports(elapsed, after), "elapsed", "after");
    EXPECT_EQ(mixed.str(), "A: elapsed\nB: after\n\n"
                           "A (s)  B (s)  Change (s)  Change  Path\n"
                           "    3    2.0        -1.0  -33.3%  Solve\n"
                           "    2    1.5        -0.5  -25.0%  Solve/Halo exchange\n");
}

// A solve on one thread against one whose Compute ran on a team: the
// busiest threads beside the totals, and the rows by the larger change of
// either, so that Compute, whose total hardly changed, comes first.
TEST(ReportDiff, ComparesTheBusiestThreadsWhereThreadsAdopted)
{
    using test::busiestPathLine;
    using test::pathLine;
    const ReadReport one = readReports(test::summaryText(
        "One", pathLine("1", "1", "9", "9", "9", "9", "0", "99.0%", 1, "Solve") +
                   pathLine("4", "1", "8.5", "2.125", "1", "3", "8.5", "90.0%", 2, "Compute") +
                   pathLine("1", "1", "0.5", "0.5", "0.5", "0.5", "0.5", "5.0%", 2, "Halo")))
                               .reports.at(0);
    const ReadReport team = readReports(test::busiestSummaryText(
        "Team", busiestPathLine("1", "1", "4", "4", "4", "4", "4", "1.5", "99.0%", 1, "Solve") +
                    busiestPathLine("4", "4", "8.6", "3", "2.15", "1", "3", "8.6", "75.0%", 2,
                                    "Compute") +
                    busiestPathLine("1", "1", "0.6", "0.6", "0.6", "0.6", "0.6", "0.6", "15.0%", 2,
                                    "Halo")))
                                .reports.at(0);
    std::ostringstream table;
    writeDiffTable(table, diffReports(one, team), "one", "team", true);
    EXPECT_EQ(table.str(), "A: one\nB: team\n\n"
                           "A (s)  B (s)  Change (s)  Change  A busiest (s)  B busiest (s)  Busiest change (s)  Path\n"
                           "  8.5    8.6        +0.1   +1.2%            8.5            3.0                -5.5  "
                           "Solve/Compute\n"
                           "  9.0    4.0        -5.0  -55.6%            9.0            4.0                -5.0  Solve\n"
                           "  0.5    0.6        +0.1  +20.0%            0.5            0.6                +0.1  "
                           "Solve/Halo\n");
}

} // namespace
} // namespace kel
