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
    // The busiest thread's seconds (see ReadReport::busiestOf), summed like
    // the seconds; present where they are.
    std::optional<double> busiestA;
    std::optional<double> busiestB;

    double change() const { return secondsB.value_or(0) - secondsA.value_or(0); }
    double busiestChange() const { return busiestB.value_or(0) - busiestA.value_or(0); }
};

// Every timer of either report, the largest absolute change first; equal
// changes in the order of the reports' lines, A's timers before B's own.
// Where either report has busiest threads, a row's change is the larger of
// its total's and its busiest thread's: threads that ran side by side change
// the one without the other.
std::vector<DiffRow> diffReports(const ReadReport& a, const ReadReport& b);

// The rows as a text table with the seconds in A and in B, the change, the
// change in percent of A ("only in A" / "only in B" for unmatched timers)
// and, last, the path, under two lines that say what A and B are. With
// `busiest`, the busiest thread's seconds in A and in B and their change
// come before the path.
void writeDiffTable(std::ostream& out, const std::vector<DiffRow>& rows, const std::string& nameA,
                    const std::string& nameB, bool busiest = false);

} // namespace kel

#endif
