// Views of repeated timers: one row per path of names within a report, and
// the same paths across the reports of several files (the ranks of a
// parallel job, say).
#ifndef KELREPORT_REPORTSUMMARY_H
#define KELREPORT_REPORTSUMMARY_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "ReportFile.h"

namespace kel {

// The timers of one path ("Solve/Step") of a report, repeated siblings
// merged. Seconds.
struct PathSummary {
    std::string path;
    std::size_t count = 0;
    double total = 0;
    double min = 0;
    double max = 0;

    double mean() const { return total / static_cast<double>(count); }
};

// One row per path, the largest total first; equal totals in the order the
// paths first occur.
std::vector<PathSummary> summarizeReport(const ReadReport& report);

// The rows as a table with count, total, mean, min, max and the share of
// `reportSeconds` (the report's top-level seconds).
void writeSummaryTable(std::ostream& out, const std::vector<PathSummary>& rows,
                       double reportSeconds);
// The rows as a JSON array of {"path", "count", "total", "mean", "min", "max"}.
void writeSummaryJson(std::ostream& out, const std::vector<PathSummary>& rows);

// One path across several reports: its total in each report that holds it.
// Seconds.
struct MergedPath {
    std::string path;
    std::size_t files = 0; // reports that hold the path
    double min = 0;
    double mean = 0;       // over the reports that hold the path
    double max = 0;

    double imbalance() const { return mean > 0 ? max / mean : 1.0; }
};

// Every path of any of `reports`, the largest max first; equal ones in the
// order the paths first occur.
std::vector<MergedPath> mergeReports(const std::vector<const ReadReport*>& reports);

// The rows as a table under a numbered list of `sources`, what each report
// is.
void writeMergeTable(std::ostream& out, const std::vector<MergedPath>& rows,
                     const std::vector<std::string>& sources);
// The rows as a JSON array of {"path", "files", "min", "mean", "max",
// "imbalance"}.
void writeMergeJson(std::ostream& out, const std::vector<MergedPath>& rows);

// `report` with the repeated timers of each path merged into one timer (in
// the place of the first), which holds their seconds, remainders and
// children: a loop timed per iteration becomes one box of a flame chart.
ReadReport mergeRepeatedTimers(const ReadReport& report);

} // namespace kel

#endif
