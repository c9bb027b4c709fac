// Inputs that earlier versions showed wrongly or let reach the terminal raw:
// each case is a report body and the whole table the views print for it.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HandWrittenReports.h"
#include "ReportDiff.h"
#include "ReportFile.h"
#include "ReportSummary.h"

namespace kel {
namespace {

using test::reportOf;

// An empty otherBody selects the summary, so a diff against a report without timers can't be
// expressed here.
struct HostileCase {
    const char* name;
    std::string body;
    std::string otherBody; // given: the diff of body against it, else the summary of body
    std::string shown;
};

const std::vector<HostileCase> hostileCases = {
    {"ControlBytesEscaped",
     "  Clear\x1b[2J: 2\n"
     "  Csi\xc2\x9b" "31m: 1\n"
     "  Bell\x07\x7f\xff: 0.5\n",
     "",
     "Calls  Total (s)  Mean (s)  Min (s)  Max (s)  Share  Path\n"
     "    1        2.0       2.0      2.0      2.0  57.1%  Clear\\x1b[2J\n"
     "    1        1.0       1.0      1.0      1.0  28.6%  Csi\\xc2\\x9b31m\n"
     "    1        0.5       0.5      0.5      0.5  14.3%  Bell\\x07\\x7f\\xff\n"},
    {"SlashInANameIsNotAStepDown",
     "  A/B: 2\n"
     "  A: 1\n"
     "    B: 0.5\n"
     "  C\\: 0.25\n",
     "",
     "Calls  Total (s)  Mean (s)  Min (s)  Max (s)  Share  Path\n"
     "    1       2.00      2.00     2.00     2.00  61.5%  A\\/B\n"
     "    1       1.00      1.00     1.00     1.00  30.8%  A\n"
     "    1       0.50      0.50     0.50     0.50  15.4%  A/B\n"
     "    1       0.25      0.25     0.25     0.25   7.7%  C\\\\\n"},
    {"HugeValueHasAFiniteShare",
     "  Huge: 1e+308\n"
     "    Part: 5e+307\n",
     "",
     "Calls  Total (s)  Mean (s)  Min (s)  Max (s)   Share  Path\n"
     "    1     1e+308    1e+308   1e+308   1e+308  100.0%  Huge\n"
     "    1     5e+307    5e+307   5e+307   5e+307   50.0%  Huge/Part\n"},
    {"OverflowingTotalHasNoShare",
     "  Huge: 1e+308\n"
     "  Also huge: 1e+308\n",
     "",
     "Calls  Total (s)  Mean (s)  Min (s)  Max (s)  Share  Path\n"
     "    1     1e+308    1e+308   1e+308   1e+308      -  Huge\n"
     "    1     1e+308    1e+308   1e+308   1e+308      -  Also huge\n"},
    // A section timer too short for its line leaves its empty line, which
    // gives its space to the next timer: Solve is still Solve.
    {"NameAfterAShortSectionMatchesWithoutItsSpace",
     "  Setup: 0.5\n"
     "\n"
     "  Solve: 1\n",
     "  Setup: 0.5\n"
     "  Solve: 1.5\n",
     "A: a\n"
     "B: b\n"
     "\n"
     "A (s)  B (s)  Change (s)  Change  Path\n"
     "  1.0    1.5        +0.5  +50.0%  Solve\n"
     "  0.5    0.5         0.0    0.0%  Setup\n"},
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// the struct would be printed as raw bytes.
void PrintTo(const HostileCase& hostile, std::ostream* out)
{
    *out << hostile.name;
}

class HostileInput : public testing::TestWithParam<HostileCase> {};

// Compares the whole table, so column widths and row order are fixed along with the escaping.
TEST_P(HostileInput, ShowsEveryNameSafelyAndEveryShareFinite)
{
    const HostileCase& hostile = GetParam();
    const ReadReport report = reportOf(hostile.body);
    std::ostringstream shown;
    if (hostile.otherBody.empty())
        writeSummaryTable(shown, summarizeReport(report));
    else
        writeDiffTable(shown, diffReports(report, reportOf(hostile.otherBody)), "a", "b");
    EXPECT_EQ(shown.str(), hostile.shown);
}

INSTANTIATE_TEST_SUITE_P(Views, HostileInput, testing::ValuesIn(hostileCases),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                             // Becomes part of the test's name, so each case name must be unique
                             // and consist of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace kel
