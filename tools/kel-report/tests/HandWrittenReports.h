// Elapsed reports written by hand: a body of timer lines in the frame the
// library writes around it, read as the reader reads a file.
#ifndef KELREPORT_TESTS_HANDWRITTENREPORTS_H
#define KELREPORT_TESTS_HANDWRITTENREPORTS_H

#include <stdexcept>
#include <string>

#include "ReportFile.h"

namespace kel::test {

// The report titled `title` whose timer lines are `body` (whole lines), as
// read; throws std::runtime_error when the text does not read as one report.
inline ReadReport reportOf(const std::string& body, const std::string& title = "Run")
{
    const std::string header = title + "    Tue Dec 01 09:05:03 2026";
    const ReportFileContents contents =
        readReports(header + "\n" + std::string(header.size() + 1, '-') + "\n" + body +
                    std::string(header.size() + 1, '=') + "\n");
    if (contents.reports.size() != 1)
        throw std::runtime_error("the test's report does not read");
    return contents.reports[0];
}

} // namespace kel::test

#endif
