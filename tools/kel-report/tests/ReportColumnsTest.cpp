// The headings that the library's Report/ReportColumns.h builds, which the
// statistics report and the MPI job summary write and the reader
// recognises, against the headings as the tests spell them.
#include "Report/ReportColumns.h"
#include "SummaryTexts.h"

#include <string>

#include <gtest/gtest.h>

namespace kel {
namespace {

std::string withoutLineFeed(const std::string& line)
{
    return line.substr(0, line.size() - 1);
}

TEST(ReportColumns, HeadingsAreThoseTheReportsWrite)
{
    std::size_t plainWidths[summaryColumn::columnCount];
    for (std::size_t column = 0; column < summaryColumn::columnCount; ++column)
        plainWidths[column] = summaryColumns[column].plainWidth;
    // The widths of a report of the library's whose seconds have their
    // fixed decimals and whose other entries are no wider than their headings.
    const std::size_t libraryWidths[summaryColumn::columnCount] = {5, 7, 11, 11, 14, 14, 14, 11, 5, 5};
    const struct {
        const char* form;
        std::string heading;
        std::string expected;
    } cases[] = {
        {"statistics, earlier", plainSummaryHeading(false), withoutLineFeed(test::summaryHeadingLine)},
        {"statistics, earlier, busiest", plainSummaryHeading(true),
         withoutLineFeed(test::summaryBusiestHeadingLine)},
        {"statistics, units in the earlier widths", summaryHeading(plainWidths, false, true, plainSummaryGap),
         withoutLineFeed(test::summaryUnitsHeadingLine)},
        {"statistics, units in the earlier widths, busiest", summaryHeading(plainWidths, true, true, plainSummaryGap),
         withoutLineFeed(test::summaryUnitsBusiestHeadingLine)},
        {"statistics, the library's", summaryHeading(libraryWidths, false, true, summaryGap),
         "calls  threads    total (s)        mean (s)         min (s)         max (s)     self (s)  share  depth  name"},
        {"statistics, the library's, busiest", summaryHeading(libraryWidths, true, true, summaryGap),
         "calls  threads    total (s)  busiest (s)        mean (s)         min (s)         max (s)     self (s)  share"
         "  depth  name"},
        {"job, earlier", jobSummaryHeading(false, false), withoutLineFeed(test::jobHeadingLine)},
        {"job, earlier, busiest", jobSummaryHeading(true, false), withoutLineFeed(test::jobBusiestHeadingLine)},
        {"job, the library's", jobSummaryHeading(false, true),
         "     ranks        calls   total-min min-rank  total-mean   total-max max-rank imbalance   self-mean  depth"
         "    total-sd  name"},
        {"job, the library's, busiest", jobSummaryHeading(true, true),
         "     ranks        calls  threads   total-min min-rank  total-mean   total-max max-rank imbalance"
         " busiest-mean busiest-max   self-mean  depth    total-sd  name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(c.heading, c.expected);
    }
}

} // namespace
} // namespace kel
