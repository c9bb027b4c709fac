// The one-line-per-report overview of a report file.
#ifndef KELREPORT_REPORTLIST_H
#define KELREPORT_REPORTLIST_H

#include <ostream>
#include <vector>

#include "ReportFile.h"

namespace kel {

// A table with one row per report: its 1-based index, kind ("elapsed",
// "summary" or "job"), title, date, number of completed calls (an elapsed
// report's timer lines, a summary's calls column summed) and the sum of its
// top-level seconds (a job summary's mean totals), followed by "(running)"
// for an elapsed report taken while timers were running, and by "(N ranks,
// M with timing on)" for a job summary.
void writeReportList(std::ostream& out, const std::vector<ReadReport>& reports);

} // namespace kel

#endif
