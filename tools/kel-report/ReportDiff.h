// Comparison of two reports timer by timer.
#ifndef KELREPORT_REPORTDIFF_H
#define KELREPORT_REPORTDIFF_H

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ReportFile.h"

namespace kel {

// One timer in either report. Timers are matched by their path of names
// from the top ("Solve/Assemble"); the k-th sibling of one name under one
// parent matches the k-th, and from the second on its path shows "#k"
// ("Solve/Iterate#2"). Where either report is a timing or job summary, one
// line per path, the rows are paths instead, with the seconds of an elapsed
// report's repeated timers summed; a timing summary's seconds are its
// totals, a job summary's its mean totals over the ranks.
struct DiffRow {
    std::string path;
    std::optional<double> secondsA; // absent when the timer is only in B
    std::optional<double> secondsB; // absent when the timer is only in A

    double change() const { return secondsB.value_or(0) - secondsA.value_or(0); }
};

// Every timer of either report, the largest absolute change first; equal
// changes in the order of the reports' lines, A's timers before B's own.
std::vector<DiffRow> diffReports(const ReadReport& a, const ReadReport& b);

// The rows as a text table with the seconds in A and in B, the change and
// the change in percent of A ("only in A" / "only in B" for unmatched
// timers), under two lines that say what A and B are.
void writeDiffTable(std::ostream& out, const std::vector<DiffRow>& rows, const std::string& nameA,
                    const std::string& nameB);

} // namespace kel

#endif
