/*
 * Checks the one-line-per-report listing that writeReportList prints for text parsed by
 * readReports. Calls count the timers at every depth, while seconds add up the top level only,
 * because nested time is already part of its parent.
 */
#include "ReportList.h"

#include <sstream>

#include <gtest/gtest.h>

#include "SummaryTexts.h"

namespace kel {
namespace {

TEST(ReportList, ListsEachReportOnOneLine)
{
    // The first report gives 3 calls, as Unaccounted is not a timer, and 12.5 + 0.5 = 13 seconds;
    // adding Assemble would count its 3.25 twice. The second header has no title before its date.
    // Loop gives 1 + 200 + 2200 + 0 = 2401 calls and 4.2401 + 0.40117 seconds, rounded to 4.6413.
    const std::string text = "Run 1    Tue Dec 01 09:05:03 2026\n"
                             "----------------------------------\n"
                             "  Solve: 12.5\n"
                             "    Assemble: 3.25\n"
                             "    Unaccounted: 9.25\n"
                             "  Output: 0.5\n"
                             "==================================\n\n\n"
                             "    Wed Dec 02 10:00:00 2026\n"
                             "-----------------------------\n"
                             "=============================\n\n\n" +
                             test::summaryText("Loop", test::loopPaths);
    std::ostringstream out;
    writeReportList(out, readReports(text).reports);
    EXPECT_EQ(out.str(), "#  Kind     Title       Date                      Calls  Seconds\n"
                         "1  elapsed  Run 1       Tue Dec 01 09:05:03 2026      3  13\n"
                         "2  elapsed  (no title)  Wed Dec 02 10:00:00 2026      0  0\n"
                         "3  summary  Loop        Thu Dec 24 16:00:00 2026   2401  4.6413\n");
}

// A job summary's kind is "job", its ranks follow its seconds, which are
// its top-level mean totals.
TEST(ReportList, ShowsTheRanksOfAJobSummary)
{
    std::ostringstream out;
    writeReportList(out, readReports(test::jobSummaryText("Heat", test::heatPaths,
                                                          "5 ranks, 4 with timing on\n"))
                             .reports);
    // The calls are 4 + 40 + 2 + 3 = 49, and the seconds are the mean totals of Solve and Write
    // output, 2.5 + 0.4.
    EXPECT_EQ(out.str(), "#  Kind     Title  Date                      Calls  Seconds\n"
                         "1  job      Heat   Thu Dec 24 16:00:00 2026     49  2.9  "
                         "(5 ranks, 4 with timing on)\n");
}

} // namespace
} // namespace kel
