// Reports as JSON, for scripts.
#ifndef KELREPORT_REPORTJSON_H
#define KELREPORT_REPORTJSON_H

#include <ostream>
#include <vector>

#include "ReportFile.h"

namespace kel {

// One report as a JSON object:
//   {"title": "...", "date": "...", "timers": [TIMER, ...]}
// where each TIMER is
//   {"name": "...", "seconds": 12.5, "children": [TIMER, ...]}
// with "unaccounted": seconds when the report lists a remainder for it, and
// "listed": false (seconds then being its children's sum) for a timer whose
// own line is missing.
void writeReportJson(std::ostream& out, const ReadReport& report);

// All reports as a JSON array of such objects.
void writeReportsJson(std::ostream& out, const std::vector<ReadReport>& reports);

} // namespace kel

#endif
