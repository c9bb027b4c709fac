// The one-line-per-report overview of a report file.
#ifndef KELREPORT_REPORTLIST_H
#define KELREPORT_REPORTLIST_H

#include <ostream>
#include <vector>

#include "ReportFile.h"

namespace kel {

// A table with one row per report: its 1-based index, title, date, number of
// timer lines and the sum of its top-level seconds, followed by "(running)"
// for a report taken while timers were running.
void writeReportList(std::ostream& out, const std::vector<ReadReport>& reports);

} // namespace kel

#endif
