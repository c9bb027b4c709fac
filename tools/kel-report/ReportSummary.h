// Views of repeated timers: one row per path of names within a report, and
// the same paths across the reports of several files (the ranks of a
// parallel job, say).
#ifndef KELREPORT_REPORTSUMMARY_H
#define KELREPORT_REPORTSUMMARY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ReportFile.h"

namespace kel {

// The timers of one path ("Solve/Step") of a report, repeated siblings
// merged; in a timing summary, the path's line. Seconds.
struct PathSummary {
    std::string path;
    std::uint64_t calls = 0; // timers, or a summary's completed calls
    double total = 0;
    // A summary's threads and busiest thread's seconds; for an elapsed
    // report one thread a timer and the total.
    std::uint64_t threads = 0;
    double busiest = 0;
    // A summary's own columns, not worked out again from its rounded total;
    // all three meaningless when calls is 0.
    double mean = 0;
    double min = 0;
    double max = 0;
    // Percent of the report's top-level seconds, or a summary's own share
    // column; absent when there is nothing to take a share of.
    std::optional<double> sharePercent;
};

// The order of the rows: the report's tree (each path before its children,
// siblings in the order they first occur), or the largest total first.
enum class SummaryOrder { tree, total };

// One row per path, in `order`; equal totals in tree order. Of an elapsed
// report or a timing summary: a job summary's rows are summarizeJob's.
std::vector<PathSummary> summarizeReport(const ReadReport& report, SummaryOrder order = SummaryOrder::tree);

// The columns of a summary beside calls, seconds and share.
struct SummaryColumns {
    bool threads = false; // a timing summary's threads
    bool busiest = false; // a summary's busiest thread, where threads adopted contexts
};
SummaryColumns summaryColumnsOf(const ReadReport& report);

// The rows as a table with calls, total, mean, min, max, share and, last,
// the path; "-" where a value is absent (mean, min and max of a path without
// a completed call). Threads after the calls and the busiest thread's
// seconds after the total where `columns` has them.
void writeSummaryTable(std::ostream& out, const std::vector<PathSummary>& rows, SummaryColumns columns = {});
// The rows as a JSON array of {"path", "calls", "total", "mean", "min",
// "max", "share"}, mean, min and max null for a path without a completed
// call, share null where absent; "threads" after "calls" and "busiest"
// after "total" where `columns` has them. The keys are those of the json
// command's summary paths.
void writeSummaryJson(std::ostream& out, const std::vector<PathSummary>& rows, SummaryColumns columns = {});

// One path of a job summary, with its statistics over the ranks.
struct JobPathSummary {
    std::string path;
    JobPathStatistics statistics;
    // Percent of the job summary's top-level mean totals (of the path's and
    // their mean busiest threads, where it has them); absent when they are 0.
    std::optional<double> sharePercent;
};

// One row per path of a job summary, in the order of the report's lines
// (its tree), or the largest mean total first; equal ones in the order of
// the lines.
std::vector<JobPathSummary> summarizeJob(const ReadReport& report, SummaryOrder order = SummaryOrder::tree);

// The rows as a table with ranks, calls, the least, mean and greatest total
// with the ranks of the least and greatest, imbalance, mean self time,
// share and, last, the path; "-" for the imbalance of a path whose mean is
// 0. With `busiest` (a
// job summary with the threads and busiest columns), threads after the calls
// and the mean and greatest busiest thread's seconds after the imbalance.
void writeJobSummaryTable(std::ostream& out, const std::vector<JobPathSummary>& rows,
                          bool busiest = false);
// The rows as a JSON array of {"path", "ranks", "calls", "totalMin",
// "minRank", "totalMean", "totalMax", "maxRank", "imbalance", "selfMean",
// "share"}, imbalance and share null where absent; with `busiest`,
// "threads" after "calls" and "busiestMean" and "busiestMax" after
// "imbalance".
void writeJobSummaryJson(std::ostream& out, const std::vector<JobPathSummary>& rows,
                         bool busiest = false);

// One path across several reports (the files of a parallel job's ranks):
// its total in each report that holds it. Seconds.
struct MergedPath {
    std::string path;
    std::size_t files = 0;    // reports that hold the path
    std::uint64_t calls = 0;  // over all of them: timer lines, or a summary's calls
    double min = 0;
    double mean = 0;          // over the reports that hold the path
    double max = 0;
    std::size_t minReport = 0; // index of the first report with the min
    std::size_t maxReport = 0; // index of the first report with the max
    // Over all of them: the threads that ran the path (ReadReport::threadsOf
    // summed, one for an elapsed report that has it), and the largest of its
    // busiest thread's seconds (ReadReport::busiestOf, summed in each report)
    // with the index of the first report that has it.
    std::uint64_t threads = 0;
    double busiest = 0;
    std::size_t busiestReport = 0;

    double imbalance() const { return mean > 0 ? max / mean : 1.0; }
};

// Every path of any of `reports`, of any kind (a job summary's mean totals), the largest max first;
// equal ones in the order the paths first occur.
std::vector<MergedPath> mergeReports(const std::vector<const ReadReport*>& reports);

// The rows as a table under a list of `sources`, what each report is,
// numbered from 0 as the ranks of a job are; the report of the min and of
// the max shows as its number in the list, and the path comes last. With
// `busiest` (some report has busiest threads), threads after the calls and
// the busiest thread's seconds and its report after the imbalance.
void writeMergeTable(std::ostream& out, const std::vector<MergedPath>& rows,
                     const std::vector<std::string>& sources, bool busiest = false);
// The rows as a JSON array of {"path", "files", "min", "mean", "max",
// "imbalance", "calls", "minFile", "maxFile"}, the last two the names in
// `files` of the reports' files; with `busiest`, "threads", "busiest" and
// "busiestFile" at the end.
void writeMergeJson(std::ostream& out, const std::vector<MergedPath>& rows,
                    const std::vector<std::string>& files, bool busiest = false);

// `report` with the repeated timers of each path merged into one timer (in
// the place of the first), which holds their seconds, remainders and
// children: a loop timed per iteration becomes one box of a flame chart. A
// timing summary, one line per path already, comes back as it is.
ReadReport mergeRepeatedTimers(const ReadReport& report);

} // namespace kel

#endif
