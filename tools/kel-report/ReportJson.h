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
// "running": true (its name then "(running)", its seconds its children's sum)
// for a timer that was still running and has no line of its own.
// A timing summary is instead
//   {"title": "...", "date": "...", "kind": "summary", "paths": [PATH, ...],
//    "overhead": {"starts": N, "stops": M, "seconds": S, "timerBytes": B,
//                 "perCallLoops": BOOL}}
// with its paths in the order of their lines (pre-order), each
//   {"name", "depth", "calls", "threads", "total", "busiest", "mean", "min",
//    "max", "self", "share"}
// in seconds with every digit of the line, "share" in percent; mean, min
// and max are null for a path without a completed call, share null where
// the report has "-"; busiest is the busiest column, or the total where the
// summary has none. "timerBytes" is what the summary says its timers hold,
// null where it does not say, and "perCallLoops" whether it notes loops
// timed per call.
// A job summary is
//   {"title": "...", "date": "...", "kind": "job", "ranks": N,
//    "timingRanks": M, "paths": [PATH, ...]}
// with "ranks" the communicator's size, "timingRanks" those with timing on,
// and its paths in the order of their lines, each
//   {"name", "depth", "ranks", "calls", "totalMin", "minRank", "totalMean",
//    "totalMax", "maxRank", "imbalance", "selfMean"}
// in seconds, "imbalance" null where the report has "-"; where the job
// summary has the threads and busiest columns, "threads" follows "calls"
// and "busiestMean" and "busiestMax" follow "imbalance".
// Compact, the object is one line without spaces, so that the text grows
// with the report's timers and not with their depth; `pretty` indents it.
void writeReportJson(std::ostream& out, const ReadReport& report, bool pretty);

// All reports as a JSON array of such objects, one line per report unless
// `pretty`.
void writeReportsJson(std::ostream& out, const std::vector<ReadReport>& reports, bool pretty);

} // namespace kel

#endif
