// Reads the timing reports that the library appends to a text file back into
// trees of timers: elapsed reports, one line per timer, timing summaries,
// one line of statistics per path of names, and job summaries, one line per
// path with its statistics over the ranks of an MPI job.
#ifndef KELREPORT_REPORTFILE_H
#define KELREPORT_REPORTFILE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// Name given to a timer that has no line of its own while lines of its
// children are present: one still running when the report was taken. (A
// finished timer too short for a line has no children long enough for one.)
inline constexpr std::string_view runningTimerName = "(running)";

inline constexpr std::size_t noParent = static_cast<std::size_t>(-1);

// One timer as read back from its report line.
struct ReadTimer {
    std::string name;       // as the host passed it, leading space restored
    double seconds = 0;     // from its line; for a running timer the sum of its children's
    bool running = false;   // inferred: no line of its own, children listed
    std::uint32_t depth = 1;            // 1 for a top-level timer
    std::size_t parent = noParent;      // index of the parent in ReadReport::timers
    std::optional<double> unaccounted;  // seconds of its "Unaccounted" line, if it has one
    std::size_t line = 0;   // 1-based line in the file; for a running timer its first child's
    std::uint32_t thread = 0; // N of the line's "(thread N)": another thread than its parent's ran it
    // Its leading space was read from an empty line before it. The line of a
    // section timer too short to be listed is left out but its empty line is
    // not, so the next timer may carry a space that is not its own.
    bool sectionMark = false;

    // The name without the space an empty line gave it: what timers of
    // different reports are matched by.
    std::string_view matchedName() const
    {
        return sectionMark ? std::string_view(name).substr(1) : std::string_view(name);
    }
};

enum class ReportKind {
    elapsed, // one "name: seconds" line per timer
    summary, // one line of statistics per path of names
    job,     // one line per path with its spread over an MPI job's ranks
};

// The statistics of one path's line in a timing summary. Seconds.
struct SummaryPathStatistics {
    std::uint64_t calls = 0;   // completed calls; a call still running is not counted
    std::uint64_t threads = 0; // threads that ran the path
    // The largest total of one thread on the path: the busiest column of a
    // summary whose threads adopted timing contexts, the total elsewhere.
    double busiest = 0;
    // Absent when calls is 0.
    std::optional<double> mean;
    std::optional<double> min;
    std::optional<double> max;
    double self = 0;           // total less the children's totals
    // Percent of the time since the registry was created; absent when that
    // time was 0.
    std::optional<double> sharePercent;
};

// The statistics of one path's line in a job summary, over the ranks that
// have the path. Seconds.
struct JobPathStatistics {
    std::uint64_t ranks = 0;  // ranks that have the path
    std::uint64_t calls = 0;  // their completed calls summed
    double totalMin = 0;
    std::uint64_t minRank = 0; // the communicator's rank of the least total
    double totalMean = 0;
    double totalMax = 0;
    std::uint64_t maxRank = 0; // the communicator's rank of the greatest total
    // Greatest total over the mean; absent when the mean is 0.
    std::optional<double> imbalance;
    double selfMean = 0;
    // Where some rank's threads adopted timing contexts: the threads summed
    // over the ranks, and the mean and greatest of each rank's busiest
    // thread's total. Elsewhere no threads (0) and the total's mean and
    // greatest.
    std::uint64_t threads = 0;
    double busiestMean = 0;
    double busiestMax = 0;
    // The spread of the ranks' totals, where the summary gives it.
    std::optional<double> totalDeviation;
};

// The library's estimate of its own cost, which closes a timing summary.
struct TimingOverhead {
    std::uint64_t starts = 0;
    std::uint64_t stops = 0;
    double seconds = 0;
    // What the timers held in memory, as the summary estimates it, in
    // bytes; absent from summaries of versions that did not tell it.
    std::optional<double> timerBytes;
    // Whether the summary says that loops were timed per call, a timer a
    // call, so that aggregating them would bound the memory.
    bool perCallLoops = false;
};

// One report: header and the timers in the order of their lines (pre-order:
// each timer is followed by its descendants). A timing summary reads as a
// tree too: a timer per path, its seconds the path's total and, for a path
// with children, its self time as the remainder (unaccounted). So does a
// job summary, with the mean over the ranks as its total and self time.
struct ReadReport {
    ReportKind kind = ReportKind::elapsed;
    std::string title;
    std::string date;             // "Www Mmm dd hh:mm:ss yyyy"
    std::size_t headerLine = 0;   // 1-based
    std::vector<ReadTimer> timers;
    // Summaries only: statistics[i] is the line of timers[i]; empty for an
    // elapsed report.
    std::vector<SummaryPathStatistics> statistics;
    TimingOverhead overhead;      // summaries only
    // Job summaries only: jobStatistics[i] is the line of timers[i]; ranks
    // the communicator's size, timingRanks those with timing on.
    std::vector<JobPathStatistics> jobStatistics;
    std::uint64_t ranks = 0;
    std::uint64_t timingRanks = 0;
    // A timing summary with the busiest column, or a job summary with the
    // threads and busiest columns: threads adopted timing contexts.
    bool busiest = false;

    // Index one past the last descendant of timers[index].
    std::size_t subtreeEnd(std::size_t index) const;
    // Number of timers that have a line of their own.
    std::size_t timerLineCount() const;
    // Whether the report has one line per path (a timing or job summary)
    // rather than one per timer.
    bool hasPathLines() const { return kind != ReportKind::elapsed; }
    // Completed calls the report counts: its timer lines, or in a summary the
    // sum of the calls column.
    std::uint64_t callCount() const;
    // Completed calls of timers[index]: 1 for a finished timer's line, 0 for
    // a running one, a summary's calls column.
    std::uint64_t callsOf(std::size_t index) const;
    // Threads that ran timers[index]: a summary's threads column, a job
    // summary's (its ranks where it has none), 1 for an elapsed report's
    // timer, which cannot tell.
    std::uint64_t threadsOf(std::size_t index) const;
    // The busiest thread's seconds on timers[index]: a summary's busiest, a
    // job summary's busiest mean, an elapsed timer's seconds.
    double busiestOf(std::size_t index) const;
    // Whether the report was taken while timers were running.
    bool hasRunningTimers() const;
    // Sum of the seconds of the top-level timers.
    double topLevelSeconds() const;
};

// A report that cannot be read; line() is the 1-based line at fault.
class ReportFormatError : public std::runtime_error {
public:
    ReportFormatError(std::size_t line, const std::string& message);
    std::size_t line() const { return line_; }

private:
    std::size_t line_;
};

// What a report file holds: the reports that could be read, in file order,
// and one error per report that could not (cut short, or holding a line that
// no report can hold), in file order too.
struct ReportFileContents {
    std::vector<ReadReport> reports;
    std::vector<ReportFormatError> skipped;
};

// Every report in `text`, of any kind. Text before, between and after
// reports is skipped; LF and CRLF line ends are both read. A damaged report
// is skipped as a whole, and reading goes on after its closing rule or at
// the next header.
ReportFileContents readReports(std::string_view text);

// The whole content of the file at `path`, read as bytes; "-" reads the
// standard input. Throws std::runtime_error naming the file and the
// system's reason when it cannot be read, and saying so for a directory.
std::string readWholeFile(const std::string& path);

} // namespace kel

#endif
