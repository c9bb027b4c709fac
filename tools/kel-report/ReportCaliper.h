// A report as a json-split profile, the form that Hatchet's Caliper reader
// and Thicket load.
#ifndef KELREPORT_REPORTCALIPER_H
#define KELREPORT_REPORTCALIPER_H

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ReportFile.h"

namespace kel {

// The top-level keys that hold the profile itself; every other one is run
// metadata, so none of these can be given as metadata.
inline constexpr std::string_view caliperSections[] = {"data", "columns", "column_metadata",
                                                       "nodes"};

// Whether `text` is a JSON number as it stands ("4", "-2.5e3"): such a
// metadata value is written as a number, any other as a string.
bool isJsonNumber(std::string_view text);

// `report` as one JSON object:
//   "nodes": one per path of names, in the order the paths first occur,
//     {"label": name, "column": "path", "parent": index}, top-level paths
//     without "parent"; a parent always comes before its children.
//   "columns": "path", "sum#time.duration" (the path's exclusive seconds),
//     "inclusive#sum#time.duration" (its inclusive seconds) and "count" (its
//     completed calls); for a job summary also
//     "min#inclusive#sum#time.duration", "avg#inclusive#sum#time.duration"
//     and "max#inclusive#sum#time.duration", the least, mean and greatest
//     total over the ranks that have the path.
//   "column_metadata": {"is_value": false} for "path", true for the others.
//   "data": one row per node, in node order: the node's index, then the
//     numbers, with the report's five significant digits; null for a sum
//     that would not be finite.
//   Run metadata: "title", "date", "kind" ("elapsed", "summary" or "job"),
//     for a job summary "ranks" and "timingRanks", then `metadata` in order:
//     a key the report has already replaces its value in place. Keys of
//     `metadata` are neither caliperSections nor repeated.
// An elapsed report's timers of one path are summed: inclusive their
// seconds, exclusive their "Unaccounted" time (their seconds less their own
// thread's children's where they list none, a leaf's all its seconds), a
// running timer neither. A summary's path has its total and self time, a job
// summary's its mean total and mean self time over the ranks that have it.
// Timers that other threads ran under a parent by adoption are its
// children like the others, but their time ran beside its own, so its
// inclusive time need not cover theirs.
void writeCaliper(std::ostream& out, const ReadReport& report,
                  const std::vector<std::pair<std::string, std::string>>& metadata);

} // namespace kel

#endif
